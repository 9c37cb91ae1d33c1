// Limb-darkening laws: the surface brightness of the star relative to its
// centre as a function of mu = sqrt(1 - r^2), r in source radii,
//
//   "uniform"      1
//   "linear"       1 - u (1 - mu)                                  (u)
//   "quadratic"    1 - a (1 - mu) - b (1 - mu)^2                   (a, b)
//   "square-root"  1 - c (1 - mu) - d (1 - sqrt(mu))               (c, d)
//   "logarithmic"  1 - e (1 - mu) - f mu ln mu                     (e, f)
//   "power-2"      1 - c (1 - mu^alpha)                            (c, alpha), alpha > 0
//   "claret"       1 - sum_{k=1..4} a_k (1 - mu^(k/2))             (a1, a2, a3, a4)
//
// Every law is 1 - sum_k a_k phi_k(mu), linear in its coefficients but for
// the power-2 exponent: a light curve is J_0 - sum_k a_k J_k over the flux
// F = pi - sum_k a_k Phi_k, with J_k the ring-built integrals of phi_k
// (J_0 of 1) and Phi_k = 2 pi int_0^1 phi_k r dr in closed form:
// pi / 3 for 1 - mu, pi / 6 for (1 - mu)^2, pi / 5 for 1 - sqrt(mu),
// -2 pi / 9 for mu ln mu, pi alpha / (alpha + 2) for 1 - mu^alpha.
//
// A band's coefficients must be finite, the power-2 exponent positive and
// the total flux F positive; a brightness that dips below zero near the
// limb is allowed (fits explore such coefficients). Bad coefficients are
// value_error failures naming the band and the coefficient.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "numerics/outcome.h"

namespace caustix {

enum class LawKind { uniform, linear, quadratic, square_root, logarithmic, power_2, claret };

struct LimbDarkeningLaw {
  LawKind kind;
  std::string_view name;
  std::array<std::string_view, 4> coefficients;  // names, in order
  std::size_t count;                             // number of coefficients
};

// The law of that name, or a value_error listing the laws.
Outcome<LimbDarkeningLaw> limb_darkening_law(std::string_view name);

// One band's coefficients checked against the law: their count, finiteness,
// the exponent's sign and the total flux. `band` names the band in messages.
Outcome<void> check_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients,
                                 std::size_t band);

// The total flux pi - sum_k a_k Phi_k of a band.
double law_flux(const LimbDarkeningLaw& law, std::span<const double> coefficients);

}  // namespace caustix
