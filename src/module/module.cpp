// The extension module caustix: its definition, the execution step that
// registers the public functions, and their entry points.
#include "kernels/ring.h"
#include "lightcurves/flux_map.h"
#include "lightcurves/limb_darkened.h"
#include "lightcurves/uniform.h"
#include "module/adapter.h"
#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <format>
#include <string>

namespace caustix::module {

namespace {

constexpr const char* light_curve_parameters[] = {"l", "re", "rstar"};
constexpr const char* ring_parameters[] = {"l", "r", "re", "rstar"};
constexpr const char* flux_map_parameters[] = {"l", "re", "rstar", "bl", "bf"};
constexpr const char* law_parameters[] = {"l", "re", "rstar", "law", "coefficients"};
constexpr const char* out_parameter[] = {"out"};

constexpr Signature witt_mao_signature{"witt_mao_magnification", light_curve_parameters, out_parameter};
constexpr Signature integrated_witt_mao_signature{"integrated_witt_mao_magnification", light_curve_parameters,
                                                  out_parameter};
constexpr Signature integrated_heyrovsky_signature{"integrated_heyrovsky_magnification", light_curve_parameters,
                                                   out_parameter};
constexpr Signature multi_witt_mao_signature{"multi_witt_mao_magnification", light_curve_parameters,
                                             out_parameter};
constexpr Signature heyrovsky_signature{"heyrovsky_magnification", ring_parameters};
constexpr Signature integrated_flux_map_witt_mao_signature{"integrated_flux_map_witt_mao_magnification",
                                                           flux_map_parameters, out_parameter};
constexpr Signature integrated_flux_map_heyrovsky_signature{"integrated_flux_map_heyrovsky_magnification",
                                                            flux_map_parameters, out_parameter};
constexpr Signature discrete_flux_map_signature{"discrete_flux_map_heyrovsky_magnification", flux_map_parameters,
                                                out_parameter};
constexpr Signature limb_darkened_signature{"limb_darkened_magnification", law_parameters, out_parameter};

using Vector = std::vector<double>;

// Estimated costs in nanoseconds, from the converted arguments (make bench
// on the development machine, rounded down): they decide whether a call
// detaches from the interpreter.
double uniform_work(const Vector& l, double, double) { return 10.0 * l.size(); }
double multi_work(const Vector& l, const Vector& re, const Vector& rstar) {
  return 10.0 * l.size() * re.size() * rstar.size();
}
double integrated_work(const Vector& l, double, double) { return 1000.0 * l.size(); }
double flux_map_work(const Vector& l, double, double, const Vector& bl, const Vector&) {
  return 2000.0 + (500.0 + 30.0 * bl.size()) * l.size();
}
double discrete_work(const Vector& l, double, double, const Vector& bl, const Vector&) {
  return 40.0 * l.size() * bl.size();
}
double law_work(const Vector& l, double, double, const std::string&, const Bands&) { return 1000.0 * l.size(); }

// The shapes of the results, for `out`.
ResultShape curve_shape(const Vector& l, double, double) { return {1, l.size(), false}; }
ResultShape multi_shape(const Vector& l, const Vector& re, const Vector& rstar) {
  return {re.size() * rstar.size(), l.size(), true};
}
ResultShape flux_map_shape(const Vector& l, double, double, const Vector&, const Vector&) {
  return {1, l.size(), false};
}
ResultShape law_shape(const Vector& l, double, double, const std::string&, const Bands& bands) {
  return {bands.single ? 1 : bands.bands.size(), l.size(), !bands.single};
}

// The law operation with the bands' form kept for the result.
Outcome<BandCurves> limb_darkened_bands(Vector l, double re, double rstar, std::string law, Bands bands,
                                        Interruption& interruption) {
  auto curves =
      limb_darkened_magnification(std::move(l), re, rstar, law, std::move(bands.bands), interruption);
  if (!curves) return std::unexpected(std::move(curves.error()));
  return BandCurves{std::move(*curves), bands.single};
}

constexpr int calling_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

template <auto fast_call>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast_call));
}

// The public functions in the order of registration. Static, never changed;
// shared by every module object made from the definition.
PyMethodDef functions[] = {
    {"witt_mao_magnification",
     as_cfunction<entry<witt_mao_signature, witt_mao_magnification, uniform_work, curve_shape, Sequence, Float,
                        Float>>(),
     calling_flags, "witt_mao_magnification(l, re, rstar, *, out=None)\n--\n\n"},
    {"integrated_witt_mao_magnification",
     as_cfunction<entry<integrated_witt_mao_signature, integrated_witt_mao_magnification, integrated_work,
                        curve_shape, Sequence, Float, Float>>(),
     calling_flags, "integrated_witt_mao_magnification(l, re, rstar, *, out=None)\n--\n\n"},
    {"integrated_flux_map_witt_mao_magnification",
     as_cfunction<entry<integrated_flux_map_witt_mao_signature, integrated_flux_map_witt_mao_magnification,
                        flux_map_work, flux_map_shape, Sequence, Float, Float, Sequence, Sequence>>(),
     calling_flags, "integrated_flux_map_witt_mao_magnification(l, re, rstar, bl, bf, *, out=None)\n--\n\n"},
    {"multi_witt_mao_magnification",
     as_cfunction<entry<multi_witt_mao_signature, multi_witt_mao_magnification, multi_work, multi_shape, Sequence,
                        Sequence, Sequence>>(),
     calling_flags, "multi_witt_mao_magnification(l, re, rstar, *, out=None)\n--\n\n"},
    {"heyrovsky_magnification",
     as_cfunction<entry<heyrovsky_signature, heyrovsky_magnification, nullptr, nullptr, Float, Float, Float,
                        Float>>(),
     calling_flags, "heyrovsky_magnification(l, r, re, rstar)\n--\n\n"},
    {"integrated_heyrovsky_magnification",
     as_cfunction<entry<integrated_heyrovsky_signature, integrated_heyrovsky_magnification, integrated_work,
                        curve_shape, Sequence, Float, Float>>(),
     calling_flags, "integrated_heyrovsky_magnification(l, re, rstar, *, out=None)\n--\n\n"},
    {"integrated_flux_map_heyrovsky_magnification",
     as_cfunction<entry<integrated_flux_map_heyrovsky_signature, integrated_flux_map_heyrovsky_magnification,
                        flux_map_work, flux_map_shape, Sequence, Float, Float, Sequence, Sequence>>(),
     calling_flags, "integrated_flux_map_heyrovsky_magnification(l, re, rstar, bl, bf, *, out=None)\n--\n\n"},
    {"discrete_flux_map_heyrovsky_magnification",
     as_cfunction<entry<discrete_flux_map_signature, discrete_flux_map_heyrovsky_magnification, discrete_work,
                        flux_map_shape, Sequence, Float, Float, Sequence, Sequence>>(),
     calling_flags, "discrete_flux_map_heyrovsky_magnification(l, re, rstar, bl, bf, *, out=None)\n--\n\n"},
    {"limb_darkened_magnification",
     as_cfunction<entry<limb_darkened_signature, limb_darkened_bands, law_work, law_shape, Sequence, Float, Float,
                        Text, Coefficients>>(),
     calling_flags,
     "limb_darkened_magnification(l, re, rstar, law, coefficients, *, out=None)\n--\n\n"
     "The light curve of a limb-darkened star, built from rings, exactly: one list of\n"
     "magnifications for one band of coefficients, one list per band for a sequence of\n"
     "them. law is 'uniform' (no coefficients), 'linear' (u), 'quadratic' (a, b),\n"
     "'square-root' (c, d), 'logarithmic' (e, f), 'power-2' (c, alpha) or 'claret'\n"
     "(a1, a2, a3, a4), in mu = sqrt(1 - r^2). out, a float64 buffer of the result's\n"
     "shape, receives the values instead of new lists."},
};

// Adds one function to the module and its name to __all__.
bool register_function(PyObject* module, PyObject* module_name, PyMethodDef* definition) {
  Ref function(PyCMethod_New(definition, module, module_name, nullptr));
  if (!function) return false;
  Ref name(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  if (PyList_Append(all.get(), name.get()) < 0) {
    PyErr_Clear();
    raise_fault("could not append __name__ to __all__");
  }
  return PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

int exec_module(PyObject* module) noexcept {
  return fault_barrier<int>(-1, [&] {
    if (module == nullptr) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      }
      return -1;
    }
    if (!PyModule_Check(module)) {
      Ref type_name(PyType_GetQualName(Py_TYPE(module)));
      if (type_name) {
        PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'module'", type_name.get());
      }
      return -1;
    }
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    // The quadrature tables, built now rather than by the first call that
    // needs them: a fork while another thread builds one would leave the
    // child waiting for it.
    detail::tanh_sinh_table();
    gauss_legendre(2);
    for (PyMethodDef& function : functions) {
      if (!register_function(module, module_name.get(), &function)) {
        resume_fault_from_python();
        return -1;
      }
    }
    return 0;
  });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // The module keeps no state and its operations share nothing mutable
    // (see the comments on the pool and the once-created objects), so the
    // free-threaded interpreter need not enable the GIL for it.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "caustix",
    "Microlensing light curves of finite source stars, implemented natively.",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

bool check_result_size(const ResultShape& shape, bool python_floats) {
  // In doubles, which do not overflow: the operation's vectors, and a
  // Python float and a list slot per value.
  const double values = static_cast<double>(shape.rows) * static_cast<double>(shape.columns);
  const double bytes = values * (sizeof(double) + (python_floats ? sizeof(PyFloatObject) + sizeof(void*) : 0));
  double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    limit = std::min(limit, static_cast<double>(address_space.rlim_cur));
  }
  if (!(limit > 0.0) || bytes <= limit) return true;
  const bool by_limit = address_space.rlim_cur != RLIM_INFINITY &&
                        limit == static_cast<double>(address_space.rlim_cur);
  const std::string message = std::format(
      "the result of {:.0f} values needs {:.3g} GiB of memory, more than the {:.3g} GiB {}", values,
      bytes / 1073741824.0, limit / 1073741824.0, by_limit ? "the address-space limit allows" : "this machine has");
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  return false;
}

void raise_failure(const Failure& failure) {
  PyObject* type = failure.type == ErrorType::value_error ? PyExc_ValueError : PyExc_RuntimeError;
  const std::string_view message = failure.text();
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace caustix::module

extern "C" PyMODINIT_FUNC PyInit_caustix() { return PyModuleDef_Init(&caustix::module::definition); }
