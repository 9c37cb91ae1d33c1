"""Reference light curves outside the star, written to outside.csv.

Every integrated light curve from l = 1.05 source radii on, where the lens
is outside the star: near it (to l = 2.5) and far (where the far-field
series takes over, up to l = 1e6). Each law of
limb_darkened_magnification, the fixed law of integrated_heyrovsky_magnification
and integrated_witt_mao_magnification, and tabulated profiles as rings
(integrated_flux_map_heyrovsky_magnification), as annuli
(integrated_flux_map_witt_mao_magnification) and as discrete rings
(discrete_flux_map_heyrovsky_magnification). The light curve is the
profile integral

    A = int_0^1 B(r) 2 pi r R(r) dr / int_0^1 B(r) 2 pi r dr,

by mpmath quadrature at 30 digits (split at the table's radii), with R(r)
the magnification of a ring of radius r: the closed form in mpmath's own
complete elliptic integrals K and Pi, whose two terms are both positive,

    R = 2 (2 eps^2 K(m) + d^2 Pi(n | m)) / (pi (l + r) sqrt(4 eps^2 + d^2)),
    d = r - l, eps = 1 / rho, n = 4 l r / (l + r)^2, m = 4 eps^2 n / (4 eps^2 + d^2).

An annulus between lo and hi is int_lo^hi 2 s R(s) ds / (hi^2 - lo^2), also
by quadrature. Nothing of the far-field series enters: the rows check it.

    tools/env python3 tests/reference/generate_outside.py   (about 30 minutes on two cores)
"""

import csv
import multiprocessing
import pathlib

import mpmath as mp

from generate_limb_darkened import LAWS, law

HERE = pathlib.Path(__file__).resolve().parent
DPS = 30
DELTA = mp.mpf("1e-4")

SEPARATIONS = [1.05, 1.2, 1.5, 2.0, 2.5, 3.0, 5.0, 8.0, 30.0, 1e3, 1e6]
RHOS = ["1e-05", "0.001", "0.1", "1"]


def ring(l, r, rho):
    """The ring magnification at separation l, radius r (source radii)."""
    eps = 1 / rho
    d, s = r - l, l + r
    if r == 0:
        x = l / eps
        return (x * x + 2) / (x * mp.sqrt(x * x + 4))
    n = 4 * l * r / s**2
    h = 4 * eps**2 + d**2
    m = 4 * eps**2 * n / h
    return 2 * (2 * eps**2 * mp.ellipk(m) + d**2 * mp.ellippi(n, m)) / (mp.pi * s * mp.sqrt(h))


def mu(r):
    return (1 - r * r) ** 0.5


def quadratic(r):
    return 1 - 0.4 * (1 - mu(r)) - 0.25 * (1 - mu(r)) ** 2


def linear(r):
    return 1 - 0.6 * (1 - mu(r))


# Tables as callers give them (doubles); each is read piecewise linear.
TABLES = {
    "quadratic law, 100 radii": ([i / 99 for i in range(100)], [quadratic(i / 99) for i in range(100)]),
    "ends at 0.5": ([i / 20 for i in range(11)], [linear(i / 20) for i in range(11)]),
}


def pieces(bl, bf):
    out = []
    for i in range(len(bl) - 1):
        a, b = mp.mpf(bl[i]), mp.mpf(bl[i + 1])
        m = (mp.mpf(bf[i + 1]) - mp.mpf(bf[i])) / (b - a)
        out.append((a, min(b, mp.mpf(1)), m, mp.mpf(bf[i]) - m * a))
    return out


def law_curve(name, coefficients, l, rho):
    brightness = law(name, coefficients)
    l, rho = mp.mpf(l), mp.mpf(rho)
    integral = mp.quad(lambda r: brightness(r * r) * 2 * mp.pi * r * ring(l, r, rho), [0, 1])
    flux = mp.quad(lambda r: brightness(r * r) * 2 * mp.pi * r, [0, 1])
    return integral / flux


def table_curve(kind, table, l, rho):
    l, rho = mp.mpf(l), mp.mpf(rho)
    bl, bf = TABLES[table]
    if kind == "discrete":
        return sum(mp.mpf(w) * ring(l, mp.mpf(r), rho) for r, w in zip(bl, bf))
    integral = flux = mp.mpf(0)
    for a, b, m, c in pieces(bl, bf):
        if kind == "rings":
            f = lambda r: ring(l, r, rho)  # noqa: E731
        else:
            def f(r):
                # The annulus is 2e-4 wide and the ring smooth across it:
                # Gauss-Legendre of degree 3 (24 nodes) is exact to 30 digits.
                hi, lo = min(r + DELTA, mp.mpf(1)), max(r - DELTA, mp.mpf(0))
                inner = mp.quad(lambda s: 2 * s * ring(l, s, rho), [lo, hi], method="gauss-legendre", maxdegree=3)
                return inner / (hi**2 - lo**2)
        cuts = [a] + [x for x in (DELTA, 1 - DELTA) if a < x < b and kind == "annuli"] + [b]
        integral += mp.quad(lambda r: (m * r + c) * 2 * mp.pi * r * f(r), cuts)
        flux += mp.quad(lambda r: (m * r + c) * 2 * mp.pi * r, [a, b])
    return integral if kind == "discrete" else integral / flux


def row(args):
    mp.mp.dps = DPS
    operation, profile, coefficients, l, rho = args
    if operation == "law":
        value = law_curve(profile, coefficients, l, rho)
    else:
        value = table_curve(operation, profile, l, rho)
    return operation, profile, " ".join(coefficients), repr(l), rho, mp.nstr(value, 20)


def rows():
    for name, coefficients in LAWS:
        for rho in RHOS:
            for l in SEPARATIONS:
                yield "law", name, coefficients, l, rho
    for table in TABLES:
        for rho in RHOS:
            for l in SEPARATIONS:
                yield "rings", table, [], l, rho
                yield "discrete", table, [], l, rho
    for table, separations, rhos in [("ends at 0.5", [1.2, 3.0, 30.0, 1e4], ["0.001", "0.5"]),
                                     ("quadratic law, 100 radii", [30.0], ["0.1"])]:
        for rho in rhos:
            for l in separations:
                yield "annuli", table, [], l, rho


if __name__ == "__main__":
    todo = list(rows())
    result = []
    with multiprocessing.Pool() as pool:
        for i, done in enumerate(pool.imap(row, todo, 1)):
            result.append(done)
            print(f"{i + 1}/{len(todo)}", *done, flush=True)
    with open(HERE / "outside.csv", "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["operation", "profile", "coefficients", "l", "rho", "value"])
        out.writerows(result)
