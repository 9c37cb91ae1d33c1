#include "lightcurves/flux_map.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <format>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <numbers>

#include "kernels/profile_series.h"
#include "kernels/ring.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/far_field.h"
#include "lightcurves/limb_darkened.h"
#include "lightcurves/tiny_source.h"
#include "numerics/fault.h"
#include "numerics/gauss_legendre.h"
#include "numerics/linear_pieces.h"
#include "numerics/product_quadrature.h"

namespace caustix {

namespace {
constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Half-width of the annuli, in source radii.
constexpr double annulus_half_width = 0.0001;
// Table entries per chunk of a table's preparation, and between two
// questions to the execution while a long table is integrated.
constexpr std::size_t table_chunk = 16384;
// The discrete sum asks its execution before this many rings (40 us).
constexpr std::size_t rings_between_checks = 1024;
}  // namespace

FluxMapTable::FluxMapTable(std::span<const double> bl, std::span<const double> bf) : bl_(bl), bf_(bf) {
  // The scale: 2^-e for the largest finite |bf| = f 2^e, f in [0.5, 1), as
  // two factors 2^-(e/2) and 2^-(e - e/2), each a normal number: their
  // product with any brightness is the brightness times 2^-e exactly.
  double largest = 0.0;
  for (const double value : bf) {
    if (std::isfinite(value)) largest = std::max(largest, std::abs(value));
  }
  int exponent = 0;
  if (largest > 0.0) std::frexp(largest, &exponent);
  scale_[0] = std::ldexp(1.0, -(exponent / 2));
  scale_[1] = std::ldexp(1.0, -(exponent - exponent / 2));
}

bool FluxMapTable::piece(std::size_t i, LinearPiece& out) const noexcept {
  if (bl_.size() == 1) {
    out = {0.0, 1.0, 0.0, scaled(bf_[0])};
    return std::isfinite(out.intercept);
  }
  const double a = bl_[i], b = bl_[i + 1];
  // A zero-width segment is a step, not a piece.
  if (!(a < b)) return false;
  // The profile on the segment, in slope-intercept form.
  const double first = scaled(bf_[i]);
  const double slope = (scaled(bf_[i + 1]) - first) / (b - a);
  const double intercept = first - slope * a;
  const double lo = std::max(a, 0.0), hi = std::min(b, 1.0);
  if (!(lo < hi) || !std::isfinite(slope) || !std::isfinite(intercept)) return false;
  out = {lo, hi, slope, intercept};
  return true;
}

std::vector<LinearPiece> flux_map_pieces(std::span<const double> bl, std::span<const double> bf) {
  const FluxMapTable table(bl, bf);
  std::vector<LinearPiece> pieces;
  LinearPiece piece;
  for (std::size_t i = 0; i < table.segments(); ++i) {
    if (table.piece(i, piece)) pieces.push_back(piece);
  }
  return pieces;
}

double flux_map_norm(std::span<const LinearPiece> pieces) {
  double norm = 0.0;
  for (const LinearPiece& p : pieces) {
    norm += pi * (p.b - p.a) *
            (p.intercept * (p.a + p.b) + (2.0 / 3.0) * p.slope * (p.a * p.a + p.a * p.b + p.b * p.b));
  }
  return norm;
}

namespace {

// A failure naming the first radius below its predecessor (or NaN), found
// chunk by chunk.
Outcome<void> check_radii_order(std::span<const double> bl, Execution& execution) {
  std::atomic<std::size_t> first{bl.size()};
  const bool complete = execution.for_each_chunk(bl.size(), table_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
      if (!(bl[i] >= bl[i - 1])) {
        std::size_t seen = first.load();
        while (i < seen && !first.compare_exchange_weak(seen, i)) {
        }
        return;
      }
    }
  });
  if (!complete) return interrupted();
  const std::size_t i = first.load();
  if (i == bl.size()) return {};
  return value_failure(std::format(
      "the radii bl of a flux map must be non-decreasing, but bl[{}] = {} follows bl[{}] = {}", i, bl[i], i - 1,
      bl[i - 1]));
}

// The pieces the annulus integrand needs: the table's, cut where the annulus
// reaches the centre and the rim (its corners).
template <class F>
void for_each_annulus_piece(const LinearPiece& whole, F&& f) {
  LinearPiece piece = whole;
  for (const double cut : {annulus_half_width, 1.0 - annulus_half_width}) {
    if (piece.a < cut && cut < piece.b) {
      f(LinearPiece{piece.a, cut, piece.slope, piece.intercept});
      piece.a = cut;
    }
  }
  f(piece);
}

// A piece's share of the norm, and of its magnitude (the same with |slope|
// and |intercept|), which bounds the rounding of the norm's sum.
void add_norm(const LinearPiece& p, double& norm, double& magnitude) {
  const double squares = p.a * p.a + p.a * p.b + p.b * p.b;
  norm += pi * (p.b - p.a) * (p.intercept * (p.a + p.b) + (2.0 / 3.0) * p.slope * squares);
  magnitude += pi * (p.b - p.a) * (std::abs(p.intercept) * (p.a + p.b) + (2.0 / 3.0) * std::abs(p.slope) * squares);
}

// mu_j = (j + 1) 2 pi int_a^b (m r + c) r^(2j+1) dr of a piece, added to
// moments (j >= 1): 2 pi ((j + 1) m D_{2j+3} / (2j + 3) + c D_{2j+2} / 2)
// with D_p = b^p - a^p formed as b D_{p-1} + a^(p-1) (b - a), a sum of
// terms of one sign, which does not cancel for a narrow piece.
void add_ring_moments(const LinearPiece& p, SeriesMoments& moments) {
  std::array<double, 2 * disk_series_max_terms + 4> d;
  double power = p.a;  // a^(q-1) for the q being formed
  d[1] = p.b - p.a;
  for (std::size_t q = 2; q < d.size(); ++q) {
    d[q] = p.b * d[q - 1] + power * d[1];
    power *= p.a;
  }
  for (std::size_t j = 1; j <= disk_series_max_terms; ++j) {
    const double k = static_cast<double>(j);
    moments[j] += two_pi * ((k + 1.0) * p.slope * d[2 * j + 3] / (2.0 * k + 3.0) + p.intercept * d[2 * j + 2] * 0.5);
  }
}

// The annuli's moments Q_j = int_a^b (m r + c) 2 pi r S_j(r) dr, S_j =
// (hi^(2j+2) - lo^(2j+2)) / (hi^2 - lo^2) = sum_i hi^2i lo^(2(j-i)), added
// for j >= 1: on a piece that does not straddle a corner hi and lo are
// linear in r, the integrand a polynomial of degree 2j + 2, which
// disk_series_max_terms + 3 Gauss-Legendre nodes take exactly.
void add_annulus_moments(const LinearPiece& p, SeriesMoments& moments) {
  const GaussLegendreRule rule = gauss_legendre(disk_series_max_terms + 3);
  const double centre = 0.5 * (p.a + p.b), half = 0.5 * (p.b - p.a);
  for (std::size_t n = 0; n < rule.nodes.size(); ++n) {
    const double r = centre + half * rule.nodes[n];
    const double weight = half * rule.weights[n] * (p.slope * r + p.intercept) * (two_pi * r);
    const double hi = std::min(r + annulus_half_width, 1.0), lo = std::max(r - annulus_half_width, 0.0);
    const double hi2 = hi * hi, lo2 = lo * lo;
    double s = 1.0, hi_power = 1.0;
    for (std::size_t j = 1; j <= disk_series_max_terms; ++j) {
      hi_power *= hi2;
      s = lo2 * s + hi_power;
      moments[j] += weight * s;
    }
  }
}

// A step of the profile at radius x: the brightness just inside less the
// brightness just outside.
struct Jump {
  double x, step;
};

// The profile's steps, found piece by piece in order: where a piece does
// not start where the last one ended, and where two meet at different
// brightness. Two ends whose brightness differs by no more than its
// rounding (each formed from a slope and an intercept) meet without a step.
// Steps at the centre are left out: nothing there depends on the lens.
class StepFinder {
 public:
  void add(const LinearPiece& p, std::vector<Jump>& steps) {
    const End start = end_of(p, p.a), stop = end_of(p, p.b);
    if (!pending_) {
      first_ = start;
    } else {
      join(*pending_, start, steps);
    }
    pending_ = stop;
  }
  // Joins another finder's pieces, which follow these: its steps come after
  // the one where the two meet.
  void add(const StepFinder& next, std::vector<Jump>& steps, const std::vector<Jump>& next_steps) {
    if (!next.pending_) return;
    if (pending_) {
      join(*pending_, next.first_, steps);
    } else {
      first_ = next.first_;
      push({first_.x, -first_.value}, steps);
    }
    steps.insert(steps.end(), next_steps.begin(), next_steps.end());
    pending_ = next.pending_;
  }
  // The step down to dark after the last piece.
  void finish(std::vector<Jump>& steps) {
    if (pending_) push({pending_->x, pending_->value}, steps);
    pending_.reset();
  }

 private:
  struct End {
    double x, value, magnitude;
  };
  static End end_of(const LinearPiece& p, double x) {
    return {x, p.slope * x + p.intercept, std::abs(p.slope * x) + std::abs(p.intercept)};
  }
  static void push(const Jump& jump, std::vector<Jump>& steps) {
    if (jump.x > 0.0 && jump.step != 0.0) steps.push_back(jump);
  }
  static void join(const End& inner, const End& outer, std::vector<Jump>& steps) {
    if (inner.x != outer.x) {
      push({inner.x, inner.value}, steps);
      push({outer.x, -outer.value}, steps);
      return;
    }
    const double step = inner.value - outer.value;
    const double rounding = 4.0 * std::numeric_limits<double>::epsilon() * (inner.magnitude + outer.magnitude);
    if (std::abs(step) > rounding) push({inner.x, step}, steps);
  }
  End first_{};
  std::optional<End> pending_;
};

// What a call needs of its table: the norm (zero when it is zero up to the
// rounding of its pieces' sum) and the far-field series' moments, summed
// chunk by chunk in chunk order; for the derivatives, the profile's steps
// too.
struct TableSums {
  double norm = 0.0;
  SeriesMoments moments{};
  std::optional<ProductQuadrature> outside;  // the rules for rings outside the star, when asked for
  std::optional<ProductQuadrature> outside_slopes;  // the same against the profile's slope, for the derivatives
  std::vector<Jump> steps;                          // in increasing radius, for the derivatives
};

Outcome<TableSums> table_sums(const FluxMapTable& table, bool annuli, bool outside, bool derivatives,
                              Execution& execution) {
  struct Partial {
    double norm = 0.0, magnitude = 0.0;
    SeriesMoments moments{};
    ChebyshevMoments chebyshev, slopes;
    StepFinder finder;
    std::vector<Jump> steps;
  };
  const std::size_t segments = table.segments();
  std::vector<Partial> partials((segments + table_chunk - 1) / table_chunk);
  const bool complete = execution.for_each_chunk(segments, table_chunk, [&](std::size_t begin, std::size_t end) {
    Partial& partial = partials[begin / table_chunk];
    LinearPiece piece;
    for (std::size_t i = begin; i < end; ++i) {
      if (!table.piece(i, piece)) continue;
      if (annuli) {
        for_each_annulus_piece(piece, [&](const LinearPiece& part) {
          add_norm(part, partial.norm, partial.magnitude);
          add_annulus_moments(part, partial.moments);
        });
      } else {
        add_norm(piece, partial.norm, partial.magnitude);
        add_ring_moments(piece, partial.moments);
        if (outside) partial.chebyshev.add(piece);
      }
      if (derivatives) {
        partial.finder.add(piece, partial.steps);
        if (outside) partial.slopes.add(LinearPiece{piece.a, piece.b, 0.0, piece.slope});
      }
    }
  });
  if (!complete) return interrupted();
  TableSums sums;
  double magnitude = 0.0;
  ChebyshevMoments chebyshev, slopes;
  StepFinder finder;
  for (Partial& partial : partials) {
    sums.norm += partial.norm;
    magnitude += partial.magnitude;
    for (std::size_t j = 1; j <= disk_series_max_terms; ++j) sums.moments[j] += partial.moments[j];
    if (outside) chebyshev.add(partial.chebyshev);
    if (derivatives) {
      finder.add(partial.finder, sums.steps, partial.steps);
      if (outside) slopes.add(partial.slopes);
    }
  }
  finder.finish(sums.steps);
  if (outside) sums.outside.emplace(chebyshev);
  if (outside && derivatives) sums.outside_slopes.emplace(slopes);
  if (std::abs(sums.norm) <= 64.0 * std::numeric_limits<double>::epsilon() * magnitude) sums.norm = 0.0;
  sums.moments[0] = sums.norm;
  return sums;
}

// The integral over the table's pieces, each as `add` takes it; NaN when the
// execution says stop (asked every table_chunk segments).
template <class Add>
bool over_pieces(const FluxMapTable& table, Execution& execution, Add&& add) {
  LinearPiece piece;
  for (std::size_t i = 0; i < table.segments(); ++i) {
    if (i % table_chunk == table_chunk - 1 && execution.stop_requested()) return false;
    if (table.piece(i, piece)) add(piece);
  }
  return true;
}

}  // namespace

namespace {

// The product-quadrature points that the rings' singularities ask for, a
// lens outside the star at l: r = +-l, and +-l + 2i eps off the axis; 0
// when they are too close for the largest rule.
std::size_t outside_ring_points(double l, double eps) {
  const std::complex<double> singular[4] = {{l, 0.0}, {-l, 0.0}, {l, 2.0 * eps}, {-l, 2.0 * eps}};
  return product_quadrature_points(singular);
}

// The rings' integral for a lens outside the star, where 2 pi r R(r) is
// analytic on [0, 1], by the table's product quadrature; nullopt when its
// singularities are too close for the largest rule.
std::optional<LinearPiecesResult> outside_ring_integral(double l, double re, double rstar,
                                                       const ProductQuadrature& rules) {
  const std::size_t n = outside_ring_points(l, re / rstar);
  if (n == 0) return std::nullopt;
  const auto nodes = rules.nodes(n), weights = rules.weights(n);
  std::array<double, product_quadrature_sizes.back()> ring;
  _heyrovsky_magnification_complementary(l, nodes, re, rstar, std::span(ring.data(), n));
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += weights[j] * ((two_pi * nodes[j]) * ring[j]);
  return LinearPiecesResult{sum, n};
}

}  // namespace

LinearPiecesResult flux_map_ring_integral(double l, double re, double rstar, const FluxMapTable& table,
                                          Execution& execution) {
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
  LinearPiecesIntegral integral(std::span(singular, l > 0.0 ? 2 : 0), complex_singular, ring_flux);
  if (!over_pieces(table, execution, [&](const LinearPiece& piece) { integral.add(piece); })) return {nan, 0};
  return integral.result();
}

LinearPiecesResult flux_map_annulus_integral(double l, double rho, const FluxMapTable& table, Execution& execution) {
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
  LinearPiecesIntegral integral(singular, complex_singular, annulus_flux);
  const auto add = [&](const LinearPiece& piece) {
    for_each_annulus_piece(piece, [&](const LinearPiece& part) { integral.add(part); });
  };
  if (!over_pieces(table, execution, add)) return {nan, 0};
  return integral.result();
}

namespace {

// An integrated flux-map light curve: the table checked and summed, then
// each separation by the series or by `near`, over the norm.
// Whether a separation lies outside the star but short of the far field.
bool near_outside(double x) { return x > 1.0 && profile_series_terms(x) == 0; }

template <class Near>
Outcome<void> flux_map_curve(std::span<const double> l, double re, double rstar, std::span<const double> bl,
                             std::span<const double> bf, bool annuli, std::span<double> out, Execution& execution,
                             Near&& near) {
  assert_equal(bl.size(), bf.size());
  if (auto order = check_radii_order(bl, execution); !order) return std::unexpected(std::move(order.error()));
  const FluxMapTable table(bl, bf);
  const bool outside = !annuli && std::ranges::any_of(l, near_outside);
  const auto sums = table_sums(table, annuli, outside, false, execution);
  if (!sums) return std::unexpected(sums.error());
  const double norm = sums->norm, rho = series_rho(re, rstar);
  const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
  const bool complete =
      execution.for_each_chunk(l.size(), separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        std::array<double, separations_per_chunk> integrals;
        const auto integral = [&](double x, double* at) { *at = near(x, table, *sums); };
        integrate_chunk(l, begin, end, rho, 1.0, std::span(&sums->moments, 1), valid, integral, integrals.data());
        for (std::size_t i = begin; i < end; ++i) out[i] = integrals[i - begin] / norm;
      });
  if (!complete || execution.stopped()) return interrupted();
  return {};
}

}  // namespace

Outcome<void> integrated_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                          std::span<const double> bl, std::span<const double> bf,
                                                          std::span<double> out, Execution& execution) {
  if (auto tiny = tiny_source_curve(out, l.size(), 1, false, re, rstar, [&](double smallest) {
        return integrated_flux_map_heyrovsky_magnification(l, re, smallest, bl, bf, out, execution);
      })) {
    return *tiny;
  }
  const auto near = [&](double x, const FluxMapTable& table, const TableSums& sums) {
    if (sums.outside && near_outside(x)) {
      if (const auto integral = outside_ring_integral(x, re, rstar, *sums.outside)) return integral->integral;
    }
    return flux_map_ring_integral(x, re, rstar, table, execution).integral;
  };
  return flux_map_curve(l, re, rstar, bl, bf, false, out, execution, near);
}

Outcome<void> integrated_flux_map_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                         std::span<const double> bl, std::span<const double> bf,
                                                         std::span<double> out, Execution& execution) {
  if (auto tiny = tiny_source_curve(out, l.size(), 1, false, re, rstar, [&](double smallest) {
        return integrated_flux_map_witt_mao_magnification(l, re, smallest, bl, bf, out, execution);
      })) {
    return *tiny;
  }
  const double rho = rstar / re;
  return flux_map_curve(l, re, rstar, bl, bf, true, out, execution,
                        [&](double x, const FluxMapTable& table, const TableSums&) {
                          return flux_map_annulus_integral(x, rho, table, execution).integral;
                        });
}

namespace {

// What the derivatives need at one separation: J = int profile 2 pi r R dr
// and, with the profile's slope m(r) and its steps s_x at radii x,
//   dJ / dl       = int m 2 pi r C dr - sum_x s_x 2 pi x C(x),
//   rho dJ / drho = sum_x s_x 2 pi x^2 R(x) - int m 2 pi r^2 R dr - 2 J,
// the integrals by parts over nested uniform disks (C the rings'
// cosine-weighted mean of A0, kernels/ring.h). A step at the lens makes
// them -inf and +inf times the step's sign.
struct RingDerivatives {
  double j, dl, rho_drho;
};

RingDerivatives ring_derivatives(double l, double re, double rstar, const std::array<double, 3>& integrals,
                                 std::span<const Jump> steps) {
  double cos_steps = 0.0, ring_steps = 0.0;
  for (const Jump& step : steps) {
    const RingMeans means = _heyrovsky_ring_means_complementary(l, step.x, re, rstar);
    cos_steps += step.step * ((two_pi * step.x) * means.cos);
    ring_steps += step.step * ((two_pi * step.x * step.x) * means.ring);
  }
  return {integrals[0], integrals[2] - cos_steps, ring_steps - integrals[1] - 2.0 * integrals[0]};
}

// Near the star: the pieces' integrals with the slope-weighted ones beside
// them, at the values' nodes (the value bit for bit the values').
std::array<double, 3> flux_map_ring_integrals(double l, double re, double rstar, const FluxMapTable& table,
                                              Execution& execution) {
  // C is of order l near the centre, where an absolute target would take
  // its integral to no digits at all: it is integrated divided by l (when
  // l is not 0, where it is 0).
  const double per_l = l > 0.0 ? 1.0 / l : 0.0;
  // [2 pi r R, 2 pi r^2 R, 2 pi r C / l] at each radius.
  const auto fluxes = [&](std::span<const double> r, std::span<double> y) {
    std::array<double, 2 * tanh_sinh_batch_nodes> ring, cos;
    _heyrovsky_ring_means_complementary(l, r, re, rstar, std::span(ring.data(), r.size()),
                                        std::span(cos.data(), r.size()));
    for (std::size_t i = 0; i < r.size(); ++i) {
      const double flux = (two_pi * r[i]) * ring[i];
      y[3 * i] = flux;
      y[3 * i + 1] = r[i] * flux;
      y[3 * i + 2] = ((two_pi * r[i]) * cos[i]) * per_l;
    }
  };
  const double eps = re / rstar;
  // Above a lens far inside the star, C / l falls as 1 / r across the
  // decades up to the star's radii (a profile with a slope at the centre
  // makes dA/du go as l ln l): the parts are cut every 16 decades, each a
  // span that tanh-sinh's nodes resolve from its end at the lens.
  std::array<double, 2 + 20> singular{l, -l};
  std::size_t cuts = l > 0.0 ? 2 : 0;
  for (double x = l * 1e16; cuts >= 2 && cuts < singular.size() && x < 1.0; x *= 1e16) singular[cuts++] = x;
  const std::complex<double> complex_singular[2] = {{l, 2.0 * eps}, {-l, 2.0 * eps}};
  LinearPiecesIntegral<decltype(fluxes), 3> integral(std::span(singular.data(), cuts), complex_singular, fluxes);
  if (!over_pieces(table, execution, [&](const LinearPiece& piece) { integral.add(piece); })) return {nan, nan, nan};
  std::array<double, 3> integrals = integral.integrals();
  integrals[2] *= l;
  return integrals;
}

// Outside the star, by the table's product quadratures, against the profile
// and against its slope, at the same nodes; nullopt as outside_ring_integral.
std::optional<std::array<double, 3>> outside_ring_integrals(double l, double re, double rstar,
                                                            const ProductQuadrature& rules,
                                                            const ProductQuadrature& slope_rules) {
  const std::size_t n = outside_ring_points(l, re / rstar);
  if (n == 0) return std::nullopt;
  const auto nodes = rules.nodes(n), weights = rules.weights(n), slope_weights = slope_rules.weights(n);
  std::array<double, product_quadrature_sizes.back()> ring, cos;
  _heyrovsky_ring_means_complementary(l, nodes, re, rstar, std::span(ring.data(), n), std::span(cos.data(), n));
  std::array<double, 3> sums{};
  for (std::size_t j = 0; j < n; ++j) {
    const double flux = (two_pi * nodes[j]) * ring[j];
    sums[0] += weights[j] * flux;
    sums[1] += slope_weights[j] * (nodes[j] * flux);
    sums[2] += slope_weights[j] * ((two_pi * nodes[j]) * cos[j]);
  }
  return sums;
}

}  // namespace

Outcome<void> integrated_flux_map_heyrovsky_derivatives(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution) {
  assert_equal(bl.size(), bf.size());
  if (auto order = check_radii_order(bl, execution); !order) return std::unexpected(std::move(order.error()));
  if (auto tiny = tiny_source_curve(out, l.size(), 3, true, re, rstar, [&](double smallest) {
        return integrated_flux_map_heyrovsky_derivatives(l, re, smallest, bl, bf, out, execution);
      })) {
    return *tiny;
  }
  const FluxMapTable table(bl, bf);
  const bool outside = std::ranges::any_of(l, near_outside);
  const auto sums = table_sums(table, false, outside, true, execution);
  if (!sums) return std::unexpected(sums.error());
  const std::size_t n = l.size();
  const double norm = sums->norm, rho = rstar / re, series = series_rho(re, rstar);
  const auto valid = [&](double x) { return valid_separation(x, re, rstar); };
  const auto near = [&](double x, double* at) {
    std::optional<std::array<double, 3>> integrals;
    if (sums->outside && near_outside(x)) {
      integrals = outside_ring_integrals(x, re, rstar, *sums->outside, *sums->outside_slopes);
    }
    if (!integrals) integrals = flux_map_ring_integrals(x, re, rstar, table, execution);
    const RingDerivatives d = ring_derivatives(x, re, rstar, *integrals, sums->steps);
    at[0] = d.j;
    at[1] = d.dl / rho;
    at[2] = d.rho_drho / rho;
  };
  const bool complete =
      execution.for_each_chunk(n, separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        std::array<double, 3 * separations_per_chunk> values;
        integrate_chunk<true>(l, begin, end, series, 1.0, std::span(&sums->moments, 1), valid, near, values.data());
        for (std::size_t i = begin; i < end; ++i) {
          for (std::size_t k = 0; k < 3; ++k) out[k * n + i] = values[3 * (i - begin) + k] / norm;
        }
      });
  if (!complete || execution.stopped()) return interrupted();
  return {};
}

Outcome<void> discrete_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution) {
  assert_equal(bl.size(), bf.size());
  // The series needs every ring inside the lens's distance and finite
  // weights; the rings' moments are summed only when some separation can use
  // them, chunk by chunk in chunk order.
  double largest = 0.0;
  bool series = series_rho(re, rstar) > 0.0;
  for (std::size_t j = 0; j < bl.size() && series; ++j) {
    series = bl[j] >= 0.0 && std::isfinite(bl[j]) && std::isfinite(bf[j]);
    largest = std::max(largest, bl[j]);
  }
  series = series && std::ranges::any_of(l, [&](double x) { return profile_series_terms(x / largest) > 0; });
  SeriesMoments moments{};
  if (series) {
    std::vector<SeriesMoments> partials((bl.size() + table_chunk - 1) / table_chunk, SeriesMoments{});
    const bool complete = execution.for_each_chunk(bl.size(), table_chunk, [&](std::size_t begin, std::size_t end) {
      SeriesMoments& partial = partials[begin / table_chunk];
      for (std::size_t i = begin; i < end; ++i) {
        const double r2 = bl[i] * bl[i];
        double term = bf[i];
        for (std::size_t j = 0; j <= disk_series_max_terms; ++j) {
          partial[j] += static_cast<double>(j + 1) * term;
          term *= r2;
        }
      }
    });
    if (!complete) return interrupted();
    for (const SeriesMoments& partial : partials) {
      for (std::size_t j = 0; j <= disk_series_max_terms; ++j) moments[j] += partial[j];
    }
  }
  // The first failure in the order of the separations: a chunk keeps its
  // first, and the call the one of the earliest chunk; chunks after a failed
  // one need not run.
  std::mutex mutex;
  std::optional<Failure> failure;
  std::atomic<std::size_t> failed_chunk{std::numeric_limits<std::size_t>::max()};
  const double rho = series ? series_rho(re, rstar) : 0.0;
  const auto any = [](double) { return true; };
  const bool complete =
      execution.for_each_chunk(l.size(), separations_per_chunk, [&](std::size_t begin, std::size_t end) {
        if (begin / separations_per_chunk > failed_chunk.load()) return;
        std::optional<Failure> first;
        const auto direct = [&](double x, double* at) {
          double sum = 0.0;
          for (std::size_t j = 0; j < bl.size() && !first; ++j) {
            if (j % rings_between_checks == rings_between_checks - 1 && execution.stop_requested()) break;
            const auto ring = heyrovsky_magnification(x, bl[j], re, rstar);
            if (!ring) {
              first = ring.error();
              break;
            }
            sum += *ring * bf[j];
          }
          *at = sum;
        };
        std::array<double, separations_per_chunk> sums;
        integrate_chunk(l, begin, end, first ? 0.0 : rho, largest, std::span(&moments, 1), any, direct, sums.data());
        if (first) {
          const std::lock_guard lock(mutex);
          const std::size_t chunk = begin / separations_per_chunk;
          if (chunk < failed_chunk.load()) {
            failed_chunk.store(chunk);
            failure = std::move(first);
          }
          return;
        }
        std::copy(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(end - begin), out.begin() + begin);
      });
  if (failure) return std::unexpected(std::move(*failure));
  if (!complete || execution.stopped()) return interrupted();
  return {};
}

}  // namespace caustix
