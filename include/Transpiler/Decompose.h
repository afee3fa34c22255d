#pragma once
// Decomposition entry points: a unitary, a program or a circuit into gates of
// a basis given by gate names. Each call builds its own passes.
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace Vantrel3 {

// The Shannon decomposition of `matrix` on `qubits` (sorted; empty means
// 0 .. n-1), translated into the basis. Repeated qubits are refused.
QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates);
// Unrolling, then translation of every gate into the basis.
QProg decompose(const QProg& prog, std::vector<std::string> basic_gates);
// Unrolling, level-2 block synthesis, then merging and translation.
QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates);

} // namespace Vantrel3
