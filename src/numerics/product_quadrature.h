// Interpolatory quadrature against a fixed piecewise-linear weight w on
// [0, 1], for integrands g analytic on [0, 1]:
//
//   int_0^1 w(r) g(r) dr = sum_j W_j g(r_j),   r_j = (1 + cos((j + 1/2) pi / N)) / 2,
//
// the integral of w times g's interpolating polynomial at the N Chebyshev
// points: W_j = int_0^1 w l_j, l_j the Lagrange polynomials, exact for g of
// degree below N. The weights come from w's modified moments
// M_n = int_0^1 w(r) T_n(2r - 1) dr, in closed form per linear piece (from
// the antiderivatives of T_n and x T_n), summed knot by knot so that a
// smooth weight's pieces do not cancel. For g analytic inside the Bernstein
// ellipse of parameter rho about [0, 1] the interpolant's error falls like
// rho^-N: product_quadrature_points picks the number of points from the
// nearest singularity of g.
//
// A kink of w costs nothing: however many pieces w has, the rule evaluates g
// N times, where integrating piece by piece takes at least two values a
// piece. The flux-map light curves use it outside the star
// (lightcurves/flux_map.cpp).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "numerics/linear_pieces.h"

namespace caustix {

// The numbers of points the rules have.
inline constexpr std::array<std::size_t, 7> product_quadrature_sizes = {8, 12, 16, 24, 32, 48, 64};

// A weight's modified moments M_n = int_0^1 w(r) T_n(2r - 1) dr, n < 64,
// added piece by piece (pieces within [0, 1], in increasing order); parts
// of a weight may be summed apart and then added.
class ChebyshevMoments {
 public:
  void add(const LinearPiece& piece);
  void add(ChebyshevMoments& other);
  // The moments, once every piece is in.
  const std::array<double, product_quadrature_sizes.back()>& moments();

 private:
  // Where a piece starts or ends, x = 2r - 1, and what it adds there:
  // alpha X_n(x) + beta I_n(x), I_n and X_n antiderivatives of T_n and x T_n.
  struct End {
    double x, alpha, beta;
  };
  void evaluate(const End& end);
  std::array<double, product_quadrature_sizes.back()> moments_{};
  End pending_{};  // the last end, which the next piece may share
  bool has_pending_ = false;
};

class ProductQuadrature {
 public:
  // The rules of every size for the weight of these moments.
  explicit ProductQuadrature(ChebyshevMoments& moments);

  // The nodes r_j and weights W_j of the rule of n points (one of the sizes).
  std::span<const double> nodes(std::size_t n) const;
  std::span<const double> weights(std::size_t n) const;

 private:
  std::vector<double> nodes_, weights_;  // the sizes' rules one after another
};

// The fewest points of a rule for g singular at the points `singular`
// (complex, in r) whose interpolant keeps rho^-N below 2e-17; 0 when even
// the largest rule does not.
std::size_t product_quadrature_points(std::span<const std::complex<double>> singular);

}  // namespace caustix
