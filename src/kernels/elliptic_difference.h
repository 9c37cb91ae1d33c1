// F(m) = K(m) - 2 D(m), D = (K - E) / m: the combination of complete elliptic
// integrals in the uniform disk's dA/du (kernels/uniform_disk.h) and the
// ring's cosine-weighted mean (kernels/ring.h), over any Arith (doubles or
// lanes), one formula for both.
//
// F vanishes at m = 0 (F = -pi m / 16 + O(m^2): A is even in the lens
// position), and forming it from K and E cancels: D carries K - E's rounding
// divided by m, and F is D's size times m, so about 16 eps / m^2 of F is
// lost (2e-5 at m = 4e-6, all of it below m = 1e-8). Below m = 1/2 its
// hypergeometric series is summed instead,
//
//   F(m) = -(pi / 2) sum_{n >= 1} a_n^2 n / (n + 1) m^n,  a_n = (1/2)_n / n!,
//
// (from D = (pi / 4) 2F1(1/2, 3/2; 2; m) and K = (pi / 2) 2F1(1/2, 1/2; 1; m)),
// 56 terms (by four interleaved Horner chains): the first one left out is
// below 1e-18 of the sum there. Above 1/2 the closed form loses little (K - E is not small).
// Accuracy against mpmath (elliptic.csv, tests/native/test_ring.cpp): the
// series within 2.2e-16 relative for m from 1e-300 to 1/2, the closed form
// within 5.4e-15 at m = 1/2 and 6.4e-16 at 0.9 (2.5e-14 at m = 1/4, had it
// been used there).
#pragma once

#include <array>
#include <cstddef>
#include <numbers>

namespace caustix {

// The series' coefficients a_n^2 n / (n + 1), n = 1 ... 30, and the m below
// which it is summed.
inline constexpr std::size_t elliptic_difference_terms = 56;
inline constexpr double elliptic_difference_series_below = 0.5;
inline constexpr std::array<double, elliptic_difference_terms> elliptic_difference_coefficients = [] {
  std::array<double, elliptic_difference_terms> c{};
  double a = 1.0;  // a_n = a_{n-1} (n - 1/2) / n
  for (std::size_t n = 1; n <= elliptic_difference_terms; ++n) {
    a *= (static_cast<double>(n) - 0.5) / static_cast<double>(n);
    c[n - 1] = a * a * static_cast<double>(n) / static_cast<double>(n + 1);
  }
  return c;
}();

// K(m) - 2 (K(m) - E(m)) / m from K and E at m (E and K as the caller has
// them, from the complementary parameter or not).
template <class Arith>
[[gnu::always_inline]] inline typename Arith::V elliptic_difference(const Arith& a, typename Arith::V m,
                                                                    typename Arith::V k, typename Arith::V e) {
  using V = typename Arith::V;
  const V dm = a.div(a.sub(k, e), m);
  const V closed = a.sub(k, a.add(dm, dm));
  const auto small = a.less(m, a.set(elliptic_difference_series_below));
  // (Lanes sum the series when any of them needs it.)
  if (!a.any(small)) return closed;
  // sum_j c_j m^j (c_j the (j+1)-th coefficient) as four interleaved Horner
  // chains in m^4, sum_k m^k P_k(m^4), whose steps do not wait on each
  // other: a quarter of one chain's latency.
  constexpr std::size_t chains = 4, steps = elliptic_difference_terms / chains;
  static_assert(elliptic_difference_terms % chains == 0);
  const V m2 = a.mul(m, m), m4 = a.mul(m2, m2);
  std::array<V, chains> p;
  for (std::size_t k = 0; k < chains; ++k) p[k] = a.set(elliptic_difference_coefficients[(steps - 1) * chains + k]);
  for (std::size_t step = steps - 1; step-- > 0;) {
    for (std::size_t k = 0; k < chains; ++k) {
      p[k] = a.add(a.mul(p[k], m4), a.set(elliptic_difference_coefficients[step * chains + k]));
    }
  }
  const V sum = a.add(a.add(p[0], a.mul(m, p[1])), a.mul(m2, a.add(p[2], a.mul(m, p[3]))));
  const V series = a.mul(a.mul(a.set(-std::numbers::pi / 2.0), m), sum);
  return a.select(small, series, closed);
}

}  // namespace caustix
