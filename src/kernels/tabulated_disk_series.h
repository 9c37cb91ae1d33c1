// The magnification of a disk whose brightness is sqrt(mu), mu^(3/2) or
// mu ln mu (mu = sqrt(1 - r^2), r in disk radii) by the near-field series,
// as the mu disk's (kernels/mu_disk_series.h):
//
//   M(l, rho) = (1/pi) int_{|z| < 1} b(|z|) A0(rho |z - l|) d^2z
//             = sum_k a_k rho^(2k-1) G_k(l),
//
// with the potentials G_k(l) = (1/pi) int b |z - l|^(2k-1) d^2z. For
// b = (1 - r^2)^nu they are 2F1 functions (inside, of z = l^2, and outside
// l^(2k-1) times one of z = 1/l^2; tools/generate_disk_tables.py), for
// nu = 1/4 and 3/4 neither elementary nor elliptic; mu ln mu's are d/dnu / 2
// of them at nu = 1/2. They are tabulated (kernels/disk_potential_tables.h)
// for k < 16 as Chebyshev series of degree 18 on four pieces a side:
//
//   z in [0, 1/4] and [1/4, 1/2]:  F(z) = G_k inside, G_k / l^(2k-1) outside;
//   w = 1 - z in [1/4, 1/2] and [0, 1/4], next to the limb, where F goes
//   as w^alpha, alpha = 2k + 1 + nu:
//                                  F = P(w) + w^alpha (Q(w) + ln(w) R(w)),
//
// P, Q and R smooth (the connection of 2F1 at z = 1; R only for mu ln mu).
// The series drop under 2^-57 of each piece's largest |F|, and w is formed
// from l without cancellation, (1 - l)(1 + l) inside and (l - 1)(l + 1)/l^2
// outside, so that the lens's distance from the limb is kept.
//
// The terms fall like q^k, q = (rho (1 + l) / 2)^2, as the mu disk's; the
// series is used where it needs at most 16 of them (q^16 <= 2^-50, so
// rho (1 + l) <= 0.67), and the rings are integrated elsewhere.
// The derivatives come from the same series, the Chebyshev series' slopes
// summed alongside their values.
//
// Accuracy: the laws built on them (with the uniform disk), against the
// same series in 30-digit mpmath hypergeometric functions at points the
// tables were not fitted on, for l in [0, 2.5] and rho from 1e-3 to 0.25:
// values within 1.3e-15, slopes within 2e-15 of the slope or 1 / rho
// (where the uniform disk's own slope in rho is good to no better than
// 1e-13, beyond l = 2 at rho = 0.01, that is the error). Power-2's rings of
// the same profile agree within 4.4e-15.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "kernels/disk_potential_tables.h"
#include "kernels/mu_disk_series.h"

namespace caustix {

// A tabulated disk: its table, nu in quarters (1 - r^2)^(nu) and whether
// its potentials carry a logarithm at the limb.
struct TabulatedDisk {
  const double* table;
  int nu_quarters;
  bool logarithm;
};

inline constexpr TabulatedDisk root_mu_disk{detail::root_mu_disk_table.data(), 1, false};
inline constexpr TabulatedDisk mu_three_halves_disk{detail::mu_three_halves_disk_table.data(), 3, false};
inline constexpr TabulatedDisk mu_log_mu_disk{detail::mu_log_mu_disk_table.data(), 2, true};

namespace detail {

// The start of a function's coefficients: per side, pieces 0 and 1 hold F,
// pieces 2 and 3 P, Q (and R).
inline const double* tabulated_function(const TabulatedDisk& disk, bool outside, int piece, int part) noexcept {
  constexpr std::size_t block = tabulated_disk_coefficients * tabulated_disk_terms;
  const int parts = disk.logarithm ? 3 : 2, per_side = 2 + 2 * parts;
  const int index = (outside ? per_side : 0) + (piece < 2 ? piece : 2 + (piece - 2) * parts + part);
  return disk.table + static_cast<std::size_t>(index) * block;
}

// sum_n c_n T_n(t) for k < terms into f[k], c_n at c[n * terms_max + k],
// and its slope in t into df[k] when Derivatives, by Clenshaw's recurrence
// (the slope's over U_n, with coefficients n c_n), every k's in one pass.
template <bool Derivatives>
void chebyshev_sums(const double* c, double t, std::size_t terms, double* f, double* df) noexcept {
  constexpr std::size_t stride = tabulated_disk_terms;
  std::array<double, stride> b1{}, b2{}, d1{}, d2{};
  const double two_t = 2.0 * t;
  for (std::size_t n = tabulated_disk_coefficients - 1; n >= 1; --n) {
    const double* row = c + n * stride;
    const double nd = static_cast<double>(n);
    for (std::size_t k = 0; k < terms; ++k) {
      const double b = (row[k] + two_t * b1[k]) - b2[k];
      b2[k] = b1[k];
      b1[k] = b;
      if constexpr (Derivatives) {
        const double d = (nd * row[k] + two_t * d1[k]) - d2[k];
        d2[k] = d1[k];
        d1[k] = d;
      }
    }
  }
  for (std::size_t k = 0; k < terms; ++k) {
    f[k] = (c[k] + t * b1[k]) - b2[k];
    if constexpr (Derivatives) df[k] = d1[k];
  }
}

// w^nu for nu in quarters 1, 2 or 3, from square roots.
inline double quarter_power(double w, int quarters) noexcept {
  const double half = std::sqrt(w);
  if (quarters == 2) return half;
  const double quarter = std::sqrt(half);
  return quarters == 1 ? quarter : half * quarter;
}

// F_k(z) and its slope dF_k/dz for k < terms, z = l^2 inside (l <= 1) or
// 1/l^2 outside, w = 1 - z.
template <bool Derivatives>
void tabulated_potentials(const TabulatedDisk& disk, bool outside, double z, double w, std::size_t terms, double* f,
                          double* df) noexcept {
  // Each piece is a quarter wide: t = 8 (v - low) - 1, dt/dv = 8.
  if (z <= 0.5) {
    const int piece = z < 0.25 ? 0 : 1;
    chebyshev_sums<Derivatives>(tabulated_function(disk, outside, piece, 0), 8.0 * (z - 0.25 * piece) - 1.0, terms,
                                f, df);
    if constexpr (Derivatives) {
      for (std::size_t k = 0; k < terms; ++k) df[k] *= 8.0;
    }
    return;
  }
  const int piece = w >= 0.25 ? 2 : 3;
  const double t = 8.0 * (w - (piece == 2 ? 0.25 : 0.0)) - 1.0;
  std::array<double, tabulated_disk_terms> p{}, dp{}, q{}, dq{}, r{}, dr{};
  chebyshev_sums<Derivatives>(tabulated_function(disk, outside, piece, 0), t, terms, p.data(), dp.data());
  chebyshev_sums<Derivatives>(tabulated_function(disk, outside, piece, 1), t, terms, q.data(), dq.data());
  if (disk.logarithm) {
    chebyshev_sums<Derivatives>(tabulated_function(disk, outside, piece, 2), t, terms, r.data(), dr.data());
  }
  // On the limb (w = 0) the singular part and its slope are 0.
  const double log_w = w > 0.0 ? std::log(w) : 0.0, nu = 0.25 * disk.nu_quarters, w2 = w * w;
  double power = quarter_power(w, disk.nu_quarters);  // w^(alpha - 1) = w^(2k + nu)
  for (std::size_t k = 0; k < terms; ++k) {
    const double s = q[k] + log_w * r[k];
    f[k] = p[k] + (power * w) * s;
    if constexpr (Derivatives) {
      // dF/dw = P' + w^(alpha-1) (alpha s + R + w (Q' + ln(w) R')); dz = -dw.
      const double alpha = 2.0 * static_cast<double>(k) + 1.0 + nu;
      const double singular = (alpha * s + r[k]) + w * (8.0 * (dq[k] + log_w * dr[k]));
      df[k] = -(8.0 * dp[k] + power * singular);
    }
    power *= w2;
  }
}

}  // namespace detail

// The disk's magnification and its derivatives in u and rho (as
// mu_disk_near_field) for l >= 0 and rho > 0 where the series needs at most
// 16 terms, or nothing elsewhere.
template <bool Derivatives>
std::optional<MuDiskMagnification> tabulated_disk_near_field(const TabulatedDisk& disk, double l,
                                                             double rho) noexcept {
  if (!(l >= 0.0 && rho > 0.0 && rho * (1.0 + l) <= 1.0)) return std::nullopt;
  const std::size_t terms = detail::near_field_terms(l, rho);
  if (terms > detail::tabulated_disk_terms) return std::nullopt;
  std::array<double, detail::tabulated_disk_terms> f{}, df{};
  if (l > 1.0) {
    // G_k = l^(2k-1) F_k(z), z = 1/l^2; exterior_sum takes h = z F_k'(z).
    const double z = 1.0 / (l * l), w = ((l - 1.0) * (l + 1.0)) * z;
    detail::tabulated_potentials<Derivatives>(disk, true, z, w, terms, f.data(), df.data());
    if constexpr (Derivatives) {
      for (std::size_t k = 0; k < terms; ++k) df[k] *= z;
    }
    return detail::exterior_sum<Derivatives>(l, rho, terms, 1.0, f.data(), df.data());
  }
  const double z = l * l, w = (1.0 - l) * (1.0 + l), rho2 = rho * rho;
  detail::tabulated_potentials<Derivatives>(disk, false, z, w, terms, f.data(), df.data());
  double value = 0.0, du = 0.0, drho = 0.0;
  double power = 1.0 / rho;  // rho^(2k-1)
  for (std::size_t k = 0; k < terms; ++k) {
    const double weight = detail::mu_disk_series.a[k] * power;
    value += weight * f[k];
    if constexpr (Derivatives) {
      // G_k'(l) = 2 l dG_k/dz; the derivatives' rho^(2k-2) is weight / rho.
      const double slope = (2.0 * l) * df[k], v = weight / rho;
      du += v * slope;
      drho += v * (static_cast<double>(2 * static_cast<int>(k) - 1) * f[k] - l * slope);
    }
    power *= rho2;
  }
  return MuDiskMagnification{value, du, drho};
}

}  // namespace caustix
