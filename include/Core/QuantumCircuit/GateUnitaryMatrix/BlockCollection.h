#pragma once
// Helpers of QProg::collect_nq_blocks, the regrouping of a program's gates
// into matrix gates on blocks of at most n qubits.
#include <complex>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// The matrix gate of one block: a U4 gate when the block acts on one qubit
// (an ORACLE gate when that matrix is not unitary), else an ORACLE gate whose
// matrix gives bit j to the j-th smallest qubit. The gates act in list order.
// Sorts `qubits` ascending in place; every gate qubit must be listed. Gate
// matrices are computed before the parallel column loop, so a gate kind
// without a matrix fails on the calling thread.
QGate generate_operation_oracle(std::vector<QGate> block, std::vector<size_t>& qubits);

// Applies one- and two-qubit gates (counting controls), in order, to `state`
// over `qubits`; `position` sends each qubit to its bit in the state index.
void get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                       const std::vector<size_t>& qubits, const std::unordered_map<int, int>& position);

} // namespace Vantrel3
