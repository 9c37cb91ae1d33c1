#include "lightcurves/limb_darkened.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <span>

#include "kernels/ring.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/laws.h"
#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

namespace caustix {

namespace {
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double target = 1e-16;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double linear_limb_darkening(double r) noexcept { return ((1.0 - std::sqrt(1.0 - r * r)) * (-0.6)) + 1.0; }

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
TanhSinhIntegrals<C> ring_integrals(double l, double re, double rstar, const Weights& weights, int max_level,
                                    double rounding) {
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
  double breaks[1] = {l};
  const double singular[4] = {l, -l, 1.0, -1.0};
  return tanh_sinh_pieces_components<C>(ring_flux, 0.0, 1.0, breaks, singular, target, max_level, rounding,
                                        TanhSinhEstimate::quadratic);
}

}  // namespace

QuadratureResult ring_flux_integral(double l, double re, double rstar, Profile profile, int max_level,
                                    double rounding) {
  const auto integrals = ring_integrals<1>(l, re, rstar, profile, max_level, rounding);
  return {integrals.integral[0], integrals.error[0], integrals.evaluations};
}

bool valid_separation(double l, double re, double rstar) noexcept {
  return l >= 0.0 && std::isfinite(l) && std::isfinite(re) && std::isfinite(rstar) && std::isfinite(re / rstar);
}

Outcome<void> integrated_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                std::span<double> out, Execution& execution) {
  const double rho = rstar / re;
  return per_separation(l, re, rstar, out, execution, [&](double x) {
    const double u = x * rho;
    const double integral = nested_disks_integral(u, rho).integral;
    const double full_disk = witt_mao_magnification_scaled(u, rho);
    return ((0.6 * integral + 0.4 * full_disk) * pi) / limb_darkened_disk_flux;
  });
}

Outcome<void> _integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar, double norm,
                                                  Profile profile, std::span<double> out, Execution& execution) {
  return per_separation(l, re, rstar, out, execution,
                        [&](double x) { return ring_flux_integral(x, re, rstar, profile).integral / norm; });
}

Outcome<void> integrated_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                 std::span<double> out, Execution& execution) {
  const auto law = [](double r) { return linear_limb_darkening(r); };
  return _integrated_heyrovsky_magnification(l, re, rstar, limb_darkened_disk_flux, Profile(law), out, execution);
}

}  // namespace caustix

namespace caustix {

namespace {

// The weights 1, phi_1(r), ..., phi_K(r) of a law's basis functions
// (lightcurves/laws.h), for one power-2 exponent, C at each radius.
template <std::size_t C>
struct LawWeights {
  LawKind kind;
  double alpha;
  void operator()(std::span<const double> r, std::span<double> w) const {
    for (std::size_t i = 0; i < r.size(); ++i) {
      std::array<double, 4> phi{};
      basis(r[i], std::sqrt((1.0 - r[i]) * (1.0 + r[i])), phi);
      w[C * i] = 1.0;
      for (std::size_t k = 0; k + 1 < C; ++k) w[C * i + k + 1] = phi[k];
    }
  }
  void basis(double r, double mu, std::array<double, 4>& phi) const {
    // 1 - mu without its cancellation near the centre.
    const double w = (r * r) / (1.0 + mu);
    switch (kind) {
      case LawKind::uniform:
        break;
      case LawKind::linear:
        phi[0] = w;
        break;
      case LawKind::quadratic:
        phi[0] = w;
        phi[1] = w * w;
        break;
      case LawKind::square_root:
        phi[0] = w;
        phi[1] = w / (1.0 + std::sqrt(mu));
        break;
      case LawKind::logarithmic:
        phi[0] = w;
        phi[1] = mu > 0.0 ? mu * std::log(mu) : 0.0;
        break;
      case LawKind::power_2:
        phi[0] = 1.0 - std::pow(mu, alpha);
        break;
      case LawKind::claret: {
        const double root = std::sqrt(mu);
        phi[0] = w / (1.0 + root);
        phi[1] = w;
        phi[2] = 1.0 - mu * root;
        phi[3] = r * r;
        break;
      }
    }
  }
};

// J_0 ... J_K for one separation.
template <std::size_t C>
std::array<double, C> law_integrals(double x, double re, double rstar, LawKind kind, double alpha) {
  return ring_integrals<C>(x, re, rstar, LawWeights<C>{kind, alpha}, tanh_sinh_max_level, tanh_sinh_rounding)
      .integral;
}

// J_0 ... J_K for one separation, NaN for one that cannot be integrated.
std::array<double, 5> basis_integrals(double x, double re, double rstar, const LimbDarkeningLaw& law, double alpha) {
  std::array<double, 5> j;
  j.fill(nan);
  if (!valid_separation(x, re, rstar)) return j;
  const LawKind kind = law.kind;
  const std::size_t count = kind == LawKind::power_2 ? 1 : law.count;
  switch (count) {
    case 0: std::ranges::copy(law_integrals<1>(x, re, rstar, kind, alpha), j.begin()); break;
    case 1: std::ranges::copy(law_integrals<2>(x, re, rstar, kind, alpha), j.begin()); break;
    case 2: std::ranges::copy(law_integrals<3>(x, re, rstar, kind, alpha), j.begin()); break;
    default: std::ranges::copy(law_integrals<5>(x, re, rstar, kind, alpha), j.begin()); break;
  }
  return j;
}

// A band's coefficients of the basis functions, and its flux.
struct Band {
  std::array<double, 4> a{};
  std::size_t terms = 0;
  double flux = 1.0;
  std::size_t basis = 0;  // which of the call's bases (power-2 exponents)
};

}  // namespace

Outcome<void> limb_darkened_magnification(std::span<const double> l, double re, double rstar,
                                          std::string_view law_name, const std::vector<std::vector<double>>& bands,
                                          std::span<double> out, Execution& execution) {
  const auto law = limb_darkening_law(law_name);
  if (!law) return std::unexpected(law.error());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    if (auto checked = check_coefficients(*law, bands[b], b); !checked) return std::unexpected(checked.error());
  }
  // The bases to integrate: one for the law, or one per distinct power-2
  // exponent; and each band's coefficients of its basis and its flux.
  std::vector<double> exponents;
  std::vector<Band> terms(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    Band& band = terms[b];
    band.flux = law_flux(*law, bands[b]);
    if (law->kind == LawKind::power_2) {
      std::size_t e = 0;
      while (e < exponents.size() && exponents[e] != bands[b][1]) ++e;
      if (e == exponents.size()) exponents.push_back(bands[b][1]);
      band.basis = e;
      band.terms = 1;
      band.a[0] = bands[b][0];
    } else {
      band.terms = law->count;
      for (std::size_t k = 0; k < law->count; ++k) band.a[k] = bands[b][k];
    }
  }
  if (exponents.empty()) exponents.push_back(0.0);
  const std::size_t n = l.size();
  const bool complete = execution.for_each_chunk(n, separations_per_chunk, [&](std::size_t begin, std::size_t end) {
    // The chunk's basis integrals first, then each band's row of the chunk.
    std::array<std::array<double, 5>, separations_per_chunk> j;
    for (std::size_t e = 0; e < exponents.size(); ++e) {
      for (std::size_t i = begin; i < end; ++i) j[i - begin] = basis_integrals(l[i], re, rstar, *law, exponents[e]);
      for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = terms[b];
        if (band.basis != e) continue;
        for (std::size_t i = begin; i < end; ++i) {
          // J_0 - sum_k a_k J_k over the flux.
          double flux = j[i - begin][0];
          for (std::size_t k = 0; k < band.terms; ++k) flux -= band.a[k] * j[i - begin][k + 1];
          out[b * n + i] = flux / band.flux;
        }
      }
    }
  });
  if (!complete) return interrupted();
  return {};
}

}  // namespace caustix
