"""A point-lens event: u(t), the magnification at epochs and its Jacobian."""

import dataclasses
import math

import numpy as np
from numpy.typing import ArrayLike

from caustix_events._magnification import Floats, Law, magnification

# The event's parameters, in the order of the Jacobian's rows.
PARAMETERS_RHO = ("t0", "u0", "tE", "rho")
PARAMETERS_T_STAR = ("t0", "u0", "tE", "t_star")


def separation_derivatives(tau: Floats, u: Floats, u0: float, tE: float) -> Floats:
    """du/dt0, du/du0 and du/dtE as rows, for u = sqrt(u0^2 + tau^2) with
    tau = (t - t0) / tE; 0 where u = 0 (the magnification is even in u)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        du = np.array([-tau / (tE * u), u0 / u, -tau * tau / (tE * u)])
    du[:, u == 0.0] = 0.0
    return du


@dataclasses.dataclass(frozen=True)
class PointLens:
    """A point lens passing a finite source star on a straight line.

    t0: the time of closest approach (in the epochs' unit and origin, days);
    u0 >= 0: the impact parameter and tE > 0 the Einstein time (days). The
    source radius is given either as rho (Einstein radii) or as
    t_star = rho tE (days), which also chooses the last parameter of the
    Jacobian; neither gives a point source. The separation at epoch t is
    u(t) = sqrt(u0^2 + ((t - t0) / tE)^2).
    """

    t0: float
    u0: float
    tE: float
    rho: float | None = None
    t_star: float | None = None

    def __post_init__(self) -> None:
        for name in ("t0", "u0", "tE"):
            if not math.isfinite(getattr(self, name)):
                raise ValueError(f"{name} must be finite, not {getattr(self, name)!r}")
        if self.u0 < 0.0:
            raise ValueError(f"u0 must not be negative, not {self.u0!r}")
        if not self.tE > 0.0:
            raise ValueError(f"tE must be positive, not {self.tE!r}")
        if self.rho is not None and self.t_star is not None:
            raise ValueError("give rho or t_star, not both")
        for name in ("rho", "t_star"):
            value = getattr(self, name)
            if value is not None and not (math.isfinite(value) and value >= 0.0):
                raise ValueError(f"{name} must be a finite number >= 0, not {value!r}")

    @property
    def source_radius(self) -> float:
        """rho, in Einstein radii (0 for a point source)."""
        if self.t_star is not None:
            return self.t_star / self.tE
        return 0.0 if self.rho is None else self.rho

    @property
    def parameters(self) -> tuple[str, str, str, str]:
        """The names of the Jacobian's first four rows."""
        return PARAMETERS_T_STAR if self.t_star is not None else PARAMETERS_RHO

    def u(self, t: ArrayLike) -> Floats:
        """The separation in Einstein radii at epochs t."""
        return np.hypot(self.u0, (np.asarray(t, dtype=np.float64) - self.t0) / self.tE)

    def magnification(self, t: ArrayLike, law: Law = "uniform", coefficients: ArrayLike = ()) -> Floats:
        """The magnification at epochs t: t's shape, with a leading axis of
        bands when several bands' coefficients are given."""
        return magnification(self.u(t), self.source_radius, law, coefficients)

    def jacobian(self, t: ArrayLike, law: Law = "uniform", coefficients: ArrayLike = ()) -> tuple[Floats, Floats]:
        """The magnification at epochs t and its exact derivatives: rows in
        (t0, u0, tE, rho or t_star) and then the law's coefficients, by the
        chain rule through u(t) on caustix's derivatives. Shapes (n,) and
        (4 + k, n) for one band, (bands, n) and (bands, 4 + k, n) for several
        (t flattened). Where u = 0 the derivatives in u are 0 (A is even in
        u there)."""
        t = np.asarray(t, dtype=np.float64).reshape(-1)
        tau = (t - self.t0) / self.tE
        u = np.hypot(self.u0, tau)
        du = separation_derivatives(tau, u, self.u0, self.tE)
        rows = magnification(u, self.source_radius, law, coefficients, derivatives=True)
        single = rows.ndim == 2
        blocks = rows[None] if single else rows
        a, a_u, a_rho = blocks[:, 0], blocks[:, 1], blocks[:, 2]
        jacobian = np.empty((blocks.shape[0], 4 + blocks.shape[1] - 3, t.size))
        jacobian[:, :3] = a_u[:, None] * du
        if self.t_star is not None:
            # rho = t_star / tE: through tE too.
            jacobian[:, 2] -= a_rho * (self.t_star / (self.tE * self.tE))
            jacobian[:, 3] = a_rho / self.tE
        else:
            jacobian[:, 3] = a_rho
        jacobian[:, 4:] = blocks[:, 3:]
        return (a[0], jacobian[0]) if single else (a, jacobian)


__all__ = ["PointLens"]
