"""An event's model of its data sets: which parameters are free and which are
held, the magnification at every epoch with its Jacobian, and the residuals
with each data set's fluxes solved linearly."""

import dataclasses
import math
from collections.abc import Mapping, Sequence
from typing import cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

from caustix_events._data import Dataset
from caustix_events._lens import PointLens, separation
from caustix_events._magnification import LAW_COEFFICIENTS, Floats, Law, magnification, native_into, point_source
from caustix_events._parallax import annual_offsets, check_dates

# Every parameter a fit knows, in the order of its vector.
PARAMETERS = ("t0", "u0", "tE", "rho", "t_star", "piEN", "piEE")

type Laws = Mapping[str | None, tuple[Law, Sequence[float]] | Law]
type Bounds = Mapping[str, tuple[float, float]]


def _number(value: object, what: str) -> float:
    """value as a finite float, or a ValueError naming it."""
    try:
        x = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be a number, not {value!r}") from None
    if not math.isfinite(x):
        raise ValueError(f"{what} must be finite, not {x!r}")
    return x


@dataclasses.dataclass(frozen=True)
class Parallax:
    """Annual parallax: the event's coordinates (degrees, ICRS) and the epoch
    of the geocentric frame (a full Julian date; None until a fit's start
    chooses it)."""

    ra: float
    dec: float
    t0_par: float | None = None

    def at(self, t0_par: float) -> "Parallax":
        """These coordinates with t0_par, where none was given."""
        if self.t0_par is not None:
            return self
        check_dates(np.array([t0_par]), "t0_par")
        return Parallax(self.ra, self.dec, float(t0_par))


def parallax_of(parallax: Mapping[str, float] | Sequence[float] | None) -> Parallax | None:
    """The `parallax` argument of fit and sample, checked: (ra, dec) or
    (ra, dec, t0_par), or a mapping with those keys."""
    if parallax is None:
        return None
    if isinstance(parallax, Mapping):
        unknown = set(parallax) - {"ra", "dec", "t0_par"}
        if unknown or not {"ra", "dec"} <= set(parallax):
            raise ValueError(f"parallax takes ra, dec and optionally t0_par; it has {', '.join(map(repr, parallax))}")
        values = [parallax["ra"], parallax["dec"]] + ([parallax["t0_par"]] if "t0_par" in parallax else [])
    elif isinstance(parallax, Sequence) and not isinstance(parallax, str) and len(parallax) in (2, 3):
        values = list(parallax)
    else:
        raise ValueError(f"parallax must be (ra, dec) in degrees, (ra, dec, t0_par) or a mapping of them, "
                         f"not {parallax!r}")
    ra, dec, *t0_par = (_number(v, f"parallax's {name}") for v, name in zip(values, ("ra", "dec", "t0_par")))
    if not -90.0 <= dec <= 90.0:
        raise ValueError(f"parallax's dec must be within [-90, 90] degrees, not {dec!r}")
    if t0_par:
        check_dates(np.array(t0_par), "t0_par")
    return Parallax(ra, dec, t0_par[0] if t0_par else None)


def laws_of(laws: Laws | None, datasets: Sequence[Dataset]) -> dict[str | None, tuple[Law, list[float]]]:
    """Each data set's band's law and coefficients, checked; a uniform source
    for every band when laws is None. A law without coefficients may be
    given by its name alone."""
    if laws is None:
        return {d.band: ("uniform", []) for d in datasets}
    if not isinstance(laws, Mapping):
        raise ValueError(f"laws must map each band to (law, coefficients), not {laws!r}")
    checked: dict[str | None, tuple[Law, list[float]]] = {}
    for band, entry in laws.items():
        law: str
        coefficients: object
        if isinstance(entry, str):
            law, coefficients = entry, []
        elif isinstance(entry, Sequence) and len(entry) == 2 and isinstance(entry[0], str):
            law, coefficients = entry[0], entry[1]
        else:
            raise ValueError(f"band {band!r}: give the law and its coefficients as (law, coefficients), e.g. "
                             f"('linear', [0.6]), or a law without coefficients by name; not {entry!r}")
        if law not in LAW_COEFFICIENTS:
            raise ValueError(f"band {band!r}: unknown limb-darkening law {law!r}; the laws are "
                             + ", ".join(map(repr, LAW_COEFFICIENTS)))
        known = cast(Law, law)  # one of LAW_COEFFICIENTS's names
        try:
            values = [float(c) for c in np.asarray(coefficients, dtype=np.float64).reshape(-1)]
            magnification(np.empty(0), 0.01, known, values)
        except (TypeError, ValueError) as error:
            raise ValueError(f"band {band!r}: {error}") from None
        checked[band] = (known, values)
    for d in datasets:
        if d.band not in checked:
            raise ValueError(f"data set {d.name!r} is in band {d.band!r}, which has no law in `laws` "
                             f"(it has {', '.join(repr(b) for b in checked) or 'none'})")
    return {d.band: checked[d.band] for d in datasets}


@dataclasses.dataclass(frozen=True)
class ModelSetup:
    """Which parameters a model fits and which it holds: `free` in the order
    of the fit's vector, `fixed` with their values, the source's size as rho
    or t_star, and the parallax."""

    free: tuple[str, ...]
    fixed: dict[str, float]
    size: str
    parallax: Parallax | None

    @property
    def point_source(self) -> bool:
        return self.fixed.get(self.size, None) == 0.0

    @staticmethod
    def make(fixed: Mapping[str, float] | None, parallax: Parallax | None, size: str = "rho") -> "ModelSetup":
        """The setup of these held parameters, checked."""
        held: dict[str, float] = {}
        for name, value in (fixed or {}).items():
            if name not in PARAMETERS:
                raise ValueError(f"fixed: unknown parameter {name!r}; the parameters are "
                                 + ", ".join(map(repr, PARAMETERS)))
            held[name] = _number(value, f"fixed {name}")
        if "rho" in held and "t_star" in held:
            raise ValueError("fixed: hold rho or t_star, not both")
        if parallax is None and ({"piEN", "piEE"} & set(held)):
            raise ValueError("fixed: piEN and piEE are parameters of a model with parallax; give parallax=(ra, dec)")
        if "tE" in held and not held["tE"] > 0.0:
            raise ValueError(f"fixed tE must be positive, not {held['tE']!r}")
        for name in ("rho", "t_star"):
            if name in held and held[name] < 0.0:
                raise ValueError(f"fixed {name} must be >= 0, not {held[name]!r}")
        if "u0" in held and held["u0"] < 0.0 and parallax is None:
            raise ValueError(f"fixed u0 must be >= 0 without parallax, not {held['u0']!r}")
        if "t_star" in held:
            size = "t_star"
        names = ["t0", "u0", "tE", size] + (["piEN", "piEE"] if parallax is not None else [])
        return ModelSetup(tuple(n for n in names if n not in held), held, size, parallax)

    def default_bounds(self) -> dict[str, tuple[float, float]]:
        """The bounds of each free parameter when the caller gives none."""
        bounds = {"t0": (-math.inf, math.inf), "u0": (-math.inf if self.parallax else 0.0, math.inf),
                  "tE": (1e-3, math.inf), "rho": (1e-6, math.inf), "t_star": (1e-8, math.inf),
                  "piEN": (-math.inf, math.inf), "piEE": (-math.inf, math.inf)}
        return {name: bounds[name] for name in self.free}

    def bounds(self, given: Bounds | None) -> tuple[Floats, Floats]:
        """Lower and upper bounds of the free parameters (t0's as given,
        in the data's origin), the defaults where not given."""
        chosen = self.default_bounds()
        for name, pair in (given or {}).items():
            if name not in PARAMETERS:
                raise ValueError(f"bounds: unknown parameter {name!r}; the parameters are "
                                 + ", ".join(map(repr, PARAMETERS)))
            if name not in chosen:
                raise ValueError(f"bounds: {name} is not a free parameter of this model (free: "
                                 f"{', '.join(self.free)})")
            try:
                low, high = (float(x) for x in pair)
            except (TypeError, ValueError):
                raise ValueError(f"bounds: {name} takes (low, high), not {pair!r}") from None
            if not low < high:
                raise ValueError(f"bounds: {name}'s low {low!r} must be below its high {high!r}")
            chosen[name] = (low, high)
        return (np.array([chosen[n][0] for n in self.free]), np.array([chosen[n][1] for n in self.free]))

    def values(self, vector: ArrayLike) -> dict[str, float]:
        """Every parameter's value: the free ones from the vector, the held
        ones, and the source's size both as rho and as t_star."""
        values = dict(self.fixed)
        values.update(zip(self.free, (float(x) for x in np.asarray(vector).reshape(-1))))
        if self.size == "t_star":
            values["rho"] = values["t_star"] / values["tE"]
        else:
            values["t_star"] = values["rho"] * values["tE"]
        for name in ("piEN", "piEE"):
            if self.parallax is None:
                values.pop(name, None)
            else:
                values.setdefault(name, 0.0)
        return values

    def lens(self, values: Mapping[str, float]) -> PointLens:
        """The PointLens of these parameters' values."""
        size = {self.size: values[self.size]} if values[self.size] > 0.0 else {}
        if self.parallax is None:
            return PointLens(values["t0"], values["u0"], values["tE"], **size)
        assert self.parallax.t0_par is not None
        return PointLens(values["t0"], values["u0"], values["tE"], **size, piEN=values["piEN"],
                         piEE=values["piEE"], t0_par=self.parallax.t0_par, ra=self.parallax.ra,
                         dec=self.parallax.dec)


class _Call:
    """One native call of a model: a law's epochs (`points`, in the model's
    order) with the row of coefficients of each one's band, and where each
    epoch's value (and its rows A, dA/du, dA/drho) stand in the call's
    output, flattened."""

    def __init__(self, law: Law, coefficients: Floats, points: NDArray[np.intp], rows: NDArray[np.intp]) -> None:
        self.law, self.coefficients, self.points = law, coefficients, points
        m, width = points.size, 3 + coefficients.shape[1]
        at = np.arange(m)
        self.value_of_band = rows * m + at
        self.rows_of_band = (rows * (width * m) + at)[None, :] + (np.arange(3) * m)[:, None]


class Model:
    """The magnification of every epoch of the data sets (its own band's law)
    and its Jacobian in the free parameters, one caustix call per law; the
    residuals with each data set's fluxes solved linearly (or its source flux
    alone, where its blend flux is held).

    The vector's t0 is relative to t_ref (the epochs' median), for the
    fit's conditioning."""

    def __init__(self, datasets: Sequence[Dataset], laws: Mapping[str | None, tuple[Law, Sequence[float]]],
                 setup: ModelSetup, t_ref: float, blend: Floats | None = None) -> None:
        self.datasets = list(datasets)
        self.setup = setup
        self.t_ref = t_ref
        epochs = np.concatenate([d.t for d in datasets])
        self.t = epochs - t_ref
        self.flux = np.concatenate([d.flux for d in datasets])
        self.errors = np.concatenate([d.flux_error for d in datasets])
        self.group = np.concatenate([np.full(d.t.size, j) for j, d in enumerate(datasets)])
        self.starts = np.cumsum([0] + [d.t.size for d in datasets])[:-1]
        self.blend = np.full(len(datasets), np.nan) if blend is None else blend
        p = setup.parallax
        if p is not None:
            assert p.t0_par is not None, "the parallax's t0_par is chosen before the model is made"
            self.offsets: tuple[Floats, Floats] | None = annual_offsets(epochs, p.ra, p.dec, p.t0_par)
        else:
            self.offsets = None
        # Epochs by law: the bands of one law share a call, bands of equal
        # coefficients a row of it.
        self.calls: list[_Call] = []
        bands = list(dict.fromkeys(d.band for d in datasets))
        for law in dict.fromkeys(laws[b][0] for b in bands):
            rows_of: dict[str | None, int] = {}
            coefficient_rows: list[tuple[float, ...]] = []
            for b in bands:
                if laws[b][0] == law:
                    c = tuple(float(v) for v in laws[b][1])
                    if c not in coefficient_rows:
                        coefficient_rows.append(c)
                    rows_of[b] = coefficient_rows.index(c)
            rows = np.concatenate([np.full(d.t.size, rows_of.get(d.band, -1)) for d in datasets])
            points = np.flatnonzero(rows >= 0)
            coefficients = np.array(coefficient_rows, dtype=np.float64).reshape(len(coefficient_rows), -1)
            self.calls.append(_Call(law, coefficients, points, rows[points]))
        self.evaluations = 0
        self._buffers: dict[tuple[str, bool], Floats] = {}

    def vector(self, values: Mapping[str, float]) -> Floats:
        """The free parameters' vector of these values (t0 made relative)."""
        return np.array([values[n] - (self.t_ref if n == "t0" else 0.0) for n in self.setup.free])

    def bounds(self, given: Bounds | None) -> tuple[Floats, Floats]:
        """The free parameters' bounds (ModelSetup.bounds), t0's made relative."""
        low, high = self.setup.bounds(given)
        if "t0" in self.setup.free:
            k = self.setup.free.index("t0")
            low[k], high[k] = low[k] - self.t_ref, high[k] - self.t_ref
        return low, high

    def values(self, vector: ArrayLike) -> dict[str, float]:
        """Every parameter's value at this vector (t0 in the data's origin)."""
        values = self.setup.values(vector)
        if "t0" in self.setup.free:
            values["t0"] += self.t_ref
        return values

    def magnification(self, p: Floats, derivatives: bool) -> tuple[Floats, Floats | None]:
        """A at every epoch and, with derivatives, its rows in the free
        parameters: the chain rule through u(t) as PointLens.jacobian, on each
        epoch's own band only."""
        self.evaluations += 1
        v = self.setup.values(p)
        t_e = v["tE"]
        rho = v["rho"]
        t0 = v["t0"] if "t0" in self.setup.free else v["t0"] - self.t_ref
        u, du = separation(self.t, t0, v["u0"], t_e, v.get("piEN", 0.0), v.get("piEE", 0.0), self.offsets,
                           derivatives)
        a = np.empty(self.t.size)
        a_u, a_rho = (np.empty(self.t.size), np.zeros(self.t.size)) if derivatives else (a, a)
        if rho == 0.0:
            # The point source, whatever the bands' laws.
            a[:] = point_source(u)
            if derivatives:
                a_u[:] = magnification(u, 0.0, derivatives=True)[1]
        else:
            for call in self.calls:
                with np.errstate(over="ignore"):
                    l = u[call.points] / rho
                if np.isfinite(l).all():
                    values = self._native(call.law, call.coefficients, l, rho, derivatives)
                else:
                    # Separations beyond a double in source radii (or NaN):
                    # the magnification's own handling of them.
                    values = magnification(u[call.points], rho, call.law, call.coefficients, derivatives)
                if derivatives:
                    # Rows A, dA/du, dA/drho of each epoch's band, gathered at once.
                    a[call.points], a_u[call.points], a_rho[call.points] = np.take(values, call.rows_of_band)
                else:
                    a[call.points] = np.take(values, call.value_of_band)
        if not derivatives:
            return a, None
        assert du is not None
        index = {"t0": 0, "u0": 1, "tE": 2, "piEN": 3, "piEE": 4}
        da = np.empty((len(self.setup.free), self.t.size))
        for row, name in enumerate(self.setup.free):
            if name == "rho":
                da[row] = a_rho
            elif name == "t_star":
                da[row] = a_rho / t_e
            else:
                da[row] = a_u * du[index[name]]
                if name == "tE" and self.setup.size == "t_star":
                    # rho = t_star / tE moves with tE.
                    da[row] -= a_rho * (v["t_star"] / (t_e * t_e))
        # An epoch exactly on the limb has infinite derivatives (a step of the
        # search may land there): it gives the step no direction.
        da[~np.isfinite(da)] = 0.0
        return a, da

    def _native(self, law: Law, coefficients: Floats, l: Floats, rho: float, derivatives: bool) -> Floats:
        """caustix's curves (bands by epochs) or rows (bands by rows by epochs)
        at separations l (source radii), into a buffer kept per law."""
        shape = (len(coefficients), 3 + coefficients.shape[1], l.size) if derivatives else (len(coefficients), l.size)
        key = (law, derivatives)
        out = self._buffers.get(key)
        if out is None or out.shape != shape:
            out = self._buffers[key] = np.empty(shape)
        return native_into(out, l, rho, law, coefficients, derivatives)

    def residuals(self, p: Floats, scale: Floats, derivatives: bool) -> tuple[Floats, Floats | None]:
        a, da = self.magnification(p, derivatives)
        return profiled_residuals(a, self.flux, self.errors * scale[self.group], self.starts, da, self.blend)

    def chi2(self, vectors: Floats, scale: Floats) -> Floats:
        """chi^2 at each row of vectors (parameters by row), the fluxes solved
        for all of them at once."""
        a = np.empty((len(vectors), self.t.size))
        for k, p in enumerate(vectors):
            a[k], _ = self.magnification(p, False)
        r, _ = profiled_residuals(a, self.flux, self.errors * scale[self.group], self.starts, None, self.blend)
        chi2: Floats = np.einsum("ij,ij->i", r, r)
        return chi2

    def chi2_per_dataset(self, p: Floats, scale: Floats) -> Floats:
        r, _ = self.residuals(p, scale, False)
        return group_sums(r * r, self.starts)

    def fluxes(self, p: Floats, scale: Floats) -> tuple[Floats, Floats]:
        a, _ = self.magnification(p, False)
        return linear_fluxes(a, self.flux, self.errors * scale[self.group], self.starts, self.blend)


def group_sums(x: Floats, starts: ArrayLike) -> Floats:
    """Sums over each group of consecutive points (groups starting at
    `starts`), along the last axis."""
    return np.add.reduceat(x, np.asarray(starts, dtype=np.intp), axis=-1)


def _normal_sums(a: Floats, flux: Floats, w: Floats,
                 starts: NDArray[np.intp]) -> tuple[Floats, Floats, Floats, Floats, Floats]:
    """Per group: the sums of w a a, w a, w, w a flux and w flux."""
    wa = w * a
    s_aa, s_a, s_1, s_af, s_f = group_sums(np.stack(np.broadcast_arrays(wa * a, wa, w, wa * flux, w * flux)), starts)
    return s_aa, s_a, s_1, s_af, s_f


def _solve(s_aa: Floats, s_a: Floats, s_1: Floats, s_af: Floats, s_f: Floats,
           blend: Floats) -> tuple[Floats, Floats, Floats, NDArray[np.bool_]]:
    """f_s and f_b from the normal sums, per group: both solved where blend
    is NaN, f_s alone where it holds f_b. A group whose model is flat (the
    normal equations singular) gets f_s = 0 and its weighted mean as f_b, so
    that its residuals stay finite. Also returns the determinant and the
    mask of the groups solved for both (their flux derivatives need S^-1)."""
    free = np.isnan(blend)
    det = s_aa * s_1 - s_a * s_a
    with np.errstate(divide="ignore", invalid="ignore"):
        both = free & (det > 1e-12 * s_aa * s_1)
        f_s_free = (s_af * s_1 - s_a * s_f) / det
        f_b_free = (s_aa * s_f - s_a * s_af) / det
        held = ~free & (s_aa > 0.0)
        f_s_held = (s_af - blend * s_a) / s_aa
    f_s = np.where(both, f_s_free, np.where(held, f_s_held, 0.0))
    f_b = np.where(both, f_b_free, np.where(free, s_f / s_1, blend))
    return f_s, f_b, det, both


def linear_fluxes(a: Floats, flux: Floats, sigma: Floats, starts: ArrayLike,
                  blend: ArrayLike | None = None) -> tuple[Floats, Floats]:
    """Weighted least-squares f_s, f_b for flux = f_s a + f_b, per group of
    consecutive points (groups starting at `starts`); where `blend` (one
    value per group, NaN for solved) holds a group's f_b, its f_s alone."""
    first = np.asarray(starts, dtype=np.intp)
    held = np.full(first.size, np.nan) if blend is None else np.asarray(blend, dtype=np.float64)
    s_aa, s_a, s_1, s_af, s_f = _normal_sums(a, flux, 1.0 / sigma**2, first)
    f_s, f_b, _, _ = _solve(s_aa, s_a, s_1, s_af, s_f, held)
    return f_s, f_b


def profiled_residuals(a: Floats, flux: Floats, sigma: Floats, starts: ArrayLike,
                       da: Floats | None = None, blend: ArrayLike | None = None) -> tuple[Floats, Floats | None]:
    """The residuals (flux - (f_s a + f_b)) / sigma with each group's f_s, f_b
    solved linearly (as linear_fluxes, `blend` holding some groups' f_b; for
    each row of a 2-D a, without da) and, given da (rows: a's derivatives in
    some parameters), their Jacobian (points by parameters). The fluxes move
    with the parameters: with S f = b the normal equations,
    df/dp = S^-1 (db/dp - dS/dp f); with f_b held,
    df_s/dp = (db_s/dp - dS_aa/dp f_s - dS_a/dp f_b) / S_aa."""
    first = np.asarray(starts, dtype=np.intp)
    counts = np.diff(np.append(first, a.shape[-1]))
    held = np.full(first.size, np.nan) if blend is None else np.asarray(blend, dtype=np.float64)
    w = 1.0 / sigma**2
    s_aa, s_a, s_1, s_af, s_f = _normal_sums(a, flux, w, first)
    f_s, f_b, det, both = _solve(s_aa, s_a, s_1, s_af, s_f, held)
    f_s_each, f_b_each = np.repeat(f_s, counts, axis=-1), np.repeat(f_b, counts, axis=-1)
    residuals = (flux - (f_s_each * a + f_b_each)) / sigma
    if da is None:
        return residuals, None
    wd = w * da
    ds_aa, ds_a, db_a = group_sums(np.stack([wd * a, wd, wd * flux]), first)
    ds_aa *= 2.0
    r_s, r_b = db_a - ds_aa * f_s - ds_a * f_b, -ds_a * f_s
    with np.errstate(divide="ignore", invalid="ignore"):
        df_s = np.where(both, (r_s * s_1 - s_a * r_b) / det, np.where(np.isnan(held), 0.0, r_s / s_aa))
        df_b = np.where(both, (s_aa * r_b - s_a * r_s) / det, 0.0)
    df_s[~np.isfinite(df_s)] = 0.0
    # -(f_s da + a df_s + df_b) / sigma, parameters by points, returned as
    # its transpose (points by parameters).
    group = np.repeat(np.arange(counts.size), counts)
    minus_per_sigma = -1.0 / sigma
    jacobian = da * (f_s_each * minus_per_sigma)
    jacobian += df_s[:, group] * (a * minus_per_sigma)
    jacobian += df_b[:, group] * minus_per_sigma
    return residuals, jacobian.T


__all__ = ["Laws", "Bounds", "PARAMETERS", "Model", "ModelSetup", "Parallax", "linear_fluxes", "profiled_residuals",
           "group_sums", "laws_of", "parallax_of"]
