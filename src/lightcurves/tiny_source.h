// Light curves of a source far smaller than the Einstein ring. Below rho =
// 1e-100 a light curve is 1 / rho times a function of l to the last bit
// (A0(u) = (1 / u) (1 + 3 u^2 / 8 + ...), u = l rho, and l rho is below
// 1e-97 wherever the quadrature is used): A and its derivatives in the
// coefficients are k = 1e-100 / rho times their values at rho = 1e-100, and
// dA/du and dA/drho, of order 1 / rho^2, k^2 times theirs. Computed
// directly, the integrands' ring magnifications (of order 1 / (rho r))
// overflow near the centre below rho = 1e-296, and the slopes' formulas meet
// inf - inf below 1e-154, where the slopes themselves overflow: scaled, the
// values keep every digit and the slopes overflow to +-inf as the true ones
// do (and stay 0 at the centre).
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "numerics/outcome.h"

namespace caustix {

inline constexpr double smallest_direct_rho = 1e-100;

// rstar' for rho = smallest_direct_rho, and k, where rho is below it (and
// positive, finite); nullopt elsewhere.
struct TinySource {
  double rstar, k;
};
inline std::optional<TinySource> tiny_source(double re, double rstar) noexcept {
  const double rho = rstar / re;
  if (!(rho > 0.0 && rho < smallest_direct_rho && std::isfinite(re))) return std::nullopt;
  const double smallest = re * smallest_direct_rho;
  return TinySource{smallest, (smallest / re) / rho};
}

// Scales out, blocks of `rows` rows of n entries: rows 1 and 2 (dA/du and
// dA/drho) by k^2 when `slopes`, every other row by k.
inline void scale_tiny_source(std::span<double> out, std::size_t n, std::size_t rows, bool slopes, double k) {
  for (std::size_t row = 0; row < out.size() / n; ++row) {
    const bool slope = slopes && (row % rows == 1 || row % rows == 2);
    for (std::size_t i = row * n; i < (row + 1) * n; ++i) out[i] = slope ? (out[i] * k) * k : out[i] * k;
  }
}

// A light curve of a tiny source: compute(rstar') into out, scaled; nullopt
// where the source is not tiny (the caller computes directly).
template <class Compute>
std::optional<Outcome<void>> tiny_source_curve(std::span<double> out, std::size_t n, std::size_t rows,
                                               bool slopes, double re, double rstar, Compute&& compute) {
  const auto tiny = tiny_source(re, rstar);
  if (!tiny || n == 0) return std::nullopt;
  Outcome<void> outcome = compute(tiny->rstar);
  if (outcome) scale_tiny_source(out, n, rows, slopes, tiny->k);
  return outcome;
}

// Only the slopes of a tiny source, for a curve whose values are computed
// directly (the uniform disk's, whose kernel holds every digit at any
// radius): rows 1 and 2 of each block from compute(rstar', buffer) at rho =
// smallest_direct_rho, scaled.
template <class Compute>
Outcome<void> tiny_source_slopes(std::span<double> out, std::size_t n, std::size_t rows, double re, double rstar,
                                 Compute&& compute) {
  const auto tiny = tiny_source(re, rstar);
  if (!tiny || n == 0) return {};
  std::vector<double> slopes(out.size());
  if (auto outcome = compute(tiny->rstar, std::span<double>(slopes)); !outcome) return outcome;
  scale_tiny_source(slopes, n, rows, true, tiny->k);
  for (std::size_t row = 0; row < out.size() / n; ++row) {
    if (row % rows != 1 && row % rows != 2) continue;
    for (std::size_t i = row * n; i < (row + 1) * n; ++i) out[i] = slopes[i];
  }
  return {};
}

}  // namespace caustix
