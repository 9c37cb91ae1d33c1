// Light curves of a uniformly bright source disk.
//
// witt_mao_magnification: out[i] = witt_mao_magnification_scaled(l[i] * rho,
// rho) with rho = rstar / re, separations in source radii. Computed in
// chunks of the batch kernel, each written into its own slots of out; the
// batch kernel gives the scalar kernel's bits, so results do not depend on
// the threads, the chunks or the machine.
//
// multi_witt_mao_magnification: one such light curve for every pair
// (re[i], rstar[j]), re varying slowest: curve k = i * rstar.size() + j,
// row k of out (curves x separations). Every entry of every curve is one
// unit of the same chunked work.
//
// Neither reports a failure; a kernel that cannot evaluate gives a NaN entry.
// Both stop with the failure `interrupted` when the execution says stop.
#pragma once

#include <span>

#include "numerics/execution.h"
#include "numerics/outcome.h"

namespace caustix {

Outcome<void> witt_mao_magnification(std::span<const double> l, double re, double rstar, std::span<double> out,
                                     Execution& execution);

Outcome<void> multi_witt_mao_magnification(std::span<const double> l, std::span<const double> re,
                                           std::span<const double> rstar, std::span<double> out,
                                           Execution& execution);

// witt_mao_derivatives: the light curve with its derivatives in u = l rho
// (at fixed rho) and in rho (at fixed u), rows 0, 1 and 2 of out (3 x
// separations); row 0 is bit for bit witt_mao_magnification's
// (kernels/uniform_disk.h).
Outcome<void> witt_mao_derivatives(std::span<const double> l, double re, double rstar, std::span<double> out,
                                   Execution& execution);

// Entries of the uniform curves per chunk of the work: one batch-kernel call.
inline constexpr std::size_t uniform_chunk = 1024;

}  // namespace caustix
