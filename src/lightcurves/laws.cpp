#include "lightcurves/laws.h"

#include <cmath>
#include <format>
#include <string>

#include "lightcurves/laws/claret.h"
#include "lightcurves/laws/linear.h"
#include "lightcurves/laws/logarithmic.h"
#include "lightcurves/laws/power_2.h"
#include "lightcurves/laws/quadratic.h"
#include "lightcurves/laws/square_root.h"
#include "lightcurves/laws/uniform.h"

namespace caustix {

namespace {

template <class Law>
constexpr LimbDarkeningLaw describe() {
  LimbDarkeningLaw law{Law::name,    {},
                       Law::coefficients.size(),  Law::bases,
                       Law::exponent,             Law::polynomial_in_root_mu,
                       &Law::basis,               &Law::feature_radius,
                       &Law::moments};
  for (std::size_t k = 0; k < Law::coefficients.size(); ++k) law.coefficients[k] = Law::coefficients[k];
  return law;
}

constexpr LimbDarkeningLaw laws[] = {
    describe<UniformLaw>(),     describe<LinearLaw>(),  describe<QuadraticLaw>(), describe<SquareRootLaw>(),
    describe<LogarithmicLaw>(), describe<Power2Law>(), describe<ClaretLaw>(),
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

Outcome<const LimbDarkeningLaw*> limb_darkening_law(std::string_view name) {
  for (const LimbDarkeningLaw& law : laws) {
    if (law.name == name) return &law;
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
  if (law.exponent && !(law_exponent(law, coefficients) > 0.0)) {
    return value_failure(std::format("band {}: the {} exponent {} is {}; it must be positive", band, law.name,
                                     law.coefficients[law.count - 1], law_exponent(law, coefficients)));
  }
  const double flux = law_flux(law, coefficients);
  if (!(flux > 0.0)) {
    return value_failure(std::format(
        "band {}: the {} law with these coefficients gives the star a total flux of {}, which is not positive",
        band, law.name, flux));
  }
  return {};
}

std::span<const double> basis_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  return coefficients.first(law.bases);
}

double law_exponent(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  return law.exponent ? coefficients[law.count - 1] : 0.0;
}

double law_flux(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  std::array<double, max_law_bases> phi{};
  law.moments(law_exponent(law, coefficients), 0, phi.data());
  const auto c = basis_coefficients(law, coefficients);
  double flux = moments_pi;
  for (std::size_t k = 0; k < law.bases; ++k) flux -= c[k] * phi[k];
  return flux;
}

}  // namespace caustix
