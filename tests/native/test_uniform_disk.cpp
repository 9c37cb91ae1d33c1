#include "kernels/uniform_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "reference.h"

namespace caustix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;

// Against the reference table, region by region (rho from 1e-6 to 10): the
// closed form from complementary parameters up to u = 8 rho, across the rim
// too, and the far-field series beyond.
TEST(UniformDisk, AgreesWithDiskMeanByQuadrature) {
  std::map<std::string, std::pair<double, std::string>> worst;
  for (const auto& row : testing::read_table("uniform_disk.csv")) {
    const double u = row.number("u"), rho = row.number("rho"), expected = row.number("value");
    const double got = witt_mao_magnification_scaled(u, rho);
    const double error = std::abs(got - expected) / expected;
    auto& [w, at] = worst[row.text("region")];
    if (!(error < w)) {
      w = error;
      at = "u=" + row.text("u") + " rho=" + row.text("rho");
    }
  }
  for (const auto& [region, w] : worst) {
    testing::record_error("uniform_disk.csv", region, w.first);
    EXPECT_LE(w.first, testing::tolerance("uniform_disk.csv", region)) << region << ": worst at " << w.second;
    std::printf("uniform disk, %s: worst relative error %.2g at %s\n", region.c_str(), w.first, w.second.c_str());
  }
}

TEST(UniformDisk, SpecialPoints) {
  struct Case {
    double u, rho, expected;
    const char* what;
  } cases[] = {
      {1.0, 1.0, (pi + 2.0) / pi, "lens on the rim of rho = 1"},
      {0.0, 1.0, std::sqrt(5.0), "centre, rho = 1"},
      {0.0, 0.1, std::sqrt(401.0), "centre, rho = 0.1"},
      {0.0, 1e-6, std::sqrt(1.0 + 4e12), "centre, rho = 1e-6"},
      {-0.0, 0.1, std::sqrt(401.0), "-0.0 behaves as 0"},
      {1e-10, 1e-10, 4.0 / (pi * 1e-10), "on the rim of a tiny disk: 4 / (pi rho)"},
      {1.0, 0.0, 3.0 / std::sqrt(5.0), "point source"},
      {-1.0, -2.0, -3.0 / std::sqrt(5.0), "point source, negative u"},
      {0.0, 0.0, inf, "point source at the lens"},
      {-0.0, 0.0, -inf, "point source at -0.0"},
      {1e9, 0.0, 1.0, "distant point source"},
      {1e154, 0.0, 1.0, "distant point source before overflow"},
      {1e9, 1.0, 1.0, "distant disk"},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(witt_mao_magnification_scaled(c.u, c.rho), c.expected) << c.what;
  }
}

// Sampled every 1e-5 source radii across the rim (u from 0.85 rho to 1.15
// rho) and across the switch to the far-field series (about 8 rho), the
// magnification has no step: no difference between neighbours exceeds
// three times the larger of the differences either side of it (a smooth
// curve's neighbouring differences are alike, also across the rim's
// logarithmic kink), beyond rounding.
TEST(UniformDisk, NoStepAcrossTheRimOrTheSeries) {
  for (const double rho : {1e-6, 1e-4, 1e-3, 0.01, 1.0, 10.0}) {
    for (const double centre : {rho, 8.0 * rho}) {
      std::vector<double> a;
      for (int i = -15000; i <= 15000; ++i) a.push_back(witt_mao_magnification_scaled(centre + i * 1e-5 * rho, rho));
      for (std::size_t i = 2; i + 1 < a.size(); ++i) {
        const double step = std::abs(a[i] - a[i - 1]);
        const double around = std::max(std::abs(a[i - 1] - a[i - 2]), std::abs(a[i + 1] - a[i]));
        ASSERT_LE(step, 3.0 * around + 1e-13 * a[i]) << "rho=" << rho << " u=" << centre + (static_cast<double>(i) - 15000) * 1e-5 * rho;
      }
    }
  }
}

TEST(UniformDisk, NonFiniteAndNegativeInputsGiveNaN) {
  const std::pair<double, double> cases[] = {
      {nan, 0.1}, {0.5, nan}, {0.5, inf}, {inf, 0.1}, {-0.5, 0.1}, {-3e-6, 1e-6}, {-1e-300, 0.1},
      {1e155, 0.0}, {inf, 0.0},
  };
  for (auto [u, rho] : cases) {
    EXPECT_TRUE(std::isnan(witt_mao_magnification_scaled(u, rho))) << "u=" << u << " rho=" << rho;
  }
}

// A disk far larger than the Einstein ring, or a lens beyond 1e150 (where u^2
// overflows): unmagnified, with no slope but on the rim.
TEST(UniformDisk, FarAndHugeAreUnmagnified) {
  for (const auto& [u, rho] : {std::pair{1e155, 1.0}, std::pair{1e300, 1e-3}, std::pair{0.5, 1e10},
                               std::pair{0.0, 1e300}, std::pair{1e300, 1e300}, std::pair{2e300, 1e300}}) {
    EXPECT_EQ(witt_mao_magnification_scaled(u, rho), 1.0) << "u=" << u << " rho=" << rho;
    const DiskDerivatives d = witt_mao_derivatives_scaled(u, rho);
    EXPECT_EQ(d.value, 1.0);
    if (u == rho) {
      EXPECT_EQ(d.du, -inf);
      EXPECT_EQ(d.drho, inf);
    } else {
      EXPECT_EQ(d.du, 0.0);
      EXPECT_EQ(d.drho, 0.0);
    }
  }
}

TEST(UniformDisk, ExampleValues) {
  EXPECT_NEAR(witt_mao_magnification_scaled(0.5, 0.1), 2.19, 0.005);
  EXPECT_NEAR(witt_mao_magnification_scaled(2.0, 1.0), 1.08, 0.005);
  EXPECT_NEAR(witt_mao_magnification_scaled(0.3, 1.0), 2.20, 0.005);
}

}  // namespace
}  // namespace caustix
