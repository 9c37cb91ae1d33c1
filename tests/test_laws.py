"""Limb-darkening laws: any law and coefficients, several bands in one pass."""

import math
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import caustix
from caustix import limb_darkened_magnification as law_curve

GRID = [0.0, 1e-6, 0.2, 0.7, 0.999, 0.99959, 1.0, 1.0001, 1.001, 1.3, 3.0, 30.0]


def test_every_law_agrees_with_the_mpmath_light_curve(reference, tolerance):
    # tests/reference/laws.csv: a double integral about the lens of each law,
    # rho from 1e-4 to 0.5, from the centre through the limb to l = 3.
    worst = {}
    for row in reference("laws.csv"):
        coefficients = [float(c) for c in str(row["coefficients"]).split()] if row["coefficients"] != "" else []
        got = law_curve([row["l"]], 1.0, row["rho"], row["law"], coefficients)[0]
        error = abs(got - row["value"]) / row["value"]
        worst[row["law"]] = max(worst.get(row["law"], (0.0, None)), (error, row), key=lambda w: w[0])
    assert len(worst) == 7
    for law, (error, row) in worst.items():
        tolerance.check("laws.csv", "law", error, f"{law}: {row}")


@pytest.mark.parametrize("rho", [1e-4, 0.01, 0.5])
def test_linear_law_is_the_fixed_law_curve(rho):
    # The fixed-law operation divides by the literal 2.5132741228717936,
    # 1.6e-14 below the law's flux 0.8 pi.
    fixed = caustix.integrated_heyrovsky_magnification(GRID, 1.0, rho)
    assert law_curve(GRID, 1.0, rho, "linear", [0.6]) == pytest.approx(fixed, rel=2e-14)


def test_uniform_law_is_the_uniform_disk():
    uniform = caustix.witt_mao_magnification(GRID, 1.0, 0.01)
    assert law_curve(GRID, 1.0, 0.01, "uniform", []) == pytest.approx(uniform, rel=3e-14)


@pytest.mark.parametrize("rho, separations", [
    (1e-4, [0.0, 1e-8, 0.5, 1.0 - 1e-12, 1.0, 1.0 + 1e-12, 1.5]),
    # Inside the star the tables change piece at l = 1/2, sqrt(1/2) and
    # sqrt(3/4).
    (0.1, [0.0, 0.3, 0.5 - 1e-9, 0.5 + 1e-9, 0.5**0.5 - 1e-9, 0.5**0.5 + 1e-9, 0.75**0.5 - 1e-9,
           0.75**0.5 + 1e-9, 0.999, 1.0, 1.001, 2.0]),
    # Outside the star the series change form at l = sqrt(4/3), sqrt 2 and 2
    # and stop at l = 7/3.
    (0.3, [1.0 + 1e-9, 1.2, (4 / 3)**0.5 - 1e-9, (4 / 3)**0.5 + 1e-9, 2**0.5 - 1e-9, 2**0.5 + 1e-9, 2.0 - 1e-9,
           2.0 + 1e-9, 7 / 3 - 1e-9, 7 / 3 + 1e-9]),
    # The tables stop where they would need more than 16 terms, at
    # rho (1 + l) = 2^(-9/16): l = 1.70776 here.
    (0.25, [1.6, 1.7076, 1.7079, 1.8]),
    # The closed forms stop where rho (1 + l) passes 1: l = 2/3 here.
    (0.6, [0.0, 0.5, 2 / 3 - 1e-9, 2 / 3 + 1e-9, 0.9, 1.0]),
])
@pytest.mark.parametrize("law, coefficients, power", [
    ("linear", [0.6], [0.6, 1.0]),
    ("linear", [1.0], [1.0, 1.0]),
    ("claret", [0.0, 0.0, 0.0, 0.6], [0.6, 2.0]),
    ("claret", [0.0, 0.0, 0.0, 1.0], [1.0, 2.0]),
    ("claret", [0.6, 0.0, 0.0, 0.0], [0.6, 0.5]),
    ("square-root", [0.0, 0.9], [0.9, 0.5]),
    ("claret", [0.0, 0.0, 0.6, 0.0], [0.6, 1.5]),
    ("claret", [0.0, 0.0, 0.9, 0.0], [0.9, 1.5]),
])
def test_the_laws_as_disks_meet_their_rings(rho, separations, law, coefficients, power):
    # Near the star the laws but power-2 are summed as disks of brightness 1,
    # mu, mu^2, sqrt(mu) and mu^(3/2) (their series in closed form or
    # tabulated); power-2 of the same profile is integrated over rings.
    # Values and slopes agree on both sides of every switch, and on the limb
    # the slopes are finite where the rim is dark.
    # (The rings give the slopes 1e-12 from a dark limb to 2e-12.)
    as_disks = caustix.limb_darkened_derivatives(separations, 1.0, rho, law, coefficients)
    as_rings = caustix.limb_darkened_derivatives(separations, 1.0, rho, "power-2", power)
    assert as_disks[0] == pytest.approx(as_rings[0], rel=1e-14)
    # Within 1e-9 of the limb the rings' slopes are 5e-8 off (next to a
    # rim with a singular slope): the test above checks the disks there.
    apart = [abs(x - 1.0) > 1e-9 for x in separations]
    for row in (1, 2):
        finite = [math.isfinite(x) for x in as_rings[row]]
        assert [math.isfinite(x) for x in as_disks[row]] == finite
        assert [x for x, keep in zip(as_disks[row], apart) if keep] == pytest.approx(
            [x for x, keep in zip(as_rings[row], apart) if keep], rel=5e-12, abs=1e-12 / rho)
    values = law_curve(separations, 1.0, rho, law, coefficients)
    assert values == as_disks[0]


@pytest.mark.parametrize("l", [1.0 - 1e-12, 1.0, 1.0 + 1e-12])
@pytest.mark.parametrize("law, coefficients, nu", [
    ("linear", [1.0], 0.5),
    ("square-root", [0.0, 1.0], 0.25),
    ("claret", [0.0, 0.0, 1.0, 0.0], 0.75),
    ("claret", [0.0, 0.0, 0.0, 1.0], 1.0),
    pytest.param("power-2", [1.0, 0.5], 0.25, marks=pytest.mark.xfail(
        strict=True, reason="at the limb the rings miss a dark rim's singular slope")),
])
def test_the_slope_at_the_limb_of_a_dark_rim(law, coefficients, nu, l):
    # A brightness (1 - r^2)^nu, dark at the rim, has a finite slope dA/du
    # at and next to the limb: A = (nu + 1) M, the series'
    # dM/du = sum_k a_k rho^(2k-2) G_k'(l), with (a = 1/2 - k)
    #   G_k = C_k 2F1(a, -k-1/2-nu; 1; l^2) inside (on the limb, G_k'(1) by
    #   Gauss's theorem) and l^(2k-1) 2F1(a, a; nu+2; 1/l^2) / (nu + 1) out.
    # The disks give it (the uniform disk's rings only its finite part,
    # which cancels); power-2's rings miss it by 1e-3 on the limb and 5e-8
    # 1e-12 inside it.
    mp = pytest.importorskip("mpmath").MPContext()
    mp.dps = 30
    rho, nu, x, half = mp.mpf("0.1"), mp.mpf(nu), mp.mpf(l), mp.mpf(1) / 2
    series = mp.taylor(lambda t: (1 + t / 2) / mp.sqrt(1 + t / 4), 0, 30)
    slope = 0
    for k in range(30):
        a, b = half - k, -k - half - nu
        if x <= 1:
            c_k = mp.gamma(k + half) * mp.gamma(nu + 1) * mp.rgamma(k + nu + 1.5)
            g = 2 * x * c_k * a * b * mp.hyp2f1(a + 1, b + 1, 2, x * x)
        else:
            y = 1 / (x * x)
            f = mp.hyp2f1(a, a, nu + 2, y)
            df = a * a / (nu + 2) * mp.hyp2f1(a + 1, a + 1, nu + 3, y)
            g = x ** (2 * k - 2) / (nu + 1) * ((2 * k - 1) * f - 2 * y * df)
        slope += series[k] * rho ** (2 * k - 2) * g
    got = caustix.limb_darkened_derivatives([l], 1.0, 0.1, law, coefficients)[1][0]
    assert got == pytest.approx(float((nu + 1) * slope), rel=1e-13)


@pytest.mark.parametrize("rho, separations", [(0.01, [0.0, 0.6, 0.9, 0.9999, 1.0, 1.0001, 1.2, 2.0]),
                                              (0.2, [0.3, 0.8, 1.1, 1.5, 1.8])])
def test_the_mu_log_mu_disk_meets_the_rings(rho, separations):
    # The logarithmic law's mu ln mu is d mu^alpha / d alpha at alpha = 1:
    # its disk's magnification M from power-2's slope in alpha, which the
    # rings integrate. With c = 1: A F = pi A_u - (pi - pi M_alpha) and
    # F = pi - pi / 3, so pi dM_alpha/dalpha = F dA/dalpha + A dF/dalpha,
    # with dF/dalpha = -2 pi / 9 (the moment of mu ln mu).
    power = np.array(caustix.limb_darkened_derivatives(separations, 1.0, rho, "power-2", [1.0, 1.0]))
    flux = 2 * math.pi / 3
    m = (flux * power[4] - power[0] * 2 * math.pi / 9) / math.pi
    uniform = np.array(law_curve(separations, 1.0, rho, "uniform", []))
    f = 0.7
    expected = (uniform - f * m) / (1 + 2 * f / 9)
    assert law_curve(separations, 1.0, rho, "logarithmic", [0.0, f]) == pytest.approx(expected, rel=1e-14)


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("command, header", [
    (["generate_disk_potentials.py", "mu"], "mu_disk_exterior.h"),
    (["generate_disk_potentials.py", "mu2"], "mu2_disk_polynomials.h"),
    (["generate_disk_tables.py"], "disk_potential_tables.h"),
])
def test_the_disks_potentials_are_what_their_generators_write(command, header):
    # The mu and mu^2 disks' potentials are polynomials found exactly in
    # rationals, the others' Chebyshev series in mpmath; the committed
    # headers are the generators' output.
    root = pathlib.Path(__file__).resolve().parents[1]
    written = subprocess.run([sys.executable, str(root / "tools" / command[0]), *command[1:]],
                             capture_output=True, text=True, check=True, timeout=600).stdout
    assert written == (root / "src" / "kernels" / header).read_text()


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("law, coefficients, nu, derivative", [
    ("claret", [0.7, 0.0, 0.0, 0.0], (1, 4), False),
    ("claret", [0.0, 0.0, 0.7, 0.0], (3, 4), False),
    ("logarithmic", [0.0, 0.7], (1, 2), True),
])
def test_the_tabulated_disks_meet_their_hypergeometric_series(law, coefficients, nu, derivative):
    # Away from the points the tables were fitted on: the near-field series
    # sum_k a_k rho^(2k-1) G_k(l) of the law's disks in 24-digit mpmath, with
    # G_k of (1 - r^2)^nu its 2F1 (and d/dnu / 2 of it for mu ln mu).
    mp = pytest.importorskip("mpmath").MPContext()
    mp.dps = 24
    half = mp.mpf(1) / 2
    a_k = mp.taylor(lambda x: (1 + x / 2) / mp.sqrt(1 + x / 4), 0, 40)

    def potential(k, l, n):
        if l <= 1:
            scale = mp.gamma(k + half) * mp.gamma(n + 1) * mp.rgamma(k + n + 1.5)
            return scale * mp.hyp2f1(half - k, -k - half - n, 1, l * l)
        return l ** (2 * k - 1) / (n + 1) * mp.hyp2f1(half - k, half - k, n + 2, 1 / (l * l))

    n = mp.mpf(nu[0]) / nu[1]

    def series(u, rho, g):
        l, total = u / rho, 0
        for k in range(40):
            term = a_k[k] * rho ** (2 * k - 1) * g(k, l)
            total += term
            if abs(term) < 1e-22 * abs(total):
                return total
        raise AssertionError("the series did not converge")

    def disk(k, l):
        return mp.diff(lambda m: potential(k, l, m), n) / 2 if derivative else potential(k, l, n)

    c = mp.mpf("0.7")

    def curve(u, rho):
        uniform = series(u, rho, lambda k, l: potential(k, l, 0))
        if derivative:  # 1 - c mu ln mu, its flux pi (1 + 2c/9)
            return (uniform - c * series(u, rho, disk)) / (1 + 2 * c / 9)
        # 1 - c (1 - mu^(2 nu)), its flux pi (1 - c nu / (nu + 1))
        return (uniform - c * (uniform - series(u, rho, disk))) / (1 - c * n / (n + 1))

    for rho, separations in [(0.01, [0.13, 0.61, 0.8, 0.97, 1.004, 1.2, 1.6, 1.9]), (0.2, [0.37, 1.31])]:
        got = caustix.limb_darkened_derivatives(separations, 1.0, rho, law, coefficients)
        r = mp.mpf(rho)
        for i, l in enumerate(separations):
            u = mp.mpf(l) * r
            value = curve(u, r)
            slopes = (mp.diff(lambda x: curve(x, r), u), mp.diff(lambda x: curve(u, x), r))
            assert got[0][i] == pytest.approx(float(value), rel=2e-15)
            for row, slope in zip((1, 2), slopes):
                assert got[row][i] == pytest.approx(float(slope), rel=2e-14, abs=2e-14 / rho)


@pytest.mark.parametrize("law, bands", [
    ("linear", [[0.6], [0.45], [0.8]]),
    ("quadratic", [[0.4, 0.25], [0.3, 0.1]]),
    ("square-root", [[0.3, 0.4], [0.1, 0.6]]),
    ("logarithmic", [[0.5, 0.2], [0.7, 0.1]]),
    ("power-2", [[0.6, 0.6], [0.5, 0.6], [0.6, 0.4]]),
    ("claret", [[0.5, -0.3, 0.6, -0.2], [0.6, -0.2, 0.5, -0.1]]),
    ("uniform", [[], []]),
])
def test_each_band_is_what_a_call_with_it_alone_gives(law, bands):
    # The bands share the rings but not their coefficients: bit for bit.
    together = law_curve(GRID, 1.0, 0.02, law, bands)
    assert len(together) == len(bands)
    for band, curve in zip(bands, together):
        assert curve == law_curve(GRID, 1.0, 0.02, law, band)
    if bands[0]:
        assert law_curve(GRID, 1.0, 0.02, law, np.array(bands)) == together


@pytest.mark.parametrize("law, coefficients, exc_type, message", [
    ("cubic", [0.1], ValueError,
     "unknown limb-darkening law 'cubic'; the laws are 'uniform', 'linear', 'quadratic', 'square-root', "
     "'logarithmic', 'power-2' and 'claret'"),
    ("Linear", [0.6], ValueError, "unknown limb-darkening law 'Linear'"),
    ("linear", [0.6, 0.1], ValueError, "band 0: the linear law takes 1 coefficient (u), not 2"),
    ("uniform", [0.6], ValueError, "band 0: the uniform law takes 0 coefficients, not 1"),
    ("quadratic", [[0.4, 0.25], [0.3]], ValueError, "band 1: the quadratic law takes 2 coefficients (a, b), not 1"),
    ("claret", [0.1, 0.2, math.inf, 0.1], ValueError,
     "band 0: coefficient a3 of the claret law is inf; coefficients must be finite"),
    ("square-root", [[0.3, 0.4], [math.nan, 0.4]], ValueError,
     "band 1: coefficient c of the square-root law is nan; coefficients must be finite"),
    ("power-2", [0.6, 0.0], ValueError, "band 0: the power-2 exponent alpha is 0; it must be positive"),
    ("linear", [3.0], ValueError, "band 0: the linear law with these coefficients gives the star a total flux"),
    ("quadratic", [2.0, 3.0], ValueError, "which is not positive"),
])
def test_bad_laws_and_coefficients_are_refused(law, coefficients, exc_type, message):
    with pytest.raises(exc_type) as info:
        law_curve([0.5], 1.0, 0.1, law, coefficients)
    assert message in str(info.value)


@pytest.mark.parametrize("law, coefficients, parameter, message", [
    (1, [0.6], "law", "must be str, not int"),
    ("linear", 0.6, "coefficients", "'float' object is not an instance of 'Sequence'"),
    ("linear", ["x"], "coefficients", "must be real number, not str"),
])
def test_conversion_errors_name_the_parameter(law, coefficients, parameter, message):
    with pytest.raises(TypeError, match=message) as info:
        law_curve([0.5], 1.0, 0.1, law, coefficients)
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


def test_a_brightness_below_zero_at_the_limb_is_allowed():
    # u = 1.2: the rim is at -0.2 of the centre, the total flux 0.6 pi > 0.
    curve = law_curve(GRID, 1.0, 0.01, "linear", [1.2])
    assert all(math.isfinite(v) for v in curve)
    assert curve[0] > law_curve([0.0], 1.0, 0.01, "linear", [0.6])[0]


def test_non_finite_separations_give_nan():
    curve = law_curve([math.nan, -1.0, math.inf, 0.5], 1.0, 0.1, "quadratic", [0.4, 0.25])
    assert [math.isnan(v) for v in curve] == [True, True, True, False]
    assert law_curve([], 1.0, 0.1, "linear", [[0.6], [0.5]]) == [[], []]


def test_a_nan_separation_leaves_the_others_alone():
    # Every law, the power-2 exponent's pass too: a NaN entry is its own.
    for law, coefficients in [("power-2", [[0.6, 0.6], [0.5, 0.9]]), ("logarithmic", [0.5, 0.2]),
                              ("claret", [0.5, -0.3, 0.6, -0.2])]:
        l = [0.3, 1.5, 30.0]
        alone = law_curve(l, 1.0, 0.02, law, coefficients)
        mixed = law_curve([math.nan] + l[:1] + [math.nan] + l[1:], 1.0, 0.02, law, coefficients)
        if isinstance(alone[0], list):
            assert [[c[1], c[3], c[4]] for c in mixed] == alone
        else:
            assert [mixed[1], mixed[3], mixed[4]] == alone


@pytest.mark.parametrize("alpha", [1e3, 1e10, 1e17, 1e25])
def test_power_2_with_a_huge_exponent_at_the_centre(alpha):
    # 1 - mu^alpha is alpha r^2 / 2 near the centre, not 0 where mu rounds
    # to 1 (r < 1.05e-8): the light concentrated there is kept. Against an
    # mpmath integral of the law over rings about the lens at the centre,
    # A0(r rho).
    mp = pytest.importorskip("mpmath")
    mp.mp.dps = 30
    c, rho = mp.mpf("0.6"), mp.mpf("0.01")
    a = mp.mpf(alpha)

    def brightness(r):
        return 1 - c * (1 - (1 - r * r) ** (a / 2))

    def a0(x):
        return (x * x + 2) / (x * mp.sqrt(x * x + 4))

    breaks = [0] + [mp.mpf(10) ** -k for k in range(14, 0, -1)] + [1]
    value = (mp.quad(lambda r: brightness(r) * 2 * mp.pi * r * a0(r * rho), breaks)
             / mp.quad(lambda r: brightness(r) * 2 * mp.pi * r, breaks))
    got = law_curve([0.0], 1.0, 0.01, "power-2", [0.6, alpha])[0]
    assert abs(got - float(value)) <= 1e-14 * float(value), (got, value)
