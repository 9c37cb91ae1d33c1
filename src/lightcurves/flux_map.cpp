#include "lightcurves/flux_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <format>
#include <initializer_list>
#include <limits>
#include <span>

#include "kernels/ring.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/limb_darkened.h"
#include "numerics/fault.h"
#include "numerics/linear_pieces.h"

namespace caustix {

namespace {
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
// Half-width of the annuli, in source radii.
constexpr double annulus_half_width = 0.0001;
// The discrete sum asks its interruption before this many rings (40 us).
constexpr std::size_t rings_between_checks = 1024;
}  // namespace

namespace {

// value * 2^exponent, exactly (in two steps, so that neither factor
// overflows for exponents up to 2098 in magnitude).
double scale_by_power_of_two(double value, int exponent) {
  return std::ldexp(std::ldexp(value, exponent / 2), exponent - exponent / 2);
}

// A failure naming the first radius below its predecessor (or NaN).
Outcome<void> check_radii_order(std::span<const double> bl) {
  for (std::size_t i = 1; i < bl.size(); ++i) {
    if (!(bl[i] >= bl[i - 1])) {
      return value_failure(std::format(
          "the radii bl of a flux map must be non-decreasing, but bl[{}] = {} follows bl[{}] = {}", i, bl[i],
          i - 1, bl[i - 1]));
    }
  }
  return {};
}

// Splits the pieces at r, for the annulus integrand's corners.
std::vector<LinearPiece> split_at(const std::vector<LinearPiece>& pieces, std::initializer_list<double> cuts) {
  std::vector<LinearPiece> out;
  out.reserve(pieces.size() + cuts.size());
  for (LinearPiece piece : pieces) {
    for (const double cut : cuts) {
      if (piece.a < cut && cut < piece.b) {
        out.push_back({piece.a, cut, piece.slope, piece.intercept});
        piece.a = cut;
      }
    }
    out.push_back(piece);
  }
  return out;
}

}  // namespace

std::vector<LinearPiece> flux_map_pieces(std::span<const double> bl, std::span<const double> bf) {
  // The scale: 2^-e for the largest finite |bf| = f 2^e, f in [0.5, 1).
  double largest = 0.0;
  for (const double value : bf) {
    if (std::isfinite(value)) largest = std::max(largest, std::abs(value));
  }
  int exponent = 0;
  if (largest > 0.0) std::frexp(largest, &exponent);
  std::vector<double> scaled(bf.size());
  for (std::size_t i = 0; i < bf.size(); ++i) scaled[i] = scale_by_power_of_two(bf[i], -exponent);

  std::vector<LinearPiece> pieces;
  if (bl.size() == 1) {
    if (std::isfinite(scaled[0])) pieces.push_back({0.0, 1.0, 0.0, scaled[0]});
    return pieces;
  }
  for (std::size_t i = 0; i + 1 < bl.size(); ++i) {
    const double a = bl[i], b = bl[i + 1];
    // A zero-width segment is a step, not a piece.
    if (!(a < b)) continue;
    // The profile on the segment, in slope-intercept form.
    const double slope = (scaled[i + 1] - scaled[i]) / (b - a);
    const double intercept = scaled[i] - slope * a;
    const double lo = std::max(a, 0.0), hi = std::min(b, 1.0);
    if (!(lo < hi) || !std::isfinite(slope) || !std::isfinite(intercept)) continue;
    pieces.push_back({lo, hi, slope, intercept});
  }
  return pieces;
}

double flux_map_norm(std::span<const LinearPiece> pieces) {
  // int_a^b (m r + c) 2 pi r dr = pi (b - a) (c (a + b) + (2/3) m (a^2 + a b + b^2)).
  double norm = 0.0;
  for (const LinearPiece& p : pieces) {
    norm += pi * (p.b - p.a) *
            (p.intercept * (p.a + p.b) + (2.0 / 3.0) * p.slope * (p.a * p.a + p.a * p.b + p.b * p.b));
  }
  return norm;
}

LinearPiecesResult flux_map_ring_integral(double l, double re, double rstar, std::span<const LinearPiece> pieces) {
  // 2 pi r R(r), the ring from the closed form in complementary parameters.
  const auto ring_flux = [&](std::span<const double> r, std::span<double> y) {
    _heyrovsky_magnification_complementary(l, r, re, rstar, y);
    for (std::size_t i = 0; i < r.size(); ++i) y[i] = (two_pi * r[i]) * y[i];
  };
  // R(r) diverges logarithmically at r = l and, continued to negative r, at
  // r = -l (for l = 0 it is A0(r / eps), analytic on the real axis); its
  // complex singularities lie at r = +-l +- 2i eps.
  const double eps = re / rstar;
  const double singular[2] = {l, -l};
  const std::complex<double> complex_singular[2] = {{l, 2.0 * eps}, {-l, 2.0 * eps}};
  return integrate_linear_pieces(pieces, std::span(singular, l > 0.0 ? 2 : 0), complex_singular, ring_flux);
}

LinearPiecesResult flux_map_annulus_integral(double l, double rho, std::span<const LinearPiece> pieces) {
  const double u = l * rho;
  // 2 pi r annulus(u, r): the uniform annulus between lo and hi, from the
  // fluxes (magnification times area) of two disks; near the centre the
  // whole disk of radius hi. Both disks go through the batch kernel.
  const auto annulus_flux = [&](std::span<const double> r, std::span<double> y) {
    constexpr std::size_t size = 2 * tanh_sinh_batch_nodes;
    std::array<double, size> us, lo2, hi2, inner_radius, outer_radius, inner;
    const std::size_t n = r.size();
    for (std::size_t i = 0; i < n; ++i) {
      const double hi = std::min(r[i] + annulus_half_width, 1.0);
      const double lo = std::max(r[i] - annulus_half_width, 0.0);
      lo2[i] = lo * lo;
      hi2[i] = hi * hi;
      inner_radius[i] = lo * rho;
      outer_radius[i] = hi * rho;
      us[i] = u;
    }
    witt_mao_magnification_scaled(std::span(us.data(), n), std::span(inner_radius.data(), n),
                                  std::span(inner.data(), n));
    witt_mao_magnification_scaled(std::span(us.data(), n), std::span(outer_radius.data(), n), y);
    for (std::size_t i = 0; i < n; ++i) {
      const double inside = lo2[i] == 0.0 ? 0.0 : inner[i] * lo2[i];
      const double magnification = (y[i] * hi2[i] - inside) / (hi2[i] - lo2[i]);
      y[i] = (two_pi * r[i]) * magnification;
    }
  };
  // A disk's flux is singular where its rim meets the lens, radius l (and
  // -l, continued): the annulus where one of its edges, r -+ delta, does.
  // Its complex singularities lie 2 eps off those points.
  const double delta = annulus_half_width, eps = 1.0 / rho;
  const double singular[4] = {l - delta, l + delta, delta - l, -l - delta};
  const std::complex<double> complex_singular[2] = {{l - delta, 2.0 * eps}, {l + delta, 2.0 * eps}};
  return integrate_linear_pieces(pieces, singular, complex_singular, annulus_flux);
}

Outcome<void> integrated_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                          std::span<const double> bl, std::span<const double> bf,
                                                          std::span<double> out, Execution& execution) {
  assert_equal(bl.size(), bf.size());
  if (auto order = check_radii_order(bl); !order) return std::unexpected(std::move(order.error()));
  const std::vector<LinearPiece> pieces = flux_map_pieces(bl, bf);
  const double norm = flux_map_norm(pieces);
  return per_separation(l, re, rstar, out, execution,
                        [&](double x) { return flux_map_ring_integral(x, re, rstar, pieces).integral / norm; });
}

Outcome<void> integrated_flux_map_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                         std::span<const double> bl, std::span<const double> bf,
                                                         std::span<double> out, Execution& execution) {
  assert_equal(bl.size(), bf.size());
  if (auto order = check_radii_order(bl); !order) return std::unexpected(std::move(order.error()));
  // The annulus integrand has corners where the annulus reaches the centre
  // and the rim.
  const std::vector<LinearPiece> pieces =
      split_at(flux_map_pieces(bl, bf), {annulus_half_width, 1.0 - annulus_half_width});
  const double norm = flux_map_norm(pieces);
  const double rho = rstar / re;
  return per_separation(l, re, rstar, out, execution,
                        [&](double x) { return flux_map_annulus_integral(x, rho, pieces).integral / norm; });
}

Outcome<void> discrete_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution) {
  assert_equal(bl.size(), bf.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < bl.size(); ++j) {
      if (j % rings_between_checks == 0 && execution.stop_requested()) return interrupted();
      const auto ring = heyrovsky_magnification(l[i], bl[j], re, rstar);
      if (!ring) return std::unexpected(ring.error());
      sum += *ring * bf[j];
    }
    out[i] = sum;
  }
  return {};
}

}  // namespace caustix
