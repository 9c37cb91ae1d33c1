/*
 * Creates the objects each module object holds and turns native failures into Python exceptions.
 * initialise_state fills the ModuleState with the InternalFault class and the numbers.Complex and
 * numbers.Real ABCs, and adds InternalFault to the module. raise_internal_fault sets that class's
 * exception from a message, falling back to SystemError while the class is absent.
 * convert_current_exception must run inside a catch handler: it rethrows the exception in flight
 * and sorts it into MemoryError or an internal fault. resume_fault_from_python takes a pending
 * InternalFault that came back through Python code, prints its traceback and hands its message to
 * raise_fault.
 */
#include "module/faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace caustix::module {

namespace {

constexpr const char* generic_fault_text = "internal fault in caustix's native code";

// A new reference to module.name, or nullptr with the exception set.
PyObject* import_attribute(const char* module, const char* name) {
  Ref imported(PyImport_ImportModule(module));
  return imported ? PyObject_GetAttrString(imported.get(), name) : nullptr;
}

}  // namespace

ModuleState& module_state(PyObject* module) noexcept {
  return *static_cast<ModuleState*>(PyModule_GetState(module));
}

bool initialise_state(PyObject* module) noexcept {
  ModuleState& state = module_state(module);
  state.internal_fault = PyErr_NewExceptionWithDoc(
      "caustix.InternalFault",
      "Raised when caustix's native code faults (a failed internal assertion or another\n"
      "unrecoverable error). Like SystemExit, it derives from BaseException, so that it\n"
      "usually propagates all the way up the stack and ends the interpreter.",
      PyExc_BaseException, nullptr);
  // Each step stops at the first failure with its exception set; fields already filled stay in the
  // state and are released by the module's clear function.
  if (state.internal_fault == nullptr) return false;
  state.complex_abc = import_attribute("numbers", "Complex");
  if (state.complex_abc == nullptr) return false;
  state.real_abc = import_attribute("numbers", "Real");
  if (state.real_abc == nullptr) return false;
  return PyModule_AddObjectRef(module, "InternalFault", state.internal_fault) == 0;
}

void raise_internal_fault(const ModuleState& state, const char* message) noexcept {
  // Before the execution step has made the class (it never faults before).
  PyObject* cls = state.internal_fault != nullptr ? state.internal_fault : PyExc_SystemError;
  // Decoding with "replace" keeps a message with bad UTF-8 usable; if the string cannot be made at
  // all, its own error stays pending instead.
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (text == nullptr) return;
  PyErr_SetObject(cls, text);
  Py_DECREF(text);
}

void resume_fault_from_python(const ModuleState& state) {
  if (state.internal_fault == nullptr) return;
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  // Only an exact InternalFault instance is resumed; a subclass or any other exception is put back
  // unchanged.
  if (!Py_IS_TYPE(exc, reinterpret_cast<PyTypeObject*>(state.internal_fault))) {
    PyErr_SetRaisedException(exc);
    return;
  }
  std::string message = generic_fault_text;
  if (PyObject* text = PyObject_Str(exc)) {
    if (const char* utf8 = PyUnicode_AsUTF8(text)) message = utf8;
    Py_DECREF(text);
  }
  // Drops any error from str() or the UTF-8 step, which leaves the generic text as the message, so
  // that the print below starts from the fault alone.
  PyErr_Clear();
  std::fputs(
      "caustix: resuming an internal fault that came back from Python\n"
      "caustix: the Python traceback follows\n",
      stderr);
  PyErr_SetRaisedException(exc);  // steals the reference
  // Prints and clears the fault, without setting sys.last_exc and its relatives.
  PyErr_PrintEx(0);
  raise_fault(std::move(message));
}

void convert_current_exception(const ModuleState& state) noexcept {
  try {
    try {
      // The rethrow needs an exception being handled; the outer catch ends the process if handling
      // it throws again.
      throw;
    } catch (const InternalFault& fault) {
      // Already reported where it was raised.
      raise_internal_fault(state, fault.what());
    } catch (const std::bad_alloc&) {
      // Memory that could not be had is no fault of the code.
      PyErr_NoMemory();
    } catch (const std::exception& error) {
      report_fault(error.what());
      raise_internal_fault(state, error.what());
    } catch (...) {
      report_fault(generic_fault_text);
      raise_internal_fault(state, generic_fault_text);
    }
  } catch (...) {
    report_fault("uncaught panic at ffi boundary");
    std::abort();
  }
}

}  // namespace caustix::module
