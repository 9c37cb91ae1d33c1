// The integrated light curves' chunk of work: at each separation of the
// chunk the integrals of a few profiles over the magnified star, from the
// far-field series of their moments where the series holds
// (kernels/profile_series.h) and by the caller's quadrature elsewhere.
// Shared by lightcurves/limb_darkened.cpp and lightcurves/flux_map.cpp.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "kernels/profile_series.h"

namespace caustix {

// At most this many profiles, and separations per chunk.
inline constexpr std::size_t far_field_max_profiles = 16;
inline constexpr std::size_t far_field_max_chunk = 64;

// rho = rstar / re when the series may be used (positive, finite radii),
// else 0.
inline double series_rho(double re, double rstar) noexcept {
  const double rho = rstar / re;
  return re > 0.0 && rstar > 0.0 && std::isfinite(re) && std::isfinite(rstar) && rho > 0.0 && std::isfinite(rho)
             ? rho
             : 0.0;
}

// values[(i - begin) * P + c], P = moments.size(), for i in [begin, end):
// NaN where valid(x) is false; the series for x >= 2.5 r_max (when rho > 0);
// near(x, values of x) otherwise. The series runs in SIMD lanes over the
// chunk's far separations, grouped by number of terms; each value is what
// it would be computed alone. With Derivatives, each profile has three
// values, its integral and that integral's derivatives in u and in rho
// (profile_series_derivatives): values[(i - begin) * 3P + 3c + k].
template <bool Derivatives = false, class Valid, class Near>
void integrate_chunk(std::span<const double> l, std::size_t begin, std::size_t end, double rho, double r_max,
                     std::span<const SeriesMoments> moments, Valid&& valid, Near&& near, double* values) {
  constexpr std::size_t per_profile = Derivatives ? 3 : 1;
  const std::size_t width = per_profile * moments.size();
  struct Group {
    int terms = 0;
    std::size_t size = 0;
    std::array<std::size_t, far_field_max_chunk> index;
    std::array<double, far_field_max_chunk> u;
  };
  std::array<Group, 2> groups;
  groups[0].terms = profile_series_terms(8.0);
  groups[1].terms = disk_series_max_terms;
  for (std::size_t i = begin; i < end; ++i) {
    double* at = values + (i - begin) * width;
    const double x = l[i];
    if (!valid(x)) {
      for (std::size_t c = 0; c < width; ++c) at[c] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const int terms = rho > 0.0 ? profile_series_terms(x / r_max) : 0;
    if (terms == 0) {
      near(x, at);
      continue;
    }
    Group& group = terms == groups[0].terms ? groups[0] : groups[1];
    group.index[group.size] = i;
    group.u[group.size++] = x * rho;
  }
  std::array<double, far_field_max_chunk * far_field_max_profiles * per_profile> series;
  for (const Group& group : groups) {
    if (group.size == 0) continue;
    const auto u = std::span(group.u.data(), group.size);
    const auto results = std::span(series.data(), group.size * width);
    if constexpr (Derivatives) {
      profile_series_derivatives(u, rho, group.terms, moments, results);
    } else {
      profile_series(u, rho, group.terms, moments, results);
    }
    for (std::size_t k = 0; k < group.size; ++k) {
      for (std::size_t c = 0; c < width; ++c) values[(group.index[k] - begin) * width + c] = series[c * group.size + k];
    }
  }
}

}  // namespace caustix
