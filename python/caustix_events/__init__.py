"""Microlensing events with caustix: Einstein-radius units, NumPy arrays, data sets, fits and posteriors.

caustix_events.magnification(u, rho, law, coefficients, derivatives) is the
finite-source magnification at separations u from the lens (Einstein radii)
for a source of radius rho (Einstein radii); PointLens(t0, u0, tE, rho=... or
t_star=..., piEN=, piEE=, ra=, dec=) an event, with u(t), the magnification
at epochs and its exact Jacobian; read_dataset(path) a light curve from an
archive's or a survey's file; fit(datasets, laws) a point-lens fit (finite or
point source, parameters held, fixed blending, annual parallax) with each
data set's source and blend fluxes solved linearly; sample(datasets, laws)
its posterior by MCMC.
"""

from caustix_events._data import Dataset, read_dataset
from caustix_events._fit import FitResult, fit
from caustix_events._lens import PointLens
from caustix_events._magnification import (Law, fluxes_to_magnitudes, magnification, magnitudes_to_fluxes,
                                          point_source)
from caustix_events._model import Laws, Parallax, linear_fluxes, profiled_residuals
from caustix_events._sample import SampleResult, sample
from caustix_events._starts import find_start, find_starts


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
    "sample",
    "SampleResult",
    "Law",
    "Laws",
    "Parallax",
    "linear_fluxes",
    "profiled_residuals",
]
