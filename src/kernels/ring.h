// Magnification of a thin, uniformly bright ring of radius r centred on the
// source, for a point lens at distance l from the centre: the mean of the
// point-lens magnification A0 around the ring,
//
//   A = (1 / 2pi) int_0^{2pi} A0( sqrt(l^2 + r^2 - 2 l r cos phi) / eps ) dphi
//     = 2 (2 eps^2 K(m) + d^2 Pi(n, m)) / (pi (l + r) sqrt(4 eps^2 + d^2)),
//
//   eps = re / rstar (the Einstein radius in source radii), d = r - l,
//   m = 16 eps^2 l r / ((l + r)^2 (4 eps^2 + d^2)), n = 4 l r / (l + r)^2.
//
// Lengths l and r are in source radii. Within 1e-5 of the ring (|d| < 1e-5)
// the first-order expansion about the logarithmic divergence at d = 0 is used
// instead; the two forms differ at the switch by about 1.5e-7 relative for
// l = 0.5, eps = 1 and 2e-5 for l = 2, eps = 0.1. A ring through the lens
// (l = r > 0) gives +inf.
//
// Failures: a failed elliptic integral is returned with the facility's
// message ("ellipk: Arguments cannot be NAN." for a NaN or infinite input or
// l r < 0, "ellippi: n cannot be 1." and "ellipk: m must not be greater than
// 1." at huge, nearly equal l and r); K is requested first, so its failure
// wins. The near-ring branch never fails; it returns what the arithmetic
// gives (NaN for a negative l or eps there).
//
// Accuracy against a direct mpmath quadrature of the ring mean
// (tests/reference): relative error below 7e-15 for |r - l| >= 0.01. Closer
// to the ring n = 4 l r / (l + r)^2 approaches 1 and its rounding is
// amplified: about 1e-16 ((l + r) / d)^2, 2.4e-6 at l = 2, d = -2e-5. Within
// 1e-5 of the ring the expansion is accurate to 2.3e-10 (eps = 0.1, l = 2).
//
// A source far smaller than the Einstein ring (eps beyond 1e100, where eps^2
// would overflow past 1.34e154): A0 is 1 / x on the ring to every digit
// (A0 = (1 / x) (1 + 3 x^2 / 8 + ...), x = |r e^(i phi) - l| / eps), so R and C
// are eps times their value at eps = 1: every function here computes them at
// eps = 1e100 and multiplies by eps / 1e100 (exact to the last bit for
// l + r below 1e91).
#pragma once

#include <cstdint>
#include <span>

#include "kernels/elliptic_difference.h"
#include "numerics/outcome.h"

namespace caustix {

// The largest eps the closed forms are evaluated at.
inline constexpr double ring_largest_eps = 1e100;

Outcome<double> heyrovsky_magnification(double l, double r, double re, double rstar) noexcept;

// The closed form evaluated from the complementary parameters, for the
// ring-integrated light curves:
//
//   1 - n = d^2 / (l + r)^2,  1 - m = d^2 (4 eps^2 + (l + r)^2) / ((l + r)^2 (4 eps^2 + d^2)),
//
// which have no cancellation as the ring nears the lens (n, m -> 1), so the
// closed form keeps its accuracy there without an expansion (and without
// the expansion's small step at |d| = 1e-5, which would keep an integral over
// r from converging quickly). At l = 0 it is A0(r / eps). NaN for a NaN or
// infinite input or l r < 0, +inf for d = 0.
double _heyrovsky_magnification_complementary(double l, double r, double re, double rstar) noexcept;

// The same for the ring radii r (out.size() of them), bit for bit, in SIMD
// lanes (kernels/ring_batch.cpp).
void _heyrovsky_magnification_complementary(double l, std::span<const double> r, double re, double rstar,
                                            std::span<double> out) noexcept;

// The ring magnification R and, from the same elliptic integrals, the ring's
// mean of A0 weighted by the cosine of the angle from the lens direction,
//
//   C = (1 / 2pi) int_0^{2pi} A0(|r e^{i phi} - l| / eps) cos(phi) dphi
//     = -4 eps^2 (K(m) - 2 D(m)) / (pi (l + r) sqrt(4 eps^2 + d^2)),  D = (K - E) / m,
//
// which gives the light curves' derivatives in the lens position: a uniform
// disk of radius r has dA/du = -(2 / r) C (in Einstein radii; the
// derivative of Witt and Mao's form, whose Pi terms cancel). C is 0 at l = 0
// or r = 0, +inf with R at d = 0 (both diverge logarithmically there), NaN
// where R is. For r[i], i < ring.size(), in SIMD lanes, bit for bit the
// scalar form; ring[i] is bit for bit _heyrovsky_magnification_complementary's.
struct RingMeans {
  double ring, cos;
};
RingMeans _heyrovsky_ring_means_complementary(double l, double r, double re, double rstar) noexcept;
void _heyrovsky_ring_means_complementary(double l, std::span<const double> r, double re, double rstar,
                                         std::span<double> ring, std::span<double> cos) noexcept;

// The batch form, returning the Highway target (HWY_AVX3, ...) whose lanes
// it ran in.
int64_t _heyrovsky_magnification_complementary_batch(double l, std::span<const double> r, double re, double rstar,
                                                     std::span<double> out) noexcept;

}  // namespace caustix

namespace caustix {

// The cosine-weighted mean from the ring kernel's integrals, over any Arith:
// C = -(2 eps^2) (K - 2 D) (4 / (s sqrt(h))) / (2 pi), D = (K - E) / m with
// m = 4 (l / s) (r / s) (4 eps^2 / h) formed directly; K - 2 D without its
// cancellation where m is small, near the source's centre
// (kernels/elliptic_difference.h).
template <class Arith>
[[gnu::always_inline]] inline typename Arith::V ring_cos_mean(const Arith& a, typename Arith::V l,
                                                              typename Arith::V r, typename Arith::V eps2,
                                                              typename Arith::V s, typename Arith::V h,
                                                              typename Arith::V e, typename Arith::V k) {
  using V = typename Arith::V;
  const V four_eps2 = a.mul(eps2, a.set(4.0));
  // (4 (l / s) (r / s): l r would underflow for a lens and ring both
  // below 1e-154.)
  const V m = a.mul(a.mul(a.mul(a.div(l, s), a.set(4.0)), a.div(r, s)), a.div(four_eps2, h));
  const V factor = a.div(a.set(4.0), a.mul(s, a.sqrt(h)));
  return a.div(a.mul(a.sub(a.set(0.0), a.add(eps2, eps2)), a.mul(elliptic_difference(a, m, k, e), factor)),
               a.set(2.0 * std::numbers::pi));
}

}  // namespace caustix
