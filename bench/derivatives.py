"""The derivatives' cost against the values' alone, in the same run.

Run by `make bench`: one thread, NumPy in and `out`; for each curve and set
of points (bench/curves.py's real event and ranges) the value function and
the derivative function called alternately, five times each; per-point
medians (ranges) and the ratio of the medians. Then the cost of each
further band of limb_darkened_derivatives (1 band against 100 of the same
law) relative to one band's.

    python3 bench/derivatives.py [--repeats N]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

os.environ.setdefault("CAUSTIX_NUM_THREADS", "1")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import caustix  # noqa: E402
import curves  # noqa: E402

LAWS = {"linear": [0.52], "quadratic": [0.4, 0.25], "square-root": [0.3, 0.4], "logarithmic": [0.5, 0.2],
        "power-2": [0.6, 0.6], "claret": [0.5, -0.3, 0.6, -0.2]}


def pairs():
    """(name, values(l, rho, out), derivatives(l, rho, out), rows of the derivatives)."""
    yield ("uniform", lambda l, rho, out: caustix.witt_mao_magnification(l, 1.0, rho, out=out),
           lambda l, rho, out: caustix.witt_mao_derivatives(l, 1.0, rho, out=out), 3)
    for law, c in LAWS.items():
        yield (law, lambda l, rho, out, law=law, c=c: caustix.limb_darkened_magnification(l, 1.0, rho, law, c, out=out),
               lambda l, rho, out, law=law, c=c: caustix.limb_darkened_derivatives(l, 1.0, rho, law, c, out=out),
               3 + len(c))
    bl, bf = curves.TABLE_BL, curves.TABLE_BF
    yield ("flux map, rings, 100 entries",
           lambda l, rho, out: caustix.integrated_flux_map_heyrovsky_magnification(l, 1.0, rho, bl, bf, out=out),
           lambda l, rho, out: caustix.integrated_flux_map_heyrovsky_derivatives(l, 1.0, rho, bl, bf, out=out), 3)


def alternate(first, second, repeats):
    """ns per call of each, called alternately."""
    a, b = [], []
    for _ in range(repeats):
        for f, times in ((first, a), (second, b)):
            start = time.perf_counter()
            f()
            times.append(time.perf_counter() - start)
    return a, b


def cell(values):
    return f"{statistics.median(values):9.1f} ({min(values):.1f}-{max(values):.1f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    sets = curves.point_sets()
    n = 10**6
    sets["uniform, 10^6 in [0, 3]"] = (np.linspace(0.0, 3.0, n), 0.01)
    print(f"values + derivatives against the values alone, ns per separation, one thread, "
          f"medians (ranges) of {args.repeats} alternating calls:")
    print(f"  {'curve':<30} {'points':<24} {'values':>24} {'with derivatives':>24} {'ratio':>6}")
    for name, values, derivatives, rows in pairs():
        for points, (l, rho) in sets.items():
            wanted = ("real event", "uniform, 10^6 in [0, 3]") if name == "uniform" else (
                "real event", "l in [0, 3]", "l in [8, 30]")
            if points not in wanted:
                continue
            out, rows_out = np.empty(l.size), np.empty((rows, l.size))
            values(l[:8], rho, out[:8])
            derivatives(l[:8], rho, rows_out[:, :8].copy())
            a, b = alternate(lambda: values(l, rho, out), lambda: derivatives(l, rho, rows_out), args.repeats)
            a = [t / l.size * 1e9 for t in a]
            b = [t / l.size * 1e9 for t in b]
            print(f"  {name:<30} {points:<24} {cell(a):>24} {cell(b):>24} "
                  f"{statistics.median(b) / statistics.median(a):6.2f}", flush=True)
    print("limb_darkened_derivatives, each further band of 100 relative to one band, one thread:")
    for points in ("real event", "l in [0, 3]"):
        l, rho = sets[points]
        for law, c in (("linear", [0.52]), ("power-2", [0.6, 0.6])):
            bands = [[x] + c[1:] for x in np.linspace(0.3, 0.7, 100)]
            one_out, many_out = np.empty((3 + len(c), l.size)), np.empty((100, 3 + len(c), l.size))
            one, many = alternate(lambda: caustix.limb_darkened_derivatives(l, 1.0, rho, law, c, out=one_out),
                                  lambda: caustix.limb_darkened_derivatives(l, 1.0, rho, law, bands, out=many_out),
                                  args.repeats)
            further = (statistics.median(many) - statistics.median(one)) / 99
            print(f"  {law:<10} {points:<14} {further / statistics.median(one):6.3f} of one band "
                  f"({further / l.size * 1e9:.1f} ns per band and separation; one band "
                  f"{statistics.median(one) / l.size * 1e9:.0f} ns per separation)", flush=True)


if __name__ == "__main__":
    main()
