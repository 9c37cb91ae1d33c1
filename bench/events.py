"""caustix_events timed as a user meets it: the README's fits end to end (a
fresh interpreter, the imports and the plot included) and the fit calls
alone, the start grid on MOA-2008-BLG-310, and a posterior of that event.

    python3 bench/events.py [--repeat N] [--sample-steps N]

Medians and ranges over N runs in turn; one computing thread
(CAUSTIX_NUM_THREADS=1), as on one core.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

os.environ["CAUSTIX_NUM_THREADS"] = "1"

import caustix_events as ce  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
MB08310 = ROOT / "examples" / "data" / "MB08310"
LONG_EVENT = ROOT / "examples" / "data" / "long_event" / "phot.dat"
LAWS: ce.Laws = {"I": ("linear", [0.52]), "R": ("linear", [0.60]), "H": ("linear", [0.36]),
                 "unfiltered": ("linear", [0.60])}
COORDINATES = (271.19046, -26.98756)


def spread(values: list[float], unit: str = "s", digits: int = 2) -> str:
    return (f"{statistics.median(values):.{digits}f} {unit} (range {min(values):.{digits}f}-"
            f"{max(values):.{digits}f})")


def readme_blocks() -> list[str]:
    import re

    text = (ROOT / "README.md").read_text()
    return [b for b in re.findall(r"^```python\n(.*?)^```", text, flags=re.S | re.M) if "ce.fit" in b]


def end_to_end(repeat: int) -> None:
    """Each README block that fits, in a fresh interpreter in a scratch
    directory with the examples' data, in turn."""
    blocks = readme_blocks()
    times: list[list[float]] = [[] for _ in blocks]
    with tempfile.TemporaryDirectory() as scratch:
        (pathlib.Path(scratch) / "examples").symlink_to(ROOT / "examples")
        for _ in range(repeat):
            for k, block in enumerate(blocks):
                began = time.perf_counter()
                subprocess.run([sys.executable, "-c", block], cwd=scratch, check=True, capture_output=True)
                times[k].append(time.perf_counter() - began)
    for block, seconds in zip(blocks, times):
        first = next(line for line in block.splitlines() if "read_dataset" in line)
        print(f"README block ({first.strip()[:60]}...), end to end: {spread(seconds)}")


def fits(repeat: int) -> None:
    """The fit calls alone, their evaluations, and the start grid."""
    datasets = [ce.read_dataset(p) for p in sorted(MB08310.glob("*.tbl"))]
    long_event = [ce.read_dataset(LONG_EVENT, band="I", format="ogle")]
    ce.fit(long_event, fixed={"rho": 0.0})  # SciPy's import, once
    cases = {
        "MOA-2008-BLG-310, finite source, errors rescaled": lambda: ce.fit(datasets, LAWS, rescale_errors=True),
        "long event, point source": lambda: ce.fit(long_event, fixed={"rho": 0.0}),
        "long event, point source and parallax": lambda: ce.fit(long_event, fixed={"rho": 0.0},
                                                                parallax=COORDINATES),
    }
    for name, call in cases.items():
        results = [call() for _ in range(repeat)]
        print(f"fit, {name}: {spread([r.seconds for r in results])}, {results[0].evaluations} evaluations, "
              f"chi^2 {results[0].chi2:.1f}")
    grid = []
    for _ in range(repeat):
        began = time.perf_counter()
        ce.find_starts(datasets)
        grid.append(time.perf_counter() - began)
    print(f"start grid, MOA-2008-BLG-310: {spread(grid, digits=3)}")


def posterior(steps: int) -> None:
    """MOA-2008-BLG-310's posterior, 32 walkers, against the fit."""
    datasets = [ce.read_dataset(p) for p in sorted(MB08310.glob("*.tbl"))]
    minimum = ce.fit(datasets, LAWS, rescale_errors=True)
    result = ce.sample(datasets, LAWS, walkers=32, steps=steps, start=minimum, progress=False, rng=2026)
    pulls = {n: (result.medians[n] - minimum.params[n]) / minimum.errors[n] for n in minimum.free}
    print(f"sample, MOA-2008-BLG-310, 32 walkers x {steps} steps: {result.seconds:.1f} s, acceptance "
          f"{result.acceptance:.2f}; medians from the fit in its errors: "
          + ", ".join(f"{n} {p:+.2f}" for n, p in pulls.items())
          + "; autocorrelation " + ", ".join(f"{n} {t:.0f}" for n, t in result.autocorrelation.items()))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--sample-steps", type=int, default=2000)
    args = parser.parse_args()
    end_to_end(args.repeat)
    fits(args.repeat)
    posterior(args.sample_steps)


if __name__ == "__main__":
    main()
