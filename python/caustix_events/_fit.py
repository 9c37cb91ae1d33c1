"""Fitting a point-lens event to light curves of several telescopes and bands."""

import dataclasses
import itertools
import math
import os
import time
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from caustix_events._data import Dataset
from caustix_events._lens import PointLens, separation_derivatives
from caustix_events._magnification import (LAW_COEFFICIENTS, Floats, Law, fluxes_to_magnitudes, magnification,
                                          native_into)

PARAMETERS = ("t0", "u0", "tE", "rho")

type Laws = Mapping[str | None, tuple[Law, Sequence[float]]]


@dataclasses.dataclass
class FitResult:
    """A fitted point-lens event.

    params and errors: t0 (the epochs' unit and origin), u0, tE (days), rho
    (Einstein radii) and the derived t_star = rho tE (days), with their
    1-sigma errors from the covariance (t_star's with the covariance of rho
    and tE); covariance: of (t0, u0, tE, rho), the data sets' fluxes
    marginalised; chi2 overall and per data set (with the errors as scaled);
    fluxes: each data set's source and blend flux; error_scales: each data
    set's factor on its errors (1 unless rescaled); evaluations: of the model
    (with its derivatives, for the exact Jacobian).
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

    @property
    def lens(self) -> PointLens:
        return PointLens(self.params["t0"], self.params["u0"], self.params["tE"], rho=self.params["rho"])

    def plot(self, path: str | os.PathLike[str], reference: str | None = None) -> None:
        """Writes a PNG of the data in magnitudes, every data set aligned to
        the reference one's source and blend fluxes (by default the data set
        with the most epochs), the model of each band and the residuals (in
        errors), over the event and over its peak."""
        _plot(self, path, reference)


class _Model:
    """The magnification of every epoch of the data sets (its own band's law)
    and its Jacobian, one caustix call per law; and the residuals with each
    data set's fluxes solved linearly."""

    def __init__(self, datasets: Sequence[Dataset], laws: Laws, t_ref: float) -> None:
        self.datasets = list(datasets)
        self.t = np.concatenate([d.t for d in datasets]) - t_ref
        self.flux = np.concatenate([d.flux for d in datasets])
        self.errors = np.concatenate([d.flux_error for d in datasets])
        self.group = np.concatenate([np.full(d.t.size, j) for j, d in enumerate(datasets)])
        self.starts = np.cumsum([0] + [d.t.size for d in datasets])[:-1]
        # Epochs by law: the bands of one law share a call, bands of equal
        # coefficients a row of it.
        self.calls: list[tuple[Law, Floats, NDArray[np.intp], NDArray[np.intp]]] = []
        bands = list(dict.fromkeys(d.band for d in datasets))
        for law in dict.fromkeys(laws[b][0] for b in bands):
            rows_of: dict[str | None, int] = {}
            coefficient_rows: list[tuple[float, ...]] = []
            for b in bands:
                if laws[b][0] == law:
                    c = tuple(float(v) for v in laws[b][1])
                    if c not in coefficient_rows:
                        coefficient_rows.append(c)
                    rows_of[b] = coefficient_rows.index(c)
            rows = np.concatenate([np.full(d.t.size, rows_of.get(d.band, -1)) for d in datasets])
            points = np.flatnonzero(rows >= 0)
            coefficients = np.array(coefficient_rows, dtype=np.float64).reshape(len(coefficient_rows), -1)
            self.calls.append((law, coefficients, points, rows[points]))
        self.evaluations = 0
        self._buffers: dict[tuple[str, bool], Floats] = {}

    def magnification(self, p: Floats, derivatives: bool) -> tuple[Floats, Floats | None]:
        """A at every epoch and, with derivatives, dA/d(t0, u0, tE, rho) as
        rows: the chain rule through u(t) as PointLens.jacobian, on each
        epoch's own band only."""
        self.evaluations += 1
        t0, u0, t_e, rho = (float(x) for x in p)
        tau = (self.t - t0) / t_e
        u = np.hypot(u0, tau)
        a = np.empty(self.t.size)
        a_u, a_rho = (np.empty(self.t.size), np.empty(self.t.size)) if derivatives else (a, a)
        for law, coefficients, points, rows in self.calls:
            at = np.arange(points.size)
            if rho > 0.0:
                # The native call into buffers kept for it (its epochs, its bands).
                values = self._native(law, coefficients, u[points] / rho, rho, derivatives)
            else:
                values = magnification(u[points], rho, law, coefficients, derivatives)
            if derivatives:
                # Rows A, dA/du, dA/drho of each epoch's band, gathered at once.
                m, width = points.size, values.shape[1]
                flat = (rows * (width * m) + at)[None, :] + (np.arange(3) * m)[:, None]
                a[points], a_u[points], a_rho[points] = np.take(values, flat)
            else:
                a[points] = values[rows, at]
        if not derivatives:
            return a, None
        da = np.empty((4, self.t.size))
        da[:3] = separation_derivatives(tau, u, u0, t_e) * a_u
        da[3] = a_rho
        # An epoch exactly on the limb has infinite derivatives (a step of the
        # search may land there): it gives the step no direction.
        da[~np.isfinite(da)] = 0.0
        return a, da

    def _native(self, law: Law, coefficients: Floats, l: Floats, rho: float, derivatives: bool) -> Floats:
        """caustix's curves (bands by epochs) or rows (bands by rows by epochs)
        at separations l (source radii), into a buffer kept per law."""
        shape = (len(coefficients), 3 + coefficients.shape[1], l.size) if derivatives else (len(coefficients), l.size)
        key = (law, derivatives)
        out = self._buffers.get(key)
        if out is None or out.shape != shape:
            out = self._buffers[key] = np.empty(shape)
        return native_into(out, l, rho, law, coefficients, derivatives)

    def residuals(self, p: Floats, scale: Floats, derivatives: bool) -> tuple[Floats, Floats | None]:
        a, da = self.magnification(p, derivatives)
        return profiled_residuals(a, self.flux, self.errors * scale[self.group], self.starts, da)


def _group_sums(x: Floats, starts: ArrayLike) -> Floats:
    return np.add.reduceat(x, np.asarray(starts, dtype=np.intp), axis=-1)


def _normal_sums(a: Floats, flux: Floats, w: Floats, starts: NDArray[np.intp]) -> tuple[Floats, ...]:
    """Per group: the sums of w a a, w a, w, w a flux and w flux."""
    wa = w * a
    sums = _group_sums(np.stack(np.broadcast_arrays(wa * a, wa, w, wa * flux, w * flux)), starts)
    return tuple(sums)


def linear_fluxes(a: Floats, flux: Floats, sigma: Floats, starts: ArrayLike) -> tuple[Floats, Floats]:
    """Weighted least-squares f_s, f_b for flux = f_s a + f_b, per group of
    consecutive points (groups starting at `starts`)."""
    s_aa, s_a, s_1, s_af, s_f = _normal_sums(a, flux, 1.0 / sigma**2, np.asarray(starts, dtype=np.intp))
    det = s_aa * s_1 - s_a * s_a
    return (s_af * s_1 - s_a * s_f) / det, (s_aa * s_f - s_a * s_af) / det


def profiled_residuals(a: Floats, flux: Floats, sigma: Floats, starts: ArrayLike,
                       da: Floats | None = None) -> tuple[Floats, Floats | None]:
    """The residuals (flux - (f_s a + f_b)) / sigma with each group's f_s, f_b
    solved linearly (for each row of a 2-D a, without da) and, given da
    (rows: a's derivatives in some parameters), their Jacobian (points by
    parameters). The fluxes move with
    the parameters: with S f = b the normal equations, df/dp = S^-1 (db/dp -
    dS/dp f)."""
    first = np.asarray(starts, dtype=np.intp)
    counts = np.diff(np.append(first, a.shape[-1]))
    w = 1.0 / sigma**2
    s_aa, s_a, s_1, s_af, s_f = _normal_sums(a, flux, w, first)
    det = s_aa * s_1 - s_a * s_a
    f_s, f_b = (s_af * s_1 - s_a * s_f) / det, (s_aa * s_f - s_a * s_af) / det
    f_s_each, f_b_each = np.repeat(f_s, counts, axis=-1), np.repeat(f_b, counts, axis=-1)
    residuals = (flux - (f_s_each * a + f_b_each)) / sigma
    if da is None:
        return residuals, None
    wd = w * da
    ds_aa, ds_a, db_a = _group_sums(np.stack([wd * a, wd, wd * flux]), first)
    ds_aa *= 2.0
    r_s, r_b = db_a - ds_aa * f_s - ds_a * f_b, -ds_a * f_s
    df_s, df_b = (r_s * s_1 - s_a * r_b) / det, (s_aa * r_b - s_a * r_s) / det
    # -(f_s da + a df_s + df_b) / sigma, parameters by points, returned as
    # its transpose (points by parameters).
    group = np.repeat(np.arange(counts.size), counts)
    minus_per_sigma = -1.0 / sigma
    jacobian = da * (f_s_each * minus_per_sigma)
    jacobian += df_s[:, group] * (a * minus_per_sigma)
    jacobian += df_b[:, group] * minus_per_sigma
    return residuals, jacobian.T


def _check(datasets: Sequence[Dataset], laws: Laws) -> None:
    if not datasets:
        raise ValueError("no data sets to fit")
    names = [d.name for d in datasets]
    for name in names:
        if names.count(name) > 1:
            raise ValueError(f"two data sets are named {name!r}; give them different names")
    for d in datasets:
        d.check()
        if d.band not in laws:
            raise ValueError(f"data set {d.name!r} is in band {d.band!r}, which has no law in `laws` "
                             f"(it has {', '.join(repr(b) for b in laws) or 'none'})")
    for band, (law, coefficients) in laws.items():
        if law not in LAW_COEFFICIENTS:
            raise ValueError(f"band {band!r}: unknown limb-darkening law {law!r}")
        try:
            magnification(np.empty(0), 0.01, law, coefficients)
        except ValueError as error:
            raise ValueError(f"band {band!r}: {error}") from None
    free = len(PARAMETERS) + 2 * len(datasets)
    epochs = sum(np.unique(d.t).size for d in datasets)
    if epochs <= free:
        raise ValueError(f"a fit of {free} free parameters (t0, u0, tE, rho and two fluxes per data set) needs "
                         f"more than {free} epochs; the data sets have {epochs}")
    if all(np.ptp(d.flux) == 0.0 for d in datasets):
        raise ValueError("every light curve is flat: nothing can be fitted")


def find_starts(datasets: Sequence[Dataset], laws: Laws, count: int = 4) -> list[dict[str, float]]:
    """Starts from the data alone, best first: t0 from the brightest epochs
    of the largest data set (their mean), then t0, u0, tE and rho on a coarse grid scored
    by chi^2 (fluxes solved linearly, a uniform source). Half the starts
    are the best points of different u0 and tE, half the best of different
    rho among the points whose lens crosses the source (u0 < rho): a source
    smaller than u0 hardly changes the score, and a fit started from one
    may end in the point-source solution, a local minimum, where the true
    source is large."""
    main = max(datasets, key=lambda d: d.t.size)
    guess = float(np.mean(main.t[np.argsort(main.flux)[-5:]]))
    # Scored with a uniform source, whose closed form costs a fraction of a
    # limb-darkened curve: a start needs no more.
    model = _Model(datasets, {d.band: ("uniform", []) for d in datasets}, guess)
    offsets = np.arange(-0.4, 0.41, 0.05)[:, None]

    def chi2(u0: float, tE: float, rho: float) -> Floats:
        """chi^2 at every offset of t0, one caustix call per law."""
        a = np.empty((offsets.size, model.t.size))
        for law, coefficients, points, rows in model.calls:
            u = np.hypot(u0, (model.t[points] - offsets) / tE)
            values = magnification(u, rho, law, coefficients)  # bands, offsets, points
            a[:, points] = values[rows, :, np.arange(points.size)].T
        with np.errstate(invalid="ignore", divide="ignore"):
            r, _ = profiled_residuals(a, model.flux, model.errors, model.starts)
            total = np.sum(r * r, axis=-1)
        return np.where(np.isfinite(total), total, np.inf)

    # The best t0 of each cell of (u0, tE, rho), then the best cells.
    cells = []
    # (u0 and rho never equal, which would put the epoch at t0 on the limb.)
    for u0, tE, rho in itertools.product([0.0005, 0.0015, 0.005, 0.015, 0.05, 0.15, 0.5], [5.0, 10.0, 20.0, 40.0],
                                         [0.001, 0.003, 0.01, 0.03]):
        scores = chi2(u0, tE, rho)
        k = int(np.argmin(scores))
        cells.append((float(scores[k]), guess + float(offsets[k, 0]), u0, tE, rho))
    ranked = sorted(cells, key=lambda cell: cell[0])

    def best_of_each(key: Callable[[tuple[float, float, float, float, float]], object],
                     among: list[tuple[float, float, float, float, float]]) -> list[
                         tuple[float, float, float, float, float]]:
        seen: dict[object, tuple[float, float, float, float, float]] = {}
        for cell in among:
            seen.setdefault(key(cell), cell)
        return list(seen.values())

    wide = best_of_each(lambda cell: (cell[2], cell[3]), ranked)
    crossing = best_of_each(lambda cell: cell[4], [cell for cell in ranked if cell[2] < cell[4]])
    best = wide[:(count + 1) // 2]
    for cell in crossing + wide + ranked:
        if len(best) < count and cell not in best:
            best.append(cell)
    return [{"t0": t0, "u0": u0, "tE": tE, "rho": rho} for _, t0, u0, tE, rho in best]


def find_start(datasets: Sequence[Dataset], laws: Laws) -> dict[str, float]:
    """The best of find_starts."""
    return find_starts(datasets, laws, 1)[0]


def fit(datasets: Sequence[Dataset], laws: Laws, start: Mapping[str, float] | None = None, *,
        rescale_errors: bool = False, jacobian: Literal["exact", "2-point"] = "exact") -> FitResult:
    """Fits a point lens and a finite source to the data sets.

    laws maps each band to its limb-darkening law and coefficients (held
    fixed), e.g. {"I": ("linear", [0.52]), "H": ("linear", [0.36])}; a data
    set whose band is None needs a law under None. Each data set has its own
    source and blend flux, solved linearly at every step. start: t0, u0, tE
    and rho (or t_star); when not given, the fit starts from each of the four
    best points of a grid scored on the data (find_starts) and keeps the
    lowest chi^2. rescale_errors:
    scale each data set's errors until its chi^2 per point is 1, refitting
    each time (three rounds). jacobian: "exact" (caustix's derivatives by
    the chain rule) or "2-point" (scipy's finite differences, for
    comparison). Returns a FitResult.

    Raises ValueError naming the data set, the row or the argument for data
    that cannot be fitted (see Dataset.check), a band with no law, bad
    coefficients, too few epochs, and parameters the data do not constrain.
    """
    _check(datasets, laws)
    laws_used = {d.band: laws[d.band] for d in datasets}
    began = time.perf_counter()
    t_ref = float(np.median(np.concatenate([d.t for d in datasets])))
    model = _Model(datasets, laws_used, t_ref)
    scale = np.ones(len(datasets))

    def vector(s: Mapping[str, float]) -> Floats:
        rho = s["rho"] if "rho" in s else s["t_star"] / s["tE"]
        return np.array([s["t0"] - t_ref, s["u0"], s["tE"], rho], dtype=np.float64)

    # From the given start, or from each of the best few found in the data,
    # keeping the fit of the lowest chi^2 (the grid's best can lie in the
    # basin of a worse minimum).
    fits = [_least_squares(model, vector(s), scale, jacobian)
            for s in ([start] if start is not None else find_starts(datasets, laws_used))]
    p = min(fits, key=lambda x: float(np.sum(_chi2_per_dataset(model, x, scale))))
    for _ in range(3 if rescale_errors else 0):
        chi2 = _chi2_per_dataset(model, p, scale)
        scale = scale * np.sqrt(chi2 / np.array([d.t.size for d in datasets]))
        p = _least_squares(model, p, scale, jacobian)
    seconds = time.perf_counter() - began
    residuals, jac = model.residuals(p, scale, True)
    assert jac is not None
    try:
        covariance = np.linalg.inv(jac.T @ jac).astype(np.float64)
    except np.linalg.LinAlgError:
        raise ValueError("the data do not constrain t0, u0, tE and rho: their covariance is singular at the fit") \
            from None
    a, _ = model.magnification(p, False)
    sigma = model.errors * scale[model.group]
    f_s, f_b = linear_fluxes(a, model.flux, sigma, model.starts)
    values = dict(zip(PARAMETERS, map(float, p)))
    values["t0"] += t_ref
    values["t_star"] = values["rho"] * values["tE"]
    errors = dict(zip(PARAMETERS, map(float, np.sqrt(np.diag(covariance)))))
    # t_star = rho tE: its variance with the covariance of rho and tE.
    gradient = np.array([0.0, 0.0, values["rho"], values["tE"]])
    errors["t_star"] = float(np.sqrt(gradient @ covariance @ gradient))
    per_dataset = _chi2_per_dataset(model, p, scale)
    names = [d.name for d in datasets]
    return FitResult(
        params=values, errors=errors, covariance=covariance, chi2=float(np.sum(residuals**2)),
        chi2_per_dataset=dict(zip(names, map(float, per_dataset))),
        dof=int(model.t.size - len(PARAMETERS) - 2 * len(datasets)),
        fluxes={n: (float(s), float(b)) for n, s, b in zip(names, f_s, f_b)},
        error_scales=dict(zip(names, map(float, scale))), evaluations=model.evaluations, seconds=seconds,
        datasets=list(datasets), laws={b: (law, list(c)) for b, (law, c) in laws_used.items()})


def _chi2_per_dataset(model: _Model, p: Floats, scale: Floats) -> Floats:
    r, _ = model.residuals(p, scale, False)
    return _group_sums(r * r, model.starts)


def _least_squares(model: _Model, p0: Floats, scale: Floats, jacobian: str) -> Floats:
    """One least-squares fit from p0: with the exact Jacobian, computed with
    the residuals and kept for least_squares's later question (at that
    point, or, after a step it rejects, at the point before), or by finite
    differences."""
    # SciPy only where a fit needs it: the rest of the module works without.
    from scipy.optimize import least_squares

    kept: list[tuple[Floats, Floats]] = []

    def residuals(p: Floats) -> Floats:
        r, jac = model.residuals(p, scale, jacobian == "exact")
        if jac is not None:
            kept[:] = kept[-1:] + [(np.array(p), jac)]
        return r

    def exact(p: Floats) -> Floats:
        for at, jac in reversed(kept):
            if np.array_equal(at, p):
                return jac
        residuals(p)
        return kept[-1][1]

    scales = [max(0.01 * p0[2], 1e-4), max(p0[1], 1e-4), p0[2], max(p0[3], 1e-5)]
    jac: Callable[[Floats], Floats] | str = exact if jacobian == "exact" else "2-point"
    result = least_squares(residuals, p0, jac=jac, x_scale=scales, bounds=([-np.inf, 0.0, 1e-3, 1e-6], np.inf),
                           xtol=1e-10, ftol=1e-10)
    x: Floats = result.x
    return x


def _plot(result: FitResult, path: str | os.PathLike[str], reference: str | None) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    datasets = result.datasets
    ref = max(datasets, key=lambda d: d.t.size) if reference is None else next(
        (d for d in datasets if d.name == reference), None)
    if ref is None:
        raise ValueError(f"no data set named {reference!r}")
    f_s_ref, f_b_ref = result.fluxes[ref.name]
    lens = result.lens
    t0, tE, rho, u0 = (result.params[k] for k in ("t0", "tE", "rho", "u0"))
    # Epochs from a whole day near t0, so that the axis reads plainly.
    origin = float(math.floor(t0))
    fig, axes = plt.subplots(2, 2, figsize=(12, 6.5), sharex="col", height_ratios=[3, 1])
    for column, half in enumerate([1.5 * tE, 3.0 * max(rho, u0) * tE]):
        top, bottom = axes[0, column], axes[1, column]
        grid = np.linspace(t0 - half, t0 + half, 3000)
        span: list[float] = []
        for k, (band, (law, coefficients)) in enumerate(result.laws.items()):
            model = fluxes_to_magnitudes(f_s_ref * lens.magnification(grid, law, coefficients) + f_b_ref,
                                         ref.zero_point)
            span += [float(np.nanmin(model)), float(np.nanmax(model))]
            top.plot(grid - origin, model, lw=1.0, color=f"C{k}",
                     label=f"model, {band} ({law} {', '.join(f'{c:g}' for c in coefficients)})")
        for j, d in enumerate(datasets):
            keep = np.abs(d.t - t0) <= half
            law, coefficients = result.laws[d.band]
            f_s, f_b = result.fluxes[d.name]
            sigma = d.flux_error * result.error_scales[d.name]
            aligned = f_s_ref * (d.flux - f_b) / f_s + f_b_ref
            magnitudes = fluxes_to_magnitudes(aligned, ref.zero_point)
            errors = 2.5 / math.log(10.0) * sigma * abs(f_s_ref / f_s) / np.abs(aligned)
            colour = f"C{len(result.laws) + j}"
            top.errorbar(d.t[keep] - origin, magnitudes[keep], errors[keep], fmt=".", ms=3, lw=0.5, color=colour,
                         label=f"{d.name} ({d.band})")
            a = lens.magnification(d.t[keep], law, coefficients)
            bottom.plot(d.t[keep] - origin, (d.flux[keep] - (f_s * a + f_b)) / sigma[keep], ".", ms=3,
                        color=colour)
        # The model's range and a margin: a faint point's error bar may be huge.
        margin = 0.15 * (max(span) - min(span)) + 0.05
        top.set_ylim(max(span) + margin, min(span) - margin)
        top.set_ylabel(f"magnitude ({ref.name}'s fluxes)")
        top.set_title("the event" if column == 0 else "the peak")
        bottom.axhline(0.0, color="0.5", lw=0.8)
        bottom.set_ylim(-6, 6)
        bottom.set_ylabel("residual / σ")
        bottom.set_xlabel(f"t - {origin:.0f}")
        if column == 0:
            top.legend(fontsize=7, ncol=2)
    fig.suptitle(f"point lens, finite source: t0 = {t0:.5f}, u0 = {u0:.4g}, tE = {tE:.4g} d, rho = {rho:.4g}")
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


__all__ = ["FitResult", "find_start", "find_starts", "fit", "linear_fluxes", "profiled_residuals"]
