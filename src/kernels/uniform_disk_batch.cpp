// The uniform-disk kernel for many arguments at once, in SIMD lanes.
//
// Compiled once per instruction set that Highway targets and chosen at run
// time (dynamic dispatch), so the module runs on any x86-64. Every lane does
// the scalar kernel's arithmetic in the scalar kernel's order, and + - * /
// and sqrt are exactly rounded in every lane, with contraction off: each
// value has the scalar kernel's bits. The elliptic iteration runs until the
// last lane has converged; a converged lane keeps its values (masked
// updates, numerics/elliptic_batch-inl.h). The far-field series runs in
// lanes too. The arguments are grouped by branch first, so that a vector
// never computes both forms; the other branches (a point source, the rim,
// non-finite or negative arguments) are the scalar kernel's.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/uniform_disk_batch.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "kernels/uniform_disk.h"
#include "kernels/profile_series.h"
#include "kernels/uniform_disk_series.h"
#include "kernels/lane_arith-inl.h"
#include "numerics/elliptic_batch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace caustix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The uniform disk's unit moments, for its far-field series' derivatives.
inline constexpr SeriesMoments unit_moments = [] {
  SeriesMoments m{};
  for (double& v : m) v = 1.0;
  return m;
}();

// The values into out and, when Derivatives, the derivatives in u and rho
// into du and drho. Returns the instruction set it was compiled for.
template <bool Derivatives>
int64_t Batch(const double* HWY_RESTRICT u_in, const double* HWY_RESTRICT rho_in, double* HWY_RESTRICT out,
              double* HWY_RESTRICT du_out, double* HWY_RESTRICT drho_out, std::size_t count) {
  using D = hn::ScalableTag<double>;
  const D tag;
  using V = hn::Vec<D>;
  const std::size_t lanes = hn::Lanes(tag);
  const LaneArith<D> arith{tag};
  const V one = hn::Set(tag, 1.0), two = hn::Set(tag, 2.0), four = hn::Set(tag, 4.0);
  const V half = hn::Set(tag, 0.5), eight = hn::Set(tag, 8.0), pi = hn::Set(tag, std::numbers::pi);
  // The closed form from the complementary parameters, one vector of lanes.
  const auto closed_form = [&](const double* HWY_RESTRICT u_at, const double* HWY_RESTRICT rho_at,
                               double* HWY_RESTRICT out_at, double* HWY_RESTRICT du_at,
                               double* HWY_RESTRICT drho_at) {
    const V u = hn::LoadU(tag, u_at), rho = hn::LoadU(tag, rho_at);
    const V d = hn::Sub(u, rho);
    const V s = hn::Add(u, rho);
    const V dh = hn::Div(d, rho);
    const V sh = hn::Div(s, rho);
    const V g = hn::Sqrt(hn::Add(hn::Mul(d, d), four));
    const V q = hn::Div(d, s);
    const V nc = hn::Mul(q, q);
    const V mc = hn::Mul(nc, hn::Div(hn::Add(hn::Mul(s, s), four), hn::Add(hn::Mul(d, d), four)));
    const V p2 = hn::Sqrt(nc);
    const auto integrals = BulirschLanes(tag, hn::Sqrt(mc), p2, one, hn::Div(one, p2), hn::Eq(u, u));
    const V t_e = hn::Mul(integrals.e, hn::Mul(hn::Mul(sh, g), half));
    const V t_k = hn::Mul(integrals.k, hn::Div(hn::Mul(dh, hn::Add(hn::Mul(d, s), eight)), hn::Mul(two, g)));
    const V t_p = hn::Mul(integrals.pi, hn::Div(hn::Mul(hn::Mul(two, hn::Mul(dh, dh)), hn::Add(one, hn::Mul(rho, rho))),
                                                hn::Mul(sh, g)));
    const V value = hn::Div(hn::Add(t_p, hn::Sub(t_e, t_k)), hn::Mul(pi, rho));
    hn::StoreU(value, tag, out_at);
    if constexpr (Derivatives) {
      V du, drho;
      witt_mao_closed_form_derivatives(arith, u, rho, integrals.e, integrals.k, integrals.pi, value, &du, &drho);
      hn::StoreU(du, tag, du_at);
      hn::StoreU(drho, tag, drho_at);
    }
  };
  // The far-field series about the point-source value, one vector of lanes.
  const auto far_field = [&](const double* HWY_RESTRICT u_at, const double* HWY_RESTRICT rho_at,
                             double* HWY_RESTRICT out_at, double* HWY_RESTRICT du_at,
                             double* HWY_RESTRICT drho_at) {
    const V u = hn::LoadU(tag, u_at), rho = hn::LoadU(tag, rho_at);
    const V y = hn::Mul(u, u);
    const V x = hn::Div(rho, u);
    const V factor = uniform_disk_series_factor(arith, y, hn::Mul(x, x));
    const V point = hn::Div(hn::Add(two, y), hn::Mul(hn::Sqrt(hn::Add(y, four)), u));
    hn::StoreU(hn::Mul(point, factor), tag, out_at);
    if constexpr (Derivatives) {
      V series, du, drho;
      profile_series_derivatives(arith, u, rho, uniform_disk_series_terms, std::span(&unit_moments, 1), &series, &du,
                                 &drho);
      hn::StoreU(du, tag, du_at);
      hn::StoreU(drho, tag, drho_at);
    }
  };
  // A vector whose lanes all take one of the two vectorised branches runs
  // in place. The lanes of the others are sorted by branch and gathered
  // into groups, so that no vector computes both forms: each group runs
  // over whole vectors of its own arguments (padded with copies of its last
  // one) when it is full or the batch ends; the other branches go to the
  // scalar kernel. The tests are the scalar kernel's.
  constexpr std::size_t block = 256, pad = HWY_MAX_BYTES / sizeof(double);
  struct Group {
    HWY_ALIGN double u[block + pad], rho[block + pad], value[block + pad];
    HWY_ALIGN double du[Derivatives ? block + pad : 1], drho[Derivatives ? block + pad : 1];
    std::size_t index[block], size = 0;
  };
  Group near, far;
  const auto run = [&](Group& group, const auto& branch) {
    if (group.size == 0) return;
    for (std::size_t j = group.size; j % lanes != 0; ++j) {
      group.u[j] = group.u[group.size - 1];
      group.rho[j] = group.rho[group.size - 1];
    }
    for (std::size_t j = 0; j < group.size; j += lanes) {
      branch(group.u + j, group.rho + j, group.value + j, Derivatives ? group.du + j : nullptr,
             Derivatives ? group.drho + j : nullptr);
    }
    for (std::size_t j = 0; j < group.size; ++j) {
      out[group.index[j]] = group.value[j];
      if constexpr (Derivatives) {
        du_out[group.index[j]] = group.du[j];
        drho_out[group.index[j]] = group.drho[j];
      }
    }
    group.size = 0;
  };
  const auto sort = [&](std::size_t i) {
    const double u = u_in[i], rho = rho_in[i];
    if (!(rho > 0.0 && u >= 0.0 && std::isfinite(u) && std::isfinite(rho) && u != rho &&
          rho < unmagnified_radius && u <= unmagnified_beyond)) {
      if constexpr (Derivatives) {
        const DiskDerivatives d = witt_mao_derivatives_scaled(u, rho);
        out[i] = d.value;
        du_out[i] = d.du;
        drho_out[i] = d.drho;
      } else {
        out[i] = witt_mao_magnification_scaled(u, rho);
      }
      return;
    }
    const bool is_far = u >= uniform_disk_far_field_ratio * rho;
    Group& group = is_far ? far : near;
    group.u[group.size] = u;
    group.rho[group.size] = rho;
    group.index[group.size++] = i;
    if (group.size == block) is_far ? run(far, far_field) : run(near, closed_form);
  };
  const V zero = hn::Zero(tag), far_ratio = hn::Set(tag, uniform_disk_far_field_ratio);
  const V largest_rho = hn::Set(tag, unmagnified_radius), largest_u = hn::Set(tag, unmagnified_beyond);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    const V u = hn::LoadU(tag, u_in + i), rho = hn::LoadU(tag, rho_in + i);
    const auto vectorised = hn::And(hn::And(hn::And(hn::Gt(rho, zero), hn::Ge(u, zero)), hn::Ne(u, rho)),
                                    hn::And(hn::And(hn::IsFinite(u), hn::IsFinite(rho)),
                                            hn::And(hn::Lt(rho, largest_rho), hn::Le(u, largest_u))));
    const auto is_far = hn::Ge(u, hn::Mul(far_ratio, rho));
    if (hn::AllTrue(tag, hn::AndNot(is_far, vectorised))) {
      closed_form(u_in + i, rho_in + i, out + i, Derivatives ? du_out + i : nullptr,
                  Derivatives ? drho_out + i : nullptr);
    } else if (hn::AllTrue(tag, hn::And(is_far, vectorised))) {
      far_field(u_in + i, rho_in + i, out + i, Derivatives ? du_out + i : nullptr,
                Derivatives ? drho_out + i : nullptr);
    } else {
      for (std::size_t j = 0; j < lanes; ++j) sort(i + j);
    }
  }
  for (; i < count; ++i) sort(i);
  run(near, closed_form);
  run(far, far_field);
  return HWY_TARGET;
}

int64_t UniformDiskBatch(const double* HWY_RESTRICT u_in, const double* HWY_RESTRICT rho_in,
                         double* HWY_RESTRICT out, std::size_t count) {
  return Batch<false>(u_in, rho_in, out, nullptr, nullptr, count);
}

int64_t UniformDiskDerivativesBatch(const double* HWY_RESTRICT u_in, const double* HWY_RESTRICT rho_in,
                                    double* HWY_RESTRICT out, double* HWY_RESTRICT du, double* HWY_RESTRICT drho,
                                    std::size_t count) {
  return Batch<true>(u_in, rho_in, out, du, drho, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace caustix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace caustix {

HWY_EXPORT(UniformDiskBatch);
HWY_EXPORT(UniformDiskDerivativesBatch);

int64_t _witt_mao_magnification_scaled_batch(std::span<const double> u, std::span<const double> rho,
                                             std::span<double> out) noexcept {
  return HWY_DYNAMIC_DISPATCH(UniformDiskBatch)(u.data(), rho.data(), out.data(), out.size());
}

void witt_mao_magnification_scaled(std::span<const double> u, std::span<const double> rho,
                                   std::span<double> out) noexcept {
  _witt_mao_magnification_scaled_batch(u, rho, out);
}

void witt_mao_derivatives_scaled(std::span<const double> u, std::span<const double> rho, std::span<double> value,
                                 std::span<double> du, std::span<double> drho) noexcept {
  HWY_DYNAMIC_DISPATCH(UniformDiskDerivativesBatch)(u.data(), rho.data(), value.data(), du.data(), drho.data(),
                                                    value.size());
}

}  // namespace caustix
#endif
