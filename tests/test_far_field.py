"""Outside the star: every integrated light curve against mpmath, near the
star and far from it, and no step where the far-field series takes over
from the quadrature."""

import math
from fractions import Fraction

import pytest

import caustix

FIXED_LAW = 0.8 * math.pi / 2.5132741228717936  # the fixed-law curves' literal norm
TABLES = {
    "quadratic law, 100 radii": ([i / 99 for i in range(100)],
                                 [1 - 0.4 * (1 - math.sqrt(1 - (i / 99) ** 2))
                                  - 0.25 * (1 - math.sqrt(1 - (i / 99) ** 2)) ** 2 for i in range(100)]),
    "ends at 0.5": ([i / 20 for i in range(11)], [1 - 0.6 * (1 - math.sqrt(1 - (i / 20) ** 2)) for i in range(11)]),
}
TABLE_OPERATIONS = {
    "rings": caustix.integrated_flux_map_heyrovsky_magnification,
    "annuli": caustix.integrated_flux_map_witt_mao_magnification,
    "discrete": caustix.discrete_flux_map_heyrovsky_magnification,
}


def computed(operation, profile, coefficients, l, rho):
    """The values the row's operations give, by name."""
    if operation == "law":
        values = {profile: caustix.limb_darkened_magnification([l], 1.0, rho, profile, coefficients)[0]}
        if profile == "linear" and coefficients == [0.6]:
            values["fixed law, rings"] = caustix.integrated_heyrovsky_magnification([l], 1.0, rho)[0] / FIXED_LAW
            values["fixed law, disks"] = caustix.integrated_witt_mao_magnification([l], 1.0, rho)[0] / FIXED_LAW
        return values
    return {f"{operation}, {profile}": TABLE_OPERATIONS[operation]([l], 1.0, rho, *TABLES[profile])[0]}


def test_outside_the_star_agrees_with_mpmath(reference, tolerance):
    # tests/reference/outside.csv: the profile integral of ring means by
    # quadrature at 30 digits, l from 1.05 to 1e6, rho from 1e-5 to 1.
    # Near: the quadratures, to l = 2.5; far: the series.
    worst = {}
    for row in reference("outside.csv"):
        coefficients = [float(c) for c in str(row["coefficients"]).split()]
        region = "far" if row["l"] >= 2.5 else "near"
        for name, got in computed(row["operation"], row["profile"], coefficients, row["l"], row["rho"]).items():
            error = abs(got - row["value"]) / row["value"]
            key = (name, region)
            worst[key] = max(worst.get(key, (0.0, None)), (error, row), key=lambda w: w[0])
    assert len({name for name, _ in worst}) == 7 + 2 + 3 * 2
    for (name, region), (error, row) in worst.items():
        kind = name.split(",")[0]
        kind = kind if kind in ("rings", "annuli", "discrete", "fixed law") else "law"
        tolerance.check("outside.csv", f"{kind} {region}", error, f"{name}: {row}")


def lagrange_weights(points, at):
    """Weights of the polynomial through values at `points` evaluated at `at`, exactly."""
    weights = []
    for i, p in enumerate(points):
        w = Fraction(1)
        for j, q in enumerate(points):
            if j != i:
                w *= Fraction(at - q, p - q)
        weights.append(float(w))
    return weights


BL, BF = TABLES["ends at 0.5"]
CURVES = {
    "rings, fixed law": lambda l, rho: caustix.integrated_heyrovsky_magnification(l, 1.0, rho),
    "disks, fixed law": lambda l, rho: caustix.integrated_witt_mao_magnification(l, 1.0, rho),
    "quadratic law": lambda l, rho: caustix.limb_darkened_magnification(l, 1.0, rho, "quadratic", [0.4, 0.25]),
    "power-2 law": lambda l, rho: caustix.limb_darkened_magnification(l, 1.0, rho, "power-2", [0.6, 0.6]),
    "flux map, rings": lambda l, rho: caustix.integrated_flux_map_heyrovsky_magnification(l, 1.0, rho, BL, BF),
    "flux map, annuli": lambda l, rho: caustix.integrated_flux_map_witt_mao_magnification(l, 1.0, rho, BL, BF),
    # The rings reach 0.5: the series from 2.5 * 0.5 on.
    "discrete rings": lambda l, rho: caustix.discrete_flux_map_heyrovsky_magnification([2 * x for x in l], 1.0, rho,
                                                                                      BL, BF),
}


# The values' own rounding, which the cubic carries to the switch about
# fifteenfold: the annuli's integrand amplifies the uniform disk's rounding
# 2500-fold (2.2e-12 of a value).
ROUNDING = {name: 3e-12 if "annuli" in name else 7e-16 for name in CURVES}


@pytest.mark.parametrize("name", CURVES)
@pytest.mark.parametrize("rho", [1e-3, 0.5])
@pytest.mark.parametrize("switch", [2.5, 8.0])
def test_no_step_where_the_series_takes_over(name, rho, switch):
    # The cubic through four values just below the switch (quadrature),
    # carried to the switch, meets the value there (the series) to within
    # the values' rounding; so does the one through four just above it.
    h = 1e-5 * switch
    below, above = [-4, -3, -2, -1], [1, 2, 3, 4]
    l = [switch + k * h for k in below + [0] + above]
    values = CURVES[name](l, rho)
    at_switch = values[4]
    for side, offset in ((below, 0), (above, 5)):
        weights = lagrange_weights(side, 0)
        carried = sum(w * v for w, v in zip(weights, values[offset:offset + 4]))
        assert abs(carried - at_switch) <= 16 * ROUNDING[name] * at_switch, (side, carried, at_switch)
