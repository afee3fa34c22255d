// Multi-controlled gates in linear depth, from controlled roots of the
// gate's matrix.
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "Transpiler/GateChecks.h"

namespace {

using cd = std::complex<double>;
constexpr double PI = 3.141592653589793;

// Principal power; a positive real takes the real power.
cd principal_pow(cd z, double p) {
    if (z.imag() == 0.0 && z.real() > 0.0) return std::pow(z.real(), p);
    // atan2 gives an angle in [-pi, pi], so z = -1 with p = 0.5 has phi = pi and gives i. Scaling
    // that one angle by p keeps the roots consistent: the square of the fourth root is the square
    // root.
    const double phi = std::atan2(z.imag(), z.real());
    return std::exp(std::log(std::abs(z)) * p) * cd(std::cos(phi * p), std::sin(phi * p));
}

// The recursion needs a target and at least one control; the root order
// 2^(n-2) must fit the 32-bit order of root_matrix.
size_t checked_size(const char* function, const std::vector<size_t>& q) {
    if (q.size() < 2 || q.size() > 32)
        throw std::runtime_error(std::string("LinearDepthDecomposition::") + function +
                                 ": a list of 2 to 32 qubits is needed, got " + std::to_string(q.size()));
    return q.size();
}

} // namespace

// Builds R with R^k = U by taking roots of the eigenvalues and keeping the eigenbasis; k = 1 gives
// U back. For X and k = 2 the eigenvalues 1 and -1 become 1 and a square root of -1. Roots of the
// same U share the eigenbasis, so they commute.
Vantrel3::QGate root_matrix(size_t target, size_t control, const Eigen::Matrix2cd& U, int k) {
    // U is normal: its Schur form is diagonal and the Schur vectors are an
    // orthonormal eigenbasis, also for (nearly) equal eigenvalues.
    Eigen::ComplexSchur<Eigen::Matrix2cd> schur(U, true);
    const Eigen::Matrix2cd& V = schur.matrixU();
    const Eigen::Matrix2cd& T = schur.matrixT();
    Eigen::Matrix2cd D = Eigen::Matrix2cd::Zero();
    D(0, 0) = principal_pow(T(0, 0), 1.0 / k);
    D(1, 1) = principal_pow(T(1, 1), 1.0 / k);
    const Eigen::Matrix2cd R = V * D * V.adjoint();
    return Vantrel3::unitary_to_u4(target, R).control(control);
}

namespace Vantrel3 {

namespace {

QGate crx(const std::vector<size_t>& q, size_t control, double angle) { return RX(q.back(), angle).control(control); }

} // namespace

// Rotates the last qubit under every control but q[0], with an angle that doubles from one control
// to the next: for n = 4, q[1] gives pi/4 and q[2] gives pi/2. For n = 2 there is no such control
// and the circuit is empty.
QCircuit LinearDepthDecomposition::PnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    const size_t n = checked_size("PnRx", q);
    QCircuit c;
    for (size_t i = 1; i + 2 <= n && n >= 3; ++i) c << crx(q, q[i], PI / static_cast<double>(uint64_t{1} << (n - 1 - i)));
    if (dagger) c.dagger_in_place();
    return c;
}

// RX(pi) on the last qubit when all controls are 1. For n = 4, count quarters of pi: v = q[1] +
// 2*q[2]. The steps add -((v + q[0]) mod 4), then q[0], then v. That sums to 0 unless q[0] = 1 and
// v = 3, where it is 0 + 1 + 3 = 4 quarters.
QCircuit LinearDepthDecomposition::CnRx(const std::vector<size_t>& q, const Eigen::Matrix2cd& U) {
    const size_t n = checked_size("CnRx", q);
    QCircuit c;
    c << Qn(q, U, true);
    c << PnRx(q, U, true);
    c << Qn(q, U, false);
    c << crx(q, q[0], PI / static_cast<double>(uint64_t{1} << (n - 2)));
    c << PnRx(q, U, false);
    return c;
}

// On the controls this acts as a counter: its dagger adds q[0] to the number held by q[1], q[2]
// and so on, and the plain form takes it off again. The flips are RX(pi), each with a factor -i,
// which cancels because CnRx and CnU use both forms. The recursion ends at two qubits, where the
// loop is empty.
QCircuit LinearDepthDecomposition::Qn(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    const size_t n = checked_size("Qn", q);
    QCircuit c;
    for (size_t m = 2; m < n; ++m) c << CnRx(std::vector<size_t>(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(m)), U);
    if (dagger) c.dagger_in_place();
    return c;
}

QCircuit LinearDepthDecomposition::PnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    const size_t n = checked_size("PnU", q);
    QCircuit c;
    for (size_t i = 1; i + 2 <= n && n >= 3; ++i) c << root_matrix(q.back(), q[i], U, 1 << (n - 1 - i));
    if (dagger) c.dagger_in_place();
    return c;
}

// Same scheme as CnRx, with roots of U in place of angles. For n = 3 and both controls at 1, the
// dagger of PnU finds q[1] flipped to 0 and does nothing, and then two square roots make U. With
// one control at 1 the roots cancel.
QCircuit LinearDepthDecomposition::CnU(const std::vector<size_t>& q, const Eigen::Matrix2cd& U, bool dagger) {
    const size_t n = checked_size("CnU", q);
    QCircuit c;
    c << Qn(q, U, true);
    c << PnU(q, U, true);
    c << Qn(q, U, false);
    // 2^(n-2) for n = 32 is 2^30: within int.
    c << root_matrix(q.back(), q[0], U, 1 << (n - 2));
    c << PnU(q, U, false);
    if (dagger) c.dagger_in_place();
    return c;
}

std::vector<QGate> LinearDepthDecomposition::decompose(const QGate& gate) {
    detail::check_finite_gate_parameters(gate, "LinearDepthDecomposition::decompose");
    std::vector<size_t> Q = gate.qubits();
    std::vector<size_t> A = gate.control_qubits();
    const std::vector<size_t> targets = gate.target_qubits();
    // CnU acts on the last entry of its list. Appending the targets in reverse makes the first
    // target the last entry of A, with the other target among its controls.
    A.insert(A.end(), targets.rbegin(), targets.rend());

    const Eigen::Matrix2cd X = GateUnitaryMatrix::X();
    const Eigen::Matrix2cd Y = GateUnitaryMatrix::Y();
    const Eigen::Matrix2cd Z = GateUnitaryMatrix::Z();
    QCircuit R;
    const int kind = static_cast<int>(gate.gate_type());
    switch (kind) {
    // These leave R empty.
    case GateType::I:
    case GateType::BARRIER: break;
    case GateType::X:
    case GateType::Y:
    case GateType::Z:
    case GateType::X1:
    case GateType::Y1:
    case GateType::Z1:
    case GateType::H:
    case GateType::T:
    case GateType::S:
    case GateType::RX:
    case GateType::RY:
    case GateType::RZ:
    case GateType::RPHI:
    case GateType::U1:
    case GateType::U2:
    case GateType::U3:
    case GateType::U4: {
        // Nothing to take apart without a control.
        if (Q.size() == 1) return {gate};
        Eigen::Matrix2cd M = gate.matrix(false);
        // The dagger is taken on the matrix, so CnU is called with false; doing both would undo
        // it.
        if (gate.is_dagger()) M.adjointInPlace();
        R << CnU(Q, M, false);
        break;
    }
    // X and Z are their own inverses, so CNOT and CZ need no dagger step.
    case GateType::CNOT: R = CnU(Q, X, false); break;
    case GateType::CZ: R = CnU(Q, Z, false); break;
    case GateType::CU: {
        const std::vector<double> p = gate.parameters();
        if (p.size() < 4) throw std::runtime_error("LinearDepthDecomposition::decompose: CU needs 4 parameters");
        R = CnU(Q, GateUnitaryMatrix::U4(p[0], p[1], p[2], p[3]), false);
        if (gate.is_dagger()) R.dagger_in_place();
        break;
    }
    case GateType::CP: {
        const std::vector<double> p = gate.parameters();
        if (p.empty()) throw std::runtime_error("LinearDepthDecomposition::decompose: CP needs 1 parameter");
        Eigen::Matrix2cd U = Eigen::Matrix2cd::Identity();
        U(1, 1) = std::exp(cd(0.0, p[0]));
        R = CnU(Q, U, false);
        if (gate.is_dagger()) R.dagger_in_place();
        break;
    }
    case GateType::SWAP:
        // Three alternating controlled X make a swap. Any further controls sit in both Q and A, so
        // each of the three steps is conditioned on them.
        R << CnU(Q, X, false) << CnU(A, X, false) << CnU(Q, X, false);
        if (gate.is_dagger()) R.dagger_in_place();
        break;
    case GateType::ISWAP:
        // Z, Y on b, X on a, -Y on b (each controlled by the rest).
        R << CnU(Q, Z, false) << CnU(Q, Y, false) << CnU(A, X, false) << CnU(Q, Eigen::Matrix2cd(-Y), false);
        if (gate.is_dagger()) R.dagger_in_place();
        break;
    case GateType::SQISWAP:
        // Y on b, H on a, -Y on b, Z on b: this order composes to SQISWAP
        // itself (the opposite order gives its inverse).
        R << CnU(Q, Y, false) << CnU(A, GateUnitaryMatrix::H(), false) << CnU(Q, Eigen::Matrix2cd(-Y), false)
          << CnU(Q, Z, false);
        if (gate.is_dagger()) R.dagger_in_place();
        break;
    default: {
        // A gate without a case above is synthesised from its full matrix instead of from
        // controlled roots.
        std::sort(Q.begin(), Q.end());
        const Eigen::MatrixXcd M = gate.matrix(true);
        QSDecomposition qsd;
        R = qsd.synthesize_qcircuit(M, Q, QSD, true);
        break;
    }
    }
    return R.gate_operations(false);
}

} // namespace Vantrel3
