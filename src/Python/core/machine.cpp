// The CPU virtual machine of vantrel3.core: runs a program for a number of
// shots, with or without noise, and reads counts, state and probabilities.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <map>
#include <string>
#include <vector>

#include "../ReleasedCall.h"
#include "core_bindings.h"
#ifdef VANTREL3_HAVE_GPU
#include "GPU/GPUQVM.h"
#endif

namespace py = pybind11;

namespace Vantrel3::python {

CPUQVMClass pybind_cpuqvm(py::module_& m) {
    return CPUQVMClass(m, "CPUQVM", "The double-precision state-vector machine on the CPU.");
}

namespace {
// The methods every machine shares: construction, run, and the readings of
// its result record. Each works with the GIL released and takes its turn on
// the machine (a run on another Python thread finishes first); the program
// and the model are copied while the GIL is held, so other threads may change
// theirs meanwhile.
template <class Machine, class Class>
Class& add_machine_methods(Class& c, const char* run_doc, const char* state_doc) {
    c.def(py::init<>())
        .def("run", [](Machine& vm, QProg prog, size_t shots, NoiseModel model) {
                 // prog and model are this call's own copies, so they can be moved into the run.
                 // Capturing by reference works because the arguments outlive the call.
                 released_call(&vm, [&] { vm.run(std::move(prog), shots, std::move(model)); });
             },
             py::arg("prog"), py::arg("shots") = 1, py::arg("model") = NoiseModel(), run_doc)
        .def("result_counts",
             [](Machine& vm) {
                 return released_reading(&vm, [&] {
                     const auto& counts = vm.result().counts;
                     // The copy is made during the reading, so a later run cannot change it while
                     // Python builds the dict. std::map sorts the keys, so the dict lists "00"
                     // before "01" before "11".
                     return std::map<std::string, size_t>(counts.begin(), counts.end());
                 });
             },
             "Shots per bit string (the highest classical bit first).")
        .def("result_state",
             [](Machine& vm) {
                 // Copied straight into the array, which is made with the GIL
                 // held: a state may take gigabytes, and a second copy would
                 // double them. A run of another thread between the two
                 // calls changes the size: then again.
                 for (;;) {
                     // Only the size is read here, since the array cannot be created while the GIL
                     // is released.
                     const size_t n = released_reading(&vm, [&] { return vm.result().state.size(); });
                     py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(n));
                     // The raw pointer is taken before the GIL is released, so the copy below
                     // touches no Python object, only the array's memory.
                     std::complex<double>* to = out.mutable_data();
                     const bool copied = released_reading(&vm, [&] {
                         const auto& state = vm.result().state;
                         // Guards against writing past the array. If n was 4 and another thread
                         // then ran three qubits, the state has 8 entries: the copy is refused and
                         // the loop starts again with n = 8. If the size is unchanged, the newer
                         // state is copied whole, never a mixture of two runs.
                         if (state.size() != n) return false;
                         std::copy(state.begin(), state.end(), to);
                         return true;
                     });
                     if (copied) return out;
                 }
             },
             state_doc)
        .def("result_prob_list",
             [](Machine& vm, const std::vector<size_t>& qubits) {
                 return released_reading(&vm, [&] { return vm.result().get_prob_list(qubits); });
             },
             py::arg("qubits") = std::vector<size_t>{})
        .def("result_prob_dict",
             [](Machine& vm, const std::vector<size_t>& qubits) {
                 return released_reading(&vm, [&] { return vm.result().get_prob_dict(qubits); });
             },
             py::arg("qubits") = std::vector<size_t>{});
    return c;
}

constexpr const char* kSampledRunDoc =
    "Runs the program for the shots; without noise, deferrable measurements are sampled from one simulation.";
constexpr const char* kStateDoc = "The final amplitudes of the last run (bit q of an index is qubit q).";
} // namespace

void pybind_cpuqvm_methods(py::module_& m, CPUQVMClass& c) {
    // Machine has to be named because it appears in no parameter type; Class is deduced from c.
    add_machine_methods<CPUQVM<double>>(c, kSampledRunDoc, kStateDoc);
}

// ---- MPSQVM: the matrix-product-state machine
void pybind_mpsqvm(py::module_& m) {
    using Machine = MPSQVM;
    py::class_<Machine> c(m, "MPSQVM",
                          "The matrix-product-state machine: programs of many qubits with little entanglement.");
    // Passes its own texts because sampling and the state reading differ from the state-vector
    // machines.
    add_machine_methods<Machine>(c,
                                 "Runs the program for the shots; without noise, deferrable measurements are "
                                 "sampled from the final chain.",
                                 "The final amplitudes of the last run (bit q of an index is qubit q); empty above "
                                 "28 qubits.")
        .def("pmeasure",
             [](Machine& vm, const std::vector<size_t>& qubits) {
                 // The vector is computed without the GIL and copied into NumPy memory once it is
                 // held again. For qubits [2, 4], entry 1 is the probability that qubit 2 reads 1
                 // and qubit 4 reads 0.
                 const std::vector<double> p = released_reading(&vm, [&] { return vm.pmeasure(qubits); });
                 py::array_t<double> out(static_cast<py::ssize_t>(p.size()));
                 std::copy(p.begin(), p.end(), out.mutable_data());
                 return out;
             },
             py::arg("qubits"),
             "Outcome probabilities of the listed qubits in the final chain (bit j of an outcome is qubits[j]).")
        .def("expectation_value_pauli",
             [](const Machine& vm, const std::vector<size_t>& qubits) {
                 return released_reading(&vm, [&] { return vm.expectation_value_pauli(qubits); });
             },
             py::arg("qubits"), "<Z x ... x Z> over the listed qubits of the final chain.")
        .def("max_bond_dimension",
             [](const Machine& vm) {
                 // m_state is read within the machine's turn, because a run on another thread may
                 // be changing the chain.
                 return released_reading(&vm, [&] { return vm.m_state.max_bond_dimension(); });
             },
             "Largest bond dimension of the final chain.")
        .def("discarded_weight",
             [](const Machine& vm) {
                 return released_reading(&vm, [&] { return vm.m_state.discarded_weight(); });
             },
             "Squared weight of the singular values dropped (below 1e-9) during the last run.")
        .def("density_matrix",
             [](Machine& vm, const std::vector<size_t>& qubits) {
                 // For qubits [2, 4], qubit 2 is the high bit here: index 1 means qubit 4 is 1 and
                 // index 2 means qubit 2 is 1, whereas in pmeasure index 1 means qubit 2 is 1.
                 const MPSMatrix rho = released_reading(&vm, [&] { return vm.density_matrix(qubits); });
                 py::array_t<std::complex<double>> out({static_cast<py::ssize_t>(rho.rows()),
                                                        static_cast<py::ssize_t>(rho.cols())});
                 // A flat copy in storage order. Since the NumPy array is laid out by rows,
                 // entries keep their row and column only as long as MPSMatrix is stored by rows
                 // too.
                 std::copy(rho.data(), rho.data() + rho.size(), out.mutable_data());
                 return out;
             },
             py::arg("qubits"),
             "Reduced density matrix of the listed qubits; the lowest-numbered listed qubit is the most significant "
             "bit of the index (the reverse of pmeasure's order).");
}

// ---- GPUQVM ---------------------------------------------------------------
#ifdef VANTREL3_HAVE_GPU
void pybind_gpuqvm(py::module_& m) {
    // Both branches define pybind_gpuqvm with the same signature, so the module can call it
    // without knowing how it was built.
    py::class_<GPUQVM> c(m, "GPUQVM",
                         "The state-vector machine on CUDA devices; construction raises RuntimeError with the CUDA "
                         "runtime's text when no device can be used.");
    add_machine_methods<GPUQVM>(c, kSampledRunDoc, kStateDoc);
}
#else
namespace {
// An empty type, needed only because py::class_ must have a C++ type to register.
struct GPUQVMUnavailable {};
} // namespace

void pybind_gpuqvm(py::module_& m) {
    // Keeps the name GPUQVM importable in builds without the back end; only constructing one
    // fails. The lambda's return type is written out because its body only throws: it would
    // otherwise be deduced as void, which py::init cannot use.
    py::class_<GPUQVMUnavailable>(m, "GPUQVM", "The GPU machine; this build has no GPU back end.")
        .def(py::init([]() -> GPUQVMUnavailable* {
            // pybind11 turns this into a Python RuntimeError, the same type the real class is
            // documented to raise when no device can be used.
            throw std::runtime_error("GPUQVM: the \"GPU\" back end is not available in this build; use CPUQVM");
        }));
}
#endif
// ---- end of GPUQVM ----------------------------------------------------------

} // namespace Vantrel3::python
