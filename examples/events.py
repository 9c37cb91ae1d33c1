"""Simulated single-lens events of limb-darkened finite sources, and their fits.

Shared by examples/fit_event.py (one event) and examples/survey.py (many, on
Dask). A model is a light curve: the source flux f_s times the magnification
plus a blend flux f_b. The non-linear parameters are the time of closest
approach t0 (days), the impact parameter u0 and the source radius rho (both
in Einstein radii) and the Einstein time t_E (days). The fits are
caustix_events.fit's: f_s and f_b solved linearly at every step, the exact
Jacobian, a start found from the data.
"""

import dataclasses
import math
import os

import numpy as np
from numpy.typing import NDArray

import caustix_events

Floats = NDArray[np.float64]

PARAMETERS = ("t0", "u0", "tE", "rho")
# The models: a law and its coefficients.
MODELS: dict[str, tuple[caustix_events.Law, list[float]]] = {"limb-darkened": ("linear", [0.6]),
                                                            "uniform": ("uniform", [])}


@dataclasses.dataclass
class Event:
    name: str
    t: Floats  # epochs, days
    flux: Floats  # measured flux, in units of the source's unmagnified flux
    sigma: Floats  # 1-sigma photometric errors
    truth: dict[str, float]  # t0, u0, tE, rho, f_s, f_b


def magnification(model: str, t: Floats, t0: float, u0: float, tE: float, rho: float) -> Floats:
    """The model's magnification at the epochs t."""
    return caustix_events.PointLens(t0, u0, tE, rho=rho).magnification(t, *MODELS[model])


def simulate(seed: int, t0: float = 0.0, u0_over_rho: float = 0.3, tE: float = 25.0, rho: float = 0.005,
             f_s: float = 1.0, f_b: float = 0.25, epochs: int = 300) -> Event:
    """A high-magnification event whose lens crosses the limb-darkened source.

    Epochs: a survey's cadence over +-2 t_E, denser follow-up over the peak
    (the source crossing lasts about 2 rho t_E). Errors: photon noise of the
    total flux plus a 0.3 % floor, so the faint baseline is measured worst
    (2 % there, 0.4 % at the peak).
    """
    rng = np.random.default_rng(seed)
    u0 = u0_over_rho * rho
    crossing = 2.0 * rho * tE
    survey = rng.uniform(t0 - 2.0 * tE, t0 + 2.0 * tE, epochs // 2)
    follow_up = rng.uniform(t0 - 3.0 * crossing, t0 + 3.0 * crossing, epochs - epochs // 2)
    t = np.sort(np.concatenate([survey, follow_up]))
    model = f_s * magnification("limb-darkened", t, t0, u0, tE, rho) + f_b
    sigma = np.hypot(0.02 * np.sqrt(model * (f_s + f_b)), 0.003 * model)
    flux = model + sigma * rng.standard_normal(t.size)
    truth = dict(t0=t0, u0=u0, tE=tE, rho=rho, f_s=f_s, f_b=f_b)
    return Event(f"event-{seed}", t, flux, sigma, truth)


@dataclasses.dataclass
class Fit:
    model: str
    values: dict[str, float]  # fitted t0, u0, tE, rho, f_s, f_b
    errors: dict[str, float]  # 1-sigma errors of t0, u0, tE, rho
    chi2: float
    dof: int
    evaluations: int
    seconds: float


def fit(event: Event, model: str = "limb-darkened", start: tuple[float, float, float, float] | None = None,
        jacobian: bool = True) -> Fit:
    """Least-squares fit of t0, u0, t_E, rho, with the fluxes solved linearly
    (caustix_events.fit): from the data, or from `start` (t0, u0, tE, rho);
    with the exact Jacobian, or with jacobian=False by finite differences."""
    data = caustix_events.Dataset(event.name, None, event.t, event.flux, event.sigma)
    given = None if start is None else dict(zip(("t0", "u0", "tE", "rho"), start))
    result = caustix_events.fit([data], {None: MODELS[model]}, given, jacobian="exact" if jacobian else "2-point")
    values = {p: result.params[p] for p in PARAMETERS}
    values["f_s"], values["f_b"] = result.fluxes[event.name]
    errors = {p: result.errors[p] for p in PARAMETERS}
    return Fit(model, values, errors, result.chi2, result.dof, result.evaluations, result.seconds)


def survey_parameters(index: int, seed: int = 2026) -> dict[str, float]:
    """The true parameters of event `index` of a simulated survey season."""
    rng = np.random.default_rng([seed, index])
    return dict(
        u0_over_rho=float(rng.uniform(0.0, 1.2)),
        tE=float(math.exp(rng.uniform(math.log(10.0), math.log(60.0)))),
        rho=float(math.exp(rng.uniform(math.log(0.002), math.log(0.02)))),
    )


# The columns of the survey table, in order.
SURVEY_FIELDS = (["event"] + [f"{kind}_{p}" for p in PARAMETERS for kind in ("true", "fit", "error")]
                 + ["chi2", "dof", "evaluations", "seconds"])


def fit_survey_event(index: int) -> dict[str, float]:
    """Simulates and fits event `index` of the survey: one task, one row of the table."""
    # One computing thread per process: the tasks already spread over the
    # processes or cluster workers. caustix reads this when it starts its
    # worker pool (on a process's first uniform-source call), so a worker
    # started without it still gets one thread, unless its pool has started.
    os.environ.setdefault("CAUSTIX_NUM_THREADS", "1")
    true = survey_parameters(index)
    event = simulate(index, u0_over_rho=true["u0_over_rho"], tE=true["tE"], rho=true["rho"])
    result = fit(event)
    row: dict[str, float] = {"event": index}
    for p in PARAMETERS:
        row[f"true_{p}"] = event.truth[p]
        row[f"fit_{p}"] = result.values[p]
        row[f"error_{p}"] = result.errors[p]
    row.update(chi2=result.chi2, dof=result.dof, evaluations=result.evaluations, seconds=result.seconds)
    return row
