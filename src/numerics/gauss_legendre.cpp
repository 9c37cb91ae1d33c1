#include "numerics/gauss_legendre.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#include <numbers>

namespace caustix {

namespace {

// The error target of a piece, relative to the integral of |f|. With p the
// parameter of the ellipse through the singularity itself, p^(-2k) is
// within a factor of a few of the error measured on the flux-map
// integrands, which the rounding up of k covers.
constexpr double target = 1e-15;

struct Rules {
  // Rule k at offset k (k - 1) / 2 of both arrays.
  std::vector<double> nodes, weights;
  // The distance ratios D / h from which order k reaches the target: p_k =
  // exp(-log(target) / (2 k)), as D / h for a real point ((p + 1/p) / 2 - 1)
  // and for a complex one ((p - 1/p) / 2).
  std::array<double, gauss_legendre_max_order + 1> real_ratio{}, complex_ratio{};
};

Rules make_rules() {
  Rules rules;
  constexpr double pi = std::numbers::pi;
  for (int k = 1; k <= gauss_legendre_max_order; ++k) {
    std::vector<double> x(k), w(k);
    for (int i = 0; i < (k + 1) / 2; ++i) {
      // Newton's iteration for the i-th largest root of P_k, from
      // Tricomi's approximation.
      double z = std::cos(pi * (i + 0.75) / (k + 0.5));
      double derivative = 0.0;
      for (int step = 0; step < 100; ++step) {
        double p0 = 1.0, p1 = z;
        for (int j = 2; j <= k; ++j) {
          const double p2 = ((2.0 * j - 1.0) * z * p1 - (j - 1.0) * p0) / j;
          p0 = p1;
          p1 = p2;
        }
        // P_k = p1, P_{k-1} = p0; P_k' = k (z P_k - P_{k-1}) / (z^2 - 1).
        derivative = k * (z * p1 - p0) / (z * z - 1.0);
        const double change = p1 / derivative;
        z -= change;
        if (std::abs(change) <= 1e-17) break;
      }
      const double weight = 2.0 / ((1.0 - z * z) * derivative * derivative);
      x[k - 1 - i] = z;
      x[i] = -z;
      w[k - 1 - i] = weight;
      w[i] = weight;
    }
    if (k % 2 == 1) x[k / 2] = 0.0;
    rules.nodes.insert(rules.nodes.end(), x.begin(), x.end());
    rules.weights.insert(rules.weights.end(), w.begin(), w.end());
    const double p = std::exp(-std::log(target) / (2.0 * k));
    rules.real_ratio[k] = 0.5 * (p + 1.0 / p) - 1.0;
    rules.complex_ratio[k] = 0.5 * (p - 1.0 / p);
  }
  return rules;
}

const Rules& rules() {
  // Built by the first caller under the thread-safe initialisation of a
  // function-local static; read-only afterwards.
  static const Rules table = make_rules();
  return table;
}

}  // namespace

GaussLegendreRule gauss_legendre(int k) {
  const Rules& table = rules();
  const std::size_t offset = static_cast<std::size_t>(k) * static_cast<std::size_t>(k - 1) / 2;
  return {std::span(table.nodes).subspan(offset, static_cast<std::size_t>(k)),
          std::span(table.weights).subspan(offset, static_cast<std::size_t>(k))};
}

int gauss_legendre_order(double half_width, double real, double complex) {
  const Rules& table = rules();
  for (int k = 2; k <= gauss_legendre_max_order; ++k) {
    if (real >= table.real_ratio[k] * half_width && complex >= table.complex_ratio[k] * half_width) return k;
  }
  return 0;
}

}  // namespace caustix
