"""Reference derivatives of the light curves, written to derivatives.csv.

For the uniform disk (witt_mao_derivatives), every limb-darkening law
(limb_darkened_derivatives) and tabulated profiles read as rings
(integrated_flux_map_heyrovsky_derivatives): the light curve A and its
derivatives dA/du at fixed rho, dA/drho at fixed u (u = l rho) and dA/da for
each coefficient a of a law, in the law's own coefficients (the power-2
exponent too).

The light curves are the independent quadratures of the other generators,
none of the closed forms the module differentiates: the disk cut into arcs
about the lens (generate_kernels.disk_mean for the uniform disk,
generate_limb_darkened.light_curve for a law) and, for a table, the rings
by parts over nested uniform disks of Witt and Mao's closed form
(generate_flux_maps.rings). Each derivative
is a central difference of such a quadrature at 34 digits (40 for the
cheap one-dimensional ones) with a step of 1e-10 of the distance on which
the curve changes (the source radius, and the distance to the limb or to a
radius of the table): its error is about (1e-10)^2 from the step and
1e-30 / 1e-10 from the quadrature, far below the 1e-10 the rows check.

At the centre dA/du is 0 by symmetry and is written as 0.

    tools/env python3 tests/reference/generate_derivatives.py   (about an hour on two cores)
"""

import csv
import multiprocessing
import pathlib

import mpmath as mp

from generate_kernels import disk_mean
from generate_limb_darkened import LAWS, law, light_curve
from generate_flux_maps import TABLES, pieces, rings

HERE = pathlib.Path(__file__).resolve().parent
STEP = mp.mpf("1e-10")

# (l, rho) for the uniform disk, the laws and the tables: the centre, inside,
# either side of the limb, outside near the star and in the far field.
UNIFORM_POINTS = [(l, rho) for rho in ("0.0001", "0.01", "0.1", "1")
                  for l in (0.0, 0.3, 0.999, 0.999999, 1.000001, 1.001, 1.5, 3.0, 30.0, 1e4)]
LAW_POINTS = [(0.0, "0.1"), (0.5, "0.0001"), (0.999, "0.01"), (1.001, "0.1"), (0.3, "1"), (1.7, "1"),
              (3.0, "0.1"), (1e4, "0.0001")]
TABLE_POINTS = [(0.0, "0.1"), (0.3, "0.1"), (0.999, "0.01"), (1.001, "0.1"), (0.62, "1"), (1.7, "1"),
                (3.0, "0.1"), (1e4, "0.0001")]
# Tables of generate_flux_maps, with the radii of their steps (the rim's
# included): a step inside, one that ends inside the star and a smooth one
# of many radii.
TABLE_STEPS = {"step at 0.6": [0.6, 1.0], "ends at 0.5": [0.5], "quadratic law, 40 radii": [1.0]}


def curve(function, profile, coefficients, l, rho):
    if function == "witt_mao_derivatives":
        return disk_mean(l * rho, rho)
    if function == "limb_darkened_derivatives":
        return light_curve(l, rho, law(profile, coefficients))
    return rings(l, rho, pieces(*TABLES[profile]))


def radii(function, profile):
    """The radii where the curve's derivatives are singular: the limb, a table's steps.

    (At a table's kink the curve's second derivative has only a logarithmic
    singularity, whose even part a central difference takes out.)
    """
    if function == "integrated_flux_map_heyrovsky_derivatives":
        return [mp.mpf(x) for x in TABLE_STEPS[profile]]
    return [mp.mpf(1)]


def task(args):
    function, profile, coefficients, l, rho, quantity = args
    mp.mp.dps = 34 if function == "limb_darkened_derivatives" else 40
    l, rho = mp.mpf(l), mp.mpf(rho)
    c = [mp.mpf(float(v)) for v in coefficients]
    # The distance, in l, to the nearest singular radius (at most 1).
    near = min([mp.mpf(1)] + [abs(l - x) for x in radii(function, profile)])

    def at(l_, rho_, c_):
        return curve(function, profile, c_, l_, rho_)

    if quantity == "A":
        value = at(l, rho, c)
    elif quantity == "du":
        if l == 0:
            value = mp.mpf(0)
        else:
            h = STEP * rho * near
            u = l * rho
            value = (at((u + h) / rho, rho, c) - at((u - h) / rho, rho, c)) / (2 * h)
    elif quantity == "drho":
        h = STEP * rho * near / max(mp.mpf(1), l)
        u = l * rho
        value = (at(u / (rho + h), rho + h, c) - at(u / (rho - h), rho - h, c)) / (2 * h)
    else:
        k = int(quantity[1:])
        up, down = list(c), list(c)
        up[k] += STEP
        down[k] -= STEP
        value = (at(l, rho, up) - at(l, rho, down)) / (2 * STEP)
    return function, profile, " ".join(coefficients), repr(float(l)), repr(float(rho)), quantity, mp.nstr(value, 20)


def tasks():
    for l, rho in UNIFORM_POINTS:
        for quantity in ("A", "du", "drho"):
            yield "witt_mao_derivatives", "", [], l, rho, quantity
    for name, coefficients in LAWS:
        for l, rho in LAW_POINTS:
            for quantity in ["A", "du", "drho"] + [f"a{k}" for k in range(len(coefficients))]:
                yield "limb_darkened_derivatives", name, coefficients, l, rho, quantity
    for table in TABLE_STEPS:
        for l, rho in TABLE_POINTS:
            for quantity in ("A", "du", "drho"):
                yield "integrated_flux_map_heyrovsky_derivatives", table, [], l, rho, quantity


if __name__ == "__main__":
    todo = list(tasks())
    # The slow ones (the laws' double integrals) first, so that two cores
    # finish together.
    order = sorted(range(len(todo)), key=lambda i: todo[i][0] != "limb_darkened_derivatives")
    result = [None] * len(todo)
    with multiprocessing.Pool() as pool:
        for n, (i, done) in enumerate(zip(order, pool.imap(task, [todo[i] for i in order], 1))):
            result[i] = done
            print(f"{n + 1}/{len(todo)}", *done, flush=True)
    with open(HERE / "derivatives.csv", "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["function", "profile", "coefficients", "l", "rho", "quantity", "value"])
        out.writerows(result)
