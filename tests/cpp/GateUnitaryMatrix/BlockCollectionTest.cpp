/*
 * Checks that grouping a program's gates into blocks of a limited number of qubits leaves its
 * effect unchanged. The end-to-end cases call collect_nq_blocks on a QProg, run the original and
 * the collected gates through the dense simulator of Reference.h from the same random state, and
 * compare amplitudes directly, so even a changed global phase fails. Other cases pin the exact
 * shape of the result, the place of measurements, Kraus nodes and control flow, and the exceptions
 * for refused input. Later ones go a level down, to the row-wise gate product and the unitarity
 * check.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/GateUnitaryMatrix/BlockCollection.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Reference.h"

using namespace Vantrel3;
using Eigen::MatrixXcd;

namespace {

// Runs the gates of a program, skipping everything else.
reference::State run_gates(const QProg& p, reference::State s) { return reference::run(p.gate_operations(false), s); }

QProg program_of(const std::vector<QGate>& gates) {
    QProg p;
    for (const auto& g : gates) p << g;
    return p;
}

} // namespace

TEST(BlockCollection, RandomProgramsKeepTheirFinalState) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 24; ++trial) {
        // Because 7 and 4 share no factor, the 24 trials give 24 different pairs of 2 to 8 qubits
        // and widths 1 to 4. Trial 9 has 4 qubits and width 2; trial 7 has 2 qubits and width 4,
        // so the width may exceed the qubit count.
        const size_t n = 2 + trial % 7;
        const int width = 1 + trial % 4;
        SCOPED_TRACE("qubits " + std::to_string(n) + " blocks of " + std::to_string(width));
        QProg p;
        for (size_t q = 0; q < n; ++q) p << H(q);
        for (int k = 0; k < 50; ++k) {
            // Both flags are false, so no Toffoli, oracle or random control appears and the gate
            // stays within the two qubits that collect_nq_blocks accepts. The control added next
            // differs from the target because n is at least 2.
            QGate g = reference::random_gate(n, rng, false, false);
            // One control on a one-qubit gate keeps it at two qubits.
            if (g.qubits_num() == 1 && rng() % 4 == 0) g.m_control_qubits = {(g.m_target_qubits[0] + 1) % n};
            p << g;
        }
        // Taken before collecting, so the comparison below can show whether the call altered p.
        const std::string text = p.tarvikir();
        // A random start gives weight to all basis states at once, so an error in any column of a
        // block's matrix can reach the result.
        const auto start = reference::random_state(n, rng);
        QProg blocks = p.collect_nq_blocks(width);
        EXPECT_EQ(p.tarvikir(), text) << "the program itself is unchanged";
        EXPECT_LT(blocks.gate_operations(false).size(), p.gate_operations(false).size());
        EXPECT_LT(reference::distance(run_gates(blocks, start), run_gates(p, start)), 1e-12);
        for (const auto& g : blocks.gate_operations(false)) {
            EXPECT_TRUE(g.gate_type() == GateType::U4 || g.gate_type() == GateType::ORACLE);
            // With width 1 a two-qubit gate still needs a block of its own, so the bound never
            // drops below two.
            EXPECT_LE(g.qubits_num(), static_cast<size_t>(std::max(width, 2)));
        }
    }
}

TEST(BlockCollection, GatesThatWouldCloseACycleStartTheirOwnBlock) {
    // With blocks of four, letting the gate on (0, 4) join its layer
    // neighbour would make two blocks depend on each other.
    const std::vector<std::vector<size_t>> targets = {{2}, {4, 7}, {3}, {5}, {5, 8}, {4}, {6, 3}, {5}, {4, 6},
                                                      {5}, {0, 4}, {8, 3}};
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> a(-3, 3);
    std::vector<QGate> gates;
    // RZX acts differently on its two targets, so pairs listed high qubit first, such as {6, 3}
    // and {8, 3}, also check that a block keeps the listed order.
    for (const auto& t : targets)
        gates.push_back(t.size() == 1 ? QGate(GateType::U3, t, {a(rng), a(rng), a(rng)})
                                      : QGate(GateType::RZX, t, {a(rng)}));
    QProg p = program_of(gates);
    QProg blocks = p.collect_nq_blocks(4);
    // The targets run from 0 to 8, hence nine qubits and 512 amplitudes.
    const auto start = reference::random_state(9, rng);
    // Gates that share a qubit, such as (5, 8) and the later (8, 3), do not commute in general, so
    // blocks put out in a wrong order change the final state.
    EXPECT_LT(reference::distance(run_gates(blocks, start), run_gates(p, start)), 1e-12);
}

TEST(BlockCollection, NamedCases) {
    {
        QProg p;
        for (size_t q = 0; q < 5; ++q) p << H(q);
        QProg b = p.collect_nq_blocks(4);
        // Four of the five H gates fill the first block even though they share no qubit; the fifth
        // would make it five wide and starts the next one.
        ASSERT_EQ(b.ops.size(), 2u);
        EXPECT_EQ(std::get<QGate>(b.ops[0]).gate_type(), GateType::ORACLE);
        EXPECT_EQ(std::get<QGate>(b.ops[0]).target_qubits(), (std::vector<size_t>{0, 1, 2, 3}));
        EXPECT_EQ(std::get<QGate>(b.ops[1]).gate_type(), GateType::U4);
        EXPECT_EQ(std::get<QGate>(b.ops[1]).target_qubits(), (std::vector<size_t>{4}));
    }
    {
        QProg p;
        p << CNOT(0, 1);
        QProg b = p.collect_nq_blocks(4);
        ASSERT_EQ(b.ops.size(), 1u);
        // Qubit 0 (bit 0) controls: basis states 1 and 3 swap.
        MatrixXcd want = MatrixXcd::Identity(4, 4);
        want.row(1).swap(want.row(3));
        // Exact equality is possible because the matrix holds only zeros and ones.
        EXPECT_TRUE(std::get<QGate>(b.ops[0]).matrix(true) == want);
    }
    {
        // Blocks of one qubit: a two-qubit gate is a block of its own, and a
        // gate after it on one of its qubits does not join it.
        QProg p;
        p << CNOT(0, 1) << H(1);
        QProg b = p.collect_nq_blocks(1);
        // Merging would give one op here, as both gates fit on qubits 0 and 1; width 1 is what
        // keeps them apart.
        ASSERT_EQ(b.ops.size(), 2u);
        EXPECT_EQ(std::get<QGate>(b.ops[1]).gate_type(), GateType::U4);
    }
    {
        QProg p;
        p << QMeasure(1, 0);
        QProg b = p.collect_nq_blocks(4);
        // A program without any gate still returns its measurement.
        ASSERT_EQ(b.ops.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<QMeasure>(b.ops[0]));
    }
    {
        QProg p;
        p << H(0) << BARRIER({0, 1}) << H(1);
        // One op also means that the two H gates, on either side of the barrier, ended up in the
        // same block.
        EXPECT_EQ(p.collect_nq_blocks(4).ops.size(), 1u) << "barriers disappear";
    }
    {
        // A one-qubit projector is not unitary: it becomes a matrix gate, not a U4.
        QProg p;
        // The projector is alone in its block. Together with other gates in a wider block the same
        // kind is refused, as a later test shows.
        p << QGate(GateType::P0, {0}, {});
        const QGate g = std::get<QGate>(p.collect_nq_blocks(4).ops[0]);
        EXPECT_EQ(g.gate_type(), GateType::ORACLE);
        EXPECT_TRUE(g.matrix(false) == MatrixXcd(GateUnitaryMatrix::P0()));
    }
}

TEST(BlockCollection, MeasurementsAndKrausNodesStayInPlace) {
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(0, 0) << X(0) << H(1) << Karus({1}, {{1, 0, 0, 1}}) << H(1) << H(2);
    QProg b = p.collect_nq_blocks(4);
    // Position of each kept node and of the gates touching qubit 0 and 1.
    int measure_at = -1, karus_at = -1;
    // Pairs each gate's index in the collected program with its qubits, so the counts below can
    // tell which side of a kept node it lies on.
    std::vector<std::pair<int, std::vector<size_t>>> gates;
    for (size_t i = 0; i < b.ops.size(); ++i) {
        if (std::holds_alternative<QMeasure>(b.ops[i])) measure_at = int(i);
        else if (std::holds_alternative<Karus>(b.ops[i])) karus_at = int(i);
        else gates.emplace_back(int(i), std::get<QGate>(b.ops[i]).qubits());
    }
    ASSERT_GE(measure_at, 0);
    // Since measure_at is at least 0 here, this also proves that the Kraus node was found and no
    // longer has its starting value of -1.
    ASSERT_GT(karus_at, measure_at);
    auto touches = [](const std::vector<size_t>& qs, size_t q) { return std::find(qs.begin(), qs.end(), q) != qs.end(); };
    int before_measure_on0 = 0, after_measure_on0 = 0, after_karus_on1 = 0;
    for (const auto& [pos, qs] : gates) {
        // The conditional picks which counter the increment applies to. A block touching both
        // qubits is counted for each of them.
        if (touches(qs, 0)) (pos < measure_at ? before_measure_on0 : after_measure_on0)++;
        if (touches(qs, 1) && pos > karus_at) after_karus_on1++;
    }
    // H(0) and CNOT(0, 1) must share one block before the measurement, while X(0) must come after
    // it. A count of 2 would mean a missed merge, and 0 a gate moved across the measurement.
    EXPECT_EQ(before_measure_on0, 1);
    EXPECT_EQ(after_measure_on0, 1);
    EXPECT_EQ(after_karus_on1, 1);

    // Control flow is kept whole and orders against every qubit.
    QProg branch;
    // The kind marks this nested program as control flow; the test relies on it being kept as a
    // node instead of having its X(0) merged into a block.
    branch.kind = QIF;
    branch << X(0);
    QProg q;
    q << H(0) << branch << H(0) << H(3);
    QProg qb = q.collect_nq_blocks(4);
    // Block, branch, block: the two H gates on qubit 0 are held apart by the branch, and H(3)
    // shares a block instead of adding a fourth op.
    ASSERT_EQ(qb.ops.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<QProg>(qb.ops[1]));
}

TEST(BlockCollection, BadInputFailsBeforeAnyWork) {
    QProg wide;
    wide << QGate(GateType::TOFFOLI, {0, 1, 2}, {});
    EXPECT_THROW(wide.collect_nq_blocks(4), std::runtime_error);
    QProg two_controls;
    // One target and two controls make three qubits, so controls count towards the limit just as
    // targets do.
    two_controls << X(0).control(std::vector<size_t>{1, 2});
    try {
        two_controls.collect_nq_blocks(4);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "QProg::collect_nq_blocks not support circuits with more than two qubits");
    }
    QProg bad_kind;
    QGate g = H(0);
    // Overwrites the kind of a valid gate, which leaves one-qubit operands with a kind that the
    // collection refuses. The valid H(1) in front shows that one bad gate is enough to fail the
    // call.
    g.m_gate_type = GateType::Measure;
    bad_kind << H(1) << g;
    EXPECT_THROW(bad_kind.collect_nq_blocks(4), std::runtime_error);

    std::vector<size_t> qs{0, 1};
    std::vector<size_t> dup{1, 1};
    // A repeated qubit is an invalid argument, whereas a gate outside the listed qubits, such as
    // H(2) on {0, 1}, is a runtime error.
    EXPECT_THROW(generate_operation_oracle({H(0)}, dup), std::invalid_argument);
    EXPECT_THROW(generate_operation_oracle({H(2)}, qs), std::runtime_error);
    // Two qubits need 4 amplitudes, so 3 are refused.
    std::vector<std::complex<double>> state(3);
    EXPECT_THROW(get_circuit_state(state, {H(0)}, {0, 1}, {{0, 0}, {1, 1}}), std::runtime_error);
    // The size is right this time, which leaves the three-qubit gate as the reason for the
    // failure.
    std::vector<std::complex<double>> four(4);
    EXPECT_THROW(get_circuit_state(four, {QGate(GateType::TOFFOLI, {0, 1, 2}, {})}, {0, 1}, {{0, 0}, {1, 1}}),
                 std::runtime_error);
}

// Building a block's matrix row by row takes shortcuts for one-qubit and
// diagonal gates; every kind of gate must give the product the column-wise
// application gives, on any range of columns.
TEST(BlockCollection, RowProductsMatchTheColumnReference) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal;
    auto random_matrix = [&](Eigen::Index d) {
        MatrixXcd m(d, d);
        for (Eigen::Index r = 0; r < d; ++r)
            for (Eigen::Index c = 0; c < d; ++c) m(r, c) = {normal(rng), normal(rng)};
        return m;
    };
    // Entry 0 stays exactly one and may be skipped by a shortcut. Entry 2 is 1 - 0.5i, so a test
    // of the real part alone would skip it and give a wrong product.
    MatrixXcd diagonal_with_ones = MatrixXcd::Identity(4, 4);
    diagonal_with_ones(3, 3) = -1.0;
    diagonal_with_ones(1, 1) = {0.6, 0.8};
    diagonal_with_ones(2, 2) = {1.0, -0.5}; // real part one, still not one
    // Keeps the diagonal of a random matrix. These matrices are not unitary in general, so the
    // product has to hold for any entries.
    const MatrixXcd diagonal_one = MatrixXcd(MatrixXcd(random_matrix(2)).diagonal().asDiagonal());
    const MatrixXcd diagonal_three = MatrixXcd(MatrixXcd(random_matrix(8)).diagonal().asDiagonal());
    struct Case {
        const char* name;
        MatrixXcd matrix;
        std::vector<size_t> positions;
    };
    const std::vector<Case> cases = {
        {"one qubit, low", random_matrix(2), {0}},
        {"one qubit, high", random_matrix(2), {3}},
        {"one-qubit diagonal", diagonal_one, {2}},
        {"two-qubit diagonal with unit entries", diagonal_with_ones, {1, 3}},
        {"three-qubit diagonal", diagonal_three, {0, 2, 3}},
        {"two-qubit dense", random_matrix(4), {0, 2}},
        {"three-qubit dense", random_matrix(8), {1, 2, 3}},
    };
    // Positions go up to 3, so an index has four bits.
    const size_t dim = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::LocalGate g{c.matrix, c.positions};
        const MatrixXcd start = random_matrix(Eigen::Index(dim));
        // Reference: column-major columns, each a state the gate acts on.
        MatrixXcd want = start;
        // Eigen stores a MatrixXcd column by column, so the data is 16 states of 16 amplitudes,
        // one after the other.
        detail::apply_local_gate_to_columns(g, want.data(), dim, dim);
        // Half-open ranges: all columns, an inner stretch of 8, and the last column alone.
        for (const auto& [first, last] : std::vector<std::pair<size_t, size_t>>{{0, dim}, {3, 11}, {15, 16}}) {
            // Row-major storage: the transpose of the column-major matrix.
            Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows = start;
            detail::apply_local_gate_to_rows(g, rows.data(), dim, first, last);
            for (size_t r = 0; r < dim; ++r)
                for (size_t col = 0; col < dim; ++col) {
                    // Columns outside the range must keep their start values, so a write past
                    // either end also fails.
                    const bool inside = col >= first && col < last;
                    const std::complex<double> expected = inside ? want(Eigen::Index(r), Eigen::Index(col))
                                                                 : start(Eigen::Index(r), Eigen::Index(col));
                    EXPECT_LT(std::abs(rows(Eigen::Index(r), Eigen::Index(col)) - expected), 1e-12)
                        << "row " << r << " column " << col << " of [" << first << ", " << last << ")";
                }
        }
    }
}

// A block built only of the table's unitary kinds skips the unitarity check;
// a projector or a user's matrix in a block keeps it.
TEST(BlockCollection, BlocksWithUncheckedMatricesAreStillCheckedForUnitarity) {
    // Twice the identity: the product with its adjoint is 4 times the identity, so it is not
    // unitary.
    MatrixXcd doubled = 2.0 * MatrixXcd::Identity(2, 2);
    QProg with_oracle;
    with_oracle << H(0) << QGate(doubled, {1}) << CZ(0, 1);
    QProg with_projector;
    with_projector << H(0) << QGate(GateType::P0, {1}, {}) << CZ(0, 1);
    // Both programs fit in one two-qubit block, and the bad gate sits between unitary ones. The
    // exception must come from collect_nq_blocks itself, not from building the program.
    for (const QProg* p : {&with_oracle, &with_projector}) {
        try {
            p->collect_nq_blocks(4);
            ADD_FAILURE() << "a non-unitary block was collected";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Non-unitary matrix for QOracle-gate.");
        }
    }
    QProg table_only;
    table_only << H(0) << U3(1, 0.3, 0.2, 0.1) << CZ(0, 1) << RX(1, 0.7) << CNOT(1, 0);
    const QProg b = table_only.collect_nq_blocks(4);
    ASSERT_EQ(b.ops.size(), 1u);
    // Looks at the finished matrix directly, so the result is verified even where collecting skips
    // the check.
    EXPECT_TRUE(detail::is_unitary(std::get<QGate>(b.ops[0]).matrix(true), 1e-12));
}

TEST(BlockCollection, ProgramAsCircuit) {
    QProg p;
    QCircuit c;
    c << H(1) << S(1);
    // The dagger reverses the order and flips each gate, so H then S becomes daggered S then H.
    // With X(0) in front, the daggered S is gate 1 of three.
    p << X(0) << c.dagger() << QMeasure(0, 0);
    QCircuit out = p.to_circuit();
    const auto gates = out.gate_operations(false);
    ASSERT_EQ(gates.size(), 3u);
    EXPECT_EQ(gates[1].name(), "S");
    EXPECT_TRUE(gates[1].is_dagger());
}
