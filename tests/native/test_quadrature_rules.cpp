// Gauss-Legendre rules and the product quadrature against a piecewise-linear
// weight: exact where they must be, and their orders chosen against the
// error they then make.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "numerics/gauss_legendre.h"
#include "numerics/product_quadrature.h"

namespace caustix {
namespace {

TEST(GaussLegendre, WeightsSumToTwoAndPolynomialsUpToDegree2kMinus1AreExact) {
  for (int k = 1; k <= gauss_legendre_max_order; ++k) {
    const GaussLegendreRule rule = gauss_legendre(k);
    ASSERT_EQ(rule.nodes.size(), static_cast<std::size_t>(k));
    double total = 0.0;
    for (const double w : rule.weights) total += w;
    EXPECT_NEAR(total, 2.0, 4e-15) << "k=" << k;
    for (int degree = 0; degree <= 2 * k; ++degree) {
      double sum = 0.0;
      for (int j = 0; j < k; ++j) sum += rule.weights[j] * std::pow(rule.nodes[j], degree);
      const double exact = degree % 2 == 1 ? 0.0 : 2.0 / (degree + 1);
      if (degree < 2 * k) {
        EXPECT_NEAR(sum, exact, 1e-14) << "k=" << k << " degree " << degree;
      } else if (k <= 12) {
        // Beyond, the rule's error at degree 2k falls below the rounding.
        EXPECT_GT(std::abs(sum - exact), 1e-15) << "k=" << k << ": degree 2k would be exact too";
      }
    }
  }
}

// The integral of f over [a, b] and of |f|, by the 24-point rule on 256
// equal parts, summed in long double: converged for every singularity
// here (at least 0.3 half-widths away, 38 parts' widths).
template <class F>
std::pair<double, double> reference_integral(F f, double a, double b) {
  const auto rule = gauss_legendre(gauss_legendre_max_order);
  long double sum = 0.0L, magnitude = 0.0L;
  constexpr int parts = 256;
  for (int p = 0; p < parts; ++p) {
    const double lo = a + (b - a) * p / parts, hi = a + (b - a) * (p + 1) / parts;
    for (int j = 0; j < gauss_legendre_max_order; ++j) {
      const double x = 0.5 * (lo + hi) + 0.5 * (hi - lo) * rule.nodes[j];
      const long double term = 0.5L * (hi - lo) * rule.weights[j] * f(x);
      sum += term;
      magnitude += term < 0 ? -term : term;
    }
  }
  return {static_cast<double>(sum), static_cast<double>(magnitude)};
}

TEST(GaussLegendre, TheOrderChosenForASingularityMeetsItsTarget) {
  // Pieces of half-width h at several distances from logarithmic
  // singularities beyond their end and above their middle, f(x) =
  // ln|x - z|^2 (as the ring magnification at the lens): the chosen order's
  // error stays below 1e-15 of the integral of |f|.
  for (const double h : {1e-4, 1e-2, 0.5}) {
    for (const double ratio : {0.3, 1.0, 3.0, 30.0, 1e3}) {
      for (const bool above : {false, true}) {
        const double a = -h, b = h, distance = ratio * h;
        const std::complex<double> z = above ? std::complex<double>(0.0, distance) : std::complex<double>(b + distance, 0.0);
        const int order = above ? gauss_legendre_order(h, std::numeric_limits<double>::infinity(), distance)
                                : gauss_legendre_order(h, distance, std::numeric_limits<double>::infinity());
        if (order == 0) continue;  // too close for any order: integrated otherwise
        const auto f = [&](double x) { return std::log(std::norm(x - z)); };
        const auto rule = gauss_legendre(order);
        double sum = 0.0;
        for (int j = 0; j < order; ++j) sum += h * rule.weights[j] * f(h * rule.nodes[j]);
        const auto [exact, magnitude] = reference_integral(f, a, b);
        EXPECT_LE(std::abs(sum - exact), 1e-15 * magnitude) << "h=" << h << " ratio=" << ratio << " above=" << above;
      }
    }
  }
}

// A weight of many kinked pieces: 1 + |sin(7 r)| sampled at 201 radii, and
// a polynomial g of degree N - 1 or an analytic g with a singularity off
// the interval, against the integral piece by piece (Gauss-Legendre of 24
// points a piece, exact for the polynomial and converged for the other).
std::vector<LinearPiece> kinked_weight() {
  std::vector<LinearPiece> pieces;
  for (int i = 0; i < 200; ++i) {
    const double a = i / 200.0, b = (i + 1) / 200.0;
    const double fa = 1.0 + std::abs(std::sin(7.0 * a)), fb = 1.0 + std::abs(std::sin(7.0 * b));
    const double slope = (fb - fa) / (b - a);
    pieces.push_back({a, b, slope, fa - slope * a});
  }
  return pieces;
}

template <class G>
double piece_by_piece(const std::vector<LinearPiece>& pieces, G g) {
  const auto rule = gauss_legendre(gauss_legendre_max_order);
  double sum = 0.0;
  for (const LinearPiece& p : pieces) {
    const double centre = 0.5 * (p.a + p.b), half = 0.5 * (p.b - p.a);
    for (int j = 0; j < gauss_legendre_max_order; ++j) {
      const double r = centre + half * rule.nodes[j];
      sum += half * rule.weights[j] * (p.slope * r + p.intercept) * g(r);
    }
  }
  return sum;
}

TEST(ProductQuadrature, ExactForPolynomialsBelowItsSize) {
  const auto pieces = kinked_weight();
  ChebyshevMoments moments;
  for (const LinearPiece& p : pieces) moments.add(p);
  const ProductQuadrature rules(moments);
  for (const std::size_t n : product_quadrature_sizes) {
    // A polynomial of degree n - 1 with coefficients of both signs.
    const auto g = [n](double r) {
      double value = 0.0;
      for (std::size_t d = n; d-- > 0;) value = value * (2.0 * r - 1.0) + (d % 3 == 0 ? 1.0 : -0.5);
      return value;
    };
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += rules.weights(n)[j] * g(rules.nodes(n)[j]);
    const double exact = piece_by_piece(pieces, g);
    EXPECT_NEAR(sum, exact, 2e-14 * std::abs(piece_by_piece(pieces, [&](double r) { return std::abs(g(r)); })))
        << "n=" << n;
  }
}

TEST(ProductQuadrature, TheSizeChosenForASingularityMeetsItsTarget) {
  const auto pieces = kinked_weight();
  ChebyshevMoments moments;
  for (const LinearPiece& p : pieces) moments.add(p);
  const ProductQuadrature rules(moments);
  // Logarithmic singularities beyond the end r = 1, like the ring's at the
  // lens; for the nearest no rule is large enough.
  for (const double l : {1.02, 1.1, 1.3, 2.0, 3.0}) {
    const std::complex<double> singular[2] = {{l, 0.0}, {-l, 0.0}};
    const std::size_t n = product_quadrature_points(singular);
    if (l < 1.05) {
      EXPECT_EQ(n, 0u) << "l=" << l;
      continue;
    }
    ASSERT_GT(n, 0u) << "l=" << l;
    const auto g = [l](double r) { return std::log(l - r) + std::log(l + r); };
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += rules.weights(n)[j] * g(rules.nodes(n)[j]);
    const double exact = piece_by_piece(pieces, g);
    const double magnitude = piece_by_piece(pieces, [&](double r) { return std::abs(g(r)); });
    EXPECT_LE(std::abs(sum - exact), 1e-15 * magnitude) << "l=" << l << " n=" << n;
  }
}

}  // namespace
}  // namespace caustix
