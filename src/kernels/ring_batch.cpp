// The ring kernel's closed form in complementary parameters for many ring
// radii at once, in SIMD lanes (see uniform_disk_batch.cpp for how the lanes
// keep the scalar form's bits). Lanes where the scalar form returns NaN or
// +inf are computed again by it.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/ring_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "kernels/ring.h"
#include "kernels/lane_arith-inl.h"
#include "numerics/elliptic_batch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace caustix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The rings into out and, when Means, the cosine-weighted means into cos_out.
// Returns the instruction set it was compiled for.
template <bool Means>
int64_t Batch(double l, const double* HWY_RESTRICT r_in, double re, double rstar, double* HWY_RESTRICT out,
              double* HWY_RESTRICT cos_out, std::size_t count) {
  const hn::ScalableTag<double> tag;
  using V = hn::Vec<decltype(tag)>;
  const std::size_t lanes = hn::Lanes(tag);
  const double eps = re / rstar;
  const double eps2 = eps * eps;
  const V vl = hn::Set(tag, l), four_eps2 = hn::Set(tag, eps2 * 4.0), two_eps2 = hn::Set(tag, eps2 + eps2);
  const V zero = hn::Zero(tag), one = hn::Set(tag, 1.0), four = hn::Set(tag, 4.0);
  const V two_pi = hn::Set(tag, 2.0 * std::numbers::pi);
  // One vector of lanes from r_at into out_at; the lanes outside the common
  // case again by the scalar form.
  const LaneArith<decltype(tag)> arith{tag};
  const V eps2_v = hn::Set(tag, eps2);
  const auto vector = [&](const double* HWY_RESTRICT r_at, double* HWY_RESTRICT out_at,
                          double* HWY_RESTRICT cos_at) {
    const V r = hn::LoadU(tag, r_at);
    const V d = hn::Sub(r, vl);
    const V h = hn::Add(four_eps2, hn::Mul(d, d));
    const V s = hn::Add(vl, r);
    // The scalar form's special cases: l r < 0 or NaN, non-finite h or s, d = 0.
    // The cosine-weighted mean's too: l = 0 or r = 0.
    const auto signs = hn::Ge(hn::Mul(vl, r), zero);
    const auto common = hn::And(hn::And(Means ? hn::And(signs, hn::And(hn::Ne(vl, zero), hn::Ne(r, zero))) : signs,
                                        hn::IsFinite(h)),
                                hn::And(hn::IsFinite(s), hn::Ne(d, zero)));
    const V q = hn::Div(d, s);
    const V nc = hn::Mul(q, q);
    const V mc = hn::Mul(nc, hn::Div(hn::Add(four_eps2, hn::Mul(s, s)), h));
    const V p2 = hn::Sqrt(nc);
    const auto integrals = BulirschLanes(tag, hn::Sqrt(mc), p2, one, hn::Div(one, p2), common);
    const V value = hn::Div(hn::Mul(hn::Add(hn::Mul(two_eps2, integrals.k), hn::Mul(hn::Mul(d, d), integrals.pi)),
                                    hn::Div(four, hn::Mul(s, hn::Sqrt(h)))),
                            two_pi);
    hn::StoreU(value, tag, out_at);
    if constexpr (Means) {
      hn::StoreU(ring_cos_mean(arith, vl, r, eps2_v, s, h, integrals.e, integrals.k), tag, cos_at);
    }
    if (!hn::AllTrue(tag, common)) {
      for (std::size_t j = 0; j < lanes; ++j) {
        if (!hn::ExtractLane(hn::VecFromMask(tag, common), j)) {
          if constexpr (Means) {
            const RingMeans means = _heyrovsky_ring_means_complementary(l, r_at[j], re, rstar);
            out_at[j] = means.ring;
            cos_at[j] = means.cos;
          } else {
            out_at[j] = _heyrovsky_magnification_complementary(l, r_at[j], re, rstar);
          }
        }
      }
    }
  };
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) vector(r_in + i, out + i, Means ? cos_out + i : nullptr);
  if (i < count) {
    // The last, partial vector: padded with copies of its last radius.
    HWY_ALIGN double r_pad[HWY_MAX_BYTES / sizeof(double)], out_pad[HWY_MAX_BYTES / sizeof(double)];
    HWY_ALIGN double cos_pad[HWY_MAX_BYTES / sizeof(double)];
    for (std::size_t j = 0; j < lanes; ++j) r_pad[j] = r_in[std::min(i + j, count - 1)];
    vector(r_pad, out_pad, cos_pad);
    for (std::size_t j = 0; i + j < count; ++j) {
      out[i + j] = out_pad[j];
      if constexpr (Means) cos_out[i + j] = cos_pad[j];
    }
  }
  return HWY_TARGET;
}

int64_t RingComplementaryBatch(double l, const double* HWY_RESTRICT r_in, double re, double rstar,
                               double* HWY_RESTRICT out, std::size_t count) {
  return Batch<false>(l, r_in, re, rstar, out, nullptr, count);
}

int64_t RingMeansBatch(double l, const double* HWY_RESTRICT r_in, double re, double rstar, double* HWY_RESTRICT out,
                       double* HWY_RESTRICT cos_out, std::size_t count) {
  return Batch<true>(l, r_in, re, rstar, out, cos_out, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace caustix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace caustix {

HWY_EXPORT(RingComplementaryBatch);
HWY_EXPORT(RingMeansBatch);

int64_t _heyrovsky_magnification_complementary_batch(double l, std::span<const double> r, double re, double rstar,
                                                     std::span<double> out) noexcept {
  // A source far smaller than the Einstein ring: at ring_largest_eps, scaled
  // (as the scalar form).
  const double eps = re / rstar;
  if (eps > ring_largest_eps && std::isfinite(eps)) {
    const int64_t target =
        HWY_DYNAMIC_DISPATCH(RingComplementaryBatch)(l, r.data(), ring_largest_eps, 1.0, out.data(), out.size());
    for (double& value : out) value *= eps / ring_largest_eps;
    return target;
  }
  return HWY_DYNAMIC_DISPATCH(RingComplementaryBatch)(l, r.data(), re, rstar, out.data(), out.size());
}

void _heyrovsky_magnification_complementary(double l, std::span<const double> r, double re, double rstar,
                                            std::span<double> out) noexcept {
  _heyrovsky_magnification_complementary_batch(l, r, re, rstar, out);
}

void _heyrovsky_ring_means_complementary(double l, std::span<const double> r, double re, double rstar,
                                         std::span<double> ring, std::span<double> cos) noexcept {
  const double eps = re / rstar;
  if (eps > ring_largest_eps && std::isfinite(eps)) {
    HWY_DYNAMIC_DISPATCH(RingMeansBatch)(l, r.data(), ring_largest_eps, 1.0, ring.data(), cos.data(), ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      ring[i] *= eps / ring_largest_eps;
      cos[i] *= eps / ring_largest_eps;
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(RingMeansBatch)(l, r.data(), re, rstar, ring.data(), cos.data(), ring.size());
}

}  // namespace caustix
#endif
