// Index helpers, the thread rule, accessors, precision conversion and the
// unitary-accumulation mode.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include <omp.h>

#include <atomic>
#include <mutex>
#include <set>

#include "Core/QuantumMachine/CPUQVM/ParallelFor.h"
#include "Reference.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

using QD = QStateCPU<double>;

TEST(IndexHelpers, WorkedValues) {
    EXPECT_EQ(QD::_insert(5, 1), 9);
    EXPECT_EQ(QD::_insert(7, 0, 2), 26);
    EXPECT_EQ(QD::_insert(7, 2, 0), 26);
    for (long i = 0; i < 16; ++i) EXPECT_EQ(QD::_insert(i, 4), i);
    std::vector<size_t> empty;
    EXPECT_EQ(QD::_insert(13, empty), 13);
    std::vector<size_t> l = {3, 0};
    EXPECT_EQ(QD::_insert(13, l), QD::_insert(13, 0, 3));
    EXPECT_EQ(l, (std::vector<size_t>{0, 3}));
    // three to five positions, and the leading-count form, agree with repeated insertion
    for (long i : {0L, 1L, 0x5a5L, 0x7fffL}) {
        const long a3 = QD::_insert(QD::_insert(QD::_insert(i, 1), 4), 6);
        EXPECT_EQ(QD::_insert(i, 1, 4, 6), a3);
        const long a5 = QD::_insert(QD::_insert(a3, 7), 9);
        EXPECT_EQ(QD::_insert(i, 1, 4, 6, 7, 9), a5);
        EXPECT_EQ(QD::_insert(i, 1, 4, 6, 7), QD::_insert(a3, 7));
        std::vector<size_t> pos = {1, 4, 6, 7, 9};
        EXPECT_EQ(QD::_insert(pos, 5, i), a5);
        EXPECT_EQ(QD::_insert(pos, 0, i), i);
        EXPECT_EQ((CPUAvx2<std::vector<std::complex<double>>, double>::_insert(pos, 3, i)), a3);
    }
    // Positions of 32 and above keep the low 32 bits in place.
    const long big = 0x1'2345'6789L;
    EXPECT_EQ(QD::_insert(big, 32), (big & 0xFFFFFFFFL) | ((big >> 32) << 33));
    EXPECT_EQ(QD::_insert(big, 40, 33), QD::_insert(QD::_insert(big, 33), 40));
}

TEST(ThreadRule, ThresholdAndStaticBlocks) {
    EXPECT_EQ(QD::_omp_thread_num(512), 1);
    EXPECT_EQ(QD::_omp_thread_num(513), omp_get_max_threads());
    EXPECT_EQ((CPUAvx2<std::vector<std::complex<float>>, float>::_omp_thread_num(1024)), omp_get_max_threads());
    // 3 threads, 10 items: blocks 0-3, 4-6, 7-9.
    std::mutex m;
    std::set<std::pair<uint64_t, uint64_t>> blocks;
    CPUKernels::detail::parallel_for(10, 3, [&](uint64_t b, uint64_t e) {
        std::lock_guard<std::mutex> lock(m);
        blocks.insert({b, e});
    });
    if (blocks.size() == 3) {
        EXPECT_EQ(blocks, (std::set<std::pair<uint64_t, uint64_t>>{{0, 4}, {4, 7}, {7, 10}}));
    }
    // An exception inside the region reaches the caller.
    EXPECT_THROW(CPUKernels::detail::parallel_for(1000, 4,
                                                  [](uint64_t b, uint64_t) {
                                                      if (b == 0) throw std::runtime_error("inside");
                                                  }),
                 std::runtime_error);
}

TEST(Accessors, StateVectorAndConvert) {
    QD d;
    d.init_state(1, {0.6, 0.8});
    EXPECT_EQ(d.get_state_vector(), (cvec{0.6, 0.8}));
    EXPECT_TRUE(d.get_state_vector().empty());
    QStateCPU<float> f;
    f.init_state(1, {0.6, 0.8});
    const cvec once = f.get_state_vector();
    EXPECT_EQ(f.get_state_vector(), once);
    EXPECT_EQ(once[0], cd(double(0.6f), 0));
    EXPECT_TRUE(f.convert({}).empty());
    const auto n = f.convert({cd(0.1, -0.2)});
    EXPECT_EQ(n[0], std::complex<float>(0.1f, -0.2f));
    EXPECT_EQ(QD::vectorize_matrix({1, 2, 3, 4}), (cvec{1, 3, 2, 4}));
    EXPECT_EQ(QD::vectorize_matrix(QD::vectorize_matrix({1, 2, 3, 4})), (cvec{1, 2, 3, 4}));
    // Copies carry every field.
    QD a(2);
    a.is_calc_unitary(true);
    a.init_state(2, {0, 1, 0, 0});
    const QD b = a;
    EXPECT_EQ(b.m_state, a.m_state);
    EXPECT_EQ(b.m_init_state, a.m_init_state);
    EXPECT_TRUE(b.m_calc_unitary);
    EXPECT_TRUE(b.m_holding_init_state);
}

TEST(Accessors, VerifyState) {
    EXPECT_NO_THROW(QD::_verify_state({1, 0, 0, 0}));
    const double a = std::sqrt(0.5);
    cvec off = {a, std::sqrt(0.5 + 2e-10)};
    try {
        QD::_verify_state(off);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: init_state state.");
    }
    EXPECT_NO_THROW(QD::_verify_state({a, std::sqrt(0.5 + 5e-11)}));
}

// Held matrix X (row in the high half of the index): fusion kernels give
// X G, ordinary kernels X G^T, entries in accumulation mode X G.
template <class T> class UnitaryMode : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(UnitaryMode, Precisions);

cvec matmul(const cvec& a, const cvec& b) {
    const size_t d = static_cast<size_t>(std::llround(std::sqrt(double(a.size()))));
    cvec c(d * d);
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j)
            for (size_t k = 0; k < d; ++k) c[i * d + j] += a[i * d + k] * b[k * d + j];
    return c;
}
// G on local qubit q of m local qubits, as a 2^m matrix (bit q of the index).
cvec embed1(const cvec& g, size_t q, size_t m) {
    const size_t D = size_t(1) << m;
    cvec e(D * D);
    for (size_t r = 0; r < D; ++r)
        for (size_t c = 0; c < D; ++c)
            if ((r & ~(size_t(1) << q)) == (c & ~(size_t(1) << q)))
                e[r * D + c] = g[((r >> q) & 1u) * 2 + ((c >> q) & 1u)];
    return e;
}

TYPED_TEST(UnitaryMode, FusionKernelsMultiplyOnTheRight) {
    using T = TypeParam;
    std::mt19937_64 rng(41);
    const cvec g = ref::random_matrix(1, rng), h = ref::random_matrix(1, rng);
    QStateCPU<T> st;
    st.init_matrix_state(2, {});
    cvec ga = g, ha = h;
    st.single_qubit_gate_fusion(0, ga);
    EXPECT_TRUE(ref::near(st.m_state, g));
    st.single_qubit_gate_fusion(0, ha);
    EXPECT_TRUE(ref::near(st.m_state, matmul(g, h)));
    EXPECT_EQ(ga, g);  // the caller's matrix is not touched

    const cvec m = ref::random_matrix(2, rng);
    cvec swap = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    for (auto [a, b, want] : std::vector<std::tuple<size_t, size_t, cvec>>{
             {0, 1, m}, {1, 0, matmul(matmul(swap, m), swap)}}) {
        st.init_matrix_state(4, {});
        cvec arg = m;
        st.double_qubit_gate_fusion(a, b, arg);
        EXPECT_TRUE(ref::near(st.m_state, want)) << a << b;
        st.init_matrix_state(4, {});
        st.triple_qubit_gate_fusion(a, b, arg);
        EXPECT_TRUE(ref::near(st.m_state, m)) << a << b;
    }

    // Ordinary kernel: G^T; the same entry in accumulation mode: G.
    st.init_matrix_state(2, {});
    cvec garg = g;
    st.apply_single_gate(0, garg, false, GateType::U3);
    EXPECT_TRUE(ref::near(st.m_state, ref::transpose(g)));
    st.init_matrix_state(2, {});
    st.is_calc_unitary(true);
    garg = g;
    st.apply_single_gate(0, garg, false, GateType::U3);
    EXPECT_TRUE(ref::near(st.m_state, g));
    EXPECT_EQ(garg, ref::transpose(g));
}

TYPED_TEST(UnitaryMode, EntriesInAccumulationMode) {
    using T = TypeParam;
    std::mt19937_64 rng(42);
    // Two local qubits (4 qubits in the array); gates fed last to first give the block's unitary.
    const cvec y = {0, cd(0, -1), cd(0, 1), 0};
    const cvec cu = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.6, cd(0, 0.8), 0, 0, cd(0, 0.8), 0.6};
    QStateCPU<T> st;
    st.init_matrix_state(4, {});
    st.is_calc_unitary(true);
    cvec yarg = y;
    st.apply_single_gate(1, yarg, false, GateType::Y);
    EXPECT_EQ(yarg, ref::transpose(y));
    cvec cuarg = cu;
    st.apply_double_gate(0, 1, cuarg, false, GateType::CU);
    EXPECT_EQ(cuarg, ref::transpose(cu));
    cvec none;
    st.apply_double_gate(1, 0, none, false, GateType::CNOT);
    EXPECT_TRUE(none.empty());
    // Expected: embed(Y on 1) * CU(general kernel: q0 = 0 is bit 0) * CNOT(control 1, target 0)
    const cvec cnot10 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};  // bit 1 control, bit 0 target
    const cvec want = matmul(matmul(embed1(y, 1, 2), cu), cnot10);
    EXPECT_TRUE(ref::near(st.m_state, want));
    // Kinds that would be refused in state mode run the general kernel here.
    cvec idm = {1, 0, 0, 1};
    EXPECT_NO_THROW(st.apply_single_gate(0, idm, false, static_cast<GateType>(14)));
    EXPECT_TRUE(ref::near(st.m_state, want));
}

} // namespace
