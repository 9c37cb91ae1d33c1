// The magnification of a disk whose brightness is mu = sqrt(1 - r^2) (r in
// disk radii), for a lens inside the disk, by the near-field series: the
// mean over the unit disk, weighted by mu, of the point-lens magnification,
//
//   M(l, rho) = (1/pi) int_{|z| < 1} mu(|z|) A0(rho |z - l|) d^2z,
//
// with l the lens's distance from the centre in disk radii and rho the
// disk's radius in Einstein radii (the unmagnified M is 2/3). With
// x = u^2, u A0(u) = (1 + x/2) (1 + x/4)^(-1/2) = sum_k a_k x^k for u < 2,
// so that
//
//   M(l, rho) = sum_k a_k rho^(2k-1) G_k(l),
//   G_k(l) = (1/pi) int mu |z - l|^(2k-1) d^2z
//          = g_k 2F1(-k-1, 1/2-k; 1; l^2)   for l <= 1,
//   g_k = G_k(0) = Gamma(k + 1/2) Gamma(3/2) / Gamma(k + 2),
//
// the potentials of the hemisphere mu against the odd powers of the
// distance, polynomials of degree k + 1 in l^2 inside the disk (Galin's
// theorem). The terms fall like q^k, q = (rho (1 + l) / 2)^2, and the
// series is summed up to the first k with q^k <= 2^-50, which leaves under
// 1e-17 of the value and 6e-17 of the derivatives (against 80 terms in
// mpmath). It is used where rho (1 + l) <= 1 (at most 29 terms); outside
// the disk the G_k are not polynomials, and the callers integrate rings.
//
// The derivatives come from the same series: in u = l rho at fixed rho and
// in rho at fixed u,
//
//   dM/du   = sum_k a_k rho^(2k-2) G_k'(l),
//   dM/drho = sum_k a_k rho^(2k-2) ((2k - 1) G_k(l) - l G_k'(l)).
//
// Accuracy: the linear law inside the star, which is the uniform disk and
// this, is within 4.4e-16 of mpmath double integrals about the lens
// (tests/reference/laws.csv, rho from 1e-4 to 0.5) and its slopes within
// 6.2e-15 (tests/reference/derivatives.csv). The same profile by ring
// quadrature agrees within 5.8e-15 over l in [0, 1] and rho up to 0.9, its
// slopes within 1.4e-13 (the rings' error next to a dark limb).
#pragma once

#include <array>
#include <cstddef>
#include <numbers>
#include <optional>

namespace caustix {

// The most terms the series takes (rho (1 + l) <= 1).
inline constexpr std::size_t mu_disk_series_max_terms = 30;

namespace detail {

// Term k's weight a_k g_k at [k], and 2F1(-k-1, 1/2-k; 1; x)'s coefficients
// t_0 ... t_{k+1} of x^j, row k at k (k + 3) / 2.
struct MuDiskSeriesTable {
  std::array<double, mu_disk_series_max_terms> weight{};
  std::array<double, mu_disk_series_max_terms*(mu_disk_series_max_terms + 3) / 2> poly{};
};

consteval MuDiskSeriesTable mu_disk_series_table() {
  MuDiskSeriesTable table;
  // (1 + x/4)^(-1/2) = sum_n b_n x^n, b_n = C(-1/2, n) / 4^n.
  double b_previous = 1.0, b = 1.0, g = std::numbers::pi / 2.0;  // g_0 = Gamma(1/2) Gamma(3/2) / Gamma(2)
  for (std::size_t k = 0; k < mu_disk_series_max_terms; ++k) {
    if (k > 0) {
      b_previous = b;
      b = b * -static_cast<double>(2 * k - 1) / static_cast<double>(8 * k);
      g = g * (static_cast<double>(k) - 0.5) / static_cast<double>(k + 1);
    }
    const double a = k == 0 ? 1.0 : b + 0.5 * b_previous;
    table.weight[k] = a * g;
    const std::size_t row = k * (k + 3) / 2;
    double t = 1.0;
    table.poly[row] = t;
    for (std::size_t j = 0; j <= k; ++j) {
      const double jd = static_cast<double>(j), kd = static_cast<double>(k);
      t = t * ((jd - kd - 1.0) * (jd + 0.5 - kd)) / ((jd + 1.0) * (jd + 1.0));
      table.poly[row + j + 1] = t;
    }
  }
  return table;
}

inline constexpr MuDiskSeriesTable mu_disk_series = mu_disk_series_table();

}  // namespace detail

struct MuDiskMagnification {
  double value, du, drho;
};

// M and its derivatives for 0 <= l <= 1 and 0 < rho (1 + l) <= 1, or
// nothing where the series is not used. With Derivatives false du and drho
// are 0; the value is bit for bit the same either way.
template <bool Derivatives>
std::optional<MuDiskMagnification> mu_disk_near_field(double l, double rho) noexcept {
  if (!(l >= 0.0 && l <= 1.0 && rho > 0.0 && rho * (1.0 + l) <= 1.0)) return std::nullopt;
  const double half = 0.5 * rho * (1.0 + l), q = half * half;
  std::size_t terms = 1;
  for (double p = q; p > 0x1p-50 && terms < mu_disk_series_max_terms; p *= q) ++terms;
  const double x = l * l, rho2 = rho * rho;
  double value = 0.0, du = 0.0, drho = 0.0;
  // rho^(2k-1), from 1 / rho.
  double power = 1.0 / rho;
  for (std::size_t k = 0; k < terms; ++k) {
    const double* t = &detail::mu_disk_series.poly[k * (k + 3) / 2];
    // G_k / g_k and its slope in x, by Horner from the top coefficient.
    double f = t[k + 1], df = 0.0;
    for (std::size_t j = k + 1; j-- > 0;) {
      if constexpr (Derivatives) df = df * x + f;
      f = f * x + t[j];
    }
    const double w = detail::mu_disk_series.weight[k] * power;
    value += w * f;
    if constexpr (Derivatives) {
      // G_k'(l) = 2 l dG_k/dx; the derivatives' rho^(2k-2) is w / rho.
      const double slope = (2.0 * l) * df, v = w / rho;
      du += v * slope;
      drho += v * (static_cast<double>(2 * static_cast<int>(k) - 1) * f - l * slope);
    }
    power *= rho2;
  }
  return MuDiskMagnification{value, du, drho};
}

}  // namespace caustix
