// What every limb-darkening law is made of. A law gives the brightness
// relative to the centre as
//
//   I(mu) = 1 - sum_k c_k phi_k(mu),   mu = sqrt(1 - r^2),
//
// linear in the band's coefficients c_k through its basis functions phi_k
// (power-2's exponent alpha, the one coefficient that is not a c_k, is a
// parameter of its basis). A law's file states its basis functions, their
// values at radius r and their moments 2 pi int_0^1 phi_k r^(2j+1) dr in
// closed form (laws/moments.h): j = 0 is the flux it takes from the
// uniform disk, all j the far-field series (kernels/profile_series.h). A law
// whose basis functions are polynomials in sqrt(mu) says so
// (polynomial_in_root_mu): outside the star its integrals are analytic in
// sqrt(mu), which Gauss-Legendre takes with few nodes. A basis function
// that changes on a scale of its own near the centre names the radius where
// that ends (feature_radius, 0 if none): the quadrature splits there. The
// derivatives of the light curves need each basis function's slope in mu
// (`slope`, d phi_k / d mu) and, for a law with an exponent, the basis
// function's derivative in it (`exponent_slope`) and that derivative's
// moments (`exponent_moment`). Every law is 1 at the rim but for mu ln mu,
// which is 0 there.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "lightcurves/laws/moments.h"

namespace caustix {

// A point of the disk, r in source radii, with mu and 1 - mu (which would
// cancel near the centre if formed from mu).
struct DiskPoint {
  double r = 0.0, mu = 1.0, one_minus_mu = 0.0;
  DiskPoint() noexcept = default;
  explicit DiskPoint(double radius) noexcept
      : r(radius), mu(std::sqrt((1.0 - radius) * (1.0 + radius))), one_minus_mu(radius * radius / (1.0 + mu)) {}
  // The point where sqrt(mu) = s, without forming mu from r (which would
  // lose the digits of a small mu).
  static DiskPoint from_root_mu(double s) noexcept {
    const double mu = s * s, one_minus_mu = (1.0 - s) * (1.0 + s);
    return DiskPoint(std::sqrt(one_minus_mu * (1.0 + mu)), mu, one_minus_mu);
  }

 private:
  DiskPoint(double radius, double mu_, double one_minus_mu_) noexcept
      : r(radius), mu(mu_), one_minus_mu(one_minus_mu_) {}
};

inline constexpr std::size_t max_law_bases = 4;

// The disks a basis function may be a combination of, in this order: 1, mu,
// mu^2, sqrt(mu), mu^(3/2) and mu ln mu (kernels/uniform_disk.h,
// kernels/mu_disk_series.h, kernels/mu2_disk_series.h and
// kernels/tabulated_disk_series.h).
inline constexpr std::size_t disk_profiles = 6;
using DiskWeights = std::array<double, disk_profiles>;

}  // namespace caustix
