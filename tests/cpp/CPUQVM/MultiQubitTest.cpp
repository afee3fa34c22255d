// k-qubit gates against the dense reference: every order of the targets
// (sampled for larger k), every lane pattern of the AVX2 kernels, controls,
// dagger, both precisions and both paths.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <algorithm>
#include <numeric>

#include "Reference.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

template <class T> class MultiQubit : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(MultiQubit, Precisions);

// Ordered target lists of size k on n qubits: for every subset its ascending
// order, its descending order and one random order (all orders for k <= 3).
std::vector<std::vector<size_t>> target_orders(size_t k, size_t n, std::mt19937_64& rng) {
    std::vector<std::vector<size_t>> out;
    std::vector<bool> pick(n, false);
    // The mask starts with its k set entries in front, the lexicographically greatest arrangement,
    // so prev_permutation visits each subset once and stops after the smallest. For k = 2, n = 4
    // it runs 1100, 1010, 1001, 0110, 0101, 0011: six subsets. It needs k <= n, or the fill runs
    // past the end of the vector.
    std::fill(pick.begin(), pick.begin() + k, true);
    do {
        std::vector<size_t> subset;
        for (size_t q = 0; q < n; ++q)
            if (pick[q]) subset.push_back(q);
        // next_permutation reaches all k! orders because subset is built ascending, which is the
        // first permutation. Shape {3, 6} thus yields 20 * 6 = 120 lists, while {4, 7} takes the
        // other branch and yields 35 * 3 = 105.
        if (k <= 3) {
            do out.push_back(subset);
            while (std::next_permutation(subset.begin(), subset.end()));
        } else {
            out.push_back(subset);
            out.push_back({subset.rbegin(), subset.rend()});
            // The random order may coincide with one of the two before it, which costs a redundant
            // run and nothing else. The shuffle draws from the caller's engine, so a change of
            // shapes also changes the states and matrices drawn afterwards.
            std::shuffle(subset.begin(), subset.end(), rng);
            out.push_back(subset);
        }
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return out;
}

TYPED_TEST(MultiQubit, ApplyGateMatchesReferenceInCallersOrder) {
    using T = TypeParam;
    std::mt19937_64 rng(21);
    // n leaves room for every lane pattern: with k targets and n = k + 3 the
    // targets can avoid all of qubits 0..2 or cover any of them.
    const std::vector<std::pair<size_t, size_t>> shapes = {{1, 4}, {2, 4}, {3, 6}, {4, 7}, {5, 8}, {6, 7}};
    for (bool portable : ref::portable_flags()) {
        // The forced path lasts as long as this object, one pass of the loop; its destructor
        // releases it, so it has to be a named variable that outlives the gate calls.
        ref::PathGuard path(portable);
        for (auto [k, n] : shapes)
            for (const auto& targets : target_orders(k, n, rng))
                for (bool dagger : {false, true}) {
                    const cvec s0 = ref::random_state(n, rng);
                    const cvec m = ref::random_matrix(k, rng);
                    // ref::apply has no dagger flag, so the adjoint goes into its matrix. It gets
                    // the targets as listed, which obliges apply_gate to honour that order: with
                    // {2, 0}, bit 0 of the matrix index is qubit 2.
                    const cvec want = ref::apply(s0, targets, {}, dagger ? ref::dagger(m) : m);
                    auto st = ref::make_state<T>(s0);
                    // apply_gate sorts the list and may rewrite the matrix through its references,
                    // so it works on copies and the originals stay usable for the failure message.
                    std::vector<size_t> t = targets;
                    cvec arg = m;
                    st.apply_gate(t, arg, dagger);
                    ASSERT_TRUE(ref::near(st.m_state, want))
                        << "k=" << k << " targets=" << ref::list(targets) << " dagger=" << dagger << " "
                        << ref::path_name(portable);
                    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
                }
    }
}

TYPED_TEST(MultiQubit, ApplyControlGateMatchesReference) {
    using T = TypeParam;
    std::mt19937_64 rng(22);
    const size_t n = 8;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (size_t k = 1; k <= 6; ++k)
            for (int trial = 0; trial < 12; ++trial) {
                std::vector<size_t> qubits(n);
                std::iota(qubits.begin(), qubits.end(), size_t(0));
                std::shuffle(qubits.begin(), qubits.end(), rng);
                // Targets and controls are neighbouring slices of one shuffled list, which makes
                // them disjoint without a check.
                const std::vector<size_t> targets(qubits.begin(), qubits.begin() + k);
                // trial % 3 and trial % 2 together repeat after six trials, so twelve trials give
                // every pairing of zero, one or two controls with dagger off or on twice per k;
                // trial 5 has two controls and dagger. The cap n - k keeps the control slice
                // inside the list.
                const size_t nc = std::min<size_t>(trial % 3, n - k);
                const std::vector<size_t> controls(qubits.begin() + k, qubits.begin() + k + nc);
                const bool dagger = trial % 2;
                const cvec s0 = ref::random_state(n, rng);
                const cvec m = ref::random_matrix(k, rng);
                const cvec want = ref::apply(s0, targets, controls, dagger ? ref::dagger(m) : m);
                auto st = ref::make_state<T>(s0);
                std::vector<size_t> t = targets;
                cvec arg = m;
                st.apply_control_gate(t, controls, arg, dagger);
                EXPECT_TRUE(ref::near(st.m_state, want))
                    << "targets=" << ref::list(targets) << " controls=" << ref::list(controls) << " dagger=" << dagger;
                // With the list already ascending the scalar path leaves the caller's matrix alone.
                if (std::is_sorted(targets.begin(), targets.end())) EXPECT_EQ(arg, m);
            }
    }
}

// The fixed-size kernels take bit j of the matrix as the j-th smallest target.
TYPED_TEST(MultiQubit, FixedKernelsReadTargetsAscending) {
    using T = TypeParam;
    std::mt19937_64 rng(23);
    const size_t n = 7;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (size_t k = 3; k <= 5; ++k) {
            // The first k entries are used, so k = 3 gives {6, 2, 0}, sorted {0, 2, 6}: matrix bit
            // 0 belongs to qubit 0 here, where apply_gate would give it to qubit 6. Qubit 1 is
            // left out of the list because it serves as the control.
            std::vector<size_t> targets = {6, 2, 0, 4, 5};
            targets.resize(k);
            std::vector<size_t> sorted = targets;
            std::sort(sorted.begin(), sorted.end());
            const cvec s0 = ref::random_state(n, rng);
            const cvec m = ref::random_matrix(k, rng);
            const std::vector<size_t> controls = {1};
            auto st = ref::make_state<T>(s0);
            cvec arg = m;
            if (k == 3) st._three_qubit_gate(targets, arg, true, controls);
            if (k == 4) st._four_qubit_gate(targets, arg, true, controls);
            if (k == 5) st._five_qubit_gate(targets, arg, true, controls);
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, sorted, controls, ref::dagger(m)))) << k;
            EXPECT_EQ(targets, sorted);
            // Dagger is on, yet the matrix must come back unmodified, so the adjoint may not be
            // written into the caller's copy.
            EXPECT_EQ(arg, m);
        }
    }
}

// The AVX2 entries called directly: every lane pattern, the parallel loop
// (more than 512 groups) and a batch covering the whole state.
TYPED_TEST(MultiQubit, Avx2EntriesMatchReference) {
    using T = TypeParam;
    if (!is_supported_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
    using Avx = CPUAvx2<std::vector<std::complex<T>>, T>;
    std::mt19937_64 rng(24);
    // Each case is n followed by ascending targets, and it has 2^(n - k) groups: {3, {0, 1, 2}}
    // has one, while {13, {2, 7, 12}} and {14, {3, 5, 8, 10}} have 1024 and so reach the parallel
    // loop.
    const std::vector<std::pair<size_t, std::vector<size_t>>> cases = {
        {3, {0, 1, 2}},       {7, {0, 1, 5}},       {7, {0, 4, 5}},    {7, {1, 4, 5}},    {7, {2, 4, 5}},
        {6, {3, 4, 5}},       {6, {0, 2, 5}},       {6, {1, 2, 3}},    {6, {0, 3, 4}},    {6, {1, 3, 5}},
        {5, {0, 1, 2, 3, 4}}, {8, {3, 4, 5, 6, 7}}, {8, {0, 2, 4, 6}}, {13, {2, 7, 12}}, {13, {0, 1, 3, 9, 12}},
        {14, {3, 5, 8, 10}},
    };
    for (const auto& [n, targets] : cases)
        for (bool dagger : {false, true}) {
            const cvec s0 = ref::random_state(n, rng);
            const cvec m = ref::random_matrix(targets.size(), rng);
            cvec arg = m;
            // The adjoint is taken before the call although the flag is passed on as well. The
            // reference applies it once, so the entries must not take it again. The matrix is not
            // reordered when the list is reversed below, so its bit j keeps meaning the j-th
            // smallest target.
            conjugate_transpose_in_place(arg, dagger);
            auto st = ref::make_state<T>(s0);
            std::vector<size_t> t = targets;
            std::reverse(t.begin(), t.end());  // the entries sort the list themselves
            if (targets.size() == 3) Avx::_three_qubit_gate_simd(st.m_state, t, arg, dagger, n, {});
            if (targets.size() == 4) Avx::_four_qubit_gate_simd(st.m_state, t, arg, dagger, n, {});
            if (targets.size() == 5) Avx::_five_qubit_gate_simd(st.m_state, t, arg, dagger, n, {});
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, targets, {}, dagger ? ref::dagger(m) : m)))
                << "n=" << n << " targets=" << ref::list(targets) << " dagger=" << dagger;
            EXPECT_EQ(t, targets);
        }
}

// The named lane-pattern kernels called batch by batch, as the entries' loop
// does: each must give the reference product on every group of its batch.
template <class T, class Fn>
void run_named(Fn fn, const std::vector<size_t>& targets, size_t n, size_t step, std::mt19937_64& rng,
               const char* name) {
    const size_t k = targets.size(), D = size_t(1) << k;
    const cvec s0 = ref::random_state(n, rng);
    const cvec m = ref::random_matrix(k, rng);
    // The kernels read the matrix as alternating real and imaginary parts: entry i sits at 2i and
    // 2i + 1, so k = 3 turns 64 entries into 128 values.
    std::vector<T> buf(2 * D * D);
    for (size_t i = 0; i < D * D; ++i) {
        buf[2 * i] = T(m[i].real());
        buf[2 * i + 1] = T(m[i].imag());
    }
    auto st = ref::make_state<T>(s0);
    // std::complex<T> stores its real part directly before its imaginary part, which permits
    // viewing the amplitudes as an array of T. Both views hold the raw pointer, so m_state must
    // not be resized while they are in use.
    RealStat<T> re{reinterpret_cast<T*>(st.m_state.data())};
    ImagStat<T> im{reinterpret_cast<T*>(st.m_state.data())};
    std::vector<size_t> t = targets;
    using Avx = CPUAvx2<std::vector<std::complex<T>>, T>;
    // step has to equal the number of groups a kernel handles per call. With n = 7, k = 4 and step
    // 2 there are 8 groups and g takes 0, 2, 4, 6. Too large a step would leave groups untouched,
    // too small a one would transform some twice.
    for (size_t g = 0; g < (size_t(1) << (n - k)); g += step)
        fn(buf.data(), t, Avx::_insert(t, int(k), long(g)), re, im);
    EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, targets, {}, m))) << name << " " << ref::list(targets);
}

TEST(NamedAvx2Kernels, EveryLanePattern) {
    if (!is_supported_avx2()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937_64 rng(26);
    // The step is 2 to the number of non-targets among the lowest qubits, 0..1 for double and 0..2
    // for float. {0, 1, 4} in double leaves none free, so step 1; {0, 3, 5} in float leaves 1 and
    // 2 free, so step 4; {3, 4, 5, 6, 7} leaves three, so step 8. A new row must keep this
    // relation.
    run_named<double>(_qoracle_internal_calc1_double<3>, {0, 1, 4}, 6, 1, rng, "calc1_double<3>");
    run_named<double>(_qoracle_internal_calc1_double<5>, {0, 1, 2, 3, 5}, 6, 1, rng, "calc1_double<5>");
    run_named<double>(_qoracle_internal_calc2_double<4>, {0, 2, 3, 5}, 7, 2, rng, "calc2_double<4>");
    run_named<double>(_qoracle_internal_calc2_double<3>, {1, 3, 4}, 6, 2, rng, "calc2_double<3>");
    run_named<double>(_qoracle_internal_calc3_double<5>, {2, 3, 4, 5, 6}, 8, 4, rng, "calc3_double<5>");
    run_named<float>(_qoracle_internal_calc1_float<4>, {0, 1, 2, 5}, 7, 1, rng, "calc1_float<4>");
    run_named<float>(_qoracle_internal_calc2_float<3>, {0, 1, 4}, 6, 2, rng, "calc2_float<3>");
    run_named<float>(_qoracle_internal_calc2_float<4>, {0, 2, 4, 5}, 7, 2, rng, "calc2_float<4>");
    run_named<float>(_qoracle_internal_calc2_float<5>, {1, 2, 3, 4, 6}, 8, 2, rng, "calc2_float<5>");
    run_named<float>(_qoracle_internal_calc3_float<3>, {0, 3, 5}, 6, 4, rng, "calc3_float<3>");
    run_named<float>(_qoracle_internal_calc3_float<4>, {1, 3, 4, 6}, 7, 4, rng, "calc3_float<4>");
    run_named<float>(_qoracle_internal_calc3_float<5>, {2, 3, 5, 6, 7}, 8, 4, rng, "calc3_float<5>");
    run_named<float>(_qoracle_internal_calc4_float<5>, {3, 4, 5, 6, 7}, 8, 8, rng, "calc4_float<5>");
}

// A permutation matrix k <- k + 1: rows are outputs, columns inputs, nothing
// is conjugated or transposed on the way.
TYPED_TEST(MultiQubit, PermutationMovesPatternUp) {
    using T = TypeParam;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (size_t k = 3; k <= 5; ++k) {
            const size_t D = size_t(1) << k;
            cvec m(D * D, 0.0);
            // Column j has its single 1 in row j + 1, and the last pattern wraps round to 0. A
            // transposed reading would send pattern 0 to D - 1 instead, for k = 3 to index 1 + 2 *
            // 7 = 15 rather than 3.
            for (size_t j = 0; j < D; ++j) m[((j + 1) % D) * D + j] = 1.0;
            QStateCPU<T> st;
            st.init_state(k + 1, {});
            cvec x;
            st.apply_single_gate(0, x, false, GateType::X);  // pattern 1 on targets 1..k (member index 0)
            std::vector<size_t> t(k);
            std::iota(t.begin(), t.end(), size_t(1));
            st.apply_gate(t, m, false);
            std::vector<std::complex<T>> want(size_t(2) << k);
            want[1 + 2] = 1;  // qubit 0 still set, pattern 1 sets the first target (qubit 1)
            // Exact comparison works because the matrix and the state hold nothing but zeros and
            // ones, so no rounding arises.
            EXPECT_EQ(st.m_state, want) << k << " " << ref::path_name(portable);
        }
    }
}

TYPED_TEST(MultiQubit, CalcUnitaryModeActsAsTranspose) {
    using T = TypeParam;
    std::mt19937_64 rng(25);
    const cvec s0 = ref::random_state(5, rng);
    for (size_t k : {2, 3, 5}) {
        std::vector<size_t> targets = {4, 0, 2, 1, 3};
        targets.resize(k);
        const cvec m = ref::random_matrix(k, rng);
        auto st = ref::make_state<T>(s0);
        // In this mode apply_gate uses entry (r, c) as (c, r) without conjugating, so the
        // expectation is the plain transpose; a complex random matrix tells it apart from the
        // adjoint.
        st.is_calc_unitary(true);
        std::vector<size_t> t = targets;
        cvec arg = m;
        st.apply_gate(t, arg, false);
        EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, targets, {}, ref::transpose(m)))) << k;
    }
}

TEST(ConjugateTransposeInPlace, SquareOrRefused) {
    cvec m9(9);
    // Distinct real and imaginary parts expose a missing transpose as well as a missing
    // conjugation: entry 1, 1 + 1.5i, must arrive at index 3 as 1 - 1.5i. Nine entries also show
    // that any square size will do, not just powers of two.
    for (size_t i = 0; i < 9; ++i) m9[i] = cd(double(i), double(i) + 0.5);
    cvec m = m9;
    conjugate_transpose_in_place(m, true);
    EXPECT_EQ(m, ref::dagger(m9));
    cvec m8(8, 1.0);
    try {
        conjugate_transpose_in_place(m8, true);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Matrix size is not a perfect square.");
    }
    EXPECT_EQ(m8, cvec(8, 1.0));
    // With the flag off the size is not examined, so the same 8 entries pass.
    EXPECT_NO_THROW(conjugate_transpose_in_place(m8, false));
    cvec empty;
    EXPECT_NO_THROW(conjugate_transpose_in_place(empty, true));
}

TEST(ProcessorTest, HookForcesPortablePath) {
    const bool hw = is_supported_avx2();
    EXPECT_EQ(is_supported_avx2(), hw);  // cached, same answer
    {
        // The inner scope ends the guard before the last check, which expects the processor's own
        // answer again.
        ref::PathGuard path(true);
        EXPECT_FALSE(detail::avx2_kernels_enabled());
    }
    EXPECT_EQ(detail::avx2_kernels_enabled(), hw);
}

// The 512-bit products need the 256-bit ones' conditions too: forced portable
// or limited to AVX2, none runs; released, they follow the processor.
TEST(ProcessorTest, WidePathFollowsTheHooks) {
    const bool wide = is_supported_avx512();
    if (wide) EXPECT_TRUE(is_supported_avx2());
    EXPECT_EQ(detail::avx512_kernels_enabled(), wide);
    for (ref::Path path : {ref::Path::portable, ref::Path::avx2}) {
        ref::PathGuard guard(path);
        EXPECT_FALSE(detail::avx512_kernels_enabled()) << ref::path_name(path);
        // Limiting the path to AVX2 cannot switch it on: on a processor without it the expected
        // value stays false.
        EXPECT_EQ(detail::avx2_kernels_enabled(), path == ref::Path::avx2 && is_supported_avx2());
    }
    EXPECT_EQ(detail::avx512_kernels_enabled(), wide);
}

} // namespace
