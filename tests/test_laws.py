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
    (0.1, [0.0, 0.3, 0.999, 1.0, 1.001, 2.0]),
    # Outside the star the series change form at l = sqrt 2 and l = 2 and
    # stop at l = 7/3.
    (0.3, [1.0 + 1e-9, 1.2, 2**0.5 - 1e-9, 2**0.5 + 1e-9, 2.0 - 1e-9, 2.0 + 1e-9, 7 / 3 - 1e-9, 7 / 3 + 1e-9]),
    # The series stops where rho (1 + l) passes 1: l = 2/3 here.
    (0.6, [0.0, 0.5, 2 / 3 - 1e-9, 2 / 3 + 1e-9, 0.9, 1.0]),
])
@pytest.mark.parametrize("law, coefficients, claret", [
    ("linear", [0.6], [0.0, 0.6, 0.0, 0.0]),
    ("linear", [1.0], [0.0, 1.0, 0.0, 0.0]),
    # (1 - mu)^2 = 2 (1 - mu) - (1 - mu^2)
    ("quadratic", [0.4, 0.25], [0.0, 0.9, 0.0, -0.25]),
    ("quadratic", [0.0, 1.0], [0.0, 2.0, 0.0, -1.0]),
])
def test_the_laws_as_disks_meet_their_rings(rho, separations, law, coefficients, claret):
    # Near the star the linear and quadratic laws are summed as a uniform
    # disk and the series of disks of brightness mu and mu^2; as Claret's law
    # the same profile is integrated over rings everywhere. Values and slopes
    # agree on both sides of every switch, and on the limb with a dark rim
    # (the second of each law) the slopes stay finite. (Claret's rings give
    # the slopes 1e-12 from a dark limb to 2e-12.)
    as_disks = caustix.limb_darkened_derivatives(separations, 1.0, rho, law, coefficients)
    as_rings = caustix.limb_darkened_derivatives(separations, 1.0, rho, "claret", claret)
    assert as_disks[0] == pytest.approx(as_rings[0], rel=1e-14)
    for row in (1, 2):
        finite = [math.isfinite(x) for x in as_rings[row]]
        assert [math.isfinite(x) for x in as_disks[row]] == finite
        assert as_disks[row] == pytest.approx(as_rings[row], rel=5e-12, abs=1e-12 / rho)
    values = law_curve(separations, 1.0, rho, law, coefficients)
    assert values == as_disks[0]


@pytest.mark.parallel_threads(1)
@pytest.mark.parametrize("profile, header", [("mu", "mu_disk_exterior.h"), ("mu2", "mu2_disk_polynomials.h")])
def test_the_disks_closed_forms_are_what_their_generator_writes(profile, header):
    # The mu and mu^2 disks' potentials are polynomials found exactly in
    # rationals; the committed headers are the generator's output.
    root = pathlib.Path(__file__).resolve().parents[1]
    written = subprocess.run([sys.executable, str(root / "tools" / "generate_disk_potentials.py"), profile],
                             capture_output=True, text=True, check=True, timeout=600).stdout
    assert written == (root / "src" / "kernels" / header).read_text()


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
