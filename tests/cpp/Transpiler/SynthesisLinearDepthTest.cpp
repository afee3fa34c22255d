// Multi-controlled gates in linear depth.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"

using namespace Vantrel3;
using namespace synthesis_test;

namespace {

constexpr double PI = 3.141592653589793;

// Sorts a copy, so the gate keeps its own order. Ascending order is the one in which
// decomposition_error sets the circuit's unitary beside matrix(true); any other would permute the
// basis of one side only.
std::vector<size_t> sorted_qubits(const QGate& g) {
    std::vector<size_t> q = g.qubits();
    std::sort(q.begin(), q.end());
    return q;
}

// Gates are appended in list order, so the first gate of a decomposition acts first.
QCircuit circuit_of(const std::vector<QGate>& gates) {
    QCircuit c;
    for (const auto& g : gates) c << g;
    return c;
}

// The product of the decomposed gates against the gate's own full matrix.
double decomposition_error(const QGate& g) {
    const auto gates = LinearDepthDecomposition().decompose(g);
    // The distance is taken without allowing for a phase. Once a gate is controlled, its phase
    // becomes relative between the control's two states, so a lost phase is a real error.
    return distance(circuit_unitary(circuit_of(gates), sorted_qubits(g)), g.matrix(true));
}

// Works on a copy, so a base gate can be reused. Both fields are overwritten, not added to or
// toggled: a caller who wants to keep existing controls has to pass them again, as DaggerHandling
// does with {2}.
QGate with_controls(QGate g, const std::vector<size_t>& controls, bool dagger = false) {
    g.m_control_qubits = controls;
    g.m_is_dagger = dagger;
    return g;
}

// Gives 1, 5, 17 and 53 for one to four controls. Each further control costs three times the
// previous count plus two: 17 = 3*5 + 2.
int gates_for_controls(int c) { // 2*3^(c-1) - 1
    int p = 1;
    for (int i = 1; i < c; ++i) p *= 3;
    return 2 * p - 1;
}

} // namespace

TEST(SynthesisLinearDepth, EveryBranchComposesToTheGateMatrix) {
    const std::vector<QGate> gates = {
        X(0), Y(0), Z(0), H(0), S(0), T(0), X1(0), implement(GateType::Y1, {0}, {}, {}),
        implement(GateType::Z1, {0}, {}, {}), RX(0, 0.3), RY(0, -1.2), RZ(0, 2.5), RPhi(0, 0.4, 1.1), U1(0, 0.9),
        implement(GateType::U2, {0}, {}, {0.2, -0.7}), U3(0, 0.3, 0.5, -0.4), U4(0, 0.6, 0.3, 1.7, -2.2),
        CNOT(0, 3), CZ(3, 0), implement(GateType::CU, {3, 0}, {}, {0.6, 0.3, 1.7, -2.2}),
        implement(GateType::CP, {0, 3}, {}, {0.8}), SWAP(3, 0), implement(GateType::ISWAP, {0, 3}, {}, {}),
        implement(GateType::SQISWAP, {3, 0}, {}, {}),
        // Handed whole to the Shannon decomposition.
        P(0, 0.7), implement(GateType::RXX, {3, 0}, {}, {0.7}), implement(GateType::RZZ, {0, 3}, {}, {-0.4}),
        implement(GateType::TOFFOLI, {0, 3, 5}, {}, {})};
    // The base gates use qubits 0, 3 and 5, so the controls stay on 1, 2 and 4: a target among the
    // controls is an error. The labels interleave, and {4, 1} and {1, 4, 2} are unsorted, so
    // position and label cannot be confused unnoticed.
    const std::vector<std::vector<size_t>> control_sets = {{2}, {4, 1}, {1, 4, 2}};
    for (const QGate& base : gates) {
        for (const auto& controls : control_sets) {
            // Two-qubit kinds with two further controls already reach 4 qubits;
            // the Toffoli gate takes one further control.
            if (base.qubits_num() >= 2 && controls.size() > 2) continue;
            if (base.qubits_num() >= 3 && controls.size() > 1) continue;
            for (bool dagger : {false, true}) {
                const QGate g = with_controls(base, controls, dagger);
                SCOPED_TRACE(g.name() + " with " + std::to_string(controls.size()) + " controls" +
                             (dagger ? ", daggered" : ""));
                EXPECT_LE(decomposition_error(g), 1e-9);
            }
        }
    }
}

TEST(SynthesisLinearDepth, ControlledRxxOnAPermutedListMatchesItsMatrix) {
    // The control 1 lies between the targets 2 and 0, so in ascending order the controlled block
    // is spread over the matrix instead of filling one corner.
    const QGate g = implement(GateType::RXX, {2, 0}, {1}, {0.7});
    const auto gates = LinearDepthDecomposition().decompose(g);
    for (const QGate& x : gates) EXPECT_LE(x.qubits_num(), 2u);
    EXPECT_LE(distance(circuit_unitary(circuit_of(gates), {0, 1, 2}), g.matrix(true)), 1e-10);
}

TEST(SynthesisLinearDepth, GateListsAndCounts) {
    LinearDepthDecomposition ld;
    // One control: one U4 equal to the gate's matrix, controlled by the control.
    auto one = ld.decompose(with_controls(RY(3, 0.8), {1}));
    // A fatal check, because the lines below index the list. The same holds for the other size
    // checks in this test.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].gate_type(), GateType::U4);
    EXPECT_EQ(one[0].control_qubits(), std::vector<size_t>{1});
    EXPECT_EQ(one[0].target_qubits(), std::vector<size_t>{3});
    // matrix(false) leaves out the control and gives the 2x2 block acting on the target.
    EXPECT_LE(distance(one[0].matrix(false), GateUnitaryMatrix::RY(0.8)), 1e-14);
    // An uncontrolled CNOT: one U4 equal to X, controlled by its first qubit.
    auto cnot = ld.decompose(CNOT(5, 2));
    ASSERT_EQ(cnot.size(), 1u);
    EXPECT_EQ(cnot[0].control_qubits(), std::vector<size_t>{5});
    EXPECT_LE(distance(cnot[0].matrix(false), GateUnitaryMatrix::X()), 1e-14);
    // X with two controls: the five gates of the three-qubit scheme.
    auto ccx = ld.decompose(with_controls(X(2), {0, 1}));
    ASSERT_EQ(ccx.size(), 5u);
    // Let V be the U4 root, with V*V = X. With both controls set, RX dagger clears qubit 1, V
    // dagger is skipped, RX sets it again, and the last two gates apply V twice, giving X. With
    // only qubit 0 set, V dagger fires and the fourth gate undoes it. With only qubit 1 set, the
    // second and fifth gates cancel.
    const struct {
        GateType kind;
        size_t control, target;
        bool dagger;
    } expected[] = {{GateType::RX, 0, 1, true},
                    {GateType::U4, 1, 2, true},
                    {GateType::RX, 0, 1, false},
                    {GateType::U4, 0, 2, false},
                    {GateType::U4, 1, 2, false}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ccx[i].gate_type(), expected[i].kind);
        EXPECT_EQ(ccx[i].control_qubits(), std::vector<size_t>{expected[i].control});
        EXPECT_EQ(ccx[i].target_qubits(), std::vector<size_t>{expected[i].target});
        EXPECT_EQ(ccx[i].is_dagger(), expected[i].dagger);
    }
    // RX(pi) is X times -i. The daggered partner brings the factor i, so the pair leaves no phase
    // on the first control.
    EXPECT_NEAR(ccx[0].parameters()[0], PI, 1e-15);
    // The roots of order 2 are square roots of X.
    const Eigen::MatrixXcd root = ccx[3].matrix(false);
    EXPECT_LE(distance(root * root, GateUnitaryMatrix::X()), 1e-13);
    // Sizes: 2*3^(c-1) - 1 per multi-controlled gate, three of them for SWAP,
    // four for ISWAP.
    for (int c = 1; c <= 4; ++c) {
        SCOPED_TRACE(c);
        std::vector<size_t> controls;
        for (int i = 0; i < c; ++i) controls.push_back(static_cast<size_t>(10 + i));
        EXPECT_EQ(ld.decompose(with_controls(H(0), controls)).size(), static_cast<size_t>(gates_for_controls(c)));
        // One control fewer, because one of the two swapped qubits serves as a further control in
        // each multi-controlled gate. For c = 1 the list is empty, and a plain SWAP gives 3 gates
        // and ISWAP 4.
        std::vector<size_t> extra(controls.begin(), controls.end() - 1);
        EXPECT_EQ(ld.decompose(with_controls(SWAP(0, 1), extra)).size(), static_cast<size_t>(3 * gates_for_controls(c)));
        EXPECT_EQ(ld.decompose(with_controls(implement(GateType::ISWAP, {0, 1}, {}, {}), extra)).size(),
                  static_cast<size_t>(4 * gates_for_controls(c)));
    }
    // Every emitted gate carries exactly one control.
    for (const QGate& g : ld.decompose(with_controls(T(0), {3, 4, 5, 6})))
        EXPECT_EQ(g.control_qubits().size(), 1u);
}

TEST(SynthesisLinearDepth, DaggerHandling) {
    LinearDepthDecomposition ld;
    // A daggered controlled S: the same list as S's conjugate transpose.
    const auto sdg = ld.decompose(with_controls(S(0), {1, 2}, true));
    Eigen::Matrix2cd s_adj = GateUnitaryMatrix::S().adjoint();
    // CnU takes the controls first and the target last, so {1, 2, 0} acts on qubit 0. The dagger
    // is already in the matrix, hence the false flag.
    const auto direct = ld.CnU({1, 2, 0}, s_adj, false).gate_operations();
    ASSERT_EQ(sdg.size(), direct.size());
    for (size_t i = 0; i < sdg.size(); ++i) {
        EXPECT_EQ(sdg[i].is_dagger(), direct[i].is_dagger());
        // Compared without a tolerance: both routes have to hand the same matrix to the same
        // calculation.
        EXPECT_EQ(sdg[i].parameters(), direct[i].parameters());
    }
    // A daggered CU: the undaggered list reversed, every flag toggled.
    const QGate cu = implement(GateType::CU, {0, 1}, {2}, {0.6, 0.3, 1.7, -2.2});
    const auto plain = ld.decompose(cu);
    const auto inverted = ld.decompose(with_controls(cu, {2}, true));
    ASSERT_EQ(plain.size(), inverted.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const QGate& a = plain[i];
        // The inverse of a product is the product of the inverses in reverse order, so gate i is
        // matched with the i-th from the end.
        const QGate& b = inverted[plain.size() - 1 - i];
        EXPECT_EQ(a.is_dagger(), !b.is_dagger());
        // The inversion lives in the flag alone. Negated angles together with a toggled flag would
        // invert twice.
        EXPECT_EQ(a.parameters(), b.parameters());
        EXPECT_EQ(a.qubits(), b.qubits());
    }
}

TEST(SynthesisLinearDepth, EdgeGatesAndErrors) {
    LinearDepthDecomposition ld;
    EXPECT_TRUE(ld.decompose(I(0)).empty());
    // A controlled identity is still the identity, so the controls add no gates.
    EXPECT_TRUE(ld.decompose(with_controls(I(0), {1, 2})).empty());
    EXPECT_TRUE(ld.decompose(BARRIER({0, 1, 2})).empty());
    // A one-qubit gate without controls comes back as it is.
    const QGate u = U4(3, 0.1, 0.2, 0.3, 0.4).dagger();
    // The gate carries a dagger flag, which has to survive the pass through unchanged.
    const auto same = ld.decompose(u);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0] == u);
    // A projector is not unitary.
    EXPECT_EQ(exact_error_text([&] { ld.decompose(with_controls(implement(GateType::P0, {0}, {}, {}), {1})); }),
              "is not a unitary matrix");
    // More than 32 qubits would overflow the root order.
    std::vector<size_t> controls;
    // 32 controls and the target make 33 qubits, one above the limit. The single-qubit list
    // further down falls below the lower bound of 2.
    for (size_t i = 1; i <= 32; ++i) controls.push_back(i);
    EXPECT_EQ(exact_error_text([&] { ld.decompose(with_controls(X(0), controls)); }),
              "LinearDepthDecomposition::CnU: a list of 2 to 32 qubits is needed, got 33");
    EXPECT_EQ(exact_error_text([&] { ld.CnU({4}, GateUnitaryMatrix::X(), false); }),
              "LinearDepthDecomposition::CnU: a list of 2 to 32 qubits is needed, got 1");
    // A target among the controls.
    EXPECT_EQ(exact_error_text([&] { ld.decompose(with_controls(X(1), {0, 1})); }), "Control error!!!!");
}

TEST(SynthesisLinearDepth, RootsArePrincipalAndKeepThePhase) {
    std::mt19937_64 rng(110);
    for (int k : {1, 2, 4, 8}) {
        const Eigen::Matrix2cd U = haar_unitary(2, rng);
        // The root comes back as a gate controlled by qubit 0. Its k-th power is compared with U
        // phase included, and k = 1 covers the case where the root is U itself.
        const QGate g = root_matrix(1, 0, U, k);
        EXPECT_EQ(g.gate_type(), GateType::U4);
        EXPECT_EQ(g.control_qubits(), std::vector<size_t>{0});
        Eigen::MatrixXcd p = Eigen::MatrixXcd::Identity(2, 2);
        for (int i = 0; i < k; ++i) p = p * g.matrix(false);
        EXPECT_LE(distance(p, U), 1e-12);
    }
    // Principal branch: the square root of -I is i*I, of Z is diag(1, i).
    const Eigen::Matrix2cd minus_one = cd(-1.0, +0.0) * Eigen::Matrix2cd::Identity();
    // Both i and -i square to -1. The principal root halves the angle pi and gives i. The
    // eigenvalue lies on the branch cut, where the sign of a zero imaginary part decides between
    // pi and -pi, which is why it is written as +0.0.
    EXPECT_LE(distance(root_matrix(1, 0, minus_one, 2).matrix(false),
                       cd(0, 1) * Eigen::Matrix2cd::Identity()),
              1e-14);
    Eigen::Matrix2cd sz = Eigen::Matrix2cd::Identity();
    sz(1, 1) = cd(0, 1);
    // Z has the eigenvalues 1 and -1, with angles 0 and pi; halving them gives 1 and i.
    EXPECT_LE(distance(root_matrix(1, 0, GateUnitaryMatrix::Z(), 2).matrix(false), sz), 1e-14);
}
