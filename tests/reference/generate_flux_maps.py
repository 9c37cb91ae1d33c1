"""Reference light curves of tabulated brightness profiles, written to flux_maps.json.

Each table (bl, bf) is read as caustix reads it: piecewise linear between
its radii, dark outside [bl[0], bl[-1]] and beyond the rim, a step at a
repeated radius, a segment with a NaN end dark, a one-entry table uniform.
Its lit pieces within the star are p(r) = m r + c on [a, b].

With F(r) = pi r^2 A(u, r rho), the magnified flux of the uniform disk of
radius r (source radii; u = l rho), a ring of radius r contributes
dF = 2 pi r R(r) dr, so that the ring-built light curve is, by parts,

    A_rings = sum over pieces [p(b) F(b) - p(a) F(a) - m int_a^b F dr] / N,
    N = sum over pieces int_a^b p(r) 2 pi r dr   (in closed form),

and the annulus-built one integrates its own integrand,

    A_annuli = sum over pieces int_a^b p(r) 2 pi r (F(hi) - F(lo)) / (pi (hi^2 - lo^2)) dr / N,
    hi = min(r + 1e-4, 1), lo = max(r - 1e-4, 0),

split where it has corners (r = 1e-4, 1 - 1e-4) or singularities (an edge
of the annulus at the lens, r = l -+ 1e-4). A is Witt and Mao's closed form
evaluated by mpmath at 30 digits (its own elliptic integrals), checked below
against the disk mean by quadrature about the lens of generate_kernels.py;
the integrals are mpmath's tanh-sinh, split at the lens (where F has a
(r - l) log|r - l| term). Nothing of caustix's quadrature, pieces or
elliptic integrals enters.

    tools/env python3 tests/reference/generate_flux_maps.py   (about 30 minutes on two cores)
"""

import json
import math
import multiprocessing
import pathlib

import mpmath as mp

from generate_kernels import disk_mean

HERE = pathlib.Path(__file__).resolve().parent
DPS = 30
DELTA = mp.mpf("1e-4")


def mu(r):
    return math.sqrt(max(1.0 - r * r, 0.0))


def quadratic(r, a=0.4, b=0.25):
    return 1 - a * (1 - mu(r)) - b * (1 - mu(r)) ** 2


def square_root(r, c=0.3, d=0.4):
    return 1 - c * (1 - mu(r)) - d * (1 - math.sqrt(mu(r)))


def linear(r, u=0.6):
    return 1 - u * (1 - mu(r))


TABLES = {
    "one entry": ([0.5], [1.0]),
    "quadratic law, 40 radii": ([i / 39 for i in range(40)], [quadratic(i / 39) for i in range(40)]),
    "square-root law, graded radii": ([1 - (1 - i / 29) ** 2 for i in range(30)],
                                      [square_root(1 - (1 - i / 29) ** 2) for i in range(30)]),
    "ends at 0.5": ([i / 20 for i in range(11)], [linear(i / 20) for i in range(11)]),
    "step at 0.6": ([0.0, 0.3, 0.6, 0.6, 0.8, 1.0], [1.0, 0.9, 0.8, 0.5, 0.45, 0.4]),
    "starts at 0.2": ([0.2 + 0.1 * i for i in range(9)], [linear(0.2 + 0.1 * i) for i in range(9)]),
    "past the rim": ([0.0, 0.5, 1.3], [1.0, 0.8, 0.2]),
    "NaN brightness": ([0.0, 0.3, 0.6, 1.0], [1.0, 0.9, math.nan, 0.4]),
}
RHOS = [0.01, 0.5]
SEPARATIONS = [0.0, 0.3, 0.6, 0.999, 1.0005, 2.5]


def pieces(bl, bf):
    """The lit linear pieces within [0, 1], as (a, b, m, c) in mpmath numbers."""
    if len(bl) == 1:
        return [(mp.mpf(0), mp.mpf(1), mp.mpf(0), mp.mpf(bf[0]))]
    out = []
    for i in range(len(bl) - 1):
        a, b = mp.mpf(bl[i]), mp.mpf(bl[i + 1])
        if not a < b or math.isnan(bf[i]) or math.isnan(bf[i + 1]):
            continue
        m = (mp.mpf(bf[i + 1]) - mp.mpf(bf[i])) / (b - a)
        c = mp.mpf(bf[i]) - m * a
        lo, hi = max(a, mp.mpf(0)), min(b, mp.mpf(1))
        if lo < hi:
            out.append((lo, hi, m, c))
    return out


def disk(u, rho):
    """Witt and Mao's uniform-disk magnification at mpmath's precision.

    Near the rim 1 - n = (d / s)^2 is tiny and n must carry that many more
    digits: the closed form is evaluated with twice the working precision.
    """
    with mp.workdps(2 * DPS):
        return +_disk(u, rho)


def _disk(u, rho):
    if rho == 0:
        return (u * u + 2) / (u * mp.sqrt(u * u + 4))
    d, s = u - rho, u + rho
    if abs(d) <= rho * mp.mpf(10) ** (-DPS + 2):
        # The lens on the rim (to within 1e-28 of the radius: the tanh-sinh
        # nodes next to the lens, where the closed form's terms are 0 * inf).
        return (((1 + rho**2) / rho**2) * 2 * mp.atan(rho) + 2 / rho) / mp.pi
    n = 4 * rho * u / s**2
    m = 4 * n / (d**2 + 4)
    g = mp.sqrt(d**2 + 4)
    return (mp.ellipe(m) * s * g / (2 * rho**2) - mp.ellipk(m) * d * (u**2 - rho**2 + 8) / (2 * rho**2 * g)
            + mp.ellippi(n, m) * 2 * d**2 * (1 + rho**2) / (rho**2 * s * g)) / mp.pi


def flux(r, l, rho):
    """F(r) = pi r^2 A(l rho, r rho), the magnified flux of the disk of radius r."""
    if r <= 0:
        return mp.mpf(0)
    return mp.pi * r * r * disk(l * rho, r * rho)


def norm(lit):
    return sum(mp.pi * (b - a) * (c * (a + b) + mp.mpf(2) / 3 * m * (a * a + a * b + b * b)) for a, b, m, c in lit)


def cut(a, b, points):
    inner = sorted(p for p in points if a < p < b)
    return [a] + inner + [b]


def rings(l, rho, lit):
    total = mp.mpf(0)
    for a, b, m, c in lit:
        total += (m * b + c) * flux(b, l, rho) - (m * a + c) * flux(a, l, rho)
        if m != 0:
            total -= m * mp.quad(lambda r: flux(r, l, rho), cut(a, b, [l]))
    return total / norm(lit)


def annuli(l, rho, lit):
    def integrand(r, m, c):
        hi, lo = min(r + DELTA, mp.mpf(1)), max(r - DELTA, mp.mpf(0))
        ring = (flux(hi, l, rho) - flux(lo, l, rho)) / (mp.pi * (hi * hi - lo * lo))
        return (m * r + c) * 2 * mp.pi * r * ring

    total = mp.mpf(0)
    for a, b, m, c in lit:
        points = cut(a, b, [DELTA, 1 - DELTA, l - DELTA, l + DELTA])
        total += mp.quad(lambda r: integrand(r, m, c), points)
    return total / norm(lit)


def row(args):
    name, rho, l = args
    mp.mp.dps = DPS
    bl, bf = TABLES[name]
    lit = pieces(bl, bf)
    l_, rho_ = mp.mpf(l), mp.mpf(rho)
    return {"table": name, "rho": rho, "l": l, "rings": float(rings(l_, rho_, lit)),
            "annuli": float(annuli(l_, rho_, lit))}


def check_disk():
    """The closed form at mpmath's precision against the disk mean about the lens."""
    mp.mp.dps = DPS
    for u, rho in [(0.3, 0.5), (0.5, 0.5 * (1 + 1e-9)), (0.004, 0.005), (2.0, 0.01)]:
        closed, mean = disk(mp.mpf(u), mp.mpf(rho)), disk_mean(u, rho)
        assert abs(closed - mean) <= 1e-20 * mean, (u, rho, closed, mean)


if __name__ == "__main__":
    check_disk()
    work = [(name, rho, l) for name in TABLES for rho in RHOS for l in SEPARATIONS]
    with multiprocessing.Pool() as pool:
        rows = pool.map(row, work, chunksize=1)
    with open(HERE / "flux_maps.json", "w") as f:
        json.dump({"tables": {k: {"bl": v[0], "bf": v[1]} for k, v in TABLES.items()}, "rows": rows}, f, indent=1)
        f.write("\n")
