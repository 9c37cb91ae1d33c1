"""Microlensing light curves of finite source stars, implemented natively."""

from collections.abc import Buffer, Mapping, Sequence
from typing import Any, Final, Literal, SupportsFloat, SupportsIndex, TypeVar, overload

_Float = SupportsFloat | SupportsIndex
# A sequence of numbers, or a buffer of them (a NumPy array, an array.array).
_Floats = Sequence[_Float] | Buffer
# A writable, C-contiguous float64 buffer of the result's shape.
_Out = TypeVar("_Out", bound=Buffer)
# The names of LAWS, for type checkers (caustix_events.Law).
_Law = Literal["uniform", "linear", "quadratic", "square-root", "logarithmic", "power-2", "claret"]

__version__: Final[str]
# Each limb-darkening law's name and the names of its coefficients, in order.
LAWS: Final[Mapping[str, tuple[str, ...]]]

class InternalFault(BaseException):
    """Raised when caustix's native code faults; not caught by `except Exception`."""

__all__ = [
    "witt_mao_magnification",
    "integrated_witt_mao_magnification",
    "integrated_flux_map_witt_mao_magnification",
    "multi_witt_mao_magnification",
    "heyrovsky_magnification",
    "integrated_heyrovsky_magnification",
    "integrated_flux_map_heyrovsky_magnification",
    "discrete_flux_map_heyrovsky_magnification",
    "limb_darkened_magnification",
    "witt_mao_derivatives",
    "limb_darkened_derivatives",
    "integrated_flux_map_heyrovsky_derivatives",
]

@overload
def witt_mao_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: None = None) -> list[float]: ...
@overload
def witt_mao_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: _Out) -> _Out: ...
@overload
def integrated_witt_mao_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: None = None) -> list[float]: ...
@overload
def integrated_witt_mao_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: _Out) -> _Out: ...
@overload
def integrated_flux_map_witt_mao_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: None = None
) -> list[float]: ...
@overload
def integrated_flux_map_witt_mao_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: _Out
) -> _Out: ...
@overload
def multi_witt_mao_magnification(
    l: _Floats, re: _Floats, rstar: _Floats, *, out: None = None
) -> list[list[float]]: ...
@overload
def multi_witt_mao_magnification(l: _Floats, re: _Floats, rstar: _Floats, *, out: _Out) -> _Out: ...
def heyrovsky_magnification(l: _Float, r: _Float, re: _Float, rstar: _Float) -> float: ...
@overload
def integrated_heyrovsky_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: None = None) -> list[float]: ...
@overload
def integrated_heyrovsky_magnification(l: _Floats, re: _Float, rstar: _Float, *, out: _Out) -> _Out: ...
@overload
def integrated_flux_map_heyrovsky_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: None = None
) -> list[float]: ...
@overload
def integrated_flux_map_heyrovsky_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: _Out
) -> _Out: ...
@overload
def discrete_flux_map_heyrovsky_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: None = None
) -> list[float]: ...
@overload
def discrete_flux_map_heyrovsky_magnification(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: _Out
) -> _Out: ...
@overload
def limb_darkened_magnification(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Sequence[_Float], *, out: None = None
) -> list[float]: ...
@overload
def limb_darkened_magnification(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Sequence[_Floats], *, out: None = None
) -> list[list[float]]: ...
# Coefficients in a buffer: one band if it is 1-D, one band per row if 2-D.
@overload
def limb_darkened_magnification(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Buffer, *, out: None = None
) -> list[Any]: ...
@overload
def limb_darkened_magnification(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: _Floats | Sequence[_Floats], *, out: _Out
) -> _Out: ...
@overload
def witt_mao_derivatives(l: _Floats, re: _Float, rstar: _Float, *, out: None = None) -> list[list[float]]: ...
@overload
def witt_mao_derivatives(l: _Floats, re: _Float, rstar: _Float, *, out: _Out) -> _Out: ...
@overload
def limb_darkened_derivatives(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Sequence[_Float], *, out: None = None
) -> list[list[float]]: ...
@overload
def limb_darkened_derivatives(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Sequence[_Floats], *, out: None = None
) -> list[list[list[float]]]: ...
# Coefficients in a buffer: one band if it is 1-D, one band per row if 2-D.
@overload
def limb_darkened_derivatives(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: Buffer, *, out: None = None
) -> list[Any]: ...
@overload
def limb_darkened_derivatives(
    l: _Floats, re: _Float, rstar: _Float, law: _Law, coefficients: _Floats | Sequence[_Floats], *, out: _Out
) -> _Out: ...
@overload
def integrated_flux_map_heyrovsky_derivatives(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: None = None
) -> list[list[float]]: ...
@overload
def integrated_flux_map_heyrovsky_derivatives(
    l: _Floats, re: _Float, rstar: _Float, bl: _Floats, bf: _Floats, *, out: _Out
) -> _Out: ...
