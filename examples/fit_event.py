"""One microlensing event, fitted: a lens crossing a limb-darkened source.

Simulates a high-magnification event (t_E = 25 d, u0 = 0.3 rho, rho = 0.005,
300 epochs, denser over the peak, errors growing towards the faint baseline;
fixed seed) and fits t0, u0, t_E and rho with scipy's least_squares, the
source and blend fluxes solved linearly at every step, with
caustix.limb_darkened_magnification (linear law, 0.6) as the model and the
exact Jacobian from caustix.limb_darkened_derivatives. Prints the true and
fitted parameters with their 1-sigma errors, chi^2 per degree of freedom, the
number of model evaluations and the time of the fit, and the same fit by
finite differences for comparison; fits the same data with a uniform source
and reports the chi^2 difference; writes a PNG of the data, the models and
the residuals, the peak magnified.

    python3 examples/fit_event.py [PNG]      (default build/fit_event.png)
"""

import pathlib
import statistics
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import events  # noqa: E402

UNITS = {"t0": "d", "u0": "", "tE": "d", "rho": ""}


def compare(event: events.Event, model: str) -> None:
    """The fit with the exact Jacobian against the one by finite differences,
    each three times in turn (the median time; the machine may be busy)."""
    runs = [(events.fit(event, model), events.fit(event, model, jacobian=False)) for _ in range(3)]
    exact, numerical = runs[-1]
    seconds = [1e3 * statistics.median(r[k].seconds for r in runs) for k in (0, 1)]
    print(f"{model} fit, exact Jacobian: {exact.evaluations} model evaluations, {seconds[0]:.1f} ms; "
          f"by finite differences: {numerical.evaluations}, {seconds[1]:.1f} ms; "
          f"chi^2 {exact.chi2:.6f} and {numerical.chi2:.6f} "
          f"(relative difference {abs(exact.chi2 - numerical.chi2) / numerical.chi2:.1e})")


def report(event: events.Event, fits: list[events.Fit]) -> None:
    print(f"{event.name}: {event.t.size} epochs")
    print(f"{'parameter':>9} {'true':>12} | " + " | ".join(f"{f.model + ' fit':>28}" for f in fits))
    for p in events.PARAMETERS:
        cells = [f"{f.values[p]:12.6g} ± {f.errors[p]:<9.2g}{(f.values[p] - event.truth[p]) / f.errors[p]:+5.1f}σ"
                 for f in fits]
        print(f"{p:>9} {event.truth[p]:12.6g} | " + " | ".join(cells))
    for f in fits:
        print(f"{f.model:>14}: chi^2 / dof = {f.chi2:.1f} / {f.dof} = {f.chi2 / f.dof:.3f}, "
              f"{f.evaluations} model evaluations, {f.seconds * 1e3:.0f} ms")
    print(f"chi^2(uniform) - chi^2(limb-darkened) = {fits[1].chi2 - fits[0].chi2:.1f}")


def plot(event: events.Event, fits: list[events.Fit], path: pathlib.Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    truth = event.truth
    crossing = 2.0 * truth["rho"] * truth["tE"]
    fig, axes = plt.subplots(2, 2, figsize=(11, 6.5), sharex="col", height_ratios=[3, 1])
    for column, (lo, hi) in enumerate([(event.t.min(), event.t.max()),
                                       (truth["t0"] - 1.5 * crossing, truth["t0"] + 1.5 * crossing)]):
        grid = np.linspace(lo, hi, 2000)
        keep = (event.t >= lo) & (event.t <= hi)
        top, bottom = axes[0, column], axes[1, column]
        top.errorbar(event.t[keep], event.flux[keep], event.sigma[keep], fmt=".", ms=3, color="0.3",
                     label="data")
        for f, colour in zip(fits, ["C0", "C3"]):
            v = f.values
            a = events.magnification(f.model, grid, v["t0"], v["u0"], v["tE"], v["rho"])
            top.plot(grid, v["f_s"] * a + v["f_b"], color=colour, lw=1.2,
                     label=f"{f.model}, χ²/dof = {f.chi2 / f.dof:.2f}")
            at = events.magnification(f.model, event.t[keep], v["t0"], v["u0"], v["tE"], v["rho"])
            model = v["f_s"] * at + v["f_b"]
            bottom.plot(event.t[keep], (event.flux[keep] - model) / event.sigma[keep], ".", ms=3,
                        color=colour)
        bottom.axhline(0.0, color="0.5", lw=0.8)
        bottom.set_xlabel("t - t0 (days)")
        bottom.set_ylabel("residual / σ")
        top.set_ylabel("flux (source = 1)")
        if column == 0:
            top.set_yscale("log")
            top.set_title("the whole event")
        else:
            top.set_title("the peak: the lens crosses the source")
        top.legend(fontsize=8)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"plot written to {path}")


def main() -> None:
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/fit_event.png")
    event = events.simulate(seed=7)
    fits = [events.fit(event, "limb-darkened"), events.fit(event, "uniform")]
    report(event, fits)
    for f in fits:
        compare(event, f.model)
    plot(event, fits, path)


if __name__ == "__main__":
    main()
