#include "lightcurves/limb_darkened.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <span>
#include <vector>
#include <numbers>

#include "kernels/mu2_disk_series.h"
#include "kernels/mu_disk_series.h"
#include "kernels/tabulated_disk_series.h"
#include "kernels/ring.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/far_field.h"
#include "lightcurves/laws.h"
#include "lightcurves/tiny_source.h"
#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

namespace {
constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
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

// Gauss-Legendre over the star in s = sqrt(mu), for a lens outside it at l:
// with r dr = -2 s^3 ds the rings' measure at node j is 2 pi w_j s_j^3.
// The order is the one the nearest singularity in s asks for (root_mu_distance);
// 0 when no order is enough.
struct RootMuRule {
  int order = 0;
  std::array<DiskPoint, gauss_legendre_max_order> points;
  std::array<double, gauss_legendre_max_order> r, measure;
};

RootMuRule root_mu_rule(double l, double eps) {
  RootMuRule result;
  result.order = gauss_legendre_order(0.5, std::numeric_limits<double>::infinity(), root_mu_distance(l, eps));
  if (result.order == 0) return result;
  const GaussLegendreRule rule = gauss_legendre(result.order);
  for (int j = 0; j < result.order; ++j) {
    const double s = 0.5 + 0.5 * rule.nodes[j];
    result.points[j] = DiskPoint::from_root_mu(s);
    result.r[j] = result.points[j].r;
    result.measure[j] = (2.0 * pi) * (rule.weights[j] * (s * s * s));
  }
  return result;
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
    const RootMuRule rule = root_mu_rule(l, re / rstar);
    if (const int order = rule.order; order > 0) {
      std::array<double, gauss_legendre_max_order> ring;
      _heyrovsky_magnification_complementary(l, std::span(rule.r.data(), order), re, rstar,
                                             std::span(ring.data(), order));
      for (int j = 0; j < order; ++j) {
        const double weight = rule.measure[j] * ring[j];
        std::array<double, max_law_bases> phi{};
        law.basis(rule.points[j], alpha, phi.data());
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

// A law whose bases are combinations of the disks' brightnesses (DiskWeights)
// is near the star a sum of disks: J_0 = pi A and J_k = pi sum_j d_kj M_j,
// M_0 = A the uniform disk's magnification and M_j the others'
// (kernels/mu_disk_series.h, kernels/mu2_disk_series.h,
// kernels/tabulated_disk_series.h), each with its derivatives in u and rho
// when Derivatives. Nothing where one of their series is not used: the
// rings are integrated there.
using Disks = std::array<MuDiskMagnification, disk_profiles>;

// Within this distance of the limb the uniform disk's slopes are the rings'.
constexpr double slopes_from_rings_within = 1e-3;

template <bool Derivatives>
std::optional<MuDiskMagnification> disk_near_field(std::size_t j, double l, double rho) {
  switch (j) {
    case 1:
      return mu_disk_near_field<Derivatives>(l, rho);
    case 2:
      return mu2_disk_near_field<Derivatives>(l, rho);
    case 3:
      return tabulated_disk_near_field<Derivatives>(root_mu_disk, l, rho);
    case 4:
      return tabulated_disk_near_field<Derivatives>(mu_three_halves_disk, l, rho);
    default:
      return tabulated_disk_near_field<Derivatives>(mu_log_mu_disk, l, rho);
  }
}

// Whether the law is summed as disks at (l, rho), and then the disks into
// `disks` (those the law does not take left as they are).
template <bool Derivatives>
bool law_as_disks(double l, double rho, const LimbDarkeningLaw& law, Disks& disks) {
  if (!law.of_disks || !(rho > 0.0)) return false;
  for (std::size_t j = 1; j < disk_profiles; ++j) {
    if ((law.disks_used >> j & 1u) == 0) continue;
    const auto m = disk_near_field<Derivatives>(j, l, rho);
    if (!m) return false;
    disks[j] = *m;
  }
  const double u = l * rho;
  if constexpr (Derivatives) {
    const DiskDerivatives a = witt_mao_derivatives_scaled(u, rho);
    disks[0] = MuDiskMagnification{a.value, a.du, a.drho};
  } else {
    disks[0].value = witt_mao_magnification_scaled(u, rho);
  }
  return true;
}

// pi sum_j d_j M_j: basis k's integral, or a slope of it (the member `of`),
// from the disks'.
double from_disks(const DiskWeights& d, const Disks& disks, double MuDiskMagnification::* of) {
  double sum = 0.0;
  for (std::size_t j = 0; j < disk_profiles; ++j) sum += d[j] * (disks[j].*of);
  return pi * sum;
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
            Disks disks{};
            if (law_as_disks<false>(x, rho, law, disks)) {
              at[0] = pi * disks[0].value;
              for (std::size_t k = 0; k < law.bases; ++k) {
                at[k + 1] = from_disks(law.disks[k], disks, &MuDiskMagnification::value);
              }
              return;
            }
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

namespace {

// The law of a call and its bands, checked: the exponents to integrate (one
// basis for the law, or one per distinct power-2 exponent) and each band's
// coefficients of its basis and its flux.
struct Bands {
  const LimbDarkeningLaw* law;
  std::vector<double> exponents;
  std::vector<Band> terms;
};

Outcome<Bands> prepare_bands(std::string_view law_name, const std::vector<std::vector<double>>& bands) {
  const auto law = limb_darkening_law(law_name);
  if (!law) return std::unexpected(law.error());
  Bands prepared{*law, {}, std::vector<Band>(bands.size())};
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (auto checked = check_coefficients(**law, bands[b], b); !checked) return std::unexpected(checked.error());
    const double alpha = law_exponent(**law, bands[b]);
    std::size_t e = 0;
    while (e < prepared.exponents.size() && prepared.exponents[e] != alpha) ++e;
    if (e == prepared.exponents.size()) prepared.exponents.push_back(alpha);
    const auto c = basis_coefficients(**law, bands[b]);
    std::copy(c.begin(), c.end(), prepared.terms[b].c.begin());
    prepared.terms[b].flux = law_flux(**law, bands[b]);
    prepared.terms[b].basis = e;
  }
  return prepared;
}

}  // namespace

Outcome<void> limb_darkened_magnification(std::span<const double> l, double re, double rstar,
                                          std::string_view law_name, const std::vector<std::vector<double>>& bands,
                                          std::span<double> out, Execution& execution) {
  const auto prepared = prepare_bands(law_name, bands);
  if (!prepared) return std::unexpected(prepared.error());
  if (auto tiny = tiny_source_curve(out, l.size(), 1, false, re, rstar, [&](double smallest) {
        return limb_darkened_magnification(l, re, smallest, law_name, bands, out, execution);
      })) {
    return *tiny;
  }
  return law_curves(l, re, rstar, *prepared->law, prepared->exponents, prepared->terms, out, execution);
}

Outcome<void> integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                 std::span<double> out, Execution& execution) {
  if (auto tiny = tiny_source_curve(out, l.size(), 1, false, re, rstar, [&](double smallest) {
        return integrated_heyrovsky_magnification(l, re, smallest, out, execution);
      })) {
    return *tiny;
  }
  const LimbDarkeningLaw& linear = **limb_darkening_law("linear");
  const double exponent[1] = {0.0};
  const Band band{{0.6}, limb_darkened_disk_flux, 0};
  return law_curves(l, re, rstar, linear, exponent, std::span(&band, 1), out, execution);
}

Outcome<void> integrated_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                std::span<double> out, Execution& execution) {
  if (auto tiny = tiny_source_curve(out, l.size(), 1, false, re, rstar, [&](double smallest) {
        return integrated_witt_mao_magnification(l, re, smallest, out, execution);
      })) {
    return *tiny;
  }
  const LimbDarkeningLaw& linear = **limb_darkening_law("linear");
  const auto moments = law_series_moments(linear, 0.0);
  const double rho = rstar / re, series = series_rho(re, rstar);
  const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
  // Near the star the nested disks: the magnified flux pi (0.6 I + 0.4 A) in
  // the place of J_0, and J_1 = 0, so that the entry is that flux over the
  // literal, as always. Far from it, J_0 and J_1 of the linear law's series.
  // The nested disks are the mu disk (I = M), summed by its series where
  // that is used.
  const auto near = [&](double x, double* at) {
    const double u = x * rho;
    const auto mu = mu_disk_near_field<false>(x, series);
    const double integral = mu ? mu->value : nested_disks_integral(u, rho).integral;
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

namespace caustix {

namespace {

// What the derivatives of a law's light curves need at one separation, per
// basis function phi_k (k = 0 the constant): J_k, dJ_k / dl, and rho dJ_k /
// drho at fixed u; for a law with an exponent, dJ_1 / d alpha. With the
// lens on the limb (l = 1) the rim's terms diverge: dl and drho are then
// their finite parts, and the band's profile at the rim decides (see
// limb_darkened_derivatives).
struct LawDerivativeIntegrals {
  std::array<double, max_law_bases + 1> j{}, dl{}, drho{};
  double alpha = 0.0;
};

// The derivatives follow from J_k = int_0^1 phi_k 2 pi r R dr written over
// nested disks and integrated by parts: with C the ring's cosine-weighted
// mean of A0 (which gives a disk's dA/du) and phi' = d phi / dr,
//
//   dJ_k / dl       = int phi_k' 2 pi r C dr - phi_k(1) 2 pi C(1),
//   rho dJ_k / drho = phi_k(1) 2 pi R(1) - int phi_k' 2 pi r^2 R dr - 2 J_k.
//
// phi' diverges at the rim for laws with sqrt(mu) or mu^alpha (alpha < 1),
// like (1 - r)^(-3/4) for sqrt(mu), and nodes cannot come closer to r = 1
// than a unit in the last place: the part of the integral beyond would be
// lost (1e-4 of it). So the rim's values g(1) are taken out of the
// integrands, int phi' (g - g(1)) + g(1) (phi(1) - phi(0)), whose rest
// vanishes at the rim; the phi(1) terms then cancel:
//
//   dJ_k / dl       = int phi_k' (2 pi r C - 2 pi C(1)) dr - phi_k(0) 2 pi C(1),
//   rho dJ_k / drho = phi_k(0) 2 pi R(1) - int phi_k' (2 pi r^2 R - 2 pi R(1)) dr - 2 J_k.
//
// On the limb, where C(1) and R(1) are infinite, the integrals without the
// rim's values. The weights at a point: components [J_0 .. J_B | P_1 .. P_B
// | U_1 .. U_B | alpha], J the values' (bit for bit theirs), P and U the two
// integrals, alpha d phi_1 / d alpha against the ring's flux.
struct DerivativeWeights {
  const LimbDarkeningLaw& law;
  double alpha;
  double rim_ring_flux = 0.0, rim_cos_flux = 0.0;  // 2 pi R(1) and 2 pi C(1), or 0 on the limb
  std::size_t components() const { return 1 + 3 * law.bases + (law.exponent ? 1 : 0); }
  // The components at radius r from the ring's flux 2 pi r R and the
  // cosine-weighted mean's 2 pi r C there.
  void operator()(const DiskPoint& p, double ring_flux, double cos_flux, double* w) const {
    const std::size_t b = law.bases;
    std::array<double, max_law_bases> phi{}, slope{};
    double dalpha = 0.0;
    law.basis_and_slopes(p, alpha, phi.data(), slope.data(), &dalpha);
    w[0] = 1.0 * ring_flux;
    const double p_flux = p.r * ring_flux - rim_ring_flux, u_flux = cos_flux - rim_cos_flux;
    for (std::size_t k = 0; k < b; ++k) {
      const double radial = -(p.r / p.mu) * slope[k];  // d phi / dr
      w[1 + k] = phi[k] * ring_flux;
      w[1 + b + k] = radial * p_flux;
      w[1 + 2 * b + k] = radial * u_flux;
    }
    if (law.exponent) w[1 + 3 * b] = dalpha * ring_flux;
  }
};

// The components' integrals over the star by tanh-sinh over [0, l] and
// [l, 1] as the values' (ring_integrals): the values' components form the
// leading group, which stops where the values' quadrature stops.
template <std::size_t C, std::size_t Lead>
std::array<double, C> derivative_ring_integrals(double l, double re, double rstar, const DerivativeWeights& weights,
                                                int max_level, double rounding) {
  const auto fluxes = [&](std::span<const double> r, std::span<double> y) {
    std::array<double, 2 * tanh_sinh_batch_nodes> ring, cos;
    _heyrovsky_ring_means_complementary(l, r, re, rstar, std::span(ring.data(), r.size()),
                                        std::span(cos.data(), r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) {
      weights(DiskPoint(r[i]), (two_pi * r[i]) * ring[i], (two_pi * r[i]) * cos[i], &y[C * i]);
    }
  };
  const double feature = weights.law.feature_radius(weights.alpha);
  double breaks[2] = {l, feature > 0.0 ? feature : l};
  const double singular[4] = {l, -l, 1.0, -1.0};
  return tanh_sinh_pieces_components<C, Lead>(fluxes, 0.0, 1.0, breaks, singular, target, max_level, rounding,
                                              TanhSinhEstimate::quadratic)
      .integral;
}

// The same outside the star for a law polynomial in sqrt(mu), by
// Gauss-Legendre in s = sqrt(mu) (r dr = 2 s^3 ds) as the values': there
// phi' ds is smooth, and the rim's values stay in the integrands. Empty
// when no order is enough.
template <std::size_t C>
std::optional<std::array<double, C>> derivative_outside_integrals(double l, double re, double rstar,
                                                                  const DerivativeWeights& weights) {
  const RootMuRule rule = root_mu_rule(l, re / rstar);
  const int order = rule.order;
  if (order == 0) return std::nullopt;
  std::array<double, gauss_legendre_max_order> ring, cos;
  _heyrovsky_ring_means_complementary(l, std::span(rule.r.data(), order), re, rstar, std::span(ring.data(), order),
                                      std::span(cos.data(), order));
  std::array<double, C> sums{};
  for (int j = 0; j < order; ++j) {
    std::array<double, 2 + 3 * max_law_bases> w;  // room for any law's components
    weights(rule.points[j], rule.measure[j] * ring[j], rule.measure[j] * cos[j], w.data());
    for (std::size_t c = 0; c < C; ++c) sums[c] += w[c];
  }
  return sums;
}

template <std::size_t C, std::size_t Lead>
LawDerivativeIntegrals derivative_integrals_of(double l, double re, double rstar, const LimbDarkeningLaw& law,
                                               double alpha) {
  const RingMeans rim = _heyrovsky_ring_means_complementary(l, 1.0, re, rstar);
  const bool on_limb = l == 1.0;
  DerivativeWeights weights{law, alpha};
  // The rim's values at each basis function's place: phi_k(1) with them in
  // the integrands, phi_k(0) with them taken out, none on the limb.
  std::array<double, max_law_bases + 1> at_rim{};
  std::optional<std::array<double, C>> sums;
  if (l > 1.0 && law.polynomial_in_root_mu) sums = derivative_outside_integrals<C>(l, re, rstar, weights);
  if (sums) {
    at_rim[0] = 1.0;
    std::copy(law.rim.begin(), law.rim.begin() + static_cast<std::ptrdiff_t>(law.bases), at_rim.begin() + 1);
  } else if (!on_limb) {
    weights.rim_ring_flux = two_pi * rim.ring;
    weights.rim_cos_flux = two_pi * rim.cos;
    at_rim[0] = 1.0;
    law.basis(DiskPoint(0.0), alpha, at_rim.data() + 1);
  }
  if (!sums) sums = derivative_ring_integrals<C, Lead>(l, re, rstar, weights, tanh_sinh_max_level, tanh_sinh_rounding);
  const double rho = rstar / re;
  LawDerivativeIntegrals result;
  for (std::size_t k = 0; k <= law.bases; ++k) {
    const double p = k == 0 ? 0.0 : (*sums)[k + law.bases], u = k == 0 ? 0.0 : (*sums)[k + 2 * law.bases];
    result.j[k] = (*sums)[k];
    result.dl[k] = at_rim[k] == 0.0 ? u : u - at_rim[k] * (two_pi * rim.cos);
    result.drho[k] = ((at_rim[k] == 0.0 ? 0.0 : at_rim[k] * (two_pi * rim.ring)) - p - 2.0 * result.j[k]) / rho;
  }
  if (law.exponent) result.alpha = (*sums)[1 + 3 * law.bases];
  return result;
}

LawDerivativeIntegrals law_derivative_integrals(double l, double re, double rstar, const LimbDarkeningLaw& law,
                                                double alpha) {
  // The values' components lead: 1 + bases of them.
  switch (law.bases) {
    case 0: return derivative_integrals_of<1, 1>(l, re, rstar, law, alpha);
    case 1: return law.exponent ? derivative_integrals_of<5, 2>(l, re, rstar, law, alpha)
                                : derivative_integrals_of<4, 2>(l, re, rstar, law, alpha);
    case 2: return derivative_integrals_of<7, 3>(l, re, rstar, law, alpha);
    default: return derivative_integrals_of<13, 5>(l, re, rstar, law, alpha);
  }
}

// The far-field series' moments of the constant, of each basis function and,
// for a law with an exponent, of d phi_1 / d alpha: mu_j = (j + 1) M_j.
std::vector<SeriesMoments> law_derivative_series_moments(const LimbDarkeningLaw& law, double alpha) {
  std::vector<SeriesMoments> moments = law_series_moments(law, alpha);
  if (law.exponent) {
    SeriesMoments m{};
    for (std::size_t j = 0; j <= disk_series_max_terms; ++j) {
      m[j] = static_cast<double>(j + 1) * law.exponent_moment(alpha, j);
    }
    moments.push_back(m);
  }
  return moments;
}

}  // namespace

Outcome<void> limb_darkened_derivatives(std::span<const double> l, double re, double rstar, std::string_view law_name,
                                        const std::vector<std::vector<double>>& bands, std::span<double> out,
                                        Execution& execution) {
  const auto prepared = prepare_bands(law_name, bands);
  if (!prepared) return std::unexpected(prepared.error());
  const LimbDarkeningLaw& law = *prepared->law;
  const std::size_t n = l.size(), bases = law.bases, rows = 3 + law.count;
  if (auto tiny = tiny_source_curve(out, n, rows, true, re, rstar, [&](double smallest) {
        return limb_darkened_derivatives(l, re, smallest, law_name, bands, out, execution);
      })) {
    return *tiny;
  }
  std::vector<std::vector<SeriesMoments>> moments;
  for (const double alpha : prepared->exponents) moments.push_back(law_derivative_series_moments(law, alpha));
  const double rho = rstar / re, series = series_rho(re, rstar);
  const bool complete =
      execution.for_each_chunk(n, separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t e = 0; e < prepared->exponents.size(); ++e) {
          const double alpha = prepared->exponents[e];
          const std::size_t profiles = moments[e].size();
          // Per separation: the value, d/du and d/drho of each profile (the
          // series' layout), near separations by the disks or the rings.
          std::array<double, separations_per_chunk * 3 * (max_law_bases + 2)> values;
          const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
          const auto near = [&](double x, double* at) {
            Disks disks{};
            if (law_as_disks<true>(x, series, law, disks)) {
              // Near the limb the uniform disk's slopes diverge
              // logarithmically and its u = l rho has lost the lens's
              // distance from the rim (2e-6 of the slope 1e-12 from it); on
              // the limb they are infinite, and the bands' rows need their
              // finite parts where the profile is dark at the rim. The
              // rings give both. The other disks' slopes are finite there
              // and their series keep the distance from the rim.
              if (std::abs(x - 1.0) < slopes_from_rings_within) {
                const LawDerivativeIntegrals integrals = law_derivative_integrals(x, re, rstar, law, alpha);
                disks[0].du = integrals.dl[0] / rho / pi;
                disks[0].drho = integrals.drho[0] / pi;
              }
              const MuDiskMagnification& a = disks[0];
              at[0] = pi * a.value;
              at[1] = pi * a.du;
              at[2] = pi * a.drho;
              for (std::size_t k = 0; k < bases; ++k) {
                at[3 * (k + 1)] = from_disks(law.disks[k], disks, &MuDiskMagnification::value);
                at[3 * (k + 1) + 1] = from_disks(law.disks[k], disks, &MuDiskMagnification::du);
                at[3 * (k + 1) + 2] = from_disks(law.disks[k], disks, &MuDiskMagnification::drho);
              }
              return;
            }
            const LawDerivativeIntegrals integrals = law_derivative_integrals(x, re, rstar, law, alpha);
            for (std::size_t k = 0; k <= bases; ++k) {
              at[3 * k] = integrals.j[k];
              at[3 * k + 1] = integrals.dl[k] / rho;
              at[3 * k + 2] = integrals.drho[k];
            }
            if (law.exponent) at[3 * (bases + 1)] = integrals.alpha;
          };
          integrate_chunk<true>(l, begin, end, series, 1.0, moments[e], valid, near, values.data());
          // Each band of this exponent: its rows of the chunk.
          for (std::size_t b = 0; b < bands.size(); ++b) {
            const Band& band = prepared->terms[b];
            if (band.basis != e) continue;
            std::array<double, max_law_bases> phi{};
            law.moments(alpha, 0, phi.data());
            const double d_phi = law.exponent ? law.exponent_moment(alpha, 0) : 0.0;
            // The value is divided by the flux as the value function does;
            // the derivatives are multiplied by its inverse.
            const double per_flux = 1.0 / band.flux;
            double* rows_of = out.data() + b * rows * n;
            for (std::size_t i = begin; i < end; ++i) {
              const double* at = &values[(i - begin) * 3 * profiles];
              double value = at[0], du = at[1], drho = at[2];
              for (std::size_t k = 0; k < bases; ++k) {
                value -= band.c[k] * at[3 * (k + 1)];
                du -= band.c[k] * at[3 * (k + 1) + 1];
                drho -= band.c[k] * at[3 * (k + 1) + 2];
              }
              // On the limb the rim's terms diverge, -inf in u and +inf in
              // rho times the profile's brightness at the rim, unless the
              // profile is dark there (or the value is NaN: a bad radius
              // gives NaN in every row).
              if (l[i] == 1.0 && !std::isnan(value)) {
                double at_rim = 1.0;
                for (std::size_t k = 0; k < bases; ++k) at_rim -= band.c[k] * law.rim[k];
                if (at_rim != 0.0) {
                  du = -std::copysign(std::numeric_limits<double>::infinity(), at_rim);
                  drho = -du;
                }
              }
              const double a = value / band.flux;
              rows_of[i] = a;
              rows_of[n + i] = du * per_flux;
              rows_of[2 * n + i] = drho * per_flux;
              // dA / dc_k = (A Phi_k - J_k) / F.
              for (std::size_t k = 0; k < bases; ++k) {
                rows_of[(3 + k) * n + i] = (a * phi[k] - at[3 * (k + 1)]) * per_flux;
              }
              // dA / d alpha = c (A dPhi / d alpha - dJ_1 / d alpha) / F.
              if (law.exponent) {
                rows_of[(3 + bases) * n + i] = band.c[0] * (a * d_phi - at[3 * (bases + 1)]) * per_flux;
              }
            }
          }
        }
      });
  if (!complete) return interrupted();
  return {};
}

}  // namespace caustix
