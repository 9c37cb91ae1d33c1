// The module's state, and internal faults at the module boundary.
//
// Every entry point runs its body inside fault_barrier: a C++ exception that
// escapes the body becomes the module's InternalFault, a class derived
// directly from BaseException, raised with the fault's message as its
// single argument. No exception ever unwinds into the interpreter.
#pragma once

#include <exception>

#include "module/python.h"
#include "numerics/fault.h"

namespace caustix::module {

// What a module object holds (its per-module state): the objects it hands
// to Python or checks against, created by the module's execution step and
// released with the module. Nothing Python lives beyond a module object.
struct ModuleState {
  PyObject* internal_fault;  // the class caustix.InternalFault
  PyObject* complex_abc;     // numbers.Complex
  PyObject* real_abc;        // numbers.Real
};

ModuleState& module_state(PyObject* module) noexcept;

// Creates the state's objects and adds InternalFault to the module; false
// with a Python exception set when it cannot.
bool initialise_state(PyObject* module) noexcept;

// Raises the module's internal-fault exception with this message.
void raise_internal_fault(const ModuleState& state, const char* message) noexcept;

// Called where the adapter takes over a pending Python exception: if it is
// an internal fault raised by a nested call of this module (through a
// __float__, __iter__, ... that called back into it), prints it with its
// traceback and raises a new fault carrying the same message. Otherwise
// leaves the exception pending and returns.
void resume_fault_from_python(const ModuleState& state);

// Converts the exception being handled into the internal-fault exception.
void convert_current_exception(const ModuleState& state) noexcept;

template <class Result, class Body>
Result fault_barrier(const ModuleState& state, Result on_fault, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    convert_current_exception(state);
    return on_fault;
  }
}

}  // namespace caustix::module
