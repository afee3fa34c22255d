// Unitary synthesis as the unrolling pass uses it.
#include "UnrollSynthesis.h"

#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

namespace Vantrel3 {
namespace detail {

std::vector<QGate> two_qubit_basis_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits) {
    const TwoQubitBasisDecomposer decomposer;
    return decomposer.decompose(u, qubits).gate_operations(false);
}
std::vector<QGate> shannon_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits) {
    QSDecomposition qsd; // bound to the process-wide two-qubit decomposer
    return qsd.synthesize_qcircuit(u, qubits, QSD, true).gate_operations(false);
}
std::vector<QGate> linear_depth_gates(const QGate& gate) {
    LinearDepthDecomposition decomposition;
    return decomposition.decompose(gate);
}

} // namespace detail
} // namespace Vantrel3
