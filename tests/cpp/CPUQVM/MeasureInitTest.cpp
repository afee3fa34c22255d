// Initialisation, measurement, reset, probability tables and branch weights.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "Core/Utilities/Tools.h"
#include "Reference.h"
#include "TestSupport.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

template <class T> class MeasureInit : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(MeasureInit, Precisions);

// Dense reference table: bit j of the outcome is the j-th listed qubit.
std::vector<double> table_of(const cvec& s, const std::vector<size_t>& qubits) {
    std::vector<double> t(size_t(1) << qubits.size(), 0.0);
    for (size_t i = 0; i < s.size(); ++i) {
        size_t o = 0;
        for (size_t j = 0; j < qubits.size(); ++j) o |= ((i >> qubits[j]) & 1u) << j;
        t[o] += std::norm(s[i]);
    }
    return t;
}

TYPED_TEST(MeasureInit, InitialStates) {
    using T = TypeParam;
    QStateCPU<T> st(3);
    st.init_state();
    EXPECT_TRUE(ref::near(st.m_state, {1, 0, 0, 0, 0, 0, 0, 0}));

    // A held state comes back after every re-initialisation, norm unchecked.
    const cvec s = {0.5, cd(0, 0.5), 0.5, 2.0};
    st.init_state(2, s);
    EXPECT_TRUE(st.m_holding_init_state);
    st.apply_measure(0);
    st.init_state();
    EXPECT_EQ(st.qubits_num(), 2u);
    EXPECT_TRUE(ref::near(st.m_state, s));

    // A held state of more qubits than the count is accepted and raises it;
    // one of fewer qubits is refused.
    st.set_qubits_num(1);
    st.init_state();
    EXPECT_EQ(st.qubits_num(), 2u);
    st.set_qubits_num(3);
    EXPECT_THROW(
        {
            try {
                st.init_state();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "init_state qubits num error.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(ref::near(st.m_state, s));

    // Dropping the held state gives the all-zero state although the vector stays.
    st.disable_holding_init_state();
    st.init_state();
    EXPECT_EQ(st.m_state.size(), 8u);
    EXPECT_EQ(st.m_state[0], std::complex<T>(1));
    EXPECT_EQ(st.m_init_state.size(), 4u);

    // An empty state clears the flag.
    st.init_state(2, s);
    st.init_state(1, {});
    EXPECT_FALSE(st.m_holding_init_state);
    EXPECT_TRUE(ref::near(st.m_state, {1, 0}));
}

// A wrong length is refused before any field changes.
TYPED_TEST(MeasureInit, WrongLengthLeavesEverythingAsItWas) {
    using T = TypeParam;
    QStateCPU<T> st;
    const cvec s = {0.6, 0, 0, 0.8};
    st.init_state(2, s);
    try {
        st.init_state(3, cvec(4, 0.5));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: init_state size.");
    }
    EXPECT_EQ(st.qubits_num(), 2u);
    EXPECT_TRUE(st.m_holding_init_state);
    EXPECT_TRUE(ref::near(st.m_init_state, s));
    EXPECT_TRUE(ref::near(st.m_state, s));
    st.init_state();
    EXPECT_TRUE(ref::near(st.m_state, s));
}

TYPED_TEST(MeasureInit, HeldStateCopiedOnAllThreadsAboveThreshold) {
    using T = TypeParam;
    std::mt19937_64 rng(31);
    for (size_t n : {9u, 10u}) {
        const cvec s = ref::random_state(n, rng);
        QStateCPU<T> st;
        st.init_state(n, s);
        EXPECT_TRUE(ref::near(st.m_state, s));
        st.m_state.assign(st.m_state.size(), 0);
        st.init_state();
        EXPECT_TRUE(ref::near(st.m_state, s));
    }
}

// |0...0> from every starting point: a new vector (small, and large enough
// for its pages to be brought in on the team), a vector of the same length
// holding another state (zeroed in place on the team), and a longer or
// shorter one. Every amplitude but the first must be exactly zero.
TYPED_TEST(MeasureInit, ZeroStateFromAnyStartingPoint) {
    using T = TypeParam;
    auto is_ground = [](const std::vector<std::complex<T>>& v, size_t n) {
        if (v.size() != (size_t(1) << n) || v[0] != std::complex<T>(1)) return false;
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i] != std::complex<T>(0)) return false;
        return true;
    };
    struct Step {
        size_t n;
        bool restart;  // restart(n), else init_state(n, {})
    };
    // 21 qubits: 8 or 16 MiB, past the size where the pages are touched first.
    const Step steps[] = {{3, true}, {21, true}, {21, true}, {12, false}, {21, false}, {21, false}, {5, true}};
    QStateCPU<T> st;
    for (const Step& step : steps) {
        // Whatever the vector holds before is overwritten.
        for (size_t i = 0; i < st.m_state.size(); i += 7) st.m_state[i] = std::complex<T>(T(0.5), T(-1));
        if (step.restart) st.restart(step.n);
        else st.init_state(step.n, {});
        EXPECT_TRUE(is_ground(st.m_state, step.n)) << step.n << " qubits, " << (step.restart ? "restart" : "init_state");
        EXPECT_EQ(st.qubits_num(), step.n);
    }
}

TYPED_TEST(MeasureInit, MatrixState) {
    using T = TypeParam;
    QStateCPU<T> st;
    st.init_matrix_state(4, {});
    std::vector<std::complex<T>> want(16);
    for (size_t i : {0, 5, 10, 15}) want[i] = 1;
    EXPECT_EQ(st.m_state, want);
    st.init_matrix_state(6, {1.0});  // a non-empty list changes nothing
    EXPECT_EQ(st.m_state, want);
    EXPECT_EQ(st.qubits_num(), 4u);
    EXPECT_FALSE(st.m_calc_unitary);
}

// Outcome frequencies fit p (exact binomial bound), and the collapsed state
// is the normalised projection.
TYPED_TEST(MeasureInit, MeasurementStatisticsAndCollapse) {
    using T = TypeParam;
    detail::seed_random_generator19937(test_seed(7));
    const double p1 = 0.3;
    // qubit 1 reads 1 with probability 0.3; qubit 0 and 2 carry other weight.
    const cvec s = {std::sqrt(0.4), 0, std::sqrt(0.2), std::sqrt(0.1), std::sqrt(0.3), 0, 0, 0};
    const int runs = 4000;
    int ones = 0;
    for (int r = 0; r < runs; ++r) {
        auto st = ref::make_state<T>(s);
        const bool out = st.apply_measure(1);
        ones += out;
        cvec want(8, 0.0);
        double keep = 0;
        for (size_t i = 0; i < 8; ++i)
            if (((i >> 1) & 1u) == size_t(out)) {
                want[i] = s[i];
                keep += std::norm(s[i]);
            }
        for (auto& a : want) a /= std::sqrt(keep);
        ASSERT_TRUE(ref::near(st.m_state, want)) << out;
        for (size_t i = 0; i < 8; ++i)
            if (((i >> 1) & 1u) != size_t(out)) ASSERT_EQ(st.m_state[i], std::complex<T>(0));
    }
    EXPECT_EQ(binomial_misfit(size_t(ones), size_t(runs), p1, kSamplingFalseAlarm), "");
}

TYPED_TEST(MeasureInit, ParallelSumOnElevenQubits) {
    using T = TypeParam;
    std::mt19937_64 rng(32);
    const cvec s = ref::random_state(11, rng);
    double p0 = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (!((i >> 7) & 1u)) p0 += std::norm(s[i]);
    auto st = ref::make_state<T>(s);
    std::vector<size_t> q = {7};
    std::vector<double> t;
    st.pmeasure(q, t);
    EXPECT_NEAR(t[0], p0, 1e-6);
    const bool out = st.apply_measure(7);
    double norm = 0;
    for (auto& a : st.m_state) norm += std::norm(std::complex<double>(a.real(), a.imag()));
    EXPECT_NEAR(norm, 1.0, 1e-5);
    cvec projector = {double(!out), 0, 0, double(out)};
    EXPECT_NEAR(st.get_expectation_value({7}, projector), 1.0, 1e-5);
}

// A certain outcome is taken whatever the draw and never divides by zero.
TYPED_TEST(MeasureInit, CertainOutcomes) {
    using T = TypeParam;
    for (int r = 0; r < 200; ++r) {
        QStateCPU<T> st;
        st.init_state(2, {0, 0, 1, 0});  // qubit 1 is 1, qubit 0 is 0
        EXPECT_FALSE(st.apply_measure(0));
        EXPECT_TRUE(st.apply_measure(1));
        EXPECT_EQ(st.m_state, (std::vector<std::complex<T>>{0, 0, 1, 0}));
    }
    // Even an all-zero vector gives finite amplitudes.
    QStateCPU<T> z;
    z.init_state(1, {0, 0});
    EXPECT_TRUE(z.apply_measure(0));
    EXPECT_EQ(z.m_state, (std::vector<std::complex<T>>{0, 0}));
}

TYPED_TEST(MeasureInit, MeasureListAndReset) {
    using T = TypeParam;
    QStateCPU<T> st;
    st.init_state(3, {0, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(st.apply_measure(std::vector<size_t>{2, 0}), (std::vector<size_t>{1, 1}));
    EXPECT_TRUE(st.apply_measure(std::vector<size_t>{}).empty());
    st.reset(1);
    EXPECT_TRUE(ref::near(st.m_state, {0, 0, 0, 0, 0, 1, 0, 0}));
    detail::seed_random_generator19937(3);
    const double h = 1 / std::sqrt(2.0);
    for (int r = 0; r < 50; ++r) {
        st.init_state(2, {h, 0, 0, h});
        st.reset(0);
        // qubit 0 ends in 0; the other qubit follows the collapse.
        EXPECT_TRUE(ref::near(st.m_state, {1, 0, 0, 0}) || ref::near(st.m_state, {0, 0, 1, 0}));
    }
}

TYPED_TEST(MeasureInit, ProbabilityTables) {
    using T = TypeParam;
    QStateCPU<T> st;
    st.init_state(2, {0, 1, 0, 0});
    std::vector<double> p;
    std::vector<size_t> q = {1, 0};
    st.pmeasure(q, p);
    EXPECT_EQ(p, (std::vector<double>{0, 0, 1, 0}));
    p.clear();
    q = {0, 1};
    st.pmeasure(q, p);
    EXPECT_EQ(p, (std::vector<double>{0, 1, 0, 0}));
    // Kept entries are added to; a longer table is cut, a shorter extended.
    p = {0.5, 0.5, 0.5, 0.5, 9};
    st.pmeasure(q, p);
    EXPECT_EQ(p, (std::vector<double>{0.5, 1.5, 0.5, 0.5}));
    p = {2};
    q = {};
    st.pmeasure(q, p);
    EXPECT_EQ(p, (std::vector<double>{3}));
    // (2, 2) counts as ascending: only entries 0 and 3 receive weight.
    QStateCPU<T> s3;
    s3.init_state(3, cvec(8, 1 / std::sqrt(8.0)));
    q = {2, 2};
    p.clear();
    s3.pmeasure(q, p);
    EXPECT_NEAR(p[0], 0.5, 1e-6);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 0.0);
    EXPECT_NEAR(p[3], 0.5, 1e-6);
}

TYPED_TEST(MeasureInit, ProbabilityTablesMatchReferenceOnBothLoops) {
    using T = TypeParam;
    std::mt19937_64 rng(33);
    for (size_t n : {6u, 10u}) {
        const cvec s = ref::random_state(n, rng);
        auto st = ref::make_state<T>(s);
        for (std::vector<size_t> q : std::vector<std::vector<size_t>>{
                 {0}, {n - 1}, {0, 3, 5}, {5, 3, 0}, {1, 4, 2}, {0, 1, 2, 3, 4, 5}, {2, 2}})
            {
                const auto want = table_of(s, q);
                std::vector<double> got;
                st.pmeasure(q, got);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << ref::list(q) << " " << i;
            }
    }
}

TYPED_TEST(MeasureInit, BranchWeights) {
    using T = TypeParam;
    std::mt19937_64 rng(34);
    const cvec s = ref::random_state(3, rng);
    auto st = ref::make_state<T>(s);
    cvec id = {1, 0, 0, 1};
    EXPECT_NEAR(st.get_expectation_value({1}, id), 1.0, 1e-6);
    cvec k = ref::random_matrix(2, rng);
    const cvec after = ref::apply(s, {2, 0}, {}, k);  // first listed qubit is the low bit
    double want = 0;
    for (const auto& a : after) want += std::norm(a);
    cvec karg = k;
    EXPECT_NEAR(st.get_expectation_value({2, 0}, karg), want, 1e-5);
    EXPECT_TRUE(ref::near(st.m_state, s));  // the state itself is untouched
    cvec m(64);
    try {
        st.get_expectation_value({0, 1, 2}, m);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "get_expectation_value error");
    }
}

// Measurements on separate states from several threads draw from the one
// shared engine without corrupting it.
TEST(MeasureThreads, SeparateStatesOnSeveralThreads) {
    // Seeded: the 2,000 draws are the same on every run; which thread takes
    // which of them follows the scheduling, which leaves each thread's count
    // binomial all the same.
    detail::seed_random_generator19937(test_seed(71));
    std::vector<std::thread> pool;
    std::vector<int> ones(4, 0);
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            const double h = 1 / std::sqrt(2.0);
            for (int r = 0; r < 500; ++r) {
                QStateCPU<double> st;
                st.init_state(1, {h, h});
                ones[t] += st.apply_measure(0);
            }
        });
    for (auto& th : pool) th.join();
    for (int c : ones) EXPECT_EQ(binomial_misfit(size_t(c), 500, 0.5, kSamplingFalseAlarm / 4), "");
}

} // namespace
