"""Limb-darkened light curves: nested uniform disks and rings."""

import math
import random

import pytest

import caustix
from caustix import integrated_heyrovsky_magnification as rings
from caustix import integrated_witt_mao_magnification as disks

NAN = math.nan

# Both operations normalise by 2.5132741228717936, 1.6e-14 below 0.8 pi:
# the values are compared with the star's magnification times that ratio.
FIXED_LAW = 0.8 * math.pi / 2.5132741228717936


@pytest.mark.parametrize("name, operation", [("disks", disks), ("rings", rings)])
def test_agrees_with_the_disk_mean_by_quadrature(reference, tolerance, name, operation):
    # Every region alike: the centre, inside, across the limb of stars from
    # rho = 1e-4 to 1, outside.
    worst = (0.0, None)
    for row in reference("limb_darkened.csv"):
        got = operation([row["l"]], 1.0, row["rho"])[0] / FIXED_LAW
        error = abs(got - row["value"]) / row["value"]
        worst = max(worst, (error, row), key=lambda w: w[0])
    tolerance.check("limb_darkened.csv", "fixed law", worst[0], f"{name}: {worst[1]}")


@pytest.mark.parametrize("rho", [1e-4, 0.001, 0.01, 0.1, 0.5])
def test_rings_agree_with_disks(rho):
    # Two independent constructions of the same star, across the limb too.
    l = [3.0 * (i + 0.5) / 600 for i in range(600)] + [1.0 + k * 1e-5 for k in range(-20, 21)]
    a, b = disks(l, 2.0, 2.0 * rho), rings(l, 2.0, 2.0 * rho)
    for x, p, q in zip(l, a, b):
        assert abs(p - q) <= 3e-14 * q, f"l = {x}: disks {p!r}, rings {q!r}"


def test_accurate_at_the_rim_of_small_stars():
    # Against the mpmath disk mean (tests/reference/generate_limb_darkened.py):
    # l = 0.98, rho = 0.001, where the disk operation was once 2.1e-4 low.
    for operation in (disks, rings):
        assert operation([0.98], 1.0, 0.001)[0] == pytest.approx(1280.8848572373802, rel=3e-14)


def test_far_from_the_star_the_entries_tend_to_one():
    for operation in (disks, rings):
        near, far = operation([100.0, 1000.0], 1.0, 0.1)
        assert far == pytest.approx(1.0, abs=1e-7)
        assert near > far > 1.0


def test_far_field_limb_darkening_hardly_matters():
    # At u / rho = 1000 the finite source changes the magnification by ~1e-8.
    uniform = caustix.witt_mao_magnification([1000.0], 1.0, 1e-3)
    for operation in (disks, rings):
        assert operation([1000.0], 1.0, 1e-3) == pytest.approx(uniform, rel=3e-8)


@pytest.mark.parametrize("operation", [disks, rings])
def test_empty_and_non_finite_inputs(operation):
    assert operation([], 1.0, 0.1) == []
    # A separation that is NaN, infinite or negative, or a non-finite radius,
    # gives NaN, not a number that looks like a magnification.
    for l, re, rstar in [(NAN, 1.0, 0.1), (math.inf, 1.0, 0.1), (-0.5, 1.0, 0.1), (0.5, NAN, 0.1),
                         (0.5, 1.0, NAN), (0.5, math.inf, 0.1), (0.5, 1.0, 0.0)]:
        assert math.isnan(operation([l, 2.0], re, rstar)[0]), (l, re, rstar)
    assert math.isfinite(operation([NAN, 2.0], 1.0, 0.1)[1])


@pytest.mark.parametrize("operation", [disks, rings])
def test_entries_depend_only_on_their_separation(operation):
    l = [0.0, 0.2, 0.5, 0.999, 1.0, 1.001, 2.0, 7.0]
    shuffled = l[:]
    random.Random(1).shuffle(shuffled)
    forward = dict(zip(l, operation(l, 1.0, 0.05)))
    assert dict(zip(shuffled, operation(shuffled, 1.0, 0.05))) == forward
