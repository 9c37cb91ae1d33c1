/*
 * Builds one read-only description per limb-darkening law at load time and serves lookups and band
 * checks from that table. describe<Law> copies each law type's constants and function pointers
 * into a LimbDarkeningLaw, and fills in the optional parts only where the type declares them.
 * limb_darkening_law finds a law by name. check_coefficients then checks a band against it, and
 * uses law_exponent and law_flux, which reads the law's order-0 moments.
 */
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

// A law's values and slopes from its own functions, or at once where it
// shares their work.
template <class Law>
void basis_and_slopes(const DiskPoint& p, double alpha, double* phi, double* dphi, double* dalpha) noexcept {
  // The requires-expression picks a law's combined function where it declares one, as the
  // logarithmic law does to share one logarithm. Otherwise basis and slope run separately, and
  // *dalpha is written only for a law with an exponent.
  if constexpr (requires { Law::basis_and_slopes(p, alpha, phi, dphi, dalpha); }) {
    Law::basis_and_slopes(p, alpha, phi, dphi, dalpha);
  } else {
    Law::basis(p, alpha, phi);
    Law::slope(p, alpha, dphi);
    if constexpr (Law::exponent) *dalpha = Law::exponent_slope(p, alpha);
  }
}

template <class Law>
LimbDarkeningLaw describe() {
  LimbDarkeningLaw law{};
  law.name = Law::name;
  law.count = Law::coefficients.size();
  for (std::size_t k = 0; k < law.count; ++k) law.coefficients[k] = Law::coefficients[k];
  law.bases = Law::bases;
  law.exponent = Law::exponent;
  law.polynomial_in_root_mu = Law::polynomial_in_root_mu;
  // Only law types that declare disks set of_disks. Bit j of disks_used is set when any basis
  // gives disk j a nonzero weight: linear uses columns 0 and 1, giving 3, and claret uses columns
  // 0 to 4, giving 31.
  if constexpr (requires { Law::disks; }) {
    law.of_disks = true;
    for (std::size_t k = 0; k < Law::bases; ++k) {
      law.disks[k] = Law::disks[k];
      for (std::size_t j = 0; j < disk_profiles; ++j) {
        if (Law::disks[k][j] != 0.0) law.disks_used |= 1u << j;
      }
    }
  }
  law.basis = &Law::basis;
  law.basis_and_slopes = &basis_and_slopes<Law>;
  // The rim, mu = 0.
  const DiskPoint rim = DiskPoint::from_root_mu(0.0);
  // from_root_mu(0) gives mu = 0, one_minus_mu = 1 and r = 1 exactly. The exponent argument here
  // is fixed at 1.0, not a band's exponent.
  Law::basis(rim, 1.0, law.rim.data());
  if constexpr (Law::exponent) law.exponent_moment = &Law::exponent_moment;
  law.feature_radius = &Law::feature_radius;
  law.moments = &Law::moments;
  return law;
}

// Made at load time (a table of constants), read-only afterwards.
const LimbDarkeningLaw laws[] = {
    describe<UniformLaw>(),     describe<LinearLaw>(),  describe<QuadraticLaw>(), describe<SquareRootLaw>(),
    describe<LogarithmicLaw>(), describe<Power2Law>(), describe<ClaretLaw>(),
};

// Joins the names with ", ", so the quadratic law gives "a, b".
std::string coefficient_names(const LimbDarkeningLaw& law) {
  std::string names;
  for (std::size_t k = 0; k < law.count; ++k) {
    if (k > 0) names += ", ";
    names += law.coefficients[k];
  }
  return names;
}

}  // namespace

std::span<const LimbDarkeningLaw> limb_darkening_laws() { return laws; }

// Names must match exactly. On failure every name is quoted and listed, with " and " before the
// last: 'uniform', 'linear', ... 'power-2' and 'claret'.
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

// The checks run in order (count, finiteness, exponent, flux) and the first failure is returned.
// The count comes first so that law_exponent's index count - 1 is in range. The negated tests !(x
// > 0.0) also reject NaN.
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

// This needs at least `bases` coefficients. Where bases < count, the trailing exponent is dropped.
std::span<const double> basis_coefficients(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  return coefficients.first(law.bases);
}

double law_exponent(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  return law.exponent ? coefficients[law.count - 1] : 0.0;
}

// The flux is pi less each c_k times its j = 0 moment. For the linear law with u = 0.6 that is pi
// - 0.6 * pi / 3 = 0.8 pi.
double law_flux(const LimbDarkeningLaw& law, std::span<const double> coefficients) {
  std::array<double, max_law_bases> phi{};
  law.moments(law_exponent(law, coefficients), 0, phi.data());
  const auto c = basis_coefficients(law, coefficients);
  double flux = moments_pi;
  for (std::size_t k = 0; k < law.bases; ++k) flux -= c[k] * phi[k];
  return flux;
}

}  // namespace caustix
