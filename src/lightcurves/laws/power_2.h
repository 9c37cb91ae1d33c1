// The power-2 law: I(mu) = 1 - c (1 - mu^alpha), alpha > 0. One basis
// function, phi_1 = 1 - mu^alpha, a function of the exponent (moment
// pi alpha / (alpha + 2) for j = 0). It is formed as -expm1(alpha ln mu),
// ln mu = log1p(-r^2) / 2, which keeps its digits where mu^alpha is close to
// 1: near the centre, where mu rounds to 1 below r = 1.05e-8 while
// 1 - mu^alpha is alpha r^2 / 2, not small for a huge alpha.
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct Power2Law {
  static constexpr std::string_view name = "power-2";
  static constexpr std::array<std::string_view, 2> coefficients{"c", "alpha"};
  static constexpr std::size_t bases = 1;
  static constexpr bool polynomial_in_root_mu = false;
  static constexpr bool exponent = true;
  static void basis(const DiskPoint& p, double alpha, double* phi) noexcept {
    phi[0] = -std::expm1(alpha * (0.5 * std::log1p(-p.r * p.r)));
  }
  // A large exponent makes 1 - mu^alpha = 1 - exp(-alpha r^2 / 2 + ...)
  // rise within r ~ sqrt(2 / alpha) of the centre: the quadrature takes
  // [0, 4 sqrt(2 / alpha)] apart, where the rise ends.
  static void slope(const DiskPoint& p, double alpha, double* dphi) noexcept {
    dphi[0] = -alpha * std::exp((alpha - 1.0) * (0.5 * std::log1p(-p.r * p.r)));
  }
  // d phi / d alpha = -mu^alpha ln mu, and its moments.
  static double exponent_slope(const DiskPoint& p, double alpha) noexcept {
    const double log_mu = 0.5 * std::log1p(-p.r * p.r);
    return -std::exp(alpha * log_mu) * log_mu;
  }
  // The three from one logarithm and one exponential: mu^alpha = 1 + expm1.
  static void basis_and_slopes(const DiskPoint& p, double alpha, double* phi, double* dphi, double* dalpha) noexcept {
    const double log_mu = 0.5 * std::log1p(-p.r * p.r);
    const double change = std::expm1(alpha * log_mu);
    phi[0] = -change;
    dphi[0] = -alpha * (1.0 + change) / p.mu;
    *dalpha = -(1.0 + change) * log_mu;
  }
  static double exponent_moment(double alpha, std::size_t j) noexcept { return -log_power_moment(alpha, j); }
  static double feature_radius(double alpha) noexcept {
    const double radius = 4.0 * std::sqrt(2.0 / alpha);
    return radius < 0.5 ? radius : 0.0;
  }
  static void moments(double alpha, std::size_t j, double* m) noexcept { m[0] = one_minus_power_moment(alpha, j); }
};

}  // namespace caustix
