// Gate kinds, the QGate class and the fixed-gate factories of vantrel3.core.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Binds gate kinds, the gate class and the factories for gates with fixed angles, and copies
// matrices between Eigen and NumPy. The enum and the class are first declared and returned as
// handles; the methods and factories are added later through the class handle. Most factories are
// generated from a name and a number of angles and end in create_gate, so the name string decides
// which gate is built. Matrices are copied in both directions, so neither side refers to the
// other's memory.
py::object matrix_to_numpy(const Eigen::MatrixXcd& matrix) {
    // The array is laid out by rows while MatrixXcd stores by columns, so elements are copied by
    // index; a raw block copy would give the transpose.
    py::array_t<std::complex<double>> out({matrix.rows(), matrix.cols()});
    // This view does no bounds checks, so the loops must stay within the shape given above.
    auto view = out.mutable_unchecked<2>();
    for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        for (Eigen::Index c = 0; c < matrix.cols(); ++c) view(r, c) = matrix(r, c);
    return std::move(out);
}

// who is the prefix of the error text: a flat list given to QOracle yields "QOracle: expected a
// two-dimensional matrix, got an array of 1 dimensions".
Eigen::MatrixXcd matrix_from_numpy(const ComplexArray& a, const std::string& who) {
    // Has to come before unchecked<2>(), which would itself throw on another number of dimensions,
    // but without naming the caller.
    if (a.ndim() != 2)
        throw py::value_error(who + ": expected a two-dimensional matrix, got an array of " + std::to_string(a.ndim()) +
                              " dimensions");
    const auto view = a.unchecked<2>();
    // Takes the array's shape as it is. Whether the matrix is square and fits the qubits is not
    // tested here but left to the caller.
    Eigen::MatrixXcd m(view.shape(0), view.shape(1));
    for (py::ssize_t r = 0; r < view.shape(0); ++r)
        for (py::ssize_t c = 0; c < view.shape(1); ++c) m(r, c) = view(r, c);
    return m;
}

// The conversion registered below works by calling GateType on the int, so a function that expects
// a kind also takes 11 for H. It applies only in pybind11's converting pass, after overloads that
// match directly.
GateTypeEnum pybind_gate_type(py::module_& m) {
    GateTypeEnum e(m, "GateType", "Gate kinds with their fixed codes.");
    for (const auto& [type, name] : gate_type_name_map) e.value(name.c_str(), type);
    // Kinds pass as plain ints too (GateType.H == 11).
    py::implicitly_convertible<int, GateType>();
    return e;
}

// Declares the class only; pybind_qgate_methods adds the constructor and methods through the
// returned handle.
QGateClass pybind_qgate(py::module_& m) {
    return QGateClass(m, "QGate", "One quantum gate: kind, target and control qubits, parameters, dagger flag.");
}

namespace {

// Trailing line breaks are cut so that __repr__ can close its angle bracket on the same line. The
// empty test comes first because back() on an empty string is undefined.
std::string gate_text(const QGate& gate) {
    size_t max_qubit = 0;
    std::string text = gate.ir_str(max_qubit, 8);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Each case is a separate lambda because a Python signature needs a fixed number of arguments. A
// count without a case registers nothing and raises no error, so a new count needs a new case
// here.
void def_fixed_one_qubit(py::module_& m, const char* name, size_t params) {
    // The lambdas capture this string by value and so own the name for as long as the Python
    // function lives, independent of the caller's pointer.
    const std::string n = name;
    switch (params) {
    case 0:
        m.def(name, [n](size_t qubit) { return create_gate(n, {qubit}, {}); }, py::arg("qubit"));
        break;
    case 1:
        m.def(name, [n](size_t qubit, double angle) { return create_gate(n, {qubit}, {angle}); }, py::arg("qubit"),
              py::arg("angle"));
        break;
    case 2:
        m.def(name, [n](size_t qubit, double a, double b) { return create_gate(n, {qubit}, {a, b}); },
              py::arg("qubit"), py::arg("a"), py::arg("b"));
        break;
    case 3:
        m.def(name, [n](size_t qubit, double a, double b, double c) { return create_gate(n, {qubit}, {a, b, c}); },
              py::arg("qubit"), py::arg("a"), py::arg("b"), py::arg("c"));
        break;
    case 4:
        m.def(name,
              [n](size_t qubit, double a, double b, double c, double d) {
                  return create_gate(n, {qubit}, {a, b, c, d});
              },
              py::arg("qubit"), py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"));
        break;
    }
}

// Handles 0, 1 and 4 angles; other counts register nothing. The qubits are passed in call order:
// for "CRX" with one angle, CRX(0, 1, 0.5) becomes create_gate("CRX", {0, 1}, {0.5}).
void def_fixed_two_qubit(py::module_& m, const char* name, size_t params) {
    const std::string n = name;
    switch (params) {
    case 0:
        m.def(name, [n](size_t q0, size_t q1) { return create_gate(n, {q0, q1}, {}); }, py::arg("q0"), py::arg("q1"));
        break;
    case 1:
        m.def(name, [n](size_t q0, size_t q1, double angle) { return create_gate(n, {q0, q1}, {angle}); },
              py::arg("q0"), py::arg("q1"), py::arg("angle"));
        break;
    case 4:
        m.def(name,
              [n](size_t q0, size_t q1, double a, double b, double c, double d) {
                  return create_gate(n, {q0, q1}, {a, b, c, d});
              },
              py::arg("q0"), py::arg("q1"), py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"));
        break;
    }
}

} // namespace

// The constructor goes through implement, which takes the kind as a GateType, while the factories
// use names. is_operator makes a comparison with another type return NotImplemented, so gate == 3
// is False instead of a TypeError. Binding __eq__ without __hash__ leaves gates unhashable, so
// they cannot be dict keys. __deepcopy__ can ignore memo because the copy is made by the C++ copy
// constructor.
void pybind_qgate_methods(py::module_& m, QGateClass& c) {
    c.def(py::init([](GateType type, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                      const std::vector<double>& params) { return implement(type, targets, controls, params); }),
          py::arg("gate_type"), py::arg("targets"), py::arg("controls") = std::vector<size_t>{},
          py::arg("params") = std::vector<double>{},
          "A gate of the kind on the targets, with control qubits and parameters.")
        .def("name", &QGate::name)
        .def("gate_type", &QGate::gate_type)
        .def("qubits", &QGate::qubits, "Control qubits, then target qubits.")
        .def("target_qubits", &QGate::target_qubits)
        .def("control_qubits", &QGate::control_qubits)
        .def("parameters", &QGate::parameters)
        .def("is_dagger", &QGate::is_dagger)
        .def("dagger", &QGate::dagger, "A daggered copy.")
        .def("control", py::overload_cast<const std::vector<size_t>&>(&QGate::control, py::const_),
             py::arg("controls"), "A copy controlled by the qubits.")
        .def("add_control", &QGate::add_control, py::arg("qubit"), "A copy with one more control qubit.")
        .def("matrix", [](const QGate& g, bool expanded) { return matrix_to_numpy(g.matrix(expanded)); },
             py::arg("expanded") = false,
             "The gate's matrix; expanded: over controls and targets in ascending order, daggered if so.")
        .def("tarvikir", &gate_text, "The gate's TarvikIR statement.")
        .def("__str__", &gate_text)
        .def("__repr__", [](const QGate& g) { return "<QGate " + gate_text(g) + ">"; })
        .def("__eq__", [](const QGate& a, const QGate& b) { return a == b; }, py::is_operator())
        .def("__copy__", [](const QGate& g) { return QGate(g); })
        .def("__deepcopy__", [](const QGate& g, py::dict) { return QGate(g); }, py::arg("memo"));

    for (const char* name : {"I", "X", "Y", "Z", "X1", "Y1", "Z1", "H", "S", "T", "ECHO"})
        def_fixed_one_qubit(m, name, 0);
    for (const char* name : {"P", "RX", "RY", "RZ", "U1", "IDLE"}) def_fixed_one_qubit(m, name, 1);
    for (const char* name : {"U2", "RPHI"}) def_fixed_one_qubit(m, name, 2);
    // Bound directly, so its keywords are theta and phi, whereas the generated RPHI above has a
    // and b.
    m.def("RPhi", &RPhi, py::arg("qubit"), py::arg("theta"), py::arg("phi"));
    // The array is copied into an Eigen matrix before QOracle sees it. With qubits [3, 1] the
    // matrix is 4 x 4, and index 2, binary 10, means qubit 3 is 0 and qubit 1 is 1.
    m.def(
        "QOracle",
        [](const std::vector<size_t>& qubits, const ComplexArray& matrix) {
            return QOracle(qubits, matrix_from_numpy(matrix, "QOracle"));
        },
        py::arg("qubits"), py::arg("matrix"),
        "A matrix gate: the 2^n x 2^n unitary `matrix` on the n listed qubits, the first listed qubit being the "
        "low bit of its row and column index. A matrix that is not unitary (to 1e-6) or does not fit the qubits "
        "is refused.");
    def_fixed_one_qubit(m, "U3", 3);
    def_fixed_one_qubit(m, "U4", 4);
    for (const char* name : {"CNOT", "CZ", "SWAP", "ISWAP", "SQISWAP", "MS"}) def_fixed_two_qubit(m, name, 0);
    for (const char* name : {"CP", "RXX", "RYY", "RZZ", "RZX", "CRX", "CRY", "CRZ"}) def_fixed_two_qubit(m, name, 1);
    def_fixed_two_qubit(m, "CU", 4);
    // Three qubits fit neither helper, so this is bound by hand. The list puts both controls
    // before the target.
    m.def("TOFFOLI", [](size_t c0, size_t c1, size_t t) { return create_gate("TOFFOLI", {c0, c1, t}, {}); },
          py::arg("c0"), py::arg("c1"), py::arg("target"));
    m.def("BARRIER", &BARRIER, py::arg("qubits"));
    // The empty default lets gates without angles be made as create_gate("H", [0]).
    m.def("create_gate", &create_gate, py::arg("name"), py::arg("qubits"), py::arg("params") = std::vector<double>{},
          "A gate by its TarvikIR name, e.g. create_gate('CRX', [0, 1], [0.5]).");
}

} // namespace Vantrel3::python
