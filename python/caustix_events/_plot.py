"""The plot of a fit: the data in magnitudes aligned to one data set's fluxes,
the model of each band and the residuals, over the event and over its
peak."""

import math
import os
from typing import TYPE_CHECKING

import numpy as np

from caustix_events._magnification import Law, fluxes_to_magnitudes

if TYPE_CHECKING:
    from caustix_events._fit import FitResult

# Residuals beyond this many errors are drawn at the panel's edge.
RESIDUAL_LIMIT = 6.0


def windows(result: "FitResult") -> tuple[tuple[float, float], tuple[float, float]]:
    """The event's window and the peak's: the event within two Einstein times
    of t0 as far as the data reach (all the data where they do not reach
    it); the peak within three times the larger of u0 and rho (in Einstein
    times) of t0, and never wider than a third of the event's window."""
    t = np.concatenate([d.t for d in result.datasets])
    first, last = float(t.min()), float(t.max())
    t0, t_e = result.params["t0"], result.params["tE"]
    low, high = max(t0 - 2.0 * t_e, first), min(t0 + 2.0 * t_e, last)
    if not low < high:
        low, high = first, last
    pad = 0.02 * (high - low)
    event = (low - pad, high + pad)
    half = 3.0 * max(result.params["rho"], abs(result.params["u0"])) * t_e
    half = min(half, (event[1] - event[0]) / 6.0)
    return event, (t0 - half, t0 + half)


def plot_fit(result: "FitResult", path: str | os.PathLike[str], reference: str | None) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    datasets = result.datasets
    # A data set with no source flux (its model flat) cannot be aligned to
    # another's fluxes, nor be the one the others are aligned to.
    seen = [d for d in datasets if result.fluxes[d.name][0] != 0.0]
    if not seen:
        raise ValueError("no data set has a source flux at this fit: there is nothing to align the data to")
    ref = max(seen, key=lambda d: d.t.size) if reference is None else next(
        (d for d in datasets if d.name == reference), None)
    if ref is None:
        raise ValueError(f"no data set named {reference!r} (they are {', '.join(repr(d.name) for d in datasets)})")
    f_s_ref, f_b_ref = result.fluxes[ref.name]
    if f_s_ref == 0.0:
        raise ValueError(f"data set {reference!r} has no source flux at this fit: align to another (reference=)")
    lens = result.lens
    t0 = result.params["t0"]
    # Epochs from a whole day near t0, so that the axis reads plainly.
    origin = float(math.floor(t0))
    # One model curve per law and coefficients (one for a point source).
    curves: dict[tuple[Law, tuple[float, ...]], list[str | None]] = {}
    for band, (law, coefficients) in result.laws.items():
        key: tuple[Law, tuple[float, ...]] = ("uniform", ()) if result.point_source else (law, tuple(coefficients))
        curves.setdefault(key, []).append(band)
    fig, axes = plt.subplots(2, 2, figsize=(12, 6.5), sharex="col", height_ratios=[3, 1])
    for column, (low, high) in enumerate(windows(result)):
        top, bottom = axes[0, column], axes[1, column]
        grid = np.linspace(low, high, 3000)
        span: list[float] = []
        for k, ((curve_law, curve_coefficients), bands) in enumerate(curves.items()):
            model = fluxes_to_magnitudes(f_s_ref * lens.magnification(grid, curve_law, list(curve_coefficients))
                                         + f_b_ref, ref.zero_point)
            span += [float(np.nanmin(model)), float(np.nanmax(model))]
            label = "model" if result.point_source else (
                f"model, {', '.join(str(b) for b in bands)} "
                f"({curve_law} {', '.join(f'{c:g}' for c in curve_coefficients)})")
            top.plot(grid - origin, model, lw=1.0, color=f"C{k}", label=label)
        clipped = 0
        for j, d in enumerate(datasets):
            inside = (d.t >= low) & (d.t <= high)
            keep, bad = inside & d.good, inside & ~d.good
            law, coefficients = result.laws[d.band]
            f_s, f_b = result.fluxes[d.name]
            sigma = d.flux_error * result.error_scales[d.name]
            colour = f"C{len(curves) + j}"
            # On the reference's scale: F_ref = f_s_ref (F - f_b) / f_s + f_b_ref.
            ratio = f_s_ref / f_s if f_s != 0.0 else math.nan
            with np.errstate(divide="ignore", invalid="ignore"):
                aligned = ratio * (d.flux - f_b) + f_b_ref
                magnitudes = fluxes_to_magnitudes(aligned, ref.zero_point)
                errors = 2.5 / math.log(10.0) * sigma * abs(ratio) / np.abs(aligned)
            if f_s == 0.0:
                keep_top, bad = np.zeros_like(keep), np.zeros_like(bad)
            else:
                keep_top = keep
            top.errorbar(d.t[keep_top] - origin, magnitudes[keep_top], errors[keep_top], fmt=".", ms=3, lw=0.5,
                         color=colour, label=f"{d.name} ({d.band})" + ("" if f_s else ", flat: not aligned"))
            if bad.any():
                top.plot(d.t[bad] - origin, magnitudes[bad], "x", ms=4, color="0.6",
                         label=f"{d.name}, left out" if column == 0 else None)
            a = lens.magnification(d.t[keep], law, coefficients)
            r = (d.flux[keep] - (f_s * a + f_b)) / sigma[keep]
            within = np.abs(r) <= RESIDUAL_LIMIT
            clipped += int((~within).sum())
            x = d.t[keep] - origin
            bottom.plot(x[within], r[within], ".", ms=3, color=colour)
            for sign, marker in ((1.0, "^"), (-1.0, "v")):
                beyond = sign * r > RESIDUAL_LIMIT
                bottom.plot(x[beyond], np.full(beyond.sum(), sign * (RESIDUAL_LIMIT - 0.3)), marker, ms=4,
                            color=colour)
        # The model's range and a margin: a faint point's error bar may be huge.
        margin = 0.15 * (max(span) - min(span)) + 0.05
        top.set_ylim(max(span) + margin, min(span) - margin)
        top.set_ylabel(f"magnitude ({ref.name}'s fluxes)")
        top.set_title("the event" if column == 0 else "the peak")
        bottom.axhline(0.0, color="0.5", lw=0.8)
        bottom.set_ylim(-RESIDUAL_LIMIT, RESIDUAL_LIMIT)
        bottom.set_ylabel("residual / σ")
        bottom.set_xlabel(f"t - {origin:.0f}")
        if clipped:
            bottom.text(0.01, 0.04, f"{clipped} beyond ±{RESIDUAL_LIMIT:g}σ (triangles)", transform=bottom.transAxes,
                        fontsize=7)
        if column == 0:
            top.legend(fontsize=7, ncol=2)
    fig.suptitle(_title(result))
    # Fixed margins: a tight layout draws the figure once more to measure it.
    fig.subplots_adjust(left=0.065, right=0.99, bottom=0.08, top=0.9, hspace=0.08, wspace=0.16)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def _title(result: "FitResult") -> str:
    p = result.params
    words = [f"point lens, {'point' if result.point_source else 'finite'} source"
             + (", annual parallax" if result.parallax is not None else ""),
             f"t0 = {p['t0']:.5f}, u0 = {p['u0']:.4g}, tE = {p['tE']:.4g} d"]
    if not result.point_source:
        words.append(f"rho = {p['rho']:.4g}")
    if result.parallax is not None:
        words.append(f"piEN = {p['piEN']:.3g}, piEE = {p['piEE']:.3g}")
    return ": ".join(words[:2]) + (", " + ", ".join(words[2:]) if words[2:] else "")


__all__ = ["plot_fit", "windows"]
