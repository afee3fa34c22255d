// Multi-controlled networks and the unrolling of wide gates, checked as full
// unitaries, global phase included.
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "TranslationTestUtil.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/MultiControlSynthesis.h"

using namespace Vantrel3;
using namespace translation_test;

namespace {

constexpr double PI = 3.141592653589793;

// Consecutive qubit indices starting at from. A count of zero gives an empty list, which the tests
// below use for "no controls" and "no borrowed qubits".
std::vector<size_t> range(size_t from, size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = from + i;
    return v;
}

// Reference unitary for the synthesised networks: the controls are put on a copy of g and the
// matrix is built directly, without any decomposition. n must exceed every index in g and
// controls, since the register is qubits 0 .. n-1.
Eigen::MatrixXcd controlled(const QGate& g, const std::vector<size_t>& controls, size_t n) {
    QGate c = g;
    c.control_in_place(controls);
    return unitary_of({c}, n);
}

} // namespace

TEST(UnrollSynthesisTest, ToffoliAndThreeControlNetworks) {
    // The target comes last: qubits 2 and 0 control, 1 is flipped.
    const auto tof = toffoli_network(2, 0, 1);
    ASSERT_EQ(tof.size(), 15u);
    // The exact sequence is pinned as well as the unitary, because many other orderings would give
    // the same matrix. A "+" marks a daggered gate.
    EXPECT_EQ(kinds_of(tof), "H CNOT T+ CNOT T CNOT T+ CNOT T T H CNOT T T+ CNOT ");
    EXPECT_TRUE(equal_exactly(unitary_of(tof, 3), controlled(X(1), {2, 0}, 3)));
    const auto c3x = synth_c3x({3, 0, 2, 1}).gate_operations(false);
    EXPECT_EQ(c3x.size(), 31u);
    EXPECT_TRUE(equal_exactly(unitary_of(c3x, 4), controlled(X(1), {3, 0, 2}, 4)));
    // Only the fact that three qubits are rejected is checked; whatever message comes with it
    // passes.
    EXPECT_NE(error_text([] { synth_c3x({0, 1, 2}); }), test_support::no_exception_text);
}

TEST(UnrollSynthesisTest, DirtyAncillaMultiControlledX) {
    // k controls, k - 2 borrowed qubits in any state, restored.
    EXPECT_TRUE(synth_mcx_n_dirty_i15(0, {}, {}, 0).operations.empty());
    for (int k : {1, 2, 3, 4, 5, 6}) {
        const auto c = range(0, k);
        // Below four controls no qubit is borrowed. For k = 6 the controls are 0..5, the borrowed
        // qubits 6..9 and the target 10, so n is 11.
        const auto a = range(k, k >= 4 ? k - 2 : 0);
        const size_t t = k + a.size();
        const size_t n = t + 1;
        const auto gates = synth_mcx_n_dirty_i15(k, c, a, t).gate_operations(false);
        QGate mcx = X(t);
        mcx.control_in_place(c);
        // The random states cover the borrowed qubits too, so a network that assumed them to be
        // |0> or left them changed would fail here. Comparing states also avoids building 2048 x
        // 2048 matrices at n = 11.
        EXPECT_TRUE(same_action(gates, {mcx}, n)) << k;
        // Each control beyond three costs 20 more gates: 68 for k = 4, 88 for k = 5, 108 for k =
        // 6.
        if (k >= 4) EXPECT_EQ(gates.size(), size_t(48 + 20 * (k - 3))) << k;
    }
    const auto k4 = synth_mcx_n_dirty_i15(4, {0, 1, 2, 3}, {4, 5}, 6).gate_operations(false);
    // The network opens with a Toffoli from the last control (3) and the last borrowed qubit (5)
    // onto the target (6).
    const auto head = toffoli_network(3, 5, 6);
    EXPECT_EQ(std::vector<QGate>(k4.begin(), k4.begin() + 15), head);
    EXPECT_EQ(synth_mcx_n_dirty_i15(3, {0, 1, 2}, {}, 3).operations.size(), 1u); // one nested circuit
    EXPECT_EQ(error_text([] { synth_mcx_n_dirty_i15(3, {0, 1}, {}, 3); }), "Decompose error!!!!!!!!");
    EXPECT_EQ(error_text([] { synth_mcx_n_dirty_i15(5, {0, 1, 2, 3, 4}, {5}, 7); }),
              "synth_mcx_n_dirty_i15: 5 controls need 3 borrowed qubits, got 1");
}

TEST(UnrollSynthesisTest, MultiControlledSu2Rotations) {
    // n serves both as the number of controls and as the target index, so the register has n + 1
    // qubits.
    for (int n : {2, 3, 4, 5})
        for (QGate g : {RX(n, 0.9), RY(n, -1.3), RZ(n, 2.2)}) {
            const auto c = range(0, n);
            const auto out = mcsu2_real_diagonal(g, n, c, n);
            EXPECT_TRUE(equal_exactly(unitary_of(out, n + 1), controlled(g, c, n + 1))) << g.name() << " " << n;
            // RX has an imaginary secondary diagonal and needs the H wrap; RY and RZ have a real
            // one and start directly with a CNOT.
            if (n == 2) EXPECT_EQ(out.front().gate_type() == GateType::H, g.gate_type() == GateType::RX);
        }
    const auto two = mcsu2_real_diagonal(RZ(2, 0.8), 2, {0, 1}, 2);
    EXPECT_EQ(kinds_of(two), "CNOT RZ CNOT+ RZ+ CNOT RZ CNOT RZ+ ");
    // A quarter of the angle, negated. With A = RZ(-0.2) and both controls set, each X A X equals
    // A+, so the sequence becomes four A+ in a row, which is RZ(0.8). With both clear, A A+ A A+
    // cancels.
    EXPECT_DOUBLE_EQ(two[1].m_parameters[0], -0.2);
    // With a single control nothing is synthesised: the gate, passed in with its control already
    // attached, comes back alone.
    EXPECT_EQ(mcsu2_real_diagonal(RZ(1, 0.8).control({0}), 1, {0}, 1), std::vector<QGate>{RZ(1, 0.8).control({0})});
    // Matrices of other kinds: both diagonals real (no wrap), a real main
    // diagonal (H wrap), and z = -1.
    const Eigen::MatrixXcd ry = RY(0, 0.7).matrix(false), rx = RX(0, 0.7).matrix(false);
    // -I has determinant (-1)(-1) = 1, so it is a legal input. Under controls its sign is a
    // relative phase, which the exact comparison would catch if it were lost.
    const Eigen::MatrixXcd minus = -Eigen::MatrixXcd::Identity(2, 2);
    for (const auto& m : {ry, rx, minus}) {
        const QGate o = QOracle({3}, m);
        const auto out = mcsu2_real_diagonal(o, 3, {0, 1, 2}, 3);
        EXPECT_TRUE(equal_exactly(unitary_of(out, 4), controlled(o, {0, 1, 2}, 4)));
    }
    EXPECT_EQ(mcsu2_real_diagonal(QOracle({2}, ry), 2, {0, 1}, 2).front().gate_type(), GateType::CNOT);
    EXPECT_EQ(mcsu2_real_diagonal(QOracle({2}, rx), 2, {0, 1}, 2).front().gate_type(), GateType::H);
    // 2I has real diagonals but determinant 4, so the determinant is what rejects it. The U3 below
    // has phases that leave neither diagonal real.
    EXPECT_EQ(error_text([] { mcsu2_real_diagonal(QGate(Eigen::MatrixXcd(2.0 * Eigen::MatrixXcd::Identity(2, 2)), {2}), 2, {0, 1}, 2); }),
              "Unitary must have determinant 1.");
    EXPECT_EQ(error_text([] { mcsu2_real_diagonal(U3(2, 0.3, 0.4, 0.5), 2, {0, 1}, 2); }),
              "Matrix must have one real diagonal.");
}

TEST(UnrollSynthesisTest, PhaseXAndUnitaryFrontEnds) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> angle(-PI, PI);
    // n counts the controls, starting from none; the target sits just above them.
    for (size_t n = 0; n <= 4; ++n) {
        const auto c = range(0, n);
        const size_t t = n, w = n + 1;
        const QGate p = P(t, angle(rng));
        EXPECT_TRUE(equal_exactly(unitary_of(u1_p_syn(p, c, t), w), controlled(p, c, w))) << n;
        EXPECT_TRUE(equal_exactly(unitary_of(u1_p_syn(p.dagger(), c, t), w), controlled(p.dagger(), c, w))) << n;
        EXPECT_TRUE(equal_exactly(unitary_of(x_syn(X(t), c, t), w), controlled(X(t), c, w))) << n;
        // U4, H and S+ do not have determinant 1 in general. Once controlled, their global phase
        // becomes a phase on the controls, so the synthesis has to emit it as well.
        for (const QGate& u : {U3(t, angle(rng), angle(rng), angle(rng)), U4(t, angle(rng), angle(rng), angle(rng), angle(rng)),
                               H(t), S(t).dagger(), RPhi(t, 0.3, 1.1)}) {
            EXPECT_TRUE(equal_exactly(unitary_of(single_unitary_syn(u, c, t), w), controlled(u, c, w)))
                << u.name() << " " << n;
        }
    }
    // P(a) is RZ(a) times the phase a/2. The first eight gates are the two-control RZ; the
    // leftover phase is again a controlled P with one control fewer, giving a controlled RZ and
    // finally a bare P.
    EXPECT_EQ(kinds_of(u1_p_syn(P(2, 0.8), {0, 1}, 2)), "CNOT RZ CNOT+ RZ+ CNOT RZ CNOT RZ+ RZ P ");
    // X is H Z H, and Z is a P gate, so x_syn is u1_p_syn between two H gates. With one control
    // the P in the middle splits as above.
    EXPECT_EQ(kinds_of(x_syn(X(0), {}, 0)), "H P H ");
    EXPECT_EQ(kinds_of(x_syn(X(1), {0}, 1)), "H RZ P H ");
    EXPECT_TRUE(single_unitary_syn(I(0), {1, 2}, 0).empty());
    EXPECT_EQ(kinds_of(single_unitary_syn(RZ(0, 0.5), {1}, 0)), "RZ RZ ");
    // These two angles bracket the cutoff under which factors are dropped: 1e-8 yields no gate,
    // 2.2e-8 yields both RZ gates.
    EXPECT_EQ(single_unitary_syn(RZ(0, 1e-8), {1}, 0).size(), 0u);
    EXPECT_EQ(single_unitary_syn(RZ(0, 2.2e-8), {1}, 0).size(), 2u);
    // Angles keep halving exactly with many controls.
    const auto many = u1_p_syn(P(33, 1.0), range(0, 33), 33);
    // One halving per control, and halving a double changes only its exponent, so exact equality
    // holds. A unitary over 34 qubits could not be built.
    EXPECT_EQ(many.back().m_parameters[0], std::ldexp(1.0, -33));
}

TEST(UnrollSynthesisTest, EveryWideKindUnrollsExactly) {
    const double a = 0.7, b = -1.2, c = 2.3, d = 0.4;
    // Every entry acts on at least three qubits. Controls lie below, above and between the
    // targets, and some target pairs are reversed, so that mixed-up operand order shows in the
    // unitary.
    std::vector<QGate> wide{
        X(3).control({0, 1}),
        X(4).control({0, 1, 2}),
        X(5).control({0, 1, 2, 3, 4}),
        Z(2).control({0, 1}),
        P(2, a).control({1, 0}),
        RX(2, a).control({0, 1}),
        RY(3, b).control({0, 1, 2}),
        RZ(2, c).control({0, 1}),
        CNOT(1, 3).control({0}),
        CZ(1, 2).control({0}),
        implement(GateType::CP, {2, 0}, {1}, {a}),
        implement(GateType::CU, {1, 2}, {0}, {d, a, b, c}),
        SWAP(1, 2).control({0}),
        implement(GateType::RZZ, {1, 2}, {0}, {a}),
        implement(GateType::RZX, {2, 1}, {0}, {b}),
        implement(GateType::RXX, {1, 2}, {0}, {c}),
        implement(GateType::RYY, {2, 1}, {0}, {a}),
        implement(GateType::TOFFOLI, {2, 0, 1}, {}, {}),
        H(2).control({0, 1}),
        U3(0, a, b, c).control({2, 1}),
        U4(1, d, a, b, c).control({0, 2, 3}),
        RPhi(2, a, b).control({1, 0}),
        T(0).control({1, 2}),
        implement(GateType::MS, {2, 0}, {1}, {}),
        implement(GateType::ISWAP, {0, 2}, {1}, {}),
        implement(GateType::SQISWAP, {2, 1}, {0, 3}, {}),
        implement(GateType::RPHI, {1}, {0, 2}, {0.3, 0.9}),
    };
    for (const QGate& g : wide) {
        size_t n = 0;
        // The register reaches the highest index used, so idle qubits count too: X(3) with
        // controls 0 and 1 is checked over four qubits.
        for (size_t q : g.qubits()) n = std::max(n, q + 1);
        for (bool dagger : {false, true}) {
            const QGate x = g.dagger().set_dagger(dagger) ;
            const auto out = unroll_gate(x);
            for (const auto& o : out) EXPECT_LE(o.qubits_num(), 2u) << g.name();
            EXPECT_TRUE(equal_exactly(unitary_of(out, n), unitary_of({x}, n))) << g.name() << " dagger " << dagger;
        }
    }
    EXPECT_EQ(unroll_gate(X(3).control({0, 1})), toffoli_network(0, 1, 3));
    // Oracles: without controls through the Shannon decomposition over their
    // qubits in ascending order; with controls, one target or several.
    const Eigen::MatrixXcd u8 = implement(GateType::CU, {0, 2}, {1}, {0.3, 0.2, 1.1, -0.7}).matrix(true);
    const Eigen::MatrixXcd u4 = implement(GateType::CU, {1, 0}, {}, {0.3, 0.2, 1.1, -0.7}).matrix(true);
    const Eigen::MatrixXcd u2 = U3(0, 0.4, 0.5, 0.6).matrix(true);
    for (const QGate& o : {QOracle({2, 0, 1}, u8), QOracle({2}, u2).control({0, 3}), QOracle({3, 1}, u4).control({0}),
                           QOracle({0, 2}, u4).control({1, 3}).dagger()}) {
        size_t n = 0;
        for (size_t q : o.qubits()) n = std::max(n, q + 1);
        const auto out = unroll_gate(o);
        for (const auto& x : out) EXPECT_LE(x.qubits_num(), 2u);
        // The tolerance is looser than the default 1e-9 because numerical matrix factorisations
        // add rounding error.
        EXPECT_TRUE(equal_exactly(unitary_of(out, n), unitary_of({o}, n), 1e-7)) << ::testing::PrintToString(o);
    }
    EXPECT_EQ(unroll_gate(implement(GateType::TOFFOLI, {0, 1, 2}, {}, {})), toffoli_network(0, 1, 2));
    // A swap is three CNOTs; with the extra control each becomes a 15-gate Toffoli network, 45 in
    // all.
    EXPECT_EQ(unroll_gate(SWAP(1, 2).control({0})).size(), 45u);
    // A zero angle is the identity, so nothing is emitted however many controls there are.
    EXPECT_TRUE(unroll_gate(U1(2, 0).control({0, 1})).empty());
    const QGate barrier = BARRIER({0, 1, 2, 3});
    // The two-qubit limit does not apply to barriers, which pass through whole.
    EXPECT_EQ(unroll_gate(barrier), std::vector<QGate>{barrier});
    // RX with two controls, daggered: the ten gates reversed and toggled.
    const auto fwd = mcsu2_real_diagonal(RX(2, 0.5), 2, {0, 1}, 2);
    auto rev = unroll_gate(RX(2, 0.5).control({0, 1}).dagger());
    ASSERT_EQ(rev.size(), 10u);
    std::reverse(rev.begin(), rev.end());
    // The inverse of a product is the inverses in reverse order. After turning the list back, each
    // gate must carry the opposite dagger flag of its forward partner.
    for (size_t i = 0; i < rev.size(); ++i) EXPECT_EQ(rev[i].is_dagger(), !fwd[i].is_dagger());
}

TEST(UnrollSynthesisTest, GraphAndCircuitForms) {
    // A controlled Toffoli goes through the linear-depth decomposition.
    const QGate ccx = implement(GateType::TOFFOLI, {0, 2, 3}, {1}, {});
    const auto out = unroll_gate(ccx);
    for (const auto& g : out) EXPECT_LE(g.qubits_num(), 2u);
    EXPECT_TRUE(equal_exactly(unitary_of(out, 4), unitary_of({ccx}, 4), 1e-7));
    // The graph form: wide gates give way in place, indices renumbered and
    // edges rebuilt; narrow gates and barriers stay.
    const std::vector<QGate> input{H(0), X(3).control({0, 1}), BARRIER({0, 1, 2, 3}), CNOT(1, 2), RZ(2, 0.3).control({0, 1, 3})};
    DAGQCircuit dag;
    for (const auto& g : input) dag.append(g);
    unroll_quantum_circuit(dag);
    const auto gates = dag.gate_list();
    EXPECT_EQ(gates.front(), H(0));
    size_t index = 0;
    for (const auto& n : dag.m_nodes) EXPECT_EQ(n.index, index++);
    // H(0) is followed by gates on qubit 0, so an empty successor list would mean the edges were
    // not rebuilt.
    EXPECT_FALSE(dag.m_nodes.front().post_nodes.empty());
    EXPECT_TRUE(equal_exactly(unitary_of(gates, 4), unitary_of(input, 4)));
    // unitary_of skips barriers, so the comparison above would not notice a lost or duplicated
    // one.
    EXPECT_EQ(std::count_if(gates.begin(), gates.end(), [](const QGate& g) { return g.gate_type() == GateType::BARRIER; }), 1);
    // The circuit form leans on the decomposers and keeps the input.
    QCircuit c;
    for (const auto& g : input) c << g;
    c << QOracle({0, 1, 2}, implement(GateType::CU, {0, 2}, {1}, {0.3, 0.2, 1.1, -0.7}).matrix(true));
    const QCircuit u = unroll_quantum_circuit(c);
    const auto ug = u.gate_operations(false);
    for (const auto& g : ug)
        if (g.gate_type() != GateType::BARRIER) EXPECT_LE(g.qubits_num(), 2u);
    EXPECT_TRUE(equal_exactly(unitary_of(ug, 4), unitary_of(c.gate_operations(false), 4), 1e-7));
    // The extra one is the oracle; the input circuit must still hold its wide gates after the
    // call.
    EXPECT_EQ(c.gate_operations(false).size(), input.size() + 1);
    const DAGQCircuit from_pass = InitPass("default", 1).operate(c, TranspilationParameter({}, "", "", "", "", "", "", 0, {}));
    // The Shannon decomposition may pick other factors on another call: only
    // the width is compared.
    for (const auto& g : from_pass.gate_list()) EXPECT_LE(g.qubits_num(), 2u);
    // Only a lower bound, as the count depends on the factors chosen. The X with two controls
    // alone expands to 15 gates.
    EXPECT_GT(from_pass.get_num_gates(), input.size());
}
