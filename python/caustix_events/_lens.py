"""A point-lens event: u(t), with or without annual parallax, the
magnification at epochs and its Jacobian."""

import dataclasses
import math

import numpy as np
from numpy.typing import ArrayLike

from caustix_events._magnification import Floats, Law, magnification
from caustix_events._parallax import check_dates, annual_offsets


def separation(t: Floats, t0: float, u0: float, tE: float, piEN: float = 0.0, piEE: float = 0.0,
               offsets: tuple[Floats, Floats] | None = None, derivatives: bool = False) -> tuple[Floats, Floats | None]:
    """u at epochs t and, with derivatives, its rows du/dt0, du/du0, du/dtE,
    du/dpiEN and du/dpiEE (the last two 0 without offsets).

    tau = (t - t0) / tE and beta = u0, plus the parallax terms with
    offsets = (dN, dE) (caustix_events._parallax); u = sqrt(tau^2 + beta^2).
    Where u is 0 the derivatives are 0 (the magnification is even in u
    there), and where u is infinite too (it does not change)."""
    with np.errstate(over="ignore", invalid="ignore"):
        dt = t - t0
        tau = dt / tE
        beta = np.full(t.shape, float(u0))
        if offsets is not None:
            d_n, d_e = offsets
            tau = tau + (piEN * d_n + piEE * d_e)
            beta = beta + (piEN * d_e - piEE * d_n)
        u = np.hypot(tau, beta)
    if not derivatives:
        return u, None
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        along, across = tau / u, beta / u
    degenerate = ~(np.isfinite(u) & (u > 0.0))
    along[degenerate] = 0.0
    across[degenerate] = 0.0
    rows = np.zeros((5,) + t.shape)
    rows[0] = -along / tE
    rows[1] = across
    with np.errstate(over="ignore", invalid="ignore"):
        rows[2] = rows[0] * (dt / tE)
    rows[2][degenerate] = 0.0
    if offsets is not None:
        rows[3] = along * d_n + across * d_e
        rows[4] = along * d_e - across * d_n
    return u, rows


@dataclasses.dataclass(frozen=True)
class PointLens:
    """A point lens passing a finite source star, on a straight line or with
    annual parallax.

    Parameters
    ----------
    t0 : float
        The time of closest approach (days, in the epochs' origin; full
        Julian dates with parallax).
    u0 : float
        The impact parameter (Einstein radii): >= 0 without parallax; signed
        with parallax (the side on which the lens passes, as MulensModel).
    tE : float
        The Einstein time (days), > 0.
    rho, t_star : float, optional
        The source radius, either in Einstein radii (rho) or as
        t_star = rho tE (days); which one is given is also the Jacobian's
        row. Neither: a point source.
    piEN, piEE : float
        The microlensing parallax's north and east components (0 without
        parallax).
    t0_par : float, optional
        The epoch of the geocentric frame (full Julian date); by default t0.
        The Jacobian holds it fixed.
    ra, dec : float, optional
        The event's right ascension and declination (degrees, ICRS): given,
        they turn annual parallax on.

    The separation at epoch t is u(t) = sqrt(tau^2 + beta^2) with
    tau = (t - t0) / tE and beta = u0, plus the parallax terms
    (caustix_events._parallax: MulensModel's conventions).
    """

    t0: float
    u0: float
    tE: float
    rho: float | None = None
    t_star: float | None = None
    piEN: float = 0.0
    piEE: float = 0.0
    t0_par: float | None = None
    ra: float | None = None
    dec: float | None = None

    def __post_init__(self) -> None:
        for name in ("t0", "u0", "tE", "piEN", "piEE"):
            value = getattr(self, name)
            if not isinstance(value, (int, float, np.floating, np.integer)) or not math.isfinite(value):
                raise ValueError(f"{name} must be a finite number, not {value!r}")
        if not self.tE > 0.0:
            raise ValueError(f"tE must be positive, not {self.tE!r}")
        if (self.ra is None) != (self.dec is None):
            raise ValueError("give both ra and dec (degrees) for parallax, or neither")
        if self.u0 < 0.0 and not self.parallax:
            raise ValueError(f"u0 must not be negative without parallax, not {self.u0!r}")
        if self.parallax:
            assert self.ra is not None and self.dec is not None
            if not (math.isfinite(self.ra) and -90.0 <= self.dec <= 90.0):
                raise ValueError(f"ra must be finite and dec within [-90, 90] degrees, not ({self.ra!r}, "
                                 f"{self.dec!r})")
            check_dates(np.array([self.reference_epoch]), "t0_par")
        else:
            if self.piEN != 0.0 or self.piEE != 0.0:
                raise ValueError("piEN and piEE need the event's coordinates: give ra and dec")
            if self.t0_par is not None:
                raise ValueError("t0_par needs the event's coordinates: give ra and dec")
        if self.rho is not None and self.t_star is not None:
            raise ValueError("give rho or t_star, not both")
        for name in ("rho", "t_star"):
            value = getattr(self, name)
            if value is not None and not (math.isfinite(value) and value >= 0.0):
                raise ValueError(f"{name} must be a finite number >= 0, not {value!r}")
        if not math.isfinite(self.source_radius):
            raise ValueError(f"t_star / tE must be finite; it is {self.t_star!r} / {self.tE!r}")

    @property
    def parallax(self) -> bool:
        """Whether the lens has annual parallax (the coordinates are given)."""
        return self.ra is not None

    @property
    def reference_epoch(self) -> float:
        """t0_par, or t0 when not given."""
        return self.t0 if self.t0_par is None else self.t0_par

    @property
    def source_radius(self) -> float:
        """rho, in Einstein radii (0 for a point source)."""
        if self.t_star is not None:
            return self.t_star / self.tE
        return 0.0 if self.rho is None else self.rho

    @property
    def parameters(self) -> tuple[str, ...]:
        """The names of the Jacobian's rows before the coefficients'."""
        size = "t_star" if self.t_star is not None else "rho"
        return ("t0", "u0", "tE", size) + (("piEN", "piEE") if self.parallax else ())

    def offsets(self, t: ArrayLike) -> tuple[Floats, Floats] | None:
        """(dN, dE) at epochs t with parallax, else None."""
        if not self.parallax:
            return None
        assert self.ra is not None and self.dec is not None
        return annual_offsets(t, self.ra, self.dec, self.reference_epoch)

    def u(self, t: ArrayLike) -> Floats:
        """The separation in Einstein radii at epochs t."""
        epochs = np.asarray(t, dtype=np.float64)
        u, _ = separation(epochs, self.t0, self.u0, self.tE, self.piEN, self.piEE, self.offsets(epochs))
        return u

    def magnification(self, t: ArrayLike, law: Law = "uniform", coefficients: ArrayLike = ()) -> Floats:
        """The magnification at epochs t: t's shape, with a leading axis of
        bands when several bands' coefficients are given."""
        return magnification(self.u(t), self.source_radius, law, coefficients)

    def jacobian(self, t: ArrayLike, law: Law = "uniform", coefficients: ArrayLike = ()) -> tuple[Floats, Floats]:
        """The magnification at epochs t and its exact derivatives.

        Returns
        -------
        a : ndarray
            The magnification, shape (n,), or (bands, n) for several bands
            (t flattened).
        jacobian : ndarray
            Rows in `parameters` (t0, u0, tE, rho or t_star, and piEN, piEE
            with parallax) and then the law's coefficients, by the chain rule
            through u(t) on caustix's derivatives: shape (p + k, n), or
            (bands, p + k, n). Where u = 0 the derivatives through u are 0
            (A is even in u there).
        """
        t = np.asarray(t, dtype=np.float64).reshape(-1)
        u, du = separation(t, self.t0, self.u0, self.tE, self.piEN, self.piEE, self.offsets(t), derivatives=True)
        assert du is not None
        rows = magnification(u, self.source_radius, law, coefficients, derivatives=True)
        single = rows.ndim == 2
        blocks = rows[None] if single else rows
        a, a_u, a_rho = blocks[:, 0], blocks[:, 1], blocks[:, 2]
        p = len(self.parameters)
        jacobian = np.empty((blocks.shape[0], p + blocks.shape[1] - 3, t.size))
        jacobian[:, :3] = a_u[:, None] * du[:3]
        if self.t_star is not None:
            # rho = t_star / tE: through tE too.
            jacobian[:, 2] -= a_rho * (self.t_star / (self.tE * self.tE))
            jacobian[:, 3] = a_rho / self.tE
        else:
            jacobian[:, 3] = a_rho
        if self.parallax:
            jacobian[:, 4:6] = a_u[:, None] * du[3:]
        jacobian[:, p:] = blocks[:, 3:]
        return (a[0], jacobian[0]) if single else (a, jacobian)


__all__ = ["PointLens", "separation"]
