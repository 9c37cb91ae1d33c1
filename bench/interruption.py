"""How soon a long call honours Ctrl-C: median and range over repeated runs.

Run by `make bench`. Each case is a call of several seconds in a child
process (tests/long_call.py), sent SIGINT a moment after it started; the
figure is the time from the signal to the KeyboardInterrupt, on the default
pool (and, where said, with other Python threads running pure Python, or
with the machine busy with six other processes spinning).

    python3 bench/interruption.py [REPEATS]
"""

import contextlib
import os
import pathlib
import statistics
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import long_call  # noqa: E402

# name, size, Python threads running meanwhile, other processes spinning, what it is
CASES = [
    ("uniform", 100_000_000, 0, 0, "witt_mao_magnification, 10^8 into out"),
    ("multi", 200_000, 0, 0, "multi_witt_mao_magnification, 1000 x 200000 curves"),
    ("rings", 5_000_000, 0, 0, "integrated_heyrovsky_magnification, 5 10^6"),
    ("laws", 5_000_000, 0, 0, "limb_darkened_magnification, 3 bands, 5 10^6"),
    ("flux-map table", 30_000_000, 0, 0, "flux map, 3 10^7-entry table, one separation"),
    ("flux-map table, NaN separation", 30_000_000, 0, 0, "the same, a NaN separation"),
    ("discrete", 20_000_000, 0, 0, "discrete ring sum, 3 x 2 10^7 rings"),
    ("bands", 100_000, 2, 0, "1000 bands x 10^5 (800 MB out), two Python threads busy"),
    ("bands", 100_000, 2, 6, "the same, six other processes spinning"),
    ("conversion", 10_000_000, 0, 0, "converting a list of 10^7 Fractions"),
]


@contextlib.contextmanager
def spinning(count):
    """count other processes keeping the processors busy meanwhile."""
    others = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]
    try:
        yield
    finally:
        for other in others:
            other.kill()
            other.wait()


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"Ctrl-C latency, signal to KeyboardInterrupt (medians of {repeats}, pool of {os.cpu_count()}):")
    for name, size, threads, others, what in CASES:
        with spinning(others):
            values = [long_call.interrupt(name, size, threads, after=0.3)[0] for _ in range(repeats)]
        done = [v for v in values if v is not None]
        if not done:
            print(f"  {what:<64} finished before the signal")
            continue
        print(f"  {what:<64} {statistics.median(done) * 1e3:7.1f} ms (range {min(done) * 1e3:.1f}-"
              f"{max(done) * 1e3:.1f})")


if __name__ == "__main__":
    main()
