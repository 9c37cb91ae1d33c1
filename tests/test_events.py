"""caustix_events: the layer in Einstein radii against the native functions,
the point source, the lens with and without parallax and its Jacobian, the
data readers, and bad input."""

import math
import pathlib

import numpy as np
import pytest

import caustix
import caustix_events as ce

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "MB08310"
SAMPLES = pathlib.Path(__file__).resolve().parent / "data"
U = np.array([0.0, 0.004, 0.0099, 0.01, 0.0101, 0.02, 0.3, 5.0])
RHO = 0.01
# OGLE-2005-BLG-086's direction, towards the Galactic bulge.
RA, DEC = 271.19046, -26.98756


def differences(f, p, steps):
    """d f / d p_k by the five-point stencil (error of order step^4), one row
    per parameter, each divided by the step as the doubles took it."""
    rows = []
    for k, h in enumerate(steps):
        at = [np.array(p, dtype=float) for _ in range(4)]
        for x, m in zip(at, (-2.0, -1.0, 1.0, 2.0)):
            x[k] += m * h
        width = (at[2][k] - at[1][k]) / 2.0
        rows.append((f(at[0]) - 8.0 * f(at[1]) + 8.0 * f(at[2]) - f(at[3])) / (12.0 * width))
    return np.array(rows)


@pytest.mark.parametrize("law, coefficients", [("uniform", []), ("linear", [0.6]), ("quadratic", [0.4, 0.25]),
                                               ("power-2", [[0.6, 0.6], [0.5, 0.8]])])
def test_magnification_is_the_native_curve_in_einstein_radii(law, coefficients):
    l = U / RHO
    if law == "uniform":
        values = np.array(caustix.witt_mao_magnification(l, 1.0, RHO))
        rows = np.array(caustix.witt_mao_derivatives(l, 1.0, RHO))
    else:
        values = np.array(caustix.limb_darkened_magnification(l, 1.0, RHO, law, coefficients))
        rows = np.array(caustix.limb_darkened_derivatives(l, 1.0, RHO, law, coefficients))
    assert np.array_equal(ce.magnification(U, RHO, law, coefficients), values)
    assert np.array_equal(ce.magnification(U, RHO, law, coefficients, derivatives=True), rows)
    # Any shape of u, and a number.
    grid = U.reshape(2, 4)
    assert np.array_equal(ce.magnification(grid, RHO, law, coefficients), values.reshape(values.shape[:-1] + (2, 4)))
    assert np.array_equal(ce.magnification(U[3], RHO, law, coefficients), values[..., 3])


def test_the_law_names_are_the_native_modules():
    assert caustix.LAWS["claret"] == ("a1", "a2", "a3", "a4")
    with pytest.raises(ValueError, match="'cubic'; the laws are " + ", ".join(map(repr, caustix.LAWS))):
        ce.magnification(0.1, 0.01, "cubic", [0.1])


def test_rho_zero_is_the_point_source():
    u = np.array([0.001, 0.1, 1.0, 30.0])
    exact = (u * u + 2) / (u * np.sqrt(u * u + 4))
    assert np.array_equal(ce.magnification(u, 0.0), exact)
    assert np.array_equal(ce.magnification(u, 0.0, "claret", [0.5, -0.3, 0.6, -0.2]), exact)
    rows = ce.magnification(u, 0.0, "linear", [0.6], derivatives=True)
    assert np.allclose(rows[1], -8 / (u**2 * (u**2 + 4) ** 1.5), rtol=1e-15)
    assert (rows[2:] == 0).all()
    # A tiny source differs from it by O(rho^2).
    assert np.allclose(ce.magnification(u, 1e-7, "linear", [0.6]), exact, rtol=1e-8)


@pytest.mark.parametrize("u, rho, expected", [
    # u / rho overflows: the point source to every digit.
    (1.0, 1e-320, 3.0 / math.sqrt(5.0)),
    (1e-10, 1e-320, 1e10),
    # u^2 overflows: no magnification.
    (1e200, 0.0, 1.0),
    (1e200, 0.01, 1.0),
    (math.inf, 0.0, 1.0),
])
def test_extreme_separations_give_the_point_sources_value(u, rho, expected):
    assert ce.magnification(u, rho) == pytest.approx(expected, rel=1e-15)
    a, a_u, a_rho = ce.magnification(u, rho, derivatives=True)
    assert a == pytest.approx(expected, rel=1e-15) and math.isfinite(a_u) and a_rho == 0.0


@pytest.mark.parametrize("call, message", [
    (lambda: ce.magnification([0.1, -0.2], 0.01), "u must not be negative; it is at index 1"),
    (lambda: ce.magnification(0.1, -0.01), "rho must be a finite number >= 0"),
    (lambda: ce.magnification(0.1, math.nan), "rho must be a finite number >= 0"),
    (lambda: ce.magnification(0.1, math.inf), "rho must be a finite number >= 0, not inf"),
    (lambda: ce.magnification(0.1, 0.01, "linear", [0.1, 0.2]), "band 0: the linear law takes 1 coefficient"),
    (lambda: ce.magnification(0.1, 0.0, "linear", [math.nan]), "band 0: .*coefficient u"),
    (lambda: ce.PointLens(0.0, -0.1, 10.0), "u0 must not be negative without parallax"),
    (lambda: ce.PointLens(0.0, 0.1, 0.0), "tE must be positive"),
    (lambda: ce.PointLens(0.0, 0.1, math.nan), "tE must be a finite number"),
    (lambda: ce.PointLens(0.0, 0.1, 10.0, rho=0.01, t_star=0.1), "give rho or t_star, not both"),
    (lambda: ce.PointLens(0.0, 0.1, 1e-10, t_star=1e300), r"t_star / tE must be finite"),
    (lambda: ce.PointLens(0.0, 0.1, 10.0, piEN=0.1), "piEN and piEE need the event's coordinates"),
    (lambda: ce.PointLens(0.0, 0.1, 10.0, ra=RA), "give both ra and dec"),
    (lambda: ce.PointLens(8200.0, 0.1, 10.0, ra=RA, dec=DEC), "t0_par must be full Julian dates .* 8200.0"),
    (lambda: ce.PointLens(2453630.0, 0.1, 10.0, ra=RA, dec=91.0), r"dec within \[-90, 90\]"),
])
def test_bad_input_is_a_value_error_naming_it(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_tiny_einstein_time_gives_values_not_nan():
    # (t - t0) / tE overflows away from t0: no magnification, no slope.
    lens = ce.PointLens(0.0, 0.1, 1e-320, rho=0.01)
    a, jacobian = lens.jacobian([0.0, 1.0])
    assert a[1] == 1.0 and a[0] == pytest.approx(10.05, rel=1e-3)
    assert np.isfinite(jacobian).all()


PARALLAX = dict(piEN=-0.3, piEE=0.11, t0_par=2453628.0, ra=RA, dec=DEC)


@pytest.mark.parametrize("base, t, steps", [
    # Epochs across the source (none on its limb), in the source's radius
    # and in t_star; steps for t0, u0, tE, the size and the coefficients.
    (dict(t0=0.0, u0=0.004, tE=20.0, rho=0.01), np.linspace(-0.5, 0.5, 41) + 0.0013,
     [1e-5, 1e-6, 1e-4, 1e-6, 1e-4, 1e-4]),
    (dict(t0=0.0, u0=0.004, tE=20.0, t_star=0.2), np.linspace(-0.5, 0.5, 41) + 0.0013,
     [1e-5, 1e-6, 1e-4, 1e-5, 1e-4, 1e-4]),
    # With parallax, u0 signed, over a season of full Julian dates (steps
    # large against their rounding), a finite and a point source; steps
    # for piEN and piEE after the size's.
    (dict(t0=2453630.0, u0=-0.3, tE=100.0, rho=0.2, **PARALLAX), 2453630.0 + np.linspace(-150.0, 150.0, 41),
     [1e-2, 1e-4, 1e-2, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4]),
    (dict(t0=2453630.0, u0=0.3, tE=100.0, **PARALLAX), 2453630.0 + np.linspace(-150.0, 150.0, 41),
     [1e-2, 1e-4, 1e-2, 1e-4, 1e-4, 1e-4, 1e-4]),
])
def test_the_events_jacobian_is_that_of_its_magnification(base, t, steps):
    # Rows in lens.parameters and then the coefficients, against differences
    # of the magnification within 1e-7 of each row's largest.
    law, coefficients = "quadratic", [0.4, 0.25]
    lens = ce.PointLens(**base)
    a, jacobian = lens.jacobian(t, law, coefficients)
    assert np.array_equal(a, lens.magnification(t, law, coefficients))
    parallax = "ra" in base
    size = "t_star" if "t_star" in base else "rho"
    assert list(lens.parameters) == ["t0", "u0", "tE", size] + (["piEN", "piEE"] if parallax else [])
    # A point source's size row is 0 and is not varied (rho < 0 is no star).
    names = [n for n in lens.parameters if n in base]
    rows = [lens.parameters.index(n) for n in names] + [len(lens.parameters), len(lens.parameters) + 1]

    def curve(p):
        return ce.PointLens(**{**base, **dict(zip(names, p))}).magnification(t, law, p[len(names):])

    numerical = differences(curve, [base[n] for n in names] + coefficients, steps)
    # (A point source's coefficient rows are 0: their differences' rounding
    # is measured against 1e-3, a coefficient row's size elsewhere.)
    scale = np.maximum(np.abs(numerical).max(axis=1, keepdims=True), 1e-3)
    assert np.all(np.abs(jacobian[rows] - numerical) <= 1e-7 * scale)
    if size not in base:
        assert (jacobian[3] == 0.0).all()


def test_the_jacobian_is_finite_where_the_lens_meets_the_source_centre():
    # u = 0 at t0 when u0 = 0: A is even in u, so its slopes through u vanish.
    for lens in (ce.PointLens(0.0, 0.0, 20.0, rho=0.01), ce.PointLens(0.0, 0.0, 20.0, t_star=0.2)):
        a, jacobian = lens.jacobian([-0.01, 0.0, 0.01], "linear", [0.6])
        assert np.isfinite(jacobian).all()
        assert (jacobian[:2, 1] == 0.0).all()


def annual_offsets_by_hand(t, t0_par):
    """The Sun's offset from the Earth's straight path, projected north and
    east at (RA, DEC) by the sky's own unit vectors: d/d dec and
    d/d ra / cos dec of the direction (ERFA for the Earth)."""
    import erfa

    def position_velocity(jd):
        _, pv = erfa.epv00(2400000.5, jd - 2400000.5)
        return pv["p"], pv["v"]

    a, d = math.radians(RA), math.radians(DEC)
    north = np.array([-math.sin(d) * math.cos(a), -math.sin(d) * math.sin(a), math.cos(d)])
    east = np.array([-math.sin(a), math.cos(a), 0.0])
    x0, v0 = position_velocity(t0_par)
    out = []
    for ti in t:
        x, _ = position_velocity(ti)
        s = x0 + (ti - t0_par) * v0 - x
        out.append((s @ north, s @ east))
    return np.array(out).T


def test_parallax_moves_the_source_as_the_earth_orbit_projected_on_the_sky():
    t0_par = 2453628.0
    t = t0_par + np.array([-300.0, -120.0, -30.0, -1.0, 0.0, 1.0, 45.0, 200.0])
    d_n, d_e = annual_offsets_by_hand(t, t0_par)
    lens = ce.PointLens(2453630.0, -0.41, 110.0, piEN=-0.3, piEE=0.11, t0_par=t0_par, ra=RA, dec=DEC)
    tau = (t - lens.t0) / lens.tE + lens.piEN * d_n + lens.piEE * d_e
    beta = lens.u0 - lens.piEE * d_n + lens.piEN * d_e
    assert np.allclose(lens.u(t), np.hypot(tau, beta), rtol=1e-12, atol=0.0)
    # In the geocentric frame at t0_par the offset and its rate vanish there:
    # a day either side it is the orbit's curvature alone, even in time
    # (about half the Earth's acceleration, 3e-4 AU/day^2, projected).
    assert abs(d_n[4]) < 1e-15 and abs(d_e[4]) < 1e-15
    assert max(abs(d_n[5]), abs(d_e[5])) < 2e-4
    assert abs(d_n[5] - d_n[3]) < 1e-5 and abs(d_e[5] - d_e[3]) < 1e-5
    # No parallax: the straight line, bit for bit.
    plain = ce.PointLens(2453630.0, 0.41, 110.0, piEN=0.0, piEE=0.0, ra=RA, dec=DEC)
    assert np.array_equal(plain.u(t), ce.PointLens(2453630.0, 0.41, 110.0).u(t))


def test_the_profiled_residuals_jacobian_is_theirs():
    # Two data sets with their fluxes solved linearly, the second's blend
    # held: the residuals' Jacobian through the fluxes' own change, against
    # central differences.
    t = np.concatenate([np.linspace(-1.0, 1.0, 30), np.linspace(-0.1, 0.1, 20)])
    rng = np.random.default_rng(5)
    sigma = np.full(t.size, 0.01)
    flux = 1.5 * ce.PointLens(0.0, 0.01, 10.0, rho=0.02).magnification(t, "linear", [0.6]) + 0.2
    flux += sigma * rng.standard_normal(t.size)
    starts = np.array([0, 30])
    for blend in (None, [math.nan, 0.25]):

        def residuals(p):
            a = ce.PointLens(*p[:3], rho=p[3]).magnification(t, "linear", [0.6])
            return ce.profiled_residuals(a, flux, sigma, starts, blend=blend)[0]

        p = np.array([0.003, 0.012, 9.0, 0.021])
        a, da = ce.PointLens(*p[:3], rho=p[3]).jacobian(t, "linear", [0.6])
        r, jacobian = ce.profiled_residuals(a, flux, sigma, starts, da[:4], blend)
        assert np.array_equal(r, residuals(p))
        numerical = differences(residuals, p, p * 1e-4).T
        scale = np.abs(numerical).max(axis=0)
        assert np.all(np.abs(jacobian - numerical) <= 1e-6 * scale)


def test_linear_fluxes_solve_a_noiseless_light_curve_exactly():
    a = ce.PointLens(0.0, 0.1, 10.0).magnification(np.linspace(-20.0, 20.0, 50))
    sigma = np.full(a.size, 0.01)
    f_s, f_b = ce.linear_fluxes(np.concatenate([a, a]), np.concatenate([2.0 * a + 0.5, 3.0 * a]), sigma.repeat(2),
                                [0, 50], blend=[math.nan, 0.0])
    assert f_s == pytest.approx([2.0, 3.0], rel=1e-12) and f_b[0] == pytest.approx(0.5, rel=1e-11)
    assert f_b[1] == 0.0


def test_read_dataset_reads_the_archive_files_and_plain_columns(tmp_path):
    sets = [ce.read_dataset(path) for path in sorted(DATA.glob("*.tbl"))]
    assert [(d.name, d.band, d.t.size) for d in sets] == [
        ("Auck", "R", 76), ("Bron", "unfiltered", 149), ("CTIO_H", "H", 286), ("CTIO_I", "I", 46),
        ("Canopus", "I", 12), ("Danish", "I", 51), ("MOA", "I", 2862)]
    moa = sets[-1]
    first = (DATA / "MOA_0300089_PLC_007.tbl").read_text().splitlines()
    t, m, e = map(float, next(line for line in first if line[:1] == " ").split()[:3])
    assert (moa.t[0], moa.magnitudes[0]) == pytest.approx((t, m), rel=1e-15)
    assert moa.flux_error[0] == pytest.approx(0.4 * math.log(10) * moa.flux[0] * e, rel=1e-15)
    plain = tmp_path / "site_I.dat"
    plain.write_text("# time mag error\n1.0 15.0 0.01\n2.0 15.5 0.02\n\n3.0 16.0 0.03\n")
    d = ce.read_dataset(plain, band="I", zero_point=25.0)
    assert (d.name, d.band) == ("site_I", "I")
    assert d.flux.tolist() == pytest.approx([10 ** 4, 10 ** 3.8, 10 ** 3.6], rel=1e-14)


def test_read_dataset_reads_the_surveys_formats(tmp_path):
    # KMTNet: HJD - 2450000, delta flux, its error, magnitude, its error;
    # the magnitudes read, the epochs made full, commented rows skipped.
    kmt = ce.read_dataset(SAMPLES / "kmt_sample.pysis", band="I")
    assert kmt.t.tolist() == [2458171.20494, 2458172.19955, 2458179.18080, 2458179.18526, 2458188.17348]
    assert kmt.magnitudes == pytest.approx([19.1618, 20.0739, 17.8480, 14.3344, 20.0724], abs=1e-12)
    assert kmt.magnitude_errors[0] == pytest.approx(0.139613, rel=1e-12)
    # OGLE: HJD, I, error, then seeing and sky.
    ogle = ce.read_dataset(SAMPLES / "ogle_sample.dat", band="I", format="ogle", name="OGLE")
    assert (ogle.name, ogle.t[0], ogle.magnitudes[0]) == ("OGLE", 2453578.74971, pytest.approx(15.751, abs=1e-12))
    # Anything else: the columns, fluxes or magnitudes, and the time origin.
    other = tmp_path / "fluxes.txt"
    other.write_text("# flux err t\n120.0 2.0 5000.5\n130.0 2.5 5001.5\n")
    d = ce.read_dataset(other, columns=(2, 0, 1), kind="flux", offset=2450000.0)
    assert d.t.tolist() == [2455000.5, 2455001.5] and d.flux.tolist() == [120.0, 130.0]
    assert d.flux_error.tolist() == [2.0, 2.5]


@pytest.mark.parametrize("text, options, message", [
    (b"\x89PNG\r\n\x1a\n\x00\x00", {}, "not a text light curve"),
    ("1.0 15.0 0.01\n2.0 x 0.02\n", {}, r"line 2, column 2 \(magnitude\): 'x' is not a number"),
    ("1.0 15.0 0.01\n2.0 15.0\n", {}, "line 2 has 2 column"),
    ("1.0 15.0 0.01\n2.0 15.0 nan\n", {}, r"line 2, column 3 \(error\) is nan"),
    ("1.0 15.0 0.01\n2.0 15.0 0\n", {}, r"line 2, column 3 \(error\) is 0; errors must be positive"),
    ("1.0 15.0 -0.1\n", {}, r"line 1, column 3 \(error\) is -0.1"),
    ("1.0 -900 0.1\n", {}, "line 1, column 2 .* gives no finite flux"),
    ("8171.2 -1844.8 413.8 19.16\n", {"format": "kmt"}, "line 1 has 4 column.*columns 1, 4, 5"),
    ("# nothing\n", {}, "no data rows"),
    ("1.0 15.0 0.01\n", {"format": "fits"}, "unknown format 'fits'"),
    ("1.0 15.0 0.01\n", {"kind": "counts"}, "kind must be 'magnitude' or 'flux'"),
])
def test_a_file_that_does_not_fit_its_format_is_refused_naming_the_place(tmp_path, text, options, message):
    path = tmp_path / "data.dat"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    with pytest.raises(ValueError, match=message) as raised:
        ce.read_dataset(path, **options)
    assert "unknown format" in message or "kind must" in message or str(path) in str(raised.value)
