// Parameter and ParamExpression of the module ansatzer. The operators are
// plain methods (no NotImplemented for other operand types), and the
// reflected forms compute self + x and self * x.
#include <pybind11/stl.h>

#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"
#include "ansatzer_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Exposes parameter objects and arithmetic on expressions to Python. Parameter gets no constructor
// here, so Python code can only receive one from C++, while ParamExpression can be created empty
// or as a copy and then combined with + and *. Evaluation keeps its state inside the expression
// object: one call computes the value and a later call reads it.
void pybind_parameter(py::module_& m) { py::class_<Parameter>(m, "Parameter").def("size", &Parameter::size); }

void pybind_param_expression(py::module_& m) {
    using E = VQCParamSystem::ParamExpression;
    // The operand type picks the overload. For 2 * e, int gives up first, then Python calls
    // __rmul__, which converts 2 to 2.0 and returns e * 2.0.
    py::class_<E>(m, "ParamExpression")
        .def(py::init<>())
        .def(py::init<const E&>())
        .def("calculate_expression_val", [](E& e) { e.calculate_expression_val(); }, R"(
@brief Calculate the value of the expression. Please obtain the result using Interface get_expression_val.
                )")
        .def("get_expression_val", py::overload_cast<>(&E::get_expression_val, py::const_), R"(
@brief Obtain the val of the expression. Before using the interface ,please using interface calculate_expression_val firstly.
                )")
        .def("calculate_gradient_val", py::overload_cast<double>(&E::calculate_gradient_val), R"(
@brief Calculate the gradient value of the expression on its placeholders.
                )")
        .def("__str__", py::overload_cast<>(&E::to_string, py::const_))
        .def("__add__", [](const E& e, const E& f) { return e + f; })
        .def("__add__", [](const E& e, double x) { return e + x; })
        .def("__radd__", [](const E& e, double x) { return e + x; })
        .def("__mul__", [](const E& e, const E& f) { return e * f; })
        .def("__mul__", [](const E& e, double x) { return e * x; })
        .def("__rmul__", [](const E& e, double x) { return e * x; });
}

} // namespace Vantrel3::python
