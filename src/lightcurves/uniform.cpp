/*
 * Computes uniform-disk light curves chunk by chunk. Each chunk of at most uniform_chunk entries
 * builds stack arrays of u = l rho and radius rho, then passes them to a scaled batch kernel that
 * writes that chunk's own slots of out. A false return from for_each_chunk means the execution
 * stopped, and it is reported as interrupted.
 */
#include "lightcurves/uniform.h"

#include <array>

#include "kernels/uniform_disk.h"
#include "lightcurves/tiny_source.h"

namespace caustix {

Outcome<void> witt_mao_magnification(std::span<const double> l, double re, double rstar, std::span<double> out,
                                     Execution& execution) {
  const double rho = rstar / re;
  const bool complete = execution.for_each_chunk(l.size(), uniform_chunk, [&](std::size_t begin, std::size_t end) {
    std::array<double, uniform_chunk> u, radius;
    const std::size_t count = end - begin;
    for (std::size_t i = 0; i < count; ++i) {
      u[i] = l[begin + i] * rho;
      radius[i] = rho;
    }
    witt_mao_magnification_scaled(std::span(u.data(), count), std::span(radius.data(), count),
                                  out.subspan(begin, count));
  });
  // Entries already written stay in out, but the call still fails as interrupted.
  if (!complete) return interrupted();
  return {};
}

Outcome<void> witt_mao_derivatives(std::span<const double> l, double re, double rstar, std::span<double> out,
                                   Execution& execution) {
  const double rho = rstar / re;
  const std::size_t n = l.size();
  const bool complete = execution.for_each_chunk(n, uniform_chunk, [&](std::size_t begin, std::size_t end) {
    std::array<double, uniform_chunk> u, radius;
    const std::size_t count = end - begin;
    for (std::size_t i = 0; i < count; ++i) {
      u[i] = l[begin + i] * rho;
      radius[i] = rho;
    }
    // Rows 0, 1 and 2 start at 0, n and 2n. With n = 10, begin = 3 and count = 4, the kernel
    // writes out[3..6], out[13..16] and out[23..26].
    witt_mao_derivatives_scaled(std::span(u.data(), count), std::span(radius.data(), count),
                                out.subspan(begin, count), out.subspan(n + begin, count),
                                out.subspan(2 * n + begin, count));
  });
  if (!complete) return interrupted();
  // For rho below 1e-100 this overwrites only rows 1 and 2 with k^2-scaled slopes, and row 0 stays
  // as computed directly. The recursive call has rho exactly 1e-100, so it is not tiny and does
  // not recurse again.
  return tiny_source_slopes(out, n, 3, re, rstar, [&](double smallest, std::span<double> slopes) {
    return witt_mao_derivatives(l, re, smallest, slopes, execution);
  });
}

Outcome<void> multi_witt_mao_magnification(std::span<const double> l, std::span<const double> re,
                                           std::span<const double> rstar, std::span<double> out,
                                           Execution& execution) {
  const std::size_t n = l.size(), curves = re.size() * rstar.size();
  // rho_of and the index arithmetic divide by n.
  if (n == 0) return {};
  const bool complete = execution.for_each_chunk(curves * n, uniform_chunk, [&](std::size_t begin, std::size_t end) {
    // Entry e is separation e % n of curve e / n; a chunk may span curves.
    const auto rho_of = [&](std::size_t curve) { return rstar[curve % rstar.size()] / re[curve / rstar.size()]; };
    std::array<double, uniform_chunk> u, radius;
    const std::size_t count = end - begin;
    std::size_t curve = begin / n, i = begin % n;
    double rho = rho_of(curve);
    for (std::size_t j = 0; j < count; ++j) {
      u[j] = l[i] * rho;
      radius[j] = rho;
      // This wraps to the next curve. The j + 1 < count guard keeps rho_of from indexing past the
      // last curve. With n = 3 and begin = 2, entry 0 is curve 0 at i = 2, and entry 1 is curve 1
      // at i = 0.
      if (++i == n && j + 1 < count) {
        i = 0;
        rho = rho_of(++curve);
      }
    }
    witt_mao_magnification_scaled(std::span(u.data(), count), std::span(radius.data(), count),
                                  out.subspan(begin, count));
  });
  if (!complete) return interrupted();
  return {};
}

}  // namespace caustix
