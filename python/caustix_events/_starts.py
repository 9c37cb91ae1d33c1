"""Starts for a fit, from the data alone: a robust peak, then a grid of
impact parameters, Einstein times and source sizes scored by chi^2 with the
fluxes solved linearly."""

import math
from collections.abc import Callable, Mapping, Sequence

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from caustix_events._data import Dataset
from caustix_events._magnification import Floats, magnification, point_source

# The grids: Einstein times from a day to a thousand, impact parameters from
# 1.5 down to 2e-4 (a factor 3 apart), t0 around each peak in steps of half
# the peak's width.
TE_GRID = np.geomspace(1.0, 1000.0, 13)
U0_GRID = 1.5 / 3.0 ** np.arange(9)
OFFSETS = np.array([-1.0, -0.5, 0.0, 0.5, 1.0])
# A finite source is tried where the lens passes within a few source radii
# of the source's centre: for these impact parameters, at these (u0, rho)
# pairs relative to the grid's u0 (crossing the source or just missing it).
FINITE_U0 = 0.1
FINITE_PAIRS = ((1.0, 1.5), (1.0, 3.0), (1.0 / 3.0, 1.0))
# The points of the point-source grid whose finite sources are scored.
FINITE_CELLS = 6
# A source no star reaches: the grid's finite sources stay below it.
LARGEST_RHO = 0.2

type Cell = tuple[float, float, float, float, float]  # chi^2, t0, u0, tE, rho


def peaks(datasets: Sequence[Dataset], count: int = 2) -> list[tuple[float, float, float]]:
    """Where the light curves peak, most significant first: (t_peak, the
    brightening over the baseline as a flux ratio, the cadence there). Each
    data set's fluxes in time order are smoothed by a running median of five
    epochs, so that a single outlier is no peak; its baseline is the median
    flux; the significance is the smoothed excess in the errors' median.
    Peaks within two days of a more significant one are dropped."""
    found: list[tuple[float, float, float, float]] = []
    for d in datasets:
        order = np.argsort(d.t, kind="stable")
        t, flux = d.t[order], d.flux[order]
        n = t.size
        width = min(5, n - (n + 1) % 2)
        smooth = np.median(sliding_window_view(np.pad(flux, width // 2, mode="edge"), width), axis=-1)
        base = float(np.median(flux))
        i = int(np.argmax(smooth))
        significance = (float(smooth[i]) - base) / float(np.median(d.flux_error))
        near = np.diff(t[max(i - 3, 0):i + 4])
        cadence = float(np.median(near)) if near.size else 1.0
        ratio = float(smooth[i]) / base if base > 0.0 else math.inf
        found.append((significance, float(t[i]), ratio, cadence))
    found.sort(key=lambda peak: -peak[0])
    kept: list[tuple[float, float, float]] = []
    for _, t_peak, ratio, cadence in found:
        if all(abs(t_peak - other[0]) > 2.0 for other in kept):
            kept.append((t_peak, ratio, cadence))
        if len(kept) == count:
            break
    return kept


class _Scorer:
    """chi^2 of many model curves at once, each data set's fluxes solved
    linearly (or its source flux alone where its blend is held), a source
    flux below zero taken as zero."""

    def __init__(self, datasets: Sequence[Dataset], blend: Floats) -> None:
        self.t = np.concatenate([d.t for d in datasets])
        flux = np.concatenate([d.flux for d in datasets])
        w = 1.0 / np.concatenate([d.flux_error for d in datasets]) ** 2
        group = np.concatenate([np.full(d.t.size, j) for j, d in enumerate(datasets)])
        weights = np.zeros((self.t.size, len(datasets)))
        weights[np.arange(self.t.size), group] = w
        self.weights, self.weighted_flux = weights, weights * flux[:, None]
        self.s_1 = weights.sum(axis=0)
        self.s_f = self.weighted_flux.sum(axis=0)
        self.s_ff = (self.weighted_flux * flux[:, None]).sum(axis=0)
        self.blend = blend

    def __call__(self, a: Floats) -> Floats:
        """chi^2 of each row of a (rows by epochs)."""
        s_aa, s_a, s_af = (a * a) @ self.weights, a @ self.weights, a @ self.weighted_flux
        s_1, s_f, s_ff, fb = self.s_1, self.s_f, self.s_ff, self.blend
        with np.errstate(divide="ignore", invalid="ignore"):
            det = s_aa * s_1 - s_a * s_a
            f_s = (s_af * s_1 - s_a * s_f) / det
            f_b = (s_aa * s_f - s_a * s_af) / det
            free = np.where((det > 0.0) & (f_s > 0.0), s_ff - f_s * s_af - f_b * s_f, s_ff - s_f * s_f / s_1)
            shifted = s_af - fb * s_a
            held_flat = s_ff - 2.0 * fb * s_f + fb * fb * s_1
            held = held_flat - np.where(shifted > 0.0, shifted * shifted / s_aa, 0.0)
        chi2 = np.where(np.isnan(fb), free, held).sum(axis=-1)
        return np.where(np.isfinite(chi2), chi2, np.inf)


def _grid(fixed: Mapping[str, float], name: str, grid: Floats) -> Floats:
    return np.array([fixed[name]]) if name in fixed else grid


def find_starts(datasets: Sequence[Dataset], laws: object = None, count: int = 4, *,
                fixed: Mapping[str, float] | None = None,
                blend: Mapping[str, float] | None = None) -> list[dict[str, float]]:
    """Starts for a fit from the data alone, best first.

    Parameters
    ----------
    datasets : sequence of Dataset
        The light curves (their bad epochs left out).
    laws : optional
        Not used: a start is scored with a uniform source, whose closed form
        costs a fraction of a limb-darkened curve (kept for the signature
        of earlier versions).
    count : int
        How many starts.
    fixed : mapping, optional
        Parameters held at a value (t0, u0, tE, rho or t_star): the grid
        takes them as given; rho = 0 (or t_star = 0) asks for point-source
        starts only.
    blend : mapping, optional
        Data sets' blend fluxes held, by name.

    Returns
    -------
    list of dict
        Each with t0, u0, tE and rho (0 for a point source).

    t0 comes from the most significant peaks of the light curves (running
    medians, so single outliers are no peak; see `peaks`), tE from a grid of
    1 to 1000 days, u0 from 1.5 down to 2e-4 but no larger than the
    brightening seen at the peak allows. Each point is scored by chi^2 with
    a point source over t0 steps of half the peak's width; the best few of
    them with u0 <= 0.1 are scored again with finite sources of a size that
    the data can show (u0 of at most a few rho). Half the starts are the
    best of different (u0, tE), half the best finite sources of different
    rho: a fit started from a source much smaller than u0 may end in the
    point-source solution where the true source is large.
    """
    held = dict(fixed or {})
    sets = [d.fitted() for d in datasets]
    blends = np.array([(blend or {}).get(d.name, np.nan) for d in sets], dtype=np.float64)
    score = _Scorer(sets, blends)
    if "t0" in held:
        found = [(held["t0"], math.inf, 0.0)]
    else:
        found = peaks(sets)
    size = "t_star" if "t_star" in held else "rho"
    point = held.get(size, None) == 0.0

    cells: list[Cell] = []
    for t_peak, ratio, cadence in found:
        # A blended or sparsely sampled peak looks fainter than it is: the
        # brightening bounds u0 from above only.
        ceiling = _inverse_point_source(ratio) * 1.5
        u0_grid = _grid(held, "u0", U0_GRID[U0_GRID <= max(ceiling, U0_GRID[-1])])
        offsets = np.zeros(1) if "t0" in held else OFFSETS
        for t_e in _grid(held, "tE", TE_GRID):
            # Rows by u0 and t0 step, the t0 steps in half the peak's width.
            t0s = t_peak + np.maximum(u0_grid * t_e, cadence)[:, None] * offsets
            u = np.hypot(u0_grid[:, None, None], (score.t - t0s[:, :, None]) / t_e)
            chi2 = score(point_source(u.reshape(-1, score.t.size))).reshape(t0s.shape)
            best = np.argmin(chi2, axis=1)
            for k, u0 in enumerate(u0_grid):
                cells.append((float(chi2[k, best[k]]), float(t0s[k, best[k]]), float(u0), float(t_e), 0.0))
    ranked = sorted(cells, key=lambda cell: cell[0])
    wide = _best_of_each(lambda cell: (cell[2], cell[3]), ranked)
    if point:
        return [_start(cell) for cell in wide[:count]]

    finite: list[Cell] = []
    for _, t0, u0, t_e, _ in wide[:FINITE_CELLS]:
        if size in held:
            pairs = [(u0, held[size] / (t_e if size == "t_star" else 1.0))]
        elif u0 <= FINITE_U0:
            pairs = [(u0 * x, u0 * y) for x, y in FINITE_PAIRS if u0 * y <= LARGEST_RHO]
            if "u0" in held:
                pairs = [(u0, rho) for _, rho in pairs]
        else:
            pairs = []
        for u0_cell, rho in pairs:
            t0s = t0 + max(max(u0_cell, rho) * t_e, 1e-3) * (OFFSETS if "t0" not in held else np.zeros(1))
            u = np.hypot(u0_cell, (score.t[None, :] - t0s[:, None]) / t_e)
            chi2 = score(magnification(u, rho))
            k = int(np.argmin(chi2))
            finite.append((float(chi2[k]), float(t0s[k]), u0_cell, t_e, rho))
    finite.sort(key=lambda cell: cell[0])
    if size in held:
        return [_start(cell) for cell in _best_of_each(lambda cell: (cell[2], cell[3]), finite)[:count]]
    # A point-source point as a start of a finite-source fit: a source small
    # against u0, which the fit may grow.
    small = [(chi2, t0, u0, t_e, min(0.1 * u0, 0.01)) for chi2, t0, u0, t_e, _ in wide]
    crossing = _best_of_each(lambda cell: cell[4], [cell for cell in finite if cell[2] < cell[4]])
    best = small[:(count + 1) // 2] if crossing else small[:count]
    for cell in crossing + finite + small:
        if len(best) < count and cell not in best:
            best.append(cell)
    return [_start(cell) for cell in sorted(best, key=lambda cell: cell[0])]


def find_start(datasets: Sequence[Dataset], laws: object = None) -> dict[str, float]:
    """The best of find_starts."""
    return find_starts(datasets, laws, 1)[0]


def _inverse_point_source(ratio: float) -> float:
    """The u at which the point source's magnification is `ratio` (1.5 where
    it is not above 1)."""
    if not ratio > 1.0:
        return 1.5
    if math.isinf(ratio):
        return 0.0
    # A0(u) = ratio: u^2 = 2 (ratio / sqrt(ratio^2 - 1) - 1).
    return math.sqrt(2.0 * (ratio / math.sqrt(ratio * ratio - 1.0) - 1.0))


def _best_of_each(key: Callable[[Cell], object], among: list[Cell]) -> list[Cell]:
    """The first cell of each key, in order."""
    seen: dict[object, Cell] = {}
    for cell in among:
        seen.setdefault(key(cell), cell)
    return list(seen.values())


def _start(cell: Cell) -> dict[str, float]:
    _, t0, u0, t_e, rho = cell
    return {"t0": t0, "u0": u0, "tE": t_e, "rho": rho}


__all__ = ["find_start", "find_starts", "peaks"]
