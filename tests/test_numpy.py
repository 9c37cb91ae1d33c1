"""Buffers of doubles are read directly, everything else is iterated; results into `out`."""

import array
import math
import re

import numpy as np
import pytest

import caustix

W = caustix.witt_mao_magnification
VALUES = [0.0, 0.3, 1.0, 2.5, math.nan, math.inf, -0.0, 5e-324]


def as_list(seq):
    return [float(x) for x in seq]


@pytest.mark.parametrize(
    "make",
    [
        lambda v: np.array(v, dtype=np.float64),
        lambda v: array.array("d", v),
        lambda v: memoryview(array.array("d", v)),
        lambda v: np.array(v, dtype=np.float64)[2:6],  # a contiguous slice
        lambda v: np.array(v, dtype=np.float32),  # other formats: iterated
        lambda v: np.array(v, dtype=np.float64)[::2],  # not contiguous: iterated
        lambda v: np.array(v, dtype=">f8"),  # not native order: iterated
        lambda v: array.array("f", v),
    ],
)
def test_same_values_as_a_list(make):
    seq = make(VALUES)
    expected = W(as_list(seq), 1.0, 0.1)
    got = W(seq, 1.0, 0.1)
    assert [x.hex() for x in got] == [x.hex() for x in expected]


def test_every_function_accepts_arrays():
    l = np.linspace(0.0, 3.0, 7)
    bl, bf = np.linspace(0.0, 1.0, 5), np.array([1.0, 0.9, 0.8, 0.6, 0.4])
    assert caustix.integrated_flux_map_heyrovsky_magnification(l, 1.0, 0.1, bl, bf) == \
        caustix.integrated_flux_map_heyrovsky_magnification(l.tolist(), 1.0, 0.1, bl.tolist(), bf.tolist())
    assert caustix.multi_witt_mao_magnification(l, np.array([1.0, 2.0]), np.array([0.1])) == \
        caustix.multi_witt_mao_magnification(l.tolist(), [1.0, 2.0], [0.1])


def test_subclasses_are_iterated():
    class Shifted(np.ndarray):
        def __iter__(self):
            return iter([x + 1.0 for x in np.asarray(self)])

    l = np.array([0.5, 1.5]).view(Shifted)
    assert W(l, 1.0, 0.1) == W([1.5, 2.5], 1.0, 0.1)


@pytest.mark.parametrize(
    "value, exc_type",
    [
        (np.zeros((2, 2)), TypeError),  # rows are not numbers
        (np.float64(1.0), TypeError),  # a scalar is no sequence
        (np.array(1.0), TypeError),  # 0-d: not iterable
        # Complex arrays are refused like Python complex numbers, not read
        # without their imaginary parts.
        (np.array([1.0 + 0j, 2.0]), TypeError),
        (np.array([1.0 + 0j], dtype=np.complex64), TypeError),
        ([np.complex64(1.0)], TypeError),
    ],
)
def test_other_arrays_fail_as_before(value, exc_type):
    with pytest.raises(exc_type) as info:
        W(value, 1.0, 0.1)
    assert info.value.__notes__ == ["while processing 'l'"]


def test_bytes_and_byte_views_are_iterated():
    assert W(b"\x01\x02", 1.0, 0.1) == W([1.0, 2.0], 1.0, 0.1)
    assert W(memoryview(b"\x01\x02"), 1.0, 0.1) == W([1.0, 2.0], 1.0, 0.1)


# Results into a caller's buffer ----------------------------------------------

L = [0.0, 0.3, 0.999, 1.0, 1.2, 3.0]
BL, BF = [0.0, 0.5, 1.0], [1.0, 0.8, 0.4]
# Every light-curve function, with the shape of its result.
CALLS = [
    (caustix.witt_mao_magnification, (L, 1.0, 0.1), (6,)),
    (caustix.integrated_witt_mao_magnification, (L, 1.0, 0.1), (6,)),
    (caustix.integrated_flux_map_witt_mao_magnification, (L, 1.0, 0.1, BL, BF), (6,)),
    (caustix.multi_witt_mao_magnification, (L, [1.0, 2.0], [0.1, 0.2, 0.3]), (6, 6)),
    (caustix.integrated_heyrovsky_magnification, (L, 1.0, 0.1), (6,)),
    (caustix.integrated_flux_map_heyrovsky_magnification, (L, 1.0, 0.1, BL, BF), (6,)),
    (caustix.discrete_flux_map_heyrovsky_magnification, (L, 1.0, 0.1, [0.25, 0.5], [1.0, 0.5]), (6,)),
    (caustix.limb_darkened_magnification, (L, 1.0, 0.1, "linear", [0.6]), (6,)),
    (caustix.limb_darkened_magnification, (L, 1.0, 0.1, "quadratic", [[0.4, 0.25], [0.3, 0.1]]), (2, 6)),
    (caustix.witt_mao_derivatives, (L, 1.0, 0.1), (3, 6)),
    (caustix.limb_darkened_derivatives, (L, 1.0, 0.1, "linear", [0.6]), (4, 6)),
    (caustix.limb_darkened_derivatives, (L, 1.0, 0.1, "power-2", [[0.4, 0.25], [0.3, 0.1]]), (2, 5, 6)),
    (caustix.integrated_flux_map_heyrovsky_derivatives, (L, 1.0, 0.1, BL, BF), (3, 6)),
]


@pytest.mark.parametrize("function, args, shape", CALLS, ids=lambda v: getattr(v, "__name__", None))
def test_out_holds_the_list_result_bit_for_bit(function, args, shape):
    expected = np.array(function(*args)).reshape(shape)
    out = np.full(shape, np.nan)
    assert function(*args, out=out) is out
    assert out.tobytes() == expected.tobytes()
    if len(shape) == 1:
        # array.array and a memoryview of one serve as well.
        buffer = array.array("d", [0.0] * shape[0])
        assert function(*args, out=buffer) is buffer
        assert buffer.tobytes() == expected.tobytes()
        view = memoryview(array.array("d", [0.0] * shape[0]))
        assert function(*args, out=view) is view
        assert view.tobytes() == expected.tobytes()


def test_out_may_be_the_input_array():
    a = np.array(L)
    expected = W(L, 1.0, 0.1)
    assert W(a, 1.0, 0.1, out=a) is a
    assert a.tolist() == expected


def read_only(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "out, exc_type, message",
    [
        ([0.0] * 6, TypeError, "not list"),
        (np.zeros(6, dtype=np.float32), TypeError, "format 'f'"),
        (np.zeros(12)[::2], TypeError, "not C-contiguous"),
        (read_only(np.zeros(6)), TypeError, "read-only"),
        (np.zeros(5), ValueError, "out has shape (5,), but the result has shape (6,)"),
        (np.zeros((1, 6)), ValueError, "out has shape (1, 6), but the result has shape (6,)"),
        (np.zeros((6, 1)), ValueError, "out has shape (6, 1), but the result has shape (6,)"),
        (array.array("d", [0.0] * 7), ValueError, "out has shape (7,), but the result has shape (6,)"),
    ],
)
def test_a_wrong_out_is_refused_before_any_work(out, exc_type, message):
    before = bytes(memoryview(out)) if not isinstance(out, list) else None
    with pytest.raises(exc_type, match=re.escape(message)) as info:
        W(L, 1.0, 0.1, out=out)
    assert info.value.__notes__ == ["while processing 'out'"]
    if before is not None:
        assert bytes(memoryview(out)) == before


def test_out_of_the_bands_is_two_dimensional():
    with pytest.raises(ValueError, match=re.escape("out has shape (6,), but the result has shape (2, 6)")):
        caustix.limb_darkened_magnification(L, 1.0, 0.1, "linear", [[0.6], [0.5]], out=np.zeros(6))
    # One row where two bands need two: the rows are checked, not only the length of a row.
    with pytest.raises(ValueError, match=re.escape("out has shape (1, 6), but the result has shape (2, 6)")):
        caustix.limb_darkened_magnification(L, 1.0, 0.1, "linear", [[0.6], [0.5]], out=np.zeros((1, 6)))
    with pytest.raises(ValueError, match=re.escape("out has shape (6, 6), but the result has shape (6, 7)")):
        caustix.multi_witt_mao_magnification(L + [1.0], [1.0, 2.0], [0.1, 0.2, 0.3], out=np.zeros((6, 6)))


class Shifty:
    """A buffer exporter that hands out a different buffer at each request:
    the right one, then one too short, then a strided one."""

    def __init__(self, n):
        self.views = [np.zeros(n), np.zeros(n // 2), np.zeros(2 * n)[::2]]
        self.requests = 0

    def __buffer__(self, flags):
        view = memoryview(self.views[self.requests % 3])
        self.requests += 1
        return view


def test_out_is_requested_once_and_checked_on_the_view_written():
    # Whichever buffer the one request gets is the one checked and written:
    # never a short one past its end, never a strided one in the wrong places.
    out = Shifty(6)
    expected = W(L, 1.0, 0.1)
    assert W(L, 1.0, 0.1, out=out) is out
    assert out.requests == 1 and out.views[0].tolist() == expected
    with pytest.raises(ValueError, match=re.escape("out has shape (3,), but the result has shape (6,)")):
        W(L, 1.0, 0.1, out=out)
    with pytest.raises(TypeError, match="not C-contiguous"):
        W(L, 1.0, 0.1, out=out)
    assert out.requests == 3
    assert out.views[1].tolist() == [0.0] * 3 and out.views[2].tolist() == [0.0] * 6
