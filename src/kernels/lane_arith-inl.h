// The arithmetic of the series kernels (kernels/uniform_disk_series.h,
// kernels/profile_series.h) in Highway lanes: each operation exactly rounded
// in every lane, as for doubles. Included once per Highway target.
#if defined(CAUSTIX_LANE_ARITH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef CAUSTIX_LANE_ARITH_INL_H_
#undef CAUSTIX_LANE_ARITH_INL_H_
#else
#define CAUSTIX_LANE_ARITH_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace caustix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D>
struct LaneArith {
  D tag;
  using V = hn::Vec<D>;
  V set(double c) const { return hn::Set(tag, c); }
  V add(V p, V q) const { return hn::Add(p, q); }
  V sub(V p, V q) const { return hn::Sub(p, q); }
  V mul(V p, V q) const { return hn::Mul(p, q); }
  V div(V p, V q) const { return hn::Div(p, q); }
  V sqrt(V p) const { return hn::Sqrt(p); }
  hn::Mask<D> less(V p, V q) const { return hn::Lt(p, q); }
  bool any(hn::Mask<D> condition) const { return !hn::AllFalse(tag, condition); }
  V select(hn::Mask<D> condition, V yes, V no) const { return hn::IfThenElse(condition, yes, no); }
};

}  // namespace HWY_NAMESPACE
}  // namespace caustix
HWY_AFTER_NAMESPACE();

#endif
