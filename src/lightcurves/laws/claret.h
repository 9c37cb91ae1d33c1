// Claret's four-coefficient law: I(mu) = 1 - sum_{k=1..4} a_k (1 - mu^(k/2)).
// Basis functions phi_k = 1 - mu^(k/2) (moments pi k / (k + 4) for j = 0).
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct ClaretLaw {
  static constexpr std::string_view name = "claret";
  static constexpr std::array<std::string_view, 4> coefficients{"a1", "a2", "a3", "a4"};
  static constexpr std::size_t bases = 4;
  // phi_k = 1 - mu^(k/2), over the disks (DiskWeights).
  static constexpr std::array<DiskWeights, 4> disks{{{1.0, 0.0, 0.0, -1.0, 0.0, 0.0},
                                                     {1.0, -1.0, 0.0, 0.0, 0.0, 0.0},
                                                     {1.0, 0.0, 0.0, 0.0, -1.0, 0.0},
                                                     {1.0, 0.0, -1.0, 0.0, 0.0, 0.0}}};
  static constexpr bool polynomial_in_root_mu = true;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint& p, double, double* phi) noexcept {
    const double root = std::sqrt(p.mu);
    phi[0] = p.one_minus_mu / (1.0 + root);  // 1 - mu^(1/2)
    phi[1] = p.one_minus_mu;                 // 1 - mu
    phi[2] = p.one_minus_mu + p.mu * phi[0];  // 1 - mu^(3/2) = (1 - mu) + mu (1 - mu^(1/2))
    phi[3] = p.r * p.r;                      // 1 - mu^2
  }
  static void slope(const DiskPoint& p, double, double* dphi) noexcept {
    const double root = std::sqrt(p.mu);
    dphi[0] = -0.5 / root;
    dphi[1] = -1.0;
    dphi[2] = -1.5 * root;
    dphi[3] = -2.0 * p.mu;
  }
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t j, double* m) noexcept {
    for (std::size_t k = 0; k < 4; ++k) m[k] = one_minus_power_moment(0.5 * static_cast<double>(k + 1), j);
  }
};

}  // namespace caustix
