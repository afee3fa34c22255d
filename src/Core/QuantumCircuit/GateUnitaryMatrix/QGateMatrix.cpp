// The matrix accessors and the power of a gate.
#include <cmath>
#include <complex>

#include <Eigen/Eigenvalues>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

namespace {

// Principal-branch power of a complex number to a real exponent.
std::complex<double> principal_pow(std::complex<double> z, double p) {
    if (z.imag() == 0.0 && z.real() > 0.0) return std::pow(z.real(), p);
    const double ln_abs = std::log(std::abs(z));
    const double arg = std::arg(z);
    return std::exp(p * ln_abs) * std::complex<double>(std::cos(p * arg), std::sin(p * arg));
}

} // namespace

Eigen::MatrixXcd QGate::matrix_not_expanded() const {
    const int t = static_cast<int>(m_gate_type);
    // The bare matrix of a gate on three or more targets gives bit j to its
    // j-th listed target, as the k-qubit state entry reads it: for a Toffoli
    // gate the two controls are bits 0 and 1 and the target bit 2. The kind's
    // natural order (target on bit 0) would flip a control instead.
    if (t == GateType::TOFFOLI) return get_unitary_matrix_order(m_gate_type, {0, 1, 2}, {});
    if (gate_has(m_gate_type, kMatrixByKind)) {
        const bool parametric = gate_info(m_gate_type).parameters > 0;
        return get_unitary_matrix(m_gate_type, parametric ? m_parameters : std::vector<double>{});
    }
    if (t == GateType::ORACLE) return m_matrix;
    VANTREL3_THROW("QGate::matrix() error gate identifier : " << t);
}

Eigen::MatrixXcd QGate::matrix_expanded() const {
    const int t = static_cast<int>(m_gate_type);
    if (gate_has(m_gate_type, kMatrixByKind))
        return get_unitary_matrix_order(m_gate_type, m_target_qubits, m_parameters);
    if (t == GateType::ORACLE) return get_unitary_matrix_order(m_gate_type, m_target_qubits, {}, m_matrix);
    VANTREL3_THROW("QGate::matrix() error gate identifier.");
}

Eigen::MatrixXcd QGate::matrix(bool expanded) const {
    if (!expanded) return matrix_not_expanded();
    Eigen::MatrixXcd m = matrix_expanded();
    m = GateUnitaryMatrixUtils::get_multi_controlled_unitary(m, m_control_qubits, m_target_qubits);
    if (m_is_dagger) m.adjointInPlace();
    return m;
}

Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> params) {
    return get_unitary_matrix_order(gate.gate_type(), gate.m_target_qubits, std::move(params), gate.m_matrix);
}

QGate QGate::power(double exponent) const {
    if (m_target_qubits.size() != 1) return *this;
    const Eigen::MatrixXcd m = matrix(false);
    if (m.rows() != 2 || m.cols() != 2)
        VANTREL3_THROW("a gate on one target qubit needs a 2x2 matrix, not " << m.rows() << "x" << m.cols());

    Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(m, true);
    const Eigen::MatrixXcd v = solver.eigenvectors();
    const Eigen::VectorXcd l = solver.eigenvalues();
    Eigen::MatrixXcd d = Eigen::MatrixXcd::Zero(2, 2);
    d(0, 0) = principal_pow(l(0), exponent);
    d(1, 1) = principal_pow(l(1), exponent);
    const Eigen::MatrixXcd r = v * d * v.adjoint();

    return implement(GateType::U4, {m_target_qubits[0]}, {}, detail::u4_parameters(r));
}

} // namespace Vantrel3
