/*
 * Checks that the limb-darkened magnification under the "uniform" law, given no coefficients,
 * agrees with the uniform-disk magnification to a relative 3e-14 at 61 separations for two source
 * radii.
 */
#include "lightcurves/limb_darkened.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "curves.h"
#include "lightcurves/uniform.h"

namespace caustix {
namespace {

TEST(LimbDarkened, UniformLawIsTheUniformDisk) {
  std::vector<double> l;
  // Separations from 0.013 to 3.013 in steps of 0.05, none of which equals either rho.
  for (int i = 0; i <= 60; ++i) l.push_back(0.05 * i + 0.013);
  // A single empty coefficient list, since the uniform law is given no coefficients here.
  const std::vector<std::vector<double>> no_coefficients = {{}};
  for (double rho : {0.01, 0.3}) {
    const auto rings = testing::curve(l.size(), limb_darkened_magnification, l, 1.0, rho,
                                      std::string_view("uniform"), no_coefficients);
    const auto uniform = testing::curve(l.size(), witt_mao_magnification, l, 1.0, rho);
    for (std::size_t i = 0; i < l.size(); ++i) {
      EXPECT_NEAR(rings[i], uniform[i], 3e-14 * uniform[i]) << "l=" << l[i] << " rho=" << rho;
    }
  }
}

}  // namespace
}  // namespace caustix
