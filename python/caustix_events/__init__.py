"""Microlensing events with caustix: Einstein-radius units, NumPy arrays, data sets and fits.

caustix_events.magnification(u, rho, law, coefficients, derivatives) is the
finite-source magnification at separations u from the lens (Einstein radii)
for a source of radius rho (Einstein radii); PointLens(t0, u0, tE, rho=... or
t_star=...) an event, with u(t), the magnification at epochs and its exact
Jacobian; read_dataset(path) a light curve from a file; fit(datasets, laws) a
point-lens fit with each data set's source and blend fluxes solved linearly.
"""

from caustix_events._data import Dataset, read_dataset
from caustix_events._fit import FitResult, Laws, find_start, find_starts, fit, linear_fluxes, profiled_residuals
from caustix_events._lens import PointLens
from caustix_events._magnification import (Law, fluxes_to_magnitudes, magnification, magnitudes_to_fluxes,
                                          point_source)

__all__ = [
    "magnification",
    "point_source",
    "magnitudes_to_fluxes",
    "fluxes_to_magnitudes",
    "PointLens",
    "Dataset",
    "read_dataset",
    "fit",
    "find_start",
    "find_starts",
    "FitResult",
    "Law",
    "Laws",
    "linear_fluxes",
    "profiled_residuals",
]
