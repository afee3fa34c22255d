// The CPU virtual machine of vantrel3.core: runs a program for a number of
// shots, with or without noise, and reads counts, state and probabilities.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <map>
#include <string>
#include <vector>

#include "core_bindings.h"
#ifdef VANTREL3_HAVE_GPU
#include "GPU/GPUQVM.h"
#endif

namespace py = pybind11;

namespace Vantrel3::python {

CPUQVMClass pybind_cpuqvm(py::module_& m) {
    return CPUQVMClass(m, "CPUQVM", "The double-precision state-vector machine on the CPU.");
}

void pybind_cpuqvm_methods(py::module_& m, CPUQVMClass& c) {
    using Machine = CPUQVM<double>;
    c.def(py::init<>())
        .def("run", [](Machine& vm, const QProg& prog, size_t shots, const NoiseModel& model) {
                 vm.run(prog, shots, model);
             },
             py::arg("prog"), py::arg("shots") = 1, py::arg("model") = NoiseModel(),
             "Runs the program for the shots; without noise, deferrable measurements are sampled from one "
             "simulation.")
        .def("result_counts",
             [](Machine& vm) {
                 const auto& counts = vm.result().counts;
                 return std::map<std::string, size_t>(counts.begin(), counts.end());
             },
             "Shots per bit string (the highest classical bit first).")
        .def("result_state",
             [](Machine& vm) {
                 const auto& state = vm.result().state;
                 py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(state.size()));
                 std::copy(state.begin(), state.end(), out.mutable_data());
                 return out;
             },
             "The final amplitudes of the last run (bit q of an index is qubit q).")
        .def("result_prob_list",
             [](Machine& vm, const std::vector<size_t>& qubits) { return vm.result().get_prob_list(qubits); },
             py::arg("qubits") = std::vector<size_t>{})
        .def("result_prob_dict",
             [](Machine& vm, const std::vector<size_t>& qubits) { return vm.result().get_prob_dict(qubits); },
             py::arg("qubits") = std::vector<size_t>{});
}

// ---- GPUQVM ---------------------------------------------------------------
#ifdef VANTREL3_HAVE_GPU
void pybind_gpuqvm(py::module_& m) {
    using Machine = GPUQVM;
    py::class_<Machine>(m, "GPUQVM",
                        "The state-vector machine on CUDA devices; construction raises RuntimeError with the CUDA "
                        "runtime's text when no device can be used.")
        .def(py::init<>())
        .def("run", [](Machine& vm, const QProg& prog, size_t shots, const NoiseModel& model) {
                 vm.run(prog, shots, model);
             },
             py::arg("prog"), py::arg("shots") = 1, py::arg("model") = NoiseModel(),
             "Runs the program for the shots; without noise, deferrable measurements are sampled from one "
             "simulation.")
        .def("result_counts",
             [](Machine& vm) {
                 const auto& counts = vm.result().counts;
                 return std::map<std::string, size_t>(counts.begin(), counts.end());
             },
             "Shots per bit string (the highest classical bit first).")
        .def("result_state",
             [](Machine& vm) {
                 const auto& state = vm.result().state;
                 py::array_t<std::complex<double>> out(static_cast<py::ssize_t>(state.size()));
                 std::copy(state.begin(), state.end(), out.mutable_data());
                 return out;
             },
             "The final amplitudes of the last run (bit q of an index is qubit q).")
        .def("result_prob_list",
             [](Machine& vm, const std::vector<size_t>& qubits) { return vm.result().get_prob_list(qubits); },
             py::arg("qubits") = std::vector<size_t>{})
        .def("result_prob_dict",
             [](Machine& vm, const std::vector<size_t>& qubits) { return vm.result().get_prob_dict(qubits); },
             py::arg("qubits") = std::vector<size_t>{});
}
#else
namespace {
struct GPUQVMUnavailable {};
} // namespace

void pybind_gpuqvm(py::module_& m) {
    py::class_<GPUQVMUnavailable>(m, "GPUQVM", "The GPU machine; this build has no GPU back end.")
        .def(py::init([]() -> GPUQVMUnavailable* {
            throw std::runtime_error("GPUQVM: the \"GPU\" back end is not available in this build; use CPUQVM");
        }));
}
#endif
// ---- end of GPUQVM ----------------------------------------------------------

} // namespace Vantrel3::python
