"""caustix_events: the layer in Einstein radii against the native functions,
the point source, the data reader, a fit, and bad input."""

import math
import pathlib

import numpy as np
import pytest
from scipy.optimize._numdiff import approx_derivative

import caustix
import caustix_events as ce

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "MB08310"
U = np.array([0.0, 0.004, 0.0099, 0.01, 0.0101, 0.02, 0.3, 5.0])
RHO = 0.01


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


@pytest.mark.parametrize("call, message", [
    (lambda: ce.magnification([0.1, -0.2], 0.01), "u must not be negative; it is at index 1"),
    (lambda: ce.magnification(0.1, -0.01), "rho must be a number >= 0"),
    (lambda: ce.magnification(0.1, math.nan), "rho must be a number >= 0"),
    (lambda: ce.magnification(0.1, 0.01, "cubic", [0.1]), "unknown limb-darkening law 'cubic'"),
    (lambda: ce.magnification(0.1, 0.01, "linear", [0.1, 0.2]), "band 0: the linear law takes 1 coefficient"),
    (lambda: ce.magnification(0.1, 0.0, "linear", [math.nan]), "band 0: .*coefficient u"),
    (lambda: ce.PointLens(0.0, -0.1, 10.0), "u0 must not be negative"),
    (lambda: ce.PointLens(0.0, 0.1, 0.0), "tE must be positive"),
    (lambda: ce.PointLens(0.0, 0.1, 10.0, rho=0.01, t_star=0.1), "give rho or t_star, not both"),
])
def test_bad_input_is_a_value_error_naming_it(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("source", [{"rho": 0.01}, {"t_star": 0.2}])
def test_the_events_jacobian_is_that_of_its_magnification(source):
    # Rows (t0, u0, tE, rho or t_star, the coefficients) against central
    # differences; epochs across the source, none on its limb.
    t = np.linspace(-0.5, 0.5, 41) + 0.0013
    base = dict(t0=0.0, u0=0.004, tE=20.0, **source)
    law, coefficients = "quadratic", [0.4, 0.25]
    lens = ce.PointLens(**base)
    a, jacobian = lens.jacobian(t, law, coefficients)
    assert np.array_equal(a, lens.magnification(t, law, coefficients))
    names = list(lens.parameters)

    def curve(p):
        values = dict(zip(names, p[:4]))
        return ce.PointLens(**values).magnification(t, law, p[4:])

    p = np.array([base[n] for n in names] + coefficients)
    numerical = approx_derivative(curve, p, method="3-point", rel_step=1e-7).T
    scale = np.abs(numerical).max(axis=1, keepdims=True)
    assert np.all(np.abs(jacobian - numerical) <= 1e-5 * scale)


def test_the_profiled_residuals_jacobian_is_theirs():
    # Two data sets with their fluxes solved linearly: the residuals'
    # Jacobian through the fluxes' own change, against central differences.
    t = np.concatenate([np.linspace(-1.0, 1.0, 30), np.linspace(-0.1, 0.1, 20)])
    rng = np.random.default_rng(5)
    sigma = np.full(t.size, 0.01)
    flux = 1.5 * ce.PointLens(0.0, 0.01, 10.0, rho=0.02).magnification(t, "linear", [0.6]) + 0.2
    flux += sigma * rng.standard_normal(t.size)
    starts = np.array([0, 30])

    def residuals(p):
        a = ce.PointLens(*p[:3], rho=p[3]).magnification(t, "linear", [0.6])
        return ce.profiled_residuals(a, flux, sigma, starts)[0]

    p = np.array([0.003, 0.012, 9.0, 0.021])
    a, da = ce.PointLens(*p[:3], rho=p[3]).jacobian(t, "linear", [0.6])
    r, jacobian = ce.profiled_residuals(a, flux, sigma, starts, da[:4])
    assert np.array_equal(r, residuals(p))
    numerical = approx_derivative(residuals, p, method="3-point", rel_step=1e-5)
    scale = np.abs(numerical).max(axis=0)
    assert np.all(np.abs(jacobian - numerical) <= 1e-6 * scale)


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
    plain.write_text("1.0 15.0 0.01\n2.0 x 0.02\n")
    with pytest.raises(ValueError, match="line 2 is not three numbers"):
        ce.read_dataset(plain)


def simulated(seed, t0=0.0, u0=0.0015, tE=25.0, rho=0.005):
    """Two telescopes in two bands: a survey's cadence and a follow-up over the peak."""
    rng = np.random.default_rng(seed)
    lens = ce.PointLens(t0, u0, tE, rho=rho)
    laws = {"I": ("linear", [0.52]), "V": ("linear", [0.7])}
    sets = []
    for name, band, t, f_s, f_b in [("survey", "I", rng.uniform(-50, 50, 200), 1.0, 0.3),
                                    ("follow-up", "V", rng.uniform(-0.4, 0.4, 150), 2.0, 0.1)]:
        t = np.sort(t)
        model = f_s * lens.magnification(t, *laws[band]) + f_b
        sigma = 0.004 * model + 0.01
        sets.append(ce.Dataset(name, band, t, model + sigma * rng.standard_normal(t.size), sigma))
    return sets, laws, dict(t0=t0, u0=u0, tE=tE, rho=rho, t_star=rho * tE)


def test_a_fit_from_the_data_recovers_a_simulated_event(tmp_path):
    sets, laws, truth = simulated(11)
    result = ce.fit(sets, laws)
    for name, value in truth.items():
        pull = (result.params[name] - value) / result.errors[name]
        assert abs(pull) < 3.0, (name, pull)
    assert result.chi2 / result.dof < 1.3
    assert result.dof == 350 - 4 - 4
    assert sum(result.chi2_per_dataset.values()) == pytest.approx(result.chi2, rel=1e-12)
    # t_star's error from the covariance of rho and tE, which are correlated.
    c, rho, t_e = result.covariance, result.params["rho"], result.params["tE"]
    assert result.errors["t_star"] == pytest.approx(
        math.sqrt(t_e**2 * c[3, 3] + rho**2 * c[2, 2] + 2 * rho * t_e * c[2, 3]), rel=1e-12)
    assert c[2, 3] != 0.0
    path = tmp_path / "fit.png"
    result.plot(path)
    assert path.stat().st_size > 10000


@pytest.mark.parametrize("change, message", [
    (lambda s: s[0].flux_error.__setitem__(3, math.nan), "data set 'survey': non-finite epoch, flux or error in 1 row"),
    (lambda s: s[1].flux_error.__setitem__(5, 0.0), "data set 'follow-up': error not positive in 1 row.*: 5"),
    (lambda s: s.__setitem__(0, ce.Dataset("survey", "I", s[0].t, s[0].flux[:-1], s[0].flux_error)),
     "epochs, fluxes and errors must be as many; they are 200, 199 and 200"),
    (lambda s: s.__setitem__(1, ce.Dataset("follow-up", "R", s[1].t, s[1].flux, s[1].flux_error)),
     "data set 'follow-up' is in band 'R', which has no law"),
    (lambda s: s.__setitem__(1, ce.Dataset("survey", "V", s[1].t, s[1].flux, s[1].flux_error)),
     "two data sets are named 'survey'"),
    (lambda s: s.__setitem__(slice(None), [ce.Dataset(d.name, d.band, d.t[:4], d.flux[:4], d.flux_error[:4])
                                           for d in s]), "needs more than 8 epochs"),
    (lambda s: s.__setitem__(slice(None), [ce.Dataset(d.name, d.band, d.t, np.ones(d.t.size), d.flux_error)
                                           for d in s]), "every light curve is flat"),
])
def test_data_a_fit_cannot_use_is_refused_by_name(change, message):
    sets, laws, _ = simulated(3)
    change(sets)
    with pytest.raises(ValueError, match=message):
        ce.fit(sets, laws)
