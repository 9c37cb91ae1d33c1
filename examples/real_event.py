"""A real event, fitted: MOA-2008-BLG-310, a lens crossing a limb-darkened source.

The public photometry of Janczak et al. (2010, ApJ 711, 731) from the NASA
Exoplanet Archive (examples/data/MB08310): seven data sets, 3482 relative
magnitudes, from MOA, CTIO (I and H), Canopus, Danish, Auckland (R) and
Bronberg (unfiltered). Fitted with caustix_events as a single lens with a
finite, limb-darkened source, as an astronomer would:

- caustix_events.read_dataset reads each file (the band from its header) and
  turns magnitudes into fluxes;
- each data set has its own source and blend flux, solved linearly at every
  step (F = f_s A + f_b);
- each band has its own linear limb-darkening coefficient;
- caustix_events.fit starts from the data alone (t0 from the most
  significant peak, u0, t_E and rho from a grid scored by chi^2, the best
  four starts each fitted), fits t0, u0, t_E and rho with the exact Jacobian
  (caustix's derivatives), then scales each data set's errors so that its
  chi^2 per point is 1 (the usual practice for underestimated photometric
  errors) and refits.

Prints the same fit by finite differences for comparison, the fitted
parameters with their errors (t* = rho t_E with the covariance of rho and
t_E) next to the published ones (from a planetary model: a single lens lands
near them, not on them), chi^2 per data set, and writes a plot of the data in
magnitudes, the models and the residuals.

    python3 examples/real_event.py [PNG]      (default build/real_event.png)
"""

import pathlib
import statistics
import sys
import time

import caustix_events as ce

DATA = pathlib.Path(__file__).resolve().parent / "data" / "MB08310"
# Linear limb-darkening coefficients, assumed: typical of a Sun-like source
# (Claret 2000 tables, T_eff = 5750 K, log g = 4.5). Bronberg's unfiltered
# data are taken as R.
LAWS: ce.Laws = {"I": ("linear", [0.52]), "R": ("linear", [0.60]), "unfiltered": ("linear", [0.60]),
                 "H": ("linear", [0.36])}
PUBLISHED = {"t0": 2454656.39975, "u0": 0.00300, "tE": 11.14, "t_star": 0.05487}


def compare(datasets: list[ce.Dataset]) -> None:
    """The first fit (from the four starts, errors as given) with the exact
    Jacobian and by finite differences, three times in turn: evaluations,
    the median time and chi^2."""
    starts = ce.find_starts(datasets, LAWS)
    runs: dict[str, list[tuple[int, float, float]]] = {"exact": [], "2-point": []}
    for _ in range(3):
        for jacobian in ("exact", "2-point"):
            began = time.perf_counter()
            results = [ce.fit(datasets, LAWS, start, jacobian=jacobian) for start in starts]
            runs[jacobian].append((sum(r.evaluations for r in results), time.perf_counter() - began,
                                   min(r.chi2 for r in results)))
    for jacobian, label in (("exact", "exact Jacobian"), ("2-point", "finite differences")):
        evaluations, _, chi2 = runs[jacobian][0]
        seconds = statistics.median(run[1] for run in runs[jacobian])
        print(f"the first fit, {label:>18}: {evaluations:4d} model evaluations, {seconds:.3f} s, chi^2 {chi2:.6f}")


def main() -> None:
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/real_event.png")
    datasets = [ce.read_dataset(p) for p in sorted(DATA.glob("*.tbl"))]
    print(f"MOA-2008-BLG-310: {sum(d.t.size for d in datasets)} epochs in {len(datasets)} data sets, "
          f"bands {', '.join(sorted({str(d.band) for d in datasets}))}")
    compare(datasets)
    result = ce.fit(datasets, LAWS, rescale_errors=True)
    print(f"{'parameter':>9} {'fitted':>28} {'published':>14}")
    for name in ("t0", "u0", "tE", "rho", "t_star"):
        digits = ".5f" if name == "t0" else ".6g"
        published = f"{PUBLISHED[name]:14{digits}}" if name in PUBLISHED else f"{'':>14}"
        print(f"{name:>9} {result.params[name]:17{digits}} ± {result.errors[name]:<8.2g} {published}")
    print("(t0 in HJD, tE and t_star = rho tE in days; t_star's error with the covariance of rho and tE)")
    print("data set        band  points  error scale  chi^2")
    for d in datasets:
        print(f"{d.name:<15} {d.band:>10} {d.t.size:5d} {result.error_scales[d.name]:12.2f} "
              f"{result.chi2_per_dataset[d.name]:8.1f}")
    print(f"chi^2 / dof = {result.chi2:.1f} / {result.dof}; {result.evaluations} model evaluations of the "
          f"epochs in all fits, {result.seconds:.2f} s with the start")
    result.plot(path)
    print(f"plot written to {path}")


if __name__ == "__main__":
    main()
