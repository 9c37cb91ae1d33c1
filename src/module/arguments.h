// Argument parsing and conversions between Python objects and doubles.
//
// Parsing follows the interpreter's own rules for a function whose
// parameters are all positional-or-keyword and required, with its messages
// ("f() takes 3 positional arguments but 4 were given", ...). Conversions
// report failure as false with a Python exception set; the caller adds the
// processing note naming the parameter.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "module/faults.h"
#include "module/python.h"

namespace caustix::module {

// A function's parameters: positional-or-keyword ones, all required, then
// keyword-only ones, all optional.
struct Signature {
  const char* name;
  std::span<const char* const> parameters;
  std::span<const char* const> keyword_only = {};
};

// Fills slots[i] with a borrowed reference for every parameter, positional
// ones first (nullptr for an absent keyword-only one). On failure raises the
// parser's TypeError and returns false.
bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> slots);

// What float() accepts, but for complex numbers (numbers.Complex that are
// not numbers.Real), whose imaginary part would be dropped.
bool to_double(const ModuleState& state, PyObject* object, double& out);
bool to_string(PyObject* object, std::string& out);

// A sequence argument's values. A one-dimensional, C-contiguous buffer of
// native float64 (a NumPy array, array.array('d'), a memoryview of one) is
// read in place: its buffer is held until the call ends, when it is
// released (attached). Any other sequence is converted into a vector of its
// own, one item at a time.
class Doubles {
 public:
  Doubles() = default;
  Doubles(const Doubles&) = delete;
  Doubles& operator=(const Doubles&) = delete;
  ~Doubles();

  std::span<const double> span() const noexcept { return borrowed_ ? borrowed_values_ : std::span<const double>(owned_); }
  std::size_t size() const noexcept { return span().size(); }
  // A copy of the values of its own instead of the caller's buffer: for an
  // `out` that shares its memory.
  void own();

 private:
  friend bool to_doubles(const ModuleState&, PyObject*, Doubles&);
  std::vector<double> owned_;
  std::span<const double> borrowed_values_;
  Py_buffer view_{};
  bool borrowed_ = false;
};

// Strings, None and objects that are no sequence (generators, sets, dicts)
// are TypeErrors; so are complex numbers and buffers of them. Polls for
// signals every 65536 items of a long sequence.
bool to_doubles(const ModuleState& state, PyObject* object, Doubles& out);

// Coefficients of a limb-darkening law: a sequence of numbers (one band) or
// a sequence of such sequences (bands); `single` says which.
struct Bands {
  std::vector<std::vector<double>> bands;
  bool single = true;
};
bool to_bands(const ModuleState& state, PyObject* object, Bands& out);

// The shape of a result: up to three dimensions, row-major.
struct ResultShape {
  std::size_t ndim;
  std::array<std::size_t, 3> dims;
  std::size_t size() const noexcept {
    std::size_t n = 1;
    for (std::size_t i = 0; i < ndim; ++i) n *= dims[i];
    return n;
  }
};

// The caller's buffer for a result (the keyword `out`): a writable,
// C-contiguous buffer of native float64 values, of the result's shape. It is
// requested once, every property is checked on that one view, and the
// results are written through it; it is held until the call ends.
class OutBuffer {
 public:
  OutBuffer() = default;
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  ~OutBuffer();

  // From the argument: nullptr or None leave it absent; anything but a
  // writable, C-contiguous float64 buffer is a TypeError.
  bool convert(PyObject* object);
  bool present() const noexcept { return object_ != nullptr; }
  // A buffer of another shape than the result's is a ValueError.
  bool check_shape(const ResultShape& shape) const;
  std::span<double> span() const noexcept {
    return {static_cast<double*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(double)};
  }
  bool overlaps(std::span<const double> values) const noexcept;
  // A new reference to the buffer's object, the call's result.
  PyObject* result() const noexcept { return Py_NewRef(object_); }

 private:
  PyObject* object_ = nullptr;  // borrowed from the call's arguments
  Py_buffer view_{};
};

// Adds "while processing '<parameter>'" to the pending exception. A fault
// raised by a nested call of this module is resumed instead (see faults.h).
void add_processing_note(const ModuleState& state, const char* parameter);

// New Python objects for results; nullptr with MemoryError set when they
// cannot be allocated. Values of a shape become nested lists of floats.
PyObject* to_python(double value);
PyObject* to_python(std::span<const double> values, const ResultShape& shape);

}  // namespace caustix::module
