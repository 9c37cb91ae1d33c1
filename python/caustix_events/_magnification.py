"""The finite-source magnification in Einstein-radius units, NumPy in and out.

u is the lens-source separation and rho the source radius, both in Einstein
radii; caustix's native functions take the separation in source radii,
l = u / rho, with re = 1 and rstar = rho.
"""

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike, NDArray

import caustix

if TYPE_CHECKING:
    # The law names as a Literal, for type checkers (the module's stub).
    from caustix import _Law

    Law = _Law
else:
    Law = str

type Floats = NDArray[np.float64]

# The number of coefficients of each law, from the native module's table.
LAW_COEFFICIENTS: dict[str, int] = {name: len(names) for name, names in caustix.LAWS.items()}


def _separations(u: ArrayLike) -> Floats:
    """u as a float64 array, refused where negative (NaN passes, as NaN)."""
    values = np.asarray(u, dtype=np.float64)
    # The minimum first: one pass without a temporary (it is NaN when any
    # value is, and then the comparison decides).
    if values.size and not values.min() >= 0.0 and np.any(values < 0.0):
        where = np.flatnonzero(values.reshape(-1) < 0.0)
        raise ValueError(f"u must not be negative; it is at index {where[0]} ({values.reshape(-1)[where[0]]!r})"
                         + (f" and {where.size - 1} more" if where.size > 1 else ""))
    return values


def _bands(law: str, coefficients: ArrayLike) -> tuple[Floats, bool]:
    """The coefficients as a 2-D array of bands, and whether one band was given."""
    if not isinstance(law, str) or law not in LAW_COEFFICIENTS:
        raise ValueError(f"unknown limb-darkening law {law!r}; the laws are "
                         + ", ".join(repr(name) for name in LAW_COEFFICIENTS))
    c = np.asarray(coefficients, dtype=np.float64)
    if c.ndim == 2:
        return c, False
    if c.ndim > 2:
        raise ValueError(f"coefficients must be one band's sequence or a sequence of bands, not of {c.ndim} dimensions")
    return c.reshape(1, -1), True


def native_into(out: Floats, l: Floats, rho: float, law: Law, bands: Floats, derivatives: bool) -> Floats:
    """caustix's curves (bands by separations) or rows (bands by rows by
    separations) at separations l (source radii) into out, and out."""
    if law == "uniform" and bands.shape[1] == 0:
        # The closed form, for every band (a uniform star has no coefficients).
        (caustix.witt_mao_derivatives if derivatives else caustix.witt_mao_magnification)(l, 1.0, rho, out=out[0])
        out[1:] = out[0]
    elif derivatives:
        caustix.limb_darkened_derivatives(l, 1.0, rho, law, bands, out=out)
    else:
        caustix.limb_darkened_magnification(l, 1.0, rho, law, bands, out=out)
    return out


def point_source(u: Floats) -> Floats:
    """A0(u) = (u^2 + 2) / (u sqrt(u^2 + 4)): inf at u = 0, 1 at u = inf."""
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
        a = (u * u + 2.0) / (u * np.sqrt(u * u + 4.0))
    # Where u^2 overflows (u > 1.3e154), A0 - 1 = 2 / u^4 is far below rounding.
    return np.where(u > 1e150, 1.0, a)


def point_source_slope(u: Floats) -> Floats:
    """dA0/du = -8 / (u^2 (u^2 + 4)^(3/2)): -inf at u = 0, -0 at u = inf."""
    with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
        y = u * u
        slope = -8.0 / (y * (y + 4.0) * np.sqrt(y + 4.0))
    return np.where(u > 1e150, -0.0, slope)


def magnification(u: ArrayLike, rho: float, law: Law = "uniform", coefficients: ArrayLike = (),
                  derivatives: bool = False) -> Floats:
    """The magnification of a source star of radius rho at separations u
    from a point lens.

    Parameters
    ----------
    u : array_like
        Separations (Einstein radii), a number or an array of any shape,
        >= 0.
    rho : float
        The source's radius (Einstein radii), finite and >= 0; 0 is the
        point source exactly.
    law : str
        A limb-darkening law of caustix.LAWS.
    coefficients : array_like
        The law's coefficients: one band's sequence, or a 2-D sequence with
        one band per row.
    derivatives : bool
        Also the exact derivatives (caustix's *_derivatives functions).

    Returns
    -------
    ndarray
        u's shape, with a leading axis of bands when several are given. With
        derivatives, the rows A, dA/du (at fixed rho), dA/drho (at fixed u)
        and dA/da for each coefficient stand on an axis after the bands'
        (shape (3 + k,) + u.shape, or (bands, 3 + k) + u.shape): at the limb
        (u == rho) the u and rho ones are -inf and +inf unless the star is
        dark there; for the point source, and where u / rho or u^2 overflow
        (the point source to every digit), dA/drho and dA/da are 0.

    Raises
    ------
    ValueError
        For a negative u, a negative or non-finite rho, an unknown law and
        bad coefficients (caustix's messages, naming the band and the
        coefficient).
    """
    values = _separations(u)
    rho = float(rho)
    if not 0.0 <= rho < math.inf:
        raise ValueError(f"rho must be a finite number >= 0, not {rho!r}")
    bands, single = _bands(law, coefficients)
    flat = values.reshape(-1)
    n, count = flat.size, bands.shape[1]
    rows = 3 + count
    if rho == 0.0:
        # The point source, whatever the law (its coefficients checked all the same).
        caustix.limb_darkened_magnification([], 1.0, 1.0, law, bands)
        out = np.empty((len(bands), rows, n) if derivatives else (len(bands), n))
        _point_source_into(out, flat, np.ones(n, dtype=bool), derivatives)
    else:
        with np.errstate(over="ignore"):
            l = flat / rho
        out = native_into(np.empty((len(bands), rows, n) if derivatives else (len(bands), n)), l, rho, law,
                          bands, derivatives)
        # A source so small that u / rho overflows is a point source to every
        # digit (A - A0 is of order A0 rho^2 / u^2 there), and so is any
        # source where u^2 overflows (A is 1). One pass finds whether any
        # separation is that far (NaN takes the longer way).
        if n and not l.max() * rho <= 1e150:
            far = (np.isinf(l) | (flat > 1e150)) & ~np.isnan(flat)
            if far.any():
                _point_source_into(out, flat, far, derivatives)
    shape = (rows,) + values.shape if derivatives else values.shape
    result = out.reshape((len(bands),) + shape)
    return result[0] if single else result


def _point_source_into(out: Floats, u: Floats, where: NDArray[np.bool_], derivatives: bool) -> None:
    """The point source's values (or rows A, dA/du, and 0 for dA/drho and
    the coefficients) into out at the separations where `where` holds."""
    a = point_source(u[where])
    if derivatives:
        out[:, :, where] = 0.0
        out[:, 0, where] = a
        out[:, 1, where] = point_source_slope(u[where])
    else:
        out[:, where] = a


def magnitudes_to_fluxes(magnitudes: ArrayLike, errors: ArrayLike | None = None,
                         zero_point: float = 18.0) -> tuple[Floats, Floats | None]:
    """Fluxes F = 10^(-0.4 (m - zero_point)) and, given the magnitudes'
    errors, the fluxes' (0.4 ln 10 F sigma_m, to first order); inf where a
    magnitude is beyond a double's fluxes."""
    with np.errstate(over="ignore"):
        flux = 10.0 ** (-0.4 * (np.asarray(magnitudes, dtype=np.float64) - zero_point))
    if errors is None:
        return flux, None
    return flux, 0.4 * np.log(10.0) * flux * np.asarray(errors, dtype=np.float64)


def fluxes_to_magnitudes(fluxes: ArrayLike, zero_point: float = 18.0) -> Floats:
    """Magnitudes m = zero_point - 2.5 log10 F (NaN where F <= 0)."""
    f = np.asarray(fluxes, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(f > 0.0, zero_point - 2.5 * np.log10(np.where(f > 0.0, f, 1.0)), np.nan)


__all__: Sequence[str] = ["magnification", "magnitudes_to_fluxes", "fluxes_to_magnitudes", "point_source",
                          "point_source_slope"]
