"""Long calls: stopped by a signal, and detached from the interpreter meanwhile."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import caustix

# A child that starts a call of several seconds, is sent SIGINT just after
# it started, and reports when its KeyboardInterrupt arrived; then checks
# that a second call in the same process gives the values of a fresh one.
CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import caustix as c
    n = int(sys.argv[2])
    small = lambda: c.multi_witt_mao_magnification([0.5, 1.5, 3.0], [1.0], [0.01, 0.1])
    law = lambda: c.integrated_heyrovsky_magnification([0.0, 0.5, 1.5], 1.0, 0.01)
    before = small(), law()
    table = [i / 99 for i in range(100)], [1.0 - 0.5 * i / 99 for i in range(100)]
    # The call and its arguments, made before the call starts.
    function, args, kwargs = {
        "multi": lambda: (c.multi_witt_mao_magnification, ([0.5] * 1000, [1.0], [0.01] * n), {}),
        # One pair: the outer map has a single entry, the inner one all the work.
        "multi, one pair": lambda: (c.multi_witt_mao_magnification, (np.full(n, 0.5), [1.0], [0.01]),
                                    {"out": np.zeros((1, n))}),
        "uniform": lambda: (c.witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01), {"out": np.zeros(n)}),
        "rings": lambda: (c.integrated_heyrovsky_magnification, (np.full(n, 0.5), 1.0, 0.01), {}),
        "disks": lambda: (c.integrated_witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01), {}),
        "annuli": lambda: (c.integrated_flux_map_witt_mao_magnification, (np.full(n, 0.5), 1.0, 0.01, *table), {}),
        "flux-map rings": lambda: (c.integrated_flux_map_heyrovsky_magnification,
                                   (np.full(n, 0.5), 1.0, 0.01, *table), {}),
        # Few separations, many rings each.
        "discrete": lambda: (c.discrete_flux_map_heyrovsky_magnification,
                             ([0.3] * 3, 1.0, 0.1, np.full(n, 0.5), np.ones(n)), {}),
        "laws": lambda: (c.limb_darkened_magnification, (np.full(n, 0.5), 1.0, 0.01, "quadratic", [[0.4, 0.2]] * 3),
                         {}),
    }[sys.argv[1]]()
    print("started", flush=True)
    try:
        function(*args, **kwargs)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    print("same" if (small(), law()) == before else "different", flush=True)
""")

# Each call and a size that makes it last several seconds on one thread.
LONG_CALLS = [("multi", 200000), ("multi, one pair", 30000000), ("uniform", 30000000), ("rings", 5000000),
              ("disks", 5000000), ("annuli", 1000000), ("flux-map rings", 1000000), ("discrete", 20000000),
              ("laws", 5000000)]


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("name, size", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_sigint_stops_a_long_call(name, size):
    env = dict(os.environ, CAUSTIX_NUM_THREADS="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD, name, str(size)], stdout=subprocess.PIPE, text=True,
                             env=env)
    assert child.stdout.readline() == "started\n"
    time.sleep(0.1)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    lines = out.split()
    assert lines[0] == "interrupted", out
    # Under the sanitizers allocating and copying the large arguments, which
    # happens before the computation polls, is slower.
    assert float(lines[1]) - sent < (1.5 if os.environ.get("CAUSTIX_SANITIZED") == "1" else 0.5)
    assert lines[2] == "same"


@pytest.mark.parallel_threads(1)
def test_a_handler_that_raises_another_exception():
    script = textwrap.dedent("""
        import signal, threading, os, caustix
        def handler(signum, frame):
            raise LookupError("stop")
        signal.signal(signal.SIGUSR1, handler)
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        try:
            caustix.integrated_witt_mao_magnification([0.5] * 2000000, 1.0, 0.01)
        except LookupError as error:
            print("raised", error)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.stdout == "raised stop\n", out.stderr


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("call", [
    lambda: caustix.integrated_heyrovsky_magnification([0.5] * 200000, 1.0, 0.01),
    lambda: caustix.integrated_witt_mao_magnification([0.5] * 200000, 1.0, 0.01),
    lambda: caustix.witt_mao_magnification([0.5] * 3000000, 1.0, 0.01),
    lambda: caustix.multi_witt_mao_magnification([0.5] * 3000000, [1.0], [0.01]),
    # One separation, many rings: the table's length is the work.
    lambda: caustix.discrete_flux_map_heyrovsky_magnification([0.3], 1.0, 0.1, [0.5] * 3000000, [1.0] * 3000000),
    lambda: caustix.integrated_flux_map_witt_mao_magnification([0.5] * 20000, 1.0, 0.01, [0.0, 1.0], [1.0, 0.5]),
    lambda: caustix.integrated_flux_map_heyrovsky_magnification([0.5] * 100, 1.0, 0.01,
                                                                [i / 9999 for i in range(10000)], [1.0] * 10000),
    lambda: caustix.limb_darkened_magnification([0.5] * 200000, 1.0, 0.01, "claret", [0.5, -0.3, 0.6, -0.2]),
], ids=["rings", "disks", "pool", "multi, one pair", "discrete", "annuli", "flux-map rings", "laws"])
def test_other_threads_run_during_a_long_call(call):
    # While the call computes, a Python thread keeps counting: the calling
    # thread has let go of the interpreter.
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.01)
    start = time.monotonic()
    call()
    end = time.monotonic()
    done.set()
    counter.join()
    during = [t for t in ticks if start < t < end]
    # At least one tick per tenth of the call (the counter sleeps 1 ms).
    assert len(during) >= max(2, int((end - start) / 0.1)), (len(during), end - start)
