"""Simulated single-lens events of limb-darkened finite sources, and their fits.

Shared by examples/fit_event.py (one event) and examples/survey.py (many, on
Dask). A model is a light curve: the source flux f_s times the magnification
plus a blend flux f_b. The non-linear parameters are the time of closest
approach t0 (days), the impact parameter u0 and the source radius rho (both
in Einstein radii) and the Einstein time t_E (days); f_s and f_b are solved
linearly at every step, the usual practice.
"""

import dataclasses
import math
import os
import time

import numpy as np
from scipy.optimize import least_squares

import caustix

PARAMETERS = ("t0", "u0", "t_e", "rho")
MODELS = {
    "limb-darkened": caustix.integrated_heyrovsky_magnification,
    "uniform": caustix.witt_mao_magnification,
}


@dataclasses.dataclass
class Event:
    name: str
    t: np.ndarray  # epochs, days
    flux: np.ndarray  # measured flux, in units of the source's unmagnified flux
    sigma: np.ndarray  # 1-sigma photometric errors
    truth: dict  # t0, u0, t_e, rho, f_s, f_b


def magnification(model, t, t0, u0, t_e, rho):
    """The model's magnification at the epochs t, straight into a NumPy array."""
    u = np.hypot(u0, (t - t0) / t_e)
    return MODELS[model](u / rho, 1.0, rho, out=np.empty(u.size))


def simulate(seed, t0=0.0, u0_over_rho=0.3, t_e=25.0, rho=0.005, f_s=1.0, f_b=0.25, epochs=300):
    """A high-magnification event whose lens crosses the limb-darkened source.

    Epochs: a survey's cadence over +-2 t_E, denser follow-up over the peak
    (the source crossing lasts about 2 rho t_E). Errors: photon noise of the
    total flux plus a 0.3 % floor, so the faint baseline is measured worst
    (2 % there, 0.4 % at the peak).
    """
    rng = np.random.default_rng(seed)
    u0 = u0_over_rho * rho
    crossing = 2.0 * rho * t_e
    survey = rng.uniform(t0 - 2.0 * t_e, t0 + 2.0 * t_e, epochs // 2)
    follow_up = rng.uniform(t0 - 3.0 * crossing, t0 + 3.0 * crossing, epochs - epochs // 2)
    t = np.sort(np.concatenate([survey, follow_up]))
    model = f_s * magnification("limb-darkened", t, t0, u0, t_e, rho) + f_b
    sigma = np.hypot(0.02 * np.sqrt(model * (f_s + f_b)), 0.003 * model)
    flux = model + sigma * rng.standard_normal(t.size)
    truth = dict(t0=t0, u0=u0, t_e=t_e, rho=rho, f_s=f_s, f_b=f_b)
    return Event(f"event-{seed}", t, flux, sigma, truth)


def linear_fluxes(a, event):
    """Weighted least-squares f_s and f_b for the magnifications a (2 x 2 normal equations)."""
    w = 1.0 / event.sigma**2
    s_aa, s_a, s_1 = np.sum(w * a * a), np.sum(w * a), np.sum(w)
    s_af, s_f = np.sum(w * a * event.flux), np.sum(w * event.flux)
    det = s_aa * s_1 - s_a * s_a
    return (s_af * s_1 - s_a * s_f) / det, (s_aa * s_f - s_a * s_af) / det


@dataclasses.dataclass
class Fit:
    model: str
    values: dict  # fitted t0, u0, t_e, rho, f_s, f_b
    errors: dict  # 1-sigma errors of t0, u0, t_e, rho
    chi2: float
    dof: int
    evaluations: int
    seconds: float


FREE_PARAMETERS = len(PARAMETERS) + 2  # and f_s, f_b


def rows(mask):
    """The rows where mask is true, as a message names them."""
    indices = np.flatnonzero(mask)
    return f"{indices.size} row(s): " + ", ".join(str(r) for r in indices[:10]) + (", ..." if indices.size > 10 else "")


def check_data(t, flux, sigma):
    """Raises ValueError naming what a fit cannot use: columns of different
    lengths, non-finite epochs, fluxes or errors, errors that are not
    positive or too small for their fluxes, too few distinct epochs, and a
    light curve with no change in it."""
    lengths = [np.size(t), np.size(flux), np.size(sigma)]
    if len(set(lengths)) > 1:
        raise ValueError(f"epochs, fluxes and errors must be as many; they are {lengths[0]}, {lengths[1]} and "
                         f"{lengths[2]}")
    t, flux, sigma = (np.asarray(v, float).reshape(-1) for v in (t, flux, sigma))
    finite = np.isfinite(t) & np.isfinite(flux) & np.isfinite(sigma)
    if not finite.all():
        raise ValueError(f"non-finite epoch, flux or error in {rows(~finite)}")
    if not (sigma > 0).all():
        raise ValueError(f"error not positive in {rows(~(sigma > 0))}")
    # Errors far below any photometry's make the residuals overflow.
    scale = np.median(np.abs(flux))
    if (sigma < 1e-13 * scale).any():
        raise ValueError(f"error below 1e-13 of the fluxes' median in {rows(sigma < 1e-13 * scale)}")
    distinct = np.unique(t).size
    if distinct <= FREE_PARAMETERS:
        raise ValueError(f"a fit of {FREE_PARAMETERS} free parameters ({', '.join(PARAMETERS)}, f_s, f_b) "
                         f"needs more than {FREE_PARAMETERS} distinct epochs; this event has {distinct}")
    if np.ptp(flux) == 0.0:
        raise ValueError(f"the light curve is flat: every flux is {flux[0]:g}, so nothing can be fitted")


def fit(event, model="limb-darkened", start=None):
    """Least-squares fit of t0, u0, t_E, rho, with the fluxes solved linearly."""
    check_data(event.t, event.flux, event.sigma)
    evaluations = 0

    def residuals(p):
        nonlocal evaluations
        evaluations += 1
        a = magnification(model, event.t, *p)
        f_s, f_b = linear_fluxes(a, event)
        return (event.flux - (f_s * a + f_b)) / event.sigma

    truth = event.truth
    if start is None:
        # A start such as a first look at the data gives: off by 5-20 %.
        start = [truth["t0"] + 0.02, truth["u0"] * 1.2, truth["t_e"] * 0.9, truth["rho"] * 1.1]
    began = time.perf_counter()
    result = least_squares(residuals, start, x_scale=np.abs(start) + [0.01, 0, 0, 0],
                           bounds=([-np.inf, 0.0, 0.0, 1e-5], np.inf), xtol=1e-10, ftol=1e-10)
    seconds = time.perf_counter() - began
    try:
        covariance = np.linalg.inv(result.jac.T @ result.jac)
    except np.linalg.LinAlgError:
        raise ValueError(f"the data do not constrain {', '.join(PARAMETERS)}: their covariance is "
                         f"singular at the fit") from None
    a = magnification(model, event.t, *result.x)
    f_s, f_b = linear_fluxes(a, event)
    values = dict(zip(PARAMETERS, map(float, result.x)), f_s=float(f_s), f_b=float(f_b))
    errors = dict(zip(PARAMETERS, map(float, np.sqrt(np.diag(covariance)))))
    dof = event.t.size - FREE_PARAMETERS
    return Fit(model, values, errors, float(2.0 * result.cost), dof, evaluations, seconds)


def survey_parameters(index, seed=2026):
    """The true parameters of event `index` of a simulated survey season."""
    rng = np.random.default_rng([seed, index])
    return dict(
        u0_over_rho=float(rng.uniform(0.0, 1.2)),
        t_e=float(math.exp(rng.uniform(math.log(10.0), math.log(60.0)))),
        rho=float(math.exp(rng.uniform(math.log(0.002), math.log(0.02)))),
    )


# The columns of the survey table, in order.
SURVEY_FIELDS = (["event"] + [f"{kind}_{p}" for p in PARAMETERS for kind in ("true", "fit", "error")]
                 + ["chi2", "dof", "evaluations", "seconds"])


def fit_survey_event(index):
    """Simulates and fits event `index` of the survey: one task, one row of the table."""
    # One computing thread per process: the tasks already spread over the
    # processes or cluster workers. caustix reads this when it starts its
    # worker pool (on a process's first uniform-source call), so a worker
    # started without it still gets one thread, unless its pool has started.
    os.environ.setdefault("CAUSTIX_NUM_THREADS", "1")
    event = simulate(seed=index, **survey_parameters(index))
    result = fit(event)
    row = {"event": index}
    for p in PARAMETERS:
        row[f"true_{p}"] = event.truth[p]
        row[f"fit_{p}"] = result.values[p]
        row[f"error_{p}"] = result.errors[p]
    row.update(chi2=result.chi2, dof=result.dof, evaluations=result.evaluations, seconds=result.seconds)
    return row
