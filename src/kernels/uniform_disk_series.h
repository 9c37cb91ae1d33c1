// The far-field form of the uniform-disk magnification: the disk mean of
// A0 as a series in (rho / u)^2 about the point-source value A0(u),
//
//   A(u, rho) = sum_k rho^2k / (4^k k! (k+1)!) Lap^k A0 (u)
//             = A0(u) sum_{k=0}^{K} x^k w_k,  x = (rho / u)^2,
//
// the mean value of a function over a disk, with Lap the plane's Laplacian.
// For a radial function of y = x^2, Lap = 4 D y D (D = d/dy), and
// (D y D)^k = D^k y^k D^k, so with the Taylor coefficients e_i of
// A0(u^2 (1 + t)) / A0(u) in t,
//
//   w_k = sum_{b=0}^{k} C(k, b) (k + b)! / (b! (k + 1)!) e_{k+b}.
//
// A0 = (y + 2) g(y), g = (y (y + 4))^(-1/2); g's scaled Taylor coefficients
// gamma_i (gamma_0 = 1) follow from 2 q g' = -q' g:
//
//   gamma_{i+1} = -(alpha (2i + 1) gamma_i + beta i gamma_{i-1}) / (i + 1),
//   alpha = (y + 2) / (y + 4), beta = y / (y + 4), and
//   e_i = gamma_i + delta gamma_{i-1}, delta = y / (y + 2).
//
// Every quantity is of order one, for any u. Used from u / rho = 8 on, where
// the closed form's three terms, each of order (u / rho)^2, would cancel; its
// K = 8 terms there leave under 1e-16 (the next term is about 1e-17, and it
// falls like 64^-k), against an mpmath disk mean: below 2e-16 relative for
// rho from 1e-8 to 1e3 and u / rho from 8 to 1e8. The sums that make the
// weights cancel: their terms grow like 5.83^k while x^k falls like
// (u / rho)^-2k, so the weights' rounding stays below 1e-16 of A0 only from
// u / rho = 2.5 on (kernels/profile_series.h uses up to 18 terms there).
//
// Written once for doubles and for SIMD lanes (the batch kernel): `Arith`
// supplies set, add, mul and div, each exactly rounded, in the order shown,
// so both give the same bits.
#pragma once

#include <array>
#include <cmath>

namespace caustix {

// The far-field form is used for u >= this many disk radii.
inline constexpr double uniform_disk_far_field_ratio = 8.0;

// Where a finite source is not magnified to the last bit: a lens beyond
// 1e150 Einstein radii (A0 - 1 = 2 / u^4 and u^2 overflows past 1.34e154),
// and a disk larger than 1e10 Einstein radii (its A - 1 is of order
// 1 / rho^2 wherever the lens is; the closed form's terms overflow past
// 1e154). A is 1 there.
inline constexpr double unmagnified_beyond = 1e150;
inline constexpr double unmagnified_radius = 1e10;
inline constexpr int uniform_disk_series_terms = 8;
// The most terms any caller asks for (kernels/profile_series.h).
inline constexpr int disk_series_max_terms = 18;

namespace detail {

// C(k, b) (k + b)! / (b! (k + 1)!) for 0 <= b <= k <= K, row k at k (k + 1) / 2.
consteval std::array<double, (disk_series_max_terms + 1) * (disk_series_max_terms + 2) / 2>
uniform_disk_series_weights() {
  std::array<double, (disk_series_max_terms + 1) * (disk_series_max_terms + 2) / 2> w{};
  for (int k = 0; k <= disk_series_max_terms; ++k) {
    for (int b = 0; b <= k; ++b) {
      // C(k, b) (k + b)! / b! = C(k, b) (b + 1) ... (k + b), then / (k + 1)!.
      double numerator = 1.0, binomial = 1.0, denominator = 1.0;
      for (int j = 1; j <= k; ++j) numerator *= b + j;
      for (int j = 1; j <= b; ++j) binomial = binomial * (k - b + j) / j;
      for (int j = 2; j <= k + 1; ++j) denominator *= j;
      w[k * (k + 1) / 2 + b] = binomial * numerator / denominator;
    }
  }
  return w;
}

inline constexpr auto uniform_disk_series_weight = uniform_disk_series_weights();

// The recurrence's factors -(2i + 1) / (i + 1) and -i / (i + 1).
consteval std::array<double, 2 * disk_series_max_terms> uniform_disk_series_recurrence(bool second) {
  std::array<double, 2 * disk_series_max_terms> f{};
  for (int i = 0; i < 2 * disk_series_max_terms; ++i) {
    f[i] = second ? -static_cast<double>(i) / (i + 1.0) : -(2.0 * i + 1.0) / (i + 1.0);
  }
  return f;
}

inline constexpr auto uniform_disk_series_first = uniform_disk_series_recurrence(false);
inline constexpr auto uniform_disk_series_second = uniform_disk_series_recurrence(true);

}  // namespace detail

// The series' weights w_0 ... w_terms for y = u^2 (terms <=
// disk_series_max_terms), into w. Always inlined: in a batch kernel it
// becomes part of the caller compiled for the caller's instruction set.
template <class Arith>
[[gnu::always_inline]] inline void disk_series_weights(const Arith& a, typename Arith::V y, int terms,
                                                       typename Arith::V* w) {
  using V = typename Arith::V;
  const int order = 2 * terms;
  const V over_y4 = a.div(a.set(1.0), a.add(y, a.set(4.0)));
  const V alpha = a.mul(a.add(y, a.set(2.0)), over_y4);
  const V beta = a.mul(y, over_y4);
  const V delta = a.div(y, a.add(y, a.set(2.0)));
  std::array<V, 2 * disk_series_max_terms + 1> e;
  V before = a.set(0.0), gamma = a.set(1.0);
  e[0] = gamma;
  for (int i = 0; i < order; ++i) {
    const V next = a.add(a.mul(a.mul(alpha, a.set(detail::uniform_disk_series_first[i])), gamma),
                         a.mul(a.mul(beta, a.set(detail::uniform_disk_series_second[i])), before));
    before = gamma;
    gamma = next;
    e[i + 1] = a.add(gamma, a.mul(delta, before));
  }
  for (int k = 0; k <= terms; ++k) {
    V sum = a.set(0.0);
    for (int b = 0; b <= k; ++b) {
      sum = a.add(sum, a.mul(a.set(detail::uniform_disk_series_weight[k * (k + 1) / 2 + b]), e[k + b]));
    }
    w[k] = sum;
  }
}

// The factor sum_k x^k w_k for y = u^2 and x = (rho / u)^2.
template <class Arith>
[[gnu::always_inline]] inline typename Arith::V uniform_disk_series_factor(const Arith& a, typename Arith::V y,
                                                                           typename Arith::V x) {
  using V = typename Arith::V;
  std::array<V, uniform_disk_series_terms + 1> w;
  disk_series_weights(a, y, uniform_disk_series_terms, w.data());
  V factor = a.set(0.0);
  for (int k = uniform_disk_series_terms; k >= 0; --k) factor = a.add(a.mul(factor, x), w[k]);
  return factor;
}

struct ScalarArith {
  using V = double;
  V set(double c) const { return c; }
  V add(V p, V q) const { return p + q; }
  V sub(V p, V q) const { return p - q; }
  V mul(V p, V q) const { return p * q; }
  V div(V p, V q) const { return p / q; }
  V sqrt(V p) const { return std::sqrt(p); }
  bool less(V p, V q) const { return p < q; }
  bool any(bool condition) const { return condition; }
  V select(bool condition, V yes, V no) const { return condition ? yes : no; }
};

// Numbers with their derivative in one variable (forward differentiation),
// over any Arith: the series' weights and their derivatives in y from the
// same code (kernels/profile_series.h).
// Its members are always inlined: called from a batch kernel compiled for
// wider lanes than this header, a call that was not inlined would pass the
// lanes by another convention than the callee expects.
template <class Arith>
struct DualArith {
  Arith a;
  struct V {
    typename Arith::V v, d;
  };
  [[gnu::always_inline]] V set(double c) const { return {a.set(c), a.set(0.0)}; }
  [[gnu::always_inline]] V add(V p, V q) const { return {a.add(p.v, q.v), a.add(p.d, q.d)}; }
  [[gnu::always_inline]] V sub(V p, V q) const { return {a.sub(p.v, q.v), a.sub(p.d, q.d)}; }
  [[gnu::always_inline]] V mul(V p, V q) const {
    return {a.mul(p.v, q.v), a.add(a.mul(p.d, q.v), a.mul(p.v, q.d))};
  }
  [[gnu::always_inline]] V div(V p, V q) const {
    const auto r = a.div(p.v, q.v);
    return {r, a.div(a.sub(p.d, a.mul(r, q.d)), q.v)};
  }
  [[gnu::always_inline]] V sqrt(V p) const {
    const auto r = a.sqrt(p.v);
    return {r, a.div(p.d, a.mul(a.set(2.0), r))};
  }
};

}  // namespace caustix
