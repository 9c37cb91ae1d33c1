// Light curves of a star whose radial brightness the caller tabulates: the
// flux map, radii bl (source radii) and brightness or weights bf.
//
// The integrated operations read the map as a continuous profile: an empty
// map is dark, a one-entry map is bf[0] everywhere, and from two entries on
// the table is interpolated linearly (slope-intercept form per segment),
// dark outside [bl[0], bl[n-1]]; a repeated radius is a step. They take it
// as its linear pieces within the star, [0, 1] (FluxMapTable, made on
// demand: a table of any length needs no memory of its own). The brightness
// is first scaled by a power of two that brings its largest finite
// magnitude into [0.5, 1): the results do not depend on its scale, from
// subnormal numbers to 1e308 (bit for bit under powers of two). A piece with
// a non-finite end (a NaN brightness) is dark. The normalisation
// flux_map_norm = int_0^1 profile(r) 2 pi r dr is a sum of closed forms; a
// norm within the rounding of its pieces' sum of zero counts as zero, so
// that a star of no total flux gives NaN, or an infinity of the magnified
// flux's sign, rather than a quotient of rounding errors.
//
// integrated_flux_map_heyrovsky_magnification: the star as rings,
//   entry = int_0^1 profile(r) 2 pi r R(r) dr / flux_map_norm,
// R(r) the ring magnification at separation l, which diverges
// logarithmically at r = l (kernels/ring.h, closed form in complementary
// parameters). Each linear piece is integrated on its own
// (numerics/linear_pieces.h), exactly, with no corner, step or edge inside.
// From l = 2.5 on the far-field series of the profile's moments (a closed
// form per piece) takes over (kernels/profile_series.h).
//
// integrated_flux_map_witt_mao_magnification: the star as thin annuli,
//   entry = int_0^1 profile(r) 2 pi r annulus(u, r) dr / flux_map_norm,
// annulus(u, r) the magnification of the uniform annulus between
// max(r - 1e-4, 0) and min(r + 1e-4, 1), from the fluxes (magnification
// times area) of two uniform disks; its corners lie at r = 1e-4 and
// 1 - 1e-4, and it is singular where an edge of the annulus meets the lens,
// r = l -+ 1e-4. That smoothing over 2e-4 in radius is the operation's
// design: for a one-entry map it puts the annuli 3e-9 from the rings at
// l = 0.3, 4.5e-7 at l = 0.999 and 3e-5 at the centre. From l = 2.5 on the
// far-field series of the annuli's own moments (far field of
// (hi^2 A(hi) - lo^2 A(lo)) / (hi^2 - lo^2), a polynomial in r per piece,
// taken by Gauss-Legendre exactly).
//
// discrete_flux_map_heyrovsky_magnification: the map read as rings. Entry i
// is sum_j heyrovsky_magnification(l[i], bl[j], re, rstar) * bf[j], without
// normalisation; the first ring-kernel failure (separations in order, table
// entries in order) ends the call and is returned. From l = 2.5 max(bl) on,
// when every radius is finite and not negative and every weight finite, the
// far-field series of the rings' moments sum_j bf[j] bl[j]^2k instead (no
// ring can fail there).
//
// Tables of different lengths are an internal fault, "assertion `left ==
// right` failed\n  left: <bl size>\n right: <bf size>". The integrated
// operations then require radii in non-decreasing order: a value_error
// failure names the first radius out of order. A separation that is
// negative or not finite, or a non-finite re or rstar, gives NaN. All three
// stop with the failure `interrupted` when the execution says stop, also
// while a long table is prepared or integrated. Accuracy against mpmath
// integrals of the same profile (tests/reference/flux_maps.json): 7e-15
// relative for the rings, 2.2e-12 for the annuli (their integrand's own
// rounding).
#pragma once

#include <span>
#include <vector>

#include "numerics/execution.h"
#include "numerics/linear_pieces.h"
#include "numerics/outcome.h"

namespace caustix {

// A flux map read as the lit linear pieces of its profile within [0, 1],
// scaled as above, made on demand. Radii in non-decreasing order; refers to
// bl and bf without copying them.
class FluxMapTable {
 public:
  FluxMapTable(std::span<const double> bl, std::span<const double> bf);
  // The table's segments: n - 1, or 1 for a one-entry map, 0 if empty.
  std::size_t segments() const noexcept { return bl_.size() < 2 ? bl_.size() : bl_.size() - 1; }
  // Segment i's piece within [0, 1]; false when it has none (outside the
  // star, of no width, or dark).
  bool piece(std::size_t i, LinearPiece& out) const noexcept;

 private:
  double scaled(double value) const noexcept { return value * scale_[0] * scale_[1]; }
  std::span<const double> bl_, bf_;
  double scale_[2];  // the power of two, in two factors that do not underflow
};

// Every piece of the table, in order (for the tests).
std::vector<LinearPiece> flux_map_pieces(std::span<const double> bl, std::span<const double> bf);

// int profile(r) 2 pi r dr over the pieces, in closed form.
double flux_map_norm(std::span<const LinearPiece> pieces);

Outcome<void> integrated_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                          std::span<const double> bl, std::span<const double> bf,
                                                          std::span<double> out, Execution& execution);

Outcome<void> integrated_flux_map_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                         std::span<const double> bl, std::span<const double> bf,
                                                         std::span<double> out, Execution& execution);

// The rings' light curve with its derivatives: rows A, dA/du at fixed rho
// and dA/drho at fixed u (u = l rho, rho = rstar / re), out[k n + i]. The
// profile's slope and steps enter by parts over nested disks: a step where
// the lens lies makes the derivatives -inf and +inf times the step's sign
// (brightness inside less outside). The A row is bit for bit
// integrated_flux_map_heyrovsky_magnification's.
Outcome<void> integrated_flux_map_heyrovsky_derivatives(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution);

Outcome<void> discrete_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution);

// The quadratures behind one near entry of the two integrated operations
// (before the division by the norm), for the benchmarks. NaN when the
// execution says stop.
LinearPiecesResult flux_map_ring_integral(double l, double re, double rstar, const FluxMapTable& table,
                                          Execution& execution);
LinearPiecesResult flux_map_annulus_integral(double l, double rho, const FluxMapTable& table, Execution& execution);

}  // namespace caustix
