// Far from the lens, the magnified flux of a star of any radial profile I(r)
// as a series in (rho / u)^2 whose coefficients are the profile's even
// moments:
//
//   int_0^1 I(r) 2 pi r R(r) dr = A0(u) sum_{j=0}^{K} w_j x^j mu_j,
//   mu_j = (j + 1) M_j,  M_j = 2 pi int_0^1 I(r) r^(2j+1) dr,  x = (rho / u)^2,
//
// with R(r) the magnification of the ring of radius r (in source radii) and
// w_j the uniform disk's weights (kernels/uniform_disk_series.h): the mean of
// A0 over a circle of radius s is sum_j s^2j / (4^j j!^2) Lap^j A0(u), and
// rho^2j / (4^j j!^2) Lap^j A0 = (j + 1) A0 w_j x^j. For the uniform disk
// (I = 1, mu_j = pi) it is pi times the uniform-disk kernel's series. The
// same form sums rings of any radii r_i <= r_max with weights f_i
// (mu_j = (j + 1) sum_i f_i r_i^2j) and uniform annuli (their moments, see
// lightcurves/flux_map.cpp).
//
// It converges for u > r_max rho; the number of terms is chosen from the
// separation in units of r_max rho, l = u / (r_max rho) (profile_series_terms):
// 8 terms from l = 8 on, 18 from l = 2.5 (below 2.5 the weights' rounding
// grows, see uniform_disk_series.h; the integrated light curves integrate
// there). Against an mpmath sum of 80 terms, for a ring at r_max (the worst
// profile: every moment as large as it can be), rho from 1e-5 to 3: below
// 2.2e-16 relative from l = 8 on with 8 terms, 4.5e-16 at l = 3 and 2.9e-16
// at l = 2.5 with 18 terms.
//
// Written once for doubles and for SIMD lanes (kernels/profile_series_batch.cpp),
// over `Arith` as the uniform disk's series, so both give the same bits.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "kernels/uniform_disk_series.h"

namespace caustix {

// The moments mu_j of one profile, j = 0 ... disk_series_max_terms.
using SeriesMoments = std::array<double, disk_series_max_terms + 1>;

// The number of terms for a separation of `ratio` times the largest radius
// (l / r_max); 0 where the series is not used.
inline int profile_series_terms(double ratio) noexcept {
  if (ratio >= 8.0) return 8;
  if (ratio >= 2.5) return disk_series_max_terms;
  return 0;
}

// out[c] = A0(u) sum_{j <= terms} w_j x^j moments[c][j] for each profile c.
template <class Arith>
[[gnu::always_inline]] inline void profile_series(const Arith& a, typename Arith::V u, typename Arith::V rho,
                                                  int terms, std::span<const SeriesMoments> moments,
                                                  typename Arith::V* out) {
  using V = typename Arith::V;
  const V y = a.mul(u, u);
  const V ratio = a.div(rho, u);
  const V x = a.mul(ratio, ratio);
  std::array<V, disk_series_max_terms + 1> w;
  disk_series_weights(a, y, terms, w.data());
  const V point = a.div(a.add(a.set(2.0), y), a.mul(a.sqrt(a.add(y, a.set(4.0))), u));
  for (std::size_t c = 0; c < moments.size(); ++c) {
    V sum = a.set(0.0);
    for (int j = terms; j >= 0; --j) sum = a.add(a.mul(sum, x), a.mul(w[j], a.set(moments[c][j])));
    out[c] = a.mul(point, sum);
  }
}

// The same with the derivatives in u (at fixed rho) and in rho (at fixed u):
// with S = sum_j w_j x^j mu_j, S_y its derivative in y = u^2 through the
// weights (forward differentiation of their recurrence) and S_x in x,
//   d/du = A0'(u) S + A0(u) (2u S_y - (2x / u) S_x),  d/drho = A0(u) (2x / rho) S_x.
// value[c] is bit for bit profile_series's.
template <class Arith>
[[gnu::always_inline]] inline void profile_series_derivatives(const Arith& a, typename Arith::V u,
                                                              typename Arith::V rho, int terms,
                                                              std::span<const SeriesMoments> moments,
                                                              typename Arith::V* value, typename Arith::V* du,
                                                              typename Arith::V* drho) {
  using V = typename Arith::V;
  const DualArith<Arith> dual{a};
  const V y = a.mul(u, u);
  const V ratio = a.div(rho, u);
  const V x = a.mul(ratio, ratio);
  std::array<typename DualArith<Arith>::V, disk_series_max_terms + 1> w;
  disk_series_weights(dual, typename DualArith<Arith>::V{y, a.set(1.0)}, terms, w.data());
  const V root = a.sqrt(a.add(y, a.set(4.0)));
  const V point = a.div(a.add(a.set(2.0), y), a.mul(root, u));
  // A0'(u) = -8 / (u^2 (u^2 + 4)^(3/2)).
  const V slope = a.div(a.set(-8.0), a.mul(a.mul(y, a.add(y, a.set(4.0))), root));
  const V two_u = a.add(u, u), two_x_over_u = a.div(a.add(x, x), u), two_x_over_rho = a.div(a.add(x, x), rho);
  for (std::size_t c = 0; c < moments.size(); ++c) {
    V sum = a.set(0.0), sum_y = a.set(0.0), sum_x = a.set(0.0);
    for (int j = terms; j >= 0; --j) {
      const V mu = a.set(moments[c][j]);
      sum = a.add(a.mul(sum, x), a.mul(w[j].v, mu));
      sum_y = a.add(a.mul(sum_y, x), a.mul(w[j].d, mu));
      if (j > 0) sum_x = a.add(a.mul(sum_x, x), a.mul(a.set(static_cast<double>(j)), a.mul(w[j].v, mu)));
    }
    value[c] = a.mul(point, sum);
    du[c] = a.add(a.mul(slope, sum), a.mul(point, a.sub(a.mul(two_u, sum_y), a.mul(two_x_over_u, sum_x))));
    drho[c] = a.mul(point, a.mul(two_x_over_rho, sum_x));
  }
}

// The same for u[i], i < u.size(), one rho: out[c * u.size() + i], bit for
// bit the scalar form, in SIMD lanes; beyond u = unmagnified_beyond (where
// u^2 overflows) mu_0 itself, A0 being 1 to the last bit there.
void profile_series(std::span<const double> u, double rho, int terms, std::span<const SeriesMoments> moments,
                    std::span<double> out) noexcept;

// And with the derivatives: out[(3 c + k) * u.size() + i] for the value
// (k = 0), d/du (1) and d/drho (2) of profile c (0 beyond unmagnified_beyond).
void profile_series_derivatives(std::span<const double> u, double rho, int terms,
                                std::span<const SeriesMoments> moments, std::span<double> out) noexcept;

}  // namespace caustix
