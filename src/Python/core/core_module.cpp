// vantrel3.core: the gate, circuit, program and variational-gate types that
// the signatures of vantrel3.ansatzer name, with their factories. The types
// are registered globally, so both modules exchange the same objects.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Variational/VariationalQuantumGate.h"
#include "Visualization/DrawQProg.h"

#include <sstream>

namespace py = pybind11;
using namespace Vantrel3;
using VQCParamSystem::ParamExpression;

// Fills the Python module core in three passes over one module object: gates first, then circuits
// and programs, then the pass declared here for Pauli operators and noise. Factories turn qubits
// and angles into gates, the << operator appends them to a circuit or program, and the expectation
// functions of the last pass take the program. Later passes name types of earlier ones in their
// signatures, so the order of the passes matters.
void register_pauli_and_noise(py::module_& m);

namespace {

// Renders through the type's stream operator, so a type bound with this helper must have one. It
// backs both picture and __str__, which therefore give the same text.
template <class T> std::string picture(const T& circuit_or_prog) {
    std::ostringstream os;
    os << circuit_or_prog;
    return os.str();
}

// max_qubit has to exist for the call, but its value is not read afterwards. The 8 equals the
// default precision of tarvikir and to_string below.
std::string gate_text(const QGate& g) {
    size_t max_qubit = 0;
    return g.ir_str(max_qubit, 8);
}

// Factories bound without overload_cast, such as H or RPhi, rely on the C++ name having a single
// overload. A second one would make the plain &H ambiguous and stop the build until overload_cast
// names the wanted parameter types.
void register_gates(py::module_& m) {
    py::enum_<GateType> kinds(m, "GateType", "Gate kinds with their fixed values.");
    // The names come from the map, so a kind absent from it gets no Python attribute. pybind11
    // raises an error when a name is added twice, so the map's names must be distinct for the
    // import to succeed.
    for (const auto& [type, name] : gate_type_name_map) kinds.value(name.c_str(), type);

    // No constructor is bound, so Python obtains a gate from the factories below or from dagger
    // and control on an existing gate. The cast on control selects the const overload that takes a
    // list of qubits.
    py::class_<QGate>(m, "QGate", "A quantum gate: kind, target and control qubits, parameters and dagger flag.")
        .def("name", &QGate::name)
        .def("gate_type", &QGate::gate_type)
        .def("target_qubits", &QGate::target_qubits)
        .def("control_qubits", &QGate::control_qubits)
        .def("qubits", &QGate::qubits)
        .def("parameters", &QGate::parameters)
        .def("is_dagger", &QGate::is_dagger)
        .def("dagger", &QGate::dagger)
        .def("control", py::overload_cast<const std::vector<size_t>&>(&QGate::control, py::const_), py::arg("controls"))
        .def("__eq__", &QGate::operator==)
        .def("__str__", &gate_text)
        .def("__repr__", &gate_text);

    m.def("I", &I, py::arg("qubit"));
    m.def("X", &X, py::arg("qubit"));
    m.def("Y", &Y, py::arg("qubit"));
    m.def("Z", &Z, py::arg("qubit"));
    m.def("H", &H, py::arg("qubit"));
    m.def("S", &S, py::arg("qubit"));
    m.def("T", &T, py::arg("qubit"));
    m.def("X1", &X1, py::arg("qubit"));
    m.def("CNOT", &CNOT, py::arg("control"), py::arg("target"));
    m.def("CZ", &CZ, py::arg("qubit0"), py::arg("qubit1"));
    m.def("SWAP", &SWAP, py::arg("qubit0"), py::arg("qubit1"));
    // No argument has a default here, so a gate without angles still needs an empty list:
    // create_gate("H", [0], []).
    m.def("create_gate", &create_gate, py::arg("name"), py::arg("qubits"), py::arg("params"));

    // Fixed angles give a QGate, expressions a VariationalQuantumGate; the
    // fixed overload comes first so that plain numbers never become expressions.
    using E = ParamExpression;
    using V = VariationalParam;
    // pybind11 tries the overloads in registration order, first without implicit conversions and
    // then with them. RX(0, 0.5) thus matches the double form on the first pass, before any
    // conversion to an expression is considered.
    m.def("P", py::overload_cast<size_t, double>(&P), py::arg("qubit"), py::arg("angle"));
    m.def("P", py::overload_cast<size_t, E>(&P), py::arg("qubit"), py::arg("angle"));
    m.def("U1", py::overload_cast<size_t, double>(&U1), py::arg("qubit"), py::arg("angle"));
    m.def("U1", py::overload_cast<size_t, E>(&U1), py::arg("qubit"), py::arg("angle"));
    m.def("RX", py::overload_cast<size_t, double>(&RX), py::arg("qubit"), py::arg("angle"));
    m.def("RX", py::overload_cast<size_t, E>(&RX), py::arg("qubit"), py::arg("angle"));
    m.def("RY", py::overload_cast<size_t, double>(&RY), py::arg("qubit"), py::arg("angle"));
    m.def("RY", py::overload_cast<size_t, E>(&RY), py::arg("qubit"), py::arg("angle"));
    m.def("RZ", py::overload_cast<size_t, double>(&RZ), py::arg("qubit"), py::arg("angle"));
    m.def("RZ", py::overload_cast<size_t, E>(&RZ), py::arg("qubit"), py::arg("angle"));
    m.def("RPhi", &RPhi, py::arg("qubit"), py::arg("theta"), py::arg("phi"));
    // In the mixed forms the E parameter marks the first angle that has to be an expression:
    // angles before it are double, those after it are V. A fixed theta with an expression for phi
    // therefore takes the second RPHI overload.
    m.def("RPHI", py::overload_cast<size_t, E, V>(&RPHI), py::arg("qubit"), py::arg("theta"), py::arg("phi"));
    m.def("RPHI", py::overload_cast<size_t, double, E>(&RPHI), py::arg("qubit"), py::arg("theta"), py::arg("phi"));
    m.def("U2", py::overload_cast<size_t, E, V>(&U2), py::arg("qubit"), py::arg("phi"), py::arg("lam"));
    m.def("U2", py::overload_cast<size_t, double, E>(&U2), py::arg("qubit"), py::arg("phi"), py::arg("lam"));
    // Four forms cover U3: all angles double, then E in the first, second or third place. With an
    // expression e, U3(0, 0.1, 0.2, e) fails the forms that need a double lam or an expression
    // earlier, and ends at the last one.
    m.def("U3", py::overload_cast<size_t, double, double, double>(&U3), py::arg("qubit"), py::arg("theta"),
          py::arg("phi"), py::arg("lam"));
    m.def("U3", py::overload_cast<size_t, E, V, V>(&U3), py::arg("qubit"), py::arg("theta"), py::arg("phi"),
          py::arg("lam"));
    m.def("U3", py::overload_cast<size_t, double, E, V>(&U3), py::arg("qubit"), py::arg("theta"), py::arg("phi"),
          py::arg("lam"));
    m.def("U3", py::overload_cast<size_t, double, double, E>(&U3), py::arg("qubit"), py::arg("theta"),
          py::arg("phi"), py::arg("lam"));
    m.def("U4", py::overload_cast<size_t, double, double, double, double>(&U4), py::arg("qubit"), py::arg("a"),
          py::arg("b"), py::arg("c"), py::arg("d"));
    m.def("U4", py::overload_cast<size_t, E, V, V, V>(&U4), py::arg("qubit"), py::arg("a"), py::arg("b"),
          py::arg("c"), py::arg("d"));
    // From here to CRZ only expression forms are bound. A gate of such a kind with plain numbers
    // can be requested by name, as in create_gate("CRX", [0, 1], [0.5]).
    m.def("IDLE", py::overload_cast<size_t, E>(&IDLE), py::arg("qubit"), py::arg("angle"));
    m.def("CU", py::overload_cast<size_t, size_t, E, V, V, V>(&CU), py::arg("qubit0"), py::arg("qubit1"),
          py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"));
    m.def("CP", py::overload_cast<size_t, size_t, E>(&CP), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("CR", py::overload_cast<size_t, size_t, E>(&CR), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("RXX", py::overload_cast<size_t, size_t, E>(&RXX), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("RYY", py::overload_cast<size_t, size_t, E>(&RYY), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("RZZ", py::overload_cast<size_t, size_t, E>(&RZZ), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("RZX", py::overload_cast<size_t, size_t, E>(&RZX), py::arg("qubit0"), py::arg("qubit1"), py::arg("angle"));
    m.def("CRX", py::overload_cast<size_t, size_t, E>(&CRX), py::arg("control"), py::arg("target"), py::arg("angle"));
    m.def("CRY", py::overload_cast<size_t, size_t, E>(&CRY), py::arg("control"), py::arg("target"), py::arg("angle"));
    m.def("CRZ", py::overload_cast<size_t, size_t, E>(&CRZ), py::arg("control"), py::arg("target"), py::arg("angle"));

    // The constructor wraps a fixed gate, so fixed and parameterised gates can be handled as one
    // type. dagger copies the gate first and changes only the copy, because dagger_in_place works
    // on the object it is called on; the lambda returns by value, so no reference to that
    // temporary escapes.
    py::class_<VariationalQuantumGate>(m, "VariationalQuantumGate",
                                       "A gate whose parameters may be expressions over a parameter array.")
        .def(py::init<const QGate&>(), py::arg("gate"))
        .def("gate_type", [](const VariationalQuantumGate& g) { return static_cast<int>(g.gate_type()); },
             "The kind as an int: the controlled rotations report 48 (CRX), 49 (CRY) and 50 (CRZ), which have no name.")
        .def("qubits", &VariationalQuantumGate::qubits)
        .def("has_mutable_param", &VariationalQuantumGate::has_mutable_param)
        .def("dagger", [](const VariationalQuantumGate& g) { return VariationalQuantumGate(g).dagger_in_place(); })
        .def("to_string", &VariationalQuantumGate::to_string, py::arg("precision") = 8)
        .def("__str__", [](const VariationalQuantumGate& g) { return g.to_string(8); });
}

void register_circuits(py::module_& m) {
    // __len__ counts what gate_operations(false) returns. Python also uses it for truth tests, so
    // a circuit without operations is false in an if statement.
    py::class_<QCircuit>(m, "QCircuit", "An ordered list of gates and nested circuits.")
        .def(py::init<>())
        .def("__lshift__",
             [](py::object self, const QGate& g) {
                 // The cast must be to a reference: a cast to a value would append to a temporary
                 // copy and lose the gate. Returning the handle that came in keeps one Python
                 // object through a chain, so c << H(0) << CNOT(0, 1) appends both gates to c
                 // itself.
                 self.cast<QCircuit&>() << g;
                 return self;
             })
        .def("__lshift__",
             [](py::object self, const QCircuit& c) {
                 self.cast<QCircuit&>() << c;
                 return self;
             })
        .def("gate_operations", &QCircuit::gate_operations, py::arg("two_qubit_only") = false)
        .def("qubits", &QCircuit::qubits)
        .def("dagger", &QCircuit::dagger)
        .def("control", &QCircuit::control, py::arg("controls"))
        .def("depth", &QCircuit::depth, py::arg("two_qubit_only") = false)
        .def("tarvikir", &QCircuit::tarvikir, py::arg("precision") = 8)
        .def("picture", &picture<QCircuit>)
        .def("__str__", &picture<QCircuit>)
        .def("__len__", [](const QCircuit& c) { return c.gate_operations(false).size(); });

    // The constructor from a circuit is called explicitly as QProg(c); binding it does not by
    // itself let pybind11 convert circuits to programs. The three << overloads are told apart by
    // the type of the right operand, and each changes the program in place as for QCircuit.
    py::class_<QProg>(m, "QProg", "A quantum program.")
        .def(py::init<>())
        .def(py::init<const QCircuit&>(), py::arg("circuit"))
        .def("__lshift__",
             [](py::object self, const QGate& g) {
                 self.cast<QProg&>() << g;
                 return self;
             })
        .def("__lshift__",
             [](py::object self, const QCircuit& c) {
                 self.cast<QProg&>() << c;
                 return self;
             })
        .def("__lshift__",
             [](py::object self, const QProg& p) {
                 self.cast<QProg&>() << p;
                 return self;
             })
        .def("gate_operations", &QProg::gate_operations, py::arg("two_qubit_only") = false)
        .def("tarvikir", &QProg::tarvikir, py::arg("precision") = 8)
        .def("picture", &picture<QProg>)
        .def("__str__", &picture<QProg>);
}

} // namespace

// An exception thrown by any of these calls makes the import of the module fail, so a registration
// error shows up at import and not at first use.
PYBIND11_MODULE(core, m) {
    register_gates(m);
    register_circuits(m);
    register_pauli_and_noise(m);
}
