/*
 * Computes the mean of the point-lens magnification around a ring centred on the source from
 * complete elliptic integrals, in two ways. The direct form uses parameters n and m, with a
 * first-order expansion within 1e-5 of the ring. The complementary form uses 1 - n and 1 - m,
 * which stay accurate as the ring nears the lens. For eps beyond ring_largest_eps, each function
 * calls itself at exactly that eps with rstar 1 and multiplies by the ratio.
 */
#include "kernels/ring.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "kernels/uniform_disk_series.h"
#include "numerics/elliptic.h"

namespace caustix {

namespace {
constexpr double two_pi = 2.0 * std::numbers::pi;
}  // namespace

namespace {

// eps / ring_largest_eps where eps is finite and beyond it (the functions
// then compute at ring_largest_eps and scale), else 0.
double beyond_largest_eps(double re, double rstar) noexcept {
  // Example: re = 1e120 and rstar = 1 give a scale of 1e20. A NaN eps fails the comparison and
  // gives 0, so the caller computes directly.
  const double eps = re / rstar;
  return eps > ring_largest_eps && std::isfinite(eps) ? eps / ring_largest_eps : 0.0;
}

}  // namespace

Outcome<double> heyrovsky_magnification(double l, double r, double re, double rstar) noexcept {
  if (const double scale = beyond_largest_eps(re, rstar); scale > 0.0) {
    // The recursion ends because eps is then equal to ring_largest_eps, not above it.
    const auto value = heyrovsky_magnification(l, r, ring_largest_eps, 1.0);
    if (!value) return value;
    return *value * scale;
  }
  const double eps = re / rstar;
  const double d = r - l;
  const double eps2 = eps * eps;

  // Near the ring the elliptic form meets its logarithmic singularity
  // (n, m -> 1); the expansion in d about it takes over.
  if (std::abs(d) < 1e-5) {
    const double a = (1.0 - d / (l + l)) * ((eps + eps) / l);
    const double w = l * l + eps2;
    const double log_term = std::log(((8.0 * eps) * l) / (std::sqrt(w) * std::abs(d)));
    const double t = std::atan(l / eps);
    const double c = (((l * l + l * l) + eps2) * eps) / (w * (l * l));
    return ((a * log_term + t * 4.0) + c * d) / two_pi;
  }

  const double h = eps2 * 4.0 + d * d;
  const double s = l + r;
  // k^2 equals the header's m = 16 eps^2 l r / (s^2 h).
  const double k = std::sqrt((l * r) / h) * ((eps * 4.0) / s);
  const double m = k * k;
  const double n = ((l * 4.0) * r) / (s * s);
  const auto integrals = ellip_kpi(n, m);
  // K's or Pi's error message is passed through unchanged.
  if (!integrals) return std::unexpected(integrals.error());
  return ((eps2 + eps2) * integrals->k + (d * d) * integrals->pi) * (4.0 / (s * std::sqrt(h))) / two_pi;
}

double _heyrovsky_magnification_complementary(double l, double r, double re, double rstar) noexcept {
  if (const double scale = beyond_largest_eps(re, rstar); scale > 0.0) {
    return _heyrovsky_magnification_complementary(l, r, ring_largest_eps, 1.0) * scale;
  }
  const double eps = re / rstar;
  const double d = r - l;
  const double eps2 = eps * eps;
  const double h = eps2 * 4.0 + d * d;
  const double s = l + r;
  // A NaN in l r fails the >= comparison, so NaN inputs return NaN here too.
  if (!(l * r >= 0.0) || !std::isfinite(h) || !std::isfinite(s)) return std::numeric_limits<double>::quiet_NaN();
  if (d == 0.0) return std::numeric_limits<double>::infinity();
  // Example: l = 1, r = 3, eps = 1 give d = 2, s = 4 and h = 8, so nc = 0.25 and mc = 0.25 * 20 /
  // 8 = 0.625, which equals 1 - m with m = 48 / 128.
  const double q = d / s;
  const double nc = q * q;
  const double mc = nc * ((eps2 * 4.0 + s * s) / h);
  const auto integrals = ellip_ekpi_complementary(nc, mc);
  return ((eps2 + eps2) * integrals.k + (d * d) * integrals.pi) * (4.0 / (s * std::sqrt(h))) / two_pi;
}

RingMeans _heyrovsky_ring_means_complementary(double l, double r, double re, double rstar) noexcept {
  if (const double scale = beyond_largest_eps(re, rstar); scale > 0.0) {
    const RingMeans means = _heyrovsky_ring_means_complementary(l, r, ring_largest_eps, 1.0);
    return {means.ring * scale, means.cos * scale};
  }
  // The ring value is computed first so that every special case below returns it alongside its
  // cosine mean.
  const double ring = _heyrovsky_magnification_complementary(l, r, re, rstar);
  const double eps = re / rstar;
  const double d = r - l;
  const double eps2 = eps * eps;
  const double h = eps2 * 4.0 + d * d;
  const double s = l + r;
  if (!(l * r >= 0.0) || !std::isfinite(h) || !std::isfinite(s)) return {ring, std::numeric_limits<double>::quiet_NaN()};
  // A ring through the lens: both diverge logarithmically.
  if (d == 0.0) return {ring, std::numeric_limits<double>::infinity()};
  // A ring about the lens, or of no radius: A0 is the same all round.
  if (l == 0.0 || r == 0.0) return {ring, 0.0};
  const double q = d / s;
  const double nc = q * q;
  const double mc = nc * ((eps2 * 4.0 + s * s) / h);
  const auto integrals = ellip_ekpi_complementary(nc, mc);
  return {ring, ring_cos_mean(ScalarArith{}, l, r, eps2, s, h, integrals.e, integrals.k)};
}

}  // namespace caustix
