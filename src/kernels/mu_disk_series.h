// The magnification of a disk whose brightness is mu = sqrt(1 - r^2) (r in
// disk radii), for a lens inside the disk or near it, by the near-field
// series: the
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
// theorem). Outside the disk, with x = 1/l^2,
//
//   G_k(l) = (2/3) l^(2k-1) F_k(x),   F_k = 2F1(1/2-k, 1/2-k; 5/2; x),
//
// whose parameters differ by integers from 2F1(1/2, 1/2; 3/2; x) =
// asin(sqrt x) / sqrt x = S, so that it is elementary:
//
//   x F_k = A_k(x) S + B_k(x) R,   R = sqrt(1 - x),
//
// with polynomials A_k of degree k + 1 and B_k of degree k
// (kernels/mu_disk_exterior.h, found exactly by
// tools/generate_disk_potentials.py). Their slopes come without R's
// cancelling 1/R terms from C_k = (A_k - x B_k) / (1 - x):
//
//   (x F_k)' = A_k' S + B_k' R + (C_k R - A_k S) / (2x).
//
// The closed form is used up to l = 2 (x >= 1/4); it cancels like 1/x, so
// farther out F_k is summed as its series in x, to the first power
// x^N <= 2^-60 (at most 30 terms), every k's by Horner in one pass over the
// powers. The slope x F_k', a small difference of the closed form's terms
// away from the limb, is the series' up to l = sqrt 2 (60 terms). S = l atan2(1, sqrt((l - 1)(l + 1))) and R keep the lens's
// distance from the limb. G_0 goes as (l - 1)^(3/2) there.
//
// The terms in k fall like q^k, q = (rho (1 + l) / 2)^2, and the series is
// summed up to the first k with q^k <= 2^-50, which leaves under 1e-17 of
// the value and 6e-17 of the derivatives (against 80 terms in mpmath). It
// is used where rho (1 + l) <= 1 (at most 29 terms).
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
// Outside the star, for l in (1, 2.5) and rho from 1e-4 to 0.49, M is
// within 1.2e-15 of its series in 40-digit mpmath hypergeometric functions
// (the most next to l = 2, where the closed form's cancelling is largest)
// and its slopes within 7e-15 (next to l = sqrt 2); the reference rows
// outside the star are met within 2.2e-16 and the rings within 3.6e-15.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

#include "kernels/mu_disk_exterior.h"

namespace caustix {

// The most terms the series takes (rho (1 + l) <= 1).
inline constexpr std::size_t mu_disk_series_max_terms = 30;

// The most powers of x < 1/2 the series outside the disk takes.
inline constexpr std::size_t mu_disk_exterior_max_powers = 61;

namespace detail {

// Term k's a_k, and its weight a_k g_k at [k]; 2F1(-k-1, 1/2-k; 1; x)'s
// coefficients t_0 ... t_{k+1} of x^j, row k at k (k + 3) / 2; outside the
// disk the coefficient of x^n of F_k at [n * max_terms + k].
struct MuDiskSeriesTable {
  static constexpr std::size_t exterior_size = mu_disk_exterior_max_powers * mu_disk_series_max_terms;
  std::array<double, mu_disk_series_max_terms> a{}, weight{};
  std::array<double, mu_disk_series_max_terms*(mu_disk_series_max_terms + 3) / 2> poly{};
  std::array<double, exterior_size> outer{};
};

consteval MuDiskSeriesTable mu_disk_series_table() {
  constexpr std::size_t terms = mu_disk_series_max_terms;
  MuDiskSeriesTable table;
  // (1 + x/4)^(-1/2) = sum_n b_n x^n, b_n = C(-1/2, n) / 4^n.
  double b_previous = 1.0, b = 1.0, g = std::numbers::pi / 2.0;  // g_0 = Gamma(1/2) Gamma(3/2) / Gamma(2)
  for (std::size_t k = 0; k < terms; ++k) {
    const double kd = static_cast<double>(k);
    if (k > 0) {
      b_previous = b;
      b = b * -static_cast<double>(2 * k - 1) / static_cast<double>(8 * k);
      g = g * (kd - 0.5) / (kd + 1.0);
    }
    const double a = k == 0 ? 1.0 : b + 0.5 * b_previous;
    table.a[k] = a;
    table.weight[k] = a * g;
    const std::size_t row = k * (k + 3) / 2;
    double t = 1.0;
    table.poly[row] = t;
    for (std::size_t j = 0; j <= k; ++j) {
      const double jd = static_cast<double>(j);
      t = t * ((jd - kd - 1.0) * (jd + 0.5 - kd)) / ((jd + 1.0) * (jd + 1.0));
      table.poly[row + j + 1] = t;
    }
    // F_k = 2F1(1/2-k, 1/2-k; 5/2; x).
    double outer = 1.0;
    for (std::size_t n = 0; n < mu_disk_exterior_max_powers; ++n) {
      table.outer[n * terms + k] = outer;
      const double nd = static_cast<double>(n), half = 0.5 - kd + nd;
      outer = outer * (half * half) / ((2.5 + nd) * (nd + 1.0));
    }
  }
  return table;
}

inline constexpr MuDiskSeriesTable mu_disk_series = mu_disk_series_table();

// The terms of the near-field series for rho (1 + l) <= 1: up to the first
// k with q^k <= 2^-50, q = (rho (1 + l) / 2)^2.
inline std::size_t near_field_terms(double l, double rho) noexcept {
  const double half = 0.5 * rho * (1.0 + l), q = half * half;
  std::size_t terms = 1;
  for (double p = q; p > 0x1p-50 && terms < mu_disk_series_max_terms; p *= q) ++terms;
  return terms;
}

// A disk's potentials outside it as power series in x = 1/l^2, the
// coefficient of x^n of term k at table[n * max_terms + k]: into f[k] the
// sums when values, and into h[k] x times their slopes when Derivatives,
// to the first power x^N <= 2^-60, every k's by Horner in one pass.
template <bool Derivatives>
void exterior_series(const double* table, double x, std::size_t terms, bool values, double* f,
                     double* h) noexcept {
  constexpr std::size_t stride = mu_disk_series_max_terms;
  std::size_t powers = 1;
  for (double p = x; p > 0x1p-60 && powers < mu_disk_exterior_max_powers; p *= x) ++powers;
  std::array<double, stride> s{}, ds{};
  for (std::size_t n = powers; n-- > 0;) {
    const double* c = table + n * stride;
    for (std::size_t k = 0; k < terms; ++k) {
      if constexpr (Derivatives) ds[k] = ds[k] * x + s[k];
      s[k] = s[k] * x + c[k];
    }
  }
  for (std::size_t k = 0; k < terms; ++k) {
    if (values) f[k] = s[k];
    if constexpr (Derivatives) h[k] = x * ds[k];
  }
}

// F_k(x) and x F_k'(x) for k < terms, x = 1/l^2 with l > 1, into f[k] and
// h[k] (h untouched without Derivatives).
template <bool Derivatives>
void mu_disk_exterior(double l, std::size_t terms, double* f, double* h) noexcept {
  const double x = 1.0 / (l * l);
  // The values by the series below x = 1/4, the slopes below x = 1/2: x F'
  // is the closed form's small difference of two terms there.
  const bool series_values = x < 0.25, series_slopes = Derivatives && x < 0.5;
  if (series_values || series_slopes) {
    exterior_series<Derivatives>(mu_disk_series.outer.data(), x, terms, series_values, f, h);
    if (series_values) return;
  }
  const double root = std::sqrt((l - 1.0) * (l + 1.0));
  const double big_s = l * std::atan2(1.0, root), big_r = root / l, half_l2 = 0.5 * (l * l);
  for (std::size_t k = 0; k < terms; ++k) {
    const double* a = &mu_disk_exterior_a[k * (k + 3) / 2];
    const double* b = &mu_disk_exterior_b[k * (k + 1) / 2];
    // A_k, B_k and their slopes by Horner from the top coefficient.
    double pa = a[k + 1], dpa = 0.0, pb = b[k], dpb = 0.0;
    for (std::size_t j = k + 1; j-- > 0;) {
      if constexpr (Derivatives) dpa = dpa * x + pa;
      pa = pa * x + a[j];
    }
    for (std::size_t j = k; j-- > 0;) {
      if constexpr (Derivatives) dpb = dpb * x + pb;
      pb = pb * x + b[j];
    }
    f[k] = (2.0 * half_l2) * (pa * big_s + pb * big_r);
    if constexpr (Derivatives) {
      if (series_slopes) continue;
      const double* c = &mu_disk_exterior_c[k * (k + 1) / 2];
      double pc = c[k];
      for (std::size_t j = k; j-- > 0;) pc = pc * x + c[j];
      h[k] = (dpa * big_s + dpb * big_r + half_l2 * (pc * big_r - pa * big_s)) - f[k];
    }
  }
}

struct MuDiskMagnification {
  double value, du, drho;
};

// sum_k a_k rho^(2k-1) G_k and its slopes outside a disk whose potentials
// are G_k = c l^(2k-1) f_k(x), x = 1/l^2, given f_k and h_k = x f_k'(x):
// a_k rho^(2k-1) G_k = c a_k (rho l)^(2k-1) f_k; in u the slope is
// a_k rho^(2k-2) G_k' = c a_k (rho l)^(2k-2) ((2k-1) f_k - 2 h_k), and in rho
// at fixed u c a_k (rho l)^(2k-2) 2 l h_k.
template <bool Derivatives>
MuDiskMagnification exterior_sum(double l, double rho, std::size_t terms, double c, const double* f,
                                 const double* h) noexcept {
  double value = 0.0, du = 0.0, drho = 0.0;
  const double s = rho * l, s2 = s * s;
  double power = 1.0 / s;  // (rho l)^(2k-1)
  for (std::size_t k = 0; k < terms; ++k) {
    const double w = c * mu_disk_series.a[k];
    value += (w * power) * f[k];
    if constexpr (Derivatives) {
      const double v = w * (power / s);
      du += v * (static_cast<double>(2 * static_cast<int>(k) - 1) * f[k] - 2.0 * h[k]);
      drho += v * ((2.0 * l) * h[k]);
    }
    power *= s2;
  }
  return MuDiskMagnification{value, du, drho};
}

}  // namespace detail

using detail::MuDiskMagnification;

// M and its derivatives for l >= 0 and 0 < rho (1 + l) <= 1, or nothing
// where the series is not used. With Derivatives false du and drho are 0;
// the value is bit for bit the same either way.
template <bool Derivatives>
std::optional<MuDiskMagnification> mu_disk_near_field(double l, double rho) noexcept {
  if (!(l >= 0.0 && rho > 0.0 && rho * (1.0 + l) <= 1.0)) return std::nullopt;
  const std::size_t terms = detail::near_field_terms(l, rho);
  if (l > 1.0) {
    // G_k = (2/3) l^(2k-1) F_k.
    std::array<double, mu_disk_series_max_terms> f{}, h{};
    detail::mu_disk_exterior<Derivatives>(l, terms, f.data(), h.data());
    return detail::exterior_sum<Derivatives>(l, rho, terms, 2.0 / 3.0, f.data(), h.data());
  }
  double value = 0.0, du = 0.0, drho = 0.0;
  const double x = l * l, rho2 = rho * rho;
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
