#include "numerics/product_quadrature.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace caustix {

namespace {

constexpr double pi = std::numbers::pi;
constexpr std::size_t most = product_quadrature_sizes.back();

}  // namespace

// A piece p(r) = m r + c on [a, b] gives
//   int_a^b p(r) T_n(2r - 1) dr = [ (m / 4) X_n + (m / 4 + c / 2) I_n ]_{x(a)}^{x(b)}.
void ChebyshevMoments::add(const LinearPiece& p) {
  const double alpha = 0.25 * p.slope, beta = 0.25 * p.slope + 0.5 * p.intercept;
  const double a = 2.0 * p.a - 1.0, b = 2.0 * p.b - 1.0;
  // A piece that starts where the last one ended shares its end: the two
  // coefficients are added first, and differ little for a smooth weight.
  if (has_pending_ && pending_.x == a) {
    pending_.alpha -= alpha;
    pending_.beta -= beta;
    evaluate(pending_);
  } else {
    if (has_pending_) evaluate(pending_);
    evaluate({a, -alpha, -beta});
  }
  pending_ = {b, alpha, beta};
  has_pending_ = true;
}

void ChebyshevMoments::add(ChebyshevMoments& other) {
  const auto& m = other.moments();
  for (std::size_t n = 0; n < most; ++n) moments_[n] += m[n];
}

const std::array<double, most>& ChebyshevMoments::moments() {
  if (has_pending_) evaluate(pending_);
  has_pending_ = false;
  return moments_;
}

void ChebyshevMoments::evaluate(const End& end) {
  std::array<double, most + 2> t, integral;
  t[0] = 1.0;
  t[1] = end.x;
  for (std::size_t n = 2; n < t.size(); ++n) t[n] = 2.0 * end.x * t[n - 1] - t[n - 2];
  integral[0] = end.x;
  integral[1] = 0.5 * end.x * end.x;
  for (std::size_t n = 2; n <= most; ++n) {
    integral[n] = t[n + 1] / (2.0 * static_cast<double>(n + 1)) - t[n - 1] / (2.0 * static_cast<double>(n - 1));
  }
  for (std::size_t n = 0; n < most; ++n) {
    const double times_x = n == 0 ? integral[1] : 0.5 * (integral[n + 1] + integral[n - 1]);
    moments_[n] += end.alpha * times_x + end.beta * integral[n];
  }
}

ProductQuadrature::ProductQuadrature(ChebyshevMoments& weight) {
  const auto& moments = weight.moments();
  for (const std::size_t size : product_quadrature_sizes) {
    for (std::size_t j = 0; j < size; ++j) {
      const double theta = pi * (static_cast<double>(j) + 0.5) / static_cast<double>(size);
      nodes_.push_back(0.5 * (1.0 + std::cos(theta)));
      double sum = moments[0];
      for (std::size_t n = 1; n < size; ++n) sum += 2.0 * moments[n] * std::cos(static_cast<double>(n) * theta);
      weights_.push_back(sum / static_cast<double>(size));
    }
  }
}

namespace {

std::size_t offset(std::size_t n) {
  std::size_t at = 0;
  for (const std::size_t size : product_quadrature_sizes) {
    if (size == n) return at;
    at += size;
  }
  return at;
}

}  // namespace

std::span<const double> ProductQuadrature::nodes(std::size_t n) const {
  return std::span(nodes_).subspan(offset(n), n);
}

std::span<const double> ProductQuadrature::weights(std::size_t n) const {
  return std::span(weights_).subspan(offset(n), n);
}

std::size_t product_quadrature_points(std::span<const std::complex<double>> singular) {
  // The Bernstein ellipse through a point z of the plane (in r) has the
  // parameter |x + sqrt(x - 1) sqrt(x + 1)|, x = 2z - 1.
  double rho = std::numeric_limits<double>::infinity();
  for (const auto z : singular) {
    const std::complex<double> x = 2.0 * z - 1.0;
    const double w = std::abs(x + std::sqrt(x - 1.0) * std::sqrt(x + 1.0));
    rho = std::min(rho, std::max(w, 1.0 / w));
  }
  // rho^-N below 2e-17: the interpolant's error, a few times that near a
  // logarithmic singularity, stays below the integral's rounding.
  constexpr double digits = 38.45;  // -ln(2e-17)
  for (const std::size_t size : product_quadrature_sizes) {
    if (static_cast<double>(size) * std::log(rho) >= digits) return size;
  }
  return 0;
}

}  // namespace caustix
