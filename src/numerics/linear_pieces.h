// The integral of a piecewise-linear weight times a function g that is
// analytic but for a few known singular points:
//
//   I = sum_i int_{a_i}^{b_i} (slope_i x + intercept_i) g(x) dx.
//
// Each piece is cut at the real singular points inside it. A part that ends
// at a real singular point (g's logarithmic singularity, say) is integrated
// by tanh-sinh (numerics/tanh_sinh.h), for which an end singularity costs
// nothing. Every other part by Gauss-Legendre (numerics/gauss_legendre.h) of
// the order its nearest singular point, real or complex, asks for; by
// tanh-sinh where that point is too close for any order. Non-finite values
// of g count as zero, as in tanh-sinh.
//
// With C > 1, g gives C functions at each node, g_0 ... g_{C-1}, and the
// integral goes with the integrals of the weight's derivative (the pieces'
// slopes) times the others, at the same nodes:
//
//   I_k = sum_i int_{a_i}^{b_i} slope_i g_k(x) dx,   k >= 1;
//
// I_0 is then bit for bit what it is for C = 1 (a tanh-sinh part stops
// where it would for g_0 alone, numerics/tanh_sinh.h).
//
// The Gauss-Legendre nodes of consecutive parts are gathered into batches
// of up to 2 * tanh_sinh_batch_nodes, so that g runs in SIMD lanes as in
// the tanh-sinh batches. The order of the sum depends only on the pieces
// and the singular points: results do not depend on anything else.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <span>

#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

struct LinearPiece {
  double a, b;  // a < b
  double slope, intercept;
};

struct LinearPiecesResult {
  double integral;
  std::size_t evaluations;  // number of values of g
};

// The integral, piece by piece: add() each piece in order, then result()
// (or integrals() for C > 1). Gauss-Legendre nodes are gathered across
// pieces into batches, so that the sums depend only on the pieces, not on
// how they were handed over. g(x, y) fills y[C j + k] with g_k(x[j]).
template <class G, std::size_t C = 1>
class LinearPiecesIntegral {
 public:
  LinearPiecesIntegral(std::span<const double> singular, std::span<const std::complex<double>> complex_singular, G& g)
      : singular_(singular), complex_singular_(complex_singular), g_(g) {}

  void add(const LinearPiece& piece) {
    // The real singular points inside the piece cut it, in increasing order.
    double start = piece.a;
    for (;;) {
      double cut = piece.b;
      for (const double s : singular_) {
        if (start < s && s < cut) cut = s;
      }
      add_part(piece, start, cut);
      if (cut == piece.b) break;
      start = cut;
    }
  }

  LinearPiecesResult result() {
    if (count_ > 0) flush();
    return {total_[0], evaluations_};
  }

  // I_0, ..., I_{C-1}.
  const std::array<double, C>& integrals() {
    if (count_ > 0) flush();
    return total_;
  }

 private:
  static constexpr std::size_t batch = 2 * tanh_sinh_batch_nodes;

  void flush() {
    g_(std::span<const double>(x_.data(), count_), std::span<double>(y_.data(), C * count_));
    evaluations_ += count_;
    std::array<double, C> sum{};
    for (std::size_t j = 0; j < count_; ++j) {
      if (std::isfinite(y_[C * j])) sum[0] += weight_[j] * y_[C * j];
      for (std::size_t k = 1; k < C; ++k) {
        if (std::isfinite(y_[C * j + k])) sum[k] += slope_weight_[j] * y_[C * j + k];
      }
    }
    for (std::size_t k = 0; k < C; ++k) total_[k] += sum[k];
    count_ = 0;
  }

  // One part [a, b] of a piece, by tanh-sinh, to the level that the
  // nearest singularity beyond its ends asks for.
  void by_tanh_sinh(const LinearPiece& piece, double a, double b) {
    const auto f = [&](std::span<const double> r, std::span<double> out) {
      g_(r, out);
      for (std::size_t j = 0; j < r.size(); ++j) {
        out[C * j] *= piece.slope * r[j] + piece.intercept;
        for (std::size_t k = 1; k < C; ++k) out[C * j + k] *= piece.slope;
      }
    };
    const double half = 0.5 * (b - a);
    int min_level = 0;
    for (const double s : singular_) {
      if (s < a || s > b) min_level = std::max(min_level, tanh_sinh_level_for_singularity((s < a ? a - s : s - b) / half));
    }
    for (const auto z : complex_singular_) {
      const double x = z.real() < a ? a - z.real() : (z.real() > b ? z.real() - b : 0.0);
      min_level = std::max(min_level, tanh_sinh_level_for_singularity(std::sqrt(x * x + z.imag() * z.imag()) / half, true));
    }
    const TanhSinhIntegrals<C> part = tanh_sinh_components<C, 1>(f, a, b, 1e-16, tanh_sinh_max_level,
                                                                 tanh_sinh_rounding, TanhSinhEstimate::quadratic,
                                                                 min_level);
    for (std::size_t k = 0; k < C; ++k) total_[k] += part.integral[k];
    evaluations_ += part.evaluations;
  }

  void add_part(const LinearPiece& piece, double a, double b) {
    double real = std::numeric_limits<double>::infinity();
    for (const double s : singular_) {
      if (a <= s && s <= b) return by_tanh_sinh(piece, a, b);
      real = std::min(real, s < a ? a - s : s - b);
    }
    double complex = std::numeric_limits<double>::infinity();
    for (const auto z : complex_singular_) {
      const double x = z.real() < a ? a - z.real() : (z.real() > b ? z.real() - b : 0.0);
      complex = std::min(complex, std::sqrt(x * x + z.imag() * z.imag()));
    }
    const int order = gauss_legendre_order(0.5 * (b - a), real, complex);
    if (order == 0) return by_tanh_sinh(piece, a, b);
    const GaussLegendreRule rule = gauss_legendre(order);
    const double centre = 0.5 * (a + b), half = 0.5 * (b - a);
    for (int j = 0; j < order; ++j) {
      if (count_ == batch) flush();
      x_[count_] = centre + half * rule.nodes[j];
      weight_[count_] = half * rule.weights[j] * (piece.slope * x_[count_] + piece.intercept);
      if constexpr (C > 1) slope_weight_[count_] = half * rule.weights[j] * piece.slope;
      ++count_;
    }
  }

  std::span<const double> singular_;
  std::span<const std::complex<double>> complex_singular_;
  G& g_;
  std::array<double, batch> x_, weight_, slope_weight_;
  std::array<double, C * batch> y_;
  std::size_t count_ = 0, evaluations_ = 0;
  std::array<double, C> total_{};
};

}  // namespace caustix
