#pragma once
// Multi-controlled gates in linear depth: a gate with controls becomes gates
// with exactly one control each, one-control RX gates and one-control U4
// gates whose matrices are 2^j-th roots of the gate's 2x2 matrix.
//
// The recursion routines work on a qubit list q_0 ... q_{n-1} (2 <= n <= 32):
// q_{n-1} is the target, the others the controls.
#include <Eigen/Core>

#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class LinearDepthDecomposition {
public:
    // The gate as a flat list of gates whose product is the gate's matrix
    // (controls and dagger included). One-qubit kinds, CNOT, CZ, CU, CP,
    // SWAP, ISWAP and SQISWAP use the recursion; other kinds go whole to the
    // Shannon decomposition. I and BARRIER give nothing; a one-qubit gate
    // without controls comes back unchanged.
    std::vector<QGate> decompose(const QGate& gate);

    // U on q_{n-1} when q_0 ... q_{n-2} all hold 1; inverted with dagger.
    QCircuit CnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool dagger);
    QCircuit PnU(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool dagger);
    QCircuit Qn(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool dagger);
    // RX(pi) on q_{n-1} controlled by the others.
    QCircuit CnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U);
    QCircuit PnRx(const std::vector<size_t>& qubits, const Eigen::Matrix2cd& U, bool dagger);
};

} // namespace Vantrel3

// U4 gate on `target`, controlled by `control`, whose matrix is the principal
// k-th root of the 2x2 unitary U (global phase included).
Vantrel3::QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int k);
