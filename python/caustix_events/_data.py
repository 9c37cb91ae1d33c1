"""Light curves as observed: epochs, fluxes and their errors, one data set per
telescope and band."""

import dataclasses
import math
import os
import pathlib

import numpy as np
from numpy.typing import ArrayLike, NDArray

from caustix_events._magnification import Floats, fluxes_to_magnitudes, magnitudes_to_fluxes


@dataclasses.dataclass(frozen=True)
class Dataset:
    """One telescope's light curve in one band.

    t: epochs (days, in whatever origin the data use: HJD, HJD - 2450000);
    flux, flux_error: fluxes and their 1-sigma errors, on the scale of
    zero_point (F = 10^(-0.4 (m - zero_point)) for magnitudes m); band: the
    filter's name (None when unknown); name: for messages and plots.
    """

    name: str
    band: str | None
    t: Floats
    flux: Floats
    flux_error: Floats
    zero_point: float = 18.0

    @classmethod
    def from_magnitudes(cls, name: str, band: str | None, t: ArrayLike, magnitudes: ArrayLike,
                        errors: ArrayLike, zero_point: float = 18.0) -> "Dataset":
        """A data set from magnitudes and their errors."""
        flux, flux_error = magnitudes_to_fluxes(magnitudes, errors, zero_point)
        assert flux_error is not None
        return cls(name, band, np.asarray(t, dtype=np.float64), flux, flux_error, zero_point)

    @property
    def magnitudes(self) -> Floats:
        return fluxes_to_magnitudes(self.flux, self.zero_point)

    @property
    def magnitude_errors(self) -> Floats:
        """The errors in magnitudes, 2.5 / ln 10 sigma_F / F (first order)."""
        return 2.5 / math.log(10.0) * self.flux_error / self.flux

    def check(self) -> None:
        """Raises ValueError naming this data set and its rows where the data
        cannot be fitted: columns of different lengths, non-finite epochs,
        fluxes or errors, errors that are not positive or are below 1e-13 of
        the fluxes' median, fewer than three distinct epochs."""
        lengths = {len(self.t), len(self.flux), len(self.flux_error)}
        if len(lengths) > 1:
            raise ValueError(f"data set {self.name!r}: epochs, fluxes and errors must be as many; they are "
                             f"{len(self.t)}, {len(self.flux)} and {len(self.flux_error)}")
        finite = np.isfinite(self.t) & np.isfinite(self.flux) & np.isfinite(self.flux_error)
        if not finite.all():
            raise ValueError(f"data set {self.name!r}: non-finite epoch, flux or error in {_rows(~finite)}")
        if not (self.flux_error > 0.0).all():
            raise ValueError(f"data set {self.name!r}: error not positive in {_rows(~(self.flux_error > 0.0))}")
        small = self.flux_error < 1e-13 * np.median(np.abs(self.flux))
        if small.any():
            raise ValueError(f"data set {self.name!r}: error below 1e-13 of the fluxes' median in {_rows(small)}")
        if np.unique(self.t).size < 3:
            raise ValueError(f"data set {self.name!r}: its source and blend fluxes need at least three distinct "
                             f"epochs; it has {np.unique(self.t).size}")


def _rows(mask: NDArray[np.bool_]) -> str:
    """The rows where mask is true, as a message names them."""
    indices = np.flatnonzero(mask)
    return (f"{indices.size} row(s): " + ", ".join(str(r) for r in indices[:10])
            + (", ..." if indices.size > 10 else ""))


def _name_of(path: pathlib.Path) -> str:
    """A file's name up to its first part that is a number (the archive's
    MOA_0300089_PLC_007.tbl is MOA, CTIO_H_0300089_PLC_004.tbl CTIO_H)."""
    parts = path.stem.split("_")
    for i, part in enumerate(parts):
        if part.isdigit():
            return "_".join(parts[:i]) or path.stem
    return path.stem


def read_dataset(path: str | os.PathLike[str], band: str | None = None, zero_point: float = 18.0,
                 name: str | None = None) -> Dataset:
    """A light curve from a file: the NASA Exoplanet Archive's .tbl format
    (keyword lines starting with a backslash, column headers with |) or plain
    text columns (# comments); the first three columns are the epoch, the
    magnitude and its error. The band is the header's
    TIME_SERIES_DATA_FILTER where there is one, unless `band` is given; the
    name is the file's up to its first numeric part, unless `name` is given.
    Magnitudes become fluxes on the scale of zero_point."""
    path = pathlib.Path(path)
    header_band: str | None = None
    rows: list[list[float]] = []
    for number, line in enumerate(path.read_text().splitlines(), start=1):
        text = line.strip()
        if text.startswith("\\"):
            key, _, value = text[1:].partition("=")
            if key.strip() == "TIME_SERIES_DATA_FILTER":
                header_band = value.strip().strip('"') or None
            continue
        if not text or text.startswith(("|", "#")):
            continue
        fields = text.split()
        try:
            rows.append([float(v) for v in fields[:3]])
        except ValueError:
            raise ValueError(f"{path}: line {number} is not three numbers: {line!r}") from None
        if len(fields) < 3:
            raise ValueError(f"{path}: line {number} has {len(fields)} column(s), not the epoch, magnitude and error")
    if not rows:
        raise ValueError(f"{path}: no data rows")
    t, magnitudes, errors = np.array(rows).T
    return Dataset.from_magnitudes(name if name is not None else _name_of(path),
                                   band if band is not None else header_band, t, magnitudes, errors, zero_point)


__all__ = ["Dataset", "read_dataset"]
