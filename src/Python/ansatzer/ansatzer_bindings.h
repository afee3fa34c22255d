#pragma once
// Registration units of the module ansatzer. Unlike vantrel3.core, each class
// is registered together with its methods, in the module's fixed class order,
// so that a method naming a class registered later shows its C++ name.
#include <pybind11/pybind11.h>

namespace Vantrel3::python {

void pybind_parameter(pybind11::module_& m);
void pybind_gradient_results(pybind11::module_& m);
void pybind_ansatzer(pybind11::module_& m);
void pybind_vqc_result(pybind11::module_& m);
void pybind_param_expression(pybind11::module_& m);

} // namespace Vantrel3::python
