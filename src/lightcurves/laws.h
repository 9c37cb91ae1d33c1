// Limb-darkening laws: the surface brightness of the star relative to its
// centre as a function of mu = sqrt(1 - r^2), r in source radii, one file
// each under laws/ (basis functions, their values and moments):
//
//   "uniform"      1
//   "linear"       1 - u (1 - mu)                                  (u)
//   "quadratic"    1 - a (1 - mu) - b (1 - mu)^2                   (a, b)
//   "square-root"  1 - c (1 - mu) - d (1 - sqrt(mu))               (c, d)
//   "logarithmic"  1 - e (1 - mu) - f mu ln mu                     (e, f)
//   "power-2"      1 - c (1 - mu^alpha)                            (c, alpha), alpha > 0
//   "claret"       1 - sum_{k=1..4} a_k (1 - mu^(k/2))             (a1, a2, a3, a4)
//
// Every law is 1 - sum_k c_k phi_k(mu) (laws/basis.h), linear in its
// coefficients but for the power-2 exponent: a light curve is
// (J_0 - sum_k c_k J_k) / F over the flux F = pi - sum_k c_k Phi_k, with J_k
// the integrals of phi_k over the magnified star (J_0 of 1) and Phi_k their
// unmagnified fluxes, the moments of order 0.
//
// A band's coefficients must be finite, the power-2 exponent positive and
// the total flux F positive; a brightness that dips below zero near the
// limb is allowed (fits explore such coefficients). Bad coefficients are
// value_error failures naming the band and the coefficient.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "lightcurves/laws/basis.h"
#include "numerics/outcome.h"

namespace caustix {

struct LimbDarkeningLaw {
  std::string_view name;
  std::array<std::string_view, 4> coefficients;  // names, in order
  std::size_t count;                             // number of coefficients
  std::size_t bases;                             // number of basis functions
  bool exponent;                                 // the last coefficient is the bases' exponent
  bool polynomial_in_root_mu;                    // every phi_k a polynomial in sqrt(mu)
  // Where every phi_k is a combination sum_j disks[k][j] b_j of the disks'
  // brightnesses b_j (DiskWeights: 1, mu, mu^2, sqrt(mu), mu^(3/2), mu ln mu;
  // every law but power-2): near the star the light curve is then the disks'.
  bool of_disks;
  std::array<DiskWeights, max_law_bases> disks;
  // Which disks some basis takes, bit j for disk j.
  unsigned disks_used;
  // phi_k at the point, for k < bases; alpha is the exponent (or unused).
  void (*basis)(const DiskPoint& point, double alpha, double* phi) noexcept;
  // phi_k (bit for bit basis's), d phi_k / d mu and, for a law with an
  // exponent, d phi_1 / d alpha (into *dalpha) at the point, at once.
  void (*basis_and_slopes)(const DiskPoint& point, double alpha, double* phi, double* dphi,
                           double* dalpha) noexcept;
  // The bases' values at the rim (mu = 0).
  std::array<double, max_law_bases> rim;
  // For a law with an exponent: the moments of d phi_1 / d alpha.
  double (*exponent_moment)(double alpha, std::size_t j) noexcept;
  // Where the bases stop changing on a scale of their own (0: nowhere).
  double (*feature_radius)(double alpha) noexcept;
  // 2 pi int_0^1 phi_k r^(2j+1) dr, for k < bases.
  void (*moments)(double alpha, std::size_t j, double* m) noexcept;
};

// Every law, in the order the documentation lists them.
std::span<const LimbDarkeningLaw> limb_darkening_laws();

// The law of that name, or a value_error listing the laws.
Outcome<const LimbDarkeningLaw*> limb_darkening_law(std::string_view name);

// One band's coefficients checked against the law: their count, finiteness,
// the exponent's sign and the total flux. `band` names the band in messages.
Outcome<void> check_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients,
                                 std::size_t band);

// The coefficients c_k of the basis functions (the band's, without the
// exponent), and the exponent (0 for laws without one).
std::span<const double> basis_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients);
double law_exponent(const LimbDarkeningLaw& law, std::span<const double> coefficients);

// The total flux pi - sum_k c_k Phi_k of a band.
double law_flux(const LimbDarkeningLaw& law, std::span<const double> coefficients);

}  // namespace caustix
