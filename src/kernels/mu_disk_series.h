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
// theorem). Outside the disk, with x = 1/l^2,
//
//   G_k(l) = (2/3) l^(2k-1) F_k(x),   F_k = 2F1(1/2-k, 1/2-k; 5/2; x),
//
// summed as its series in x up to x = 1/2 (l = sqrt 2) and nearer the limb
// as its continuation about x = 1, in y = 1 - x = (l - 1)(l + 1) / l^2,
//
//   F_k = A_k 2F1(1/2-k, 1/2-k; -2k-1/2; y)
//       + B_k y^(2k+3/2) 2F1(k+2, k+2; 2k+5/2; y),
//   A_k = Gamma(5/2) Gamma(2k+3/2) / Gamma(k+2)^2,
//   B_k = Gamma(5/2) Gamma(-2k-3/2) / Gamma(1/2-k)^2,
//
// whose second part is the potentials' singular part at the limb (G_0 goes
// as (l - 1)^(3/2) there). Each series in z = x or y <= 1/2 is summed to
// the first power z^N <= 2^-60 (at most 60 terms), every k's by Horner in
// one pass over the powers, so that the k run side by side.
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
// slopes within 1.4e-13 (the rings' error next to a dark limb). Outside
// the star, for l in (1, 2.2] and rho from 1e-4 to 0.45, M is within 9.7e-16
// of its series in 40-digit mpmath hypergeometric functions and its slopes
// within 5e-15 (next to l = sqrt 2, where the continuation's two parts
// cancel tenfold); the reference rows outside the star are met within
// 2.2e-16 and the rings within 3.6e-15.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

namespace caustix {

// The most terms the series takes (rho (1 + l) <= 1).
inline constexpr std::size_t mu_disk_series_max_terms = 30;

// The most powers of z <= 1/2 a series outside the disk takes.
inline constexpr std::size_t mu_disk_exterior_max_powers = 61;

namespace detail {

// Term k's a_k, and its weight a_k g_k at [k]; 2F1(-k-1, 1/2-k; 1; x)'s
// coefficients t_0 ... t_{k+1} of x^j, row k at k (k + 3) / 2. Outside the
// disk A_k and B_k at [k], and the coefficient of z^n of F_k's series in x
// and of the continuation's two series in y at [n * max_terms + k].
struct MuDiskSeriesTable {
  static constexpr std::size_t exterior_size = mu_disk_exterior_max_powers * mu_disk_series_max_terms;
  std::array<double, mu_disk_series_max_terms> a{}, weight{}, regular{}, singular{};
  std::array<double, mu_disk_series_max_terms*(mu_disk_series_max_terms + 3) / 2> poly{};
  std::array<double, exterior_size> outer{}, outer_regular{}, outer_singular{};
};

consteval MuDiskSeriesTable mu_disk_series_table() {
  constexpr std::size_t terms = mu_disk_series_max_terms;
  MuDiskSeriesTable table;
  // (1 + x/4)^(-1/2) = sum_n b_n x^n, b_n = C(-1/2, n) / 4^n.
  double b_previous = 1.0, b = 1.0, g = std::numbers::pi / 2.0;  // g_0 = Gamma(1/2) Gamma(3/2) / Gamma(2)
  // A_0 = Gamma(5/2) Gamma(3/2) = 3 pi / 8, B_0 = Gamma(5/2) Gamma(-3/2) / pi = 1.
  double regular = 3.0 * std::numbers::pi / 8.0, singular = 1.0;
  for (std::size_t k = 0; k < terms; ++k) {
    const double kd = static_cast<double>(k);
    if (k > 0) {
      b_previous = b;
      b = b * -static_cast<double>(2 * k - 1) / static_cast<double>(8 * k);
      g = g * (kd - 0.5) / (kd + 1.0);
      regular = regular * ((2.0 * kd - 0.5) * (2.0 * kd + 0.5)) / ((kd + 1.0) * (kd + 1.0));
      singular = singular * ((kd - 0.5) * (kd - 0.5)) / ((2.0 * kd + 0.5) * (2.0 * kd + 1.5));
    }
    const double a = k == 0 ? 1.0 : b + 0.5 * b_previous;
    table.a[k] = a;
    table.weight[k] = a * g;
    table.regular[k] = regular;
    table.singular[k] = singular;
    const std::size_t row = k * (k + 3) / 2;
    double t = 1.0;
    table.poly[row] = t;
    for (std::size_t j = 0; j <= k; ++j) {
      const double jd = static_cast<double>(j);
      t = t * ((jd - kd - 1.0) * (jd + 0.5 - kd)) / ((jd + 1.0) * (jd + 1.0));
      table.poly[row + j + 1] = t;
    }
    // 2F1(1/2-k, 1/2-k; c; z), c = 5/2 and -2k-1/2, and 2F1(k+2, k+2; 2k+5/2; z).
    double outer = 1.0, outer_regular = 1.0, outer_singular = 1.0;
    for (std::size_t n = 0; n < mu_disk_exterior_max_powers; ++n) {
      table.outer[n * terms + k] = outer;
      table.outer_regular[n * terms + k] = outer_regular;
      table.outer_singular[n * terms + k] = outer_singular;
      const double nd = static_cast<double>(n), half = 0.5 - kd + nd, whole = kd + 2.0 + nd;
      outer = outer * (half * half) / ((2.5 + nd) * (nd + 1.0));
      outer_regular = outer_regular * (half * half) / ((nd - 2.0 * kd - 0.5) * (nd + 1.0));
      outer_singular = outer_singular * (whole * whole) / ((2.0 * kd + 2.5 + nd) * (nd + 1.0));
    }
  }
  return table;
}

inline constexpr MuDiskSeriesTable mu_disk_series = mu_disk_series_table();

// F_k(x) and its slope dF_k/dx for k < terms, x = 1/l^2 with l > 1, into
// f[k] and df[k] (df untouched without Derivatives).
template <bool Derivatives>
void mu_disk_exterior(double l, std::size_t terms, double* f, double* df) noexcept {
  constexpr std::size_t stride = mu_disk_series_max_terms;
  const double x = 1.0 / (l * l);
  const bool about_one = x > 0.5;
  // y = 1 - x without its cancellation next to the limb.
  const double z = about_one ? ((l - 1.0) * (l + 1.0)) * x : x;
  std::size_t powers = 1;
  for (double p = z; p > 0x1p-60 && powers < mu_disk_exterior_max_powers; p *= z) ++powers;
  // Horner over the powers, from the top, for every k at once: s and ds
  // the first series and its slope in z, r and dr the second.
  std::array<double, stride> s{}, ds{}, r{}, dr{};
  const double* first = about_one ? mu_disk_series.outer_regular.data() : mu_disk_series.outer.data();
  for (std::size_t n = powers; n-- > 0;) {
    const double* c = first + n * stride;
    for (std::size_t k = 0; k < terms; ++k) {
      if constexpr (Derivatives) ds[k] = ds[k] * z + s[k];
      s[k] = s[k] * z + c[k];
    }
  }
  if (!about_one) {
    for (std::size_t k = 0; k < terms; ++k) {
      f[k] = s[k];
      if constexpr (Derivatives) df[k] = ds[k];
    }
    return;
  }
  for (std::size_t n = powers; n-- > 0;) {
    const double* c = mu_disk_series.outer_singular.data() + n * stride;
    for (std::size_t k = 0; k < terms; ++k) {
      if constexpr (Derivatives) dr[k] = dr[k] * z + r[k];
      r[k] = r[k] * z + c[k];
    }
  }
  // y^(2k+1/2), times y for y^(2k+3/2); dF/dx = -dF/dy.
  const double z2 = z * z;
  double root = std::sqrt(z);
  for (std::size_t k = 0; k < terms; ++k) {
    const double a = mu_disk_series.regular[k], b = mu_disk_series.singular[k];
    f[k] = a * s[k] + b * (z * root) * r[k];
    if constexpr (Derivatives) {
      const double e = 2.0 * static_cast<double>(k) + 1.5;
      df[k] = -(a * ds[k] + b * (root * (e * r[k] + z * dr[k])));
    }
    root *= z2;
  }
}

}  // namespace detail

struct MuDiskMagnification {
  double value, du, drho;
};

// M and its derivatives for l >= 0 and 0 < rho (1 + l) <= 1, or nothing
// where the series is not used. With Derivatives false du and drho are 0;
// the value is bit for bit the same either way.
template <bool Derivatives>
std::optional<MuDiskMagnification> mu_disk_near_field(double l, double rho) noexcept {
  if (!(l >= 0.0 && rho > 0.0 && rho * (1.0 + l) <= 1.0)) return std::nullopt;
  const double half = 0.5 * rho * (1.0 + l), q = half * half;
  std::size_t terms = 1;
  for (double p = q; p > 0x1p-50 && terms < mu_disk_series_max_terms; p *= q) ++terms;
  double value = 0.0, du = 0.0, drho = 0.0;
  if (l > 1.0) {
    // a_k rho^(2k-1) G_k = (2/3) a_k (rho l)^(2k-1) F_k; in u the slope is
    // a_k rho^(2k-2) G_k' = (2/3) a_k (rho l)^(2k-2) ((2k-1) F_k - 2 x F_k'),
    // and in rho at fixed u (2/3) a_k (rho l)^(2k-2) (2 / l) F_k'.
    std::array<double, mu_disk_series_max_terms> f{}, df{};
    detail::mu_disk_exterior<Derivatives>(l, terms, f.data(), df.data());
    const double s = rho * l, s2 = s * s, x = 1.0 / (l * l);
    double power = 1.0 / s;  // (rho l)^(2k-1)
    for (std::size_t k = 0; k < terms; ++k) {
      const double w = (2.0 / 3.0) * detail::mu_disk_series.a[k];
      value += (w * power) * f[k];
      if constexpr (Derivatives) {
        const double v = w * (power / s);
        du += v * (static_cast<double>(2 * static_cast<int>(k) - 1) * f[k] - (2.0 * x) * df[k]);
        drho += v * ((2.0 / l) * df[k]);
      }
      power *= s2;
    }
    return MuDiskMagnification{value, du, drho};
  }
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
