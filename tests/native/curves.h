// Runs a light-curve operation serially into a vector of `size` values: how
// the native tests and the benchmarks call the operations.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/execution.h"

namespace caustix::testing {

template <class Operation, class... Args>
std::vector<double> curve(std::size_t size, Operation&& operation, const Args&... args) {
  std::vector<double> out(size);
  Execution serial;
  const auto outcome = operation(args..., std::span<double>(out), serial);
  if (!outcome) throw std::runtime_error(std::string(outcome.error().text()));
  return out;
}

}  // namespace caustix::testing
