// vantrel3.core: Hamiltonians, Pauli operators, noise models and the
// expectation values of programs.
#include <pybind11/complex.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliExpectation.h"
#include "Pauli/PauliOperator.h"

namespace py = pybind11;
using namespace Vantrel3;

using cd = std::complex<double>;

// Binds the operators to be measured, the noise that disturbs a run, and the two functions that
// bring both together with a program. Terms become a PauliOperator, which can be combined
// arithmetically and wrapped in a Hamiltonian; error channels come from factories and reach a run
// through a NoiseModel. The classes are registered before the functions that use them, and
// GateType and QProg are expected from the passes that run earlier.
void register_pauli_and_noise(py::module_& m) {
    // The constructors are chosen by argument shape: a string, a dict, two lists, or one list of
    // tuples. Multiplication has two forms: operator times operator is registered first, and a
    // scalar falls through to the complex form. For 2 * p Python ends up in __rmul__, which
    // computes p * 2, since a scalar factor commutes.
    py::class_<PauliOperator>(m, "PauliOperator", "A sum of Pauli terms with complex coefficients.")
        .def(py::init<>())
        .def(py::init<const std::string&>(), py::arg("letter"))
        .def(py::init<const std::unordered_map<std::string, cd>&>(), py::arg("terms"))
        .def(py::init<const std::vector<std::string>&, const std::vector<cd>&>(), py::arg("strings"), py::arg("coefs"))
        .def(py::init<const std::vector<PauliOperator::PositionalTuple>&>(), py::arg("tuples"))
        .def("to_string_with_I", &PauliOperator::to_string_with_I, py::arg("reverse") = false)
        .def("to_string_without_I", &PauliOperator::to_string_without_I, py::arg("reverse") = false)
        .def("data_dict", &PauliOperator::data_dict_complex_coeff)
        .def("data_dict_str", &PauliOperator::data_dict_str, py::arg("complex_coef") = true, py::arg("double_quote") = true)
        .def_static("from_dict_str", &PauliOperator::from_dict_str, py::arg("text"))
        .def("__str__", [](const PauliOperator& p) { return p.to_string_without_I(false); })
        .def(py::self + py::self)
        .def(py::self - py::self)
        .def(py::self * py::self)
        .def("__mul__", [](const PauliOperator& p, cd c) { return p * c; })
        .def("__rmul__", [](const PauliOperator& p, cd c) { return p * c; })
        .def("__eq__", [](const PauliOperator& a, const PauliOperator& b) { return a == b; });

    // Takes the same argument shapes as PauliOperator, plus a finished operator. Arithmetic is
    // bound only on PauliOperator, so a sum is built there first and then wrapped, as in
    // Hamiltonian(a + b).
    py::class_<Hamiltonian>(m, "Hamiltonian", "A Hamiltonian: one Pauli operator.")
        .def(py::init<>())
        .def(py::init<const std::string&>(), py::arg("letter"))
        .def(py::init<const std::unordered_map<std::string, cd>&>(), py::arg("terms"))
        .def(py::init<const std::vector<std::string>&, const std::vector<cd>&>(), py::arg("strings"), py::arg("coefs"))
        .def(py::init<const std::vector<PauliOperator::PositionalTuple>&>(), py::arg("tuples"))
        .def(py::init<const PauliOperator&>(), py::arg("pauli_operator"))
        .def("paulis", &Hamiltonian::paulis)
        .def("to_string_with_I", &Hamiltonian::to_string_with_I, py::arg("reverse") = false)
        .def("to_string_without_I", &Hamiltonian::to_string_without_I, py::arg("reverse") = false)
        .def("__str__", [](const Hamiltonian& h) { return h.to_string_without_I(false); });

    // No constructor is bound, so in Python a channel comes from one of the factories below.
    py::class_<QuantumError>(m, "QuantumError", "One error channel.");
    m.def("pauli_x_error", &pauli_x_error, py::arg("p"));
    m.def("pauli_y_error", &pauli_y_error, py::arg("p"));
    m.def("pauli_z_error", &pauli_z_error, py::arg("p"));
    m.def("depolarizing_error", &depolarizing_error, py::arg("p"));
    m.def("phase_damping_error", &phase_damping_error, py::arg("lam"));
    m.def("amplitude_damping_error", &amplitude_damping_error, py::arg("gamma"));
    m.def("decoherence_error", &decoherence_error, py::arg("t1"), py::arg("t2"), py::arg("gate_time"));

    py::class_<NoiseModel>(m, "NoiseModel", "Gate errors per gate kind and qubit, and read-out errors.")
        .def(py::init<>())
        .def(
            "add_quantum_error",
            [](NoiseModel& n, const QuantumError& e, GateType gate_type, std::vector<size_t> qubits) {
                // The list was converted into a vector owned by this call, so it can be moved on
                // without another copy. The call inside the lambda lets the argument types select
                // the C++ overload.
                n.add_quantum_error(e, gate_type, std::move(qubits));
            },
            py::arg("error"), py::arg("gate_type"), py::arg("qubits") = std::vector<size_t>{})
        .def(
            "add_all_qubit_quantum_error",
            [](NoiseModel& n, const QuantumError& e, GateType gate_type) {
                n.add_all_qubit_quantum_error(e, gate_type);
            },
            py::arg("error"), py::arg("gate_type"))
        .def("is_enabled", &NoiseModel::is_enabled);

    // The default model is converted to a Python object at registration, not at each call, which
    // fails unless NoiseModel is already registered. Keep this below the class.
    m.def("expval_hamiltonian", &expval_hamiltonian, py::arg("prog"), py::arg("hamiltonian"), py::arg("shots") = 1,
          py::arg("model") = NoiseModel(), py::arg("used_threads") = 4, py::arg("backend") = "CPU");
    // Has the same defaults as expval_hamiltonian but takes the operator directly, without a
    // Hamiltonian around it. Its default model needs the NoiseModel class registered first as
    // well.
    m.def("expval_pauli_operator", &expval_pauli_operator, py::arg("prog"), py::arg("pauli_operator"),
          py::arg("shots") = 1, py::arg("model") = NoiseModel(), py::arg("used_threads") = 4,
          py::arg("backend") = "CPU");
}
