// The quadratic law: I(mu) = 1 - a (1 - mu) - b (1 - mu)^2. Basis functions
// phi_1 = 1 - mu and phi_2 = (1 - mu)^2 = 1 - 2 mu + mu^2 (moments pi / 3 and
// pi / 6 for j = 0).
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct QuadraticLaw {
  static constexpr std::string_view name = "quadratic";
  static constexpr std::array<std::string_view, 2> coefficients{"a", "b"};
  static constexpr std::size_t bases = 2;
  // phi_1 = 1 - mu and phi_2 = 1 - 2 mu + mu^2, over the disks (DiskWeights).
  static constexpr std::array<DiskWeights, 2> disks{{{1.0, -1.0, 0.0, 0.0, 0.0, 0.0}, {1.0, -2.0, 1.0, 0.0, 0.0, 0.0}}};
  static constexpr bool polynomial_in_root_mu = true;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint& p, double, double* phi) noexcept {
    phi[0] = p.one_minus_mu;
    phi[1] = p.one_minus_mu * p.one_minus_mu;
  }
  static void slope(const DiskPoint& p, double, double* dphi) noexcept {
    dphi[0] = -1.0;
    dphi[1] = -2.0 * p.one_minus_mu;
  }
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t j, double* m) noexcept {
    m[0] = one_minus_power_moment(1.0, j);
    // (1 - mu)^2 = (1 - mu^2) - 2 (mu - mu^2): both parts positive.
    m[1] = one_minus_power_moment(2.0, j) - 2.0 * (power_moment(1.0, j) - power_moment(2.0, j));
  }
};

}  // namespace caustix
