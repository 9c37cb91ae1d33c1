// Light curves of a limb-darkened source star, integrated over the stellar
// radius (numerics/tanh_sinh.h, numerics/gauss_legendre.h).
//
// integrated_witt_mao_magnification: the fixed linear law B(x) = 1 - 0.6 (1 -
// sqrt(1 - x^2)) written as nested uniform disks,
//   entry = pi (0.6 I + 0.4 A(u, rho)) / 2.5132741228717936,
//   I = int_0^1 (1 - t^2) A(u, sqrt(1 - t^2) rho) dt,
// with A the uniform-disk magnification, rho = rstar / re, u = l rho. For a
// lens inside the star the integral is split where a nested disk's rim
// passes through the lens, t = sqrt(1 - l^2), by tanh-sinh; outside the
// star the integrand is analytic on [0, 1] and a Gauss-Legendre rule of the
// order its nearest singularity asks for takes it.
//
// _integrated_heyrovsky_magnification: the star as thin rings, for any
// brightness profile,
//   entry = int_0^1 profile(r) 2 pi r R(r) dr / norm,
// with R(r) the ring magnification at separation l (NaN where the ring
// kernel fails, which counts as zero). For 0 < l < 1 the integral is taken
// over [0, l] and [l, 1], so that the ring's logarithmic singularity at
// r = l is an end of each piece. The rings come from the kernel's closed
// form in complementary parameters (kernels/ring.h), accurate up to the
// ring through the lens and at the centre, so that each piece is smooth and
// the quadrature stops by Bailey's estimate.
//
// integrated_heyrovsky_magnification: the core with the fixed linear law and
// norm = 2.5132741228717936 (0.8 pi to 14 digits), the same star as
// integrated_witt_mao_magnification.
//
// A separation that is negative or not finite, or a non-finite re, rstar or
// re / rstar, gives NaN. None of them reports a failure, except
// `interrupted` when the interruption, asked before each separation, says
// stop. Accuracy against an mpmath double integral (tests/reference): 1.8e-14
// relative from the centre through the limb, rho from 1e-4 to 1, the
// normalisation literal's 1.6e-14 included.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "numerics/execution.h"
#include "numerics/outcome.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

// A borrowed callable object from double to double: a brightness profile.
// It refers to the object without copying it, for the duration of a call.
// Evaluated at one radius or at a batch of radii (one indirect call a batch).
class Profile {
 public:
  template <class F>
  explicit Profile(const F& f) noexcept
      : context_(&f),
        evaluate_([](const void* c, double r) { return (*static_cast<const F*>(c))(r); }),
        evaluate_batch_([](const void* c, std::span<const double> r, std::span<double> out) {
          const F& profile = *static_cast<const F*>(c);
          for (std::size_t i = 0; i < r.size(); ++i) out[i] = profile(r[i]);
        }) {}
  double operator()(double r) const { return evaluate_(context_, r); }
  void operator()(std::span<const double> r, std::span<double> out) const { evaluate_batch_(context_, r, out); }

 private:
  const void* context_;
  double (*evaluate_)(const void*, double);
  void (*evaluate_batch_)(const void*, std::span<const double>, std::span<double>);
};

inline constexpr double limb_darkened_disk_flux = 2.5132741228717936;

double linear_limb_darkening(double r) noexcept;

// The integrals behind one entry, with their cost: I of the disk operation
// for u = l rho, and the ring-flux integral of the ring operation.
QuadratureResult nested_disks_integral(double u, double rho, int max_level = tanh_sinh_max_level,
                                       double rounding = tanh_sinh_rounding);
QuadratureResult ring_flux_integral(double l, double re, double rstar, Profile profile,
                                    int max_level = tanh_sinh_max_level,
                                    double rounding = tanh_sinh_rounding);

Outcome<void> integrated_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                std::span<double> out, Execution& execution);

Outcome<void> _integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar, double norm,
                                                  Profile profile, std::span<double> out, Execution& execution);

Outcome<void> integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                 std::span<double> out, Execution& execution);

// A star with the named limb-darkening law (lightcurves/laws.h), one light
// curve per band of coefficients (row b of out, bands x separations), built
// from rings as integrated_heyrovsky_magnification: for each separation the
// integrals J_k of the law's basis functions times the ring flux, over the
// same nodes, and for each band (J_0 - sum_k a_k J_k) / F with the law's
// total flux F in closed form. A band's curve depends only on its own
// coefficients: bit for bit what a call with that band alone gives.
Outcome<void> limb_darkened_magnification(std::span<const double> l, double re, double rstar, std::string_view law,
                                          const std::vector<std::vector<double>>& bands, std::span<double> out,
                                          Execution& execution);

// Whether a separation can be integrated: a finite l >= 0, finite re and
// rstar with a finite ratio. The integrated light curves give NaN otherwise.
bool valid_separation(double l, double re, double rstar) noexcept;

// Separations per chunk of the integrated light curves' work.
inline constexpr std::size_t separations_per_chunk = 16;

// The integrated light curves' loop: out[i] = f(l[i]) for each separation
// that can be integrated, NaN for the others, in chunks on the call's
// threads; the failure `interrupted` when the execution says stop.
template <class F>
Outcome<void> per_separation(std::span<const double> l, double re, double rstar, std::span<double> out,
                             Execution& execution, F&& f) {
  const bool complete = execution.for_each_chunk(l.size(), separations_per_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      out[i] = valid_separation(l[i], re, rstar) ? f(l[i]) : std::numeric_limits<double>::quiet_NaN();
    }
  });
  if (!complete) return interrupted();
  return {};
}

}  // namespace caustix
