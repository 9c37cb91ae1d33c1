// The square-root law: I(mu) = 1 - c (1 - mu) - d (1 - sqrt(mu)). Basis
// functions phi_1 = 1 - mu and phi_2 = 1 - sqrt(mu) (moments pi / 3 and
// pi / 5 for j = 0).
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct SquareRootLaw {
  static constexpr std::string_view name = "square-root";
  static constexpr std::array<std::string_view, 2> coefficients{"c", "d"};
  static constexpr std::size_t bases = 2;
  // phi_1 = 1 - mu and phi_2 = 1 - sqrt(mu), over the disks (DiskWeights).
  static constexpr std::array<DiskWeights, 2> disks{{{1.0, -1.0, 0.0, 0.0, 0.0, 0.0}, {1.0, 0.0, 0.0, -1.0, 0.0, 0.0}}};
  static constexpr bool polynomial_in_root_mu = true;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint& p, double, double* phi) noexcept {
    phi[0] = p.one_minus_mu;
    phi[1] = p.one_minus_mu / (1.0 + std::sqrt(p.mu));
  }
  static void slope(const DiskPoint& p, double, double* dphi) noexcept {
    dphi[0] = -1.0;
    dphi[1] = -0.5 / std::sqrt(p.mu);
  }
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t j, double* m) noexcept {
    m[0] = one_minus_power_moment(1.0, j);
    m[1] = one_minus_power_moment(0.5, j);
  }
};

}  // namespace caustix
