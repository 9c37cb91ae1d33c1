"""Posteriors of a point-lens event by Markov-chain Monte Carlo (emcee's
ensemble sampler), the fluxes solved linearly at every step."""

import dataclasses
import math
import os
import time
from collections.abc import Mapping, Sequence

import numpy as np

from caustix_events._data import Dataset
from caustix_events._fit import FitResult, fit
from caustix_events._magnification import Floats
from caustix_events._model import Bounds, Laws, Model, ModelSetup


@dataclasses.dataclass
class SampleResult:
    """A point-lens event's posterior, sampled.

    Attributes
    ----------
    samples : dict
        Each free parameter's chain after burn-in, all walkers flattened, and
        the source size not fitted (t_star from rho and tE, or rho from
        t_star) where the source is finite.
    medians, intervals : dict
        Each sampled quantity's median and its 68 % interval (the 16th and
        84th percentiles).
    acceptance : float
        The walkers' mean acceptance fraction.
    autocorrelation : dict
        Each free parameter's integrated autocorrelation time, in steps
        (emcee's estimate; a chain of fewer than about 50 of them is short).
    walkers, steps, burn : int
        The ensemble's size, its steps, and the steps dropped as burn-in.
    minimum : FitResult
        The fit the walkers started around.
    seconds : float
        The sampling's time, the fit's not included.
    """

    samples: dict[str, Floats]
    medians: dict[str, float]
    intervals: dict[str, tuple[float, float]]
    acceptance: float
    autocorrelation: dict[str, float]
    walkers: int
    steps: int
    burn: int
    minimum: FitResult
    seconds: float

    def summary(self) -> str:
        """Medians with their 68 % intervals, as text."""
        lines = [f"{self.walkers} walkers x {self.steps} steps ({self.burn} burn-in), acceptance "
                 f"{self.acceptance:.2f}, {self.seconds:.1f} s"]
        for name, median in self.medians.items():
            low, high = self.intervals[name]
            tau = self.autocorrelation.get(name)
            lines.append(f"{name:>7} = {median:.10g} +{high - median:.2g} -{median - low:.2g}"
                         + (f"   (autocorrelation {tau:.0f} steps)" if tau is not None else ""))
        return "\n".join(lines)

    def plot(self, path: str | os.PathLike[str]) -> None:
        """Writes a corner plot (corner.py) of the samples to a PNG, with
        the fit's minimum marked."""
        import matplotlib

        matplotlib.use("Agg")
        import corner
        import matplotlib.pyplot as plt

        names = list(self.samples)
        # t0 from a whole day near it, so that its axis reads plainly.
        origin = {n: float(math.floor(self.medians[n])) if n == "t0" else 0.0 for n in names}
        labels = [f"t0 - {origin[n]:.0f}" if n == "t0" else n for n in names]
        data = np.column_stack([self.samples[n] - origin[n] for n in names])
        figure = corner.corner(data, labels=labels, quantiles=[0.16, 0.5, 0.84], show_titles=True,
                               title_fmt=".3g", truths=[self.minimum.params[n] - origin[n] for n in names])
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        figure.savefig(path, dpi=90)
        plt.close(figure)


def sample(datasets: Sequence[Dataset], laws: Laws | None = None, *, fixed: Mapping[str, float] | None = None,
           blend: Mapping[str, float] | None = None,
           parallax: Mapping[str, float] | Sequence[float] | None = None, bounds: Bounds | None = None,
           walkers: int = 32, steps: int = 2000, burn: int | None = None,
           start: FitResult | Mapping[str, float] | None = None, rescale_errors: bool = False,
           progress: bool = True, rng: int | np.random.Generator | None = None) -> SampleResult:
    """Samples the posterior of a point-lens event with emcee.

    Parameters
    ----------
    datasets, laws, fixed, blend, parallax, bounds, rescale_errors
        The model and data, as for fit. The prior is flat within the bounds
        (fit's defaults where none are given).
    walkers, steps : int
        The ensemble's size (at least twice the free parameters) and its
        steps.
    burn : int, optional
        Steps dropped from the start of every walker's chain; by default a
        quarter of them.
    start : FitResult or mapping, optional
        The minimum to start around (a FitResult of the same model), or a
        start for the fit that finds it; by default the fit starts from the
        data.
    progress : bool
        A progress bar (tqdm) while sampling.
    rng : int or numpy.random.Generator, optional
        The source of the walkers' randomness, for a run that repeats.

    Returns
    -------
    SampleResult

    The walkers start in a ball around the minimum, a tenth of its
    covariance's size; each step's chi^2 solves every data set's fluxes
    linearly (log-likelihood -chi^2 / 2, with the fit's error scales).
    """
    import emcee

    if isinstance(start, FitResult):
        minimum = start
    else:
        minimum = fit(datasets, laws, start, fixed=fixed, blend=blend, parallax=parallax, bounds=bounds,
                      rescale_errors=rescale_errors)
    setup = ModelSetup.make(minimum.fixed, minimum.parallax, "t_star" if "t_star" in minimum.fixed else "rho")
    if setup.free != minimum.free:
        raise ValueError(f"start: the FitResult's free parameters ({', '.join(minimum.free)}) are not this "
                         f"model's ({', '.join(setup.free)})")
    ndim = len(setup.free)
    if not (isinstance(walkers, int) and walkers >= 2 * ndim):
        raise ValueError(f"walkers must be an integer of at least twice the {ndim} free parameters, not {walkers!r}")
    if not (isinstance(steps, int) and steps >= 2):
        raise ValueError(f"steps must be an integer >= 2, not {steps!r}")
    dropped = steps // 4 if burn is None else burn
    if not (isinstance(dropped, int) and 0 <= dropped < steps):
        raise ValueError(f"burn must be an integer from 0 to steps - 1, not {burn!r}")

    sets = [d.fitted() for d in minimum.datasets]
    names = [d.name for d in sets]
    blends = np.array([minimum.blend.get(n, np.nan) for n in names])
    t_ref = float(np.median(np.concatenate([d.t for d in sets])))
    model = Model(sets, minimum.laws, setup, t_ref, blends)
    low, high = model.bounds(bounds)
    scale = np.array([minimum.error_scales[n] for n in names])

    def log_probability(walkers: Floats) -> Floats:
        """-chi^2 / 2 of every walker at once (the fluxes solved together),
        -inf outside the bounds."""
        inside = np.all((walkers > low) & (walkers < high), axis=1)
        result = np.full(len(walkers), -math.inf)
        if inside.any():
            chi2 = model.chi2(walkers[inside], scale)
            result[inside] = np.where(np.isfinite(chi2), -0.5 * chi2, -math.inf)
        return result

    generator = np.random.default_rng(rng)
    centre = model.vector(minimum.params)
    ball = generator.multivariate_normal(np.zeros(ndim), 0.01 * minimum.covariance, size=walkers, method="eigh")
    span = np.where(np.isfinite(high - low), high - low, 1.0)
    initial = np.clip(centre + ball, low + 1e-9 * span, high - 1e-9 * span)
    sampler = emcee.EnsembleSampler(walkers, ndim, log_probability, vectorize=True)
    sampler.random_state = np.random.RandomState(int(generator.integers(2**32))).get_state()
    began = time.perf_counter()
    sampler.run_mcmc(initial, steps, progress=progress)
    seconds = time.perf_counter() - began

    chain = sampler.get_chain(discard=dropped, flat=True)
    samples = {name: chain[:, k] + (t_ref if name == "t0" else 0.0) for k, name in enumerate(setup.free)}
    if not setup.point_source:
        t_e = samples["tE"] if "tE" in samples else setup.fixed["tE"]
        if setup.size == "rho" and "rho" in samples:
            samples["t_star"] = samples["rho"] * t_e
        elif setup.size == "t_star" and "t_star" in samples:
            samples["rho"] = samples["t_star"] / t_e
    tau = sampler.get_autocorr_time(discard=dropped, tol=0)
    return SampleResult(
        samples=samples, medians={n: float(np.median(v)) for n, v in samples.items()},
        intervals={n: (float(np.percentile(v, 16.0)), float(np.percentile(v, 84.0))) for n, v in samples.items()},
        acceptance=float(np.mean(sampler.acceptance_fraction)),
        autocorrelation={n: float(x) for n, x in zip(setup.free, tau)}, walkers=walkers, steps=steps, burn=dropped,
        minimum=minimum, seconds=seconds)


__all__ = ["SampleResult", "sample"]
