// The profile series in SIMD lanes, one separation a lane (see
// kernels/uniform_disk_batch.cpp for how lanes keep the scalar form's bits).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/profile_series_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "kernels/lane_arith-inl.h"
#include "kernels/profile_series.h"

HWY_BEFORE_NAMESPACE();
namespace caustix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// At most this many profiles at once.
constexpr std::size_t max_profiles = 16;

// The series (and its derivatives when Derivatives) of every profile for
// u[i]: out[(outputs c + k) count + i], outputs 1 or 3.
template <bool Derivatives>
void Series(const double* HWY_RESTRICT u_in, std::size_t count, double rho, int terms, const SeriesMoments* moments,
            std::size_t profiles, double* HWY_RESTRICT out) {
  using D = hn::ScalableTag<double>;
  const D tag;
  using V = hn::Vec<D>;
  constexpr std::size_t outputs = Derivatives ? 3 : 1;
  const std::size_t lanes = hn::Lanes(tag);
  const LaneArith<D> arith{tag};
  const V vrho = hn::Set(tag, rho);
  const std::span<const SeriesMoments> all(moments, profiles);
  HWY_ALIGN double pad_in[HWY_MAX_BYTES / sizeof(double)], pad_out[HWY_MAX_BYTES / sizeof(double)];
  for (std::size_t i = 0; i < count; i += lanes) {
    const std::size_t n = std::min(lanes, count - i);
    // The last, partial vector: padded with copies of its last argument.
    const double* at = u_in + i;
    if (n < lanes) {
      for (std::size_t j = 0; j < lanes; ++j) pad_in[j] = u_in[i + std::min(j, n - 1)];
      at = pad_in;
    }
    const V u = hn::LoadU(tag, at);
    for (std::size_t first = 0; first < profiles; first += max_profiles) {
      const std::size_t group = std::min(max_profiles, profiles - first);
      std::array<V, outputs * max_profiles> values;
      if constexpr (Derivatives) {
        profile_series_derivatives(arith, u, vrho, terms, all.subspan(first, group), values.data(),
                                   values.data() + max_profiles, values.data() + 2 * max_profiles);
      } else {
        profile_series(arith, u, vrho, terms, all.subspan(first, group), values.data());
      }
      for (std::size_t c = 0; c < group; ++c) {
        for (std::size_t k = 0; k < outputs; ++k) {
          double* to = out + (outputs * (first + c) + k) * count + i;
          const V value = values[k * max_profiles + c];
          if (n == lanes) {
            hn::StoreU(value, tag, to);
          } else {
            hn::StoreU(value, tag, pad_out);
            std::copy(pad_out, pad_out + n, to);
          }
        }
      }
    }
  }
}

void ProfileSeriesBatch(const double* HWY_RESTRICT u_in, std::size_t count, double rho, int terms,
                        const SeriesMoments* moments, std::size_t profiles, double* HWY_RESTRICT out) {
  Series<false>(u_in, count, rho, terms, moments, profiles, out);
}

void ProfileSeriesDerivativesBatch(const double* HWY_RESTRICT u_in, std::size_t count, double rho, int terms,
                                   const SeriesMoments* moments, std::size_t profiles, double* HWY_RESTRICT out) {
  Series<true>(u_in, count, rho, terms, moments, profiles, out);
}

}  // namespace HWY_NAMESPACE
}  // namespace caustix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace caustix {

HWY_EXPORT(ProfileSeriesBatch);
HWY_EXPORT(ProfileSeriesDerivativesBatch);

namespace {

// Beyond unmagnified_beyond (where u^2 overflows) A0 is 1 and the series
// mu_0 to the last bit: each profile's flux, with no slope.
void unmagnified(std::span<const double> u, std::span<const SeriesMoments> moments, std::size_t per_profile,
                 std::span<double> out) noexcept {
  const std::size_t n = u.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(u[i] > unmagnified_beyond)) continue;
    for (std::size_t c = 0; c < moments.size(); ++c) {
      out[per_profile * c * n + i] = moments[c][0];
      for (std::size_t k = 1; k < per_profile; ++k) out[(per_profile * c + k) * n + i] = 0.0;
    }
  }
}

}  // namespace

void profile_series(std::span<const double> u, double rho, int terms, std::span<const SeriesMoments> moments,
                    std::span<double> out) noexcept {
  HWY_DYNAMIC_DISPATCH(ProfileSeriesBatch)(u.data(), u.size(), rho, terms, moments.data(), moments.size(),
                                           out.data());
  unmagnified(u, moments, 1, out);
}

void profile_series_derivatives(std::span<const double> u, double rho, int terms,
                                std::span<const SeriesMoments> moments, std::span<double> out) noexcept {
  HWY_DYNAMIC_DISPATCH(ProfileSeriesDerivativesBatch)(u.data(), u.size(), rho, terms, moments.data(),
                                                      moments.size(), out.data());
  unmagnified(u, moments, 3, out);
}

}  // namespace caustix
#endif
