#!/usr/bin/env python3
"""Writes the disks' potentials in closed form: polynomials found exactly.

    python3 tools/generate_disk_potentials.py mu > src/kernels/mu_disk_exterior.h
    python3 tools/generate_disk_potentials.py mu2 > src/kernels/mu2_disk_polynomials.h

The potentials of a disk's brightness b against the odd powers of the
distance, G_k(l) = (1/pi) int b(|z|) |z - l|^(2k-1) d^2z over the unit disk,
are hypergeometric functions whose parameters differ by integers from an
elementary or an elliptic one; the polynomials that make them so are found
here exactly, in rationals, by matching power series, and checked on further
powers. The coefficients are written rounded to the nearest double.

mu = sqrt(1 - r^2). Outside the unit disk the potentials of mu = sqrt(1 - r^2) against the odd
powers of the distance are G_k(l) = (2/3) l^(2k-1) F_k(x), x = 1/l^2,
F_k = 2F1(1/2-k, 1/2-k; 5/2; x). Their parameters differ by integers from
2F1(1/2, 1/2; 3/2; x) = asin(sqrt x) / sqrt x = S, so that

    x F_k = A_k(x) S + B_k(x) R,   R = sqrt(1 - x),

with polynomials A_k of degree k + 1 and B_k of degree k. They are found
here exactly, in rationals, by matching the power series of both sides to
x^(2k+2) (the solution of a square system), and checked on four further
powers. C_k = (A_k - x B_k) / (1 - x), a polynomial because A_k(1) = B_k(1),
gives the slope without cancelling 1/R terms:

    (x F_k)' = A_k' S - A_k S / (2x) + B_k' R + C_k R / (2x).

mu^2 = 1 - r^2. With K~ = 2F1(1/2, 1/2; 1; x) = (2/pi) K(x) and
E~ = 2F1(-1/2, 1/2; 1; x) = (2/pi) E(x), and x' = 1 - x:
- inside, x = l^2: G_k = H_k / ((k + 1/2)(k + 3/2)),
  H_k = 2F1(-k-3/2, 1/2-k; 1; x) = x' P_k(x) K~ + Q_k(x) E~;
- outside, x = 1/l^2: G_k = (1/2) l^(2k-1) O_k(x),
  x^2 O_k = 2F1(1/2-k, 1/2-k; 3; x) x^2 = x' U_k(x) K~ + V_k(x) E~,
with P_k of degree k and Q_k, U_k and V_k of degree k + 1. The factor x' of
the K~ terms (whose coefficient vanishes at the limb) is taken out exactly,
so that they keep the lens's distance from it.
"""

import sys
from fractions import Fraction

TERMS = 30  # as mu_disk_series_max_terms


def hypergeometric(a, b, c, n):
    """The first n coefficients of 2F1(a, b; c; x)."""
    t = [Fraction(1)]
    for m in range(n - 1):
        t.append(t[-1] * (a + m) * (b + m) / ((c + m) * (m + 1)))
    return t


def solve(matrix, vector):
    """The solution of a square system in rationals."""
    n = len(vector)
    rows = [row[:] + [vector[i]] for i, row in enumerate(matrix)]
    for c in range(n):
        pivot = next(r for r in range(c, n) if rows[r][c] != 0)
        rows[c], rows[pivot] = rows[pivot], rows[c]
        for r in range(n):
            if r != c and rows[r][c] != 0:
                f = rows[r][c] / rows[c][c]
                rows[r] = [x - f * y for x, y in zip(rows[r], rows[c])]
    return [rows[i][n] / rows[i][i] for i in range(n)]


def polynomials(k):
    """A_k, B_k and C_k, lowest coefficient first."""
    half = Fraction(1, 2)
    unknowns = (k + 2) + (k + 1)
    n = unknowns + 4
    s = hypergeometric(half, half, Fraction(3, 2), n)
    r = hypergeometric(-half, Fraction(1), Fraction(1), n)
    f = hypergeometric(half - k, half - k, Fraction(5, 2), n)
    xf = [Fraction(0)] + f[:-1]
    system = [[s[m - j] if m >= j else Fraction(0) for j in range(k + 2)] +
              [r[m - j] if m >= j else Fraction(0) for j in range(k + 1)] for m in range(n)]
    solution = solve(system[:unknowns], xf[:unknowns])
    for m in range(unknowns, n):
        assert sum(e * v for e, v in zip(system[m], solution)) == xf[m], (k, m)
    a, b = solution[:k + 2], solution[k + 2:]
    # C = (A - x B) / (1 - x) by synthetic division; the remainder is A(1) - B(1) = 0.
    difference = [a[j] - (b[j - 1] if j >= 1 else 0) for j in range(k + 2)]
    c, carry = [Fraction(0)] * (k + 1), Fraction(0)
    for j in range(k + 1, 0, -1):
        carry = difference[j] + carry
        c[j - 1] = -carry
    assert difference[0] + carry == 0, k
    return a, b, c


def literal(value):
    return repr(float(value))


def divided_by_one_minus_x(p):
    """p / (1 - x) by synthetic division, asserting the remainder p(1) is 0."""
    n = len(p) - 1
    quotient, carry = [Fraction(0)] * n, Fraction(0)
    for j in range(n, 0, -1):
        carry = p[j] + carry
        quotient[j - 1] = -carry
    assert p[0] + carry == 0
    return quotient


def elliptic(series, power, degree_k, degree_e):
    """Polynomials P (of K~) and Q (of E~), P = (1 - x) P', with x^power f = P K~ + Q E~."""
    half = Fraction(1, 2)
    unknowns = degree_k + 1 + degree_e + 1
    n = unknowns + 6
    big_k = hypergeometric(half, half, Fraction(1), n)
    big_e = hypergeometric(-half, half, Fraction(1), n)
    target = [Fraction(0)] * power + series(n)[:n - power]
    system = [[big_k[m - j] if m >= j else Fraction(0) for j in range(degree_k + 1)] +
              [big_e[m - j] if m >= j else Fraction(0) for j in range(degree_e + 1)] for m in range(n)]
    solution = solve(system[:unknowns], target[:unknowns])
    for m in range(unknowns, n):
        assert sum(e * v for e, v in zip(system[m], solution)) == target[m], m
    return divided_by_one_minus_x(solution[:degree_k + 1]), solution[degree_k + 1:]


def header(profile, description, tables):
    """The header's lines: what it holds, then each named table of rows, flat."""
    lines = [f"// Generated by tools/generate_disk_potentials.py {profile}: do not edit.", "//"]
    lines += ["// " + line for line in description]
    lines += ["#pragma once", "", "#include <array>", "", "namespace caustix::detail {", ""]
    for name, rows in tables.items():
        flat = [literal(v) for row in rows for v in row]
        lines.append(f"inline constexpr std::array<double, {len(flat)}> {name} = {{")
        lines += ["    " + ", ".join(literal(v) for v in row) + "," for row in rows]
        lines += ["};", ""]
    lines.append("}  // namespace caustix::detail")
    return lines


def mu2():
    half = Fraction(1, 2)
    p_rows, q_rows, u_rows, v_rows = [], [], [], []
    for k in range(TERMS):
        p, q = elliptic(lambda n: hypergeometric(-k - Fraction(3, 2), half - k, Fraction(1), n), 0, k + 1, k + 1)
        u, v = elliptic(lambda n: hypergeometric(half - k, half - k, Fraction(3), n), 2, k + 2, k + 1)
        p_rows.append(p)
        q_rows.append(q)
        u_rows.append(u)
        v_rows.append(v)
    return header("mu2", [
        "The potentials of the disk mu^2 = 1 - r^2, x' = 1 - x, K~ = (2/pi) K(x),",
        "E~ = (2/pi) E(x), lowest coefficient first:",
        "inside, x = l^2:  2F1(-k-3/2, 1/2-k; 1; x) = x' P_k K~ + Q_k E~,",
        "outside, x = 1/l^2: x^2 2F1(1/2-k, 1/2-k; 3; x) = x' U_k K~ + V_k E~,",
        "P_k (k + 1 coefficients) at k (k + 1) / 2; Q_k, U_k and V_k (k + 2) at",
        "k (k + 3) / 2.",
    ], {"mu2_disk_p": p_rows, "mu2_disk_q": q_rows, "mu2_disk_u": u_rows, "mu2_disk_v": v_rows})


def mu():
    a_rows, b_rows, c_rows = [], [], []
    for k in range(TERMS):
        a, b, c = polynomials(k)
        a_rows.append(a)
        b_rows.append(b)
        c_rows.append(c)
    return header("mu", [
        "x F_k(x) = A_k(x) S + B_k(x) R, F_k = 2F1(1/2-k, 1/2-k; 5/2; x),",
        "S = asin(sqrt x) / sqrt x, R = sqrt(1 - x), and C_k = (A_k - x B_k) / (1 - x),",
        "lowest coefficient first: A_k (k + 2 of them) at k (k + 3) / 2, B_k and C_k",
        "(k + 1) at k (k + 1) / 2.",
    ], {"mu_disk_exterior_a": a_rows, "mu_disk_exterior_b": b_rows, "mu_disk_exterior_c": c_rows})


def main():
    which = {"mu": mu, "mu2": mu2}
    if len(sys.argv) != 2 or sys.argv[1] not in which:
        sys.exit("usage: generate_disk_potentials.py mu|mu2")
    print("\n".join(which[sys.argv[1]]()))


if __name__ == "__main__":
    main()
