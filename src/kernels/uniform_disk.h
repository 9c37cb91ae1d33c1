// Magnification of a uniformly bright disk of radius rho centred at distance
// u from a single point lens, both in Einstein radii: the mean over the disk
// of the point-lens magnification A0(x) = (x^2 + 2) / (x sqrt(x^2 + 4)),
// in closed form with complete elliptic integrals (Witt & Mao 1994):
//
//   A = (1/pi) [ E sigma g / (2 rho^2) - K d (u^2 - rho^2 + 8) / (2 rho^2 g)
//              + Pi 2 d^2 (1 + rho^2) / (rho^2 sigma g) ],
//   d = u - rho, sigma = u + rho, g = sqrt(d^2 + 4),
//   n = 4 rho u / sigma^2, m = 4 n / (d^2 + 4).
//
// Branches, in this order:
// - rho <= 0: a point source, A0(u) (u = 0 gives +inf, u = -0.0 -inf).
// - u < 0, NaN or infinite u or rho: NaN.
// - rho >= 1e10 or u > 1e150: 1, to the last bit (unmagnified_radius,
//   unmagnified_beyond in kernels/uniform_disk_series.h).
// - u == rho, the lens on the rim: ((1 + rho^2) 2 atan(rho) / rho^2 +
//   2 / rho) / pi, where the closed form's Pi term is 0 * inf.
// - u >= 8 rho: the far-field series about A0(u) (kernels/uniform_disk_series.h),
//   where the closed form's terms, each of order (u / rho)^2, cancel.
// - otherwise the closed form, evaluated from the complementary parameters
//   1 - n = d^2 / sigma^2 and 1 - m = d^2 (sigma^2 + 4) / (sigma^2 (d^2 + 4)),
//   which do not cancel as the lens nears the rim (the d^2 of the Pi term
//   cancels Pi's growth), divided through by rho.
// The value is continuous in u and rho: there is no window about the rim.
// (A point source's u^2 overflows beyond 1.34e154: NaN there.)
//
// Accuracy against an mpmath disk mean by quadrature about the lens
// (tests/reference/uniform_disk.csv: rho from 1e-6 to 10; u = 0, u / rho
// from 0.01 to 1e8, and u = rho (1 +- 10^-k), k = 2 ... 12): peak relative
// error 6.5e-15 at u / rho = 5, where the closed form's terms cancel most;
// 8.8e-16 across the rim and 3.5e-16 in the far field
// (tests/native/test_uniform_disk.cpp prints them).
#pragma once

#include <cstdint>
#include <span>

#include "kernels/elliptic_difference.h"
#include "kernels/uniform_disk_series.h"

namespace caustix {

double witt_mao_magnification_scaled(double u, double rho) noexcept;

// The same for out.size() argument pairs (u and rho at least as long): out[i]
// has, bit for bit, the value of witt_mao_magnification_scaled(u[i], rho[i]),
// whatever the batch length, the position in it and the instruction set
// (SIMD lanes of the best one the machine offers, kernels/uniform_disk_batch.cpp).
void witt_mao_magnification_scaled(std::span<const double> u, std::span<const double> rho,
                                   std::span<double> out) noexcept;

// The batch form, returning the Highway target (HWY_AVX3, ...) whose lanes
// it ran in.
int64_t _witt_mao_magnification_scaled_batch(std::span<const double> u, std::span<const double> rho,
                                             std::span<double> out) noexcept;

// The magnification with its derivatives in u (at fixed rho) and in rho (at
// fixed u), value bit for bit witt_mao_magnification_scaled's:
//
//   dA/du   = 8 (K(m) - 2 D(m)) / (pi rho sigma g),  D = (K - E) / m,
//   dA/drho = (2 / rho) (R - A),
//
// with R = 2 (2 K + d^2 Pi) / (pi sigma g) the magnification of the disk's rim
// (the ring of radius rho), from the same elliptic integrals as A. The first
// is the derivative of Witt and Mao's form (its Pi terms cancel), written
// with D, which does not cancel near the rim; the second follows from
// A = (2 / rho^2) int_0^rho s R(s) ds. Near the centre dA/du goes to 0 as
// c u (A is even in u), K - 2 D from its series. At the rim (u == rho) dA/du is -inf and
// dA/drho +inf (both diverge logarithmically there); where A is 1
// (rho >= 1e10, u > 1e150) both are 0 but on the rim; far from the disk the
// far-field series differentiated (kernels/profile_series.h); a point source
// (rho <= 0) has A0'(u) and 0. Accuracy against mpmath derivatives of the
// disk mean: tests/reference/derivatives.csv.
struct DiskDerivatives {
  double value, du, drho;
};
DiskDerivatives witt_mao_derivatives_scaled(double u, double rho) noexcept;

// The same for out.size() argument pairs, in SIMD lanes, bit for bit.
void witt_mao_derivatives_scaled(std::span<const double> u, std::span<const double> rho, std::span<double> value,
                                 std::span<double> du, std::span<double> drho) noexcept;

// dA/du and dA/drho of the closed form from its elliptic integrals, over
// any Arith (doubles or lanes): the two kernels' one formula.
template <class Arith>
[[gnu::always_inline]] inline void witt_mao_closed_form_derivatives(const Arith& a, typename Arith::V u,
                                                                     typename Arith::V rho, typename Arith::V e,
                                                                     typename Arith::V k, typename Arith::V pi_,
                                                                     typename Arith::V value, typename Arith::V* du,
                                                                     typename Arith::V* drho) {
  using V = typename Arith::V;
  const V d = a.sub(u, rho), s = a.add(u, rho);
  const V g = a.sqrt(a.add(a.mul(d, d), a.set(4.0)));
  // m = 16 rho u / (sigma^2 g^2), formed directly: small near the centre,
  // where K - 2 D is taken from its series (kernels/elliptic_difference.h).
  const V m = a.div(a.mul(a.mul(a.set(16.0), rho), u), a.mul(a.mul(s, s), a.mul(g, g)));
  const V pi_s_g = a.mul(a.set(std::numbers::pi), a.mul(s, g));
  *du = a.div(a.mul(a.set(8.0), elliptic_difference(a, m, k, e)), a.mul(rho, pi_s_g));
  const V rim = a.div(a.mul(a.set(2.0), a.add(a.add(k, k), a.mul(a.mul(d, d), pi_))), pi_s_g);
  *drho = a.div(a.mul(a.set(2.0), a.sub(rim, value)), rho);
}

// The branches above, for the batch kernel's lanes that take them.
double _witt_mao_rim_value(double rho) noexcept;
double _witt_mao_far_field(double u, double rho) noexcept;

}  // namespace caustix
