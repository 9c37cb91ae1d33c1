"""Light curves as observed: epochs, fluxes and their errors, one data set per
telescope and band, and the surveys' files they come in."""

import dataclasses
import math
import os
import pathlib
from collections.abc import Sequence
from typing import Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

from caustix_events._magnification import Floats, fluxes_to_magnitudes, magnitudes_to_fluxes

type Format = Literal["tbl", "ogle", "kmt", "plain"]

# KMTNet's files give HJD - 2450000.
KMT_OFFSET = 2450000.0


@dataclasses.dataclass(frozen=True)
class Dataset:
    """One telescope's light curve in one band.

    Parameters
    ----------
    name : str
        For messages, results and plots; unique among a fit's data sets.
    band : str or None
        The filter's name (None when unknown): it chooses the limb-darkening
        law of a fit.
    t : ndarray
        Epochs (days; full Julian dates, HJD, for parallax).
    flux, flux_error : ndarray
        Fluxes and their 1-sigma errors, on the scale of zero_point
        (F = 10^(-0.4 (m - zero_point)) for magnitudes m).
    zero_point : float
        The magnitude of flux 1.
    bad : ndarray of bool, optional
        True where an epoch is left out of fits (outliers, known bad
        frames); plots show those epochs apart.
    """

    name: str
    band: str | None
    t: Floats
    flux: Floats
    flux_error: Floats
    zero_point: float = 18.0
    bad: NDArray[np.bool_] | None = None

    @classmethod
    def from_magnitudes(cls, name: str, band: str | None, t: ArrayLike, magnitudes: ArrayLike,
                        errors: ArrayLike, zero_point: float = 18.0,
                        bad: ArrayLike | None = None) -> "Dataset":
        """A data set from magnitudes and their errors."""
        flux, flux_error = magnitudes_to_fluxes(magnitudes, errors, zero_point)
        assert flux_error is not None
        return cls(name, band, np.asarray(t, dtype=np.float64), flux, flux_error, zero_point,
                   None if bad is None else np.asarray(bad, dtype=bool))

    @property
    def magnitudes(self) -> Floats:
        return fluxes_to_magnitudes(self.flux, self.zero_point)

    @property
    def magnitude_errors(self) -> Floats:
        """The errors in magnitudes, 2.5 / ln 10 sigma_F / F (first order)."""
        return 2.5 / math.log(10.0) * self.flux_error / self.flux

    @property
    def good(self) -> NDArray[np.bool_]:
        """True where an epoch is fitted (not bad)."""
        return np.ones(len(self.t), dtype=bool) if self.bad is None else ~self.bad

    def fitted(self) -> "Dataset":
        """This data set without its bad epochs."""
        if self.bad is None:
            return self
        keep = self.good
        return Dataset(self.name, self.band, self.t[keep], self.flux[keep], self.flux_error[keep],
                       self.zero_point)

    def check(self) -> None:
        """Raises ValueError naming this data set and its rows where the data
        cannot be fitted: columns of different lengths, a `bad` mask of
        another length, non-finite epochs, fluxes or errors, errors that are
        not positive or are below 1e-13 of the fluxes' median, fewer than
        three distinct epochs (bad epochs are not checked)."""
        lengths = {len(self.t), len(self.flux), len(self.flux_error)}
        if len(lengths) > 1:
            raise ValueError(f"data set {self.name!r}: epochs, fluxes and errors must be as many; they are "
                             f"{len(self.t)}, {len(self.flux)} and {len(self.flux_error)}")
        if self.bad is not None and (self.bad.shape != (len(self.t),) or self.bad.dtype != np.bool_):
            raise ValueError(f"data set {self.name!r}: bad must be an array of {len(self.t)} booleans, one per "
                             f"epoch, not of shape {self.bad.shape} and type {self.bad.dtype}")
        good = self.good
        finite = np.isfinite(self.t) & np.isfinite(self.flux) & np.isfinite(self.flux_error)
        if not finite[good].all():
            raise ValueError(f"data set {self.name!r}: non-finite epoch, flux or error in {_rows(~finite & good)}")
        if not (self.flux_error[good] > 0.0).all():
            raise ValueError(f"data set {self.name!r}: error not positive in "
                             f"{_rows(~(self.flux_error > 0.0) & good)}")
        small = (self.flux_error < 1e-13 * np.median(np.abs(self.flux[good]))) & good if good.any() else good
        if small.any():
            raise ValueError(f"data set {self.name!r}: error below 1e-13 of the fluxes' median in {_rows(small)}")
        distinct = np.unique(self.t[good]).size
        if distinct < 3:
            raise ValueError(f"data set {self.name!r}: its source and blend fluxes need at least three distinct "
                             f"epochs; it has {distinct}" + (" not marked bad" if self.bad is not None else ""))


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


def _guess_format(path: pathlib.Path, lines: list[str]) -> Format:
    """The format a file's name or header says, else plain columns."""
    if path.suffix == ".tbl" or any(line.startswith("\\") for line in lines[:50]):
        return "tbl"
    if path.suffix == ".pysis" or any("delta_flux" in line.lower() for line in lines[:5] if line.startswith("#")):
        return "kmt"
    return "plain"


# Each format's columns (epoch, value, error), what the value is, and the
# offset its epochs need to be full Julian dates.
FORMATS: dict[str, tuple[tuple[int, int, int], Literal["magnitude", "flux"], float]] = {
    "tbl": ((0, 1, 2), "magnitude", 0.0),
    "ogle": ((0, 1, 2), "magnitude", 0.0),
    "kmt": ((0, 3, 4), "magnitude", KMT_OFFSET),
    "plain": ((0, 1, 2), "magnitude", 0.0),
}


def read_dataset(path: str | os.PathLike[str], band: str | None = None, zero_point: float = 18.0,
                 name: str | None = None, *, format: Format | None = None,
                 columns: Sequence[int] | None = None, kind: Literal["magnitude", "flux"] | None = None,
                 offset: float | None = None) -> Dataset:
    """A light curve from a file.

    Parameters
    ----------
    path : str or path
        The file.
    band : str, optional
        The filter; by default the header's TIME_SERIES_DATA_FILTER (.tbl
        files), else None.
    zero_point : float
        Magnitudes become fluxes F = 10^(-0.4 (m - zero_point)).
    name : str, optional
        The data set's name; by default the file's name up to its first
        numeric part.
    format : {"tbl", "ogle", "kmt", "plain"}, optional
        "tbl": the NASA Exoplanet Archive's light curves (keyword lines
        starting with a backslash, column headers with |): epoch, magnitude,
        error. "ogle": OGLE's columns HJD, I, error (seeing and sky after
        them). "kmt": KMTNet's .pysis files, HJD - 2450000, delta flux, flux
        error, magnitude, magnitude error: the magnitudes are read and
        2450000 added (as MulensModel reads them). "plain": text columns
        with # comments, epoch, magnitude, error. By default from the name
        (.tbl, .pysis) or the header, else plain.
    columns : sequence of three ints, optional
        The columns (from 0) of the epoch, the magnitude or flux, and its
        error, instead of the format's.
    kind : {"magnitude", "flux"}, optional
        Whether that column holds magnitudes (the formats' default) or
        fluxes.
    offset : float, optional
        Added to every epoch, to make them full Julian dates (2450000 for
        data in HJD - 2450000); by default the format's (2450000 for KMT's
        files, 0 for the others).

    Returns
    -------
    Dataset

    Raises
    ------
    ValueError
        Naming the file, the line and the column for a file that is not text,
        a row that is not numbers where the columns should be, too few
        columns, a non-finite epoch or value, an error that is not positive,
        a magnitude beyond a double's fluxes; and for a file without rows.
    """
    path = pathlib.Path(path)
    try:
        text = path.read_text()
    except UnicodeDecodeError as problem:
        raise ValueError(f"{path}: not a text light curve ({problem.reason} at byte {problem.start})") from None
    lines = text.splitlines()
    chosen = format if format is not None else _guess_format(path, lines)
    if chosen not in FORMATS:
        raise ValueError(f"unknown format {chosen!r}; the formats are " + ", ".join(map(repr, FORMATS)))
    default_columns, default_kind, default_offset = FORMATS[chosen]
    where = tuple(int(c) for c in (default_columns if columns is None else columns))
    if len(where) != 3 or min(where) < 0:
        raise ValueError(f"columns must be three column numbers from 0 (epoch, value, error), not {columns!r}")
    value_kind = default_kind if kind is None else kind
    if value_kind not in ("magnitude", "flux"):
        raise ValueError(f"kind must be 'magnitude' or 'flux', not {kind!r}")
    shift = float(default_offset if offset is None else offset)
    labels = ("epoch", value_kind, "error")

    header_band: str | None = None
    numbers: list[tuple[float, float, float]] = []
    line_of: list[int] = []
    for number, line in enumerate(lines, start=1):
        stripped = line.strip()
        if stripped.startswith("\\"):
            key, _, value = stripped[1:].partition("=")
            if key.strip() == "TIME_SERIES_DATA_FILTER":
                header_band = value.strip().strip('"') or None
            continue
        if not stripped or stripped.startswith(("|", "#")):
            continue
        fields = stripped.split()
        if len(fields) <= max(where):
            raise ValueError(f"{path}: line {number} has {len(fields)} column(s); the {chosen} format reads columns "
                             f"{', '.join(str(c + 1) for c in where)} ({', '.join(labels)})")
        parsed = []
        for label, column in zip(labels, where):
            try:
                parsed.append(float(fields[column]))
            except ValueError:
                raise ValueError(f"{path}: line {number}, column {column + 1} ({label}): {fields[column]!r} is not a "
                                 "number") from None
            if not math.isfinite(parsed[-1]):
                raise ValueError(f"{path}: line {number}, column {column + 1} ({label}) is {fields[column]}")
        epoch, measured, error = parsed
        if not error > 0.0:
            raise ValueError(f"{path}: line {number}, column {where[2] + 1} (error) is {fields[where[2]]}; errors "
                             "must be positive")
        numbers.append((epoch + shift, measured, error))
        line_of.append(number)
    if not numbers:
        raise ValueError(f"{path}: no data rows")
    t, values, errors = np.array(numbers).T
    if value_kind == "magnitude":
        flux, flux_error = magnitudes_to_fluxes(values, errors, zero_point)
        assert flux_error is not None
        overflow = ~(np.isfinite(flux_error) & (flux > 0.0))
        if overflow.any():
            first = int(np.flatnonzero(overflow)[0])
            raise ValueError(f"{path}: line {line_of[first]}, column {where[1] + 1} (magnitude): "
                             f"{float(values[first])!r} gives no finite flux on the scale of zero point "
                             f"{zero_point!r}")
    else:
        flux, flux_error = values, errors
    return Dataset(name if name is not None else _name_of(path), band if band is not None else header_band,
                   t, flux, flux_error, zero_point)


__all__ = ["Dataset", "read_dataset"]
