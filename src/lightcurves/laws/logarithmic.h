// The logarithmic law: I(mu) = 1 - e (1 - mu) - f mu ln(mu). Basis functions
// phi_1 = 1 - mu and phi_2 = mu ln(mu) (moments pi / 3 and -2 pi / 9 for
// j = 0); mu ln(mu) is 0 at the rim.
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct LogarithmicLaw {
  static constexpr std::string_view name = "logarithmic";
  static constexpr std::array<std::string_view, 2> coefficients{"e", "f"};
  static constexpr std::size_t bases = 2;
  // phi_1 = 1 - mu and phi_2 = mu ln mu, over the disks (DiskWeights).
  static constexpr std::array<DiskWeights, 2> disks{{{1.0, -1.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0}}};
  static constexpr bool polynomial_in_root_mu = false;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint& p, double, double* phi) noexcept {
    phi[0] = p.one_minus_mu;
    phi[1] = p.mu > 0.0 ? p.mu * std::log(p.mu) : 0.0;
  }
  static void slope(const DiskPoint& p, double, double* dphi) noexcept {
    dphi[0] = -1.0;
    dphi[1] = std::log(p.mu) + 1.0;
  }
  // Both from one logarithm.
  static void basis_and_slopes(const DiskPoint& p, double, double* phi, double* dphi, double*) noexcept {
    const double log_mu = std::log(p.mu);
    phi[0] = p.one_minus_mu;
    phi[1] = p.mu > 0.0 ? p.mu * log_mu : 0.0;
    dphi[0] = -1.0;
    dphi[1] = log_mu + 1.0;
  }
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t j, double* m) noexcept {
    m[0] = one_minus_power_moment(1.0, j);
    m[1] = log_power_moment(1.0, j);
  }
};

}  // namespace caustix
