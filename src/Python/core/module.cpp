// The module vantrel3.core: the gate, circuit, program, variational-gate,
// Hamiltonian, Pauli-operator and noise-model types that vantrel3.ansatzer
// takes and returns, and the CPU machine. Types are registered globally, so
// the sibling module finds them in pybind11's shared registry.
#include "../ReleasedCall.h"
#include "core_bindings.h"
#include "Core/Utilities/Tools.h"

namespace py = pybind11;
using namespace Vantrel3::python;

PYBIND11_MODULE(core, m) {
    // Every class before any method: a signature that names a class not yet
    // registered would show its C++ name.
    auto gate_type = pybind_gate_type(m);
    auto qgate = pybind_qgate(m);
    auto qmeasure = pybind_qmeasure(m);
    auto qcircuit = pybind_qcircuit(m);
    auto qprog = pybind_qprog(m);
    auto vqgate = pybind_vqgate(m);
    auto pauli_operator = pybind_pauli_operator(m);
    auto hamiltonian = pybind_hamiltonian(m);
    auto quantum_error = pybind_quantum_error(m);
    auto noise_model = pybind_noise_model(m);
    auto cpuqvm = pybind_cpuqvm(m);
    auto chip_backend = pybind_transpiler(m);
    (void)gate_type;
    // Long calls release the GIL; StopRequested (Ctrl-C) raises KeyboardInterrupt.
    register_released_calls(m);
    // Tests only: users get no seed.
    m.def("_seed_random_engines", [](uint64_t seed) { Vantrel3::detail::seed_random_generator19937(seed); },
          py::arg("seed"),
          "Seeds every random engine of the library (for tests: seeded runs then sample the same shots).");

    // Fixed-gate factories before the variational ones of the same names, so
    // numbers pick the fixed overload.
    pybind_qgate_methods(m, qgate);
    pybind_program_methods(m, qmeasure, qcircuit, qprog);
    pybind_vqgate_methods(m, vqgate);
    pybind_pauli_methods(m, pauli_operator, hamiltonian);
    pybind_noise_methods(m, quantum_error, noise_model);
    pybind_cpuqvm_methods(m, cpuqvm);
    pybind_transpiler_methods(m, chip_backend);
    pybind_synthesis(m);
    pybind_mpsqvm(m);
    pybind_gpuqvm(m);
}
