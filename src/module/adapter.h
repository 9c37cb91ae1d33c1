// The call adapter: parse, convert in parameter order, run one operation
// (how it runs is decided here, once: see CallingThread and
// numerics/execution.h), raise its failure or build its Python result.
#pragma once

#include <array>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "module/arguments.h"
#include "module/faults.h"
#include "numerics/execution.h"
#include "numerics/outcome.h"

namespace caustix::module {

// Parameter kinds: how an argument is converted, and into what.
struct Sequence {
  using type = Doubles;
  static bool convert(const ModuleState& state, PyObject* object, type& out) {
    return to_doubles(state, object, out);
  }
};
struct Float {
  using type = double;
  static bool convert(const ModuleState& state, PyObject* object, type& out) {
    return to_double(state, object, out);
  }
};
struct Text {
  using type = std::string;
  static bool convert(const ModuleState&, PyObject* object, type& out) { return to_string(object, out); }
};
struct Coefficients {
  using type = Bands;
  static bool convert(const ModuleState& state, PyObject* object, type& out) {
    return to_bands(state, object, out);
  }
};

// Refuses, with MemoryError, a result that could not fit in this machine's
// memory (or the process's address-space limit): its values as doubles
// and, without `out`, as Python floats in lists.
bool check_result_size(const ResultShape& shape, bool python_floats);

void raise_failure(const Failure& failure);

// Calls estimated to compute for less than this stay attached to the
// interpreter and compute on the calling thread alone: detaching and
// attaching again costs about 0.1 us, and up to the interpreter's switch
// interval (5 ms) when another thread takes the lock meanwhile.
inline constexpr double detach_threshold_ns = 5000.0;

// The calling thread of a long call: detached from the interpreter while
// the numeric work runs, so that other threads run and, in the free-threaded
// build, stop-the-world pauses need not wait for it; only then may it enter
// the pool. poll is the Execution's poll: it attaches for the moment it runs
// the signal handlers, keeps what a handler raised and detaches again.
// Destruction attaches. No Python object is touched while detached.
class CallingThread {
 public:
  CallingThread() noexcept : state_(PyEval_SaveThread()) {}
  CallingThread(const CallingThread&) = delete;
  CallingThread& operator=(const CallingThread&) = delete;
  ~CallingThread() { attach(); }

  void attach() noexcept {
    if (state_ != nullptr) PyEval_RestoreThread(std::exchange(state_, nullptr));
  }

  static bool poll(void* self) noexcept {
    auto& thread = *static_cast<CallingThread*>(self);
    PyEval_RestoreThread(thread.state_);
    const bool raised = PyErr_CheckSignals() < 0;
    if (raised) thread.raised_.reset(PyErr_GetRaisedException());
    thread.state_ = PyEval_SaveThread();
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
bool convert(const ModuleState& state, PyObject* object, typename Kind::type& out) {
  try {
    return Kind::convert(state, object, out);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

// What the operations see of a converted value: a sequence's doubles as a
// span, every other value as it is.
inline std::span<const double> argument(const Doubles& values) noexcept { return values.span(); }
template <class T>
const T& argument(const T& value) noexcept {
  return value;
}

inline void own_if_shared(const OutBuffer& out, Doubles& values) {
  if (out.overlaps(values.span())) values.own();
}
template <class T>
void own_if_shared(const OutBuffer&, T&) {}

// Converts slots[0..] into values, in parameter order; the first failure
// gets its parameter's note and ends the conversion.
template <class... Kinds>
bool convert_arguments(const ModuleState& state, const Signature& signature, std::span<PyObject* const> slots,
                       std::tuple<typename Kinds::type...>& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((convert<Kinds>(state, slots[I], std::get<I>(values)) ||
             (add_processing_note(state, signature.parameters[I]), false)) &&
            ...);
  }(std::index_sequence_for<Kinds...>{});
}

// Writes the first double of every page of a long call's result, in chunks
// that the call can be interrupted between: a fresh buffer's pages are
// zeroed by the kernel at their first write (2 MB at once where it backs
// them with huge pages), and a chunk of a call with many bands writes into
// every row of the result, so that the first chunk would otherwise wait for
// the whole buffer to be zeroed (half a second for 800 MB on a loaded
// machine, seconds under memory pressure) without a chance to stop. The
// values written are overwritten by the call; false when it was stopped.
inline bool touch_pages(std::span<double> result, Execution& execution) {
  constexpr std::size_t per_page = 4096 / sizeof(double), per_chunk = 64 * per_page;
  return execution.for_each_chunk(result.size(), per_chunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; i += per_page) result[i] = 0.0;
  });
}

// operation(values..., result, execution) fills `result`, a span of
// shape(values...) doubles, row-major, and returns Outcome<void>.
// work(values...) estimates its cost in nanoseconds: a long call detaches,
// computes on the pool and polls for signals; a short one runs attached on
// the calling thread. The result goes into `out`, the signature's one
// keyword-only parameter, when it is given, else into new lists.
template <const Signature& signature, auto operation, auto work, auto shape, class... Kinds>
PyObject* adapt(const ModuleState& state, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, sizeof...(Kinds) + 1> slots;
  if (!parse_arguments(signature, args, nargs, kwnames, slots)) return nullptr;
  // Converted values; buffers and vectors are released on every exit.
  std::tuple<typename Kinds::type...> values;
  if (!convert_arguments<Kinds...>(state, signature, slots, values)) return nullptr;
  OutBuffer out;
  if (!out.convert(slots[sizeof...(Kinds)])) {
    add_processing_note(state, "out");
    return nullptr;
  }
  // Before any work: a result that cannot fit, or a buffer of the wrong shape.
  const auto arguments = [&](auto&& f) {
    return std::apply([&](auto&... value) { return f(argument(value)...); }, values);
  };
  const ResultShape result_shape = arguments(shape);
  if (!check_result_size(result_shape, !out.present())) return nullptr;
  if (out.present()) {
    if (!out.check_shape(result_shape)) {
      add_processing_note(state, "out");
      return nullptr;
    }
    // Inputs read in place must not change while the results are written.
    std::apply([&](auto&... value) { (own_if_shared(out, value), ...); }, values);
  }
  // Without `out`, room for the values, left uninitialised: its pages are
  // touched as the chunks write them, while the call can be interrupted.
  std::unique_ptr<double[]> storage;
  if (!out.present()) storage.reset(new double[result_shape.size()]);
  const std::span<double> result =
      out.present() ? out.span() : std::span<double>(storage.get(), result_shape.size());
  const auto run = [&](Execution& execution) {
    return arguments([&](const auto&... value) { return operation(value..., result, execution); });
  };
  Outcome<void> outcome;
  if (arguments(work) < detach_threshold_ns) {
    Execution serial;
    outcome = run(serial);
  } else {
    CallingThread thread;
    Execution execution(true, &CallingThread::poll, &thread);
    outcome = touch_pages(result, execution) ? run(execution) : Outcome<void>(interrupted());
    thread.attach();
    if (!outcome && outcome.error().type == ErrorType::interrupted) thread.raise_interruption();
  }
  if (!outcome) {
    if (outcome.error().type != ErrorType::interrupted) raise_failure(outcome.error());
    return nullptr;
  }
  return out.present() ? out.result() : to_python(result, result_shape);
}

// A function of a few numbers with one number as its result, always short:
// operation(values...) returns Outcome<double>.
template <const Signature& signature, auto operation, class... Kinds>
PyObject* adapt_value(const ModuleState& state, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, sizeof...(Kinds)> slots;
  if (!parse_arguments(signature, args, nargs, kwnames, slots)) return nullptr;
  std::tuple<typename Kinds::type...> values;
  if (!convert_arguments<Kinds...>(state, signature, slots, values)) return nullptr;
  const Outcome<double> outcome = std::apply(operation, values);
  if (!outcome) {
    raise_failure(outcome.error());
    return nullptr;
  }
  return to_python(*outcome);
}

// The fast-call entry point of one public function, behind the fault
// barrier; self is the module.
template <const Signature& signature, auto operation, auto work, auto shape, class... Kinds>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  const ModuleState& state = module_state(module);
  return fault_barrier<PyObject*>(state, nullptr, [&] {
    return adapt<signature, operation, work, shape, Kinds...>(state, args, nargs, kwnames);
  });
}

template <const Signature& signature, auto operation, class... Kinds>
PyObject* value_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  const ModuleState& state = module_state(module);
  return fault_barrier<PyObject*>(state, nullptr, [&] {
    return adapt_value<signature, operation, Kinds...>(state, args, nargs, kwnames);
  });
}

}  // namespace caustix::module
