#include "module/arguments.h"

#include <bit>
#include <cstring>
#include <format>
#include <new>
#include <stdexcept>
#include <string>

namespace caustix::module {

namespace {

// 'a', 'a' and 'b', 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += '\'';
    text += names[i];
    text += '\'';
  }
  return text;
}

}  // namespace

bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::span<PyObject*> slots) {
  const auto count = static_cast<Py_ssize_t>(signature.parameters.size());
  const auto keyword_count = static_cast<Py_ssize_t>(signature.keyword_only.size());
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given",
                 signature.name, count, nargs);
    return false;
  }
  for (auto& slot : slots) slot = nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t j = 0; j < nkw; ++j) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, j);
    Py_ssize_t match = -1;
    for (Py_ssize_t i = 0; i < count + keyword_count && match < 0; ++i) {
      const char* name = i < count ? signature.parameters[i] : signature.keyword_only[i - count];
      if (PyUnicode_EqualToUTF8(keyword, name)) match = i;
    }
    if (match < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name,
                   keyword);
      return false;
    }
    if (slots[match] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.name,
                   match < count ? signature.parameters[match] : signature.keyword_only[match - count]);
      return false;
    }
    slots[match] = args[nargs + j];
  }

  if (nargs < count) {
    std::vector<const char*> missing;
    for (Py_ssize_t i = nargs; i < count; ++i) {
      if (slots[i] == nullptr) missing.push_back(signature.parameters[i]);
    }
    if (missing.size() == 1) {
      PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: %s",
                   signature.name, quoted_list(missing).c_str());
      return false;
    }
    if (!missing.empty()) {
      PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional arguments: %s",
                   signature.name, missing.size(), quoted_list(missing).c_str());
      return false;
    }
  }
  return true;
}

namespace {

// A complex number that is no real number: complex itself, or a
// numbers.Complex that is not a numbers.Real (NumPy's complex scalars, whose
// float conversion would drop the imaginary part with only a warning).
// Every numbers.Real (Fraction, NumPy's integers and floats) and every other
// object that float() accepts (Decimal) is a real number. -1 with the
// exception set when the check itself fails (a signal handler that raised
// while an ABC's Python code ran, say).
int is_complex(const ModuleState& state, PyObject* object) {
  if (PyComplex_Check(object)) return 1;
  if (PyLong_Check(object) || PyFloat_Check(object)) return 0;
  const int complex = PyObject_IsInstance(object, state.complex_abc);
  if (complex <= 0) return complex;
  const int real = PyObject_IsInstance(object, state.real_abc);
  return real < 0 ? -1 : real == 0;
}

}  // namespace

bool to_double(const ModuleState& state, PyObject* object, double& out) {
  if (PyFloat_CheckExact(object)) {
    out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  const int complex = is_complex(state, object);
  if (complex != 0) {
    if (complex > 0) PyErr_Format(PyExc_TypeError, "must be real number, not %T", object);
    return false;
  }
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

namespace {

// NumPy arrays, array.array and memoryview of exactly these types (not
// subclasses, which may override iteration) can hand over their doubles.
bool may_expose_doubles(PyObject* object) {
  if (Py_IS_TYPE(object, &PyMemoryView_Type)) return true;
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.ndarray") == 0 || std::strcmp(name, "array.array") == 0;
}

bool is_native_double(const char* format) {
  if (format == nullptr) return false;
  return std::strcmp(format, "d") == 0 || std::strcmp(format, "@d") == 0 || std::strcmp(format, "=d") == 0 ||
         (std::endian::native == std::endian::little && std::strcmp(format, "<d") == 0);
}

// Whether the object is a buffer of complex numbers (struct format Z...).
bool is_complex_buffer(PyObject* object) {
  if (!PyObject_CheckBuffer(object)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_FORMAT | PyBUF_STRIDES) < 0) {
    PyErr_Clear();
    return false;
  }
  const bool complex = view.format != nullptr && std::strchr(view.format, 'Z') != nullptr;
  PyBuffer_Release(&view);
  return complex;
}

// Items between two polls for signals while a long sequence is converted.
constexpr std::size_t items_between_polls = 65536;

}  // namespace

Doubles::~Doubles() {
  if (borrowed_) PyBuffer_Release(&view_);
}

void Doubles::own() {
  if (!borrowed_) return;
  owned_.assign(borrowed_values_.begin(), borrowed_values_.end());
  borrowed_ = false;
  PyBuffer_Release(&view_);
}

bool to_doubles(const ModuleState& state, PyObject* object, Doubles& out) {
  if (PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_UNICODE_SUBCLASS)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be converted to a vector of floats");
    return false;
  }
  if (!PySequence_Check(object)) {
    if (object == Py_None) {
      PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'Sequence'");
    } else {
      PyObject* name = PyType_GetQualName(Py_TYPE(object));
      if (name == nullptr) return false;
      PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'Sequence'", name);
      Py_DECREF(name);
    }
    return false;
  }
  // One request of the buffer; every property is checked on the view that
  // is then read.
  if (may_expose_doubles(object)) {
    if (PyObject_GetBuffer(object, &out.view_, PyBUF_FORMAT | PyBUF_ND) == 0) {
      if (out.view_.ndim == 1 && out.view_.itemsize == sizeof(double) && is_native_double(out.view_.format)) {
        out.borrowed_ = true;
        out.borrowed_values_ = {static_cast<const double*>(out.view_.buf),
                                static_cast<std::size_t>(out.view_.len) / sizeof(double)};
        return true;
      }
      PyBuffer_Release(&out.view_);
    } else {
      PyErr_Clear();
    }
  }
  if (is_complex_buffer(object)) {
    PyErr_SetString(PyExc_TypeError, "must be real number, not complex");
    return false;
  }
  std::vector<double>& values = out.owned_;
  // The reported length is only a capacity hint: a failing or lying __len__
  // does not change what the iteration yields.
  const Py_ssize_t hint = PyObject_Size(object);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    try {
      values.reserve(static_cast<std::size_t>(hint));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  Ref iterator(PyObject_GetIter(object));
  if (!iterator) return false;
  bool ok = true;
  for (std::size_t count = 1;; ++count) {
    if (count % items_between_polls == 0 && PyErr_CheckSignals() < 0) {
      ok = false;
      break;
    }
    PyObject* item = nullptr;
    const int status = PyIter_NextItem(iterator.get(), &item);
    if (status == 0) break;
    if (status < 0) {
      ok = false;
      break;
    }
    double value;
    ok = to_double(state, item, value);
    Py_DECREF(item);
    if (!ok) break;
    try {
      values.push_back(value);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      ok = false;
      break;
    }
  }
  if (!ok) std::vector<double>().swap(values);
  return ok;
}

void add_processing_note(const ModuleState& state, const char* parameter) {
  resume_fault_from_python(state);
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  PyObject* note = PyUnicode_FromFormat("while processing '%s'", parameter);
  PyObject* done = note == nullptr ? nullptr : PyObject_CallMethod(exc, "add_note", "O", note);
  // A note that cannot be added is dropped; the conversion error stands.
  if (done == nullptr) PyErr_Clear();
  Py_XDECREF(done);
  Py_XDECREF(note);
  PyErr_SetRaisedException(exc);
}

PyObject* to_python(double value) { return PyFloat_FromDouble(value); }

namespace {

// Nested lists of the values of dimensions dims[0..ndim), row-major from at.
PyObject* nested_list(const double* at, const std::size_t* dims, std::size_t ndim) {
  std::size_t stride = 1;  // values per item of the outermost dimension
  for (std::size_t i = 1; i < ndim; ++i) stride *= dims[i];
  Ref list(PyList_New(static_cast<Py_ssize_t>(dims[0])));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < dims[0]; ++i) {
    PyObject* item = ndim == 1 ? PyFloat_FromDouble(at[i]) : nested_list(at + i * stride, dims + 1, ndim - 1);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace

PyObject* to_python(std::span<const double> values, const ResultShape& shape) {
  return nested_list(values.data(), shape.dims.data(), shape.ndim);
}

OutBuffer::~OutBuffer() {
  if (object_ != nullptr) PyBuffer_Release(&view_);
}

bool OutBuffer::convert(PyObject* object) {
  if (object == nullptr || object == Py_None) return true;
  constexpr const char* wanted = "a writable, C-contiguous buffer of float64";
  if (!PyObject_CheckBuffer(object)) {
    PyErr_Format(PyExc_TypeError, "out must be %s (a NumPy array, array.array('d')), not %T", wanted, object);
    return false;
  }
  // Requested once, read-only views allowed so that a read-only buffer gets
  // its own message; the view's readonly flag says whether it may be written.
  if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "out must be %s, and %T does not give its layout", wanted, object);
    return false;
  }
  const char* format = view_.format != nullptr ? view_.format : "B";
  const bool doubles = view_.itemsize == sizeof(double) && is_native_double(format);
  const bool contiguous = PyBuffer_IsContiguous(&view_, 'C') != 0;
  const auto refuse = [&](const char* problem) {
    const std::string message = std::format("out must be {}, {}", wanted, problem);
    PyBuffer_Release(&view_);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  };
  if (view_.readonly) return refuse(std::format("but this {} is read-only", Py_TYPE(object)->tp_name).c_str());
  if (!doubles) return refuse(std::format("not of format '{}'", format).c_str());
  if (!contiguous) return refuse(std::format("but this {} is not C-contiguous", Py_TYPE(object)->tp_name).c_str());
  object_ = object;
  return true;
}

bool OutBuffer::check_shape(const ResultShape& shape) const {
  bool fits = static_cast<std::size_t>(view_.ndim) == shape.ndim;
  for (std::size_t i = 0; fits && i < shape.ndim; ++i) {
    fits = view_.shape != nullptr && static_cast<std::size_t>(view_.shape[i]) == shape.dims[i];
  }
  // The view's length agrees with its shape (checked by its contiguity); the
  // values are written through it, so it must hold exactly the result.
  fits = fits && static_cast<std::size_t>(view_.len) == shape.size() * sizeof(double);
  if (fits) return true;
  const auto describe = [](std::size_t ndim, const auto& dim) {
    std::string text = "(";
    for (std::size_t i = 0; i < ndim; ++i) text += std::to_string(dim(i)) + (ndim == 1 ? "," : i + 1 < ndim ? ", " : "");
    return text + ")";
  };
  const std::string got = describe(static_cast<std::size_t>(view_.ndim), [&](std::size_t i) {
    return view_.shape != nullptr ? static_cast<std::size_t>(view_.shape[i]) : static_cast<std::size_t>(view_.len);
  });
  const std::string want = describe(shape.ndim, [&](std::size_t i) { return shape.dims[i]; });
  PyErr_Format(PyExc_ValueError, "out has shape %s, but the result has shape %s", got.c_str(), want.c_str());
  return false;
}

bool OutBuffer::overlaps(std::span<const double> values) const noexcept {
  if (values.empty() || view_.len == 0) return false;
  const auto* begin = static_cast<const char*>(view_.buf);
  const auto* other = reinterpret_cast<const char*>(values.data());
  return other < begin + view_.len && begin < other + values.size_bytes();
}

bool to_string(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "must be str, not %T", object);
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool to_bands(const ModuleState& state, PyObject* object, Bands& out) {
  // Sequences of sequences are bands; anything else is one band of numbers.
  // A string is refused by to_doubles either way.
  out.single = true;
  if (!PyUnicode_Check(object) && PySequence_Check(object) && !PyObject_CheckBuffer(object)) {
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) {
      PyErr_Clear();
    } else if (size > 0) {
      Ref first(PySequence_GetItem(object, 0));
      if (!first) return false;
      out.single = !(PySequence_Check(first.get()) && !PyUnicode_Check(first.get()));
    }
  } else if (PyObject_CheckBuffer(object) && !PyUnicode_Check(object)) {
    // A two-dimensional array holds one band per row.
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_STRIDES) == 0) {
      out.single = view.ndim < 2;
      PyBuffer_Release(&view);
    } else {
      PyErr_Clear();
    }
  }
  const auto convert_band = [&](PyObject* band) {
    Doubles values;
    if (!to_doubles(state, band, values)) return false;
    const auto span = values.span();
    out.bands.emplace_back(span.begin(), span.end());
    return true;
  };
  if (out.single) return convert_band(object);
  Ref iterator(PyObject_GetIter(object));
  if (!iterator) return false;
  for (;;) {
    PyObject* item = nullptr;
    const int status = PyIter_NextItem(iterator.get(), &item);
    if (status == 0) return true;
    if (status < 0) return false;
    Ref band(item);
    if (!convert_band(band.get())) return false;
  }
}

}  // namespace caustix::module
