// Gauss-Legendre quadrature on pieces where the integrand is analytic, with
// the order chosen from the distance to its nearest singularity.
//
// The k-point rule on [a, b] integrates polynomials of degree 2k - 1
// exactly. For f analytic inside the Bernstein ellipse E_p of [a, b] (foci
// a and b, semi-axes summing to p (b - a) / 2) its error is at most
// 64 / (15 (p^2 - 1) p^(2k)) times the maximum of |f| on E_p, times
// (b - a) / 2 (Trefethen, Approximation Theory and Approximation Practice,
// ch. 19). gauss_legendre_order picks the smallest k whose p^(-2k) is below
// 1e-15 for the ellipse through the nearest singularity: near a
// logarithmic singularity max |f| grows only slowly, and the rounding up of
// k covers it. Measured on the ring integrand of the flux-map light curves
// against the 24-point rule, for pieces 1e-4 to 0.1 wide at 1 to 1e5
// half-widths from the ring through the lens: the error of a piece stays
// below 1e-15 of the integral of |f| over it; tests/native/test_quadrature_rules.cpp
// checks the chosen orders against logarithmic singularities as close.
//
// Nodes and weights are computed once, on first use (thread-safe static
// initialisation: Newton's iteration on the Legendre recurrence), and are
// read-only afterwards.
#pragma once

#include <complex>
#include <span>

namespace caustix {

inline constexpr int gauss_legendre_max_order = 24;

struct GaussLegendreRule {
  std::span<const double> nodes;    // in (-1, 1), increasing
  std::span<const double> weights;  // summing to 2
};

// The k-point rule on [-1, 1], 1 <= k <= gauss_legendre_max_order.
GaussLegendreRule gauss_legendre(int k);

// The order for a piece of half-width h whose nearest real singularity
// lies a distance `real` beyond its ends and whose nearest complex one a
// distance `complex` from it, so that the rule's error is about 1e-15 of
// the integral of |f|; 0 when no order up to gauss_legendre_max_order
// reaches that (the piece is too close to a singularity: integrate it
// otherwise). The Bernstein parameter of a real point at distance D is
// t + sqrt(t^2 - 1), t = 1 + D / h; a complex point at distance D lies
// outside the ellipse of parameter D / h + sqrt((D / h)^2 + 1), which is
// taken for it. No logarithm is taken: the thresholds of the distance
// ratios are tabulated.
int gauss_legendre_order(double half_width, double real, double complex);

}  // namespace caustix
