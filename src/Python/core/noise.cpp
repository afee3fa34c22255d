// Error channels and noise models of vantrel3.core.
#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "core_bindings.h"

namespace py = pybind11;

namespace Vantrel3::python {

// Exposes error channels and the noise model that attaches them to gates. A channel is built from
// Pauli strings, from Kraus matrices or by a named factory, may be combined with others, and is
// then added to a model under gate kinds and qubits; read-out errors are added to the model
// directly as tables. The two classes are declared first and returned as handles, and
// pybind_noise_methods later fills both.
QuantumErrorClass pybind_quantum_error(py::module_& m) {
    return QuantumErrorClass(m, "QuantumError", "A one- or two-qubit error channel: Kraus matrices or Pauli strings.");
}

// Returns the bare class; until pybind_noise_methods has run, Python has no constructor for it.
NoiseModelClass pybind_noise_model(py::module_& m) {
    return NoiseModelClass(m, "NoiseModel", "Error channels attached to gate kinds, and read-out error tables.");
}

void pybind_noise_methods(py::module_& m, QuantumErrorClass& e, NoiseModelClass& n) {
    // A dict selects the Pauli form and a list the Kraus form. In {"IX": 0.1, "II": 0.9} the X
    // acts on the gate's second qubit with probability 0.1. compose and expand differ only in
    // order: a.compose(b) and b.expand(a) both apply b first. is_pauli compares the type in C++,
    // so the enum of channel types need not be bound.
    e.def(py::init<const QuantumError::PauliMap&>(), py::arg("paulis"),
          "A Pauli channel: {Pauli string: probability}, letter j acting on the j-th qubit of the gate.")
        .def(py::init<const QuantumError::KarusList&>(), py::arg("karus"),
             "A Kraus channel: row-major 2x2 or 4x4 matrices, each a flat list of complex numbers.")
        .def("qubit_num", &QuantumError::qubit_num)
        .def("karus_matrices", &QuantumError::karus_matrices)
        .def("paulis", &QuantumError::paulis)
        .def("is_pauli", [](const QuantumError& q) { return q.error_type() == PAULI_STRINGS; })
        .def("tensor", &QuantumError::tensor, py::arg("other"), "This on the first qubit, other on the second.")
        .def("compose", &QuantumError::compose, py::arg("other"), "Other acts first, then this.")
        .def("expand", &QuantumError::expand, py::arg("other"), "This acts first, then other.");

    m.def("pauli_x_error", &pauli_x_error, py::arg("p"));
    m.def("pauli_y_error", &pauli_y_error, py::arg("p"));
    m.def("pauli_z_error", &pauli_z_error, py::arg("p"));
    m.def("depolarizing_error", &depolarizing_error, py::arg("p"));
    // The keyword ends in an underscore because lambda is a reserved word in Python and could not
    // be used as a keyword argument.
    m.def("phase_damping_error", &phase_damping_error, py::arg("lambda_"));
    m.def("amplitude_damping_error", &amplitude_damping_error, py::arg("gamma"));
    m.def("decoherence_error", &decoherence_error, py::arg("t1"), py::arg("t2"), py::arg("gate_time"));

    using Types = std::vector<GateType>;
    using Qubits = std::vector<size_t>;
    // Each add method has one form for a single kind and one for a list of kinds; a list cannot
    // become a GateType, so it falls through to the second. Called by keyword, the forms need
    // gate_type and gate_types respectively. In a read-out table [[0.9, 0.1], [0.2, 0.8]], an
    // outcome of 1 is read as 0 with probability 0.2. Both copy hooks use the copy constructor, so
    // memo is not needed.
    n.def(py::init<>())
        .def(py::init<const NoiseModel&>(), py::arg("other"), "A copy.")
        .def("add_quantum_error", py::overload_cast<const QuantumError&, GateType, Qubits>(&NoiseModel::add_quantum_error),
             py::arg("error"), py::arg("gate_type"), py::arg("qubits") = Qubits{},
             "Attaches the error to the gate kind on the qubits (empty: every qubit or pair).")
        .def("add_quantum_error",
             py::overload_cast<const QuantumError&, const Types&, const Qubits&>(&NoiseModel::add_quantum_error),
             py::arg("error"), py::arg("gate_types"), py::arg("qubits") = Qubits{})
        .def("add_all_qubit_quantum_error",
             py::overload_cast<const QuantumError&, GateType>(&NoiseModel::add_all_qubit_quantum_error),
             py::arg("error"), py::arg("gate_type"))
        .def("add_all_qubit_quantum_error",
             py::overload_cast<const QuantumError&, const Types&>(&NoiseModel::add_all_qubit_quantum_error),
             py::arg("error"), py::arg("gate_types"))
        .def("add_read_out_error", &NoiseModel::add_read_out_error, py::arg("table"), py::arg("qubit"),
             "A 2x2 table: row r holds the probabilities of reading 0 and 1 when the outcome is r.")
        .def("add_all_qubit_read_out_error", &NoiseModel::add_all_qubit_read_out_error, py::arg("table"))
        .def("is_enabled", &NoiseModel::is_enabled)
        .def("__copy__", [](const NoiseModel& x) { return NoiseModel(x); })
        .def("__deepcopy__", [](const NoiseModel& x, py::dict) { return NoiseModel(x); }, py::arg("memo"));
}

} // namespace Vantrel3::python
