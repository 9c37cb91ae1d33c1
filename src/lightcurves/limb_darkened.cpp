#include "lightcurves/limb_darkened.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <vector>

#include "kernels/ring.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/far_field.h"
#include "lightcurves/laws.h"
#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

namespace {
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double target = 1e-16;
}  // namespace

QuadratureResult nested_disks_integral(double u, double rho, int max_level, double rounding) {
  // (s s) A(u, s rho) with s = sqrt(1 - t^2), for a batch of nodes t: the
  // disks through the batch kernel. At g = 0 the disk has no area and no
  // kernel value counts.
  const auto disks = [&](std::span<const double> t, std::span<double> y) {
    std::array<double, 2 * tanh_sinh_batch_nodes> us, radius, s;
    for (std::size_t i = 0; i < t.size(); ++i) {
      s[i] = std::sqrt(1.0 - t[i] * t[i]);
      radius[i] = s[i] * rho;
      us[i] = u;
    }
    witt_mao_magnification_scaled(std::span(us.data(), t.size()), std::span(radius.data(), t.size()), y);
    for (std::size_t i = 0; i < t.size(); ++i) {
      y[i] = 1.0 - t[i] * t[i] == 0.0 ? 0.0 : (s[i] * s[i]) * y[i];
    }
  };
  // Split where the rim of a nested disk passes through the lens, s = l,
  // t = +-sqrt(1 - l^2): the kernel's derivative in s is singular there.
  // (The integrand is a function of s^2 = 1 - t^2, analytic at t = +-1.)
  // For a lens outside the star those points are +-i sqrt(l^2 - 1).
  const double l = u / rho;
  const double crossing = std::sqrt(std::abs(1.0 - l * l));
  if (l > 1.0) {
    // Outside the star the integrand is analytic on [0, 1]: Gauss-Legendre
    // of the order the nearest singularity asks for, +-i sqrt(l^2 - 1) or,
    // for large disks, where s = l +- 2i / rho.
    const std::complex<double> far = std::sqrt(1.0 - std::pow(std::complex<double>(l, 2.0 / rho), 2));
    const double distance = std::min(crossing, std::hypot(std::max(0.0, far.real() - 1.0), far.imag()));
    const int order = gauss_legendre_order(0.5, std::numeric_limits<double>::infinity(), distance);
    if (order > 0) {
      const GaussLegendreRule rule = gauss_legendre(order);
      std::array<double, gauss_legendre_max_order> t, y;
      for (int j = 0; j < order; ++j) t[j] = 0.5 + 0.5 * rule.nodes[j];
      disks(std::span(t.data(), order), std::span(y.data(), order));
      double sum = 0.0;
      for (int j = 0; j < order; ++j) sum += rule.weights[j] * y[j];
      return {0.5 * sum, 0.0, static_cast<std::size_t>(order)};
    }
    // Too close for Gauss-Legendre (a lens just outside the limb): tanh-sinh,
    // to the level the singularity beside the end t = 0 asks for.
    return tanh_sinh(disks, 0.0, 1.0, target, max_level, rounding, TanhSinhEstimate::quadratic,
                     tanh_sinh_level_for_singularity(distance / 0.5, true));
  }
  double breaks[1] = {crossing};
  const std::size_t count = 0.0 < l && l < 1.0 ? 1 : 0;
  const double singular[2] = {crossing, -crossing};
  return tanh_sinh_pieces(disks, 0.0, 1.0, std::span(breaks, count), singular, target, max_level, rounding,
                          TanhSinhEstimate::quadratic);
}

namespace {

// The integrals over the star of C weights times the ring's flux
// 2 pi r R(r): weights(r, w) fills w[C i + k] with weight k at r[i], for a
// batch of radii.
template <std::size_t C, class Weights>
TanhSinhIntegrals<C> ring_integrals(double l, double re, double rstar, const Weights& weights, double feature,
                                    int max_level, double rounding) {
  // The rings from the closed form in complementary parameters: accurate up
  // to the ring through the lens and at the centre, and smooth in r on each
  // side of the lens, so the quadrature converges quadratically.
  const auto ring_flux = [&](std::span<const double> r, std::span<double> y) {
    std::array<double, 2 * tanh_sinh_batch_nodes> ring;
    _heyrovsky_magnification_complementary(l, r, re, rstar, std::span(ring.data(), r.size()));
    weights(r, y);
    for (std::size_t i = 0; i < r.size(); ++i) {
      const double flux = (two_pi * r[i]) * ring[i];
      for (std::size_t k = 0; k < C; ++k) y[C * i + k] *= flux;
    }
  };
  // The ring through the lens, r = l, diverges logarithmically: as an end
  // of both pieces it costs tanh-sinh nothing. Continued to negative radii
  // the ring is singular at r = -l too, and a limb-darkening law at r = 1.
  // Where a basis function ends its change near the centre, a piece ends too.
  double breaks[2] = {l, feature > 0.0 ? feature : l};
  const double singular[4] = {l, -l, 1.0, -1.0};
  return tanh_sinh_pieces_components<C>(ring_flux, 0.0, 1.0, breaks, singular, target, max_level, rounding,
                                        TanhSinhEstimate::quadratic);
}

// The weights 1, phi_1(r), ..., phi_K(r) of a law's basis functions, C at
// each radius.
template <std::size_t C>
struct LawWeights {
  const LimbDarkeningLaw& law;
  double alpha;
  void operator()(std::span<const double> r, std::span<double> w) const {
    for (std::size_t i = 0; i < r.size(); ++i) {
      w[C * i] = 1.0;
      law.basis(DiskPoint(r[i]), alpha, &w[C * i + 1]);
    }
  }
};

// The distance from [0, 1] of the nearest singularity of the ring
// magnification R(r) in s = sqrt(mu), r^2 = 1 - s^4, for a lens outside the
// star: R is a function of r^2, singular where the ring passes through the
// lens, r^2 = l^2, and where it meets A0's branch points, r = +-l +- 2i eps.
double root_mu_distance(double l, double eps) {
  const std::complex<double> singular[2] = {{l * l, 0.0}, {l * l - 4.0 * eps * eps, 4.0 * l * eps}};
  double distance = std::numeric_limits<double>::infinity();
  for (const auto z : singular) {
    // The four fourth roots of 1 - z: +-root and +-i root.
    const std::complex<double> root = std::sqrt(std::sqrt(1.0 - z));
    for (const auto s : {root, root * std::complex<double>(0.0, 1.0), -root, root * std::complex<double>(0.0, -1.0)}) {
      const double x = s.real() < 0.0 ? -s.real() : (s.real() > 1.0 ? s.real() - 1.0 : 0.0);
      distance = std::min(distance, x * x + s.imag() * s.imag());
    }
  }
  return std::sqrt(distance);
}

template <std::size_t C>
LawIntegrals law_integrals(double l, double re, double rstar, const LimbDarkeningLaw& law, double alpha,
                           int max_level, double rounding) {
  LawIntegrals result{};
  if (l > 1.0 && law.polynomial_in_root_mu) {
    // Outside the star, in s = sqrt(mu): with r dr = -2 s^3 ds,
    //   J_k = 4 pi int_0^1 phi_k s^3 R(sqrt(1 - s^4)) ds,
    // an analytic integrand (the law's sqrt(1 - r^2) at the rim is gone), to
    // which Gauss-Legendre of the order its nearest singularity asks for
    // gives the double-precision integral with a few nodes.
    const int order = gauss_legendre_order(0.5, std::numeric_limits<double>::infinity(),
                                           root_mu_distance(l, re / rstar));
    if (order > 0) {
      const GaussLegendreRule rule = gauss_legendre(order);
      std::array<double, gauss_legendre_max_order> r, ring;
      std::array<DiskPoint, gauss_legendre_max_order> points;
      for (int j = 0; j < order; ++j) {
        points[j] = DiskPoint::from_root_mu(0.5 + 0.5 * rule.nodes[j]);
        r[j] = points[j].r;
      }
      _heyrovsky_magnification_complementary(l, std::span(r.data(), order), re, rstar, std::span(ring.data(), order));
      for (int j = 0; j < order; ++j) {
        const double s = 0.5 + 0.5 * rule.nodes[j];
        const double weight = (2.0 * pi) * (rule.weights[j] * (s * s * s)) * ring[j];
        std::array<double, max_law_bases> phi{};
        law.basis(points[j], alpha, phi.data());
        result.j[0] += weight;
        for (std::size_t k = 0; k + 1 < C; ++k) result.j[k + 1] += weight * phi[k];
      }
      result.evaluations = static_cast<std::size_t>(order);
      return result;
    }
  }
  const auto integrals =
      ring_integrals<C>(l, re, rstar, LawWeights<C>{law, alpha}, law.feature_radius(alpha), max_level, rounding);
  std::copy(integrals.integral.begin(), integrals.integral.end(), result.j.begin());
  result.evaluations = integrals.evaluations;
  return result;
}

// The far-field series' moments of the constant and of each basis function:
// mu_j = (j + 1) M_j.
std::vector<SeriesMoments> law_series_moments(const LimbDarkeningLaw& law, double alpha) {
  std::vector<SeriesMoments> moments(law.bases + 1);
  for (std::size_t j = 0; j <= disk_series_max_terms; ++j) {
    // 2 pi int r^(2j+1) dr = pi / (j + 1).
    moments[0][j] = pi;
    std::array<double, max_law_bases> m{};
    law.moments(alpha, j, m.data());
    for (std::size_t k = 0; k < law.bases; ++k) moments[k + 1][j] = static_cast<double>(j + 1) * m[k];
  }
  return moments;
}

// A band: its basis coefficients, its flux and which of the call's
// exponents (power-2) its basis has.
struct Band {
  std::array<double, max_law_bases> c{};
  double flux = 1.0;
  std::size_t basis = 0;
};

// The light curves of `bands` of one law: J_0 ... J_K at each separation of
// a chunk, then every band's row of the chunk, (J_0 - sum_k c_k J_k) / F.
// Bands with different exponents take a pass each.
Outcome<void> law_curves(std::span<const double> l, double re, double rstar, const LimbDarkeningLaw& law,
                         std::span<const double> exponents, std::span<const Band> bands, std::span<double> out,
                         Execution& execution) {
  const std::size_t n = l.size(), profiles = law.bases + 1;
  std::vector<std::vector<SeriesMoments>> moments;
  for (const double alpha : exponents) moments.push_back(law_series_moments(law, alpha));
  const double rho = series_rho(re, rstar);
  const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
  const bool complete =
      execution.for_each_chunk(n, separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        std::array<double, separations_per_chunk * (max_law_bases + 1)> j;
        for (std::size_t e = 0; e < exponents.size(); ++e) {
          const auto near = [&](double x, double* at) {
            const LawIntegrals integrals = law_ring_integrals(x, re, rstar, law, exponents[e]);
            std::copy(integrals.j.begin(), integrals.j.begin() + static_cast<std::ptrdiff_t>(profiles), at);
          };
          integrate_chunk(l, begin, end, rho, 1.0, moments[e], valid, near, j.data());
          for (std::size_t b = 0; b < bands.size(); ++b) {
            const Band& band = bands[b];
            if (band.basis != e) continue;
            for (std::size_t i = begin; i < end; ++i) {
              const double* at = &j[(i - begin) * profiles];
              double flux = at[0];
              for (std::size_t k = 0; k < law.bases; ++k) flux -= band.c[k] * at[k + 1];
              out[b * n + i] = flux / band.flux;
            }
          }
        }
      });
  if (!complete) return interrupted();
  return {};
}

}  // namespace

LawIntegrals law_ring_integrals(double l, double re, double rstar, const LimbDarkeningLaw& law, double alpha,
                                int max_level, double rounding) {
  switch (law.bases) {
    case 0: return law_integrals<1>(l, re, rstar, law, alpha, max_level, rounding);
    case 1: return law_integrals<2>(l, re, rstar, law, alpha, max_level, rounding);
    case 2: return law_integrals<3>(l, re, rstar, law, alpha, max_level, rounding);
    default: return law_integrals<5>(l, re, rstar, law, alpha, max_level, rounding);
  }
}

bool valid_separation(double l, double re, double rstar) noexcept {
  return l >= 0.0 && std::isfinite(l) && std::isfinite(re) && std::isfinite(rstar) && std::isfinite(re / rstar);
}

Outcome<void> limb_darkened_magnification(std::span<const double> l, double re, double rstar,
                                          std::string_view law_name, const std::vector<std::vector<double>>& bands,
                                          std::span<double> out, Execution& execution) {
  const auto law = limb_darkening_law(law_name);
  if (!law) return std::unexpected(law.error());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (auto checked = check_coefficients(**law, bands[b], b); !checked) return std::unexpected(checked.error());
  }
  // The bases to integrate: one for the law, or one per distinct exponent.
  std::vector<double> exponents;
  std::vector<Band> terms(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const double alpha = law_exponent(**law, bands[b]);
    std::size_t e = 0;
    while (e < exponents.size() && exponents[e] != alpha) ++e;
    if (e == exponents.size()) exponents.push_back(alpha);
    const auto c = basis_coefficients(**law, bands[b]);
    std::copy(c.begin(), c.end(), terms[b].c.begin());
    terms[b].flux = law_flux(**law, bands[b]);
    terms[b].basis = e;
  }
  return law_curves(l, re, rstar, **law, exponents, terms, out, execution);
}

Outcome<void> integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                 std::span<double> out, Execution& execution) {
  const LimbDarkeningLaw& linear = **limb_darkening_law("linear");
  const double exponent[1] = {0.0};
  const Band band{{0.6}, limb_darkened_disk_flux, 0};
  return law_curves(l, re, rstar, linear, exponent, std::span(&band, 1), out, execution);
}

Outcome<void> integrated_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                std::span<double> out, Execution& execution) {
  const LimbDarkeningLaw& linear = **limb_darkening_law("linear");
  const auto moments = law_series_moments(linear, 0.0);
  const double rho = rstar / re, series = series_rho(re, rstar);
  const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
  // Near the star the nested disks: the magnified flux pi (0.6 I + 0.4 A) in
  // the place of J_0, and J_1 = 0, so that the entry is that flux over the
  // literal, as always. Far from it, J_0 and J_1 of the linear law's series.
  const auto near = [&](double x, double* at) {
    const double u = x * rho;
    const double integral = nested_disks_integral(u, rho).integral;
    const double full_disk = witt_mao_magnification_scaled(u, rho);
    at[0] = (0.6 * integral + 0.4 * full_disk) * pi;
    at[1] = 0.0;
  };
  const bool complete =
      execution.for_each_chunk(l.size(), separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        std::array<double, 2 * separations_per_chunk> j;
        integrate_chunk(l, begin, end, series, 1.0, moments, valid, near, j.data());
        for (std::size_t i = begin; i < end; ++i) {
          out[i] = (j[2 * (i - begin)] - 0.6 * j[2 * (i - begin) + 1]) / limb_darkened_disk_flux;
        }
      });
  if (!complete) return interrupted();
  return {};
}

}  // namespace caustix
