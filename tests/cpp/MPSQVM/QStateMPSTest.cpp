// Initial states, site order, measurement and read-outs of the MPS state.
#include "Core/Utilities/Tools.h"
#include "MPSTestSupport.h"

#include <numeric>

using namespace mps_test;

namespace {

// Both nonzero amplitudes are equal, at index 0 and index 3, so the bond carries two Schmidt
// values of sqrt(0.5) and the two qubits agree in each measurement.
QStateMPS bell() {
    QStateMPS s;
    const double h = std::sqrt(0.5);
    s.init_state(2, {h, 0, 0, h});
    return s;
}

// The chain of n qubits with qubit q prepared by RY(angles[q]) and a CNOT
// ladder, so every bond is entangled.
QStateMPS ladder(size_t n) {
    QStateMPS s;
    s.init_state(n, {});
    for (size_t q = 0; q < n; ++q) {
        // Each qubit gets its own angle (0.3, 0.5, 0.7, ...), so a mix-up of two qubits changes
        // the amplitudes and can't hide behind a symmetry.
        const double a = 0.3 + 0.2 * double(q);
        cvec ry{std::cos(a / 2), -std::sin(a / 2), std::sin(a / 2), std::cos(a / 2)};
        s.apply_single_gate(q, ry, false);
    }
    // Row by row, this matrix swaps basis states 2 and 3. The first qubit passed to
    // apply_double_gate is therefore the control and stands for the high bit of the matrix index.
    cvec cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    for (size_t q = 0; q + 1 < n; ++q) {
        // Each call gets a fresh copy, so whatever it does to its matrix argument can't reach the
        // next gate.
        cvec m = cnot;
        s.apply_double_gate(q, q + 1, m, false, GateType::CNOT);
    }
    return s;
}

} // namespace

TEST(QStateMPS, InitialStatesAndTheirRefusals) {
    QStateMPS s;
    // An empty amplitude list stands for |000>: three site tensors, two bonds between them, and
    // qubits in site order.
    s.init_state(3, {});
    ASSERT_EQ(s.gammas.size(), 3u);
    EXPECT_EQ(s.lambdas.size(), 2u);
    EXPECT_EQ(s.qubit_of_site, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(s.get_state_vector()[0], std::complex<double>(1.0));

    QStateMPS b = bell();
    ASSERT_EQ(b.lambdas[0].size(), 2);
    EXPECT_NEAR(b.lambdas[0][0], std::sqrt(0.5), 1e-15);
    // A chain built from amplitudes starts with the highest qubit on the left, unlike the one
    // built from an empty list. Code that reads sites must go through qubit_of_site.
    EXPECT_EQ(b.qubit_of_site, (std::vector<size_t>{1, 0}));
    // Amplitude 1 at index 1: one singular value survives.
    QStateMPS one;
    one.init_state(2, {0, 1, 0, 0});
    EXPECT_EQ(one.lambdas[0].size(), 1);
    EXPECT_LT(max_diff(one.get_state_vector(), {0, 1, 0, 0}), 1e-15);

    // Norm within 1e-6 is accepted; beyond, "state error" and nothing changes.
    QStateMPS t;
    // The squared norm is 1 + 2.5e-7, inside the tolerance. With 2e-3 below it is 1 + 4e-6, just
    // outside, and four amplitudes of 0.6 give 1.44.
    t.init_state(1, {1.0, 5e-4});
    const auto before = b.get_state_vector();
    EXPECT_EQ(error_text([&] { b.init_state(1, {1.0, 2e-3}); }), "state error");
    EXPECT_EQ(error_text([&] { b.init_state(2, {0.6, 0.6, 0.6, 0.6}); }), "state error");
    // A bound of 1e-300 in effect asks for identical amplitudes: a refused call may not even
    // rebuild the state with new rounding.
    EXPECT_LT(max_diff(b.get_state_vector(), before), 0.0 + 1e-300);
    EXPECT_TRUE(b.has_held_state);
    EXPECT_EQ(b.held_state.size(), 4u);
    // Zero qubits and sizes that disagree with the count are refused.
    EXPECT_THROW(t.init_state(0, {}), std::invalid_argument);
    // Two qubits need four amplitudes, and only two are given.
    EXPECT_THROW(t.init_state(2, {1.0, 0.0}), std::invalid_argument);
    EXPECT_THROW(b.init_state(0, 0, 3), std::invalid_argument);
    // The held state is what every restart rebuilds.
    b.apply_measure(0);
    b.restart(2);
    EXPECT_LT(max_diff(b.get_state_vector(), before), 1e-14);
    // Starting from the empty list also drops the held amplitudes, so they can't come back in a
    // later restart.
    b.init_state(2, {});
    EXPECT_FALSE(b.has_held_state);
}

TEST(QStateMPS, ThresholdOfTheSplitOfAnInitialState) {
    // Schmidt values 5e-10 (dropped) and 2e-9 (kept) across the bond.
    for (const auto& [small, kept] : std::vector<std::pair<double, Eigen::Index>>{{5e-10, 1}, {2e-9, 2}}) {
        QStateMPS s;
        // The state is already in Schmidt form, so its two nonzero amplitudes are the singular
        // values of the split. The cut-off must lie between 5e-10 and 2e-9.
        s.init_state(2, {std::sqrt(1 - small * small), 0, 0, small});
        EXPECT_EQ(s.lambdas[0].size(), kept) << small;
        // The discarded weight is the square of the dropped value, 2.5e-19 in the first case. The
        // tolerance has to be far below that, or a weight of zero would pass too.
        EXPECT_NEAR(s.discarded_weight(), kept == 1 ? small * small : 0.0, 1e-30);
    }
}

TEST(QStateMPS, SiteMovesKeepTheState) {
    QStateMPS s = ladder(6);
    const cvec v = s.get_state_vector();
    s.swap_qubits_location(0, 3);
    EXPECT_EQ(s.qubit_of_site, (std::vector<size_t>{3, 1, 2, 0, 4, 5}));
    std::vector<size_t> sorted, centralized;
    // The qubit order before this call is 3,1,2,0,4,5. What stood at site 0, qubit 3, ends at site
    // 3, and the contents of sites 1 to 3 move one place left; sites 4 and 5 keep theirs.
    s.centralize_and_sort_qubits({5, 0, 4}, sorted, centralized);
    EXPECT_EQ(sorted, (std::vector<size_t>{0, 4, 5}));
    EXPECT_EQ(centralized, (std::vector<size_t>{3, 4, 5}));
    EXPECT_EQ(s.qubit_of_site, (std::vector<size_t>{1, 2, 0, 3, 4, 5}));
    std::vector<size_t> positions, contents(6);
    std::iota(contents.begin(), contents.end(), size_t(0));
    // Here 4 and 1 name places in the order before the call, which hold qubits 4 and 2. They end
    // side by side in list order at sites 3 and 4, so the block stops at the highest listed place
    // and not at the end of the chain.
    s.move_qubits_to_right_end({4, 1}, positions, contents);
    EXPECT_EQ(positions, (std::vector<size_t>{3, 4}));
    EXPECT_EQ(s.qubit_of_site[3], 4u);
    EXPECT_EQ(s.qubit_of_site[4], 2u);
    // The state vector is indexed by qubit, not by site, so moving sites may change it only by
    // rounding.
    EXPECT_LT(max_diff(s.get_state_vector(), v), 1e-12);
    s.move_all_qubits_to_sorted_ordering();
    EXPECT_EQ(s.qubit_of_site, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    // site_of_qubit has to stay the inverse of qubit_of_site through all these moves.
    for (size_t q = 0; q < 6; ++q) EXPECT_EQ(s.site_of_qubit[q], q);
    EXPECT_LT(max_diff(s.get_state_vector(), v), 1e-12);
}

TEST(QStateMPS, GHZFromDistantCNOTs) {
    const size_t n = 20;
    QStateMPS s;
    s.init_state(n, {});
    const double h = std::sqrt(0.5);
    cvec H{h, h, h, -h};
    s.apply_single_gate(0, H, false);
    cvec cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    // The farthest target comes first, so the gates have to bridge distant sites. The unsigned
    // counter stops at 0 before it could wrap.
    for (size_t q = n - 1; q >= 1; --q) {
        cvec m = cnot;
        s.apply_double_gate(0, q, m, false, GateType::CNOT);
    }
    // A GHZ state has exactly two Schmidt values across every cut. A larger bond would mean that
    // site moves or splits left useless values behind.
    EXPECT_EQ(s.max_bond_dimension(), 2u);
    const cvec v = s.get_state_vector();
    EXPECT_NEAR(std::abs(v.front()), h, 1e-12);
    EXPECT_NEAR(std::abs(v.back()), h, 1e-12);
    double rest = 0;
    for (size_t i = 1; i + 1 < v.size(); ++i) rest += std::norm(v[i]);
    EXPECT_LT(rest, 1e-20);
    EXPECT_NEAR(std::abs(s.pmeasure_bin_index(std::string(n, '1'))), h, 1e-12);
    EXPECT_NEAR(std::abs(s.pmeasure_dec_index("0")), h, 1e-12);
    EXPECT_NEAR(std::abs(s.pmeasure_dec_index("1048575")), h, 1e-12);
    // The two halves |0...0> and |1...1> give +1 and -1 for a single qubit, which average to 0.
    // For a pair the signs cancel within each half, so the value is 1.
    for (size_t q = 0; q < n; ++q) EXPECT_NEAR(std::abs(s.expectation_value_pauli({q})), 0.0, 1e-12);
    EXPECT_NEAR(s.expectation_value_pauli({3, 17}).real(), 1.0, 1e-12);
}

TEST(QStateMPS, BondsGrowWithoutACap) {
    // A brickwork of random two-qubit gates on 12 qubits: the middle bond
    // reaches 2^6 and the state is that of the state vector.
    std::mt19937_64 rng(31);
    const size_t n = 12;
    Pair s(n);
    // Only odd layers have a gate on qubits 5 and 6, across the middle. Such a gate multiplies
    // that bond by at most 4, so three of them are needed to reach 64, and eight layers contain
    // four.
    for (size_t layer = 0; layer < 8; ++layer)
        for (size_t q = layer % 2; q + 1 < n; q += 2) {
            cvec m = to_list(random_unitary(rng, 4)), m2 = m;
            s.mps.apply_double_gate(q, q + 1, m, false);
            s.cpu.apply_double_gate(q, q + 1, m2, false, GateType::ORACLE);
        }
    EXPECT_EQ(s.mps.max_bond_dimension(), 64u);
    EXPECT_LT(s.diff(), 1e-8);
    EXPECT_LT(s.mps.discarded_weight(), 1e-15);
}

TEST(QStateMPS, AmplitudesByIndexText) {
    QStateMPS s;
    // The squares 0.01, 0.04, 0.86 and 0.09 add up to 1, and all four amplitudes differ, so
    // reading a wrong index shows up.
    s.init_state(2, {0.1, 0.2, std::sqrt(1 - 0.01 - 0.04 - 0.09), 0.3});
    struct Case {
        const char* text;
        size_t index;
    };
    // The text follows the rules of C++ integer literals: 0x for hexadecimal, a leading 0 for
    // octal, and single quotes between digits.
    const Case cases[] = {{"1", 1}, {"01", 1}, {"0x1", 1}, {"+1", 1}, {"0'2", 2}, {"0X3", 3}, {"03", 3}, {"0", 0}};
    const cvec v = s.get_state_vector();
    for (const auto& c : cases) EXPECT_LT(std::abs(s.pmeasure_dec_index(c.text) - v[c.index]), 1e-14) << c.text;
    // The leftmost character belongs to the highest qubit, so "10" is index 2.
    EXPECT_LT(std::abs(s.pmeasure_bin_index("10") - v[2]), 1e-14);
    // Some of these are malformed, such as 08 with a digit that octal lacks. Others are well
    // formed but too large: 4, 5 and ten exceed the last index 3, and the long number is 2^128,
    // one more than 128 bits can hold.
    for (const char* bad : {"", "+", "0x", "abc", "5", "4", "1'0" /* ten */, "08", "1''0", "1 ", "340282366920938463463374607431768211456"})
        EXPECT_THROW(s.pmeasure_dec_index(bad), std::invalid_argument) << bad;
    EXPECT_EQ(error_text([&] { s.pmeasure_bin_index("0"); }), "pmeasure_bin_index str size error");
    EXPECT_EQ(error_text([&] { s.pmeasure_bin_index("0a"); }), "pmeasure_bin_index str error");
    EXPECT_EQ(error_text([&] { s.pmeasure_bin_subset({"00", "1"}); }), "pmeasure_bin_index str size error");
    EXPECT_TRUE(s.pmeasure_bin_subset({}).empty());
    const auto sub = s.pmeasure_dec_subset({"3", "0"});
    EXPECT_LT(std::abs(sub[0] - v[3]) + std::abs(sub[1] - v[0]), 1e-14);
    EXPECT_EQ(convert_integer_to_binary<unsigned __int128>(5, 4), "0101");
    EXPECT_EQ(convert_integer_to_binary<unsigned __int128>(5, 0), "");
    EXPECT_EQ(parse_basis_index("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), ~static_cast<unsigned __int128>(0));
}

TEST(QStateMPS, LimitsOfTheWrittenOutTables) {
    QStateMPS big;
    // One qubit above the limit: calls that write out a table of 2^n entries must refuse, while
    // single amplitudes and the norm come from the chain.
    big.init_state(kMPSStateVectorQubitLimit + 1, {});
    EXPECT_FALSE(big.state_vector_available());
    EXPECT_THROW(big.get_state_vector(), std::runtime_error);
    std::vector<size_t> all(kMPSStateVectorQubitLimit + 1);
    std::iota(all.begin(), all.end(), size_t(0));
    std::vector<double> p;
    EXPECT_THROW(big.pmeasure(all, p), std::runtime_error);
    // The chain itself still answers.
    EXPECT_NEAR(big.squared_norm(), 1.0, 1e-15);
    EXPECT_EQ(std::abs(big.pmeasure_bin_index(std::string(kMPSStateVectorQubitLimit + 1, '0'))), 1.0);
}

TEST(QStateMPS, MeasurementCollapsesAndSamplingDoesNot) {
    Vantrel3::detail::seed_random_generator19937(test_seed(5));
    QStateMPS b = bell();
    const cvec v = b.get_state_vector();
    const auto samples = b.measure_all_noncollapsing({0, 1}, 2000);
    ASSERT_EQ(samples.size(), 2000u);
    size_t ones = 0;
    for (const auto& s : samples) {
        // The two outcomes of a shot must agree, so sampling has to condition the second qubit on
        // the first.
        ASSERT_EQ(s[0], s[1]);
        ones += s[0];
    }
    EXPECT_EQ(binomial_misfit(ones, 2000, 0.5, kSamplingFalseAlarm), "");
    EXPECT_LT(max_diff(b.get_state_vector(), v), 1e-14);
    EXPECT_TRUE(b.measure_all_noncollapsing({0}, 0).empty());
    EXPECT_EQ(b.measure_all_noncollapsing({}, 3), std::vector<std::vector<size_t>>(3));
    // As an unsigned size, -1 becomes the largest value, which no vector can hold.
    EXPECT_EQ(error_text<std::length_error>([&] { b.measure_all_noncollapsing({0}, -1); }),
              "cannot create std::vector larger than max_size()");

    const bool first = b.apply_measure(0);
    // Once one qubit is fixed the pair is a product state, so the bond must shrink to one value
    // and the norm return to 1.
    EXPECT_EQ(b.lambdas[0].size(), 1);
    EXPECT_EQ(b.apply_measure(1), first);
    EXPECT_NEAR(b.squared_norm(), 1.0, 1e-14);
    EXPECT_THROW(b.apply_measure(2), std::invalid_argument);

    // Outcomes of a list come in list order; reset leaves |0>.
    QStateMPS s;
    s.init_state(3, {});
    cvec x{0, 1, 1, 0};
    s.apply_single_gate(2, x, false);
    EXPECT_EQ(s.apply_measure(std::vector<size_t>{2, 0}), (std::vector<size_t>{1, 0}));
    s.reset(2);
    EXPECT_EQ(std::abs(s.get_state_vector()[0]), 1.0);
}

TEST(QStateMPS, MeasurementStatisticsOfAnEntangledChain) {
    Vantrel3::detail::seed_random_generator19937(test_seed(8));
    const QStateMPS s = ladder(6);
    // Sampling doesn't collapse the state, so one copy serves both tables.
    QStateMPS copy = s;
    const size_t shots = 4000;
    // Counts of each outcome (bit j from the j-th listed qubit) against
    // pmeasure's table. Many outcomes of the full chain have n*p far below 1:
    // the exact bounds keep them sound. Two tables share the test's rate.
    auto misfit = [&](std::vector<size_t> qubits) {
        std::vector<double> p;
        copy.pmeasure(qubits, p);
        std::map<size_t, double> probs;
        for (size_t k = 0; k < p.size(); ++k) probs[k] = p[k];
        std::map<size_t, size_t> counts;
        for (const auto& sample : copy.measure_all_noncollapsing(qubits, int(shots))) {
            size_t k = 0;
            // For the list {4, 1}, a sample {1, 0} gives k = 1: bit 0 belongs to qubit 4, the
            // first listed, whatever its number.
            for (size_t j = 0; j < qubits.size(); ++j) k |= sample[j] << j;
            ++counts[k];
        }
        return counts_misfit(counts, probs, shots, kSamplingFalseAlarm / 2);
    };
    EXPECT_EQ(misfit(std::vector<size_t>{0, 1, 2, 3, 4, 5}), "");
    // A subset with unmeasured sites before and between its qubits.
    EXPECT_EQ(misfit(std::vector<size_t>{4, 1}), "");
}
