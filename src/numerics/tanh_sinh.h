// Double-exponential (tanh-sinh) quadrature of f over a finite interval
// [a, b] (Takahasi & Mori 1974; Bailey, Jeyabalan & Li 2005):
//
//   int_a^b f = (b - a)/2 int_R f(c + (b - a)/2 x(t)) x'(t) dt,
//   x(t) = tanh(pi/2 sinh t), c = (a + b)/2,
//
// by the trapezoidal rule in t with step 2^-level, halving the step level by
// level and reusing every earlier node. Nodes lie strictly inside (a, b): the
// table keeps their distances to the ends, 1 - |x|, and a node that rounds
// onto an end is skipped. Every non-finite value of f counts as zero.
//
// Stopping: after each level the error is estimated from the changes of the
// last two levels, which quadratic convergence in the level makes about the
// square of the last change (Bailey's estimate, tanh_sinh_error below). The
// quadrature stops when the estimate is at most the absolute target, or at
// most `rounding` times the integral of |f| (the rounding level of the sum:
// an integral of order 1 can never meet a target of 1e-16 in double
// precision), or at `max_level`; not before `min_level` (see
// tanh_sinh_level_for_singularity). Each tail is cut, for the rest of the
// quadrature, at its first node (from t = 2.5 on) whose term is below 2^-53
// of the sum of |terms|. Endpoint singularities
// such as log x or 1/sqrt(x) converge as fast as smooth integrands; a kink
// or a step inside the interval slows convergence to first order, so split
// the interval there.
//
// Why not Boost.Math's tanh_sinh: it stops on a relative tolerance, treats
// non-finite values as errors, and its default of 15 levels makes every
// integral that cannot reach 1e-16 cost some 10^5 evaluations.
//
// Tables are computed once, on first use (thread-safe static
// initialisation), and are read-only afterwards; any number of threads may
// integrate at once.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace caustix {

struct QuadratureResult {
  double integral;
  double error;             // estimate of the absolute error
  std::size_t evaluations;  // number of calls of f
};

namespace detail {

struct TanhSinhNode {
  double t;
  double distance;  // 1 - |x(t)|, the node's distance from an end on [-1, 1]
  double weight;    // x'(t)
};

struct TanhSinhTable {
  static constexpr int levels = 12;
  // The truncation of the t axis: at t = 4 the distance 1 - |x| is about
  // 1e-37, so that even 1/sqrt(x) at an end leaves out only about 1e-18.
  static constexpr double t_max = 4.0;
  double centre_weight;  // x'(0)
  // levels[0]: t = 1, 2, ... up to the truncation; level k: t = (2j - 1) 2^-k.
  std::vector<TanhSinhNode> nodes[levels + 1];
};

const TanhSinhTable& tanh_sinh_table();

// A tail is cut only from t = 2.5 on (within 1e-8 of an end, relative to
// the half-width), so that an integrand that vanishes in the middle of the
// interval is not cut, where its term is below tail times the sum of |terms|.
inline constexpr double tanh_sinh_tail_start = 2.5;
inline constexpr double tanh_sinh_tail = 1.1102230246251565e-16;  // 2^-53

// The error estimate of the latest level's integral from the last three
// levels (Bailey, Jeyabalan & Li 2005): tanh-sinh doubles its correct
// digits per level, so with d1 and d2 the changes from the last two levels,
// relative to the sum of |terms| (scale), the error is about
// d1^(log d1 / log d2), and at least d1^2 (and a few units in the last
// place of the sum). Before quadratic convergence has
// set in (d1 not below d2, or no level before the last), the last change.
inline double tanh_sinh_error(double integral, double last, double before, double scale) {
  // Below a few units in the last place of the sum the changes are rounding.
  const double floor = 4.0 * 2.220446049250313e-16 * scale;
  const double d1 = std::abs(integral - last);
  if (!(scale > 0.0)) return d1;
  const double r1 = d1 / scale, r2 = std::abs(integral - before) / scale;
  if (!(r1 < r2 && r2 < 1.0) || r1 == 0.0) return std::max(d1, floor);
  const double log_r1 = std::log(r1);
  return std::max(scale * std::max(std::exp(log_r1 * log_r1 / std::log(r2)), r1 * r1), floor);
}

}  // namespace detail

// How a level's error is estimated: by the change from the previous level,
// or by Bailey's estimate from the last two changes (tanh_sinh_error), for
// integrands smooth enough to converge quadratically in the level.
enum class TanhSinhEstimate { last_change, quadratic };

inline constexpr int tanh_sinh_max_level = 7;

// A batch integrand f(x, y) fills y[i] = f(x[i]); it is handed at most
// 2 * tanh_sinh_batch_nodes abscissas at a time, all strictly inside the
// interval.
inline constexpr std::size_t tanh_sinh_batch_nodes = 128;
inline constexpr double tanh_sinh_rounding = 1e-12;

// The level below which a quadrature must not stop when f has a
// singularity a distance d beyond an end of [a, b], d relative to the
// half-width (b - a) / 2. Such a point maps to a distance of about
// pi / ln(2 / d) from the real t axis, which bounds the trapezoidal rule's
// convergence: a step of 0.536 / ln(2 / d) reaches 1e-16. A point the
// distance d off the axis beside an end (off_axis) maps half as far, and
// asks for half the step. The coarse levels do not see a singularity that
// close at all, and agree with each other, which would stop the quadrature
// early with a wrong small error estimate.
inline int tanh_sinh_level_for_singularity(double d, bool off_axis = false) {
  if (!(d < (off_axis ? 0.5 : 0.2))) return 0;
  const double step = (off_axis ? 0.268 : 0.536) / std::log(2.0 / d);
  return static_cast<int>(std::ceil(-std::log2(step)));
}

// The integrals of C functions at once, over the same nodes: f(x, y) fills
// y[C i + c] with function c at x[i]. Each function is summed, estimated
// and counted as in tanh_sinh; a tail is cut where every function's term is
// negligible, and the quadrature stops where every function has met the
// target. For C = 1 this is tanh_sinh.
//
// With Lead < C the functions form two groups, the first Lead and the rest,
// that cut their tails and stop each on its own: the first group's
// integrals are bit for bit those of tanh_sinh_components<Lead> of the
// first Lead functions (the nodes, their order and the sums are the same),
// and the second group goes on, at the same nodes, until it has met the
// target too. The count of evaluations is the whole run's.
template <std::size_t C>
struct TanhSinhIntegrals {
  std::array<double, C> integral, error;
  std::size_t evaluations;  // number of calls of f at a node
};

template <std::size_t C, std::size_t Lead = C, class F>
TanhSinhIntegrals<C> tanh_sinh_components(F&& f, double a, double b, double tolerance,
                                          int max_level = tanh_sinh_max_level,
                                          double rounding = tanh_sinh_rounding,
                                          TanhSinhEstimate estimate = TanhSinhEstimate::last_change,
                                          int min_level = 0) {
  static_assert(0 < Lead && Lead <= C);
  const detail::TanhSinhTable& table = detail::tanh_sinh_table();
  if (max_level > detail::TanhSinhTable::levels) max_level = detail::TanhSinhTable::levels;
  const double c = 0.5 * (a + b);
  const double h = 0.5 * (b - a);
  constexpr std::size_t groups = Lead < C ? 2 : 1;
  constexpr std::size_t group_begin[3] = {0, Lead, C};
  std::size_t evaluations = 0;
  // f over a batch of abscissas: a batch integrand directly, a scalar one
  // point by point.
  auto evaluate = [&](std::span<const double> x, std::span<double> y) {
    evaluations += x.size();
    if constexpr (std::is_invocable_v<F&, std::span<const double>, std::span<double>>) {
      f(x, y);
    } else {
      static_assert(C == 1, "a scalar integrand has one component");
      for (std::size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
    }
  };
  // sum and sum of magnitudes of weight * f over all nodes so far
  std::array<double, C> sum{}, magnitude{};
  // Each group's tails end, for this level and the later ones, at the first
  // node from t = tail_start on whose terms are finite and below the
  // rounding of the sums: the terms beyond fall doubly exponentially. A
  // group that has met the target takes no more terms.
  std::array<double, groups> left_end, right_end;
  left_end.fill(detail::TanhSinhTable::t_max);
  right_end.fill(detail::TanhSinhTable::t_max);
  std::array<bool, groups> active;
  active.fill(true);
  // A level's nodes are evaluated in batches of up to batch_nodes nodes
  // (both sides), then added in node order; a level's terms are summed apart
  // and then added, which keeps the rounding of thousands of terms down. A
  // node that rounds onto an end is not evaluated and counts as zero, as
  // does a non-finite value.
  constexpr std::size_t batch_nodes = tanh_sinh_batch_nodes;
  auto add_level = [&](const std::vector<detail::TanhSinhNode>& nodes) {
    std::array<double, C> level_sum{}, level_magnitude{};
    const auto finish_level = [&] {
      for (std::size_t g = 0; g < groups; ++g) {
        if (!active[g]) continue;
        for (std::size_t k = group_begin[g]; k < group_begin[g + 1]; ++k) {
          sum[k] += level_sum[k];
          magnitude[k] += level_magnitude[k];
        }
      }
    };
    // Whether a group takes a node's term on the left or the right.
    const auto takes_left = [&](std::size_t g, double t) { return active[g] && t < left_end[g]; };
    const auto takes_right = [&](std::size_t g, double t) { return active[g] && t < right_end[g]; };
    std::array<double, 2 * batch_nodes> x;
    std::array<double, 2 * batch_nodes * C> y;
    std::array<int, 2 * batch_nodes> slot;  // per node and side: its place in x, or -1
    for (std::size_t first = 0; first < nodes.size(); first += batch_nodes) {
      const std::size_t last = std::min(first + batch_nodes, nodes.size());
      std::size_t count = 0;
      for (std::size_t k = first; k < last; ++k) {
        const double offset = h * nodes[k].distance;
        const double left = a + offset, right = b - offset;
        bool wanted_left = false, wanted_right = false;
        for (std::size_t g = 0; g < groups; ++g) {
          wanted_left = wanted_left || takes_left(g, nodes[k].t);
          wanted_right = wanted_right || takes_right(g, nodes[k].t);
        }
        const bool in_left = wanted_left && a < left && left < b;
        const bool in_right = wanted_right && a < right && right < b;
        slot[2 * (k - first)] = in_left ? static_cast<int>(count) : -1;
        if (in_left) x[count++] = left;
        slot[2 * (k - first) + 1] = in_right ? static_cast<int>(count) : -1;
        if (in_right) x[count++] = right;
      }
      evaluate(std::span<const double>(x.data(), count), std::span<double>(y.data(), C * count));
      for (std::size_t k = first; k < last; ++k) {
        const detail::TanhSinhNode& node = nodes[k];
        bool any = false;
        for (std::size_t g = 0; g < groups; ++g) {
          const bool left = takes_left(g, node.t), right = takes_right(g, node.t);
          if (!left && !right) continue;
          any = true;
          // The group's values on one side of the node, and whether they
          // were finite.
          const std::size_t begin = group_begin[g], end = group_begin[g + 1];
          auto side = [&](bool open, int at, std::array<double, C>& value) {
            if (!open || at < 0) {
              for (std::size_t i = begin; i < end; ++i) value[i] = 0.0;
              return open;
            }
            bool finite = true;
            for (std::size_t i = begin; i < end; ++i) {
              const double v = y[C * static_cast<std::size_t>(at) + i];
              value[i] = std::isfinite(v) ? v : 0.0;
              finite = finite && std::isfinite(v);
            }
            return finite;
          };
          std::array<double, C> y_left{}, y_right{};
          const bool finite_left = side(left, slot[2 * (k - first)], y_left);
          const bool finite_right = side(right, slot[2 * (k - first) + 1], y_right);
          bool small_left = finite_left, small_right = finite_right;
          for (std::size_t i = begin; i < end; ++i) {
            level_sum[i] += node.weight * (y_left[i] + y_right[i]);
            level_magnitude[i] += node.weight * (std::abs(y_left[i]) + std::abs(y_right[i]));
            const double negligible = detail::tanh_sinh_tail * (magnitude[i] + level_magnitude[i]);
            small_left = small_left && node.weight * std::abs(y_left[i]) <= negligible;
            small_right = small_right && node.weight * std::abs(y_right[i]) <= negligible;
          }
          if (node.t >= detail::tanh_sinh_tail_start) {
            if (small_left) left_end[g] = node.t;
            if (small_right) right_end[g] = node.t;
          }
        }
        if (!any) return finish_level();
      }
    }
    finish_level();
  };
  std::array<double, C> centre{};
  if (a < c && c < b) {
    const double point[1] = {c};
    evaluate(point, std::span<double>(centre.data(), C));
    for (double& v : centre) {
      if (!std::isfinite(v)) v = 0.0;
    }
  }
  for (std::size_t i = 0; i < C; ++i) {
    sum[i] = table.centre_weight * centre[i];
    magnitude[i] = std::abs(sum[i]);
  }
  add_level(table.nodes[0]);
  double step = 1.0;
  TanhSinhIntegrals<C> result;
  std::array<double, C> previous;  // the level before
  for (std::size_t i = 0; i < C; ++i) {
    result.integral[i] = h * sum[i];
    previous[i] = std::numeric_limits<double>::quiet_NaN();
    result.error[i] = std::numeric_limits<double>::infinity();
  }
  for (int level = 1; level <= max_level; ++level) {
    add_level(table.nodes[level]);
    step *= 0.5;
    bool done = true;
    for (std::size_t g = 0; g < groups; ++g) {
      if (!active[g]) continue;
      bool converged = level >= min_level;
      for (std::size_t i = group_begin[g]; i < group_begin[g + 1]; ++i) {
        const double next = h * step * sum[i];
        const double scale = h * step * magnitude[i];
        // Levels 0 to 2 (steps 1 to 1/4) are too coarse for the convergence
        // to show its quadratic rate: there the last change is the estimate.
        result.error[i] = estimate == TanhSinhEstimate::quadratic && level >= 3
                              ? detail::tanh_sinh_error(next, result.integral[i], previous[i], scale)
                              : std::abs(next - result.integral[i]);
        previous[i] = result.integral[i];
        result.integral[i] = next;
        converged = converged && (result.error[i] <= tolerance || result.error[i] <= rounding * scale);
      }
      active[g] = !converged;
      done = done && converged;
    }
    if (done) break;
  }
  result.evaluations = evaluations;
  return result;
}

template <class F>
QuadratureResult tanh_sinh(F&& f, double a, double b, double tolerance,
                           int max_level = tanh_sinh_max_level,
                           double rounding = tanh_sinh_rounding,
                           TanhSinhEstimate estimate = TanhSinhEstimate::last_change, int min_level = 0) {
  const auto result = tanh_sinh_components<1>(f, a, b, tolerance, max_level, rounding, estimate, min_level);
  return {result.integral[0], result.error[0], result.evaluations};
}

// The integral over [a, b] taken in pieces that end at the given break
// points: those strictly inside (a, b), in increasing order, repeats
// dropped. Pieces are integrated left to right and their results added
// (errors and evaluations too). With no break point inside, one piece.
// `singular` lists the integrand's singularities (the break points are
// usually among them): one just beyond a piece's end sets that piece's
// minimum level (tanh_sinh_level_for_singularity). For C functions at once
// as in tanh_sinh_components (Lead too).
template <std::size_t C, std::size_t Lead = C, class F>
TanhSinhIntegrals<C> tanh_sinh_pieces_components(F&& f, double a, double b, std::span<double> breaks,
                                                 std::span<const double> singular, double tolerance,
                                                 int max_level = tanh_sinh_max_level,
                                                 double rounding = tanh_sinh_rounding,
                                                 TanhSinhEstimate estimate = TanhSinhEstimate::last_change) {
  // Keep the points inside, in increasing order (insertion: a handful).
  std::size_t count = 0;
  for (const double x : breaks) {
    if (!(a < x && x < b)) continue;
    std::size_t i = count++;
    for (; i > 0 && breaks[i - 1] > x; --i) breaks[i] = breaks[i - 1];
    breaks[i] = x;
  }
  TanhSinhIntegrals<C> total{};
  double start = a;
  const auto add = [&](double end) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const double s : singular) {
      if (s < start) nearest = std::min(nearest, start - s);
      if (s > end) nearest = std::min(nearest, s - end);
    }
    const int min_level = tanh_sinh_level_for_singularity(nearest / (0.5 * (end - start)));
    const TanhSinhIntegrals<C> piece =
        tanh_sinh_components<C, Lead>(f, start, end, tolerance, max_level, rounding, estimate, min_level);
    for (std::size_t i = 0; i < C; ++i) {
      total.integral[i] += piece.integral[i];
      total.error[i] += piece.error[i];
    }
    total.evaluations += piece.evaluations;
    start = end;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (start < breaks[i]) add(breaks[i]);
  }
  add(b);
  return total;
}

template <class F>
QuadratureResult tanh_sinh_pieces(F&& f, double a, double b, std::span<double> breaks,
                                  std::span<const double> singular, double tolerance,
                                  int max_level = tanh_sinh_max_level, double rounding = tanh_sinh_rounding,
                                  TanhSinhEstimate estimate = TanhSinhEstimate::last_change) {
  const auto result =
      tanh_sinh_pieces_components<1>(f, a, b, breaks, singular, tolerance, max_level, rounding, estimate);
  return {result.integral[0], result.error[0], result.evaluations};
}

}  // namespace caustix
