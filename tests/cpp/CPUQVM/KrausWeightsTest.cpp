// Weights of Kraus branches from the reduced density matrix of their qubits:
// each must equal ||K psi||^2 computed by applying K to an explicit copy.
#include <gtest/gtest.h>

#include <random>

#include "Reference.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

template <class T> class KrausWeights : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(KrausWeights, Precisions);

template <class T> constexpr double tolerance() { return std::is_same_v<T, double> ? 1e-12 : 2e-6; }

} // namespace

TYPED_TEST(KrausWeights, EqualTheNormsOfExplicitBranches) {
    using T = TypeParam;
    std::mt19937_64 rng(77);
    const size_t n = 7;
    const cvec s = ref::random_state(n, rng);
    const auto st = ref::make_state<T>(s);
    // Single qubits at both ends and inside; pairs and wider lists in and out
    // of order, the widest the density matrix takes.
    const std::vector<std::vector<size_t>> positions = {{0},       {3},          {6},          {0, 1},
                                                        {5, 2},    {6, 0},       {2, 0, 4},    {6, 3, 1, 0},
                                                        {1, 4, 6, 0, 2}};
    for (const auto& qubits : positions) {
        std::vector<cvec> matrices;
        for (int m = 0; m < 3; ++m) matrices.push_back(ref::random_matrix(qubits.size(), rng));
        const std::vector<double> got = st.branch_weights(qubits, matrices);
        ASSERT_EQ(got.size(), matrices.size()) << ref::list(qubits);
        for (size_t m = 0; m < matrices.size(); ++m) {
            double want = 0.0;
            for (const auto& a : ref::apply(s, qubits, {}, matrices[m])) want += std::norm(a);
            EXPECT_NEAR(got[m], want, tolerance<T>() * std::max(1.0, want)) << ref::list(qubits) << " matrix " << m;
        }
    }
    // Too many qubits for a density matrix: no weights, the caller weighs on a copy.
    EXPECT_TRUE(st.branch_weights({0, 1, 2, 3, 4, 5}, {cvec(4096, 0.0)}).empty());
}

// Large enough for every worker of the team to take a share: the partial
// matrices of the workers must add up to the serial one.
TYPED_TEST(KrausWeights, SharedAmongWorkers) {
    using T = TypeParam;
    std::mt19937_64 rng(78);
    const cvec s = ref::random_state(12, rng);
    const auto st = ref::make_state<T>(s);
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{11}, std::vector<size_t>{0, 9}}) {
        const cvec k = ref::random_matrix(qubits.size(), rng);
        double want = 0.0;
        for (const auto& a : ref::apply(s, qubits, {}, k)) want += std::norm(a);
        EXPECT_NEAR(st.branch_weights(qubits, {k}).at(0), want, tolerance<T>() * want) << ref::list(qubits);
    }
}

// The specified one-branch entry weighs the same way, refuses what the gate
// entries it stands for refuse, and leaves the state as it was.
TYPED_TEST(KrausWeights, ExpectationValueEntry) {
    using T = TypeParam;
    std::mt19937_64 rng(79);
    const cvec s = ref::random_state(4, rng);
    auto st = ref::make_state<T>(s);
    const auto before = st.m_state;
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{2}, std::vector<size_t>{3, 1}}) {
        cvec k = ref::random_matrix(qubits.size(), rng);
        double want = 0.0;
        for (const auto& a : ref::apply(s, qubits, {}, k)) want += std::norm(a);
        EXPECT_NEAR(st.get_expectation_value(qubits, k), want, tolerance<T>() * want) << ref::list(qubits);
    }
    EXPECT_EQ(st.m_state, before);
    cvec short_matrix(3, 0.0);
    EXPECT_THROW(st.get_expectation_value({0}, short_matrix), std::runtime_error);
    EXPECT_THROW(st.get_expectation_value({0, 1}, short_matrix), std::runtime_error);
    cvec m4(16, 0.0);
    EXPECT_THROW(st.get_expectation_value({1, 1}, m4), std::runtime_error);
    EXPECT_THROW(st.get_expectation_value({4}, short_matrix), std::runtime_error);
    EXPECT_EQ(st.m_state, before);
}
