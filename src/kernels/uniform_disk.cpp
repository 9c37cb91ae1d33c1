#include "kernels/uniform_disk.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "kernels/profile_series.h"
#include "kernels/uniform_disk_series.h"
#include "numerics/elliptic.h"

namespace caustix {

namespace {
constexpr double pi = std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double _witt_mao_rim_value(double rho) noexcept {
  // ((1 + rho^2) / rho^2) (asin((rho^2 - 1) / (rho^2 + 1)) + pi/2) + 2 / rho,
  // over pi, with the arcsine's sum written as 2 atan(rho), which does not
  // cancel for small rho, and 1 / rho taken out, which keeps tiny rho finite.
  const double rho2 = rho * rho;
  return ((1.0 + rho2) * ((2.0 * std::atan(rho)) / rho) + 2.0) / (pi * rho);
}

double _witt_mao_far_field(double u, double rho) noexcept {
  const double x = rho / u;
  const double factor = uniform_disk_series_factor(ScalarArith{}, u * u, x * x);
  return ((2.0 + u * u) / (std::sqrt(u * u + 4.0) * u)) * factor;
}

double witt_mao_magnification_scaled(double u, double rho) noexcept {
  // A point source: the lens magnification at distance u.
  if (rho <= 0.0) return (2.0 + u * u) / (std::sqrt(u * u + 4.0) * u);
  if (!(u >= 0.0) || !std::isfinite(u) || !std::isfinite(rho)) return nan;
  // A disk far larger than the Einstein ring, or a lens far beyond it:
  // unmagnified to the last bit (where u^2, or the closed form's terms,
  // would overflow).
  if (rho >= unmagnified_radius || u > unmagnified_beyond) return 1.0;
  // The lens on the rim: the closed form's Pi term is 0 * inf there.
  if (u == rho) return _witt_mao_rim_value(rho);
  // Far from the disk the closed form's terms cancel; the series does not.
  if (u >= uniform_disk_far_field_ratio * rho) return _witt_mao_far_field(u, rho);

  // The closed form from the complementary parameters 1 - n and 1 - m,
  // which have no cancellation as the lens nears the rim (n, m -> 1); d^2
  // times Pi stays finite there. Divided through by rho, so that tiny disks
  // neither underflow nor overflow.
  const double d = u - rho;
  const double s = u + rho;
  const double dh = d / rho;
  const double sh = s / rho;
  const double g = std::sqrt(d * d + 4.0);
  const double q = d / s;
  const double nc = q * q;
  const double mc = nc * ((s * s + 4.0) / (d * d + 4.0));
  const auto [e, k, p] = ellip_ekpi_complementary(nc, mc);
  const double t_e = e * ((sh * g) * 0.5);
  const double t_k = k * ((dh * (d * s + 8.0)) / (2.0 * g));
  const double t_p = p * (((2.0 * (dh * dh)) * (1.0 + rho * rho)) / (sh * g));
  return (t_p + (t_e - t_k)) / (pi * rho);
}

namespace {

// The uniform disk's far-field series: every moment term 1.
constexpr SeriesMoments unit_moments = [] {
  SeriesMoments m{};
  for (double& v : m) v = 1.0;
  return m;
}();

}  // namespace

DiskDerivatives witt_mao_derivatives_scaled(double u, double rho) noexcept {
  const double value = witt_mao_magnification_scaled(u, rho);
  if (rho <= 0.0) {
    // A point source: A0'(u) = -8 / (u^2 (u^2 + 4)^(3/2)); no radius to vary.
    const double y = u * u;
    return {value, -8.0 / ((y * (y + 4.0)) * std::sqrt(y + 4.0)), 0.0};
  }
  if (!(u >= 0.0) || !std::isfinite(u) || !std::isfinite(rho)) return {nan, nan, nan};
  // On the rim both derivatives diverge logarithmically.
  if (u == rho) return {value, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  // Unmagnified to the last bit: no slope either.
  if (rho >= unmagnified_radius || u > unmagnified_beyond) return {value, 0.0, 0.0};
  if (u >= uniform_disk_far_field_ratio * rho) {
    double series[1], du[1], drho[1];
    profile_series_derivatives(ScalarArith{}, u, rho, uniform_disk_series_terms, std::span(&unit_moments, 1), series,
                               du, drho);
    return {value, du[0], drho[0]};
  }
  // The elliptic integrals of the value's closed form.
  const double d = u - rho, s = u + rho;
  const double q = d / s;
  const double nc = q * q;
  const double mc = nc * ((s * s + 4.0) / (d * d + 4.0));
  const auto [e, k, p] = ellip_ekpi_complementary(nc, mc);
  DiskDerivatives result{value, 0.0, 0.0};
  witt_mao_closed_form_derivatives(ScalarArith{}, u, rho, e, k, p, value, &result.du, &result.drho);
  return result;
}

}  // namespace caustix
