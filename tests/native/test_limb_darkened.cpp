#include "lightcurves/limb_darkened.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves.h"
#include "lightcurves/uniform.h"

namespace caustix {
namespace {

constexpr double pi = 3.141592653589793;

TEST(RingIntegratedCore, ConstantProfileIsTheUniformDisk) {
  std::vector<double> l;
  for (int i = 0; i <= 60; ++i) l.push_back(0.05 * i + 0.013);
  for (double rho : {0.01, 0.3}) {
    const auto unit = [](double) { return 1.0; };
    const auto rings =
        testing::curve(l.size(), _integrated_heyrovsky_magnification, l, 1.0, rho, pi, Profile(unit));
    const auto uniform = testing::curve(l.size(), witt_mao_magnification, l, 1.0, rho);
    for (std::size_t i = 0; i < l.size(); ++i) {
      EXPECT_NEAR(rings[i], uniform[i], 3e-14 * uniform[i]) << "l=" << l[i] << " rho=" << rho;
    }
  }
}

TEST(RingIntegratedCore, NormalisationIsUsedAsGiven) {
  const auto unit = [](double) { return 1.0; };
  const std::vector<double> l = {0.5, 2.0}, l_nan = {0.5, std::nan("")};
  const auto one = testing::curve(2, _integrated_heyrovsky_magnification, l, 1.0, 0.1, 1.0, Profile(unit));
  const auto zero = testing::curve(2, _integrated_heyrovsky_magnification, l_nan, 1.0, 0.1, 0.0, Profile(unit));
  EXPECT_NEAR(one[0], pi * testing::curve(2, witt_mao_magnification, l, 1.0, 0.1)[0], 1e-10);
  EXPECT_EQ(zero[0], INFINITY);  // a positive integral over a zero norm
  EXPECT_TRUE(std::isnan(zero[1]));  // zero over zero
}

TEST(LinearLimbDarkening, CentreAndRim) {
  EXPECT_EQ(linear_limb_darkening(0.0), 1.0);
  EXPECT_DOUBLE_EQ(linear_limb_darkening(1.0), 0.4);
  EXPECT_DOUBLE_EQ(linear_limb_darkening(0.6), 1.0 - 0.6 * 0.2);
}

}  // namespace
}  // namespace caustix
