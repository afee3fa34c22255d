// Variational gates of vantrel3.core: the VariationalQuantumGate class and
// the factories whose angles are ParamExpression objects (registered by
// vantrel3.ansatzer, found at call time). Each factory name also has the
// fixed-gate overload with plain numbers, registered before it.
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

using VQCParamSystem::ParamExpression;

// Lets Python build gates whose angles are parameter expressions. Each factory is registered under
// its gate's name, and a lambda forwards to the C++ factory of that name. Where a gate has several
// angles, each arrives as a number or an expression; the position of the first expression is
// found, and it selects the C++ overload whose argument types fit. From the finished gate,
// to_qgate makes a concrete one with the values bound at that moment.
VQGateClass pybind_vqgate(py::module_& m) {
    return VQGateClass(m, "VariationalQuantumGate",
                       "A gate whose angles are numbers or expressions over a variational circuit's parameters.");
}

namespace {

using VP = VariationalParam;

// std::get throws std::bad_variant_access when the variant holds the other type, so expr and num
// belong only on positions that first_expression has settled. The reference returned points into
// p.
const ParamExpression& expr(const VP& p) { return std::get<ParamExpression>(p); }
double num(const VP& p) { return std::get<double>(p); }

// Position of the first expression among the angles; the library's factories
// take numbers before it and numbers or expressions after it.
size_t first_expression(const char* name, const std::vector<VP>& ps) {
    // For the angles 0.1, theta, 0.2 the result is 1: position 0 is then known to be a number,
    // position 1 an expression, and position 2 may be either.
    for (size_t i = 0; i < ps.size(); ++i)
        if (std::holds_alternative<ParamExpression>(ps[i])) return i;
    // Numbers alone end here with an exception. A returned index is therefore below ps.size(),
    // which lets the callers treat their last position as the default.
    throw std::runtime_error(std::string(name) + " : at least one angle must be a ParamExpression");
}

} // namespace

void pybind_vqgate_methods(py::module_& m, VQGateClass& c) {
    // gate() returns by value, so Python gets a copy and cannot change the embedded gate through
    // it.
    c.def(py::init<const QGate&>(), py::arg("gate"), "A variational gate holding a fixed gate.")
        .def("gate_type", &VariationalQuantumGate::gate_type)
        .def("qubits", &VariationalQuantumGate::qubits)
        .def("gate", [](const VariationalQuantumGate& g) { return g.gate(); }, "The embedded gate (angles unset).")
        .def("has_mutable_param", &VariationalQuantumGate::has_mutable_param)
        .def("to_qgate", &VariationalQuantumGate::to_qgate,
             "The concrete gate for the parameter values bound now (0.0 when none are bound).")
        .def("dagger",
             [](const VariationalQuantumGate& g) {
                 // dagger_in_place changes its object, so it is applied to a copy and the gate
                 // that Python holds keeps its form.
                 VariationalQuantumGate copy(g);
                 copy.dagger_in_place();
                 return copy;
             },
             "A daggered copy.")
        .def("__str__", [](const VariationalQuantumGate& g) { return g.to_string(8); })
        .def("__copy__", [](const VariationalQuantumGate& g) { return VariationalQuantumGate(g); })
        .def("__deepcopy__", [](const VariationalQuantumGate& g, py::dict) { return VariationalQuantumGate(g); },
             py::arg("memo"));

    using E = const ParamExpression&;
    // One-angle kinds.
    m.def("P", [](size_t q, E e) { return P(q, e); }, py::arg("qubit"), py::arg("angle"));
    // Repeating a name in m.def adds an overload instead of replacing the earlier one. The
    // lambda's E parameter picks the expression version among the C++ overloads, where a bare
    // function name would be ambiguous.
    m.def("IDLE", [](size_t q, E e) { return IDLE(q, e); }, py::arg("qubit"), py::arg("angle"));
    m.def("RX", [](size_t q, E e) { return RX(q, e); }, py::arg("qubit"), py::arg("angle"));
    m.def("RY", [](size_t q, E e) { return RY(q, e); }, py::arg("qubit"), py::arg("angle"));
    m.def("RZ", [](size_t q, E e) { return RZ(q, e); }, py::arg("qubit"), py::arg("angle"));
    m.def("U1", [](size_t q, E e) { return U1(q, e); }, py::arg("qubit"), py::arg("angle"));
    m.def("CP", [](size_t a, size_t b, E e) { return CP(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("CR", [](size_t a, size_t b, E e) { return CR(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("RXX", [](size_t a, size_t b, E e) { return RXX(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("RYY", [](size_t a, size_t b, E e) { return RYY(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("RZZ", [](size_t a, size_t b, E e) { return RZZ(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("RZX", [](size_t a, size_t b, E e) { return RZX(a, b, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("CRX", [](size_t c, size_t t, E e) { return CRX(c, t, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("CRY", [](size_t c, size_t t, E e) { return CRY(c, t, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));
    m.def("CRZ", [](size_t c, size_t t, E e) { return CRZ(c, t, e); }, py::arg("q0"), py::arg("q1"), py::arg("angle"));

    // Several angles: numbers before the first expression, anything after.
    m.def("U2",
          [](size_t q, const VP& a, const VP& b) {
              if (first_expression("U2", {a, b}) == 0) return U2(q, expr(a), b);
              // Reaching this line means the index was 1: a is a number and b the expression, so
              // neither std::get can throw.
              return U2(q, num(a), expr(b));
          },
          py::arg("qubit"), py::arg("a"), py::arg("b"));
    m.def("RPHI",
          [](size_t q, const VP& a, const VP& b) {
              if (first_expression("RPHI", {a, b}) == 0) return RPHI(q, expr(a), b);
              // As with U2, index 1 is the only other result for two angles.
              return RPHI(q, num(a), expr(b));
          },
          py::arg("qubit"), py::arg("a"), py::arg("b"));
    m.def("U3",
          [](size_t q, const VP& a, const VP& b, const VP& c) {
              // U3(q, 0.1, theta, 0.2) takes case 1: num(a) is 0.1, expr(b) is theta, and c is
              // passed on as the variant holding 0.2.
              switch (first_expression("U3", {a, b, c})) {
              case 0: return U3(q, expr(a), b, c);
              case 1: return U3(q, num(a), expr(b), c);
              default: return U3(q, num(a), num(b), expr(c));
              }
          },
          py::arg("qubit"), py::arg("a"), py::arg("b"), py::arg("c"));
    m.def("U4",
          [](size_t q, const VP& a, const VP& b, const VP& c, const VP& d) {
              // A case unwraps the numbers before the first expression and that expression, and
              // leaves later angles as variants. An angle added to the list needs a case of its
              // own, or the default would unwrap the wrong position.
              switch (first_expression("U4", {a, b, c, d})) {
              case 0: return U4(q, expr(a), b, c, d);
              case 1: return U4(q, num(a), expr(b), c, d);
              case 2: return U4(q, num(a), num(b), expr(c), d);
              default: return U4(q, num(a), num(b), num(c), expr(d));
              }
          },
          py::arg("qubit"), py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"));
    m.def("CU",
          [](size_t q0, size_t q1, const VP& a, const VP& b, const VP& c, const VP& d) {
              // The qubits take no part in the search, so the index counts angles only: 0.1, 0.2,
              // theta, 0.3 gives 2 whatever q0 and q1 are.
              switch (first_expression("CU", {a, b, c, d})) {
              case 0: return CU(q0, q1, expr(a), b, c, d);
              case 1: return CU(q0, q1, num(a), expr(b), c, d);
              case 2: return CU(q0, q1, num(a), num(b), expr(c), d);
              default: return CU(q0, q1, num(a), num(b), num(c), expr(d));
              }
          },
          py::arg("q0"), py::arg("q1"), py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"));
}

} // namespace Vantrel3::python
