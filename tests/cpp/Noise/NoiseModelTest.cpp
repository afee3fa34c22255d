/*
 * Checks how a NoiseModel stores gate errors and read-out tables and which of them a lookup by
 * gate kind and qubits returns. Errors go in through the add calls, for all qubits or for listed
 * ones, and come back through check and get_quantum_error. The tests tell errors apart by their X
 * probability, so one comparison covers both which errors apply and in what order. Several tests
 * also read the model's public containers, so a change to the storage layout breaks them even when
 * lookups still agree.
 */
#include <gtest/gtest.h>
#include "Core/Noise/NoiseModel.h"

#include <functional>

using namespace Vantrel3;

namespace {
// Only std::runtime_error is caught; an exception of another type leaves the helper and fails the
// test. The placeholder text makes a call that does not throw show up as a plain string mismatch.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Identifies a one-qubit Pauli channel by its X probability.
std::vector<double> x_probs(const std::vector<QuantumError>& errors) {
    std::vector<double> out;
    // An error without an "X" entry, such as a two-qubit one keyed "XX", yields -1.0, which no
    // real probability can equal.
    for (const auto& e : errors) out.push_back(e.paulis().count("X") ? e.paulis().at("X") : -1.0);
    return out;
}

// The three probabilities differ so that a result such as {0.1, 0.2} can only mean E followed by
// F.
const QuantumError E = pauli_x_error(0.1);
const QuantumError F = pauli_x_error(0.2);
const QuantumError G = pauli_x_error(0.3);
} // namespace

TEST(NoiseModel, EmptyModel) {
    NoiseModel m;
    EXPECT_FALSE(m.is_enabled());
    EXPECT_FALSE(m.check(GateType::X, {0}));
    EXPECT_EQ(error_text([&] { m.get_quantum_error(GateType::X, {0}); }), "get_quantum_error");
    // Even an identity read-out table enables the model, while has_gate_errors stays false because
    // it looks at gate errors alone.
    m.add_read_out_error({{1, 0}, {0, 1}}, 0);
    EXPECT_TRUE(m.is_enabled());
    EXPECT_FALSE(m.has_gate_errors());
}

TEST(NoiseModel, AllQubitErrorReachesEveryQubit) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(E, GateType::X);
    // Qubit 17 was never mentioned to the model: an all-qubit error needs no list of qubits or
    // known register size.
    for (size_t q : {0u, 1u, 17u}) {
        EXPECT_TRUE(m.check(GateType::X, {q}));
        EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {q})), (std::vector<double>{0.1}));
    }
    EXPECT_FALSE(m.check(GateType::Y, {0}));
    EXPECT_TRUE(m.is_enabled());
}

TEST(NoiseModel, AllQubitErrorIsNeverLost) {
    // All-qubit error first, then one for qubit 0.
    NoiseModel m;
    m.add_all_qubit_quantum_error(E, GateType::X);
    m.add_quantum_error(F, GateType::X, {0});
    // The list names only the qubits given explicitly. Qubit 1 is absent from it and must still
    // get E, so a lookup cannot rely on this list alone.
    EXPECT_EQ(m.m_single_gate_qubits.at(GateType::X), (std::vector<size_t>{0}));
    EXPECT_TRUE(m.check(GateType::X, {1}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {1})), (std::vector<double>{0.1}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {0})), (std::vector<double>{0.1, 0.2}));

    // The other way round: errors keep their order of addition.
    NoiseModel r;
    r.add_quantum_error(F, GateType::X, {0});
    r.add_all_qubit_quantum_error(E, GateType::X);
    EXPECT_TRUE(r.check(GateType::X, {3}));
    EXPECT_EQ(x_probs(r.get_quantum_error(GateType::X, {3})), (std::vector<double>{0.1}));
    EXPECT_EQ(x_probs(r.get_quantum_error(GateType::X, {0})), (std::vector<double>{0.2, 0.1}));

    // Two-qubit kinds alike.
    NoiseModel d;
    d.add_all_qubit_quantum_error(E, GateType::CNOT);
    d.add_quantum_error(F, GateType::CNOT, {0, 1});
    EXPECT_TRUE(d.check(GateType::CNOT, {2, 3}));
    EXPECT_EQ(d.get_quantum_error(GateType::CNOT, {2, 3}).size(), 1u);
    // The pair was registered as {0, 1} and is asked for as {1, 0}; operand order does not matter.
    // The two errors are E from the all-qubit call and F from the pair.
    EXPECT_EQ(d.get_quantum_error(GateType::CNOT, {1, 0}).size(), 2u);
    d.add_all_qubit_quantum_error(G, GateType::CNOT);
    // G joins what is already there: {0, 1} now has E, F and G, while {5, 4} has only the
    // all-qubit errors E and G.
    EXPECT_EQ(d.get_quantum_error(GateType::CNOT, {0, 1}).size(), 3u);
    EXPECT_EQ(d.get_quantum_error(GateType::CNOT, {5, 4}).size(), 2u);
}

TEST(NoiseModel, RegistrationOfParticularQubitsGrowsByUnion) {
    NoiseModel m;
    m.add_quantum_error(E, GateType::X, {2});
    m.add_quantum_error(F, GateType::X, {5});
    EXPECT_EQ(m.m_single_gate_qubits.at(GateType::X), (std::vector<size_t>{2, 5}));
    // The second call names only qubit 5, yet F also lands on qubit 2, because a new error is
    // applied to the whole union {2, 5}. E is not handed back to qubit 5, which joined later.
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {2})), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(x_probs(m.get_quantum_error(GateType::X, {5})), (std::vector<double>{0.2}));
    EXPECT_FALSE(m.check(GateType::X, {3}));
}

TEST(NoiseModel, TwoQubitKindPairs) {
    NoiseModel m;
    m.add_quantum_error(E, GateType::CNOT, {2, 0, 1});
    // The input {2, 0, 1} is stored sorted, and three qubits give 3 * 2 / 2 = 3 pairs, each with
    // the lower qubit first.
    EXPECT_EQ(m.m_double_gate_qubits.at(GateType::CNOT), (std::vector<size_t>{0, 1, 2}));
    ASSERT_EQ(m.m_double_gate_errors.size(), 3u);
    const std::pair<int, int> pairs[] = {{0, 1}, {0, 2}, {1, 2}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(std::get<1>(m.m_double_gate_errors[k]), pairs[k].first);
        EXPECT_EQ(std::get<2>(m.m_double_gate_errors[k]), pairs[k].second);
    }
    EXPECT_TRUE(m.check(GateType::CNOT, {2, 0}));
    EXPECT_FALSE(m.check(GateType::CNOT, {2, 3}));
    auto errs = m.get_quantum_error(GateType::CNOT, {1, 0});
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].qubit_num(), 2u);
    // The one-qubit E is widened to both operands by a tensor with itself, so XX has probability
    // 0.1 * 0.1 = 0.01.
    EXPECT_NEAR(errs[0].paulis().at("XX"), 0.01, 1e-15);

    NoiseModel twice;
    twice.add_all_qubit_quantum_error(E, GateType::CNOT);
    twice.add_all_qubit_quantum_error(F, GateType::CNOT);
    // A repeated all-qubit registration extends the error list inside the existing tuple instead
    // of adding a second tuple.
    ASSERT_EQ(twice.m_double_gate_errors.size(), 1u);
    EXPECT_EQ(std::get<3>(twice.m_double_gate_errors[0]).size(), 2u);
}

TEST(NoiseModel, FailedRegistrationLeavesModelUnchanged) {
    NoiseModel m;
    m.add_quantum_error(E, GateType::CNOT, {0, 1});
    const auto before_qubits = m.m_double_gate_qubits;
    const size_t before_tuples = m.m_double_gate_errors.size();
    const auto two_qubit = E.tensor(E);

    struct Case {
        const char* text;
        std::function<void()> call;
    };
    // The last case lists valid kinds before BARRIER, so the whole list has to be checked before
    // anything is stored.
    const Case cases[] = {
        {"tensor qubit num error", [&] { m.add_quantum_error(two_qubit, GateType::CNOT, {}); }},
        {"tensor qubit num error", [&] { m.add_quantum_error(two_qubit, GateType::CNOT, {2, 3}); }},
        {"double gate error at least 2 qubits.", [&] { m.add_quantum_error(E, GateType::CNOT, {3}); }},
        {"add_quantum_error gate type error.", [&] { m.add_quantum_error(E, GateType::TOFFOLI, {}); }},
        {"single gate error needs a one-qubit channel.", [&] { m.add_quantum_error(two_qubit, GateType::X, {1}); }},
        {"add_quantum_error gate type error.", [&] { m.add_quantum_error(E, std::vector<GateType>{GateType::X, GateType::CZ, GateType::BARRIER}, {0, 1}); }},
    };
    // The cases share one model, so anything a refused call left behind would also show in the
    // rounds after it.
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(c.call), c.text);
        EXPECT_EQ(m.m_double_gate_qubits, before_qubits) << c.text;
        EXPECT_EQ(m.m_double_gate_errors.size(), before_tuples) << c.text;
        EXPECT_TRUE(m.m_single_gate_qubits.empty()) << c.text;
        EXPECT_TRUE(m.m_single_gate_errors.empty()) << c.text;
        EXPECT_FALSE(m.check(GateType::CNOT, {2, 3})) << c.text;
    }
}

TEST(NoiseModel, BuildingBlocksRefuseTheWrongKindClass) {
    NoiseModel m;
    EXPECT_EQ(error_text([&] { m.set_single_gate_error(GateType::CNOT, E, {}); }), "set qubits error");
    EXPECT_EQ(error_text([&] { m.set_double_gate_error(GateType::X, E, {}); }), "set qubits error");
    // The overloads differ by qubit count: one index is for single-qubit kinds, two are for
    // double-qubit kinds.
    EXPECT_EQ(error_text([&] { m.update_error_tuple(GateType::CNOT, 0, E); }), "update quantum error tuple error");
    EXPECT_EQ(error_text([&] { m.update_error_tuple(GateType::X, 0, 1, E); }), "update quantum error tuple error");
    EXPECT_FALSE(m.is_enabled());
}

TEST(NoiseModel, ReadOutTables) {
    NoiseModel m;
    EXPECT_NO_THROW(m.add_read_out_error({{0.9, 0.1}, {0.2, 0.8}}, 1));
    // The first row sums to 1.0000005 and is accepted, a wider tolerance than
    // assert_probs_equal_to_one has, which refuses 1.0000002.
    EXPECT_NO_THROW(m.add_read_out_error({{0.9, 0.1000005}, {0.2, 0.8}}, 2));
    struct Case {
        std::vector<std::vector<double>> table;
        const char* text;
    };
    // A wrong number of rows gives the first message, a bad row the second. {1.5, -0.5} sums to 1,
    // so the entries need their own range check.
    const Case cases[] = {
        {{{0.9, 0.1}}, "add_read_out_error arg error."},
        {{{0.9, 0.1}, {0.2, 0.8}, {1, 0}}, "add_read_out_error arg error."},
        {{{0.9, 0.2}, {0.2, 0.8}}, "single qubit read out arg error."},
        {{{0.9, 0.1}, {1.0}}, "single qubit read out arg error."},
        {{{1.5, -0.5}, {0.2, 0.8}}, "single qubit read out arg error."},
        {{{0.9, 0.1}, {-0.2, 1.2}}, "single qubit read out arg error."},
        {{{NAN, 1.0}, {0.2, 0.8}}, "single qubit read out arg error."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text([&] { m.add_read_out_error(c.table, 3); }), c.text);
    EXPECT_EQ(m.read_out_errors().count(3), 0u);
    m.add_all_qubit_read_out_error({{1, 0}, {0.5, 0.5}});
    // The table for all qubits is kept under the key -1.
    EXPECT_EQ(m.read_out_errors().at(-1)[1][0], 0.5);
    // A second table for qubit 1 replaces the first, so entry [0][0] goes from 0.9 to 0.8.
    m.add_read_out_error({{0.8, 0.2}, {0.2, 0.8}}, 1);
    EXPECT_EQ(m.read_out_errors().at(1)[0][0], 0.8);
}
