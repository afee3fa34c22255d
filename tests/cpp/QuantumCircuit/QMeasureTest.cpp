/*
 * Pins the small data types around measurement and noise: the measurement itself, the
 * classical-bit condition, the Karus matrix holder and the chip description. They mostly store
 * what they are given, so the tests fix what is kept unchecked, what is derived from it, such as
 * hashes and text, and that copies are independent.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "Core/QuantumCircuit/CBitCondition.h"
#include "Core/QuantumCircuit/ChipBackend.h"
#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumCircuit/QMeasure.h"

using namespace Vantrel3;
using Table = std::vector<std::vector<double>>;

TEST(QMeasure, FreshMeasurement) {
    QMeasure m(Qubit(3), CBit(5));
    EXPECT_EQ(m.qubits(), std::vector<size_t>({3}));
    EXPECT_EQ(m.get_qubit(), 3u);
    // The measured qubit is reported by qubits() and get_qubit() but is not in the target list
    // inherited by name from gates, so code reading that list directly would miss it.
    EXPECT_TRUE(m.m_target_qubits.empty());
    EXPECT_TRUE(m.m_control_qubits.empty());
    EXPECT_EQ(m.m_operation_type, 1);
    EXPECT_EQ(m.m_name, "unknown");
    EXPECT_EQ(m.get_cbit().index, 5u);
    EXPECT_EQ(m.get_cbit().reserved, 0u);
    EXPECT_EQ(m.get_read_out_probs(), Table({{1.0, 0.0}, {0.0, 1.0}}));
}

TEST(QMeasure, ReadOutTableIsStoredAsGivenAndCopiesAreIndependent) {
    QMeasure m(0, 1);
    // None of these tables is rejected: rows of three entries, no rows at all, and a row that sums
    // to 0.6 or holds a negative entry. The last one stays stored and is what the checks below
    // expect.
    for (const Table& t : {Table{{0.9, 0.05, 0.05}, {0.1, 0.9, 0.0}}, Table{}, Table{{0.3, 0.3}, {2.0, -1.0}}}) {
        m.set_read_out_error(t);
        EXPECT_EQ(m.get_read_out_probs(), t);
    }
    m.set_read_out_error(m.get_read_out_probs()); // replacing the table by itself
    EXPECT_EQ(m.get_read_out_probs(), Table({{0.3, 0.3}, {2.0, -1.0}}));

    QMeasure copy = m;
    copy.set_read_out_error({{0.5, 0.5}, {0.5, 0.5}});
    EXPECT_EQ(m.get_read_out_probs(), Table({{0.3, 0.3}, {2.0, -1.0}}));
}

TEST(QMeasure, TextRaisesBothCounters) {
    // Both calls share the counters, and each counter keeps its own maximum: the second
    // measurement leaves the qubit maximum at 1 but lifts the bit maximum from 0 to 4.
    size_t max_qubit = 0, max_cbit = 0;
    EXPECT_EQ(QMeasure(1, 0).ir_str(max_qubit, max_cbit), "MEASURE q[1],c[0]\n");
    EXPECT_EQ(QMeasure(0, 4).ir_str(max_qubit, max_cbit), "MEASURE q[0],c[4]\n");
    EXPECT_EQ(max_qubit, 1u);
    EXPECT_EQ(max_cbit, 4u);
}

TEST(CBitCondition, BitsHashAndUnconditional) {
    CBitConditionExpression c31({3, 1});
    EXPECT_EQ(c31.cbits, std::vector<size_t>({3, 1}));
    EXPECT_FALSE(c31.unconditional);
    EXPECT_EQ(c31.hash, CBitConditionExpression({1, 3}).hash);
    // The hash is taken over the sorted bits, each followed by a comma, so the order given does
    // not matter. The comma keeps 12 ("12,") apart from 1 and 2 ("1,2,").
    EXPECT_EQ(c31.hash, std::hash<std::string>{}("1,3,"));
    EXPECT_NE(CBitConditionExpression({1, 1}).hash, CBitConditionExpression({1}).hash);
    EXPECT_NE(CBitConditionExpression({12}).hash, CBitConditionExpression({1, 2}).hash);

    CBitConditionExpression any;
    CBitConditionExpression empty({});
    EXPECT_TRUE(any.unconditional);
    EXPECT_FALSE(empty.unconditional);
    // Equal hashes do not mean equal conditions: an unconditional expression and an empty bit list
    // share one, and only the flag separates them.
    EXPECT_EQ(any.hash, empty.hash);
    EXPECT_TRUE(any.cbits.empty());
    std::vector<size_t> bits{4, 2};
    EXPECT_EQ(CBitConditionExpression(bits).cbits, bits);
}

TEST(CBitCondition, TextSortsBitsAndKeepsRepeats) {
    EXPECT_EQ(CBitConditionExpression({3, 1, 3}).to_string("c"), "c[1],c[3],c[3]");
    EXPECT_EQ(CBitConditionExpression({2, 0}).to_string("c"), "c[0],c[2]");
    // The sort is by number; sorting the printed text would put 10 before 2.
    EXPECT_EQ(CBitConditionExpression({10, 2}).to_string(""), "2,10");
    EXPECT_EQ(CBitConditionExpression().to_string("c"), "");
    EXPECT_EQ(CBitConditionExpression(std::vector<size_t>{}).to_string("c"), "");
}

TEST(Karus, StoresWithoutChecksAndHandsOutItsMatrices) {
    using M = std::vector<std::vector<std::complex<double>>>;
    // A 2x2 list on two qubits is kept as given: sizes are the builders' concern.
    Karus k({0, 2}, M{{1.0, 0.0, 0.0, 1.0}});
    std::vector<size_t> qs = k.qubits();
    qs.push_back(9);
    EXPECT_EQ(k.qubits(), std::vector<size_t>({0, 2}));
    // Equal addresses show that the accessor hands out the same stored object on each call instead
    // of a fresh copy.
    EXPECT_EQ(&k.karus_matrices(), &k.karus_matrices());
    EXPECT_EQ(k.karus_matrices().size(), 1u);

    Karus copy = k;
    copy.m_qubits[0] = 5;
    EXPECT_EQ(k.qubits(), std::vector<size_t>({0, 2}));
    EXPECT_TRUE(Karus({1}, M{}).karus_matrices().empty());
}

TEST(ChipBackend, PlainAggregateWithOrderedPairKeys) {
    static_assert(std::is_aggregate_v<ChipBackend>);
    // The values are matched to fields by position, so reordering the fields of the struct would
    // change what this line means or stop it compiling.
    ChipBackend chip{{{0, 1}, {1, 2}}, {"RPhi", "CZ"}, {{{0, 1}, {0.1, 0.2}}}, {{{0, 1}, 3}}, 20, 30, 40};
    EXPECT_EQ(chip.pair_table.count({1, 0}), 0u) << "(a, b) and (b, a) are different keys";
    ChipBackend copy = chip;
    copy.basic_gates.clear();
    EXPECT_EQ(chip.basic_gates.size(), 2u);
    EXPECT_EQ(copy.double_gate_time, 40);
    // The empty braces matter: they zero the integer times, which a plain declaration would not
    // guarantee.
    ChipBackend empty{};
    EXPECT_TRUE(empty.compensate_angles.empty());
    EXPECT_EQ(empty.echo_time, 0);
}
