"""Light curves of tabulated brightness profiles (flux maps)."""

import json
import math
import re

import pytest

import caustix
from conftest import REFERENCE
from caustix import integrated_flux_map_heyrovsky_magnification as map_rings
from caustix import integrated_flux_map_witt_mao_magnification as map_annuli

NAN = math.nan
OPERATIONS = [map_annuli, map_rings]
OUTSIDE = [1.2, 1.5, 2.0, 3.0, 10.0]
INSIDE = [0.1, 0.4, 0.7, 0.95]


def linear_law(r):
    return 1.0 - 0.6 * (1.0 - math.sqrt(1.0 - r * r))


@pytest.mark.parametrize("rho", [0.01, 0.1])
def test_one_entry_map_is_a_uniform_star(rho):
    near = [1.05, 1.1, 1.15]
    uniform = caustix.witt_mao_magnification(near + OUTSIDE + INSIDE, 1.0, rho)
    for bl, bf in [([0.5], [1.0]), ([7.0], [3.0]), ([-1.0], [0.25])]:
        rings = map_rings(near + OUTSIDE + INSIDE, 1.0, rho, bl, bf)
        assert rings == pytest.approx(uniform, rel=3e-14)
        # Annuli 1e-4 wide: the smoothing shows at 1e-8 just outside the star
        # and within 1e-7 inside it.
        annuli = map_annuli(near + OUTSIDE + INSIDE, 1.0, rho, bl, bf)
        outside = len(near) + len(OUTSIDE)
        assert annuli[:outside] == pytest.approx(uniform[:outside], rel=1e-8)
        assert annuli[outside:] == pytest.approx(uniform[outside:], rel=1e-7)


@pytest.mark.parametrize("rho", [0.01, 0.1])
def test_sampled_linear_law_reproduces_the_limb_darkened_curves(rho):
    bl = [i / 400 for i in range(401)]
    bf = [linear_law(r) for r in bl]
    l = OUTSIDE + INSIDE
    reference = caustix.integrated_heyrovsky_magnification(l, 1.0, rho)
    # Linear interpolation of the law's square-root rim with 400 segments
    # changes the star's flux by about 1e-4; outside the star the change
    # cancels in the ratio to the normalisation, inside it shows.
    rings = map_rings(l, 1.0, rho, bl, bf)
    assert rings[: len(OUTSIDE)] == pytest.approx(reference[: len(OUTSIDE)], rel=2e-5)
    assert rings[len(OUTSIDE):] == pytest.approx(reference[len(OUTSIDE):], rel=1e-4)
    annuli = map_annuli(l, 1.0, rho, bl, bf)
    assert annuli[: len(OUTSIDE)] == pytest.approx(reference[: len(OUTSIDE)], rel=2e-5)


# Against flux_map.csv (a 201-entry quadratic law, ring means by scipy's
# adaptive quadrature): the rings reach it; the annuli differ by their
# smoothing over 2e-4 in radius.
KIND = {map_rings: "rings", map_annuli: "annuli"}


@pytest.mark.parametrize("operation", OPERATIONS)
def test_quadratic_law_table_agrees_with_an_independent_quadrature(reference, tolerance, operation):
    bl = [i / 200 for i in range(201)]
    mu = [math.sqrt(1 - r * r) for r in bl]
    bf = [1 - 0.4 * (1 - m) - 0.25 * (1 - m) ** 2 for m in mu]
    for row in reference("flux_map.csv"):
        got = operation([row["l"]], 1.0, row["rho"], bl, bf)[0]
        tolerance.check("flux_map.csv", KIND[operation], abs(got - row["value"]) / row["value"], row)


def flux_map_cases():
    with open(REFERENCE / "flux_maps.json") as f:
        data = json.load(f)
    return [(name, table["bl"], table["bf"], [r for r in data["rows"] if r["table"] == name])
            for name, table in data["tables"].items()]


# Against tests/reference/flux_maps.json: mpmath integrals of the same
# piecewise-linear profiles (by parts for the rings, the annulus integrand
# itself for the annuli), for every kind of table: one entry, many uniform or
# graded radii, a step, radii that start above 0, end below 1 or run past the
# rim, a NaN brightness. The annulus integrand divides the difference of two
# disk fluxes 2e-4 apart by their area difference, which amplifies the
# uniform-disk kernel's rounding 2500-fold.
@pytest.mark.parametrize("name, bl, bf, rows", flux_map_cases(), ids=lambda v: v if isinstance(v, str) else "")
def test_every_kind_of_table_agrees_with_mpmath(tolerance, name, bl, bf, rows):
    for row in rows:
        rings = map_rings([row["l"]], 1.0, row["rho"], bl, bf)[0]
        annuli = map_annuli([row["l"]], 1.0, row["rho"], bl, bf)[0]
        tolerance.check("flux_maps.json", "rings", abs(rings - row["rings"]) / abs(row["rings"]), row)
        tolerance.check("flux_maps.json", "annuli", abs(annuli - row["annuli"]) / abs(row["annuli"]), row)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_decreasing_radii_are_refused(operation):
    with pytest.raises(ValueError, match=re.escape(
            "the radii bl of a flux map must be non-decreasing, but bl[2] = 0 follows bl[1] = 0.5")):
        operation([0.5], 1.0, 0.1, [0.0, 0.5, 0.0, 1.0], [1.0, 1.0, 1.0, 1.0])
    with pytest.raises(ValueError, match=re.escape("but bl[1] = nan follows bl[0] = 0")):
        operation([0.5], 1.0, 0.1, [0.0, NAN], [1.0, 1.0])
    # Equal radii are a step, and the discrete sum takes radii in any order.
    assert math.isfinite(operation([0.5], 1.0, 0.1, [0.0, 0.5, 0.5, 1.0], [1.0, 1.0, 0.5, 0.5])[0])
    assert math.isfinite(caustix.discrete_flux_map_heyrovsky_magnification([0.2], 1.0, 0.1, [0.5, 0.1], [1, 1])[0])


@pytest.mark.parametrize("operation", OPERATIONS)
def test_results_do_not_depend_on_the_brightness_scale(operation):
    # From subnormal numbers to 1e308: bit for bit under powers of two, to
    # rounding under other factors.
    bl, bf = [0.0, 0.3, 0.6, 0.6, 1.0], [1.0, 0.9, 0.8, 0.5, 0.4]
    l = [0.2, 0.6, 0.999, 2.0]
    base = operation(l, 1.0, 0.1, bl, bf)
    for scale in [2.0**-1000, 2.0**1000, 0.5**3]:
        assert operation(l, 1.0, 0.1, bl, [v * scale for v in bf]) == base, scale
    for scale in [1e-300, 3.7, 1e300]:
        assert operation(l, 1.0, 0.1, bl, [v * scale for v in bf]) == pytest.approx(base, rel=1e-15), scale
    assert operation(l, 1.0, 0.1, [0.5], [1e308]) == pytest.approx(operation(l, 1.0, 0.1, [0.5], [5e-324]), rel=1e-15)
    # Subnormal brightness, where a ratio of 2 is exact.
    assert operation(l, 1.0, 0.1, [0.0, 1.0], [4e-323, 2e-323]) == operation(l, 1.0, 0.1, [0.0, 1.0], [1.0, 0.5])


@pytest.mark.parametrize("operation", OPERATIONS)
def test_non_finite_separations_give_nan(operation):
    out = operation([NAN, math.inf, -0.5, 0.5], 1.0, 0.1, [0.0, 1.0], [1.0, 0.5])
    assert [math.isnan(v) for v in out] == [True, True, True, False]


def test_uncovered_radii_are_dark():
    # A map covering [0, 1.3] with a segment crossing r = 1 equals the same
    # map cut at 1: radii beyond the star matter only through that segment.
    l = [1.5, 3.0]
    cut = map_rings(l, 1.0, 0.1, [0.0, 1.0], [1.0, 1.0 - 1.0 / 1.3])
    beyond = map_rings(l, 1.0, 0.1, [0.0, 1.3], [1.0, 0.0])
    assert beyond == pytest.approx(cut, rel=1e-12)


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("bl, bf", [([], []), ([-0.5, 0.0], [1.0, 1.0]), ([1.0, 2.0], [1.0, 1.0])])
def test_dark_stars_give_nan(operation, bl, bf):
    assert all(math.isnan(v) for v in operation([0.5, 2.0], 1.0, 0.1, bl, bf))
    assert operation([], 1.0, 0.1, bl, bf) == []


@pytest.mark.parametrize("operation", OPERATIONS)
def test_a_star_of_no_total_flux_gives_an_infinity_or_nan(operation):
    # The profile's flux sums to zero, up to the rounding of its pieces: the
    # magnified flux over it is an infinity of its own sign (NaN where that
    # is zero too), never a quotient of rounding errors (1e17).
    out = operation([0.0, 0.5, 1.5, 3.0, 100.0], 1.0, 0.1, [0.0, 0.5, 1.0], [1.0, -1.0, 1.0])
    assert all(math.isinf(v) or math.isnan(v) for v in out), out


@pytest.mark.parametrize("operation", OPERATIONS)
def test_nan_brightness_counts_as_zero(operation):
    out = operation([2.0], 1.0, 0.1, [0.0, 0.5, 1.0], [1.0, 1.0, NAN])
    assert math.isfinite(out[0]) and out[0] > 1.0


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("l", [[], [0.5]])
def test_length_mismatch_is_an_internal_fault(operation, l):
    with pytest.raises(BaseException) as info:
        operation(l, 1.0, 0.1, [0.1, 0.2, 0.3], [1.0, 2.0])
    assert not isinstance(info.value, Exception)
    assert info.value.args == ("assertion `left == right` failed\n  left: 3\n right: 2",)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_conversion_comes_before_the_length_check(operation):
    with pytest.raises(TypeError) as info:
        operation([0.5], 1.0, 0.1, [0.1, 0.2, 0.3], "ab")
    assert info.value.__notes__ == ["while processing 'bf'"]


def test_quadratic_law_example():
    # Any law: here quadratic, I(mu) = 1 - a (1 - mu) - b (1 - mu)^2.
    a, b = 0.4, 0.25
    bl = [i / 200 for i in range(201)]
    bf = [1 - a * (1 - math.sqrt(1 - r * r)) - b * (1 - math.sqrt(1 - r * r)) ** 2 for r in bl]
    out = map_rings([0.5, 2.0], 1.0, 0.05, bl, bf)
    uniform = caustix.witt_mao_magnification([0.5, 2.0], 1.0, 0.05)
    # A darkened rim concentrates the light: more magnified with the lens
    # inside the star, less outside it.
    assert out[0] > uniform[0] and out[1] < uniform[1]
    assert out == pytest.approx(uniform, rel=0.1)
