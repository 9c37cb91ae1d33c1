#!/usr/bin/env python3
"""Writes the tabulated potentials of the disks that are not elementary.

    python3 tools/generate_disk_tables.py > src/kernels/disk_potential_tables.h

A disk of brightness b(r) has the near-field series of its magnification
sum_k a_k rho^(2k-1) G_k(l) (kernels/mu_disk_series.h), with the potentials
G_k(l) = (1/pi) int b(|z|) |z - l|^(2k-1) d^2z over the unit disk. For
b = (1 - r^2)^nu they are, with C_k = Gamma(k + 1/2) Gamma(nu + 1) /
Gamma(k + nu + 3/2),

    inside  (l <= 1, z = l^2):    G_k = C_k 2F1(1/2-k, -k-1/2-nu; 1; z),
    outside (l > 1,  z = 1/l^2):  G_k = l^(2k-1) / (nu + 1) 2F1(1/2-k, 1/2-k; nu+2; z),

and the brightness mu ln mu = (d/dnu (1 - r^2)^nu at nu = 1/2) / 2 has the
potentials dG_k/dnu / 2 there. For nu = 1/4 (sqrt mu) and nu = 3/4
(mu^(3/2)) and for mu ln mu these are not elementary or elliptic, so they
are tabulated here, for k < TERMS, as Chebyshev series on four pieces a
side, in 40-digit mpmath:

    pieces 0 and 1: F(z) = G_k (inside) or G_k / l^(2k-1) (outside) for z in
                    [0, 1/4] and [1/4, 1/2];
    pieces 2 and 3: next to the limb, where F is not smooth, in w = 1 - z in
                    [1/4, 1/2] and [0, 1/4], the parts of
                    F = P(w) + w^alpha (Q(w) + ln(w) R(w)),  alpha = 2k + 1 + nu,
                    from the connection of 2F1 at z = 1 (R only for mu ln mu).

Each series has DEGREE + 1 coefficients, interpolating at the Chebyshev
points of the first kind; the script checks that the terms it drops are
below 2^-57 of the piece's largest |F| (a part's terms weighted by the
largest w^alpha of its piece).
"""

import multiprocessing
import sys

import mpmath as mp

TERMS = 16  # as tabulated_disk_terms
DEGREE = 18
CHECK = 32  # coefficients of the series that checks the dropped terms
PIECES = ((0.0, 0.25), (0.25, 0.5), (0.25, 0.5), (0.0, 0.25))
BASES = (  # name, nu as a fraction, whether d/dnu / 2, the doc line
    ("root_mu", (1, 4), False, "sqrt(mu) = (1 - r^2)^(1/4)"),
    ("mu_three_halves", (3, 4), False, "mu^(3/2) = (1 - r^2)^(3/4)"),
    ("mu_log_mu", (1, 2), True, "mu ln mu = d/dnu (1 - r^2)^nu / 2 at nu = 1/2"),
)

mp.mp.dps = 40
HALF = mp.mpf(1) / 2


def parameters(side, k, nu):
    """a, b, c of the side's 2F1 and its factor."""
    if side == 0:
        return HALF - k, -k - HALF - nu, mp.mpf(1), mp.gamma(k + HALF) * mp.gamma(nu + 1) * mp.rgamma(k + nu + 1.5)
    return HALF - k, HALF - k, nu + 2, 1 / (nu + 1)


def direct(side, k, nu, z):
    a, b, c, s = parameters(side, k, nu)
    return s * mp.hyp2f1(a, b, c, z)


def limb_p(side, k, nu, w):
    a, b, c, s = parameters(side, k, nu)
    return (s * mp.gamma(c) * mp.gamma(c - a - b) * mp.rgamma(c - a) * mp.rgamma(c - b)
            * mp.hyp2f1(a, b, a + b - c + 1, w))


def limb_q(side, k, nu, w):
    a, b, c, s = parameters(side, k, nu)
    return s * mp.gamma(c) * mp.gamma(a + b - c) * mp.rgamma(a) * mp.rgamma(b) * mp.hyp2f1(c - a, c - b, c - a - b + 1, w)


def functions(side, k, nu, derivative, piece):
    """The piece's functions of its variable: [F] or [P, Q(, R)]."""
    def of_nu(f):
        if derivative:
            return lambda x: mp.diff(lambda n: f(side, k, n, x), nu) / 2
        return lambda x: f(side, k, nu, x)
    if piece < 2:
        return [of_nu(direct)]
    parts = [of_nu(limb_p), of_nu(limb_q)]
    if derivative:
        parts.append(lambda w: limb_q(side, k, nu, w) / 2)
    return parts


def chebyshev(values, count):
    """The first count coefficients of the series through values at the N points."""
    n = len(values)
    c = [2 * mp.fsum(values[j] * mp.cos(mp.pi * m * (j + HALF) / n) for j in range(n)) / n for m in range(count)]
    c[0] /= 2
    return c


def piece_table(job):
    """The coefficients of one side, k and piece of a basis, checked."""
    b, side, k, piece = job
    _, (p, q), derivative, _ = BASES[b]
    nu = mp.mpf(p) / q
    lo, hi = (mp.mpf(x) for x in PIECES[piece])
    alpha = 2 * k + 1 + nu
    weight = hi ** alpha  # the largest w^alpha on the piece
    points = [lo + (hi - lo) * (mp.cos(mp.pi * (j + HALF) / CHECK) + 1) / 2 for j in range(CHECK)]
    fine, coarse, largest = [], [], 0
    for i, f in enumerate(functions(side, k, nu, derivative, piece)):
        values = [f(x) for x in points]
        scale = 1 if i == 0 else weight
        largest += scale * max(abs(v) for v in values)
        fine.append((scale, chebyshev(values, CHECK)))
        nodes = [lo + (hi - lo) * (mp.cos(mp.pi * (j + HALF) / (DEGREE + 1)) + 1) / 2 for j in range(DEGREE + 1)]
        coarse.append(chebyshev([f(x) for x in nodes], DEGREE + 1))
    for scale, c in fine:
        dropped = scale * mp.fsum(abs(x) for x in c[DEGREE + 1:])
        if dropped > largest * mp.mpf(2) ** -57:
            # An exception (not SystemExit, which would leave the pool waiting
            # for its worker) reaches the caller through pool.map.
            raise ArithmeticError(f"{BASES[b][0]} side {side} k {k} piece {piece}: "
                                  f"dropped {mp.nstr(dropped / largest, 3)}")
    return coarse


def literal(x):
    return repr(float(x))


def main():
    jobs = [(b, side, k, piece) for b in range(len(BASES)) for side in (0, 1) for piece in range(4)
            for k in range(TERMS)]
    with multiprocessing.Pool() as pool:
        tables = dict(zip(jobs, pool.map(piece_table, jobs, chunksize=4)))
    out = [
        "// Generated by tools/generate_disk_tables.py: the potentials of the disks",
        "// that are not elementary, as Chebyshev series (kernels/tabulated_disk_series.h).",
        "// Do not edit.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstddef>",
        "",
        "namespace caustix::detail {",
        "",
        f"inline constexpr std::size_t tabulated_disk_terms = {TERMS};",
        f"inline constexpr std::size_t tabulated_disk_coefficients = {DEGREE + 1};",
        "",
    ]
    for b, (name, (p, q), derivative, doc) in enumerate(BASES):
        parts = 3 if derivative else 2
        rows = []
        for side in (0, 1):
            for piece in range(4):
                for f in range(1 if piece < 2 else parts):
                    coefficients = [tables[(b, side, k, piece)][f] for k in range(TERMS)]
                    for n in range(DEGREE + 1):
                        rows.append(", ".join(literal(coefficients[k][n]) for k in range(TERMS)))
        size = len(rows) * TERMS
        out.append(f"// {doc}: per side (inside, outside), per piece, per function, [n * terms + k].")
        out.append(f"inline constexpr std::array<double, {size}> {name}_disk_table{{")
        out.extend(f"    {row}," for row in rows)
        out.append("};")
        out.append("")
    out.append("}  // namespace caustix::detail")
    print("\n".join(out))


if __name__ == "__main__":
    main()
