#pragma once
#include <pybind11/numpy.h>
// Registration functions of the module vantrel3.core, one pair per concept:
// pybind_x(m) registers the class, pybind_x_methods(m, c) its methods and
// factories. The module body registers every class before any method, so
// that signatures show Python names rather than C++ ones.
#include <pybind11/pybind11.h>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliOperator.h"
#include "Variational/VariationalQuantumGate.h"

namespace Vantrel3::python {

using GateTypeEnum = pybind11::enum_<GateType>;
using QGateClass = pybind11::class_<QGate>;
using QMeasureClass = pybind11::class_<QMeasure>;
using QCircuitClass = pybind11::class_<QCircuit>;
using QProgClass = pybind11::class_<QProg>;
using VQGateClass = pybind11::class_<VariationalQuantumGate>;
using PauliOperatorClass = pybind11::class_<PauliOperator>;
using HamiltonianClass = pybind11::class_<Hamiltonian>;
using QuantumErrorClass = pybind11::class_<QuantumError>;
using NoiseModelClass = pybind11::class_<NoiseModel>;
using CPUQVMClass = pybind11::class_<CPUQVM<double>>;

GateTypeEnum pybind_gate_type(pybind11::module_& m);
QGateClass pybind_qgate(pybind11::module_& m);
void pybind_qgate_methods(pybind11::module_& m, QGateClass& c);

QMeasureClass pybind_qmeasure(pybind11::module_& m);
QCircuitClass pybind_qcircuit(pybind11::module_& m);
QProgClass pybind_qprog(pybind11::module_& m);
void pybind_program_methods(pybind11::module_& m, QMeasureClass& measure, QCircuitClass& circuit, QProgClass& prog);

VQGateClass pybind_vqgate(pybind11::module_& m);
void pybind_vqgate_methods(pybind11::module_& m, VQGateClass& c);

PauliOperatorClass pybind_pauli_operator(pybind11::module_& m);
HamiltonianClass pybind_hamiltonian(pybind11::module_& m);
void pybind_pauli_methods(pybind11::module_& m, PauliOperatorClass& op, HamiltonianClass& h);

QuantumErrorClass pybind_quantum_error(pybind11::module_& m);
NoiseModelClass pybind_noise_model(pybind11::module_& m);
void pybind_noise_methods(pybind11::module_& m, QuantumErrorClass& e, NoiseModelClass& n);

CPUQVMClass pybind_cpuqvm(pybind11::module_& m);
void pybind_cpuqvm_methods(pybind11::module_& m, CPUQVMClass& c);
// The matrix-product-state machine, registered with its methods in one step.
void pybind_mpsqvm(pybind11::module_& m);

pybind11::class_<ChipBackend> pybind_transpiler(pybind11::module_& m);
void pybind_transpiler_methods(pybind11::module_& m, pybind11::class_<ChipBackend>& c);
// Unitary synthesis functions (they take and return types registered above).
void pybind_synthesis(pybind11::module_& m);
// GPUQVM: the machine on CUDA devices, or a class whose construction raises
// in a build without the GPU back end.
void pybind_gpuqvm(pybind11::module_& m);

// Dense complex matrix (row-major copy) as a new numpy array.
pybind11::object matrix_to_numpy(const Eigen::MatrixXcd& matrix);

// A two-dimensional numpy array of any numeric type as a complex matrix;
// `who` heads the ValueError for another number of dimensions.
using ComplexArray = pybind11::array_t<std::complex<double>, pybind11::array::c_style | pybind11::array::forcecast>;
Eigen::MatrixXcd matrix_from_numpy(const ComplexArray& a, const std::string& who);

} // namespace Vantrel3::python
