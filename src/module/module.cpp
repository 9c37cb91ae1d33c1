// The extension module caustix: its definition, the execution step that
// registers the public functions, and their entry points.
#include "kernels/ring.h"
#include "lightcurves/flux_map.h"
#include "lightcurves/laws.h"
#include "lightcurves/limb_darkened.h"
#include "lightcurves/uniform.h"
#include "module/adapter.h"
#include "numerics/gauss_legendre.h"
#include "numerics/tanh_sinh.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <format>
#include <string>

namespace caustix::module {

namespace {

// Names of the positional parameters in calling order; a Signature spans one of these arrays.
constexpr const char* light_curve_parameters[] = {"l", "re", "rstar"};
constexpr const char* ring_parameters[] = {"l", "r", "re", "rstar"};
constexpr const char* flux_map_parameters[] = {"l", "re", "rstar", "bl", "bf"};
constexpr const char* law_parameters[] = {"l", "re", "rstar", "law", "coefficients"};
// The one keyword-only name; docstring renders it as ", *, out=None".
constexpr const char* out_parameter[] = {"out"};

// Each signature is passed by reference as a template argument, so it lives in static storage.
// heyrovsky_signature has no keyword-only part, so its function takes no out.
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
constexpr Signature witt_mao_derivatives_signature{"witt_mao_derivatives", light_curve_parameters, out_parameter};
constexpr Signature limb_darkened_derivatives_signature{"limb_darkened_derivatives", law_parameters, out_parameter};
constexpr Signature flux_map_derivatives_signature{"integrated_flux_map_heyrovsky_derivatives", flux_map_parameters,
                                                   out_parameter};

using Values = std::span<const double>;

// Estimated costs in nanoseconds, from the converted arguments (make bench
// on the development machine, rounded down): they decide whether a call
// detaches from the interpreter and computes on the pool.
double uniform_work(Values l, double, double) { return 10.0 * l.size(); }
// One uniform curve per (re, rstar) pair, so the cost is the product: l of 1000, re of 10 and
// rstar of 10 give 10 * 1000 * 10 * 10 = 1000000 ns.
double multi_work(Values l, Values re, Values rstar) { return 10.0 * l.size() * re.size() * rstar.size(); }
// Only the length of l counts; re and rstar are single numbers.
double integrated_work(Values l, double, double) { return 1000.0 * l.size(); }
double flux_map_work(Values l, double, double, Values bl, Values) {
  // A fixed cost, one per table radius and one per separation: bl of 100 and l of 1000 give 2000 +
  // 3000 + 500000 = 505000 ns.
  return 2000.0 + 30.0 * bl.size() + 500.0 * l.size();
}
// Every separation sums over every table entry, so the cost is the product of the two lengths.
double discrete_work(Values l, double, double, Values bl, Values) { return 40.0 * l.size() * bl.size(); }
double law_work(Values l, double, double, const std::string&, const Bands& bands) {
  // A single band is still one entry of bands.bands, so it costs (1000 + 10) * len(l).
  return (1000.0 + 10.0 * bands.bands.size()) * l.size();
}

// The shapes of the results.
ResultShape curve_shape(Values l, double, double) { return {1, {l.size()}}; }
// Rows are the (re, rstar) pairs with re varying slowest: re of 2, rstar of 3 and l of 5 give
// shape (6, 5), the curve for re[1] and rstar[2] in row 1 * 3 + 2 = 5.
ResultShape multi_shape(Values l, Values re, Values rstar) { return {2, {re.size() * rstar.size(), l.size()}}; }
ResultShape flux_map_shape(Values l, double, double, Values, Values) { return {1, {l.size()}}; }
ResultShape law_shape(Values l, double, double, const std::string&, const Bands& bands) {
  // One band gives a flat row, a sequence of bands one row per band, which is what decides between
  // a list and a list of lists.
  if (bands.single) return {1, {l.size()}};
  return {2, {bands.bands.size(), l.size()}};
}

// Three rows per separation: A, dA/du and dA/drho.
ResultShape derivatives_shape(Values l, double, double) { return {2, {3, l.size()}}; }
ResultShape flux_map_derivatives_shape(Values l, double, double, Values, Values) { return {2, {3, l.size()}}; }
ResultShape law_derivatives_shape(Values l, double, double, const std::string& law, const Bands& bands) {
  // Rows A, dA/du, dA/drho and one per coefficient; an unknown law or a
  // wrong count is the operation's error, before any work.
  const auto found = limb_darkening_law(law);
  // An unknown law counts no coefficients, so the shape is still made and the operation reports
  // the law. A law of 2 coefficients with 3 bands and l of 100 gives shape (3, 5, 100).
  const std::size_t rows = 3 + (found ? (*found)->count : 0);
  if (bands.single) return {2, {rows, l.size()}};
  return {3, {bands.bands.size(), rows, l.size()}};
}
// Per separation, with no dependence on re or rstar.
double derivatives_work(Values l, double, double) { return 25.0 * l.size(); }
double flux_map_derivatives_work(Values l, double, double, Values bl, Values) {
  // Twice the flux-map magnification's rates, from the same table and separations.
  return 2000.0 + 60.0 * bl.size() + 1000.0 * l.size();
}
double law_derivatives_work(Values l, double, double, const std::string&, const Bands& bands) {
  // Same form as law_work at twice the rates.
  return (2000.0 + 20.0 * bands.bands.size()) * l.size();
}

Outcome<void> limb_darkened_derivative_bands(Values l, double re, double rstar, const std::string& law,
                                             const Bands& bands, std::span<double> out, Execution& execution) {
  // Passes the converted coefficients on as vectors, one per band.
  return limb_darkened_derivatives(l, re, rstar, law, bands.bands, out, execution);
}

// The law operation with the bands as converted.
Outcome<void> limb_darkened_bands(Values l, double re, double rstar, const std::string& law, const Bands& bands,
                                  std::span<double> out, Execution& execution) {
  // Whether the bands came as one or many only matters to the result's shape.
  return limb_darkened_magnification(l, re, rstar, law, bands.bands, out, execution);
}

// A public function: its signature (name and parameters), its entry point
// and its docstring's body. The docstring's first line, the signature Python
// shows (name(l, re, rstar, *, out=None) followed by "--"), is made from the
// signature, and "{laws}" in a body becomes the list of the limb-darkening
// laws with their coefficients, from the laws' own table.
struct Function {
  // Refers to one of the static signatures above, which outlive every module object.
  const Signature& signature;
  // Stored as a PyCFunction but called with the fastcall-and-keywords convention, as the method
  // table's flags tell the interpreter; the cast through void (*)() moves between the two function
  // pointer types.
  PyCFunction call;
  const char* doc;
};

// Kinds holds one conversion per positional parameter, in order: three for the light-curve
// parameters, five for the flux-map and law ones.
template <const Signature& signature, auto operation, auto work, auto shape, class... Kinds>
Function light_curve(const char* doc) {
  return {signature, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                         entry<signature, operation, work, shape, Kinds...>)),
          doc};
}

// For a function with one float result: no work estimate, no result shape and so no out; here only
// heyrovsky_magnification, with four Float conversions.
template <const Signature& signature, auto operation, class... Kinds>
Function value(const char* doc) {
  return {signature,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(value_entry<signature, operation, Kinds...>)),
          doc};
}

// The public functions, in the order of registration (made when the library
// loads, read-only afterwards).
const Function functions[] = {
    light_curve<witt_mao_signature, witt_mao_magnification, uniform_work, curve_shape, Sequence, Float, Float>(
        "The magnification of a uniformly bright source disk at each separation l,\n"
        "in source radii; only rho = rstar / re, the source radius in Einstein radii,\n"
        "matters. Returns a list of floats, or fills out (a float64 array of len(l))\n"
        "and returns it."),
    light_curve<integrated_witt_mao_signature, integrated_witt_mao_magnification, integrated_work, curve_shape,
                Sequence, Float, Float>(
        "The magnification of a star with the linear limb-darkening law\n"
        "I = 1 - 0.6 (1 - mu), built from nested uniform disks, at each separation l in\n"
        "source radii (rho = rstar / re). Returns a list of floats, or fills out."),
    light_curve<integrated_flux_map_witt_mao_signature, integrated_flux_map_witt_mao_magnification, flux_map_work,
                flux_map_shape, Sequence, Float, Float, Sequence, Sequence>(
        "The magnification of a star whose brightness bf you tabulate at radii bl\n"
        "(source radii, non-decreasing; linear between them, dark outside), built\n"
        "from uniform annuli 2e-4 wide, at each separation l in source radii\n"
        "(rho = rstar / re). Returns a list of floats, or fills out."),
    light_curve<multi_witt_mao_signature, multi_witt_mao_magnification, multi_work, multi_shape, Sequence, Sequence,
                Sequence>(
        "Uniform-disk light curves at the separations l (source radii) for every\n"
        "pair (re[i], rstar[j]), re varying slowest: curve i * len(rstar) + j. Returns\n"
        "a list of lists of floats, or fills out (curves x separations)."),
    value<heyrovsky_signature, heyrovsky_magnification, Float, Float, Float, Float>(
        "The magnification of a thin, uniformly bright ring of radius r about the\n"
        "source centre, the lens at l (both in source radii; eps = re / rstar is the\n"
        "Einstein radius in source radii). Returns a float; inf for a ring through\n"
        "the lens. A failed elliptic integral raises RuntimeError."),
    light_curve<integrated_heyrovsky_signature, integrated_heyrovsky_magnification, integrated_work, curve_shape,
                Sequence, Float, Float>(
        "The magnification of a star with the linear limb-darkening law\n"
        "I = 1 - 0.6 (1 - mu), built from thin rings, at each separation l in source\n"
        "radii (rho = rstar / re). Returns a list of floats, or fills out."),
    light_curve<integrated_flux_map_heyrovsky_signature, integrated_flux_map_heyrovsky_magnification, flux_map_work,
                flux_map_shape, Sequence, Float, Float, Sequence, Sequence>(
        "The magnification of a star whose brightness bf you tabulate at radii bl\n"
        "(source radii, non-decreasing; linear between them, dark outside), built\n"
        "from thin rings, at each separation l in source radii (rho = rstar / re).\n"
        "Returns a list of floats, or fills out."),
    light_curve<discrete_flux_map_signature, discrete_flux_map_heyrovsky_magnification, discrete_work,
                flux_map_shape, Sequence, Float, Float, Sequence, Sequence>(
        "At each separation l (source radii) the sum over the table of the ring\n"
        "magnification at radius bl[j] times the weight bf[j], not normalised.\n"
        "Returns a list of floats, or fills out. A failed ring raises RuntimeError."),
    light_curve<limb_darkened_signature, limb_darkened_bands, law_work, law_shape, Sequence, Float, Float, Text,
                Coefficients>(
        "The light curve of a limb-darkened star, built from rings, exactly, at each\n"
        "separation l in source radii (rho = rstar / re). law is one of caustix.LAWS,\n"
        "with its coefficients, in mu = sqrt(1 - r^2):\n"
        "{laws}.\n"
        "Returns a list of floats for one band of coefficients, a list of lists for a\n"
        "sequence of bands, or fills out (a float64 buffer of the result's shape) and\n"
        "returns it."),
    light_curve<witt_mao_derivatives_signature, witt_mao_derivatives, derivatives_work, derivatives_shape, Sequence,
                Float, Float>(
        "The magnification of a uniformly bright source disk at each separation l\n"
        "(source radii; rho = rstar / re, u = l rho in Einstein radii) with its exact\n"
        "derivatives: rows A, dA/du (at fixed rho) and dA/drho (at fixed u). Returns\n"
        "three lists of floats, or fills out (a float64 array of shape (3, len(l))).\n"
        "At the rim (u == rho) dA/du is -inf and dA/drho +inf."),
    light_curve<limb_darkened_derivatives_signature, limb_darkened_derivative_bands, law_derivatives_work,
                law_derivatives_shape, Sequence, Float, Float, Text, Coefficients>(
        "The light curve of limb_darkened_magnification at each separation l (source\n"
        "radii; rho = rstar / re, u = l rho) with its exact derivatives: per band the\n"
        "rows A, dA/du (at fixed rho), dA/drho (at fixed u) and dA/da for each of the\n"
        "law's coefficients in order. Returns a list of rows for one band, a list of\n"
        "such lists for a sequence of bands, or fills out (a float64 array of shape\n"
        "(3 + coefficients, len(l)), or (bands, 3 + coefficients, len(l))). Where the\n"
        "star is not dark at its limb, dA/du and dA/drho diverge at l = 1."),
    light_curve<flux_map_derivatives_signature, integrated_flux_map_heyrovsky_derivatives, flux_map_derivatives_work,
                flux_map_derivatives_shape, Sequence, Float, Float, Sequence, Sequence>(
        "The light curve of integrated_flux_map_heyrovsky_magnification at each\n"
        "separation l (source radii; rho = rstar / re, u = l rho) with its exact\n"
        "derivatives: rows A, dA/du (at fixed rho) and dA/drho (at fixed u). Returns\n"
        "three lists of floats, or fills out (a float64 array of shape (3, len(l))).\n"
        "Where the lens lies on a step of the profile (its rim, say), dA/du and\n"
        "dA/drho diverge."),
};

// "'uniform' (no coefficients), 'linear' (u), ... or 'claret' (a1, a2, a3,
// a4)", in lines of at most 78 characters indented by two spaces.
std::string law_list() {
  // The items come from the laws' table, so the docstrings follow any law added there.
  const auto laws = limb_darkening_laws();
  std::string text = "  ", line = "  ";
  for (std::size_t i = 0; i < laws.size(); ++i) {
    // Each item is the quoted name with its coefficients in parentheses, followed by "," or, for
    // the last but one, " or", and by nothing for the last.
    std::string item = std::format("'{}' (", laws[i].name);
    for (std::size_t k = 0; k < laws[i].count; ++k) item += std::format("{}{}", k ? ", " : "", laws[i].coefficients[k]);
    item += laws[i].count == 0 ? "no coefficients)" : ")";
    item += i + 1 == laws.size() ? "" : (i + 2 == laws.size() ? " or" : ",");
    // A line that would pass 78 characters with a space and the next item is flushed first; line
    // counts its two-space indent. The guard on an indent-only line keeps an item of over 76
    // characters on its own line rather than leaving an empty one.
    if (line.size() > 2 && line.size() + 1 + item.size() > 78) {
      // substr(2) drops line's own indent, since text already ends with the two spaces that indent
      // this line.
      text += line.substr(2) + "\n  ";
      line = "  ";
    }
    line += (line.size() > 2 ? " " : "") + item;
  }
  // The last line is flushed the same way, with no newline after it.
  return text + line.substr(2);
}

// A function's docstring: its signature line, then its body.
std::string docstring(const Function& function) {
  const Signature& s = function.signature;
  // Builds, say, "witt_mao_magnification(l, re, rstar, *, out=None)".
  std::string text = std::format("{}(", s.name);
  for (std::size_t i = 0; i < s.parameters.size(); ++i) text += std::format("{}{}", i ? ", " : "", s.parameters[i]);
  if (!s.keyword_only.empty()) text += ", *";
  for (const char* keyword : s.keyword_only) text += std::format(", {}=None", keyword);
  // A docstring that starts with the call's form followed by a "--" line and a blank line gives
  // the interpreter the signature that inspect shows; the rest is the docstring proper.
  text += ")\n--\n\n";
  std::string body = function.doc;
  // Only the first "{laws}" is replaced; 6 is the length of that placeholder.
  if (const std::size_t at = body.find("{laws}"); at != std::string::npos) body.replace(at, 6, law_list());
  return text + body;
}

// The method table, made from the functions once, on the first module's
// execution; read-only afterwards and shared by every module object (the
// interpreter keeps pointers into it).
struct MethodTable {
  // Each ml_doc points into the string held here, so the strings live as long as the table.
  std::array<std::string, std::size(functions)> docs;
  // The entry past the functions stays zeroed: its null ml_name ends the table for
  // PyModule_AddFunctions and for list_functions.
  std::array<PyMethodDef, std::size(functions) + 1> methods{};
  MethodTable() {
    for (std::size_t i = 0; i < std::size(functions); ++i) {
      docs[i] = docstring(functions[i]);
      methods[i] = {functions[i].signature.name, functions[i].call, METH_FASTCALL | METH_KEYWORDS,
                    docs[i].c_str()};
    }
  }
};

PyMethodDef* methods() {
  // Built on the first call, under the language's guarantee that a local static is initialised
  // once even with concurrent callers.
  static MethodTable table;
  return table.methods.data();
}

// Appends the functions' names to the module's __all__, in order.
bool list_functions(PyObject* module) {
  // A module without __all__ gets an empty list; any other failure to read it is returned as an
  // error.
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  // Items can only be appended to a list, so a tuple or any other __all__ is refused.
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  for (const PyMethodDef* function = methods(); function->ml_name != nullptr; ++function) {
    Ref name(PyUnicode_FromString(function->ml_name));
    if (!name) return false;
    // A failed append on a list already checked is not reported as a Python error: the error is
    // cleared and the message goes to raise_fault.
    if (PyList_Append(all.get(), name.get()) < 0) {
      PyErr_Clear();
      raise_fault("could not append __name__ to __all__");
    }
  }
  return true;
}

// LAWS: a read-only mapping from each limb-darkening law's name to the
// names of its coefficients, in order, from the laws' own table.
bool add_laws(PyObject* module) {
  // Names map to tuples of coefficient names; a law without coefficients gets an empty tuple.
  Ref laws(PyDict_New());
  if (!laws) return false;
  for (const LimbDarkeningLaw& law : limb_darkening_laws()) {
    Ref names(PyTuple_New(static_cast<Py_ssize_t>(law.count)));
    if (!names) return false;
    for (std::size_t k = 0; k < law.count; ++k) {
      const std::string_view name = law.coefficients[k];
      PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
      // A tuple that is partly filled when this fails is released by its Ref.
      if (text == nullptr) return false;
      // The tuple takes the reference to text.
      PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), text);
    }
    // Copied into a std::string so that PyDict_SetItemString gets a terminated C string.
    const std::string name(law.name);
    if (PyDict_SetItemString(laws.get(), name.c_str(), names.get()) < 0) return false;
  }
  // The proxy is a read-only view of the dict; the module keeps its own reference and the Ref
  // drops the local one.
  Ref view(PyDictProxy_New(laws.get()));
  return view && PyModule_AddObjectRef(module, "LAWS", view.get()) == 0;
}

// Run by the interpreter once per module object after creating it; a C++ exception from any step
// becomes an internal fault and -1.
int exec_module(PyObject* module) noexcept {
  const ModuleState& state = module_state(module);
  return fault_barrier<int>(state, -1, [&] {
    // The quadrature tables, built now rather than by the first call that
    // needs them: a fork while another thread builds one would leave the
    // child waiting for it.
    detail::tanh_sinh_table();
    // Called for its effect of building the shared Gauss-Legendre table now.
    gauss_legendre(2);
    // The state comes first: every later step that faults needs state.internal_fault to raise the
    // module's class instead of SystemError.
    if (!initialise_state(module) || PyModule_AddFunctions(module, methods()) < 0 || !list_functions(module) ||
        !add_laws(module) || PyModule_AddStringConstant(module, "__version__", CAUSTIX_VERSION) < 0) {
      // A failing step may have left an InternalFault from a nested call pending; that one is
      // resumed, any other error is returned as is.
      resume_fault_from_python(state);
      return -1;
    }
    return 0;
  });
}

// Lets the garbage collector see the state's three references.
int traverse_module(PyObject* module, visitproc visit, void* arg) {
  ModuleState& state = module_state(module);
  Py_VISIT(state.internal_fault);
  Py_VISIT(state.complex_abc);
  Py_VISIT(state.real_abc);
  return 0;
}

// Py_CLEAR leaves each field null, so clearing twice is harmless, and after a clear
// raise_internal_fault falls back to SystemError while resume_fault_from_python does nothing.
int clear_module(PyObject* module) {
  ModuleState& state = module_state(module);
  Py_CLEAR(state.internal_fault);
  Py_CLEAR(state.complex_abc);
  Py_CLEAR(state.real_abc);
  return 0;
}

// Releases the state when the module is freed even if the collector never cleared it.
void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

// Multi-phase initialisation: the module object is made from the definition, then the exec slot
// fills it.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // The module's operations share nothing mutable but the worker pool
    // (numerics/execution.h) and tables built once, so the free-threaded
    // interpreter need not enable the GIL for it.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // Every Python object the module holds is in its state: each
    // interpreter's module objects have their own.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

// The interpreter allocates a ModuleState of zeroed memory for each module object, which is why
// the null checks on its fields work before exec_module has run; the functions are added by
// exec_module, so the definition's method list is null.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "caustix",
    "Microlensing light curves of finite source stars, implemented natively.",
    sizeof(ModuleState),
    nullptr,
    slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace

// True when the result fits in memory; false with a MemoryError naming the sizes otherwise.
bool check_result_size(const ResultShape& shape, bool python_floats) {
  // In doubles, which do not overflow: the operation's vectors, and a
  // Python float and a list slot per value.
  double values = 1.0;
  for (std::size_t i = 0; i < shape.ndim; ++i) values *= static_cast<double>(shape.dims[i]);
  // On a build where a PyFloatObject takes 24 bytes, each value returned as Python floats costs 8
  // + 24 + 8 = 40 bytes, so shape (3, 1000000) asks 120000000 bytes; without Python floats only
  // the 8 bytes of the double count.
  const double bytes = values * (sizeof(double) + (python_floats ? sizeof(PyFloatObject) + sizeof(void*) : 0));
  double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
  rlimit address_space{};
  // An address-space limit lower than physical memory becomes the limit; an unlimited one is
  // ignored.
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    limit = std::min(limit, static_cast<double>(address_space.rlim_cur));
  }
  // A limit that is not positive, as when sysconf fails and returns -1, disables the check and the
  // call goes ahead.
  if (!(limit > 0.0) || bytes <= limit) return true;
  // Tells whether the smaller bound was the address-space limit, which picks the message's ending.
  const bool by_limit = address_space.rlim_cur != RLIM_INFINITY &&
                        limit == static_cast<double>(address_space.rlim_cur);
  const std::string message = std::format(
      "the result of {:.0f} values needs {:.3g} GiB of memory, more than the {:.3g} GiB {}", values,
      bytes / 1073741824.0, limit / 1073741824.0, by_limit ? "the address-space limit allows" : "this machine has");
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  return false;
}

void raise_failure(const Failure& failure) {
  // A failure of type value_error becomes ValueError, every other type RuntimeError.
  PyObject* type = failure.type == ErrorType::value_error ? PyExc_ValueError : PyExc_RuntimeError;
  const std::string_view message = failure.text();
  // Made from the view's length, so the text need not end in a NUL; if the string cannot be made,
  // its MemoryError stays pending instead.
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace caustix::module

// Multi-phase initialisation: the interpreter receives the definition and creates and executes the
// module itself.
extern "C" PyMODINIT_FUNC PyInit_caustix() { return PyModuleDef_Init(&caustix::module::definition); }
