#include "module/arguments.h"

#include <bit>
#include <cstring>
#include <format>
#include <new>
#include <stdexcept>
#include <string>

#include "module/faults.h"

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

// A complex number, or an object that converts to one but is no real
// number (NumPy's complex scalars, whose float conversion would drop the
// imaginary part with only a warning).
bool is_complex(PyObject* object) {
  if (PyComplex_Check(object)) return true;
  if (PyLong_Check(object) || PyFloat_Check(object)) return false;
  const int has = PyObject_HasAttrStringWithError(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__complex__");
  if (has < 0) PyErr_Clear();
  return has > 0;
}

}  // namespace

bool to_double(PyObject* object, double& out) {
  if (PyFloat_CheckExact(object)) {
    out = PyFloat_AS_DOUBLE(object);
    return true;
  }
  if (is_complex(object)) {
    PyErr_Format(PyExc_TypeError, "must be real number, not %T", object);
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

// Reads a one-dimensional, C-contiguous buffer of native doubles directly.
// Returns false, with no exception set, for any other buffer: the caller
// then iterates, which gives the same values one Python float at a time.
bool read_double_buffer(PyObject* object, std::vector<double>& out) {
  if (!may_expose_doubles(object)) return false;
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
    PyErr_Clear();
    return false;
  }
  const bool doubles = view.ndim == 1 && view.itemsize == sizeof(double) && view.format != nullptr &&
                       std::strcmp(view.format, "d") == 0;
  if (doubles) {
    const auto* first = static_cast<const double*>(view.buf);
    try {
      out.assign(first, first + view.len / static_cast<Py_ssize_t>(sizeof(double)));
    } catch (...) {
      PyBuffer_Release(&view);
      throw;
    }
  }
  PyBuffer_Release(&view);
  return doubles;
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

}  // namespace

bool to_vector(PyObject* object, std::vector<double>& out) {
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
  if (read_double_buffer(object, out)) return true;
  if (is_complex_buffer(object)) {
    PyErr_SetString(PyExc_TypeError, "must be real number, not complex");
    return false;
  }
  // The reported length is only a capacity hint: a failing or lying __len__
  // does not change what the iteration yields.
  const Py_ssize_t hint = PyObject_Size(object);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    try {
      out.reserve(static_cast<std::size_t>(hint));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  PyObject* iterator = PyObject_GetIter(object);
  if (iterator == nullptr) return false;
  bool ok = true;
  for (;;) {
    PyObject* item = nullptr;
    const int status = PyIter_NextItem(iterator, &item);
    if (status == 0) break;
    if (status < 0) {
      ok = false;
      break;
    }
    double value;
    ok = to_double(item, value);
    Py_DECREF(item);
    if (!ok) break;
    try {
      out.push_back(value);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      ok = false;
      break;
    }
  }
  Py_DECREF(iterator);
  if (!ok) std::vector<double>().swap(out);
  return ok;
}

void add_processing_note(const char* parameter) {
  resume_fault_from_python();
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

PyObject* to_python(const std::vector<double>& values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* value = PyFloat_FromDouble(values[i]);
    if (value == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), value);
  }
  return list.release();
}

PyObject* to_python(const std::vector<std::vector<double>>& curves) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(curves.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < curves.size(); ++i) {
    PyObject* curve = to_python(curves[i]);
    if (curve == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), curve);
  }
  return list.release();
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
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "out must be %s, and %T does not give its layout", wanted, object);
    return false;
  }
  const char* format = view.format != nullptr ? view.format : "B";
  const bool doubles = view.itemsize == sizeof(double) &&
                       (std::strcmp(format, "d") == 0 || std::strcmp(format, "@d") == 0 ||
                        std::strcmp(format, "=d") == 0 ||
                        (std::endian::native == std::endian::little && std::strcmp(format, "<d") == 0));
  const bool readonly = view.readonly != 0, contiguous = PyBuffer_IsContiguous(&view, 'C') != 0;
  PyBuffer_Release(&view);
  if (readonly) {
    PyErr_Format(PyExc_TypeError, "out must be %s, but this %T is read-only", wanted, object);
    return false;
  }
  if (!doubles) {
    PyErr_Format(PyExc_TypeError, "out must be %s, not of format '%s'", wanted, format);
    return false;
  }
  if (!contiguous) {
    PyErr_Format(PyExc_TypeError, "out must be %s, but this %T is not C-contiguous", wanted, object);
    return false;
  }
  if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS) < 0) return false;
  object_ = object;
  return true;
}

bool OutBuffer::check_shape(std::size_t rows, std::size_t columns, bool two_dimensional) const {
  const int ndim = two_dimensional ? 2 : 1;
  const bool fits = view_.ndim == ndim && (two_dimensional ? static_cast<std::size_t>(view_.shape[0]) == rows &&
                                                                 static_cast<std::size_t>(view_.shape[1]) == columns
                                                           : static_cast<std::size_t>(view_.shape[0]) == columns);
  if (fits) return true;
  std::string got = "(";
  for (int i = 0; i < view_.ndim; ++i) got += std::to_string(view_.shape[i]) + (view_.ndim == 1 ? "," : i + 1 < view_.ndim ? ", " : "");
  got += ")";
  const std::string want = two_dimensional ? std::format("({}, {})", rows, columns) : std::format("({},)", columns);
  PyErr_Format(PyExc_ValueError, "out has shape %s, but the result has shape %s", got.c_str(), want.c_str());
  return false;
}

PyObject* OutBuffer::fill(const std::vector<double>& values) {
  if (!values.empty()) std::memcpy(view_.buf, values.data(), values.size() * sizeof(double));
  return Py_NewRef(object_);
}

PyObject* OutBuffer::fill(const std::vector<std::vector<double>>& rows) {
  auto* at = static_cast<double*>(view_.buf);
  for (const auto& row : rows) {
    if (!row.empty()) std::memcpy(at, row.data(), row.size() * sizeof(double));
    at += row.size();
  }
  return Py_NewRef(object_);
}

PyObject* to_python(const BandCurves& bands) {
  return bands.single ? to_python(bands.curves[0]) : to_python(bands.curves);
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

bool to_bands(PyObject* object, Bands& out) {
  // Sequences of sequences are bands; anything else is one band of numbers.
  // A string is refused by to_vector either way.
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
  if (out.single) {
    out.bands.resize(1);
    return to_vector(object, out.bands[0]);
  }
  Ref iterator(PyObject_GetIter(object));
  if (!iterator) return false;
  for (;;) {
    PyObject* item = nullptr;
    const int status = PyIter_NextItem(iterator.get(), &item);
    if (status == 0) return true;
    if (status < 0) return false;
    Ref band(item);
    out.bands.emplace_back();
    if (!to_vector(band.get(), out.bands.back())) return false;
  }
}

}  // namespace caustix::module
