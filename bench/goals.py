"""The speed goals, one line each.

Run by `make bench` after the other benchmarks: median and range over five
repetitions of the native benchmarks (one thread) and of whole calls from
Python (the default pool). The goals were set in figures of the machine the
README's tables were measured on; machines differ (the SIMD kernels most),
so a goal is met on another machine when the figure has improved by the
goal's factor over the earlier code in the same run: `make bench-compare
BASE=<revision>` measures that.

    python3 bench/goals.py BENCH_BINARY
"""

import json
import statistics
import subprocess
import sys
import time

# name, benchmark, counter, scale to the unit, unit, goal on the development machine
ROWS = [
    ("integrated_heyrovsky_magnification, 1000 points, rho = 0.01", "BM_integrated_heyrovsky_magnification/10$",
     "per_separation", 1e6, "us/sep", 1.2),
    ("integrated_witt_mao_magnification, same", "BM_integrated_witt_mao_magnification/10$",
     "per_separation", 1e6, "us/sep", 1.5),
    ("limb_darkened_magnification, quadratic, one band, same", "BM_limb_darkened_magnification/1$",
     "per_separation", 1e6, "us/sep", 1.2),
    ("integrated_flux_map_heyrovsky_magnification, 100 entries", "BM_integrated_flux_map_heyrovsky_magnification$",
     "per_separation", 1e6, "us/sep", 4.0),
    ("integrated_flux_map_witt_mao_magnification, 100 entries", "BM_integrated_flux_map_witt_mao_magnification$",
     "per_separation", 1e6, "us/sep", 10.0),
    ("batch uniform-disk kernel, bench grid", "BM_witt_mao_magnification_scaled_batch$", "ns_per_eval", 1e9,
     "ns/eval", 7.9),
]


def native(binary, pattern, counter):
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_repetitions=5",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return [b[counter] for b in runs]


def further_band(binary):
    """Per separation and band, the cost of 8 bands over that of one."""
    one = native(binary, "BM_limb_darkened_magnification/1$", "per_separation")
    eight = native(binary, "BM_limb_darkened_magnification/8$", "per_separation")
    return [(b - a) / 7 for a, b in zip(one, eight)]


def uniform_with_out():
    import numpy as np

    import caustix

    n = 10**6
    l = np.linspace(0.0, 3.0, n)
    out = np.empty(n)
    caustix.witt_mao_magnification(l[:2], 1.0, 0.01)
    times = []
    for _ in range(5):
        start = time.perf_counter()
        caustix.witt_mao_magnification(l, 1.0, 0.01, out=out)
        times.append((time.perf_counter() - start) / n)
    return times


def line(name, values, scale, unit, goal):
    values = [v * scale for v in values]
    median = statistics.median(values)
    print(f"  {name:<62} {median:8.3f} {unit:<7} (range {min(values):.3f}-{max(values):.3f})  goal <= {goal:g}")


def main():
    binary = sys.argv[1]
    print("speed goals (medians over 5 runs; goals in the development machine's figures):")
    for name, pattern, counter, scale, unit, goal in ROWS:
        line(name, native(binary, pattern, counter), scale, unit, goal)
    line("limb_darkened_magnification, each further band (of 8)", further_band(binary), 1e6, "us/sep", 0.1)
    line("witt_mao_magnification, NumPy in and out, 10^6, default pool", uniform_with_out(), 1e9, "ns/sep", 15.0)


if __name__ == "__main__":
    main()
