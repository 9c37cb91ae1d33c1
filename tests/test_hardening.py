"""Hostile input, many threads, memory: the module must never crash."""

import array
import gc
import inspect
import math
import os
import subprocess
import sys
import threading

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import caustix

NAN, INF = math.nan, math.inf
BL, BF = [0.0, 0.4, 1.0], [1.0, 0.9, 0.4]

# One call per behaviour of every function: successes, parser errors,
# conversion errors, operation failures and internal faults.
CALLS = [
    ("witt_mao_magnification", ([0.0, 0.5, 1.0, 2.5, NAN], 1.0, 0.1), {}),
    ("witt_mao_magnification", ([0.5] * 3000, 2.0, 0.01), {}),
    ("witt_mao_magnification", ("abc", 1.0, 0.1), {}),
    ("witt_mao_magnification", ([1.0], 1.0), {}),
    ("integrated_witt_mao_magnification", ([0.0, 0.3, 0.99, 1.5], 1.0, 0.1), {}),
    ("integrated_witt_mao_magnification", ([0.3], None, 0.1), {}),
    ("integrated_flux_map_witt_mao_magnification", ([0.3, 2.0], 1.0, 0.1, BL, BF), {}),
    ("integrated_flux_map_witt_mao_magnification", ([0.3], 1.0, 0.1, BL, BF[:2]), {}),
    ("multi_witt_mao_magnification", ([0.2, 1.0, 3.0] * 50, [1.0, 2.0], [0.01, 0.1, 0.3]), {}),
    ("multi_witt_mao_magnification", ([0.2], [1.0], 0.3), {}),
    ("heyrovsky_magnification", (0.5, 0.7, 1.0, 1.0), {}),
    ("heyrovsky_magnification", (NAN, 0.7, 1.0, 1.0), {}),
    ("heyrovsky_magnification", (1e4, 1e4 + 2e-5, 1.0, 1.0), {}),
    ("heyrovsky_magnification", (0.5, 0.7, 1.0), {"r": 1.0}),
    ("integrated_heyrovsky_magnification", ([0.0, 0.5, 1.0, 2.0], 1.0, 0.1), {}),
    ("integrated_heyrovsky_magnification", ([0.5], 1.0, 0.1), {"x": 1}),
    ("integrated_flux_map_heyrovsky_magnification", ([0.5, 1.5], 1.0, 0.1, BL, BF), {}),
    ("integrated_flux_map_heyrovsky_magnification", ([], 1.0, 0.1, BL, []), {}),
    ("discrete_flux_map_heyrovsky_magnification", ([0.2, 0.5, 3.0], 1.0, 0.5, BL, BF), {}),
    ("discrete_flux_map_heyrovsky_magnification", ([0.2, 0.5], 1.0, 0.5, [0.1, -0.5], [1.0, 1.0]), {}),
    ("discrete_flux_map_heyrovsky_magnification", ([0.2], 1.0, 0.5, [0.1], [1.0, 2.0]), {}),
    ("limb_darkened_magnification", ([0.0, 0.5, 1.0, 2.0], 1.0, 0.1, "quadratic", [[0.4, 0.2], [0.3, 0.1]]), {}),
    ("limb_darkened_magnification", ([0.5], 1.0, 0.1, "cubic", [0.4]), {}),
    ("integrated_flux_map_heyrovsky_magnification", ([0.5], 1.0, 0.1, [0.5, 0.0, 1.0], [1.0, 1.0, 1.0]), {}),
    ("witt_mao_derivatives", ([0.0, 0.5, 1.0, 2.5, 30.0, NAN], 1.0, 0.1), {}),
    ("witt_mao_derivatives", ([0.5], 1.0, "0.1"), {}),
    ("limb_darkened_derivatives", ([0.0, 0.5, 1.0, 2.0, 30.0], 1.0, 0.1, "power-2", [[0.4, 0.6], [0.3, 0.5]]), {}),
    ("limb_darkened_derivatives", ([0.5], 1.0, 0.1, "linear", [0.4, 0.1]), {}),
    ("integrated_flux_map_heyrovsky_derivatives", ([0.4, 0.5, 1.5, 30.0], 1.0, 0.1, BL, BF), {}),
    ("integrated_flux_map_heyrovsky_derivatives", ([0.5], 1.0, 0.1, [0.5, 0.0], [1.0, 1.0]), {}),
]


def outcome(name, args, kwargs):
    """The result, or the exception's type, arguments and notes, as comparable values."""
    try:
        return ("ok", repr(getattr(caustix, name)(*args, **kwargs)))
    except BaseException as exc:  # the internal fault derives from BaseException
        return (type(exc).__name__, exc.args, getattr(exc, "__notes__", None))


@pytest.mark.parallel_threads(1)
def test_many_threads_see_what_one_thread_sees():
    serial = [outcome(*call) for call in CALLS]
    assert {o[0] for o in serial} >= {"ok", "TypeError", "ValueError", "RuntimeError", "InternalFault"}
    threads, rounds = 8, 12
    barrier = threading.Barrier(threads)
    mismatches = []

    def worker(index):
        barrier.wait()
        for k in range(rounds):
            for j in range(len(CALLS)):
                i = (j + index * 5 + k) % len(CALLS)  # each thread in its own order
                got = outcome(*CALLS[i])
                if got != serial[i]:
                    mismatches.append((CALLS[i][0], got, serial[i]))

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert not mismatches, mismatches[:3]


# Hostile objects -----------------------------------------------------------


class FuzzError(Exception):
    """Raised by the hostile objects themselves."""


class RaisingFloat:
    def __float__(self):
        raise FuzzError("__float__")


class WrongFloat:
    def __float__(self):
        return "not a float"


class RaisingIndex:
    def __index__(self):
        raise FuzzError("__index__")


class WrongIndex:
    def __index__(self):
        return 1.5


class RaisingLen(list):
    def __len__(self):
        raise FuzzError("__len__")


class HugeLen(list):
    def __len__(self):
        return sys.maxsize


class RaisingIter(list):
    def __iter__(self):
        raise FuzzError("__iter__")


class WrongIter(list):
    def __iter__(self):
        return 42


class RaisingNext(list):
    def __iter__(self):
        return self

    def __next__(self):
        raise FuzzError("__next__")


class Mutating(list):
    """Grows while it is iterated, up to a bound."""

    def __iter__(self):
        for i in range(5):
            self.append(float(i))
            yield float(i)


class FloatSub(float):
    pass


HOSTILE = [
    RaisingFloat(), WrongFloat(), RaisingIndex(), WrongIndex(), RaisingLen([1.0]), HugeLen([0.5]),
    RaisingIter([1.0]), WrongIter([1.0]), RaisingNext([1.0]), Mutating([0.1]), FloatSub(0.5),
    object(), {}, set(), {1.0: 2.0}, range(3), memoryview(b"ab"), 1j, Ellipsis, type,
]

numbers = (
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True)
    | st.sampled_from([-0.0, 5e-324, 1.7976931348623157e308, 1e-5, 1.0 + 1e-5, NAN, INF, -INF])
    | st.integers(min_value=-(10**400), max_value=10**400)
    | st.booleans()
)
scalars = numbers | st.text(max_size=3) | st.binary(max_size=3) | st.none() | st.sampled_from(HOSTILE)
sequences = st.recursive(
    st.lists(scalars, max_size=4) | st.tuples(scalars, scalars),
    lambda inner: st.lists(inner, max_size=3) | inner.map(lambda seq: (x for x in seq)),
    max_leaves=8,
)
arguments = scalars | sequences | st.lists(numbers, max_size=5)

ARITY = {name: sum(p.kind == p.POSITIONAL_OR_KEYWORD for p in inspect.signature(getattr(caustix, name)).parameters.values())
         for name in caustix.__all__}
ALLOWED = (TypeError, ValueError, OverflowError, RuntimeError, FuzzError, MemoryError)
# Buffers for `out`, of every kind of wrongness and some right ones.
OUTS = [None, np.zeros(0), np.zeros(1), np.zeros(3), np.zeros((2, 2)), np.zeros(4, dtype=np.int64),
        np.zeros(8)[::2], bytearray(16), array.array("d", [0.0] * 2), memoryview(b"12345678")]


@pytest.mark.parallel_threads(1)
@settings(max_examples=3000, deadline=None, suppress_health_check=list(HealthCheck))
@given(name=st.sampled_from(caustix.__all__), data=st.data())
def test_hostile_arguments_raise_only_allowed_exceptions(name, data):
    arity = ARITY[name]
    args = data.draw(st.lists(arguments, min_size=max(arity - 1, 0), max_size=arity + 1), label="args")
    kwargs = {}
    if name != "heyrovsky_magnification" and data.draw(st.booleans(), label="with out"):
        kwargs["out"] = data.draw(arguments | st.sampled_from(OUTS), label="out")
    function = getattr(caustix, name)
    try:
        result = function(*args, **kwargs)
    except ALLOWED as exc:
        assert not isinstance(exc, SystemError), exc
        return
    except BaseException as fault:
        # The only internal fault a caller can provoke: tables of unequal length.
        assert type(fault).__name__ == "InternalFault", repr(fault)
        assert fault.args[0].startswith("assertion `left == right` failed"), fault.args
        return
    if name == "heyrovsky_magnification":
        assert type(result) is float
    elif "out" in kwargs and kwargs["out"] is not None:
        assert result is kwargs["out"]
    else:
        assert type(result) is list


# Memory --------------------------------------------------------------------


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


# For each function, cheap calls that succeed and that fail every way it can.
CHEAP_CALLS = {
    "witt_mao_magnification": [(([0.5, 2.0], 1.0, 0.1), {}), (("x", 1.0, 0.1), {}), (([1.0],), {})],
    "integrated_witt_mao_magnification": [(([0.5], 1.0, 0.1), {}), (([RaisingFloat()], 1.0, 0.1), {})],
    "integrated_flux_map_witt_mao_magnification": [
        (([2.0], 1.0, 0.1, [0.5], [1.0]), {}), (([2.0], 1.0, 0.1, [0.5], []), {}),
        (([2.0], 1.0, 0.1, [0.5], None), {})],
    "multi_witt_mao_magnification": [(([0.5], [1.0], [0.1, 0.2]), {}), (([0.5], [1.0], 0.1), {})],
    "heyrovsky_magnification": [((0.5, 0.7, 1.0, 1.0), {}), ((NAN, 0.7, 1.0, 1.0), {}),
                                ((0.5, 0.7, 1.0, 1.0), {"l": 1.0})],
    "integrated_heyrovsky_magnification": [(([2.0], 1.0, 0.1), {}), ((RaisingIter([1.0]), 1.0, 0.1), {})],
    "integrated_flux_map_heyrovsky_magnification": [
        (([2.0], 1.0, 0.1, [0.5], [1.0]), {}), (([2.0], 1.0, 0.1, [0.5, 0.6], [1.0]), {})],
    "discrete_flux_map_heyrovsky_magnification": [
        (([0.5], 1.0, 0.1, [0.2], [1.0]), {}), (([0.5], 1.0, 0.1, [-0.2], [1.0]), {}),
        (([0.5], 1.0, 0.1, [0.2], [1.0, 2.0]), {})],
    "limb_darkened_magnification": [
        (([2.0], 1.0, 0.1, "linear", [0.6]), {}), (([2.0], 1.0, 0.1, "linear", [0.6, 0.1]), {}),
        (([2.0], 1.0, 0.1, 3, [0.6]), {})],
    "witt_mao_derivatives": [(([0.5, 2.0], 1.0, 0.1), {}), (([RaisingFloat()], 1.0, 0.1), {})],
    "limb_darkened_derivatives": [
        (([2.0], 1.0, 0.1, "quadratic", [0.4, 0.2]), {}), (([2.0], 1.0, 0.1, "quadratic", [0.4]), {})],
    "integrated_flux_map_heyrovsky_derivatives": [
        (([2.0], 1.0, 0.1, [0.5], [1.0]), {}), (([2.0], 1.0, 0.1, [0.6, 0.5], [1.0, 1.0]), {})],
}


def churn(calls_per_function):
    for name, variants in CHEAP_CALLS.items():
        for i in range(calls_per_function):
            args, kwargs = variants[i % len(variants)]
            outcome(name, args, kwargs)


@pytest.mark.parallel_threads(1)
@pytest.mark.skipif(os.environ.get("CAUSTIX_SANITIZED") == "1", reason="slow under the sanitizers")
def test_memory_stays_flat_over_many_calls():
    # 10^5 calls of each function, successes and every kind of failure
    # interleaved; resident size measured after a warm-up of 10^4.
    churn(10**4)
    gc.collect()
    before = resident_kib()
    churn(10**5)
    gc.collect()
    after = resident_kib()
    assert after - before < 2048, f"resident size grew by {after - before} KiB"


@pytest.mark.parallel_threads(1)
def test_result_allocation_failure_is_a_memory_error():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "set_nomemory"):
        pytest.skip("the interpreter has no allocation-failure hooks")
    l = [0.5] * 1000  # more floats than the interpreter's free list holds
    testcapi.set_nomemory(0, 1)
    try:
        caustix.witt_mao_magnification(l, 1.0, 0.1)
    except MemoryError as error:
        caught = error
    else:
        caught = None
    finally:
        testcapi.remove_mem_hooks()
    assert isinstance(caught, MemoryError)


def test_a_result_too_large_for_memory_is_refused_before_any_work():
    # 10^15 values: no machine holds them; the call returns at once.
    ones = [1.0] * 10**5
    with pytest.raises(MemoryError, match="the result of 1000000000000000 values needs"):
        caustix.multi_witt_mao_magnification(ones, ones, [0.01] * 10**5)


ADDRESS_LIMIT = """
import resource, sys
import numpy as np
import caustix

def address_space():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024

l = np.ones(2 * 10**7)
caustix.witt_mao_magnification([0.5, 1.5], 1.0, 0.01)  # the pool is started
resource.setrlimit(resource.RLIMIT_AS, (address_space() + 200 * 2**20, resource.RLIM_INFINITY))
for name, call in [("result", lambda: caustix.witt_mao_magnification(l, 1.0, 0.01)),
                   ("conversion", lambda: caustix.integrated_heyrovsky_magnification(range(5 * 10**7), 1.0, 0.01))]:
    try:
        call()
        print(name, "no error")
    except MemoryError as error:
        print(name, "MemoryError", getattr(error, "__notes__", None))
print("after", caustix.witt_mao_magnification([0.5], 1.0, 0.01)[0] > 1)
"""


@pytest.mark.parallel_threads(1)
@pytest.mark.skipif(os.environ.get("CAUSTIX_SANITIZED") == "1", reason="the sanitizers reserve address space")
def test_out_of_memory_is_a_memory_error_with_the_note():
    # Under an address-space limit: a result of 2e7 floats (some 600 MB as a
    # list) is refused up front; a sequence whose conversion runs out of
    # memory raises MemoryError with the parameter's note. The process lives on.
    out = subprocess.run([sys.executable, "-c", ADDRESS_LIMIT], capture_output=True, text=True, timeout=120)
    assert out.stdout.splitlines() == [
        "result MemoryError None",
        "conversion MemoryError [\"while processing 'l'\"]",
        "after True",
    ], out.stdout + out.stderr


# Every light curve, as (l, rho) -> values, its rows (derivatives) or None.
CURVES = {
    "uniform": lambda l, rho: caustix.witt_mao_magnification(l, 1.0, rho),
    "disks": lambda l, rho: caustix.integrated_witt_mao_magnification(l, 1.0, rho),
    "rings": lambda l, rho: caustix.integrated_heyrovsky_magnification(l, 1.0, rho),
    "law": lambda l, rho: caustix.limb_darkened_magnification(l, 1.0, rho, "quadratic", [0.4, 0.25]),
    "flux map, rings": lambda l, rho: caustix.integrated_flux_map_heyrovsky_magnification(l, 1.0, rho, BL, BF),
    "flux map, annuli": lambda l, rho: caustix.integrated_flux_map_witt_mao_magnification(l, 1.0, rho, BL, BF),
    "discrete rings": lambda l, rho: caustix.discrete_flux_map_heyrovsky_magnification(l, 1.0, rho, [0.3, 0.7],
                                                                                        [1.0, 0.5]),
    "multi": lambda l, rho: caustix.multi_witt_mao_magnification(l, [1.0], [rho])[0],
}
DERIVATIVES = {
    "uniform": lambda l, rho: caustix.witt_mao_derivatives(l, 1.0, rho),
    "law": lambda l, rho: caustix.limb_darkened_derivatives(l, 1.0, rho, "quadratic", [0.4, 0.25]),
    "flux map, rings": lambda l, rho: caustix.integrated_flux_map_heyrovsky_derivatives(l, 1.0, rho, BL, BF),
}
SEPARATIONS = [0.0, 0.5, 0.999, 1.0, 1.001, 2.0, 3.0, 10.0, 1e3]


@pytest.mark.parametrize("name", CURVES)
def test_every_radius_a_double_holds_gives_the_right_magnification(name):
    curve = CURVES[name]
    # A source far smaller than the Einstein ring is magnified as 1 / rho
    # times a function of l (A0(u) = (1 / u)(1 + 3 u^2 / 8 + ...)): the same
    # from rho = 1e-12 down to 1e-300 (rings of the discrete sum through the
    # lens are +inf at every size).
    # (The annuli are within 1.2e-12 of their own integral, at any size.)
    reference = np.array(curve(SEPARATIONS, 1e-12)) * 1e-12
    for rho in (1e-100, 1e-160, 1e-300):
        scaled = np.array(curve(SEPARATIONS, rho)) * rho
        assert np.allclose(scaled, reference, rtol=3e-12 if name == "flux map, annuli" else 1e-13, atol=0.0,
                           equal_nan=False), (rho, scaled, reference)
    # One far larger is not magnified, wherever the lens is; nor is any
    # source seen from beyond 1e150 Einstein radii: 1 to the rounding of the
    # integrals. (The discrete rings are not normalised: their weights' sum;
    # the fixed-law curves divide by the literal 2.5132741228717936, 1.6e-14
    # below the linear law's flux 0.8 pi.)
    unmagnified = {"discrete rings": 1.5, "disks": 0.8 * math.pi / 2.5132741228717936,
                   "rings": 0.8 * math.pi / 2.5132741228717936}.get(name, 1.0)
    for rho in (1e20, 1e155, 1e300):
        values = np.array(curve(SEPARATIONS, rho))
        through = np.isinf(values) & (name == "discrete rings")
        assert np.all((np.abs(values - unmagnified) <= 2e-15) | through), (rho, values - unmagnified)
    assert np.all(np.abs(np.array(curve([1e160, 1e300], 1.0)) - unmagnified) <= 2e-15)


def test_the_ring_at_every_radius_a_double_holds():
    # eps = re / rstar beyond 1e100: R is eps times a function of l and r;
    # a source far larger than the Einstein ring is not magnified (away
    # from the ring, where the elliptic form's rounding grows as
    # ((l + r) / (r - l))^2 and the expansion within 1e-5 of it as eps falls).
    for l, r in ((0.5, 0.3), (0.0, 0.7), (0.3, 0.33), (2.0, 1.0)):
        reference = caustix.heyrovsky_magnification(l, r, 1.0, 1e-12) * 1e-12
        for rstar in (1e-100, 1e-200, 1e-300):
            assert caustix.heyrovsky_magnification(l, r, 1.0, rstar) * rstar == pytest.approx(reference, rel=1e-13)
        assert caustix.heyrovsky_magnification(l, r, 1.0, 1e300) == pytest.approx(1.0, abs=1e-13)


@pytest.mark.parametrize("name", DERIVATIVES)
def test_every_radius_a_double_holds_gives_the_right_slopes(name):
    rows = DERIVATIVES[name]
    # Of order 1 / rho^2 for a tiny source: (1e-12 / rho)^2 times the slopes
    # at 1e-12, overflowing to the infinity of their sign (0 at the centre).
    reference = np.array(rows(SEPARATIONS, 1e-12))
    for rho in (1e-100, 1e-160, 1e-300):
        got = np.array(rows(SEPARATIONS, rho))
        with np.errstate(over="ignore"):
            expected = reference[1:3] * (1e-12 / rho) * (1e-12 / rho)
        finite = np.isfinite(expected)
        assert np.allclose(got[1:3][finite], expected[finite], rtol=1e-12, atol=0.0)
        assert np.array_equal(got[1:3][~finite], expected[~finite]), (rho, got[1:3], expected)
        assert np.array_equal(got[0], np.array(CURVES[name](SEPARATIONS, rho)))
    # Unmagnified: no slopes (of order 1 / rho^3, and their rounding 1 / rho)
    # but at the limb, where they diverge.
    for rho in (1e20, 1e300):
        got = np.array(rows(SEPARATIONS, rho))
        limb = np.array(SEPARATIONS) == 1.0
        assert np.all(np.abs(got[0] - 1.0) <= 2e-15)
        assert np.all(np.abs(got[1:3, ~limb]) <= 1e-14 / rho) and np.all(np.isinf(got[1:3, limb]))
        # (dA/da is A's rounding there.)
        assert np.all(np.abs(got[3:]) <= 2e-15)
