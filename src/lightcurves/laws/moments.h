// Even moments over the stellar disk of the powers of mu = sqrt(1 - r^2),
// the building blocks of the limb-darkening laws' moments, in closed form:
//
//   power_moment(p, j)           = 2 pi int_0^1 mu^p r^(2j+1) dr
//                                = pi j! / prod_{i=0}^{j} (p/2 + 1 + i),
//   one_minus_power_moment(p, j) = 2 pi int_0^1 (1 - mu^p) r^(2j+1) dr,
//   log_power_moment(p, j)       = 2 pi int_0^1 mu^p ln(mu) r^(2j+1) dr
//                                = -power_moment(p, j) sum_{i=0}^{j} 1 / (p + 2 + 2i),
//
// from int_0^1 mu^(p+1) (1 - mu^2)^j dmu = B(p/2 + 1, j + 1) / 2 (r dr = -mu
// dmu). one_minus_power_moment is pi/(j+1) - power_moment(p, j) written
// without the difference, which would cancel for a small p: with a_i = 1 + i
// and h = p/2, prod (a_i + h) - prod a_i = h sum_m prod_{i<m} a_i
// prod_{i>m} (a_i + h), a sum of positive terms. Each is exact to a few
// units in the last place for p >= 0 and j <= 18.
#pragma once

#include <cstddef>
#include <numbers>

namespace caustix {

inline constexpr double moments_pi = std::numbers::pi;

inline double power_moment(double p, std::size_t j) noexcept {
  double value = moments_pi;
  for (std::size_t i = 1; i <= j; ++i) value *= static_cast<double>(i);
  for (std::size_t i = 0; i <= j; ++i) value /= 0.5 * p + 1.0 + static_cast<double>(i);
  return value;
}

inline double one_minus_power_moment(double p, std::size_t j) noexcept {
  const double h = 0.5 * p;
  // sum_m prod_{i<m} a_i prod_{i>m} (a_i + h), each product over
  // prod_i a_i prod_i (a_i + h): the m-th term is
  // 1 / (prod_{i>=m} a_i prod_{i<=m} (a_i + h)).
  double sum = 0.0;
  for (std::size_t m = 0; m <= j; ++m) {
    double denominator = 1.0;
    for (std::size_t i = m; i <= j; ++i) denominator *= 1.0 + static_cast<double>(i);
    for (std::size_t i = 0; i <= m; ++i) denominator *= h + 1.0 + static_cast<double>(i);
    sum += 1.0 / denominator;
  }
  double factorial = 1.0;
  for (std::size_t i = 1; i <= j; ++i) factorial *= static_cast<double>(i);
  return moments_pi * factorial * h * sum;
}

inline double log_power_moment(double p, std::size_t j) noexcept {
  double sum = 0.0;
  for (std::size_t i = 0; i <= j; ++i) sum += 1.0 / (p + 2.0 + 2.0 * static_cast<double>(i));
  return -power_moment(p, j) * sum;
}

}  // namespace caustix
