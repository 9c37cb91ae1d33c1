// The call adapter: parse, convert in parameter order, call one operation
// (detached from the interpreter when it computes for long, polling for
// signals), raise its failure or build its Python result.
#pragma once

#include <array>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "module/arguments.h"
#include "module/faults.h"
#include "numerics/interruption.h"
#include "numerics/outcome.h"

namespace caustix::module {

// Parameter kinds: a sequence becomes a vector of doubles, a float a double.
struct Sequence {
  using type = std::vector<double>;
  static bool convert(PyObject* object, type& out) { return to_vector(object, out); }
};
struct Float {
  using type = double;
  static bool convert(PyObject* object, type& out) { return to_double(object, out); }
};
struct Text {
  using type = std::string;
  static bool convert(PyObject* object, type& out) { return to_string(object, out); }
};
struct Coefficients {
  using type = Bands;
  static bool convert(PyObject* object, type& out) { return to_bands(object, out); }
};

// The shape of a light-curve function's result: `rows` curves of
// `columns` values each (two_dimensional), or one curve of `columns`.
struct ResultShape {
  std::size_t rows, columns;
  bool two_dimensional;
};

// Refuses, with MemoryError, a result that could not fit in this machine's
// memory (or the process's address-space limit): its values as doubles
// and, without `out`, as Python floats in a list.
bool check_result_size(const ResultShape& shape, bool python_floats);

void raise_failure(const Failure& failure);

// Calls estimated to compute for less than this stay attached to the
// interpreter: detaching and attaching again costs about 0.1 us alone, and
// up to the interpreter's switch interval (5 ms) when another thread takes
// the lock meanwhile.
inline constexpr double detach_threshold_ns = 5000.0;

// The calling thread during an operation: detached from the interpreter
// (when asked) while the numeric work runs, so that other threads run and,
// in the free-threaded build, stop-the-world pauses need not wait for it.
// poll is an Interruption's poll: it attaches for the moment it runs the
// signal handlers, keeps what a handler raised and detaches again.
// Destruction attaches. No Python object is touched while detached.
class CallingThread {
 public:
  explicit CallingThread(bool detach) noexcept : state_(detach ? PyEval_SaveThread() : nullptr) {}
  CallingThread(const CallingThread&) = delete;
  CallingThread& operator=(const CallingThread&) = delete;
  ~CallingThread() { attach(); }

  void attach() noexcept {
    if (state_ != nullptr) PyEval_RestoreThread(std::exchange(state_, nullptr));
  }

  static bool poll(void* self) noexcept {
    auto& thread = *static_cast<CallingThread*>(self);
    if (thread.state_ != nullptr) PyEval_RestoreThread(thread.state_);
    const bool raised = PyErr_CheckSignals() < 0;
    if (raised) thread.raised_.reset(PyErr_GetRaisedException());
    if (thread.state_ != nullptr) thread.state_ = PyEval_SaveThread();
    return raised;
  }

  // Raises again what a signal handler raised (attached).
  void raise_interruption() noexcept { PyErr_SetRaisedException(raised_.release()); }

 private:
  PyThreadState* state_;
  Ref raised_;  // released and destroyed only while attached
};

// Converts with the kind's conversion; an allocation that fails is a
// MemoryError, which gets the processing note like any conversion error.
template <class Kind>
bool convert(PyObject* object, typename Kind::type& out) {
  try {
    return Kind::convert(object, out);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

// work(values...) estimates the operation's cost in nanoseconds; nullptr
// for an operation that is always short (it then gets no interruption).
// shape(values...) is the result's shape, for the functions whose result is
// a light curve and that take `out` (the signature's one keyword-only
// parameter); nullptr for the others.
template <const Signature& signature, auto operation, auto work, auto shape, class... Kinds>
PyObject* adapt(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr bool takes_out = shape != nullptr;
  std::array<PyObject*, sizeof...(Kinds) + (takes_out ? 1 : 0)> slots;
  if (!parse_arguments(signature, args, nargs, kwnames, slots)) return nullptr;
  // Converted values; vectors already converted are released on every exit.
  std::tuple<typename Kinds::type...> values;
  const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((convert<Kinds>(slots[I], std::get<I>(values)) ||
             (add_processing_note(signature.parameters[I]), false)) &&
            ...);
  }(std::index_sequence_for<Kinds...>{});
  if (!converted) return nullptr;
  OutBuffer out;
  if constexpr (takes_out) {
    if (!out.convert(slots[sizeof...(Kinds)])) {
      add_processing_note("out");
      return nullptr;
    }
    // Before any work: a result that cannot fit, or a buffer of the wrong shape.
    const ResultShape result_shape = std::apply(shape, values);
    if (!check_result_size(result_shape, !out.present())) return nullptr;
    if (out.present() && !out.check_shape(result_shape.rows, result_shape.columns, result_shape.two_dimensional)) {
      add_processing_note("out");
      return nullptr;
    }
  }
  const auto outcome = [&] {
    if constexpr (work == nullptr) {
      return std::apply([](auto&... value) { return operation(std::move(value)...); }, values);
    } else {
      const bool detach = std::apply(work, values) >= detach_threshold_ns;
      CallingThread thread(detach);
      Interruption interruption(&CallingThread::poll, &thread);
      auto result = std::apply(
          [&](auto&... value) { return operation(std::move(value)..., interruption); }, values);
      thread.attach();
      if (!result && result.error().type == ErrorType::interrupted) thread.raise_interruption();
      return result;
    }
  }();
  if (!outcome) {
    if (outcome.error().type != ErrorType::interrupted) raise_failure(outcome.error());
    return nullptr;
  }
  if constexpr (takes_out) {
    if (out.present()) return out.fill(*outcome);
  }
  return to_python(*outcome);
}

// The fast-call entry point of one public function, behind the fault barrier.
template <const Signature& signature, auto operation, auto work, auto shape, class... Kinds>
PyObject* entry(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept {
  return fault_barrier<PyObject*>(nullptr, [&] {
    return adapt<signature, operation, work, shape, Kinds...>(args, nargs, kwnames);
  });
}

}  // namespace caustix::module
