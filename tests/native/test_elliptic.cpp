/*
 * Tests the complete elliptic integrals K(m), E(m) and Pi(n, m), each of which returns an Outcome
 * holding either a value or an error with a message and a type. One table pins the exact failure
 * message or value for edge arguments: NaN, m above 1, n equal to 1 and the rim m = 1. Further
 * tests check that the fused ellip_ekpi reports failures in the order E, K, Pi and equals the
 * separate calls exactly. A last test checks that values agree with the reference table within its
 * recorded tolerance.
 */
#include "numerics/elliptic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <format>
#include <limits>
#include <string>

#include "reference.h"

namespace caustix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds the text for an assertion message, so a failing check shows what came back instead of the
// expected outcome.
std::string describe(const Outcome<double>& outcome) {
  if (outcome) return "value " + std::to_string(*outcome);
  return "failure \"" + std::string(outcome.error().message) + "\"";
}

// One row of the outcome table; n only matters for Pi.
struct OutcomeCase {
  const char* integral;
  double n, m;
  const char* failure;  // nullptr: success
  double value;         // expected value on success; NaN: any finite value
};

// Any name other than "K" or "E" falls through to ellippi, so the "Pi" rows need no exact match.
Outcome<double> evaluate(const OutcomeCase& c) {
  const std::string which = c.integral;
  if (which == "K") return ellipk(c.m);
  if (which == "E") return ellipe(c.m);
  return ellippi(c.n, c.m);
}

// Every row of the outcome table the kernels rely on.
TEST(Elliptic, OutcomeTable) {
  const OutcomeCase cases[] = {
      {"K", 0, nan, "ellipk: Arguments cannot be NAN.", 0},
      {"K", 0, 1.5, "ellipk: m must not be greater than 1.", 0},
      {"K", 0, inf, "ellipk: m must not be greater than 1.", 0},
      {"K", 0, 1.0, nullptr, inf},
      {"K", 0, 0.0, nullptr, 1.5707963267948966},
      {"E", 0, nan, "ellipe: Arguments cannot be NAN.", 0},
      {"E", 0, 0.0, nullptr, 1.5707963267948966},
      {"E", 0, 1.0, nullptr, 1.0},
      {"Pi", 1.0, 0.5, "ellippi: n cannot be 1.", 0},
      {"Pi", 1.0, nan, "ellippi: n cannot be 1.", 0},
      {"Pi", 1.0, 2.0, "ellippi: n cannot be 1.", 0},
      {"Pi", 0.0, 0.0, nullptr, 1.5707963267948966},
      {"Pi", 0.5, 1.0, nullptr, inf},
      {"Pi", 2.0, 0.5, nullptr, nan},
      {"Pi", nan, 0.5, "ellippi: Arguments cannot be NAN.", 0},
      {"Pi", nan, 2.0, "ellippi: Arguments cannot be NAN.", 0},
      {"Pi", 0.5, nan, "ellippi: Arguments cannot be NAN.", 0},
      {"Pi", 0.5, 1.5, "ellippi: m must not be greater than 1.", 0},
      {"Pi", 0.5, inf, "ellippi: m must not be greater than 1.", 0},
      {"Pi", 2.0, 1.0, "ellippi: Unexpected error.", 0},
      {"Pi", 2.0, 3.0, "ellippi: Unexpected error.", 0},
      {"Pi", 2.0, nan, "ellippi: Unexpected error.", 0},
  };
  for (const auto& c : cases) {
    // Labels every failure in the loop with the integral and its arguments, since the rows
    // otherwise look alike in the output.
    SCOPED_TRACE(std::string(c.integral) + "(n=" + std::to_string(c.n) + ", m=" + std::to_string(c.m) + ")");
    const auto outcome = evaluate(c);
    if (c.failure != nullptr) {
      ASSERT_FALSE(outcome) << describe(outcome);
      EXPECT_EQ(outcome.error().message, c.failure);
      EXPECT_EQ(outcome.error().type, ErrorType::runtime_error);
    } else {
      ASSERT_TRUE(outcome) << describe(outcome);
      // A NaN expected value, as for Pi(2, 0.5) with n above 1, asks only for a finite result, not
      // a particular number.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isfinite(*outcome));
      } else {
        EXPECT_EQ(*outcome, c.value);
      }
    }
  }
}

TEST(Elliptic, NegativeZeroCharacteristicIsZero) {
  // Pi with n = 0 is K(m), so a characteristic of -0.0 must give exactly the value of +0.0 and of
  // ellipk.
  EXPECT_EQ(*ellippi(-0.0, 0.3), *ellippi(0.0, 0.3));
  EXPECT_EQ(*ellippi(-0.0, 0.3), *ellipk(0.3));
}

// The fused evaluation fails like requesting E, then K, then Pi.
TEST(Elliptic, FusedOutcomeOrder) {
  // The arguments reveal the check order: with m NaN the E message wins though n is fine, and with
  // n = 1 and m = 2 the range message of E comes before the n = 1 message of Pi.
  EXPECT_EQ(ellip_ekpi(0.5, nan).error().message, "ellipe: Arguments cannot be NAN.");
  EXPECT_EQ(ellip_ekpi(1.0, 2.0).error().message, "ellipe: m must not be greater than 1.");
  EXPECT_EQ(ellip_ekpi(1.0, 0.5).error().message, "ellippi: n cannot be 1.");
  EXPECT_EQ(ellip_ekpi(nan, 0.5).error().message, "ellippi: Arguments cannot be NAN.");
  EXPECT_EQ(ellip_ekpi(2.0, 1.0).error().message, "ellippi: Unexpected error.");
  // At m = 1, E is 1 while K and Pi with n = 0.5 diverge, as in the table rows.
  const auto rim = ellip_ekpi(0.5, 1.0);
  ASSERT_TRUE(rim);
  EXPECT_EQ(rim->e, 1.0);
  EXPECT_EQ(rim->k, inf);
  EXPECT_EQ(rim->pi, inf);
}

TEST(Elliptic, FusedEqualsSeparate) {
  // n covers zero, near the pole at 1 and above it.
  for (double n : {0.0, 0.3, 0.999, 1.5}) {
    for (double m : {0.0, 0.2, 0.97}) {
      const auto all = ellip_ekpi(n, m);
      ASSERT_TRUE(all);
      EXPECT_EQ(all->e, *ellipe(m));
      EXPECT_EQ(all->k, *ellipk(m));
      EXPECT_EQ(all->pi, *ellippi(n, m)) << "n=" << n << " m=" << m;
    }
  }
}

TEST(Elliptic, AgreesWithMpmath) {
  double worst = 0;
  std::string where;
  for (const auto& row : testing::read_table("elliptic.csv")) {
    const std::string integral = row.text("integral");
    // (The rows F are K - 2 (K - E) / m: the ring kernel's, test_ring.cpp.)
    if (integral == "F") continue;
    const double n = row.number("n"), m = row.number("m"), expected = row.number("value");
    const auto got = integral == "K" ? ellipk(m) : integral == "E" ? ellipe(m) : ellippi(n, m);
    ASSERT_TRUE(got) << integral << " n=" << n << " m=" << m << ": " << got.error().message;
    // Relative error against the stored value; the worst one and its row are kept for the message.
    const double error = std::abs(*got - expected) / std::abs(expected);
    if (error > worst) {
      worst = error;
      where = integral + "(n=" + row.text("n") + ", m=" + row.text("m") + ")";
    }
  }
  // Recorded before the check, so the accuracy table gets the error even when the test fails.
  testing::record_error("elliptic.csv", "all", worst);
  EXPECT_LE(worst, testing::tolerance("elliptic.csv", "all")) << "worst relative error at " << where;
  // Puts the worst error and where it occurred into the test report.
  RecordProperty("worst_relative_error", std::format("{:.3g} at {}", worst, where));
}

}  // namespace
}  // namespace caustix
