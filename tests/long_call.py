"""A long call of caustix, stopped by a signal: run as a child process.

    python3 tests/long_call.py NAME SIZE [THREADS]

Prints "started" when the call is about to start (its arguments are made
before), then either "finished" or "interrupted" with the monotonic time at
which the KeyboardInterrupt arrived, and finally "same" if calls made after it
give the values of calls made before it. THREADS Python threads keep running
pure Python meanwhile. Used by tests/test_interruption.py and
bench/interruption.py.
"""

import fractions
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np

import caustix as c


def arguments(name, n):
    """The function, its arguments and keywords for a call of about n units."""
    table = [i / 99 for i in range(100)], [1.0 - 0.5 * i / 99 for i in range(100)]
    big_table = np.linspace(0.0, 1.0, n), np.linspace(1.0, 0.5, n)
    return {
        "multi": lambda: (c.multi_witt_mao_magnification, ([0.5] * 1000, [1.0], [0.01] * n), {}),
        # One pair: every entry is one curve's.
        "multi, one pair": lambda: (c.multi_witt_mao_magnification, (np.full(n, 0.5), [1.0], [0.01]),
                                    {"out": np.zeros((1, n))}),
        "uniform": lambda: (c.witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01), {"out": np.zeros(n)}),
        "rings": lambda: (c.integrated_heyrovsky_magnification, (np.full(n, 0.5), 1.0, 0.01), {}),
        "disks": lambda: (c.integrated_witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01), {}),
        "annuli": lambda: (c.integrated_flux_map_witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01, *table), {}),
        "flux-map rings": lambda: (c.integrated_flux_map_heyrovsky_magnification,
                                   (np.full(n, 0.5), 1.0, 0.01, *table), {}),
        # One separation, a huge table: its preparation and the one entry are the work.
        "flux-map table": lambda: (c.integrated_flux_map_heyrovsky_magnification,
                                   ([0.5], 1.0, 0.01, *big_table), {}),
        "flux-map table, NaN separation": lambda: (c.integrated_flux_map_heyrovsky_magnification,
                                                   ([np.nan], 1.0, 0.01, *big_table), {}),
        # Few separations, many rings each.
        "discrete": lambda: (c.discrete_flux_map_heyrovsky_magnification,
                             ([0.3] * 3, 1.0, 0.1, np.full(n, 0.5), np.ones(n)), {}),
        "laws": lambda: (c.limb_darkened_magnification, (np.full(n, 0.5), 1.0, 0.01, "quadratic", [[0.4, 0.2]] * 3),
                         {}),
        # Many bands, each a row of the result.
        "bands": lambda: (c.limb_darkened_magnification,
                          (np.linspace(10.0, 30.0, n), 1.0, 0.01, "linear", np.linspace(0.3, 0.7, 1000)[:, None]),
                          {"out": np.zeros((1000, n))}),
        "law derivatives": lambda: (c.limb_darkened_derivatives,
                                    (np.full(n, 0.5), 1.0, 0.01, "quadratic", [0.4, 0.2]), {}),
        "flux-map derivatives": lambda: (c.integrated_flux_map_heyrovsky_derivatives,
                                         (np.full(n, 0.5), 1.0, 0.01, *table), {}),
        # The conversion of a long list, whose items are slow to convert.
        "conversion": lambda: (c.witt_mao_magnification, ([fractions.Fraction(1, 2)] * n, 1.0, 0.01), {}),
    }[name]()


def busy(stop):
    while not stop.is_set():
        sum(range(1000))


def interrupt(name, size, threads=0, after=0.1, env=None):
    """Runs the call in a child process and sends it SIGINT `after` seconds
    after it started. Returns the seconds from the signal to the
    KeyboardInterrupt (None if the call finished first) and whether calls
    after it gave the values of calls before it."""
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), name, str(size), str(threads)],
                             stdout=subprocess.PIPE, text=True, env=env)
    assert child.stdout.readline() == "started\n"
    time.sleep(after)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=600)
    lines = out.split()
    latency = float(lines[1]) - sent if lines[0] == "interrupted" else None
    return latency, lines[-1] == "same"


def main():
    name, n = sys.argv[1], int(sys.argv[2])
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    small = lambda: c.multi_witt_mao_magnification([0.5, 1.5, 3.0], [1.0], [0.01, 0.1])  # noqa: E731
    law = lambda: c.integrated_heyrovsky_magnification([0.0, 0.5, 1.5], 1.0, 0.01)  # noqa: E731
    before = small(), law()
    function, args, kwargs = arguments(name, n)
    stop = threading.Event()
    workers = [threading.Thread(target=busy, args=(stop,)) for _ in range(threads)]
    for worker in workers:
        worker.start()
    print("started", flush=True)
    try:
        function(*args, **kwargs)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    stop.set()
    for worker in workers:
        worker.join()
    print("same" if (small(), law()) == before else "different", flush=True)


if __name__ == "__main__":
    main()
