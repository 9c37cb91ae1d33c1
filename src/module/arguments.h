// Argument parsing and conversions between Python objects and doubles.
//
// Parsing follows the interpreter's own rules for a function whose
// parameters are all positional-or-keyword and required, with its messages
// ("f() takes 3 positional arguments but 4 were given", ...). Conversions
// report failure as false with a Python exception set; the caller adds the
// processing note naming the parameter.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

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

bool to_double(PyObject* object, double& out);
bool to_vector(PyObject* object, std::vector<double>& out);
bool to_string(PyObject* object, std::string& out);

// Coefficients of a limb-darkening law: a sequence of numbers (one band) or
// a sequence of such sequences (bands); `single` says which.
struct Bands {
  std::vector<std::vector<double>> bands;
  bool single = true;
};
bool to_bands(PyObject* object, Bands& out);

// Light curves, one per band, and whether the caller gave one band (its
// curve is then returned alone).
struct BandCurves {
  std::vector<std::vector<double>> curves;
  bool single;
};

// The caller's buffer for a result (the keyword `out`), held while the call
// runs: a writable, C-contiguous buffer of native float64 values, of the
// result's shape. The result is copied into it and it is returned, instead
// of new Python floats.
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
  // The shape the result will have: rows x columns, or columns alone when
  // rows is absent. A buffer of another shape is a ValueError.
  bool check_shape(std::size_t rows, std::size_t columns, bool two_dimensional) const;
  // Copies the result in and returns a new reference to the buffer's object.
  PyObject* fill(const std::vector<double>& values);
  PyObject* fill(const std::vector<std::vector<double>>& rows);
  PyObject* fill(const BandCurves& bands) { return bands.single ? fill(bands.curves[0]) : fill(bands.curves); }

 private:
  PyObject* object_ = nullptr;  // borrowed from the call's arguments
  Py_buffer view_{};
};

// Adds "while processing '<parameter>'" to the pending exception. A fault
// raised by a nested call of this module is resumed instead (see faults.h).
void add_processing_note(const char* parameter);

// New Python objects for results; nullptr with MemoryError set when they
// cannot be allocated.
PyObject* to_python(double value);
PyObject* to_python(const std::vector<double>& values);
PyObject* to_python(const std::vector<std::vector<double>>& curves);
PyObject* to_python(const BandCurves& bands);

}  // namespace caustix::module
