"""A real event, fitted: MOA-2008-BLG-310, a lens crossing a limb-darkened source.

The public photometry of Janczak et al. (2010, ApJ 711, 731) from the NASA
Exoplanet Archive (examples/data/MB08310): seven data sets, 3482 relative
magnitudes, from MOA, CTIO (I and H), Canopus, Danish, Auckland (R) and
Bronberg (unfiltered). Fitted as a single lens with a finite, limb-darkened
source, as an astronomer would:

- magnitudes become fluxes, F = 10^(-0.4 (m - 18)), with their errors;
- each data set has its own source and blend flux, solved linearly at every
  step (F = f_s A + f_b);
- each band has its own linear limb-darkening coefficient, and all bands'
  curves come from one call of caustix.limb_darkened_magnification (the
  rings are shared: the further bands cost almost nothing);
- the start comes from the data alone: t0 from the brightest epochs, t_E,
  u0 and rho from a coarse grid scored by chi^2;
- scipy's least_squares fits t0, u0, t_E and rho with the exact Jacobian:
  caustix.limb_darkened_derivatives gives every band's curve with its
  derivatives in u and rho in one call, and the chain rule of
  u(t) = sqrt(u0^2 + ((t - t0) / t_E)^2) and of the linear fluxes does the
  rest (examples/events.py); then each data set's errors are scaled so that
  its chi^2 per point is 1 (the usual practice for underestimated
  photometric errors) and the fit is repeated.

Prints the fitted parameters with their errors next to the published ones
(from a planetary model: a single lens lands near them, not on them), chi^2
per data set, the model evaluations and time per fit against the same first
fit by finite differences, and writes a plot of data, model and residuals.

    python3 examples/real_event.py [PNG]      (default build/real_event.png)
"""

import dataclasses
import itertools
import pathlib
import sys
import time

import numpy as np
from scipy.optimize import least_squares

import caustix

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from events import linear_fluxes, profiled_residuals, separation_derivatives  # noqa: E402

DATA = pathlib.Path(__file__).resolve().parent / "data" / "MB08310"
HJD0 = 2450000.0
# Linear limb-darkening coefficients, assumed: typical of a Sun-like source
# (Claret 2000 tables, T_eff = 5750 K, log g = 4.5). Bronberg's unfiltered
# data are taken as R.
LIMB_DARKENING = {"I": 0.52, "R": 0.60, "H": 0.36}
BANDS = list(LIMB_DARKENING)
PUBLISHED = {"t0": 2454656.39975 - HJD0, "u0": 0.00300, "t_e": 11.14, "t_star": 0.05487}
PARAMETERS = ("t0", "u0", "t_e", "rho")


@dataclasses.dataclass
class DataSet:
    name: str
    band: str
    t: np.ndarray  # HJD - 2450000
    flux: np.ndarray
    sigma: np.ndarray


def read(path):
    """One data set: its filter from the header, epochs and magnitudes below."""
    band, rows = None, []
    for line in path.read_text().splitlines():
        if line.startswith("\\TIME_SERIES_DATA_FILTER"):
            band = line.split("=")[1].strip().strip('"')
        elif line.strip() and not line.startswith(("\\", "|")):
            rows.append([float(v) for v in line.split()[:3]])
    t, mag, mag_error = np.array(rows).T
    flux = 10.0 ** (-0.4 * (mag - 18.0))
    name = path.name.split("_0300089")[0]
    return DataSet(name, band if band in LIMB_DARKENING else "R", t - HJD0, flux, 0.4 * np.log(10.0) * flux * mag_error)


def load():
    return [read(path) for path in sorted(DATA.glob("*.tbl"))]


class Model:
    """Magnifications of every data set for (t0, u0, t_E, rho), and the fluxes."""

    def __init__(self, sets):
        self.sets = sets
        self.t = np.concatenate([s.t for s in sets])
        self.band = np.concatenate([np.full(s.t.size, BANDS.index(s.band)) for s in sets])
        self.ends = np.cumsum([0] + [s.t.size for s in sets])
        self.set_of = np.concatenate([np.full(s.t.size, j) for j, s in enumerate(sets)])
        self.flux = np.concatenate([s.flux for s in sets])
        self.errors = np.concatenate([s.sigma for s in sets])
        self.coefficients = [[LIMB_DARKENING[b]] for b in BANDS]
        self.curves = np.empty((len(BANDS), self.t.size))
        self.derivatives = np.empty((len(BANDS), 4, self.t.size))
        self.evaluations = 0

    def magnification(self, t0, u0, t_e, rho, t=None):
        """Per band, at the epochs of all data sets (or at t)."""
        self.evaluations += 1
        t = self.t if t is None else t
        l = np.hypot(u0, (t - t0) / t_e) / rho
        out = self.curves if t is self.t else np.empty((len(BANDS), t.size))
        return caustix.limb_darkened_magnification(l, 1.0, rho, "linear", self.coefficients, out=out)

    def magnification_and_jacobian(self, t0, u0, t_e, rho):
        """A at every epoch (its data set's band) and dA/d(t0, u0, t_E, rho), rows."""
        self.evaluations += 1
        u, du = separation_derivatives(self.t, t0, u0, t_e)
        rows = caustix.limb_darkened_derivatives(u / rho, 1.0, rho, "linear", self.coefficients,
                                                 out=self.derivatives)
        # Each epoch's band: rows A, dA/du, dA/drho (then dA/da, unused).
        a, a_u, a_rho = (rows[self.band, k, np.arange(self.t.size)] for k in range(3))
        return a, np.vstack([a_u * du, a_rho])

    def sigma(self, scale=None):
        """Every point's error, each data set's scaled by its factor."""
        return self.errors if scale is None else self.errors * np.asarray(scale)[self.set_of]

    def residuals(self, p, scale=None):
        """The residuals, each data set's fluxes solved linearly."""
        a = self.magnification(*p)[self.band, np.arange(self.t.size)]
        return profiled_residuals(a, self.flux, self.sigma(scale), groups=self.set_of)

    def residuals_and_jacobian(self, p, scale=None):
        """The residuals and their exact Jacobian."""
        a, da = self.magnification_and_jacobian(*p)
        return profiled_residuals(a, self.flux, self.sigma(scale), da, self.set_of)


def start(sets):
    """A start from the data alone: t0 near the brightest epochs of the
    largest data set; t0, t_E, u0 and rho refined on a coarse grid, scored
    by chi^2 (the fluxes solved linearly) over the epochs within five days."""
    main = max(sets, key=lambda s: s.t.size)
    guess = float(np.median(main.t[np.argsort(main.flux)[-5:]]))
    near = [DataSet(s.name, s.band, s.t[keep], s.flux[keep], s.sigma[keep])
            for s in sets if (keep := np.abs(s.t - guess) < 5.0).sum() > 2]
    model = Model(near)
    grid = itertools.product(guess + np.arange(-0.4, 0.41, 0.05), [5.0, 10.0, 20.0, 40.0],
                             [0.001, 0.003, 0.01, 0.03], [0.001, 0.003, 0.01])
    def score(g):
        with np.errstate(invalid="ignore", divide="ignore"):
            chi2 = np.sum(model.residuals(g) ** 2)
        return chi2 if np.isfinite(chi2) else np.inf  # a grid point whose fluxes are undetermined

    return list(min(grid, key=score))


def fit(model, p0, scale=None, jacobian=True):
    """The fit from p0: the parameters, their errors, the seconds it took, its
    model evaluations and chi^2. With the exact Jacobian, computed with the
    residuals and kept for least_squares's next question (at the same
    point), or with jacobian=False by finite differences."""
    kept = {}

    def residuals(p):
        if not jacobian:
            return model.residuals(p, scale)
        r, kept["jacobian"] = model.residuals_and_jacobian(p, scale)
        kept["at"] = np.array(p, dtype=float)
        return r

    def exact(p):
        if not np.array_equal(kept.get("at"), p):
            residuals(p)
        return kept["jacobian"]

    before = model.evaluations
    began = time.perf_counter()
    result = least_squares(residuals, p0, jac=exact if jacobian else "2-point", x_scale=[0.01, 1e-3, 1.0, 1e-3],
                           bounds=([-np.inf, 0.0, 0.1, 1e-5], np.inf), xtol=1e-10, ftol=1e-10)
    seconds = time.perf_counter() - began
    covariance = np.linalg.inv(result.jac.T @ result.jac)
    return result.x, np.sqrt(np.diag(covariance)), seconds, model.evaluations - before, 2.0 * result.cost


def chi2_per_set(model, p, scale=None):
    r = model.residuals(p, scale)
    return [float(np.sum(r[model.ends[j]:model.ends[j + 1]] ** 2)) for j in range(len(model.sets))]


def plot(model, p, scale, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t0, u0, t_e, rho = p
    fig, axes = plt.subplots(2, 2, figsize=(12, 6.5), sharex="col", height_ratios=[3, 1])
    for column, half in enumerate([1.5 * t_e, 3.0 * rho * t_e]):
        grid = np.linspace(t0 - half, t0 + half, 3000)
        top, bottom = axes[0, column], axes[1, column]
        curves = model.magnification(t0, u0, t_e, rho, t=grid)
        for k, band in enumerate(BANDS):
            top.plot(grid, curves[k], lw=1.0, color=f"C{k}", label=f"model, {band} (u = {LIMB_DARKENING[band]})")
        a = model.magnification(*p)[model.band, np.arange(model.t.size)]
        for j, s in enumerate(model.sets):
            keep = np.abs(s.t - t0) <= half
            aj = a[model.ends[j]:model.ends[j + 1]]
            sigma = s.sigma * scale[j]
            f_s, f_b = linear_fluxes(aj, s.flux, sigma)
            # Each data set as the magnification its fluxes imply.
            top.errorbar(s.t[keep], (s.flux[keep] - f_b) / f_s, sigma[keep] / f_s, fmt=".", ms=3, lw=0.5,
                         color=f"C{3 + j}", label=f"{s.name} ({s.band})")
            bottom.plot(s.t[keep], ((s.flux - (f_s * aj + f_b)) / sigma)[keep], ".", ms=3, color=f"C{3 + j}")
        bottom.axhline(0.0, color="0.5", lw=0.8)
        bottom.set_ylim(-6, 6)
        bottom.set_xlabel(f"HJD - {HJD0:.0f}")
        bottom.set_ylabel("residual / σ")
        top.set_ylabel("magnification")
        top.set_title("the event" if column == 0 else "the peak: the lens crosses the source")
        if column == 0:
            top.set_yscale("log")
            top.legend(fontsize=7, ncol=2)
    fig.suptitle("MOA-2008-BLG-310: single lens, limb-darkened source (caustix)")
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"plot written to {path}")


def main():
    path = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/real_event.png")
    sets = load()
    model = Model(sets)
    print(f"MOA-2008-BLG-310: {model.t.size} epochs in {len(sets)} data sets, bands {', '.join(BANDS)}")
    began = time.perf_counter()
    p0 = start(sets)
    print("start from the data ({:.1f} s): t0 = {:.2f}, t_E = {:.3g}, u0 = {:.3g}, rho = {:.3g}".format(
        time.perf_counter() - began, *p0))
    p0 = [p0[0], p0[2], p0[1], p0[3]]  # t0, u0, t_E, rho
    # The first fit with the exact Jacobian and by finite differences, each
    # three times in turn (the median time; the machine may be busy).
    exact_times, numerical_times = [], []
    for _ in range(3):
        _, _, numerical, numerical_evaluations, numerical_chi2 = fit(model, p0, jacobian=False)
        p, _, first, first_evaluations, first_chi2 = fit(model, p0)
        numerical_times.append(numerical)
        exact_times.append(first)
    first, numerical = float(np.median(exact_times)), float(np.median(numerical_times))
    print(f"the first fit: {first_evaluations} model evaluations, {first:.3f} s with the exact Jacobian; "
          f"{numerical_evaluations}, {numerical:.3f} s by finite differences; chi^2 {first_chi2:.6f} and "
          f"{numerical_chi2:.6f} (relative difference {abs(first_chi2 - numerical_chi2) / numerical_chi2:.1e})")
    # Each data set's errors scaled to a chi^2 of 1 per point, and the fit
    # repeated, until the scales settle.
    evaluations = first_evaluations
    scale = np.ones(len(sets))
    for _ in range(3):
        scale *= np.sqrt([c / s.t.size for c, s in zip(chi2_per_set(model, p, scale), sets)])
        p, errors, second, refit_evaluations, _ = fit(model, p, scale)
        evaluations += refit_evaluations
    chi2 = chi2_per_set(model, p, scale)
    values = dict(zip(PARAMETERS, p))
    values["t_star"] = values["rho"] * values["t_e"]
    errors = dict(zip(PARAMETERS, errors))
    errors["t_star"] = values["t_star"] * np.hypot(errors["rho"] / values["rho"], errors["t_e"] / values["t_e"])
    print(f"{'parameter':>9} {'fitted':>24} {'published':>12}")
    for name in ("t0", "u0", "t_e", "rho", "t_star"):
        digits = ".5f" if name == "t0" else ".6g"
        published = f"{PUBLISHED[name]:12{digits}}" if name in PUBLISHED else f"{'':>12}"
        print(f"{name:>9} {values[name]:14{digits}} ± {errors[name]:<8.2g} {published}")
    print("(t0 in HJD - 2450000, t_E and t_star = rho t_E in days)")
    print("data set        band  points  error scale  chi^2")
    for s, k, c in zip(sets, scale, chi2):
        print(f"{s.name:<15} {s.band:>4} {s.t.size:7d} {k:12.2f} {c:8.1f}")
    dof = model.t.size - len(PARAMETERS) - 2 * len(sets)
    print(f"chi^2 / dof = {sum(chi2):.1f} / {dof}; {evaluations} model evaluations of "
          f"{model.t.size} epochs x {len(BANDS)} bands in the four fits; the first {first:.3f} s, the last "
          f"{second:.3f} s")
    plot(model, p, scale, path)


if __name__ == "__main__":
    main()
