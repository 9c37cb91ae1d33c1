"""The speed goals that do not need a base revision, one line each.

Run by `make bench` after the other benchmarks: medians and ranges over five
runs. The goals stated as ratios to the earlier code are measured by `make
bench-compare BASE=<revision>` (bench/curves.py --compare), which runs the
two builds interleaved.

    python3 bench/goals.py BENCH_BINARY
"""

import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import curves  # noqa: E402


def native(binary, pattern, counter):
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_repetitions=5",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    return [b[counter] * 1e9 for b in runs]


def in_child(code):
    """ns figures printed by `code` in a child with one computing thread."""
    env = dict(os.environ, CAUSTIX_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def uniform_with_out():
    import caustix

    n = 10**6
    l = np.linspace(0.0, 3.0, n)
    out = np.empty(n)
    caustix.witt_mao_magnification(l[:2], 1.0, 0.01)
    times = []
    for _ in range(5):
        start = time.perf_counter()
        caustix.witt_mao_magnification(l, 1.0, 0.01, out=out)
        times.append((time.perf_counter() - start) / n * 1e9)
    return times


def events_overhead(law, coefficients):
    """caustix_events.magnification against the native call it makes, NumPy
    in and out, 10^4 epochs of an event (u0 = 0.001, rho = 0.005, over
    +-2 tE): the ratio of each alternating pair's times."""
    import caustix
    import caustix_events

    rho = 0.005
    u = np.hypot(0.001, np.linspace(-2.0, 2.0, 10**4))
    out = np.empty(u.size)

    def native():
        l = u / rho
        if law == "uniform":
            return caustix.witt_mao_magnification(l, 1.0, rho, out=out)
        return caustix.limb_darkened_magnification(l, 1.0, rho, law, coefficients, out=out)

    def layer():
        return caustix_events.magnification(u, rho, law, coefficients)

    assert np.array_equal(native(), layer())
    ratios = []
    for _ in range(5):
        # The fastest of ten batches of ten calls each, the two alternating:
        # what each costs when the shared machine lets it run.
        best = [math.inf, math.inf]
        for _ in range(10):
            for k, call in enumerate((native, layer)):
                start = time.perf_counter()
                for _ in range(10):
                    call()
                best[k] = min(best[k], time.perf_counter() - start)
        ratios.append(best[1] / best[0])
    return ratios


def line(name, values, unit, goal):
    median = statistics.median(values)
    print(f"  {name:<66} {median:8.2f} {unit:<8} (range {min(values):.2f}-{max(values):.2f})  goal {goal}")


def main():
    binary = sys.argv[1]
    print("speed goals (medians over 5 runs):")
    kernel = native(binary, "BM_witt_mao_magnification_scaled_batch_curve$", "ns_per_eval")
    line("batch uniform-disk kernel alone, l in [0, 3], one thread", kernel, "ns/eval", "(the reference)")
    line("witt_mao_magnification, NumPy in and out, 10^6, one thread",
         in_child("import json, sys; sys.path.insert(0, 'bench'); import goals; print(json.dumps(goals.uniform_with_out()))"),
         "ns/sep", "<= 1.1x the kernel")
    line("witt_mao_magnification, NumPy in and out, 10^6, default pool", uniform_with_out(), "ns/sep",
         "<= 1.1x the kernel")
    ratios = in_child("import json, sys; sys.path.insert(0, 'bench'); import curves; "
                      "u = curves.measure('witt_mao_magnification', 'l in [30, 300]', 5); "
                      "r = curves.measure('limb_darkened_magnification, linear', 'l in [30, 300]', 5); "
                      "print(json.dumps([b / a for a, b in zip(u, r)]))")
    line("limb-darkened curve / uniform curve, per point, l in [30, 300]", ratios, "x", "<= 3x")
    real = in_child("import json, sys; sys.path.insert(0, 'bench'); import curves; "
                    "print(json.dumps(curves.measure('limb_darkened_magnification, linear', 'real event', 5)))")
    line("limb_darkened_magnification, linear, the real event's epochs", real, "ns/sep",
         ">= 10x faster than before (make bench-compare)")
    for law, coefficients in (("uniform", []), ("linear", [0.6])):
        code = ("import json, sys; sys.path.insert(0, 'bench'); import goals; "
                f"print(json.dumps(goals.events_overhead({law!r}, {coefficients!r})))")
        line(f"caustix_events.magnification / the native call, {law}, 10^4 epochs", in_child(code), "x",
             "<= 1.1x")


if __name__ == "__main__":
    main()
