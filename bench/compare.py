"""Before and after in the same run: two builds' native benchmarks, interleaved.

    python3 bench/compare.py BASE_BENCH NEW_BENCH [REPETITIONS]

Runs every benchmark that both binaries have, alternating the two builds
REPETITIONS times (default 5) so that the machine's changing load falls on
both alike, and prints the medians, their ranges and the ratio. Run by
`make bench-compare BASE=<git revision>`, which builds the revision's
benchmarks first.
"""

import json
import statistics
import subprocess
import sys

COUNTERS = ("per_separation", "ns_per_eval")


def names(binary):
    out = subprocess.run([binary, "--benchmark_list_tests"], capture_output=True, text=True, check=True).stdout
    return out.split()


def run(binary, name):
    out = subprocess.run([binary, f"--benchmark_filter=^{name}$", "--benchmark_format=json"],
                         capture_output=True, text=True, check=True).stdout
    bench = json.loads(out)["benchmarks"][0]
    for counter in COUNTERS:
        if counter in bench:
            return bench[counter], counter
    return bench["real_time"], bench["time_unit"]


def main():
    base, new = sys.argv[1], sys.argv[2]
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    shared = [n for n in names(new) if n in set(names(base))]
    print(f"{'benchmark':<52} {'before':>22} {'after':>22} {'after/before':>12}")
    for name in shared:
        before, after = [], []
        for _ in range(repetitions):
            value, unit = run(base, name)
            before.append(value)
            after.append(run(new, name)[0])
        scale, label = (1e6, "us") if unit == "per_separation" else ((1e9, "ns") if unit == "ns_per_eval" else (1, unit))
        cells = [f"{statistics.median(v) * scale:8.3f} ({min(v) * scale:.3f}-{max(v) * scale:.3f})" for v in
                 (before, after)]
        print(f"{name:<52} {cells[0]:>22} {cells[1]:>22} {statistics.median(after) / statistics.median(before):12.2f}"
              f"  {label}")


if __name__ == "__main__":
    main()
