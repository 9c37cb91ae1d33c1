// The uniform star: I(mu) = 1. No basis functions.
#pragma once

#include "lightcurves/laws/basis.h"

namespace caustix {

struct UniformLaw {
  static constexpr std::string_view name = "uniform";
  static constexpr std::array<std::string_view, 0> coefficients{};
  static constexpr std::size_t bases = 0;
  // No basis: the uniform disk alone.
  static constexpr std::array<DiskWeights, 0> disks{};
  static constexpr bool polynomial_in_root_mu = true;
  static constexpr bool exponent = false;
  static void basis(const DiskPoint&, double, double*) noexcept {}
  static void slope(const DiskPoint&, double, double*) noexcept {}
  static double feature_radius(double) noexcept { return 0.0; }
  static void moments(double, std::size_t, double*) noexcept {}
};

}  // namespace caustix
