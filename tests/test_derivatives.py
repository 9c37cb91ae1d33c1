"""The light curves' derivatives: against mpmath, against central differences
of the values (the chain of units and rows), at the limb, with the values
bit for bit, and on bad input."""

import json
import math

import numpy as np
import pytest

import caustix

from conftest import REFERENCE

LAWS = {
    "uniform": [],
    "linear": [0.6],
    "quadratic": [0.4, 0.25],
    "square-root": [0.3, 0.4],
    "logarithmic": [0.5, 0.2],
    "power-2": [0.6, 0.6],
    "claret": [0.5, -0.3, 0.6, -0.2],
}
TABLES = {name: (t["bl"], t["bf"]) for name, t in json.load(open(REFERENCE / "flux_maps.json"))["tables"].items()}


def derivatives(function, profile, coefficients, l, re, rstar):
    """The rows of one call, as a NumPy array (rows by separations)."""
    if function == "witt_mao_derivatives":
        rows = caustix.witt_mao_derivatives(l, re, rstar)
    elif function == "limb_darkened_derivatives":
        rows = caustix.limb_darkened_derivatives(l, re, rstar, profile, coefficients)
    else:
        rows = caustix.integrated_flux_map_heyrovsky_derivatives(l, re, rstar, *TABLES[profile])
    return np.array(rows)


def values(function, profile, coefficients, l, re, rstar):
    if function == "witt_mao_derivatives":
        return caustix.witt_mao_magnification(l, re, rstar)
    if function == "limb_darkened_derivatives":
        return caustix.limb_darkened_magnification(l, re, rstar, profile, coefficients)
    return caustix.integrated_flux_map_heyrovsky_magnification(l, re, rstar, *TABLES[profile])


def test_derivatives_agree_with_mpmath(reference, tolerance):
    # tests/reference/derivatives.csv: central differences of independent
    # 34-digit quadratures. Each error is relative to the derivative or, where
    # that is small, to the curve's own scale: A / u for d/du, A / rho for
    # d/drho and |A - 1| for a coefficient.
    rows = reference("derivatives.csv")
    curves = {}
    for row in rows:
        key = (row["function"], row["profile"], str(row["coefficients"]), row["l"], row["rho"])
        curves.setdefault(key, {})[row["quantity"]] = row["value"]
    worst = {}
    for (function, profile, coefficients, l, rho), expected in curves.items():
        c = [float(v) for v in coefficients.split()]
        got = derivatives(function, profile, c, [l], 1.0, rho)[:, 0]
        a = expected["A"]
        tolerance.check("derivatives.csv", "values", abs(got[0] - a) / a, (function, profile, l, rho))
        if l == 0:
            assert got[1] == 0.0
        for i, quantity in enumerate(["du", "drho"] + [f"a{k}" for k in range(len(c))], start=1):
            if quantity == "du" and l == 0:
                continue
            scale = a / (l * rho) if quantity == "du" else a / rho if quantity == "drho" else abs(a - 1)
            error = abs(got[i] - expected[quantity]) / max(abs(expected[quantity]), scale)
            kind = "coefficients" if quantity.startswith("a") else quantity
            key = (function, kind)
            worst[key] = max(worst.get(key, (0.0, None)), (error, (profile, l, rho, quantity)), key=lambda w: w[0])
    for (function, kind), (error, where) in worst.items():
        tolerance.check("derivatives.csv", f"{function} {kind}", error, where)


# Smooth points: inside the star, outside it near and far; rho = rstar / re
# with re != 1, so that a mix-up of the units shows.
SMOOTH = [0.3, 0.8, 1.6, 4.0]
RE, RSTAR = 2.0, 0.2


def central(f, x, h):
    return (f(x + h) - f(x - h)) / (2 * h)


@pytest.mark.parametrize("function, profile", [("witt_mao_derivatives", "")]
                         + [("limb_darkened_derivatives", law) for law in LAWS]
                         + [("integrated_flux_map_heyrovsky_derivatives", t) for t in ("step at 0.6", "one entry")])
def test_derivatives_are_those_of_the_values(function, profile):
    # A check of the chain, not of accuracy: each row against a central
    # difference of the value function in u at fixed rho, in rho at fixed u
    # and in each coefficient.
    coefficients = LAWS.get(profile, [])
    rho = RSTAR / RE
    got = derivatives(function, profile, coefficients, SMOOTH, RE, RSTAR)
    for j, l in enumerate(SMOOTH):
        u = l * rho

        def value(l_, rstar=RSTAR, c=coefficients):
            return values(function, profile, c, [l_], RE, rstar)[0]

        h = 1e-6
        expected = [central(lambda u_: value(u_ / rho), u, h * rho),
                    central(lambda rho_: value(u / rho_, rho_ * RE), rho, h * rho)]
        for k in range(len(coefficients)):
            def in_coefficient(x, k=k):
                c = list(coefficients)
                c[k] = x
                return value(l, c=c)
            expected.append(central(in_coefficient, coefficients[k], h))
        scale = [got[0, j] / u, got[0, j] / rho] + [abs(got[0, j] - 1)] * len(coefficients)
        for i, (e, s) in enumerate(zip(expected, scale), start=1):
            assert abs(got[i, j] - e) <= 1e-6 * max(abs(e), s), (l, i, got[i, j], e)


def test_the_value_row_is_the_value_function_bit_for_bit():
    l = np.concatenate([[0.0, 1e-9, 0.5, 0.999, 1.0, 1.001], np.linspace(0.0, 3.0, 301), np.geomspace(2.4, 1e5, 60)])
    for rstar in (1e-4, 0.1, 1.0):
        assert np.array_equal(derivatives("witt_mao_derivatives", "", [], l, 1.0, rstar)[0],
                              values("witt_mao_derivatives", "", [], l, 1.0, rstar))
        for law, c in LAWS.items():
            assert np.array_equal(derivatives("limb_darkened_derivatives", law, c, l, 1.0, rstar)[0],
                                  values("limb_darkened_derivatives", law, c, l, 1.0, rstar)), (law, rstar)
        for table in TABLES:
            got = derivatives("integrated_flux_map_heyrovsky_derivatives", table, [], l, 1.0, rstar)[0]
            expected = values("integrated_flux_map_heyrovsky_derivatives", table, [], l, 1.0, rstar)
            assert np.array_equal(got, expected, equal_nan=True), (table, rstar)


def test_bands_and_positions_do_not_change_an_entry():
    # Each band's block is the band computed alone, and each separation's
    # column the separation computed alone, bit for bit.
    l = [0.5, 3.0, 0.999, 1.2, 30.0]
    bands = [[0.5, 0.6], [0.3, 0.9], [0.5, 0.6]]
    together = np.array(caustix.limb_darkened_derivatives(l, 1.0, 0.1, "power-2", bands))
    for b, band in enumerate(bands):
        alone = np.array(caustix.limb_darkened_derivatives(l, 1.0, 0.1, "power-2", band))
        assert np.array_equal(together[b], alone)
        for j, x in enumerate(l):
            single = np.array(caustix.limb_darkened_derivatives([x], 1.0, 0.1, "power-2", band))
            assert np.array_equal(single[:, 0], alone[:, j])


def test_at_the_limb_the_derivatives_diverge_unless_the_limb_is_dark():
    inf = math.inf
    # Exactly on the limb: -inf in u, +inf in rho, for a limb that is lit.
    assert np.array(caustix.witt_mao_derivatives([1.0], 1.0, 0.1))[1:, 0].tolist() == [-inf, inf]
    for law, c in LAWS.items():
        got = np.array(caustix.limb_darkened_derivatives([1.0], 1.0, 0.1, law, c))[:, 0]
        assert got[1:3].tolist() == [-inf, inf], law
        assert np.isfinite(got[0]) and np.isfinite(got[3:]).all(), law
    # A limb that is dark (the linear law with coefficient 1) gives finite ones.
    got = np.array(caustix.limb_darkened_derivatives([1.0], 1.0, 0.1, "linear", [1.0]))[:, 0]
    assert np.isfinite(got).all()
    # A table's step at the lens: the sign is the step's (brightness inside
    # less outside); none where a table's radius has no step.
    down = np.array(caustix.integrated_flux_map_heyrovsky_derivatives([0.6], 1.0, 0.1, *TABLES["step at 0.6"]))
    assert down[1:, 0].tolist() == [-inf, inf]
    up = np.array(caustix.integrated_flux_map_heyrovsky_derivatives([0.2], 1.0, 0.1, *TABLES["starts at 0.2"]))
    assert up[1:, 0].tolist() == [inf, -inf]
    smooth = np.array(caustix.integrated_flux_map_heyrovsky_derivatives([0.3], 1.0, 0.1, *TABLES["step at 0.6"]))
    assert np.isfinite(smooth).all()
    # Just off the limb the derivatives are finite and grow, logarithmically,
    # towards the divergence's signs on either side.
    l = [1 - 1e-3, 1 - 1e-9, 1 + 1e-9, 1 + 1e-3]
    near = np.array(caustix.limb_darkened_derivatives(l, 1.0, 0.1, "quadratic", [0.4, 0.25]))
    assert np.isfinite(near).all()
    assert near[1, 1] < near[1, 0] < 0 and near[1, 2] < near[1, 3] < 0
    assert near[2, 1] > near[2, 0] and near[2, 2] > near[2, 3]


NAN = math.nan


@pytest.mark.parametrize("value_function, derivative_function, args", [
    ("witt_mao_magnification", "witt_mao_derivatives", ([0.5], "x", 0.1)),
    ("witt_mao_magnification", "witt_mao_derivatives", ([0.5, 1j], 1.0, 0.1)),
    ("witt_mao_magnification", "witt_mao_derivatives", ([0.5],)),
    ("limb_darkened_magnification", "limb_darkened_derivatives", ([0.5], 1.0, 0.1, "cubic", [0.4])),
    ("limb_darkened_magnification", "limb_darkened_derivatives", ([0.5], 1.0, 0.1, "quadratic", [0.4])),
    ("limb_darkened_magnification", "limb_darkened_derivatives", ([0.5], 1.0, 0.1, "power-2", [[0.4, 0.5], [0.1]])),
    ("limb_darkened_magnification", "limb_darkened_derivatives", ([0.5], 1.0, 0.1, "linear", [NAN])),
    ("integrated_flux_map_heyrovsky_magnification", "integrated_flux_map_heyrovsky_derivatives",
     ([0.5], 1.0, 0.1, [0.5, 0.2], [1.0, 1.0])),
    ("integrated_flux_map_heyrovsky_magnification", "integrated_flux_map_heyrovsky_derivatives",
     ([0.5], 1.0, 0.1, [0.5, 0.6], [1.0])),
])
def test_bad_input_is_refused_as_by_the_values(value_function, derivative_function, args):
    def failure(name):
        with pytest.raises(BaseException) as info:
            getattr(caustix, name)(*args)
        return type(info.value), str(info.value).replace(value_function, "F").replace(derivative_function, "F"), \
            getattr(info.value, "__notes__", None)
    assert failure(derivative_function) == failure(value_function)


def test_nan_where_the_value_is_nan():
    l = [-1.0, NAN, math.inf, 0.5]
    for rows in (caustix.witt_mao_derivatives(l, 1.0, 0.1),
                 caustix.limb_darkened_derivatives(l, 1.0, 0.1, "claret", LAWS["claret"]),
                 caustix.integrated_flux_map_heyrovsky_derivatives(l, 1.0, 0.1, *TABLES["step at 0.6"])):
        rows = np.array(rows)
        assert np.isnan(rows[:, :3]).all() and np.isfinite(rows[:, 3]).all()
    # A bad radius, on the limb too: NaN in every row, not the limb's infinities.
    for rstar in (NAN, 0.0, math.inf):
        rows = np.array(caustix.limb_darkened_derivatives([1.0, 0.5], 1.0, rstar, "linear", [0.6]))
        assert np.isnan(rows).all(), rstar
        rows = np.array(caustix.integrated_flux_map_heyrovsky_derivatives([1.0, 0.5], 1.0, rstar, [0.0, 1.0],
                                                                          [1.0, 0.5]))
        assert np.isnan(rows).all(), rstar
    # A star of no flux: its value is NaN and so is every derivative.
    rows = np.array(caustix.integrated_flux_map_heyrovsky_derivatives([0.5, 5.0], 1.0, 0.1, [0.2, 0.4], [0.0, 0.0]))
    assert np.isnan(rows).all()


def centre_curvature(profile, rho):
    """c with dA/du = c u + O(u^3) at the centre, from the profile as nested
    uniform disks by parts (scipy's quadrature, nothing of caustix's): a
    disk of radius r has c = -8 / (r^3 (r^2 + 4)^(3/2)), and
    c = (I(rho) pi rho^2 c(rho) - int_0^rho I'(r) pi r^2 c(r) dr) / F."""
    from scipy.integrate import quad

    def disk(r):
        return -8.0 / (r**3 * (r * r + 4.0) ** 1.5)

    if profile == "uniform":
        return disk(rho)
    if profile == "linear":
        a = 0.6
        # I' = -a x / (rho sqrt(1 - x^2)), x = sin(theta) takes out the rim's 1 / sqrt.
        inner = quad(lambda t: (rho * rho * math.sin(t) ** 2 + 4.0) ** -1.5, 0.0, math.pi / 2, epsabs=0.0,
                     epsrel=1e-13)[0]
        rim = (1.0 - a) * math.pi * rho**2 * disk(rho)
        return (rim - 8.0 * math.pi * a / rho * inner) / (math.pi * rho**2 * (1.0 - a / 3.0))
    # The table [0, 0.5, 1] -> [1, 1, 0.5]: flat at the centre, slope -1 from
    # 0.5, a step of 0.5 at the rim.
    inner = quad(lambda x: -math.pi * (rho * x) ** 2 * disk(rho * x), 0.5, 1.0, epsabs=0.0, epsrel=1e-13)[0]
    flux = 2.0 * math.pi * rho**2 * (0.125 + quad(lambda x: x * (1.5 - x), 0.5, 1.0)[0])
    return (0.5 * math.pi * rho**2 * disk(rho) - inner) / flux


@pytest.mark.parametrize("function, profile", [("witt_mao_derivatives", "uniform"),
                                               ("limb_darkened_derivatives", "linear"),
                                               ("integrated_flux_map_heyrovsky_derivatives", "flat centre")])
@pytest.mark.parametrize("rho", [0.01, 0.5])
def test_next_to_the_centre_du_goes_to_zero_as_the_curvature_says(function, profile, rho):
    # A is even in u: dA/du = c u + O(u^3). Forming it from K and E lost
    # 16 eps / m^2 of it (m of order l): 2e-5 at l = 1e-6, the sign below
    # 1e-12.
    l = np.array([1e-300, 1e-200, 1e-100, 1e-30, 1e-14, 1e-12, 1e-10, 1e-8, 1e-6])
    if function == "integrated_flux_map_heyrovsky_derivatives":
        rows = np.array(caustix.integrated_flux_map_heyrovsky_derivatives(l, 1.0, rho, [0.0, 0.5, 1.0],
                                                                          [1.0, 1.0, 0.5]))
    else:
        rows = derivatives(function, profile, LAWS.get(profile, []), l, 1.0, rho)
    expected = centre_curvature(profile, rho) * rho * l
    # c l's own error is of order l^2 relative.
    assert np.all(np.abs(rows[1] - expected) <= (1e-10 + 10.0 * l * l) * np.abs(expected))


def test_a_cone_at_the_centre_gives_du_as_l_log_l():
    # A table with a slope at the centre: dA/du = l (alpha ln l + beta), the
    # same alpha between every two separations down to 1e-300.
    l = np.array([1e-300, 1e-200, 1e-100, 1e-50, 1e-20, 1e-12, 1e-8])
    rows = np.array(caustix.integrated_flux_map_heyrovsky_derivatives(l, 1.0, 0.01, [0.0, 0.5, 1.0],
                                                                      [1.0, 0.8, 0.4]))
    ratio = rows[1] / l
    alpha = np.diff(ratio) / np.diff(np.log(l))
    assert np.all(np.abs(alpha / alpha[-1] - 1.0) < 1e-10)
