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
import long_call


# Each call, a size that makes it last several seconds on one thread, and
# the Python threads that run meanwhile.
LONG_CALLS = [("multi", 200000, 0), ("multi, one pair", 30000000, 0), ("uniform", 30000000, 0),
              ("rings", 30000000, 0), ("disks", 30000000, 0), ("annuli", 1000000, 0), ("flux-map rings", 1000000, 0),
              ("flux-map table", 30000000, 0), ("flux-map table, NaN separation", 30000000, 0),
              ("discrete", 20000000, 0), ("laws", 5000000, 0), ("bands", 100000, 2), ("conversion", 10000000, 0),
              ("law derivatives", 3000000, 0), ("flux-map derivatives", 500000, 0)]

# A bound that a loaded machine meets: the calls last far longer, and a
# quiet machine stops them within about 0.1 s (bench/interruption.py).
BOUND = 5.0


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("name, size, threads", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_sigint_stops_a_long_call(name, size, threads):
    latency, same = long_call.interrupt(name, size, threads, env=dict(os.environ, CAUSTIX_NUM_THREADS="1"))
    assert latency is not None and latency < BOUND
    assert same


@pytest.mark.parallel_threads(1)
def test_a_handler_that_raises_another_exception():
    script = textwrap.dedent("""
        import signal, threading, os, caustix
        def handler(signum, frame):
            raise LookupError("stop")
        signal.signal(signal.SIGUSR1, handler)
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        try:
            caustix.integrated_witt_mao_magnification([0.5] * 20000000, 1.0, 0.01)
        except LookupError as error:
            print("raised", error)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert out.stdout == "raised stop\n", out.stderr


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("call", [
    lambda: caustix.integrated_heyrovsky_magnification([0.5] * 2000000, 1.0, 0.01),
    lambda: caustix.integrated_witt_mao_magnification([0.5] * 2000000, 1.0, 0.01),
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


# Long calls, short calls (a nested map among them), garbage collection and
# a signal, on several threads at once, round after round: no call may wait
# for another forever.
STRESS = textwrap.dedent("""
    import gc, os, signal, threading, caustix
    import numpy as np
    stop = threading.Event()
    def short_calls():
        while not stop.is_set():
            caustix.multi_witt_mao_magnification([0.5, 1.5], [1.0, 2.0], [0.1, 0.2])
            caustix.integrated_heyrovsky_magnification([0.5], 1.0, 0.1)
    def collect():
        while not stop.is_set():
            gc.collect()
    def long_calls():
        l = np.full(100000, 0.5)
        while not stop.is_set():
            caustix.witt_mao_magnification(l, 1.0, 0.01)
            caustix.multi_witt_mao_magnification(l[:20000], [1.0, 2.0], [0.01, 0.02])
            caustix.integrated_heyrovsky_magnification(l[:200], 1.0, 0.01)
    threads = [threading.Thread(target=f) for f in (short_calls, collect, long_calls, long_calls)]
    for t in threads:
        t.start()
    # The signal interrupts the call it was meant for, or nothing.
    inside = False
    def handler(signum, frame):
        if inside:
            raise KeyboardInterrupt
    signal.signal(signal.SIGINT, handler)
    interrupted = 0
    for round in range(100):
        timer = threading.Timer(0.005, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            inside = True
            caustix.integrated_heyrovsky_magnification(np.full(20000, 0.5), 1.0, 0.01)
        except KeyboardInterrupt:
            interrupted += 1
        finally:
            inside = False
        timer.join()
    stop.set()
    for t in threads:
        t.join()
    print("done", interrupted > 0)
""")


@pytest.mark.parallel_threads(1)
def test_long_and_short_calls_collections_and_signals_never_deadlock():
    out = subprocess.run([sys.executable, "-c", STRESS], capture_output=True, text=True, timeout=600)
    assert out.stdout == "done True\n", out.stdout + out.stderr
