// Light curves of a limb-darkened source star.
//
// limb_darkened_magnification: a star with the named limb-darkening law
// (lightcurves/laws.h), one light curve per band of coefficients (row b of
// out, bands x separations). For each separation the integrals J_k of the
// law's basis functions over the magnified star (J_0 of 1),
//
//   J_k = int_0^1 phi_k(r) 2 pi r R(r) dr,
//
// R(r) the magnification of the ring of radius r, and for each band
// (J_0 - sum_k c_k J_k) / F with the law's total flux F in closed form. A
// band's curve depends only on its own coefficients: bit for bit what a call
// with that band alone gives.
// - Far from the star, from l = 2.5 on, J_k comes from the far-field series
//   of the basis function's moments (kernels/profile_series.h), in SIMD
//   lanes, a few tens of nanoseconds a separation.
// - Near the star, for the uniform, linear and quadratic laws (whose bases
//   are combinations of 1, mu and mu^2) while rho (1 + l) <= 1: J_0 = pi A
//   and J_k = pi (d_k0 A + d_k1 M + d_k2 M2), A the uniform disk's closed
//   form (kernels/uniform_disk.h), M and M2 the mu and mu^2 disks'
//   near-field series (kernels/mu_disk_series.h, kernels/mu2_disk_series.h),
//   about 100 ns a separation. The uniform law takes A wherever it is near.
// - Elsewhere near the star, by quadrature over the stellar radius: for
//   0 < l < 1 over [0, l] and [l, 1], so that the ring's logarithmic
//   singularity at r = l is an end of each piece. The rings come from the kernel's closed form in
//   complementary parameters (kernels/ring.h), accurate up to the ring
//   through the lens and at the centre, so that each piece is smooth and
//   tanh-sinh stops by Bailey's estimate.
//
// integrated_heyrovsky_magnification: the linear law with u = 0.6, divided
// by 2.5132741228717936 (0.8 pi to 14 digits) instead of the law's flux.
//
// integrated_witt_mao_magnification: the same star written as nested
// uniform disks,
//   entry = pi (0.6 I + 0.4 A(u, rho)) / 2.5132741228717936,
//   I = int_0^1 (1 - t^2) A(u, sqrt(1 - t^2) rho) dt,
// with A the uniform-disk magnification, rho = rstar / re, u = l rho. For a
// lens inside the star the integral is split where a nested disk's rim
// passes through the lens, t = sqrt(1 - l^2), by tanh-sinh; outside the
// star the integrand is analytic on [0, 1] and a Gauss-Legendre rule of the
// order its nearest singularity asks for takes it. From l = 2.5 on it is the
// far-field series of the linear law, the same as
// integrated_heyrovsky_magnification's.
//
// A separation that is negative or not finite, or a non-finite re, rstar or
// re / rstar, gives NaN. None of them reports a failure but a bad law or
// coefficients (value_error) and `interrupted` when the execution says
// stop. Accuracy against mpmath double integrals (tests/reference): 1.8e-14
// relative from the centre through the limb, rho from 1e-4 to 1, the
// normalisation literal's 1.6e-14 included; the laws 4e-15.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "lightcurves/laws.h"
#include "numerics/execution.h"
#include "numerics/outcome.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

inline constexpr double limb_darkened_disk_flux = 2.5132741228717936;

Outcome<void> limb_darkened_magnification(std::span<const double> l, double re, double rstar, std::string_view law,
                                          const std::vector<std::vector<double>>& bands, std::span<double> out,
                                          Execution& execution);

// limb_darkened_derivatives: the same light curves with their derivatives,
// per band the rows A, dA/du (u = l rho, at fixed rho), dA/drho (at fixed u)
// and dA/da for each of the law's coefficients in order (the power-2
// exponent too): out is bands x (3 + coefficients) x separations, row A bit
// for bit limb_darkened_magnification's. Differentiated exactly, not by
// differences: with J_k the basis functions' integrals as above,
//
//   dJ_k/dl   = 2 pi [ int phi_k'(r) r C(r) dr - phi_k(1) C(1) ],
//   dJ_k/drho = (2 pi phi_k(1) R(1) - int r phi_k'(r) 2 pi r R(r) dr - 2 J_k) / rho,
//
// R and C the ring's magnification and its cosine-weighted mean
// (kernels/ring.h), evaluated together at the values' nodes; the terms at
// r = 1 are where the profile drops to 0. Far from the star the far-field
// series differentiated. Where the values take the disks, so do the
// derivatives (kernels/uniform_disk.h, kernels/mu_disk_series.h), but for the
// slopes within 1e-3 of the limb, which are the rings'. dA/da_k =
// (A Phi_k - J_k) / F. Where the profile is
// not dark at the limb both derivatives diverge at l = 1 (logarithmically):
// the nodes' values there are infinite, and the result is +-inf or NaN.
Outcome<void> limb_darkened_derivatives(std::span<const double> l, double re, double rstar, std::string_view law,
                                        const std::vector<std::vector<double>>& bands, std::span<double> out,
                                        Execution& execution);

Outcome<void> integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                 std::span<double> out, Execution& execution);

Outcome<void> integrated_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                std::span<double> out, Execution& execution);

// The quadratures behind one near entry, with their cost, for the
// benchmarks: I of the disk operation for u = l rho, and the ring-built
// integrals J_0 ... J_K of a law (exponent alpha) at separation l.
QuadratureResult nested_disks_integral(double u, double rho, int max_level = tanh_sinh_max_level,
                                       double rounding = tanh_sinh_rounding);
struct LawIntegrals {
  std::array<double, max_law_bases + 1> j;
  std::size_t evaluations;
};
LawIntegrals law_ring_integrals(double l, double re, double rstar, const LimbDarkeningLaw& law, double alpha,
                                int max_level = tanh_sinh_max_level, double rounding = tanh_sinh_rounding);

// Whether a separation can be integrated: a finite l >= 0, finite re and
// rstar with a finite ratio. The integrated light curves give NaN otherwise.
bool valid_separation(double l, double re, double rstar) noexcept;

// Separations per chunk of the integrated light curves' work.
inline constexpr std::size_t separations_per_chunk = 64;

}  // namespace caustix
