"""Annual parallax: the Earth's orbit seen from the event's direction.

The lens-source trajectory of a point lens with parallax, in the geocentric
frame at t0_par (MulensModel's conventions):

    tau(t)  = (t - t0) / tE + piEN dN(t) + piEE dE(t)
    beta(t) = u0            - piEE dN(t) + piEN dE(t)
    u(t)    = sqrt(tau^2 + beta^2)

where (dN, dE) are the north and east components, on the sky at the event,
of the Sun's position relative to the Earth's path extrapolated in a straight
line from t0_par:

    s(t) = x(t0_par) + (t - t0_par) v(t0_par) - x(t)

with x and v the Earth's barycentric position (AU) and velocity (AU/day).
They come from ERFA's epv00 (pyerfa), which is what astropy's built-in
ephemeris uses; epochs are taken as TDB Julian dates (HJD and BJD differ from
TDB by less than the parallax can tell). The unit vectors are
east = (-sin ra, cos ra, 0) and north = (-sin dec cos ra, -sin dec sin ra,
cos dec) in the ICRS equatorial frame. u0 is signed: the side of the lens on
which the source passes.
"""

import math

import numpy as np
from numpy.typing import ArrayLike

from caustix_events._magnification import Floats

# Julian dates the ephemeris serves (1900 to 2100, epv00's range).
FIRST_DATE, LAST_DATE = 2415020.5, 2488069.5


def check_dates(t: Floats, what: str) -> None:
    """A ValueError unless every epoch is a full Julian date that the
    ephemeris covers."""
    outside = ~((t >= FIRST_DATE) & (t <= LAST_DATE))
    if outside.any():
        first = float(t[np.flatnonzero(outside)[0]])
        raise ValueError(f"{what} must be full Julian dates between 1900 and 2100 (HJD, {FIRST_DATE:.1f} to "
                         f"{LAST_DATE:.1f}) for the Earth's position; {first!r} is not (data in HJD - 2450000 "
                         "need 2450000 added: read_dataset's offset=)")


def earth_position_velocity(t: ArrayLike) -> tuple[Floats, Floats]:
    """The Earth's barycentric position (AU) and velocity (AU/day) at Julian
    dates t (TDB), shapes t.shape + (3,)."""
    import erfa

    t = np.asarray(t, dtype=np.float64)
    # Whole days and the fraction apart, as ERFA takes them, for the
    # fraction's precision.
    whole = np.floor(t)
    _, barycentric = erfa.epv00(whole, t - whole)
    return np.asarray(barycentric["p"], dtype=np.float64), np.asarray(barycentric["v"], dtype=np.float64)


def sky_axes(ra: float, dec: float) -> tuple[Floats, Floats]:
    """The unit vectors north and east on the sky at (ra, dec), degrees."""
    a, d = math.radians(ra), math.radians(dec)
    north = np.array([-math.sin(d) * math.cos(a), -math.sin(d) * math.sin(a), math.cos(d)])
    east = np.array([-math.sin(a), math.cos(a), 0.0])
    return north, east


def annual_offsets(t: ArrayLike, ra: float, dec: float, t0_par: float) -> tuple[Floats, Floats]:
    """(dN, dE) at epochs t (full Julian dates): the Sun's offset from the
    Earth's straight path through t0_par, projected north and east on the
    sky at (ra, dec) degrees, in AU."""
    t = np.asarray(t, dtype=np.float64)
    check_dates(t.reshape(-1), "epochs with parallax")
    check_dates(np.array([t0_par]), "t0_par")
    x, _ = earth_position_velocity(t)
    x0, v0 = earth_position_velocity(t0_par)
    s = x0 + (t - t0_par)[..., None] * v0 - x
    north, east = sky_axes(ra, dec)
    return s @ north, s @ east


__all__ = ["annual_offsets", "earth_position_velocity", "sky_axes"]
