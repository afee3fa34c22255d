/*
 * Pins the formats in which a run's record reports its outcome: the bit-string keys under which
 * shots are counted, and the probability lists and dictionaries drawn from either counts or
 * amplitudes. Cases on counts leave the state empty, and cases on amplitudes leave the counts
 * empty, so each exercises one source. The fields are set by hand and no simulator runs, which
 * keeps the cases independent of each other. The last case covers the number-to-text helpers in
 * Utils.
 */
#include <gtest/gtest.h>
#include "Core/QuantumMachine/QResult.h"

#include <cmath>

using namespace Vantrel3;

namespace {
// Two-qubit state with distinct weights w0..w3 = 0.1, 0.2, 0.3, 0.4.
QResult two_qubit_state() {
    QResult r;
    // The imaginary and negative amplitudes make a result that skips the squared magnitude fail.
    // Bit 0 of the index is qubit 0.
    r.state = {std::sqrt(0.1), {0.0, std::sqrt(0.2)}, -std::sqrt(0.3), std::sqrt(0.4)};
    return r;
}
} // namespace

TEST(QResult, StoreKeysPutHighestClassicalBitFirst) {
    QResult r;
    r.cbit_values = {{0, true}, {1, false}, {2, false}};
    r.store_measure_result();
    r.store_measure_result();
    EXPECT_EQ(r.shots, 2u);
    EXPECT_EQ(r.counts.at("001"), 2u);

    QResult sparse;
    // Unwritten bits between the keys take no character: bit 5 gives '1', bit 1 gives '0', hence
    // "10".
    sparse.cbit_values = {{1, false}, {5, true}};
    sparse.store_measure_result();
    EXPECT_EQ(sparse.counts.at("10"), 1u);

    // Without classical bits the shot still counts, under the empty key.
    QResult none;
    none.store_measure_result();
    EXPECT_EQ(none.counts.at(""), 1u);
}

TEST(QResult, ProbabilitiesFromCounts) {
    QResult r;
    r.shots = 100;
    r.counts = {{"00", 50}, {"11", 50}};
    // The listed qubits have no influence on counts: two-character keys give 4 entries, and "11"
    // lands at index 3 with 50/100.
    EXPECT_EQ(r.get_prob_list({7, 9}), (std::vector<double>{0.5, 0.0, 0.0, 0.5}));
    EXPECT_EQ(r.get_prob_dict({}), (std::map<std::string, double>{{"00", 0.5}, {"11", 0.5}}));

    r.counts = {{"01", 25}, {"10", 75}};
    // A key reads as a binary number, its last character the lowest bit.
    EXPECT_EQ(r.get_prob_list({}), (std::vector<double>{0.0, 0.25, 0.75, 0.0}));
}

TEST(QResult, CountsThatCannotFormATableAreRefused) {
    QResult empty_key;
    empty_key.shots = 3;
    empty_key.counts = {{"", 3}};
    EXPECT_THROW(empty_key.get_prob_list({}), std::invalid_argument);
    // The dictionary keeps keys as text, so the empty key that the list refuses is accepted here:
    // 3/3 = 1.0.
    EXPECT_EQ(empty_key.get_prob_dict({}), (std::map<std::string, double>{{"", 1.0}}));

    QResult uneven;
    uneven.shots = 4;
    uneven.counts = {{"1", 2}, {"110", 2}};
    EXPECT_THROW(uneven.get_prob_list({}), std::runtime_error);

    QResult mixed;
    mixed.shots = 2;
    mixed.counts = {{"", 1}, {"1", 1}};
    EXPECT_THROW(mixed.get_prob_list({}), std::runtime_error);

    QResult longkey;
    longkey.shots = 1;
    // A key of 31 characters would need a list of 2^31 entries.
    longkey.counts = {{std::string(31, '1'), 1}};
    EXPECT_THROW(longkey.get_prob_list({}), std::length_error);
}

TEST(QResult, ProbabilityListFromStateFollowsQubitOrder) {
    QResult r = two_qubit_state();
    auto near = [](std::vector<double> got, std::vector<double> want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
    };
    near(r.get_prob_list({1}), {0.1 + 0.2, 0.3 + 0.4});
    near(r.get_prob_list({0}), {0.1 + 0.3, 0.2 + 0.4});
    // The first listed qubit is the lowest bit of the entry index: entry 1 means qubit 1 set and
    // qubit 0 clear, which is state index 2 with weight 0.3.
    near(r.get_prob_list({1, 0}), {0.1, 0.3, 0.2, 0.4});
    near(r.get_prob_list({}), {0.1, 0.2, 0.3, 0.4});
    // A qubit listed twice gives two equal bits, so entries 1 and 2 stay at zero.
    near(r.get_prob_list({1, 1}), {0.3, 0.0, 0.0, 0.7});
}

TEST(QResult, ProbabilityDictFromStateKeysLastListedQubitFirst) {
    QResult r = two_qubit_state();
    auto d = r.get_prob_dict({1, 0});
    ASSERT_EQ(d.size(), 4u);
    EXPECT_NEAR(d.at("00"), 0.1, 1e-12);
    EXPECT_NEAR(d.at("01"), 0.3, 1e-12);
    EXPECT_NEAR(d.at("10"), 0.2, 1e-12);
    EXPECT_NEAR(d.at("11"), 0.4, 1e-12);

    // An empty list stands for the record's qubits.
    r.qubits = {0, 1};
    auto all = r.get_prob_dict({});
    EXPECT_NEAR(all.at("01"), 0.2, 1e-12);
    EXPECT_NEAR(all.at("10"), 0.3, 1e-12);
}

TEST(QResult, QubitsOutsideTheStateAreRefused) {
    QResult r = two_qubit_state();
    // Qubit 2 of a two-qubit state is just as absent as qubit 3.
    for (size_t q : {2u, 3u, 64u, 1000u}) {
        EXPECT_THROW(r.get_prob_list({0, q}), std::runtime_error) << q;
        EXPECT_THROW(r.get_prob_dict({q}), std::runtime_error) << q;
    }
    try {
        r.get_prob_list({2});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "qubits_list arg error.");
    }
    r.qubits = {0, 5};
    EXPECT_THROW(r.get_prob_dict({}), std::runtime_error);

    QResult empty;
    // With neither counts nor amplitudes, the error depends on the request: a named qubit is out
    // of range, an empty list has no size to build, and the dictionary just comes back empty.
    EXPECT_THROW(empty.get_prob_list({0}), std::runtime_error);
    EXPECT_THROW(empty.get_prob_list({}), std::length_error);
    EXPECT_TRUE(empty.get_prob_dict({}).empty());
}

TEST(NumberTexts, Conversions) {
    // Bases 2 to 36 are valid; outside them this helper returns a text, while convert_int_to_str
    // below throws.
    const std::tuple<size_t, size_t, const char*> base_cases[] = {
        {255, 16, "FF"}, {35, 36, "Z"}, {36, 36, "10"}, {0, 2, "0"}, {5, 1, "Invalid base"}, {5, 37, "Invalid base"}, {10, 2, "1010"},
    };
    for (auto& [v, b, want] : base_cases) EXPECT_EQ(Utils::number_to_base_string(v, b), want) << v << " " << b;

    EXPECT_EQ(Utils::convert_int_to_str(10, 2), "1010");
    EXPECT_EQ(Utils::convert_int_to_str(0, 10), "0");
    EXPECT_EQ(Utils::convert_int_to_str(99, 10), "99");
    EXPECT_THROW(Utils::convert_int_to_str(7, 11), std::invalid_argument);
    EXPECT_THROW(Utils::convert_int_to_str(7, 1), std::invalid_argument);

    EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 4), "0101");
    // The width cuts from the top: 5 is 101, and two digits keep 01.
    EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 2), "01");
    EXPECT_EQ(Utils::convert_uinteger_to_binary(5, 0), "");
}
