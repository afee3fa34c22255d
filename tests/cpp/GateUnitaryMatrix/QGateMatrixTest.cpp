/*
 * Checks the matrices a QGate reports and the gate that raising it to a power returns. Expected
 * matrices come from the GateUnitaryMatrix functions, from row swaps of an identity, or from
 * random matrices with their index bits rearranged, and are compared by largest entry difference.
 * Two forms of each gate matter throughout: the expanded one, with controls and dagger applied and
 * bits in ascending qubit order, and the bare one, in the order the qubits were listed. The power
 * tests build on the bare form, so dagger and controls drop out there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using namespace Vantrel3;
using cd = std::complex<double>;
using Eigen::MatrixXcd;

namespace {

const double kPi = 3.14159265358979323846;

// Swaps are applied one after another to the rows of the identity. With disjoint pairs the result
// is symmetric, so rows and columns read the same: {1, 3} in dimension 4 exchanges indices 01 and
// 11, which flips bit 1 when bit 0 is set.
MatrixXcd permutation(size_t dim, const std::vector<std::pair<size_t, size_t>>& swaps) {
    MatrixXcd m = MatrixXcd::Identity(dim, dim);
    for (auto [a, b] : swaps) m.row(a).swap(m.row(b));
    return m;
}

// result(a, b) = m(src(a), src(b)) where bit j of the result's index is bit
// from_bit[j] of the source index.
MatrixXcd reorder(const MatrixXcd& m, const std::vector<size_t>& from_bit) {
    const size_t k = from_bit.size(), dim = size_t{1} << k;
    // Moves bit j of a to position from_bit[j]. With from_bit {1, 2, 0}, a = 6 has bits 1 and 2
    // set, which go to bits 2 and 0, giving 5.
    auto src = [&](size_t a) {
        size_t o = 0;
        for (size_t j = 0; j < k; ++j) o |= ((a >> j) & 1U) << from_bit[j];
        return o;
    };
    MatrixXcd r(dim, dim);
    for (size_t a = 0; a < dim; ++a)
        for (size_t b = 0; b < dim; ++b) r(a, b) = m(src(a), src(b));
    return r;
}

double distance(const MatrixXcd& a, const MatrixXcd& b) {
    // A wrong shape becomes a huge distance, so the caller's EXPECT_LT fails normally and Eigen
    // never subtracts matrices of different sizes.
    if (a.rows() != b.rows() || a.cols() != b.cols()) return 1e9;
    return (a - b).cwiseAbs().maxCoeff();
}

// Distance up to a global phase.
double phase_distance(const MatrixXcd& a, const MatrixXcd& b) {
    Eigen::Index r = 0, c = 0;
    // The phase is read at b's largest entry, which keeps the divisor away from zero for any
    // nonzero b.
    b.cwiseAbs().maxCoeff(&r, &c);
    const cd phase = a(r, c) / b(r, c);
    // Only the unit-modulus part of the ratio is used, so a difference in scale still counts as
    // distance.
    return distance(a, phase / std::abs(phase) * b);
}

} // namespace

TEST(QGateMatrix, FullAndBareForms) {
    const MatrixXcd swap = GateUnitaryMatrix::SWAP();
    // full is compared with matrix(true), bare with both matrix(false) and matrix_not_expanded().
    // Controls added by control() and the dagger appear only in full, whereas a Toffoli's own
    // controls appear in both.
    struct Case { std::string what; QGate gate; MatrixXcd full; MatrixXcd bare; };
    // Any matrix shows the bit order; the constructor (unlike QOracle) takes non-unitary ones.
    MatrixXcd m = MatrixXcd::Random(4, 4);
    MatrixXcd m8 = MatrixXcd::Random(8, 8);
    // As a worked case, TOFFOLI on {0, 5, 3} targets qubit 3, which ranks second among 0, 3, 5 and
    // so takes bit 1. Its controls are bits 0 and 2, hence the swap of 101 and 111, {5, 7}.
    const std::vector<Case> cases = {
        {"CNOT(0,1): control on bit 0", CNOT(0, 1), permutation(4, {{1, 3}}), GateUnitaryMatrix::CNOT()},
        {"CNOT(1,0): control on bit 1", CNOT(1, 0), permutation(4, {{2, 3}}), GateUnitaryMatrix::CNOT()},
        {"X(2) controlled by 0", X(2).control(0), permutation(4, {{1, 3}}), GateUnitaryMatrix::X()},
        {"X(1) controlled by 0 and 2", X(1).control(std::vector<size_t>{0, 2}), permutation(8, {{5, 7}}),
         GateUnitaryMatrix::X()},
        {"daggered S", S(0).dagger(), GateUnitaryMatrix::S_DAGGER(), GateUnitaryMatrix::S()},
        {"ORACLE on (3, 1)", QGate(m, {3, 1}), swap * m * swap, m},
        {"ORACLE on (1, 3)", QGate(m, {1, 3}), m, m},
        // A Toffoli gate's full matrix puts its target on the bit of its rank;
        // its bare matrix on bit 2, the third listed qubit.
        {"TOFFOLI target above its controls", QGate(GateType::TOFFOLI, {0, 1, 2}, {}),
         permutation(8, {{3, 7}}), permutation(8, {{3, 7}})},
        {"TOFFOLI target below its controls", QGate(GateType::TOFFOLI, {2, 1, 0}, {}),
         permutation(8, {{6, 7}}), permutation(8, {{3, 7}})},
        {"TOFFOLI target in the middle", QGate(GateType::TOFFOLI, {0, 5, 3}, {}), permutation(8, {{5, 7}}),
         permutation(8, {{3, 7}})},
        // Three-qubit oracle on (4, 0, 2): listed bits (0, 1, 2) are qubits (4, 0, 2),
        // ascending bits (0, 1, 2) are qubits (0, 2, 4).
        {"ORACLE on (4, 0, 2)", QGate(m8, {4, 0, 2}), reorder(m8, {1, 2, 0}), m8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(distance(c.gate.matrix(true), c.full), 1e-15) << c.gate.matrix(true);
        EXPECT_LT(distance(c.gate.matrix(false), c.bare), 1e-15);
        EXPECT_LT(distance(c.gate.matrix_not_expanded(), c.bare), 1e-15);
    }
}

TEST(QGateMatrix, DaggerAppliesToTheExpandedMatrix) {
    // A controlled, daggered RZX with its qubits given high-to-low.
    QGate g(GateType::RZX, {4, 1}, {2}, {0.77});
    g.set_dagger(true);
    MatrixXcd rzx_ordered = get_unitary_matrix_order(GateType::RZX, {4, 1}, {0.77});
    // Qubits ascending: 1 (bit 0), 2 (bit 1, control), 4 (bit 2).
    MatrixXcd want = GateUnitaryMatrixUtils::get_multi_controlled_unitary(rzx_ordered, {2}, {4, 1}).adjoint();
    EXPECT_LT(distance(g.matrix(true), want), 1e-15);
    // The product is the identity only if dagger() on an already daggered gate undoes the flag;
    // setting it again would multiply the adjoint by itself.
    EXPECT_LT(distance(g.matrix(true) * g.dagger().matrix(true), MatrixXcd::Identity(8, 8)), 1e-12);
}

TEST(QGateMatrix, KindsWithoutMatrixFail) {
    for (GateType t : {GateType::BARRIER, GateType::ECHO, GateType::IDLE, GateType::Measure, GateType::GATE_NOP}) {
        QGate g;
        // The kind is written straight into the fields of a default gate, so the failure tested is
        // that of matrix() itself.
        g.m_gate_type = t;
        g.m_target_qubits = {0};
        SCOPED_TRACE(static_cast<int>(t));
        try {
            g.matrix(false);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // The bare form puts the gate type's number in its message; the expanded form below
            // ends without one.
            EXPECT_EQ(std::string(e.what()), "QGate::matrix() error gate identifier : " + std::to_string(int(t)));
        }
        try {
            g.matrix(true);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "QGate::matrix() error gate identifier.");
        }
    }
}

TEST(QGatePower, PowersMatchTheMatrixPower) {
    // want is the power of the bare matrix, so RX(0.6) under a control squares to a plain 2 x 2
    // RX(1.2).
    struct Case { std::string what; QGate gate; double p; MatrixXcd want; };
    const std::vector<Case> cases = {
        {"S^2 = Z", S(3), 2.0, GateUnitaryMatrix::Z()},
        {"RX(pi/2)^2 = RX(pi)", RX(0, kPi / 2), 2.0, GateUnitaryMatrix::RX(kPi)},
        {"RZ(pi/2)^0.5 = RZ(pi/4)", RZ(0, kPi / 2), 0.5, GateUnitaryMatrix::RZ(kPi / 4)},
        {"H^1 = H", H(1), 1.0, GateUnitaryMatrix::H()},
        {"U3^1", U3(2, 0.3, -1.2, 2.5), 1.0, GateUnitaryMatrix::U3(0.3, -1.2, 2.5)},
        {"T^4 = Z", T(0), 4.0, GateUnitaryMatrix::Z()},
        {"daggered S^1 is still S", S(0).dagger(), 1.0, GateUnitaryMatrix::S()},
        {"controlled RX^2 loses its control", RX(1, 0.6).control(0), 2.0, GateUnitaryMatrix::RX(1.2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QGate r = c.gate.power(c.p);
        EXPECT_EQ(r.gate_type(), GateType::U4);
        EXPECT_EQ(r.name(), "U4");
        EXPECT_EQ(r.target_qubits(), c.gate.target_qubits());
        EXPECT_TRUE(r.control_qubits().empty());
        EXPECT_FALSE(r.is_dagger());
        // The U4 parameters reproduce the powered matrix, global phase included.
        EXPECT_LT(distance(r.matrix(false), c.want), 1e-10) << r.matrix(false);
    }
    // The square root squared is the gate up to rounding.
    const QGate half = RY(0, 1.3).power(0.5);
    EXPECT_LT(phase_distance(half.matrix(false) * half.matrix(false), GateUnitaryMatrix::RY(1.3)), 1e-10);
}

TEST(QGatePower, MultiTargetGatesComeBackUnchangedAndMatrixlessKindsFail) {
    // The exponent has no effect on these two-qubit gates, and the daggered SWAP shows that a
    // flagged gate also compares equal to its result.
    for (const QGate& g : {CNOT(0, 1), CZ(2, 1), SWAP(0, 3).dagger()}) {
        EXPECT_TRUE(g.power(0.37) == g);
    }
    EXPECT_THROW(BARRIER({1}).power(2.0), std::runtime_error);
}
