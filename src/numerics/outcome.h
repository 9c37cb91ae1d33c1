// Result-or-failure values shared by the kernels and light-curve operations.
//
// A failure is an ordinary value until it reaches the module boundary: it
// names the Python exception type the boundary will raise and carries the
// message text. The kernels' messages are fixed texts with static storage,
// so building or dropping their failures allocates nothing; a message made
// at run time (naming an argument's entry) is held as a string.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace caustix {

// interrupted: the caller's poll asked the operation to stop (a signal
// handler raised); the boundary raises what the handler raised.
enum class ErrorType { runtime_error, value_error, interrupted };

struct Failure {
  ErrorType type;
  std::string_view message;   // a fixed text
  std::string formatted = {};  // a text made at run time; used when not empty

  std::string_view text() const noexcept { return formatted.empty() ? message : std::string_view(formatted); }
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> runtime_failure(std::string_view message) noexcept {
  return std::unexpected(Failure{ErrorType::runtime_error, message});
}

inline std::unexpected<Failure> value_failure(std::string text) {
  return std::unexpected(Failure{ErrorType::value_error, {}, std::move(text)});
}

inline std::unexpected<Failure> interrupted() noexcept {
  return std::unexpected(Failure{ErrorType::interrupted, "interrupted"});
}

}  // namespace caustix
