// The batch kernels against their scalar forms: the same bits for every
// argument, batch length, position in the batch and instruction set.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/profile_series.h"
#include "kernels/ring.h"
#include "kernels/uniform_disk.h"

namespace caustix {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Pairs (u, rho) across every branch of the uniform-disk kernel: point
// source, the rim and next to it, the closed form, the far-field series and
// the switch between them, negative and non-finite arguments.
std::vector<std::pair<double, double>> uniform_disk_grid() {
  std::vector<std::pair<double, double>> grid;
  for (const double rho : {0.0, -0.1, 1e-300, 1e-7, 1e-3, 0.01, 0.1, 1.0, 10.0, 1e10, 1e300, nan, inf}) {
    const double r = std::isfinite(rho) && rho > 0 ? rho : 0.5;
    for (const double u : {0.0, 1e-12, 0.3 * r, r * (1 - 0.0005), r, r * (1 + 0.0005), r * (1 - 0.0011),
                           r * (1 + 0.0011), r - 1e-5, r + 2e-5, r * (1 + 1e-12), 0.9 * r, 1.5 * r, 5.0 * r,
                           std::nextafter(8.0 * r, 0.0), 8.0 * r, 100.0 * r, 1e4, 1e150, 1e151, 1e300,
                           -0.5, -1e-6, nan, inf}) {
      grid.emplace_back(u, rho);
    }
  }
  return grid;
}

// Every batch length from 1 to 17 at every starting position, on every
// instruction set Highway built for that this machine has: batch(in, out)
// must give expected's bits.
template <class Batch>
void expect_same_bits(std::size_t size, Batch batch, const std::vector<double>& expected) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    for (std::size_t length = 1; length <= 17; ++length) {
      std::vector<double> out(size);
      for (std::size_t start = 0; start < size; start += length) batch(start, std::min(length, size - start), out);
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected[i]))
            << hwy::TargetName(target) << ", batch length " << length << ", entry " << i << ": batch " << out[i]
            << ", scalar " << expected[i];
      }
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(UniformDiskBatch, BitForBitTheScalarKernel) {
  std::vector<double> u, rho, expected;
  for (const auto& [a, b] : uniform_disk_grid()) {
    u.push_back(a);
    rho.push_back(b);
    expected.push_back(witt_mao_magnification_scaled(a, b));
  }
  expect_same_bits(
      u.size(),
      [&](std::size_t start, std::size_t n, std::vector<double>& out) {
        witt_mao_magnification_scaled(std::span(u).subspan(start, n), std::span(rho).subspan(start, n),
                                      std::span(out).subspan(start, n));
      },
      expected);
}

TEST(UniformDiskBatch, DerivativesBitForBitTheScalarKernel) {
  std::vector<double> u, rho, expected[3];
  for (const auto& [a, b] : uniform_disk_grid()) {
    u.push_back(a);
    rho.push_back(b);
    const DiskDerivatives d = witt_mao_derivatives_scaled(a, b);
    expected[0].push_back(d.value);
    expected[1].push_back(d.du);
    expected[2].push_back(d.drho);
    // The value is the value function's.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(d.value), std::bit_cast<std::uint64_t>(witt_mao_magnification_scaled(a, b)));
  }
  for (int k = 0; k < 3; ++k) {
    expect_same_bits(
        u.size(),
        [&](std::size_t start, std::size_t n, std::vector<double>& out) {
          std::vector<double> v(n), du(n), drho(n);
          witt_mao_derivatives_scaled(std::span(u).subspan(start, n), std::span(rho).subspan(start, n), v, du, drho);
          const std::vector<double>& chosen = k == 0 ? v : k == 1 ? du : drho;
          std::copy(chosen.begin(), chosen.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
        },
        expected[k]);
  }
}

TEST(UniformDiskBatch, FullBranchGroupsBitForBit) {
  // Thousands of lanes alternating the closed form, the series, the rim and
  // a point source, in runs of every length: every branch group fills (256
  // arguments) many times over, and each value keeps the scalar kernel's bits.
  std::vector<double> u, rho, expected;
  for (int i = 0; i < 20000; ++i) {
    const double r = 0.01 * (1.0 + (i % 7));
    const int run = (i / 3) % 4;
    const double x = run == 0 ? r * (0.3 + 0.001 * i) : run == 1 ? r * (8.0 + 0.01 * i) : run == 2 ? r : 0.5;
    u.push_back(x);
    rho.push_back(run == 3 ? 0.0 : r);
    expected.push_back(witt_mao_magnification_scaled(u.back(), rho.back()));
  }
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    std::vector<double> out(u.size());
    witt_mao_magnification_scaled(u, rho, out);
    for (std::size_t i = 0; i < u.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected[i]))
          << hwy::TargetName(target) << ", entry " << i;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

TEST(ProfileSeriesBatch, BitForBitTheScalarForm) {
  // Moments of a few profiles, separations across both numbers of terms.
  std::vector<SeriesMoments> moments(3);
  for (std::size_t j = 0; j <= disk_series_max_terms; ++j) {
    moments[0][j] = 3.141592653589793;
    moments[1][j] = 1.0 / (1.0 + static_cast<double>(j));
    moments[2][j] = -0.25 * static_cast<double>(j + 1);
  }
  for (const double rho : {1e-5, 0.01, 1.0}) {
    for (const int terms : {8, disk_series_max_terms}) {
      std::vector<double> u, expected(3 * 23);
      for (int i = 0; i < 23; ++i) u.push_back(rho * (2.5 + 0.7 * i * i));
      for (std::size_t i = 0; i < u.size(); ++i) {
        double values[3];
        profile_series(ScalarArith{}, u[i], rho, terms, moments, values);
        for (std::size_t c = 0; c < 3; ++c) expected[c * u.size() + i] = values[c];
      }
      // With the derivatives: the values bit for bit the same, then d/du
      // and d/drho per profile.
      std::vector<double> expected_derivatives(9 * u.size());
      for (std::size_t i = 0; i < u.size(); ++i) {
        double values[3], du[3], drho[3];
        profile_series_derivatives(ScalarArith{}, u[i], rho, terms, moments, values, du, drho);
        for (std::size_t c = 0; c < 3; ++c) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(values[c]), std::bit_cast<std::uint64_t>(expected[c * u.size() + i]));
          expected_derivatives[(3 * c) * u.size() + i] = values[c];
          expected_derivatives[(3 * c + 1) * u.size() + i] = du[c];
          expected_derivatives[(3 * c + 2) * u.size() + i] = drho[c];
        }
      }
      // The batch forms' output is profile-major within a batch: compare
      // batch by batch.
      for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t length = 1; length <= 17; ++length) {
          for (std::size_t start = 0; start < u.size(); start += length) {
            const std::size_t n = std::min(length, u.size() - start);
            std::vector<double> out(3 * n), derivatives(9 * n);
            profile_series(std::span(u).subspan(start, n), rho, terms, moments, out);
            profile_series_derivatives(std::span(u).subspan(start, n), rho, terms, moments, derivatives);
            for (std::size_t i = 0; i < n; ++i) {
              for (std::size_t c = 0; c < 3; ++c) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(out[c * n + i]),
                          std::bit_cast<std::uint64_t>(expected[c * u.size() + start + i]))
                    << hwy::TargetName(target) << ", length " << length << ", entry " << start + i;
              }
              for (std::size_t q = 0; q < 9; ++q) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(derivatives[q * n + i]),
                          std::bit_cast<std::uint64_t>(expected_derivatives[q * u.size() + start + i]))
                    << hwy::TargetName(target) << ", length " << length << ", entry " << start + i << ", row " << q;
              }
            }
          }
        }
      }
      hwy::SetSupportedTargetsForTest(0);
    }
  }
}

TEST(RingComplementaryBatch, BitForBitTheScalarForm) {
  // Rings (and their cosine-weighted means) across the centre, the lens and the rim, for lenses at the
  // centre, near it, inside, on a ring and outside, with negative and
  // non-finite arguments.
  for (const double l : {0.0, 1e-200, 1e-7, 0.3, 0.5, 1.7, -0.2, nan}) {
    // (re = 1e200: a source far smaller than the Einstein ring, whose means
    // are computed at eps = 1e100 and scaled.)
    for (const double re : {1.0, 0.01, 1e200, nan, inf}) {
      std::vector<double> r, expected;
      for (const double x : {1e-9, 0.1, 0.3 - 1e-12, 0.3, 0.3 + 1e-12, 0.49999, 0.5, 0.50001, 0.9, 1.0, -0.1,
                             nan, inf}) {
        r.push_back(x);
        expected.push_back(_heyrovsky_magnification_complementary(l, x, re, 1.0));
      }
      expect_same_bits(
          r.size(),
          [&](std::size_t start, std::size_t n, std::vector<double>& out) {
            _heyrovsky_magnification_complementary(l, std::span(r).subspan(start, n), re, 1.0,
                                                   std::span(out).subspan(start, n));
          },
          expected);
      // With the cosine-weighted means: the rings the same bits, the means
      // the scalar form's.
      std::vector<double> expected_cos;
      for (const double x : r) {
        const RingMeans means = _heyrovsky_ring_means_complementary(l, x, re, 1.0);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(means.ring),
                  std::bit_cast<std::uint64_t>(_heyrovsky_magnification_complementary(l, x, re, 1.0)));
        expected_cos.push_back(means.cos);
      }
      for (const bool cos : {false, true}) {
        expect_same_bits(
            r.size(),
            [&](std::size_t start, std::size_t n, std::vector<double>& out) {
              std::vector<double> ring(n), mean(n);
              _heyrovsky_ring_means_complementary(l, std::span(r).subspan(start, n), re, 1.0, ring, mean);
              std::copy_n((cos ? mean : ring).begin(), n, out.begin() + static_cast<std::ptrdiff_t>(start));
            },
            cos ? expected_cos : expected);
      }
    }
  }
}

// Dynamic dispatch: the batch kernels run in the best instruction set that
// the machine offers and Highway compiled, not in the baseline one.
TEST(BatchDispatch, TheBestTargetTheMachineOffers) {
  hwy::SetSupportedTargetsForTest(0);
  const std::int64_t best = hwy::SupportedAndGeneratedTargets().front();
  std::vector<double> u(3, 0.5), rho(3, 0.1), out(3);
  const std::int64_t uniform = _witt_mao_magnification_scaled_batch(u, rho, out);
  EXPECT_EQ(uniform, best) << hwy::TargetName(uniform) << " instead of " << hwy::TargetName(best);
  const std::int64_t ring = _heyrovsky_magnification_complementary_batch(0.5, u, 1.0, 0.1, out);
  EXPECT_EQ(ring, best) << hwy::TargetName(ring) << " instead of " << hwy::TargetName(best);
}

}  // namespace
}  // namespace caustix
