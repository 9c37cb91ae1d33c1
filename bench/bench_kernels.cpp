// Kernel and facility benchmarks, one thread. Run with `make bench`.
#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/ring.h"
#include "kernels/profile_series.h"
#include "kernels/uniform_disk.h"
#include "lightcurves/flux_map.h"
#include "lightcurves/limb_darkened.h"
#include "numerics/elliptic.h"
#include "curves.h"

namespace {

// (u, rho) pairs: rho in {0.001, 0.01, 0.1, 1}, u / rho log-spaced over
// [0.01, 100], 64 points per rho.
std::vector<std::pair<double, double>> uniform_disk_grid() {
  std::vector<std::pair<double, double>> grid;
  for (double rho : {0.001, 0.01, 0.1, 1.0}) {
    for (int i = 0; i < 64; ++i) {
      // ratio = 10^(-2 + 4 i / 63), so i = 0 gives 0.01 and i = 63 gives 100, with the even step
      // in log10 being 4/63; u therefore spans two decades on each side of rho.
      const double ratio = std::pow(10.0, -2.0 + 4.0 * i / 63.0);
      // Each rho gets 64 pairs, so the grid holds 4 x 64 = 256 (u, rho) pairs, in rho-major order.
      grid.emplace_back(ratio * rho, rho);
    }
  }
  return grid;
}

void BM_witt_mao_magnification_scaled(benchmark::State& state) {
  // The grid is built before the timed loop, so only the kernel calls are measured.
  const auto grid = uniform_disk_grid();
  for (auto _ : state) {
    // DoNotOptimize keeps each scalar result live, so the compiler cannot drop calls whose value
    // is otherwise unused.
    for (const auto& [u, rho] : grid) benchmark::DoNotOptimize(caustix::witt_mao_magnification_scaled(u, rho));
  }
  // 256 evaluations per iteration give the items-per-second figure.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(grid.size()));
  // kIsRate over the evaluation count, then kInvert, turns evaluations per second into seconds per
  // evaluation.
  state.counters["ns_per_eval"] = benchmark::Counter(
      static_cast<double>(state.iterations() * grid.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_witt_mao_magnification_scaled);

// The batch form over the same grid, the best instruction set the machine
// offers (reported as the counter `target`, Highway's bit of it).
void BM_witt_mao_magnification_scaled_batch(benchmark::State& state) {
  const auto grid = uniform_disk_grid();
  // The batch call takes u and rho as separate arrays, so the pairs are split; out is sized to the
  // grid up front because the kernel writes into it.
  std::vector<double> u, rho, out(grid.size());
  for (const auto& [a, b] : grid) {
    u.push_back(a);
    rho.push_back(b);
  }
  // Holds the target returned by the last batch call, so the label after the loop names the
  // instruction set that call used.
  std::int64_t target = 0;
  for (auto _ : state) {
    target = caustix::_witt_mao_magnification_scaled_batch(u, rho, out);
    benchmark::DoNotOptimize(out.data());
    // DoNotOptimize on the buffer plus ClobberMemory make the stores into out count as observable,
    // so the batch work is not elided.
    benchmark::ClobberMemory();
  }
  // TargetName turns Highway's target bit into a readable name for the report.
  state.SetLabel(hwy::TargetName(target));
  state.counters["ns_per_eval"] = benchmark::Counter(
      static_cast<double>(state.iterations() * grid.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_witt_mao_magnification_scaled_batch);

// The batch kernel alone on what witt_mao_magnification(l, 1, 0.01) asks of
// it for l evenly spread over [0, 3] (bench/goals.py compares the whole call
// with it): u = l rho, in chunks of 1024.
void BM_witt_mao_magnification_scaled_batch_curve(benchmark::State& state) {
  // n = 65536 is a multiple of 1024, so the chunk loop covers every point and no subspan(i, 1024)
  // runs past the end.
  constexpr std::size_t n = 1 << 16;
  std::vector<double> u(n), rho(n, 0.01), out(n);
  // u = (3 i / n) rho with rho = 0.01; for example i = 32768 gives l = 1.5 and u = 0.015, and l
  // stays below 3.
  for (std::size_t i = 0; i < n; ++i) u[i] = 3.0 * static_cast<double>(i) / n * 0.01;
  for (auto _ : state) {
    // 64 chunks of 1024 per iteration.
    for (std::size_t i = 0; i < n; i += 1024) {
      caustix::witt_mao_magnification_scaled(std::span(u).subspan(i, 1024), std::span(rho).subspan(i, 1024),
                                             std::span(out).subspan(i, 1024));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_eval"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_witt_mao_magnification_scaled_batch_curve);

void BM_ellip_ekpi(benchmark::State& state) {
  std::vector<std::pair<double, double>> args;
  for (int i = 0; i < 32; ++i) {
    // n runs from 0 to 0.999 and m = 0.999 (j/7)(i/31), so m never exceeds n; at i = 0 all eight
    // pairs are (0, 0). There are 256 pairs in all.
    for (int j = 0; j < 8; ++j) args.emplace_back(0.999 * i / 31.0, 0.999 * j / 7.0 * (i / 31.0));
  }
  for (auto _ : state) {
    for (const auto& [n, m] : args) benchmark::DoNotOptimize(caustix::ellip_ekpi(n, m));
  }
  state.counters["ns_per_eval"] = benchmark::Counter(
      static_cast<double>(state.iterations() * args.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ellip_ekpi);

// (l, r, eps) with l, r in (0, 3] and eps in {0.1, 1, 10}, all at least 1e-3
// from the ring (outside the near-ring window): 3 x 16 x 16 points.
void BM_heyrovsky_magnification(benchmark::State& state) {
  std::vector<std::array<double, 3>> grid;
  for (double eps : {0.1, 1.0, 10.0}) {
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 16; ++j) {
        const double l = 3.0 * (i + 0.5) / 16.0, r = 3.0 * (j + 0.25) / 16.0;
        // l - r = 3 (i - j + 0.25) / 16, whose magnitude is at least 3 x 0.25 / 16 ≈ 0.047, so
        // every pair passes the 1e-3 test and the grid holds 3 x 256 = 768 points.
        if (std::abs(l - r) >= 1e-3) grid.push_back({l, r, eps});
      }
    }
  }
  for (auto _ : state) {
    // The fourth argument stays at 1.0 for every point.
    for (const auto& [l, r, eps] : grid) benchmark::DoNotOptimize(caustix::heyrovsky_magnification(l, r, eps, 1.0));
  }
  state.counters["ns_per_eval"] = benchmark::Counter(
      static_cast<double>(state.iterations() * grid.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_heyrovsky_magnification);

// The ring-integrated curves' batch ring kernel (closed form in complementary
// parameters), over the ring radii of a quadrature: 256 rings in (0, 1) for
// lenses at 0.3, 0.7 and 1.5, eps = 100.
void BM_heyrovsky_magnification_batch(benchmark::State& state) {
  std::vector<double> r(256), out(r.size());
  // Midpoints (i + 0.5)/256 lie strictly inside (0, 1); the first is about 0.00195.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = (static_cast<double>(i) + 0.5) / 256.0;
  for (auto _ : state) {
    for (const double l : {0.3, 0.7, 1.5}) {
      // out is overwritten for each of the three lens positions, so only the last one's values
      // remain after the loop.
      caustix::_heyrovsky_magnification_complementary(l, r, 1.0, 0.01, out);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // Three lens positions of 256 rings each make 768 ring evaluations per iteration.
  state.counters["ns_per_eval"] = benchmark::Counter(
      static_cast<double>(state.iterations() * 3 * r.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_heyrovsky_magnification_batch);

// Limb-darkened light curves of 1000 points, l in [0, 3], one thread:
// microseconds per separation and the mean number of integrand evaluations.
std::vector<double> light_curve_grid() {
  std::vector<double> l(1000);
  // Midpoints 3 (i + 0.5) / 1000 run from 0.0015 to 2.9985, never touching l = 0 or l = 3.
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = 3.0 * (static_cast<double>(i) + 0.5) / 1000.0;
  return l;
}

// per_separation is the inverted rate: time per separation across all iterations.
void report(benchmark::State& state, std::size_t separations, double evaluations) {
  state.counters["per_separation"] = benchmark::Counter(
      static_cast<double>(state.iterations() * separations),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The counter is added only when the mean is positive, so callers that pass 0 get no evaluations
  // column.
  if (evaluations > 0) state.counters["evaluations"] = evaluations;
}

void BM_integrated_witt_mao_magnification(benchmark::State& state) {
  // The argument is in thousandths: Arg(10) gives rho = 0.01 and Arg(100) gives rho = 0.1.
  const double rho = static_cast<double>(state.range(0)) / 1000.0;
  const auto l = light_curve_grid();
  for (auto _ : state) benchmark::DoNotOptimize(caustix::testing::curve(l.size(), caustix::integrated_witt_mao_magnification, l, 1.0, rho));
  // The evaluation count is taken once, after the timed loop, so it adds nothing to the measured
  // time.
  double evaluations = 0;
  // Each separation counts the nested-disk quadrature's evaluations plus one, the same tally the
  // quadrature-level tool gives alongside its one uniform-disk call.
  for (double x : l) evaluations += static_cast<double>(caustix::nested_disks_integral(x * rho, rho).evaluations + 1);
  report(state, l.size(), evaluations / static_cast<double>(l.size()));
}
BENCHMARK(BM_integrated_witt_mao_magnification)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_integrated_heyrovsky_magnification(benchmark::State& state) {
  const double rho = static_cast<double>(state.range(0)) / 1000.0;
  const auto l = light_curve_grid();
  for (auto _ : state) benchmark::DoNotOptimize(caustix::testing::curve(l.size(), caustix::integrated_heyrovsky_magnification, l, 1.0, rho));
  const caustix::LimbDarkeningLaw& linear = **caustix::limb_darkening_law("linear");
  double evaluations = 0;
  for (double x : l) {
    // Only separations where profile_series_terms is 0 add ring-quadrature evaluations; the rest
    // add nothing but still count in the division by l.size(), so the mean is over all 1000.
    if (caustix::profile_series_terms(x) == 0) {
      evaluations += static_cast<double>(caustix::law_ring_integrals(x, 1.0, rho, linear, 0.0).evaluations);
    }
  }
  report(state, l.size(), evaluations / static_cast<double>(l.size()));
}
BENCHMARK(BM_integrated_heyrovsky_magnification)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// A 100-entry table of the linear law, as a caller would tabulate it.
std::pair<std::vector<double>, std::vector<double>> linear_law_table() {
  std::vector<double> bl(100), bf(100);
  for (std::size_t i = 0; i < bl.size(); ++i) {
    // bl runs over [0, 1] inclusive in 99 equal steps.
    bl[i] = static_cast<double>(i) / 99.0;
    // Linear law with coefficient 0.6: bf = 1 at bl = 0 and 0.4 at bl = 1.
    bf[i] = 1.0 - 0.6 * (1.0 - std::sqrt(1.0 - bl[i] * bl[i]));
  }
  return {bl, bf};
}

void BM_integrated_flux_map_witt_mao_magnification(benchmark::State& state) {
  const auto l = light_curve_grid();
  const auto [bl, bf] = linear_law_table();
  for (auto _ : state) {
    // rho is fixed at 0.1 here, with the same table for every separation.
    benchmark::DoNotOptimize(caustix::testing::curve(l.size(), caustix::integrated_flux_map_witt_mao_magnification, l, 1.0, 0.1, bl, bf));
  }
  // Passing 0 leaves out the evaluations counter.
  report(state, l.size(), 0);
}
BENCHMARK(BM_integrated_flux_map_witt_mao_magnification)->Unit(benchmark::kMillisecond);

void BM_integrated_flux_map_heyrovsky_magnification(benchmark::State& state) {
  const auto l = light_curve_grid();
  const auto [bl, bf] = linear_law_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(caustix::testing::curve(l.size(), caustix::integrated_flux_map_heyrovsky_magnification, l, 1.0, 0.1, bl, bf));
  }
  report(state, l.size(), 0);
}
BENCHMARK(BM_integrated_flux_map_heyrovsky_magnification)->Unit(benchmark::kMillisecond);

// The same table's pieces, ring evaluations per separation.
void BM_flux_map_evaluations(benchmark::State& state) {
  const auto l = light_curve_grid();
  const auto [bl, bf] = linear_law_table();
  // The table is built once, outside the timed loop.
  const caustix::FluxMapTable table(bl, bf);
  caustix::Execution serial;
  double evaluations = 0;
  for (auto _ : state) {
    // Reset on each iteration, so the value reported is one pass's total rather than a sum over
    // iterations.
    evaluations = 0;
    for (double x : l) {
      evaluations += static_cast<double>(caustix::flux_map_ring_integral(x, 1.0, 0.1, table, serial).evaluations);
    }
  }
  report(state, l.size(), evaluations / static_cast<double>(l.size()));
}
BENCHMARK(BM_flux_map_evaluations)->Unit(benchmark::kMillisecond);

// Limb-darkening laws: 1000 points, l in [0, 3], rho = 0.01, one band and
// several (the quadratic law), per separation.
void BM_limb_darkened_magnification(benchmark::State& state) {
  const auto l = light_curve_grid();
  std::vector<std::vector<double>> bands;
  // One band per argument, each {0.4 + 0.01 b, 0.25}; for example b = 3 gives {0.43, 0.25}, so no
  // two bands share a first coefficient.
  for (long b = 0; b < state.range(0); ++b) bands.push_back({0.4 + 0.01 * static_cast<double>(b), 0.25});
  for (auto _ : state) {
    // The output size is bands x separations, 8000 for Arg(8).
    benchmark::DoNotOptimize(caustix::testing::curve(bands.size() * l.size(), caustix::limb_darkened_magnification, l,
                                                     1.0, 0.01, std::string_view("quadratic"), bands));
  }
  // Dividing by l.size() rather than by the band count makes per_separation grow with the number
  // of bands.
  report(state, l.size(), 0);
}
BENCHMARK(BM_limb_darkened_magnification)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The same with the linear law at u = 0.6, the fixed law's star.
void BM_limb_darkened_magnification_linear(benchmark::State& state) {
  const auto l = light_curve_grid();
  // A single band holding the single linear coefficient 0.6.
  const std::vector<std::vector<double>> linear = {{0.6}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(caustix::testing::curve(l.size(), caustix::limb_darkened_magnification, l, 1.0, 0.01,
                                                     std::string_view("linear"), linear));
  }
  report(state, l.size(), 0);
}
BENCHMARK(BM_limb_darkened_magnification_linear)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
