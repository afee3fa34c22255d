/*
 * Checks two ways of turning gates and circuits into a unitary matrix. The product form takes a
 * qubit order, and the simulation form takes its width from the circuit and keeps qubit q on bit
 * q. Random circuits in product form are compared with reference::unitary once to_order has moved
 * the reference into the same layout, and the simulation form is then compared with the product
 * form. Small cases with matrices written by hand pin the bit conventions, and the failure tests
 * pin what the caller sees.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumInformation/Unitary.h"
#include "GateUnitaryMatrix/Reference.h"

using namespace Vantrel3;
using QuantumInformation::Unitary;
using Eigen::MatrixXcd;

namespace {

constexpr auto kQubit = QuantumInformation::State::QUBIT_SYSTEM;

// Reorders a matrix whose bit q is qubit q into the product-form layout over
// `order` (first listed qubit on the most significant bit).
MatrixXcd to_order(const MatrixXcd& m, const std::vector<size_t>& order) {
    const size_t n = order.size(), dim = size_t{1} << n;
    // Turns a product-form index into a reference index: bit n-1-u of idx moves to bit order[u].
    // With order {0, 1}, index 1 (binary 01) has its set bit on qubit 1 and maps to 2. With a
    // descending order such as {2, 1, 0} the map is the identity.
    auto map = [&](size_t idx) {
        size_t r = 0;
        for (size_t u = 0; u < n; ++u) r |= ((idx >> (n - 1 - u)) & 1U) << order[u];
        return r;
    };
    MatrixXcd out(dim, dim);
    for (size_t r = 0; r < dim; ++r)
        for (size_t c = 0; c < dim; ++c) out(r, c) = m(map(r), map(c));
    return out;
}

// Fills the matrix row by row, so a literal reads like the printed matrix. It takes 16 values
// without checking the length, so the list must hold at least that many.
MatrixXcd rows4(std::initializer_list<double> v) {
    MatrixXcd m(4, 4);
    auto it = v.begin();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = *it++;
    return m;
}

} // namespace

TEST(UnitaryProductForm, RandomCircuitsMatchTheReference) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        // Widths run 1, 2, 3, 4 and repeat, so twelve trials cover each width three times.
        const size_t n = 1 + trial % 4;
        QCircuit circuit;
        std::vector<QGate> gates;
        for (int k = 0; k < 12; ++k) {
            QGate g = reference::random_gate(n, rng, true);
            gates.push_back(g);
            circuit << g;
        }
        SCOPED_TRACE(circuit.tarvikir());
        const MatrixXcd want = reference::unitary(gates, n);
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        // Shuffling 0 to n-1 keeps a permutation, which the constructor demands, while putting the
        // qubits on arbitrary bits.
        std::shuffle(order.begin(), order.end(), rng);
        Unitary u(order, circuit, kQubit);
        EXPECT_EQ(u.kind(), 2);
        EXPECT_LT((u.to_eigen() - to_order(want, order)).cwiseAbs().maxCoeff(), 1e-12);
    }
}

TEST(UnitaryProductForm, DaggeredAndControlledSubCircuits) {
    QCircuit inner;
    inner << H(0) << QGate(GateType::RZX, {2, 0}, {0.4}) << CNOT(0, 2) << S(2);
    QCircuit outer;
    // The inner circuit uses qubits 0 and 2, which leaves qubit 1 free to be its control.
    outer << RX(1, 0.3) << inner.dagger() << inner.control({1}) << T(0);
    // The flattened list gives the reference the same gates one by one, with the dagger and the
    // control already pushed down to them.
    const std::vector<QGate> flat = outer.gate_operations(false);
    const std::vector<size_t> order{2, 1, 0};
    Unitary u(order, outer, kQubit);
    EXPECT_LT((u.to_eigen() - to_order(reference::unitary(flat, 3), order)).cwiseAbs().maxCoeff(), 1e-12);
    // The daggered inner circuit undoes the inner circuit.
    QCircuit round_trip;
    round_trip << inner << inner.dagger();
    EXPECT_LT((Unitary({0, 1, 2}, round_trip, kQubit).to_eigen() - MatrixXcd::Identity(8, 8)).norm(), 1e-12);
}

TEST(UnitaryProductForm, NamedCases) {
    // X on qubit 1: qubit 0 listed first is the high bit.
    EXPECT_TRUE(Unitary({0, 1}, X(1), kQubit).to_eigen() == rows4({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}));
    // Swapping the order moves qubit 1 to the high bit, so X now exchanges 0 with 2 and 1 with 3.
    // In the line above it is the low bit and exchanges 0 with 1 and 2 with 3.
    EXPECT_TRUE(Unitary({1, 0}, X(1), kQubit).to_eigen() == rows4({0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0}));
    // H then X is X*H.
    QCircuit hx;
    hx << H(0) << X(0);
    // The later gate stands on the left of the product, because the matrix acts on column vectors.
    EXPECT_LT((Unitary({0}, hx, kQubit).to_eigen() -
               MatrixXcd(GateUnitaryMatrix::X()) * MatrixXcd(GateUnitaryMatrix::H())).norm(), 1e-15);
    // With no gate to apply, the size can come only from the order: three listed qubits give 8
    // rows. A barrier likewise leaves the identity.
    EXPECT_TRUE(Unitary({0, 1, 2}, QCircuit(), kQubit).to_eigen() == MatrixXcd::Identity(8, 8));
    EXPECT_TRUE(Unitary({0, 1}, BARRIER({0, 1}), kQubit).to_eigen() == MatrixXcd::Identity(4, 4));
    // Controlled, daggered and RZX gates use their full matrix.
    QGate cs = S(0).control(1).dagger();
    MatrixXcd want = MatrixXcd::Identity(4, 4);
    // The dagger of S puts -i on |1>, and the control limits it to the state where both qubits are
    // 1. That is index 3 in either qubit order.
    want(3, 3) = std::complex<double>(0, -1);
    EXPECT_LT((Unitary({1, 0}, cs, kQubit).to_eigen() - want).norm(), 1e-15);
    QGate rzx(GateType::RZX, {1, 0}, {0.8});
    EXPECT_LT((Unitary({1, 0}, rzx, kQubit).to_eigen() - to_order(reference::unitary({rzx}, 2), {1, 0})).norm(),
              1e-15);
    QGate toffoli(GateType::TOFFOLI, {2, 1, 0}, {});
    EXPECT_LT((Unitary({2, 1, 0}, toffoli, kQubit).to_eigen() -
               to_order(reference::unitary({toffoli}, 3), {2, 1, 0})).norm(), 1e-15);

    Unitary u({0}, H(0), kQubit);
    EXPECT_EQ(u.get_state_type(), 2);
    EXPECT_EQ(u.get_density_matrix().rows(), 0u);
    EXPECT_EQ(u.get_density_matrix().kind(), 5);
    EXPECT_EQ(u.get_state_data().kind(), 2);
    EXPECT_EQ(Unitary::toffoli_matrix().at(6, 7), std::complex<double>(1));
    // An 8x8 permutation has one nonzero per row, so 8 stored entries show that the zeros are not
    // kept, where a dense matrix would hold 64.
    EXPECT_EQ(Unitary::toffoli_matrix().stored_entries(), 8u);
    // Entry (2, 3) takes 11 to 10, so the control, listed first, is the high bit.
    EXPECT_EQ(Unitary::matrix_from_gate(CNOT(0, 1)).at(2, 3), std::complex<double>(1));
}

// Each report is compared in full, so its spelling, tabs and line breaks are part of what callers
// get. Changing a message means changing the expected text here too.
TEST(UnitaryProductForm, BadInputIsRefusedWithAReport) {
    struct Case { std::string what; std::function<void()> call; std::string text; };
    std::vector<size_t> empty;
    std::vector<size_t> repeated{0, 0};
    QCircuit c;
    c << H(0);
    QGate measure_kind = H(0);
    // Overwriting the type of a valid H gate leaves its qubit good, so only the kind can be
    // refused. The expected report prints the enum value, so renumbering GateType changes that
    // text.
    measure_kind.m_gate_type = GateType::Measure;
    // The order {0, 2} is refused although X(2) acts on a listed qubit, because qubit 1 is absent.
    // The lambdas capture the locals above by reference and run only in the loop below.
    const std::vector<Case> cases = {
        {"empty order, gate", [] { Unitary({}, H(0), kQubit); },
         "\nError: \t<Code Pos> : Unitary Unitary::Unitary\n\t<Requirement>: The input all_qbits_with_order.size() "
         "shuldn't be 0.\n\t<Problem>:Here, all_qbits_with_order.size() == 0.\n"},
        {"empty order, from_circuit", [&] { Unitary::from_circuit(empty, c, kQubit); },
         "\nError:\n\t<Code Pos>Unitary Unitary::from_circuit\n\t<Requstment>all_qbits_with_order.size() shuldn't "
         "be 0\n\t<Problem>Here,all_qbits_with_order.size() == 0.\n"},
        {"gate qubit outside the order", [] { Unitary({0}, CNOT(0, 1), kQubit); },
         "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>qgate's qbits must be in "
         "all_qbits_with_order.\n\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n"},
        {"unsupported kind", [&] { Unitary({0}, measure_kind, kQubit); },
         "\nError: \t<Code Pos> : Unitary Unitary::from_gate\n\t<Problem>:Don't support the GateType with enum "
         "val :56\n"},
        {"repeated qubit in the order", [&] { Unitary::from_circuit(repeated, c, kQubit); },
         "\nError:\n\t<Code Pos>Unitary Unitary::from_circuit\n\t<Requstment>all_qbits_with_order must list each of "
         "the qubits 0 to n-1 exactly once (n at most 30).\n\t<Problem>Here,all_qbits_with_order is [0, 0].\n"},
        {"gap in the order", [] { Unitary({0, 2}, X(2), kQubit); },
         "\nError:\n\t<Code Pos>Unitary Unitary::from_gate\n\t<Requstment>all_qbits_with_order must list each of "
         "the qubits 0 to n-1 exactly once (n at most 30).\n\t<Problem>Here,all_qbits_with_order is [0, 2].\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        try {
            tc.call();
            // This failure is not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), tc.text);
        }
    }
}

TEST(UnitaryProductForm, HighestQubitOfACircuit) {
    QCircuit inner;
    inner << X(6).control(9);
    QCircuit c;
    c << H(2) << inner;
    // The answer 9 comes from a control inside a nested circuit, so both controls and sub-circuits
    // have to be searched.
    EXPECT_EQ(Unitary::get_circuit_max_qbit_idx(c), 9u);
    EXPECT_EQ(Unitary::get_circuit_max_qbit_idx(QCircuit()), 0u);
}

TEST(UnitarySimulationForm, RandomCircuitsMatchTheProductForm) {
    std::mt19937_64 rng(21);
    for (int trial = 0; trial < 6; ++trial) {
        const size_t n = 1 + trial % 4;
        QCircuit circuit;
        for (int k = 0; k < 10; ++k) circuit << reference::random_gate(n, rng, true);
        // A daggered and a controlled sub-circuit as well.
        if (n >= 2) {
            QCircuit inner;
            // These gates need two different qubits, hence n >= 2. They also touch qubit n-1, so
            // the circuit really is n qubits wide even if no random gate reached it. Control 1 is
            // free only from n = 3, since for n = 2 it is n-1 itself.
            inner << QGate(GateType::RZX, {n - 1, 0}, {0.7}) << H(0) << CNOT(0, n - 1);
            circuit << inner.dagger();
            if (n >= 3) circuit << inner.control({1});
        }
        SCOPED_TRACE(circuit.tarvikir());
        std::vector<size_t> order(n);
        for (size_t q = 0; q < n; ++q) order[q] = n - 1 - q; // highest qubit first: bit q is qubit q
        Unitary sim(circuit, kQubit);
        EXPECT_EQ(sim.kind(), 2);
        // Here every entry is stored: 2^n rows by 2^n columns, for example 64 for n = 3.
        EXPECT_EQ(sim.stored_entries(), size_t{1} << (2 * n));
        const MatrixXcd product = Unitary(order, circuit, kQubit).to_eigen();
        EXPECT_LT((sim.to_eigen() - product).cwiseAbs().maxCoeff(), 1e-12);
        EXPECT_LT((circuit.matrix() - product).cwiseAbs().maxCoeff(), 1e-12);
    }
}

TEST(UnitarySimulationForm, NamedCases) {
    QCircuit x;
    x << X(0);
    const MatrixXcd m = x.matrix();
    EXPECT_TRUE(m == MatrixXcd(GateUnitaryMatrix::X()));
    // X on qubit 2 flips bit 2 of the index.
    QCircuit x2;
    x2 << X(2);
    const MatrixXcd m2 = x2.matrix();
    ASSERT_EQ(m2.rows(), 8);
    // The column is the input state and the row the output, so column 1 has its 1 in row 5. Qubits
    // 0 and 1 carry no gate but still count towards the 8 rows.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(m2(c ^ 4, c), std::complex<double>(1));
    // CNOT with control 0: basis state 1 goes to 3 and 3 to 1.
    QCircuit cx;
    cx << CNOT(0, 1);
    const MatrixXcd mc = cx.matrix();
    EXPECT_EQ(mc(3, 1), std::complex<double>(1));
    EXPECT_EQ(mc(1, 3), std::complex<double>(1));
    EXPECT_EQ(mc(0, 0), std::complex<double>(1));
    EXPECT_EQ(mc(2, 2), std::complex<double>(1));
    // Toffoli with its target below its controls, in every order.
    for (const std::vector<size_t>& q : {std::vector<size_t>{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}}) {
        QCircuit t;
        t << QGate(GateType::TOFFOLI, q, {});
        // For q = {1, 2, 0} the controls give 6 and the target 1, so the entry checked is (7, 6):
        // both controls set, target flipped.
        const size_t ctrl = (size_t{1} << q[0]) | (size_t{1} << q[1]), tgt = size_t{1} << q[2];
        EXPECT_EQ(t.matrix()(ctrl | tgt, ctrl), std::complex<double>(1)) << ::testing::PrintToString(q);
    }
    // No qubits: a 1x1 matrix.
    EXPECT_EQ(QCircuit().matrix().rows(), 1);
}

TEST(UnitarySimulationForm, FailuresReachTheCaller) {
    // A gate the machine cannot run fails every column; the error reaches
    // the caller after every worker has stopped.
    QCircuit bad;
    QGate g = H(0);
    g.m_gate_type = static_cast<GateType>(47);
    bad << H(1) << g;
    EXPECT_ANY_THROW(bad.matrix());
    QCircuit wide;
    // One gate on qubit 15 makes the circuit 16 qubits wide. Its matrix would have 2^32 entries,
    // 64 GiB at 16 bytes each, and must be refused.
    wide << H(15);
    EXPECT_THROW(wide.matrix(), std::runtime_error);
}
