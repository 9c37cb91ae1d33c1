// The uniform-disk kernel for many arguments at once, in SIMD lanes.
//
// Compiled once per instruction set that Highway targets and chosen at run
// time (dynamic dispatch), so the module runs on any x86-64. Every lane does
// the scalar kernel's arithmetic in the scalar kernel's order, and + - * /
// and sqrt are exactly rounded in every lane, with contraction off: each
// value has the scalar kernel's bits. The elliptic iteration runs until the
// last lane has converged; a converged lane keeps its values (masked
// updates, numerics/elliptic_batch-inl.h). The far-field series runs in
// lanes too, when a lane needs it. Lanes of the other branches (a point
// source, the rim, non-finite or negative arguments) are computed again by
// the scalar kernel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/uniform_disk_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>

#include "kernels/uniform_disk.h"
#include "kernels/uniform_disk_series.h"
#include "numerics/elliptic_batch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace caustix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The series' arithmetic in lanes (kernels/uniform_disk_series.h).
template <class D>
struct LaneArith {
  D tag;
  using V = hn::Vec<D>;
  V set(double c) const { return hn::Set(tag, c); }
  V add(V p, V q) const { return hn::Add(p, q); }
  V mul(V p, V q) const { return hn::Mul(p, q); }
  V div(V p, V q) const { return hn::Div(p, q); }
};

void UniformDiskBatch(const double* HWY_RESTRICT u_in, const double* HWY_RESTRICT rho_in,
                      double* HWY_RESTRICT out, std::size_t count) {
  const hn::ScalableTag<double> tag;
  using V = hn::Vec<decltype(tag)>;
  const std::size_t lanes = hn::Lanes(tag);
  const LaneArith<decltype(tag)> arith{tag};
  const V zero = hn::Zero(tag), one = hn::Set(tag, 1.0), two = hn::Set(tag, 2.0), four = hn::Set(tag, 4.0);
  const V half = hn::Set(tag, 0.5), eight = hn::Set(tag, 8.0), pi = hn::Set(tag, 3.141592653589793);
  const V far_ratio = hn::Set(tag, uniform_disk_far_field_ratio);
  // One vector of lanes from u_in, rho_in into out; the lanes of the point
  // source, the rim and non-finite or negative arguments again by the scalar
  // kernel.
  const auto vector = [&](const double* HWY_RESTRICT u_at, const double* HWY_RESTRICT rho_at,
                          double* HWY_RESTRICT out_at) {
    const V u = hn::LoadU(tag, u_at), rho = hn::LoadU(tag, rho_at);
    const auto finite = hn::And(hn::And(hn::Gt(rho, zero), hn::Ge(u, zero)),
                                hn::And(hn::IsFinite(u), hn::IsFinite(rho)));
    const auto far = hn::And(finite, hn::Ge(u, hn::Mul(far_ratio, rho)));
    const auto near = hn::AndNot(far, hn::And(finite, hn::Ne(u, rho)));
    V value = zero;
    if (!hn::AllFalse(tag, near)) {
      // The closed form from the complementary parameters.
      const V d = hn::Sub(u, rho);
      const V s = hn::Add(u, rho);
      const V dh = hn::Div(d, rho);
      const V sh = hn::Div(s, rho);
      const V g = hn::Sqrt(hn::Add(hn::Mul(d, d), four));
      const V q = hn::Div(d, s);
      const V nc = hn::Mul(q, q);
      const V mc = hn::Mul(nc, hn::Div(hn::Add(hn::Mul(s, s), four), hn::Add(hn::Mul(d, d), four)));
      const V p2 = hn::Sqrt(nc);
      const auto integrals = BulirschLanes(tag, hn::Sqrt(mc), p2, one, hn::Div(one, p2), near);
      const V t_e = hn::Mul(integrals.e, hn::Mul(hn::Mul(sh, g), half));
      const V t_k = hn::Mul(integrals.k, hn::Div(hn::Mul(dh, hn::Add(hn::Mul(d, s), eight)), hn::Mul(two, g)));
      const V t_p = hn::Mul(integrals.pi,
                            hn::Div(hn::Mul(hn::Mul(two, hn::Mul(dh, dh)), hn::Add(one, hn::Mul(rho, rho))),
                                    hn::Mul(sh, g)));
      value = hn::Div(hn::Add(t_p, hn::Sub(t_e, t_k)), hn::Mul(pi, rho));
    }
    if (!hn::AllFalse(tag, far)) {
      // The far-field series about the point-source value.
      const V y = hn::Mul(u, u);
      const V x = hn::Div(rho, u);
      const V factor = uniform_disk_series_factor(arith, y, hn::Mul(x, x));
      const V point = hn::Div(hn::Add(two, y), hn::Mul(hn::Sqrt(hn::Add(y, four)), u));
      value = hn::IfThenElse(far, hn::Mul(point, factor), value);
    }
    hn::StoreU(value, tag, out_at);
    const auto vectorised = hn::Or(near, far);
    if (!hn::AllTrue(tag, vectorised)) {
      for (std::size_t j = 0; j < lanes; ++j) {
        if (!hn::ExtractLane(hn::VecFromMask(tag, vectorised), j)) {
          out_at[j] = witt_mao_magnification_scaled(u_at[j], rho_at[j]);
        }
      }
    }
  };
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) vector(u_in + i, rho_in + i, out + i);
  if (i < count) {
    // The last, partial vector: padded with copies of its last argument.
    HWY_ALIGN double u_pad[HWY_MAX_BYTES / sizeof(double)], rho_pad[HWY_MAX_BYTES / sizeof(double)],
        out_pad[HWY_MAX_BYTES / sizeof(double)];
    for (std::size_t j = 0; j < lanes; ++j) {
      u_pad[j] = u_in[std::min(i + j, count - 1)];
      rho_pad[j] = rho_in[std::min(i + j, count - 1)];
    }
    vector(u_pad, rho_pad, out_pad);
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = out_pad[j];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace caustix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace caustix {

HWY_EXPORT(UniformDiskBatch);

void witt_mao_magnification_scaled(std::span<const double> u, std::span<const double> rho,
                                   std::span<double> out) noexcept {
  HWY_DYNAMIC_DISPATCH(UniformDiskBatch)(u.data(), rho.data(), out.data(), out.size());
}

}  // namespace caustix
#endif
