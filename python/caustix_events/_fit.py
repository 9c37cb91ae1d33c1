"""Fitting a point-lens event to light curves of several telescopes and bands:
a finite or a point source, parameters held or free, fixed blending, annual
parallax."""

import dataclasses
import math
import os
import time
import warnings
from collections.abc import Callable, Mapping, Sequence
from typing import Literal

import numpy as np

from caustix_events._data import Dataset
from caustix_events._lens import PointLens
from caustix_events._magnification import Floats, Law
from caustix_events._model import (PARAMETERS, Bounds, Laws, Model, Parallax, ModelSetup, group_sums, laws_of,
                                   linear_fluxes, parallax_of, profiled_residuals)
from caustix_events._starts import find_starts

# A finite source must lower chi^2 by this much against a point source to
# count as seen (three sigma for one parameter).
SOURCE_SEEN = 9.0
JACOBIANS = ("exact", "2-point", "3-point")
# The tolerance and the evaluations of the starts' fits, before the best is
# polished to 1e-10.
ROUGH, ROUGH_EVALUATIONS = 1e-5, 20


@dataclasses.dataclass
class FitResult:
    """A fitted point-lens event.

    Attributes
    ----------
    params : dict
        Every parameter's value: t0 (the epochs' unit and origin), u0, tE
        (days), rho (Einstein radii) and t_star = rho tE (days), with
        parallax piEN and piEE; free, held and derived alike.
    errors : dict
        1-sigma errors from the covariance, of the free parameters and of
        the source size derived from them (t_star from rho and tE, with
        their covariance); held parameters have none.
    covariance : ndarray
        Of the free parameters, in the order of `free`; the data sets'
        fluxes marginalised.
    chi2, chi2_per_dataset, dof : float, dict, int
        chi^2 (with the errors as scaled), overall and per data set, and the
        degrees of freedom (epochs less free parameters and solved fluxes).
    fluxes : dict
        Each data set's source and blend flux.
    error_scales : dict
        Each data set's factor on its errors (1 unless rescaled).
    evaluations, seconds : int, float
        Model evaluations (with derivatives, for the exact Jacobian) and the
        fit's time, its start included.
    datasets, laws : list, dict
        What was fitted.
    free : tuple of str
        The free parameters.
    fixed : dict
        The held parameters and their values.
    parallax : Parallax or None
        The event's coordinates and t0_par, for a model with parallax.
    blend : dict
        The held blend fluxes, by data set.
    point_source_chi2 : float or None
        Where the source's size was free: chi^2 of the best point source,
        for comparison.
    """

    params: dict[str, float]
    errors: dict[str, float]
    covariance: Floats
    chi2: float
    chi2_per_dataset: dict[str, float]
    dof: int
    fluxes: dict[str, tuple[float, float]]
    error_scales: dict[str, float]
    evaluations: int
    seconds: float
    datasets: list[Dataset]
    laws: dict[str | None, tuple[Law, list[float]]]
    free: tuple[str, ...] = ("t0", "u0", "tE", "rho")
    fixed: dict[str, float] = dataclasses.field(default_factory=dict)
    parallax: Parallax | None = None
    blend: dict[str, float] = dataclasses.field(default_factory=dict)
    point_source_chi2: float | None = None

    @property
    def point_source(self) -> bool:
        """Whether the model's source is a point (rho held at 0)."""
        return self.params["rho"] == 0.0

    @property
    def lens(self) -> PointLens:
        """The fitted lens (with parallax where fitted)."""
        size = "t_star" if "t_star" in self.fixed else "rho"
        return ModelSetup(self.free, self.fixed, size, self.parallax).lens(self.params)

    @property
    def model(self) -> str:
        """The model in words: 'point lens, finite source' and so on."""
        words = ["point lens", "point source" if self.point_source else "finite source"]
        if self.parallax is not None:
            words.append(f"annual parallax (t0_par = {self.parallax.t0_par:.6f})")
        held = {k: v for k, v in self.fixed.items() if not (self.point_source and k in ("rho", "t_star"))}
        if held:
            words.append("held " + ", ".join(f"{k} = {v:.6g}" for k, v in held.items()))
        return ", ".join(words)

    def summary(self) -> str:
        """The parameters with their errors, chi^2 and the model, as text."""
        lines = [self.model]
        for name in ("t0", "u0", "tE", "rho", "t_star", "piEN", "piEE"):
            if name not in self.params or (self.point_source and name in ("rho", "t_star")):
                continue
            value = self.params[name]
            if name in self.errors:
                lines.append(f"{name:>7} = {value:.12g} ± {self.errors[name]:.2g}")
            else:
                lines.append(f"{name:>7} = {value:.12g} (held)")
        lines.append(f"chi^2 = {self.chi2:.1f} for {self.dof} degrees of freedom, {self.evaluations} model "
                     "evaluations")
        if self.point_source_chi2 is not None:
            lines.append(f"a point source: chi^2 = {self.point_source_chi2:.1f} "
                         f"(the finite source lowers it by {self.point_source_chi2 - self.chi2:.1f})")
        return "\n".join(lines)

    def plot(self, path: str | os.PathLike[str], reference: str | None = None) -> None:
        """Writes a PNG of the data in magnitudes, every data set aligned to
        the reference one's source and blend fluxes (by default the data set
        with the most epochs), the model of each band and the residuals (in
        errors), over the event and over its peak."""
        from caustix_events._plot import plot_fit

        plot_fit(self, path, reference)


def _datasets(datasets: Sequence[Dataset] | Dataset) -> tuple[list[Dataset], list[Dataset]]:
    """The data sets as given (one alone in a list) and checked, and without
    their bad epochs."""
    if isinstance(datasets, Dataset):
        datasets = [datasets]
    datasets = list(datasets)
    if not datasets:
        raise ValueError("no data sets to fit")
    for d in datasets:
        if not isinstance(d, Dataset):
            raise TypeError(f"datasets must be Dataset objects (read_dataset makes them), not {type(d).__name__}")
    names = [d.name for d in datasets]
    for name in names:
        if names.count(name) > 1:
            raise ValueError(f"two data sets are named {name!r}; give them different names")
    for d in datasets:
        d.check()
    return datasets, [d.fitted() for d in datasets]


def _blends(blend: Mapping[str, float] | None, datasets: Sequence[Dataset]) -> Floats:
    """Each data set's held blend flux, NaN where it is solved."""
    names = [d.name for d in datasets]
    held = np.full(len(datasets), np.nan)
    for name, value in (blend or {}).items():
        if name not in names:
            raise ValueError(f"blend: no data set is named {name!r} (they are {', '.join(map(repr, names))})")
        try:
            flux = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"blend: data set {name!r} takes a number, not {value!r}") from None
        if not math.isfinite(flux):
            raise ValueError(f"blend: data set {name!r}'s blend flux must be finite, not {flux!r}")
        held[names.index(name)] = flux
    return held


def _start_values(start: Mapping[str, float], setup: ModelSetup) -> dict[str, float]:
    """A caller's start, checked against the model: every free parameter
    given (the size as rho or t_star), nothing unknown, held parameters
    agreeing with their values."""
    if not isinstance(start, Mapping):
        raise ValueError(f"start must map parameter names to values, not {start!r}")
    unknown = [name for name in start if name not in PARAMETERS]
    if unknown:
        raise ValueError(f"start: unknown parameter(s) {', '.join(map(repr, unknown))}; the parameters are "
                         + ", ".join(map(repr, PARAMETERS)))
    values: dict[str, float] = {}
    for name, value in start.items():
        try:
            values[name] = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"start: {name} must be a number, not {value!r}") from None
        if not math.isfinite(values[name]):
            raise ValueError(f"start: {name} must be finite, not {values[name]!r}")
        if name in setup.fixed and values[name] != setup.fixed[name]:
            raise ValueError(f"start: {name} is held at {setup.fixed[name]!r} (fixed) but starts at {values[name]!r}")
    if "rho" in values and "t_star" in values:
        raise ValueError("start: give rho or t_star, not both")
    t_e = values.get("tE", setup.fixed.get("tE"))
    if setup.size == "rho" and "t_star" in values and t_e is not None:
        values["rho"] = values.pop("t_star") / t_e
    elif setup.size == "t_star" and "rho" in values and t_e is not None:
        values["t_star"] = values.pop("rho") * t_e
    if setup.parallax is not None:
        for name in ("piEN", "piEE"):
            if name in setup.free:
                values.setdefault(name, 0.0)
    missing = [name for name in setup.free if name not in values]
    if missing:
        raise ValueError(f"start lacks {', '.join(missing)}; the free parameters are {', '.join(setup.free)}"
                         + (" (the source's size as rho or t_star)" if setup.size in missing else ""))
    return {**values, **setup.fixed}


def _found_starts(sets: list[Dataset], setup: ModelSetup, blend: Mapping[str, float] | None) -> list[dict[str, float]]:
    """find_starts for this model: the held parameters taken as given, the
    parallax's from zero, with either sign of u0."""
    held = {k: v for k, v in setup.fixed.items() if k in ("t0", "u0", "tE", "rho", "t_star")}
    starts = [{**s, **setup.fixed} for s in find_starts(sets, count=4, fixed=held, blend=blend)]
    for s in starts:
        if setup.size == "t_star":
            s.pop("rho")
        if setup.parallax is not None:
            for name in ("piEN", "piEE"):
                s.setdefault(name, 0.0)
    if setup.parallax is not None and "u0" in setup.free:
        starts += [{**s, "u0": -s["u0"]} for s in starts]
    return starts


def _check_start_bounds(setup: ModelSetup, start: Mapping[str, float], p: Floats, low: Floats, high: Floats,
                        t_ref: float) -> None:
    """A ValueError naming the first free parameter of a caller's start that
    lies outside its bounds."""
    for k, name in enumerate(setup.free):
        if not low[k] <= p[k] <= high[k]:
            shift = t_ref if name == "t0" else 0.0
            hint = (" (rho = 0 is the point source: fit it with fixed={'rho': 0.0})"
                    if name in ("rho", "t_star") and p[k] == 0.0 else "")
            raise ValueError(f"start: {name} = {start[name]!r} is outside its bounds ({low[k] + shift!r}, "
                             f"{high[k] + shift!r}){hint}")


def _check_epochs(sets: Sequence[Dataset], free: int, fluxes: int) -> None:
    epochs = sum(np.unique(d.t).size for d in sets)
    if epochs <= free + fluxes:
        raise ValueError(f"a fit of {free + fluxes} free parameters ({free} of the event and {fluxes} fluxes) "
                         f"needs more than {free + fluxes} epochs; the data sets have {epochs}")


def _check_not_flat(model: Model, p: Floats) -> None:
    """A ValueError naming the data sets whose model is flat to rounding at
    the start: their epochs lie so far from the event that nothing there
    tells their fluxes apart (another time origin, most often)."""
    a, _ = model.magnification(p, False)
    values = model.values(p)
    for j, d in enumerate(model.datasets):
        part = a[model.starts[j]:model.starts[j] + d.t.size]
        if np.ptp(part) <= 1e-12 * np.max(part):
            raise ValueError(
                f"data set {d.name!r}: the model is flat over all its epochs ({d.t.min():.6g} to {d.t.max():.6g}) "
                f"at the start (t0 = {values['t0']:.6g}, tE = {values['tE']:.4g}): are its epochs in the same time "
                "origin as the others' (full HJD, or HJD - 2450000)?")


def _inside(p: Floats, low: Floats, high: Floats) -> Floats:
    """p moved just inside the bounds where it is on or beyond them."""
    span = np.where(np.isfinite(high - low), high - low, np.maximum(np.abs(p), 1.0))
    return np.clip(p, low + 1e-9 * span, high - 1e-9 * span)


def fit(datasets: Sequence[Dataset] | Dataset, laws: Laws | None = None,
        start: Mapping[str, float] | None = None, *, fixed: Mapping[str, float] | None = None,
        blend: Mapping[str, float] | None = None,
        parallax: Mapping[str, float] | Sequence[float] | None = None, bounds: Bounds | None = None,
        rescale_errors: bool = False, jacobian: Literal["exact", "2-point", "3-point"] = "exact") -> FitResult:
    """Fits a point lens to the data sets.

    Parameters
    ----------
    datasets : sequence of Dataset, or one
        The light curves; each has its own source and blend flux, solved
        linearly at every step. Their bad epochs are left out.
    laws : mapping, optional
        Each band's limb-darkening law and coefficients (held), e.g.
        {"I": ("linear", [0.52]), "H": ("linear", [0.36])}; a data set whose
        band is None needs a law under None. By default a uniform source;
        a point source needs none.
    start : mapping, optional
        Values of the free parameters to start from (the source's size as
        rho or t_star). By default the fit starts from each of the four best
        starts found in the data (find_starts) and keeps the lowest chi^2.
    fixed : mapping, optional
        Parameters held at a value: any of t0, u0, tE, rho, t_star, piEN,
        piEE. fixed={"rho": 0.0} is the point-source fit, exactly.
    blend : mapping, optional
        Data sets' blend fluxes held, by name (0: no blending); their
        source fluxes are solved alone.
    parallax : (ra, dec) or (ra, dec, t0_par), optional
        Annual parallax with the event's coordinates (degrees, ICRS) and the
        geocentric frame's epoch t0_par (a full Julian date; by default the
        t0 the fit starts from): frees piEN and piEE, and u0 is signed. The
        epochs must be full Julian dates (HJD). Starts from the data are
        tried with either sign of u0.
    bounds : mapping, optional
        (low, high) for any free parameter. By default u0 >= 0 (without
        parallax), tE >= 1e-3, rho >= 1e-6, t_star >= 1e-8.
    rescale_errors : bool
        Scale each data set's errors until its chi^2 per point is 1,
        refitting each time (three rounds).
    jacobian : {"exact", "2-point", "3-point"}
        caustix's exact derivatives by the chain rule, or SciPy's finite
        differences, for comparison.

    Returns
    -------
    FitResult

    Raises
    ------
    ValueError
        Naming the data set, the row or the argument: data that cannot be
        fitted (see Dataset.check), a band with no law, bad coefficients,
        unknown or conflicting parameters, a start lacking a free parameter
        or outside the bounds, a data set whose model is flat (another time
        origin), too few epochs, and parameters the data do not constrain.

    Warns
    -----
    UserWarning
        Where the source's size is free but a point source fits within
        chi^2 9 of the finite source: the data do not show the source.
    """
    began = time.perf_counter()
    given, sets = _datasets(datasets)
    laws_used = laws_of(laws, sets)
    if jacobian not in JACOBIANS:
        raise ValueError(f"jacobian must be one of {', '.join(map(repr, JACOBIANS))}, not {jacobian!r}")
    blends = _blends(blend, sets)
    if all(np.ptp(d.flux) == 0.0 for d in sets):
        raise ValueError("every light curve is flat: nothing can be fitted")
    coordinates = parallax_of(parallax)
    setup = ModelSetup.make(fixed, coordinates)
    fluxes = int(2 * np.isnan(blends).sum() + (~np.isnan(blends)).sum())
    _check_epochs(sets, len(setup.free), fluxes)
    t_ref = float(np.median(np.concatenate([d.t for d in sets])))

    if start is not None:
        starts = [_start_values(start, setup)]
    else:
        starts = _found_starts(sets, setup, blend)
    if coordinates is not None:
        setup = ModelSetup.make(fixed, coordinates.at(starts[0]["t0"]))
    model = Model(sets, laws_used, setup, t_ref, blends)
    low, high = model.bounds(bounds)
    vectors = []
    for s in starts:
        p = model.vector(s)
        if start is not None:
            _check_start_bounds(setup, s, p, low, high, t_ref)
        vectors.append(_inside(p, low, high))
    _check_not_flat(model, vectors[0])

    scale = np.ones(len(sets))
    # Each start to its basin's bottom roughly, then the best of them
    # polished: most of a start's steps are spent on digits only the
    # winner needs.
    fits = [_least_squares(model, p, scale, jacobian, low, high, ROUGH, ROUGH_EVALUATIONS) for p in vectors]
    p = min(fits, key=lambda x: float(np.sum(model.chi2_per_dataset(x, scale))))
    p = _least_squares(model, p, scale, jacobian, low, high)
    for _ in range(3 if rescale_errors else 0):
        chi2 = model.chi2_per_dataset(p, scale)
        scale = scale * np.sqrt(chi2 / np.array([d.t.size for d in sets]))
        p = _least_squares(model, p, scale, jacobian, low, high)
    residuals, jac = model.residuals(p, scale, True)
    assert jac is not None
    try:
        covariance = np.linalg.inv(jac.T @ jac).astype(np.float64)
    except np.linalg.LinAlgError:
        raise ValueError(f"the data do not constrain {', '.join(setup.free)}: their covariance is singular at the "
                         "fit") from None
    values = model.values(p)
    errors = dict(zip(setup.free, map(float, np.sqrt(np.diag(covariance)))))
    derived = _derived_error(setup, values, covariance)
    if derived is not None:
        errors[derived[0]] = derived[1]
    f_s, f_b = model.fluxes(p, scale)
    names = [d.name for d in sets]
    evaluations = model.evaluations
    point_chi2 = None
    if setup.size in setup.free:
        point_chi2 = _point_source_chi2(sets, laws_used, setup, t_ref, blends, values, scale, jacobian, bounds)
        if point_chi2 - float(np.sum(residuals**2)) < SOURCE_SEEN:
            warnings.warn(f"a point source fits these data within chi^2 {SOURCE_SEEN:g} of the finite source "
                          f"(chi^2 {point_chi2:.1f} against {float(np.sum(residuals**2)):.1f}): they do not show "
                          f"the source's size ({setup.size} = {values[setup.size]:.3g} ± {errors[setup.size]:.2g}); "
                          "fixed={'rho': 0.0} fits the point source", UserWarning, stacklevel=2)
    per_dataset = model.chi2_per_dataset(p, scale)
    return FitResult(
        params=values, errors=errors, covariance=covariance, chi2=float(np.sum(residuals**2)),
        chi2_per_dataset=dict(zip(names, map(float, per_dataset))),
        dof=int(model.t.size - len(setup.free) - fluxes),
        fluxes={n: (float(s), float(b)) for n, s, b in zip(names, f_s, f_b)},
        error_scales=dict(zip(names, map(float, scale))), evaluations=evaluations,
        seconds=time.perf_counter() - began, datasets=given, laws=dict(laws_used), free=setup.free,
        fixed=dict(setup.fixed), parallax=setup.parallax,
        blend={n: float(b) for n, b in zip(names, blends) if not np.isnan(b)}, point_source_chi2=point_chi2)


def _derived_error(setup: ModelSetup, values: Mapping[str, float], covariance: Floats) -> tuple[str, float] | None:
    """The error of the source size not fitted (t_star from rho and tE, or
    rho from t_star and tE), from the covariance."""
    other = "t_star" if setup.size == "rho" else "rho"
    size, t_e = values[setup.size], values["tE"]
    # d other / d size and d other / d tE.
    if setup.size == "rho":
        slopes = {"rho": t_e, "tE": size}
    else:
        slopes = {"t_star": 1.0 / t_e, "tE": -size / (t_e * t_e)}
    gradient = np.array([slopes.get(name, 0.0) for name in setup.free])
    if not gradient.any():
        return None
    return other, float(np.sqrt(gradient @ covariance @ gradient))


def _point_source_chi2(sets: list[Dataset], laws: Mapping[str | None, tuple[Law, Sequence[float]]], setup: ModelSetup,
                       t_ref: float, blends: Floats, values: Mapping[str, float], scale: Floats, jacobian: str,
                       bounds: Bounds | None) -> float:
    """chi^2 of the point source fitted from the finite source's minimum,
    with the same errors."""
    point = ModelSetup.make({**setup.fixed, setup.size: 0.0}, setup.parallax)
    model = Model(sets, laws, point, t_ref, blends)
    low, high = model.bounds({k: v for k, v in (bounds or {}).items() if k in point.free})
    p = _least_squares(model, _inside(model.vector(values), low, high), scale, jacobian, low, high)
    return float(np.sum(model.chi2_per_dataset(p, scale)))


def _least_squares(model: Model, p0: Floats, scale: Floats, jacobian: str, low: Floats, high: Floats,
                   tolerance: float = 1e-10, evaluations: int | None = None) -> Floats:
    """One least-squares fit from p0: with the exact Jacobian, computed with
    the residuals and kept for least_squares's later question (at that
    point, or, after a step it rejects, at the point before), or by finite
    differences."""
    # SciPy only where a fit needs it: the rest of the module works without.
    from scipy.optimize import least_squares

    exact_jacobian = jacobian == "exact"
    kept: list[tuple[Floats, Floats]] = []

    def residuals(p: Floats) -> Floats:
        r, jac = model.residuals(p, scale, exact_jacobian)
        if jac is not None:
            kept[:] = kept[-1:] + [(np.array(p), jac)]
        return r

    def exact(p: Floats) -> Floats:
        for at, jac in reversed(kept):
            if np.array_equal(at, p):
                return jac
        residuals(p)
        return kept[-1][1]

    values = model.setup.values(p0)
    t_e = values["tE"]
    typical = {"t0": max(0.01 * t_e, 1e-4), "u0": max(abs(values["u0"]), 1e-4), "tE": t_e,
               "rho": max(values["rho"], 1e-5), "t_star": max(values["t_star"], 1e-5), "piEN": 0.1, "piEE": 0.1}
    jac: Callable[[Floats], Floats] | str = exact if exact_jacobian else jacobian
    result = least_squares(residuals, p0, jac=jac, x_scale=[typical[n] for n in model.setup.free],
                           bounds=(low, high), xtol=tolerance, ftol=tolerance, max_nfev=evaluations)
    x: Floats = result.x
    return x


__all__ = ["FitResult", "fit", "find_starts", "linear_fluxes", "profiled_residuals", "group_sums"]
