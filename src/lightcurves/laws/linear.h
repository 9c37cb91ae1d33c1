// The linear law: I(mu) = 1 - u (1 - mu). One basis function, phi_1 = 1 - mu,
// with moments one_minus_power_moment(1, j) (pi / 3 for j = 0).
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct LinearLaw {
  static constexpr std::string_view name = "linear";
  static constexpr std::array<std::string_view, 1> coefficients{"u"};
  static constexpr std::size_t bases = 1;
  // phi_1 = 1 - mu, over the disks (DiskWeights).
  static constexpr std::array<DiskWeights, 1> disks{{{1.0, -1.0, 0.0, 0.0, 0.0, 0.0}}};
  static constexpr bool polynomial_in_root_mu = true;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint& p, double, double* phi) noexcept { phi[0] = p.one_minus_mu; }
  static void slope(const DiskPoint&, double, double* dphi) noexcept { dphi[0] = -1.0; }
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t j, double* m) noexcept { m[0] = one_minus_power_moment(1.0, j); }
};

}  // namespace caustix
