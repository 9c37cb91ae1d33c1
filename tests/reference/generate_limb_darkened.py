"""Reference values for limb-darkened light curves.

Writes limb_darkened.csv (the linear law with coefficient 0.6, the star of
integrated_witt_mao_magnification and integrated_heyrovsky_magnification)
and laws.csv (every law of limb_darkened_magnification) beside this script.

The magnification of a star with brightness B(r) (r in source radii) is the
point-lens magnification A0 averaged over the stellar disk with weight B.
With the lens at the origin and x the distance from it (source radii), the
disk is cut into circles about the lens:

    A = 1 / F int A0(x rho) x C(x) dx,   F = int B(r) 2 pi r dr,
    C(x) = int over the arc of the circle inside the star of B(r(x, phi)) dphi,
    r(x, phi)^2 = x^2 + l^2 - 2 x l cos phi,

a double integral by mpmath quadrature (30 digits), split where the arcs
change form (x = |1 - l|, 1 + l); the arc ends, where B has its
singularity at the rim, are ends of the inner integral. F is the law's own
integral by quadrature. Nothing of the closed forms enters.

    tools/env python3 tests/reference/generate_limb_darkened.py   (about 15 minutes on two cores)
"""

import csv
import multiprocessing
import pathlib

import mpmath as mp

mp.mp.dps = 30
HERE = pathlib.Path(__file__).resolve().parent


def a0(x):
    return (x * x + 2) / (x * mp.sqrt(x * x + 4))


def mu(r2):
    return mp.sqrt(max(1 - r2, mp.mpf(0)))


# Brightness as a function of r^2, per law, with the coefficients as
# decimal strings (the tests pass the nearest doubles: the rows hold the
# values at those doubles) or as mpmath numbers, taken as they are.
def law(name, c):
    c = [v if isinstance(v, mp.mpf) else mp.mpf(float(v)) for v in c]
    if name == "uniform":
        return lambda r2: mp.mpf(1)
    if name == "linear":
        return lambda r2: 1 - c[0] * (1 - mu(r2))
    if name == "quadratic":
        return lambda r2: 1 - c[0] * (1 - mu(r2)) - c[1] * (1 - mu(r2)) ** 2
    if name == "square-root":
        return lambda r2: 1 - c[0] * (1 - mu(r2)) - c[1] * (1 - mp.sqrt(mu(r2)))
    if name == "logarithmic":
        return lambda r2: 1 - c[0] * (1 - mu(r2)) - c[1] * (mu(r2) * mp.log(mu(r2)) if mu(r2) > 0 else 0)
    if name == "power-2":
        return lambda r2: 1 - c[0] * (1 - mu(r2) ** c[1])
    if name == "claret":
        return lambda r2: 1 - sum(c[k - 1] * (1 - mu(r2) ** (mp.mpf(k) / 2)) for k in range(1, 5))
    raise ValueError(name)


def arc(x, l, brightness):
    """C(x): the brightness integrated over the arc of radius x inside the star."""
    if l == 0:
        return 2 * mp.pi * brightness(x * x) if x < 1 else mp.mpf(0)
    c = (x * x + l * l - 1) / (2 * x * l)
    if c >= 1:
        return mp.mpf(0)
    end = mp.pi if c <= -1 else mp.acos(c)
    return 2 * mp.quad(lambda phi: brightness(x * x + l * l - 2 * x * l * mp.cos(phi)), [0, end])


def light_curve(l, rho, brightness):
    l, rho = mp.mpf(l), mp.mpf(rho)
    points = [mp.mpf(0), abs(1 - l), 1 + l] if l < 1 else [l - 1, l + 1]
    integral = mp.quad(lambda x: a0(x * rho) * x * arc(x, l, brightness), points)
    flux = mp.quad(lambda r: brightness(r * r) * 2 * mp.pi * r, [0, 1])
    return integral / flux


def linear_row(args):
    mp.mp.dps = 30
    region, l, rho = args
    return region, repr(l), rho, mp.nstr(light_curve(l, float(rho), law("linear", ["0.6"])), 20)


def linear_rows():
    for rho in ("0.01", "0.1", "1"):
        # A lens at or near the centre: the peak of a high-magnification event.
        for region, l in [("centre", 1e-7), ("centre", 1e-6), ("centre", 5e-6),
                          ("near centre", 2e-5), ("near centre", 1e-4), ("near centre", 1e-3)]:
            yield region, l, rho
        for region, l in [("centre", 0.0), ("inside", 0.3), ("inside", 0.7), ("inside", 0.95),
                          ("rim", 1.02), ("outside", 1.1), ("outside", 1.5), ("outside", 3.0)]:
            yield region, l, rho
    # The limb of small and large stars, where a light curve carries its information.
    for rho in ("0.0001", "0.001", "0.01", "0.1"):
        for l in (0.999, 0.99959, 0.9999, 1.0, 1.0001, 1.0005, 1.001):
            yield "limb", l, rho


LAWS = [
    ("uniform", []),
    ("linear", ["0.6"]),
    ("quadratic", ["0.4", "0.25"]),
    ("square-root", ["0.3", "0.4"]),
    ("logarithmic", ["0.5", "0.2"]),
    ("power-2", ["0.6", "0.6"]),
    ("claret", ["0.5", "-0.3", "0.6", "-0.2"]),
]


def law_row(args):
    mp.mp.dps = 30
    name, coefficients, l, rho = args
    value = light_curve(l, float(rho), law(name, coefficients))
    return name, " ".join(coefficients), repr(l), rho, mp.nstr(value, 20)


def law_rows():
    for name, coefficients in LAWS:
        for rho in ("0.0001", "0.01", "0.5"):
            for l in (0.0, 0.3, 0.7, 0.999, 1.0, 1.001, 1.5, 3.0):
                yield name, coefficients, l, rho


def write(name, header, rows):
    with open(HERE / name, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        out.writerows(rows)


if __name__ == "__main__":
    with multiprocessing.Pool() as pool:
        write("limb_darkened.csv", ["region", "l", "rho", "value"], pool.map(linear_row, list(linear_rows()), 1))
        write("laws.csv", ["law", "coefficients", "l", "rho", "value"], pool.map(law_row, list(law_rows()), 1))
