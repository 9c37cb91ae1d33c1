#include "lightcurves/flux_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace caustix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<LinearPiece> pieces_of(const std::vector<double>& bl, const std::vector<double>& bf) {
  return flux_map_pieces(bl, bf);
}

TEST(FluxMapNorm, IsTheDiskFlux) {
  constexpr double pi = 3.141592653589793;
  // A one-entry map is scaled into [0.5, 1): 2.0 becomes 0.5.
  EXPECT_NEAR(flux_map_norm(pieces_of({0.4}, {2.0})), 0.5 * pi, 1e-15);
  EXPECT_NEAR(flux_map_norm(pieces_of({0.0, 1.0}, {0.5, 0.0})), pi / 6, 1e-15);
  // Dark beyond the table's last radius; a step at a repeated radius.
  EXPECT_NEAR(flux_map_norm(pieces_of({0.0, 0.5}, {0.5, 0.5})), 0.5 * pi * 0.25, 1e-15);
  EXPECT_NEAR(flux_map_norm(pieces_of({0.0, 0.5, 0.5, 1.0}, {0.5, 0.5, 0.25, 0.25})),
              0.5 * pi * 0.25 + 0.25 * pi * 0.75, 1e-15);
  // Radii beyond the star: only the part of the segment inside it.
  EXPECT_NEAR(flux_map_norm(pieces_of({0.0, 2.0}, {0.5, 0.5})), 0.5 * pi, 1e-15);
  EXPECT_EQ(flux_map_norm(pieces_of({}, {})), 0.0);
}

TEST(FluxMapPieces, ScaledByAPowerOfTwoAndDarkWhereNotFinite) {
  const auto pieces = pieces_of({-0.5, 0.25, 0.5, 0.75, 1.5}, {3.0, 1.0, nan, 2.0, 4.0});
  // bf / 8 (4 = 0.5 * 2^3); the segments either side of the NaN are dark; clipped to [0, 1].
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].a, 0.0);
  EXPECT_EQ(pieces[0].b, 0.25);
  EXPECT_EQ(pieces[0].slope * 0.25 + pieces[0].intercept, 0.125);
  EXPECT_EQ(pieces[1].a, 0.75);
  EXPECT_EQ(pieces[1].b, 1.0);
  EXPECT_EQ(pieces[1].slope, (0.5 - 0.25) / 0.75);
  for (const double scale : {5e-324, 1e-300, 1.0, 1e308}) {
    const auto scaled = pieces_of({0.0, 0.6, 1.0}, {scale, 0.5 * scale, 0.25 * scale});
    ASSERT_EQ(scaled.size(), 2u) << scale;
    EXPECT_GE(std::abs(scaled[0].intercept), 0.5) << scale;
    EXPECT_LT(std::abs(scaled[0].intercept), 1.0) << scale;
  }
}

}  // namespace
}  // namespace caustix
