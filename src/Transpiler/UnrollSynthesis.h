#pragma once
// The unrolling pass's calls into unitary synthesis, kept in one unit.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {
namespace detail {

// A fresh two-qubit basis decomposer's gates for a 4x4 unitary on `qubits`.
std::vector<QGate> two_qubit_basis_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits);
// The Shannon decomposition (mode 2, order kept) over `qubits`, flattened.
std::vector<QGate> shannon_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits);
// The linear-depth decomposition of a multi-controlled gate.
std::vector<QGate> linear_depth_gates(const QGate& gate);

} // namespace detail
} // namespace Vantrel3
