// Light curves of a star whose radial brightness the caller tabulates: the
// flux map, radii bl (source radii) and brightness or weights bf.
//
// The integrated operations read the map as a continuous profile: an empty
// map is dark, a one-entry map is bf[0] everywhere, and from two entries on
// the table is interpolated linearly (slope-intercept form per segment),
// dark outside [bl[0], bl[n-1]]; a repeated radius is a step. They take it
// as its linear pieces within the star, [0, 1] (flux_map_pieces): a piece
// is linear, so the integrals
// over it are taken exactly by Gauss-Legendre and tanh-sinh
// (numerics/linear_pieces.h) with no corner, step or edge inside, and the
// normalisation flux_map_norm = int_0^1 profile(r) 2 pi r dr is a sum of
// closed forms. The brightness is first scaled by a power of two that
// brings its largest finite magnitude into [0.5, 1): the results do not
// depend on its scale, from subnormal numbers to 1e308 (bit for bit under
// powers of two). A piece with a non-finite end (a NaN brightness) is dark.
//
// integrated_flux_map_heyrovsky_magnification: the star as rings,
//   entry = int_0^1 profile(r) 2 pi r R(r) dr / flux_map_norm,
// R(r) the ring magnification at separation l, which diverges
// logarithmically at r = l (kernels/ring.h, closed form in complementary
// parameters). Accuracy against an mpmath integral of the same profile
// (tests/reference/flux_maps.csv): below 1e-13 relative.
//
// integrated_flux_map_witt_mao_magnification: the star as thin annuli,
//   entry = int_0^1 profile(r) 2 pi r annulus(u, r) dr / flux_map_norm,
// annulus(u, r) the magnification of the uniform annulus between
// max(r - 1e-4, 0) and min(r + 1e-4, 1), from the fluxes (magnification
// times area) of two uniform disks; its corners lie at r = 1e-4 and
// 1 - 1e-4, and it is singular where an edge of the annulus meets the lens,
// r = l -+ 1e-4. That smoothing over 2e-4 in radius is the operation's
// design: for a one-entry map it puts the annuli 3e-9 from the rings at
// l = 0.3, 4.5e-7 at l = 0.999 and 3e-5 at the centre.
//
// discrete_flux_map_heyrovsky_magnification: the map read as rings. Entry i
// is sum_j heyrovsky_magnification(l[i], bl[j], re, rstar) * bf[j], without
// normalisation; the first ring-kernel failure (separations in order, table
// entries in order) ends the call and is returned.
//
// Tables of different lengths are an internal fault, "assertion `left ==
// right` failed\n  left: <bl size>\n right: <bf size>". The integrated
// operations then require radii in non-decreasing order: a value_error
// failure names the first radius out of order. A separation that is
// negative or not finite, or a non-finite re or rstar, gives NaN. All three
// stop with the failure `interrupted` when the execution says stop.
#pragma once

#include <span>
#include <vector>

#include "numerics/execution.h"
#include "numerics/linear_pieces.h"
#include "numerics/outcome.h"

namespace caustix {

// The profile's lit linear pieces within [0, 1], in increasing order, with
// the brightness scaled as above. Radii in non-decreasing order.
std::vector<LinearPiece> flux_map_pieces(std::span<const double> bl, std::span<const double> bf);

// int profile(r) 2 pi r dr over the pieces, in closed form.
double flux_map_norm(std::span<const LinearPiece> pieces);

Outcome<void> integrated_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                          std::span<const double> bl, std::span<const double> bf,
                                                          std::span<double> out, Execution& execution);

Outcome<void> integrated_flux_map_witt_mao_magnification(std::span<const double> l, double re, double rstar,
                                                         std::span<const double> bl, std::span<const double> bf,
                                                         std::span<double> out, Execution& execution);

Outcome<void> discrete_flux_map_heyrovsky_magnification(std::span<const double> l, double re, double rstar,
                                                        std::span<const double> bl, std::span<const double> bf,
                                                        std::span<double> out, Execution& execution);

// The integrals behind one entry of the two integrated operations (before
// the division by the norm), for the benchmarks.
LinearPiecesResult flux_map_ring_integral(double l, double re, double rstar, std::span<const LinearPiece> pieces);
LinearPiecesResult flux_map_annulus_integral(double l, double rho, std::span<const LinearPiece> pieces);

}  // namespace caustix
