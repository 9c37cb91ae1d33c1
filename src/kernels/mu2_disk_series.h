// The magnification of a disk whose brightness is mu^2 = 1 - r^2 (r in disk
// radii) by the near-field series, as the mu disk's (kernels/mu_disk_series.h):
//
//   M2(l, rho) = (1/pi) int_{|z| < 1} (1 - |z|^2) A0(rho |z - l|) d^2z
//              = sum_k a_k rho^(2k-1) G_k(l)
//
// (the unmagnified M2 is 1/2), with the potentials of the paraboloid 1 - r^2
// against the odd powers of the distance
//
//   G_k(l) = H_k(l^2) / ((k + 1/2)(k + 3/2)),   H_k = 2F1(-k-3/2, 1/2-k; 1; x)
//                                                 inside (l <= 1, x = l^2),
//   G_k(l) = (1/2) l^(2k-1) O_k(1/l^2),        O_k = 2F1(1/2-k, 1/2-k; 3; x)
//                                                 outside (x = 1/l^2).
//
// Both are contiguous to K~ = (2/pi) K(x) = 2F1(1/2, 1/2; 1; x), so that with
// E~ = (2/pi) E(x) and x' = 1 - x
//
//   H_k = x' P_k K~ + Q_k E~,   x^2 O_k = x' U_k K~ + V_k E~,
//
// polynomials found exactly (kernels/mu2_disk_polynomials.h, by
// tools/generate_disk_potentials.py). K and E come from one run of the
// complementary-parameter iteration (numerics/elliptic.h) with x' formed
// from l without cancellation, and x' K~ vanishes on the limb. With
// D = (K~ - E~) / x (kernels/elliptic_difference.h, its series near x = 0)
// the slopes are free of 1/x:
//
//   (x' P K~ + Q E~)' = (x' P' - P / 2) K~ + Q' E~ - (P + Q) D / 2.
//
// Outside, x^2 O_k cancels like 1/x^2: beyond l = 2 (x < 1/4) O_k is summed
// as its series in x, and x O_k' is the series' up to l = sqrt 2, as the mu
// disk does. Terms and switches as the mu disk's: used where
// rho (1 + l) <= 1.
//
// Accuracy: the quadratic law built on it (with the uniform and mu disks),
// for rho from 0.01 to 0.3 and l from 0 to 2.1, is within 1.3e-15 of the
// same three series in 30-digit mpmath hypergeometric functions, its slope
// in u within 3e-15 and in rho within 2e-15 of A / rho (1.5e-13 of itself
// where it passes near zero); Claret's law of the same profile, integrated
// over rings, agrees within 4.8e-15 and its slopes within 1e-12 (2e-12 next
// to a dark limb).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>

#include "kernels/elliptic_difference.h"
#include "kernels/mu2_disk_polynomials.h"
#include "kernels/mu_disk_series.h"
#include "kernels/uniform_disk_series.h"
#include "numerics/elliptic.h"

namespace caustix {

namespace detail {

// Term k's inside weight 1 / ((k + 1/2)(k + 3/2)) at [k]; outside, O_k's
// coefficient of x^n at [n * max_terms + k].
struct Mu2DiskSeriesTable {
  std::array<double, mu_disk_series_max_terms> inside{};
  std::array<double, mu_disk_exterior_max_powers * mu_disk_series_max_terms> outer{};
};

consteval Mu2DiskSeriesTable mu2_disk_series_table() {
  constexpr std::size_t terms = mu_disk_series_max_terms;
  Mu2DiskSeriesTable table;
  for (std::size_t k = 0; k < terms; ++k) {
    const double kd = static_cast<double>(k);
    table.inside[k] = 1.0 / ((kd + 0.5) * (kd + 1.5));
    double outer = 1.0;
    for (std::size_t n = 0; n < mu_disk_exterior_max_powers; ++n) {
      table.outer[n * terms + k] = outer;
      const double nd = static_cast<double>(n), half = 0.5 - kd + nd;
      outer = outer * (half * half) / ((3.0 + nd) * (nd + 1.0));
    }
  }
  return table;
}

inline constexpr Mu2DiskSeriesTable mu2_disk_series = mu2_disk_series_table();

// x' P K~ + Q E~ and its slope in x (into *slope when Derivatives), P with
// p_size coefficients and Q with q_size, lowest first.
template <bool Derivatives>
double mu2_elliptic_form(const double* p, std::size_t p_size, const double* q, std::size_t q_size, double x,
                         double xc, double big_k, double big_e, double d, double* slope) noexcept {
  double pp = p[p_size - 1], dpp = 0.0, pq = q[q_size - 1], dpq = 0.0;
  for (std::size_t j = p_size - 1; j-- > 0;) {
    if constexpr (Derivatives) dpp = dpp * x + pp;
    pp = pp * x + p[j];
  }
  for (std::size_t j = q_size - 1; j-- > 0;) {
    if constexpr (Derivatives) dpq = dpq * x + pq;
    pq = pq * x + q[j];
  }
  // On the limb x' K~ is 0 (K~ is infinite there).
  const double k_term = xc > 0.0 ? (xc * pp) * big_k : 0.0;
  if constexpr (Derivatives) {
    // On the limb (x = 1) the K~ and D terms' infinite parts cancel, for
    // P + Q/2 = 0 there: what is left is E~ (Q' + (P + Q)/2).
    *slope = xc > 0.0 ? (xc * dpp - 0.5 * pp) * big_k + dpq * big_e - 0.5 * ((pp + pq) * d)
                      : big_e * (dpq + 0.5 * (pp + pq));
  }
  return k_term + pq * big_e;
}

// K~, E~ and, for the slopes, D at x = 1 - xc, xc > 0 (K~ infinite and D
// too at xc = 0; D is 0 without Derivatives).
struct Mu2Elliptic {
  double k, e, d;
};

template <bool Derivatives>
Mu2Elliptic mu2_elliptic(double x, double xc) noexcept {
  constexpr double two_over_pi = 2.0 / std::numbers::pi;
  if (!(xc > 0.0)) return {std::numeric_limits<double>::infinity(), two_over_pi, std::numeric_limits<double>::infinity()};
  const EllipticIntegrals integrals = ellip_ekpi_complementary(1.0, xc);
  Mu2Elliptic el{two_over_pi * integrals.k, two_over_pi * integrals.e, 0.0};
  if constexpr (Derivatives) {
    // D = (K - E) / x = (K - F) / 2, F = K - 2 (K - E) / x.
    const double f = elliptic_difference(ScalarArith{}, x, integrals.k, integrals.e);
    el.d = (integrals.k - f) / std::numbers::pi;
  }
  return el;
}

}  // namespace detail

// M2 and its derivatives in u and rho (as mu_disk_near_field) for l >= 0
// and 0 < rho (1 + l) <= 1, or nothing where the series is not used.
template <bool Derivatives>
std::optional<MuDiskMagnification> mu2_disk_near_field(double l, double rho) noexcept {
  if (!(l >= 0.0 && rho > 0.0 && rho * (1.0 + l) <= 1.0)) return std::nullopt;
  const std::size_t terms = detail::near_field_terms(l, rho);
  std::array<double, mu_disk_series_max_terms> f{}, h{};
  if (l > 1.0) {
    // G_k = (1/2) l^(2k-1) O_k; f = O_k, h = x O_k'.
    const double x = 1.0 / (l * l);
    const bool series_values = x < 0.25, series_slopes = Derivatives && x < 0.5;
    if (series_values || series_slopes) {
      detail::exterior_series<Derivatives>(detail::mu2_disk_series.outer.data(), x, terms, series_values, f.data(),
                                           h.data());
    }
    if (!series_values) {
      const double xc = ((l - 1.0) * (l + 1.0)) * x, l2 = l * l, l4 = l2 * l2;
      const detail::Mu2Elliptic el = detail::mu2_elliptic<Derivatives>(x, xc);
      for (std::size_t k = 0; k < terms; ++k) {
        double slope = 0.0;
        const double t = detail::mu2_elliptic_form<Derivatives>(
            &detail::mu2_disk_u[k * (k + 3) / 2], k + 2, &detail::mu2_disk_v[k * (k + 3) / 2], k + 2, x, xc, el.k,
            el.e, el.d, &slope);
        // O = T / x^2, x O' = T' / x - 2 O.
        f[k] = l4 * t;
        if constexpr (Derivatives) {
          if (!series_slopes) h[k] = l2 * slope - 2.0 * f[k];
        }
      }
    }
    return detail::exterior_sum<Derivatives>(l, rho, terms, 0.5, f.data(), h.data());
  }
  const double x = l * l, xc = (1.0 - l) * (1.0 + l), rho2 = rho * rho;
  const detail::Mu2Elliptic el = detail::mu2_elliptic<Derivatives>(x, xc);
  double value = 0.0, du = 0.0, drho = 0.0;
  // rho^(2k-1), from 1 / rho.
  double power = 1.0 / rho;
  for (std::size_t k = 0; k < terms; ++k) {
    double slope = 0.0;
    const double t = detail::mu2_elliptic_form<Derivatives>(&detail::mu2_disk_p[k * (k + 1) / 2], k + 1,
                                                            &detail::mu2_disk_q[k * (k + 3) / 2], k + 2, x, xc, el.k,
                                                            el.e, el.d, &slope);
    const double w = (detail::mu_disk_series.a[k] * detail::mu2_disk_series.inside[k]) * power;
    value += w * t;
    if constexpr (Derivatives) {
      // G_k'(l) = 2 l dG_k/dx; the derivatives' rho^(2k-2) is w / rho.
      const double g_slope = (2.0 * l) * slope, v = w / rho;
      du += v * g_slope;
      drho += v * (static_cast<double>(2 * static_cast<int>(k) - 1) * t - l * g_slope);
    }
    power *= rho2;
  }
  return MuDiskMagnification{value, du, drho};
}

}  // namespace caustix
