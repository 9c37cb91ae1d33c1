"""Every light curve on the epochs of a real event and on ranges of separation.

Run by `make bench` (this build) and `make bench-compare` (a base revision's
module and this one, interleaved). Per-point medians over repeated calls, in
ns per separation, from a NumPy array into `out`, on one thread
(CAUSTIX_NUM_THREADS=1) unless --threads says otherwise.

The real event is MOA-2008-BLG-310 (examples/data/MB08310, 3482 epochs) with
its published parameters: t0 = 2454656.39975, u0 = 0.003, t_E = 11.14 d,
t* = 0.05487 d, so rho = 0.004926 and the median epoch lies 1662 source radii
from the lens. The ranges hold 1000 evenly spaced separations at rho = 0.01.

    python3 bench/curves.py [--repeats N] [--threads N] [--markdown FILE]
    python3 bench/curves.py --compare BASE_BUILD NEW_BUILD [--repeats N]
"""

import argparse
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "MB08310"
T0, U0, TE, TSTAR = 2454656.39975, 0.003, 11.14, 0.05487
RANGES = {"l in [0, 3]": (0.0, 3.0), "l in [3, 8]": (3.0, 8.0), "l in [8, 30]": (8.0, 30.0),
          "l in [30, 300]": (30.0, 300.0)}
TABLE_BL = [i / 99 for i in range(100)]
TABLE_BF = [1 - 0.6 * (1 - math.sqrt(1 - r * r)) for r in TABLE_BL]


def real_epochs():
    epochs = []
    for path in sorted(DATA.glob("*.tbl")):
        for line in path.read_text().splitlines():
            if line.strip() and not line.startswith(("\\", "|")):
                epochs.append(float(line.split()[0]))
    t = np.array(epochs)
    rho = TSTAR / TE
    return np.hypot(U0, (t - T0) / TE) / rho, rho


def point_sets():
    sets = {"real event": real_epochs()}
    for name, (a, b) in RANGES.items():
        sets[name] = (a + (b - a) * (np.arange(1000) + 0.5) / 1000, 0.01)
    return sets


def curves(caustix):
    return {
        "witt_mao_magnification": lambda l, rho, out: caustix.witt_mao_magnification(l, 1.0, rho, out=out),
        "integrated_heyrovsky_magnification":
            lambda l, rho, out: caustix.integrated_heyrovsky_magnification(l, 1.0, rho, out=out),
        "integrated_witt_mao_magnification":
            lambda l, rho, out: caustix.integrated_witt_mao_magnification(l, 1.0, rho, out=out),
        "limb_darkened_magnification, linear":
            lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, "linear", [0.52], out=out),
        "limb_darkened_magnification, quadratic":
            lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, "quadratic", [0.4, 0.25], out=out),
        "limb_darkened_magnification, square-root":
            lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, "square-root", [0.3, 0.4], out=out),
        "limb_darkened_magnification, logarithmic":
            lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, "logarithmic", [0.5, 0.2], out=out),
        "limb_darkened_magnification, claret": lambda l, rho, out: caustix.limb_darkened_magnification(
            l, 1.0, rho, "claret", [0.5, -0.3, 0.6, -0.2], out=out),
        "limb_darkened_magnification, power-2":
            lambda l, rho, out: caustix.limb_darkened_magnification(l, 1.0, rho, "power-2", [0.6, 0.6], out=out),
        "flux map, rings, 100 entries": lambda l, rho, out: caustix.integrated_flux_map_heyrovsky_magnification(
            l, 1.0, rho, TABLE_BL, TABLE_BF, out=out),
        "flux map, annuli, 100 entries": lambda l, rho, out: caustix.integrated_flux_map_witt_mao_magnification(
            l, 1.0, rho, TABLE_BL, TABLE_BF, out=out),
        "discrete rings, 100": lambda l, rho, out: caustix.discrete_flux_map_heyrovsky_magnification(
            l, 1.0, rho, TABLE_BL, TABLE_BF, out=out),
    }


def measure(curve, points, repeats):
    """ns per separation of each of `repeats` calls."""
    import caustix

    l, rho = point_sets()[points]
    call = curves(caustix)[curve]
    out = np.empty(l.size)
    call(l[:8], rho, out[:8])
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call(l, rho, out)
        times.append((time.perf_counter() - start) / l.size * 1e9)
    return times


def cases():
    import caustix

    return [(c, p) for c in curves(caustix) for p in point_sets()]


def cell(values):
    return f"{statistics.median(values):9.1f} ({min(values):.1f}-{max(values):.1f})"


def run_in(build, curve, points, repeats, threads):
    """measure() in a child process that imports the module from `build`."""
    env = dict(os.environ, PYTHONPATH=str(build), CAUSTIX_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, __file__, "--measure", json.dumps([curve, points, repeats])], env=env,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--compare", nargs=2, metavar=("BASE", "NEW"))
    parser.add_argument("--measure")
    parser.add_argument("--markdown", help="also write the table here, in Markdown")
    args = parser.parse_args()
    if args.measure:
        print(json.dumps(measure(*json.loads(args.measure))))
        return
    if args.compare:
        base, new = args.compare
        print(f"ns per separation, {args.threads} thread(s), medians (ranges) of {args.repeats} calls, "
              f"the two builds alternating:")
        print(f"{'curve':<40} {'points':<16} {'before':>24} {'after':>24} {'after/before':>12}")
        for curve, points in cases():
            before, after = [], []
            for _ in range(2):
                before += run_in(base, curve, points, args.repeats, args.threads)
                after += run_in(new, curve, points, args.repeats, args.threads)
            ratio = statistics.median(after) / statistics.median(before)
            print(f"{curve:<40} {points:<16} {cell(before):>24} {cell(after):>24} {ratio:12.3f}", flush=True)
        return
    os.environ.setdefault("CAUSTIX_NUM_THREADS", str(args.threads))
    print(f"ns per separation, {args.threads} thread(s), medians (ranges) of {args.repeats} calls:")
    table: dict[str, dict[str, list[float]]] = {}
    for curve, points in cases():
        table.setdefault(curve, {})[points] = times = measure(curve, points, args.repeats)
        print(f"  {curve:<40} {points:<16} {cell(times):>24}", flush=True)
    if args.markdown:
        columns = list(point_sets())
        lines = ["| curve | " + " | ".join(columns) + " |", "|---" * (len(columns) + 1) + "|"]
        for curve, row in table.items():
            lines.append(f"| {curve} | " + " | ".join(
                f"{statistics.median(row[c]):.0f} ({min(row[c]):.0f}–{max(row[c]):.0f})" for c in columns) + " |")
        pathlib.Path(args.markdown).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
