#include "lightcurves/laws.h"

#include <cmath>
#include <format>
#include <string>

namespace caustix {

namespace {

constexpr double pi = 3.141592653589793;

constexpr LimbDarkeningLaw laws[] = {
    {LawKind::uniform, "uniform", {}, 0},
    {LawKind::linear, "linear", {"u"}, 1},
    {LawKind::quadratic, "quadratic", {"a", "b"}, 2},
    {LawKind::square_root, "square-root", {"c", "d"}, 2},
    {LawKind::logarithmic, "logarithmic", {"e", "f"}, 2},
    {LawKind::power_2, "power-2", {"c", "alpha"}, 2},
    {LawKind::claret, "claret", {"a1", "a2", "a3", "a4"}, 4},
};

std::string coefficient_names(const LimbDarkeningLaw& law) {
  std::string names;
  for (std::size_t k = 0; k < law.count; ++k) {
    if (k > 0) names += ", ";
    names += law.coefficients[k];
  }
  return names;
}

}  // namespace

Outcome<LimbDarkeningLaw> limb_darkening_law(std::string_view name) {
  for (const LimbDarkeningLaw& law : laws) {
    if (law.name == name) return law;
  }
  std::string known;
  for (std::size_t i = 0; i < std::size(laws); ++i) {
    known += i == 0 ? "" : (i + 1 == std::size(laws) ? " and " : ", ");
    known += std::format("'{}'", laws[i].name);
  }
  return value_failure(std::format("unknown limb-darkening law '{}'; the laws are {}", name, known));
}

Outcome<void> check_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients,
                                 std::size_t band) {
  if (coefficients.size() != law.count) {
    return value_failure(std::format("band {}: the {} law takes {} coefficient{}{}, not {}", band, law.name,
                                     law.count, law.count == 1 ? "" : "s",
                                     law.count == 0 ? "" : " (" + coefficient_names(law) + ")",
                                     coefficients.size()));
  }
  for (std::size_t k = 0; k < law.count; ++k) {
    if (!std::isfinite(coefficients[k])) {
      return value_failure(std::format("band {}: coefficient {} of the {} law is {}; coefficients must be finite",
                                       band, law.coefficients[k], law.name, coefficients[k]));
    }
  }
  if (law.kind == LawKind::power_2 && !(coefficients[1] > 0.0)) {
    return value_failure(
        std::format("band {}: the power-2 exponent alpha is {}; it must be positive", band, coefficients[1]));
  }
  const double flux = law_flux(law, coefficients);
  if (!(flux > 0.0)) {
    return value_failure(std::format(
        "band {}: the {} law with these coefficients gives the star a total flux of {}, which is not positive",
        band, law.name, flux));
  }
  return {};
}

double law_flux(const LimbDarkeningLaw& law, std::span<const double> a) {
  // pi - sum_k a_k Phi_k, Phi_k = 2 pi int_0^1 phi_k(mu) mu dmu.
  switch (law.kind) {
    case LawKind::uniform:
      return pi;
    case LawKind::linear:
      return pi - a[0] * (pi / 3.0);
    case LawKind::quadratic:
      return pi - a[0] * (pi / 3.0) - a[1] * (pi / 6.0);
    case LawKind::square_root:
      return pi - a[0] * (pi / 3.0) - a[1] * (pi / 5.0);
    case LawKind::logarithmic:
      return pi - a[0] * (pi / 3.0) + a[1] * (2.0 * pi / 9.0);
    case LawKind::power_2:
      return pi - a[0] * (pi * a[1] / (a[1] + 2.0));
    case LawKind::claret: {
      double flux = pi;
      for (int k = 1; k <= 4; ++k) flux -= a[k - 1] * (pi * k / (k + 4.0));
      return flux;
    }
  }
  return pi;
}

}  // namespace caustix
