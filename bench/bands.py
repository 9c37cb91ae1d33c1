"""The cost of each further band of limb_darkened_magnification, at many bands.

Run by `make bench`: one thread, 10^4 separations (l in [0, 3] and far from
the star), 1 band against 1000, per separation and further band; medians of
five calls.

    python3 bench/bands.py
"""

import os
import statistics
import time

import numpy as np

os.environ.setdefault("CAUSTIX_NUM_THREADS", "1")
import caustix  # noqa: E402


def seconds(l, bands):
    out = np.empty((len(bands), l.size))
    caustix.limb_darkened_magnification(l[:8], 1.0, 0.01, "linear", bands)
    times = []
    for _ in range(5):
        start = time.perf_counter()
        caustix.limb_darkened_magnification(l, 1.0, 0.01, "linear", bands, out=out)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    print("limb_darkened_magnification, each further band of 1000, one thread:")
    for name, (a, b) in {"l in [0, 3]": (0.0, 3.0), "l in [8, 300]": (8.0, 300.0)}.items():
        l = a + (b - a) * (np.arange(10000) + 0.5) / 10000
        one = seconds(l, [[0.6]])
        many = seconds(l, np.linspace(0.3, 0.7, 1000)[:, None])
        print(f"  {name:<14} {(many - one) / 999 / l.size * 1e9:7.2f} ns per band and separation "
              f"(one band: {one / l.size * 1e9:.0f} ns per separation)")


if __name__ == "__main__":
    main()
