// The dense two- to five-qubit kernels (matrix_two, matrix_k) against the
// reference, on the portable path and on 256- and 512-bit vectors. The
// vector product treats the targets among the qubits inside one vector (0
// and 1 in double, 0 to 2 in float on 256 bits; one more on 512) apart from
// the others and works on several batches of groups at once, so the table
// walks every set of such low targets for every k, with high targets next to
// them and far above, on the smallest state that fills one batch (a lone
// batch padded out), on states that split into ranges of odd length over a
// team of three, and with controls above, among the free low qubits (which
// the vector product hands back to a narrower path) and on a target (nothing
// changes).
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Reference.h"

using namespace Vantrel3;
using ref::cvec;

namespace {

template <class T> class DenseKernels : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DenseKernels, Precisions);

// Qubits inside one vector of amplitudes on `path` (the portable loops are
// checked on the 256-bit vector's patterns).
template <class T> constexpr size_t low_bits(ref::Path path) {
    return (sizeof(T) == sizeof(double) ? 2 : 3) + (path == ref::Path::avx512 ? 1 : 0);
}

struct Case {
    std::vector<size_t> targets;  // ascending
    std::vector<size_t> controls;
    size_t n;
    int threads;  // team size for the call
};

std::string describe(const Case& c) {
    return "targets=" + ref::list(c.targets) + " controls=" + ref::list(c.controls) + " n=" + std::to_string(c.n) +
           " threads=" + std::to_string(c.threads);
}

// For every k = 2..5 and every set of low targets that k admits: the high
// targets packed just above the low qubits or spread out, on the smallest
// state that holds them and fills one batch, and (packed) on a state of more
// than 512 groups (the whole team) run by three threads.
template <class T> std::vector<Case> cases(ref::Path path) {
    const size_t lb = low_bits<T>(path);
    std::vector<Case> out;
    for (size_t k = 2; k <= 5; ++k)
        for (unsigned lm = 0; lm < (1u << lb); ++lm) {
            std::vector<size_t> low;
            for (size_t q = 0; q < lb; ++q)
                if ((lm >> q) & 1u) low.push_back(q);
            if (low.size() > k) continue;
            const size_t high = k - low.size();
            for (bool spread : {false, true}) {
                std::vector<size_t> t = low;
                for (size_t j = 0; j < high; ++j) t.push_back(spread ? lb + 2 * j + 1 : lb + j);
                const size_t top = t.back() + 1;
                // Smallest state: the free low qubits plus the targets.
                const size_t smallest = std::max(top, lb + high);
                out.push_back({t, {}, smallest, 1});
                // A control above every target, on the batch loop's first-group test.
                out.push_back({t, {top}, top + 2, 1});
                if (!spread) out.push_back({t, {top + 1, top}, k + 10, 3});
                // A control on a free low qubit, where there is one.
                for (size_t q = 0; q < lb; ++q)
                    if (!((lm >> q) & 1u)) {
                        out.push_back({t, {q}, top + 1, 1});
                        break;
                    }
                // A control on a target: no amplitude qualifies.
                out.push_back({t, {t.front()}, top + 1, 1});
            }
        }
    return out;
}

struct TeamGuard {
    int team = omp_get_max_threads();
    ~TeamGuard() { omp_set_num_threads(team); }
};

TYPED_TEST(DenseKernels, EveryTargetPatternMatchesReference) {
    using T = TypeParam;
    std::mt19937_64 rng(41);
    TeamGuard restore;
    for (ref::Path path : ref::kernel_paths()) {
        ref::PathGuard guard(path);
        for (const Case& c : cases<T>(path)) {
            omp_set_num_threads(c.threads);
            const size_t k = c.targets.size();
            const cvec s0 = ref::random_state(c.n, rng);
            const cvec m = ref::random_matrix(k, rng);
            const auto mt = ref::narrow<T>(m);
            uint64_t cmask = 0;
            for (size_t q : c.controls) cmask |= uint64_t(1) << q;
            auto st = ref::make_state<T>(s0);
            const std::vector<uint64_t> t(c.targets.begin(), c.targets.end());
            if (k == 2)
                CPUKernels::matrix_two<T>(t[0], t[1], mt.data(), cmask, st.m_state.data(), st.m_state.size());
            else
                CPUKernels::matrix_k<T>(t.data(), unsigned(k), mt.data(), cmask, st.m_state.data(),
                                        st.m_state.size());
            ASSERT_TRUE(ref::near(st.m_state, ref::apply(s0, c.targets, c.controls, m)))
                << describe(c) << " " << ref::path_name(path);
        }
    }
}

// matrix_two reads bit 0 of the member index on its first qubit, whichever
// of the two is higher: the AVX2 product takes ascending targets, so the
// matrix is reordered on the way.
TYPED_TEST(DenseKernels, MatrixTwoInEitherOrder) {
    using T = TypeParam;
    std::mt19937_64 rng(42);
    const size_t n = 7;
    for (ref::Path path : ref::kernel_paths()) {
        ref::PathGuard guard(path);
        for (auto [b0, b1] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 0}, {6, 0}, {2, 5}, {5, 2}, {4, 3}}) {
            const cvec s0 = ref::random_state(n, rng);
            const cvec m = ref::random_matrix(2, rng);
            const auto mt = ref::narrow<T>(m);
            auto st = ref::make_state<T>(s0);
            CPUKernels::matrix_two<T>(b0, b1, mt.data(), 0, st.m_state.data(), st.m_state.size());
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, {b0, b1}, {}, m)))
                << "(" << b0 << "," << b1 << ") " << ref::path_name(path);
        }
    }
}

// A larger state on the whole team: every batch of every thread reads its
// amplitudes before it writes them.
TYPED_TEST(DenseKernels, LargeStateOnTheWholeTeam) {
    using T = TypeParam;
    std::mt19937_64 rng(43);
    const size_t n = 16;
    const cvec s0 = ref::random_state(n, rng);
    for (ref::Path path : ref::kernel_paths()) {
        ref::PathGuard guard(path);
        for (const auto& targets : std::vector<std::vector<size_t>>{
                 {0, 1, 2, 3, 4}, {2, 6, 9, 15}, {1, 5, 14}, {0, 1}, {0, 5}, {1, 7}, {2, 9}, {0, 2, 11}, {1, 2, 3, 12},
                 {3, 8}, {0, 3, 5, 9, 14}}) {
            const size_t k = targets.size();
            const cvec m = ref::random_matrix(k, rng);
            const auto mt = ref::narrow<T>(m);
            const std::vector<uint64_t> t(targets.begin(), targets.end());
            auto st = ref::make_state<T>(s0);
            CPUKernels::matrix_k<T>(t.data(), unsigned(k), mt.data(), 0, st.m_state.data(), st.m_state.size());
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, targets, {}, m)))
                << ref::list(targets) << " " << ref::path_name(path);
        }
    }
}

} // namespace
