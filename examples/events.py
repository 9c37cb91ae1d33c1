"""Simulated single-lens events of limb-darkened finite sources, and their fits.

Shared by examples/fit_event.py (one event), examples/survey.py (many, on
Dask) and examples/real_event.py (the fluxes and the Jacobian). A model is a
light curve: the source flux f_s times the magnification plus a blend flux
f_b. The non-linear parameters are the time of closest approach t0 (days),
the impact parameter u0 and the source radius rho (both in Einstein radii)
and the Einstein time t_E (days); f_s and f_b are solved linearly at every
step, the usual practice. The fits pass least_squares the exact Jacobian:
caustix's derivatives of the magnification in u and rho, through the chain
rule of u(t) = sqrt(u0^2 + ((t - t0) / t_E)^2) and of the linear fluxes.
"""

import dataclasses
import math
import os
import time

import numpy as np
from scipy.optimize import least_squares

import caustix

PARAMETERS = ("t0", "u0", "t_e", "rho")
# The models: the magnification and the magnification with its derivatives
# (rows A, dA/du, dA/drho), at separations l (source radii) for rho.
LIMB_DARKENING = ("linear", [0.6])
MODELS = {
    "limb-darkened": (lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, *LIMB_DARKENING, out=out),
                      lambda l, rho, out: caustix.limb_darkened_derivatives(l, 1.0, rho, *LIMB_DARKENING, out=out)),
    "uniform": (lambda l, rho, out: caustix.witt_mao_magnification(l, 1.0, rho, out=out),
                lambda l, rho, out: caustix.witt_mao_derivatives(l, 1.0, rho, out=out)),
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
    return MODELS[model][0](u / rho, rho, np.empty(u.size))


def separation_derivatives(t, t0, u0, t_e):
    """u(t) = sqrt(u0^2 + tau^2), tau = (t - t0) / t_E, and du/d(t0, u0, t_E)
    as rows (0 where u = 0, where A is flat in u)."""
    tau = (t - t0) / t_e
    u = np.hypot(u0, tau)
    with np.errstate(invalid="ignore", divide="ignore"):
        du = np.array([-tau / (t_e * u), u0 / u, -tau * tau / (t_e * u)])
    du[:, u == 0] = 0.0
    return u, du


def magnification_and_jacobian(model, t, t0, u0, t_e, rho):
    """A at the epochs t and its derivatives in (t0, u0, t_E, rho), one call
    of the model's derivative function: rows A, then dA/dp."""
    u, du = separation_derivatives(t, t0, u0, t_e)
    rows = 3 if model == "uniform" else 3 + len(LIMB_DARKENING[1])  # and dA/da per coefficient
    a, a_u, a_rho = MODELS[model][1](u / rho, rho, np.empty((rows, u.size)))[:3]
    return a, np.vstack([a_u * du, a_rho])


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


def group_sums(x, starts):
    """Sums over each group of consecutive points (along the last axis)."""
    return np.add.reduceat(x, starts, axis=-1)


def normal_equations(a, flux, w, starts):
    """Per group: the normal equations' sums and their solution, the fluxes."""
    s_aa, s_a, s_1, s_af, s_f = group_sums(np.array([w * a * a, w * a, w, w * a * flux, w * flux]), starts)
    det = s_aa * s_1 - s_a * s_a
    return (s_aa, s_a, s_1, det), ((s_af * s_1 - s_a * s_f) / det, (s_aa * s_f - s_a * s_af) / det)


def groups_of(groups, size):
    """Each point's group (0 for all when None; groups numbered 0, 1, ... in
    runs of consecutive points) and where each group starts."""
    if groups is None:
        return np.zeros(size, dtype=np.intp), np.array([0])
    return groups, np.flatnonzero(np.diff(groups, prepend=-1))


def linear_fluxes(a, flux, sigma, groups=None):
    """Weighted least-squares f_s and f_b for flux = f_s a + f_b (2 x 2 normal
    equations); with `groups` (each point's data set, 0, 1, ..., in runs of
    consecutive points), per group, as arrays."""
    _, starts = groups_of(groups, a.size)
    _, (f_s, f_b) = normal_equations(a, flux, 1.0 / sigma**2, starts)
    return (f_s[0], f_b[0]) if groups is None else (f_s, f_b)


def profiled_residuals(a, flux, sigma, da=None, groups=None):
    """The residuals (flux - (f_s a + f_b)) / sigma with f_s, f_b solved
    linearly (per group, as linear_fluxes); with da, the rows of a's
    derivatives in some parameters, also the residuals' Jacobian in them. The
    fluxes move with the parameters: with S f = b the normal equations,
    df/dp = S^-1 (db/dp - dS/dp f)."""
    g, starts = groups_of(groups, a.size)
    w = 1.0 / sigma**2
    (s_aa, s_a, s_1, det), (f_s, f_b) = normal_equations(a, flux, w, starts)
    residuals = (flux - (f_s[g] * a + f_b[g])) / sigma
    if da is None:
        return residuals
    # One row per parameter: dS/dp and db/dp per group, then db/dp - dS/dp f
    # and S^-1 of it.
    wd = w * da
    ds_aa, ds_a, db_a = 2.0 * group_sums(wd * a, starts), group_sums(wd, starts), group_sums(wd * flux, starts)
    r_s, r_b = db_a - ds_aa * f_s - ds_a * f_b, -ds_a * f_s
    df_s, df_b = (r_s * s_1 - s_a * r_b) / det, (s_aa * r_b - s_a * r_s) / det
    jacobian = -(f_s[g] * da + a * df_s[:, g] + df_b[:, g]) / sigma
    return residuals, jacobian.T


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


class Residuals:
    """The residuals and their Jacobian of one model and event as least_squares
    asks for them: both from one call of the derivative function, kept for
    the Jacobian at the point of the last residuals (or, with jacobian=False,
    the residuals alone, for finite differences)."""

    def __init__(self, event, model, jacobian=True):
        self.event, self.model, self.jacobian = event, model, jacobian
        self.evaluations = 0
        self.at, self.kept = None, None

    def __call__(self, p):
        self.evaluations += 1
        e = self.event
        if not self.jacobian:
            return profiled_residuals(magnification(self.model, e.t, *p), e.flux, e.sigma)
        a, da = magnification_and_jacobian(self.model, e.t, *p)
        residuals, self.kept = profiled_residuals(a, e.flux, e.sigma, da)
        self.at = np.array(p, dtype=float)
        return residuals

    def jac(self, p):
        if self.at is None or not np.array_equal(self.at, p):
            self(p)
        return self.kept


def fit(event, model="limb-darkened", start=None, jacobian=True):
    """Least-squares fit of t0, u0, t_E, rho, with the fluxes solved linearly;
    with the exact Jacobian, or with jacobian=False by finite differences."""
    check_data(event.t, event.flux, event.sigma)
    residuals = Residuals(event, model, jacobian)

    truth = event.truth
    if start is None:
        # A start such as a first look at the data gives: off by 5-20 %.
        start = [truth["t0"] + 0.02, truth["u0"] * 1.2, truth["t_e"] * 0.9, truth["rho"] * 1.1]
    began = time.perf_counter()
    result = least_squares(residuals, start, jac=residuals.jac if jacobian else "2-point",
                           x_scale=np.abs(start) + [0.01, 0, 0, 0],
                           bounds=([-np.inf, 0.0, 0.0, 1e-5], np.inf), xtol=1e-10, ftol=1e-10)
    seconds = time.perf_counter() - began
    try:
        covariance = np.linalg.inv(result.jac.T @ result.jac)
    except np.linalg.LinAlgError:
        raise ValueError(f"the data do not constrain {', '.join(PARAMETERS)}: their covariance is "
                         f"singular at the fit") from None
    a = magnification(model, event.t, *result.x)
    f_s, f_b = linear_fluxes(a, event.flux, event.sigma)
    values = dict(zip(PARAMETERS, map(float, result.x)), f_s=float(f_s), f_b=float(f_b))
    errors = dict(zip(PARAMETERS, map(float, np.sqrt(np.diag(covariance)))))
    dof = event.t.size - FREE_PARAMETERS
    return Fit(model, values, errors, float(2.0 * result.cost), dof, residuals.evaluations, seconds)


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
