// One- and two-qubit gate entries against the dense reference: every gate
// kind, every target (ordered pair), with and without controls, dagger on and
// off, both precisions and both kernel paths.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <cmath>
#include <functional>

#include <omp.h>

#include "Reference.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

const cd i1(0, 1);

// The callable receives the generator so that each call can draw a fresh matrix, while kinds with
// a fixed matrix ignore it. The name serves the failure messages.
struct GateCase {
    const char* name;
    GateType type;
    // The gate's matrix; rng for kinds that take arbitrary matrices.
    std::function<cvec(std::mt19937_64&)> matrix;
};

// Matrices are flattened row by row, so the diagonal sits in entries 0 and 3.
cvec diag2(cd a, cd b) { return {a, 0, 0, b}; }
// Entry 0 stays exactly 1 and the random phase goes into entry 3, so the case also holds for a
// kernel that multiplies just the amplitudes with the target bit set.
cvec unit_phase(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    return diag2(1, std::polar(1.0, u(rng)));
}

std::vector<GateCase> one_qubit_cases() {
    // Kinds paired with rnd apply whatever matrix the caller passes, so the test matrix need not
    // have the shape their names suggest.
    auto rnd = [](std::mt19937_64& r) { return ref::random_matrix(1, r); };
    // The H lambda captures h by value because the cases outlive this function; a reference would
    // dangle once the list is returned.
    const double h = 1 / std::sqrt(2.0);
    // The entry is handed the matrix even for kinds whose kernel has it built in, so the matrix
    // here must equal the built-in one. For Y, column 0 is {0, i}: amplitude 1 on index 0 becomes
    // i on index 1, as WorkedValues checks.
    std::vector<GateCase> cases = {
        {"X", GateType::X, [](auto&) { return cvec{0, 1, 1, 0}; }},
        {"Y", GateType::Y, [](auto&) { return cvec{0, -i1, i1, 0}; }},
        {"Z", GateType::Z, [](auto&) { return diag2(1, -1); }},
        {"H", GateType::H, [h](auto&) { return cvec{h, h, h, -h}; }},
        {"S", GateType::S, [](auto&) { return diag2(1, i1); }},
        {"T", GateType::T, [](auto&) { return diag2(1, std::polar(1.0, M_PI / 4)); }},
        {"U1", GateType::U1, unit_phase},
        {"P", GateType::P, unit_phase},
        {"Z1", GateType::Z1, [](auto&) { return diag2(std::polar(1.0, -M_PI / 4), std::polar(1.0, M_PI / 4)); }},
        {"RZ", GateType::RZ, [](auto& r) {
             std::uniform_real_distribution<double> u(-M_PI, M_PI);
             // The angle is drawn once and used twice, which makes the two entries conjugates of
             // each other. Unlike in unit_phase, neither entry is fixed at 1, so both halves of a
             // pair have to be multiplied.
             const double t = u(r);
             return diag2(std::polar(1.0, -t / 2), std::polar(1.0, t / 2));
         }},
        {"I", GateType::I, [](auto&) { return diag2(1, 1); }},
        {"BARRIER", GateType::BARRIER, [](auto&) { return diag2(1, 1); }},
        {"ECHO", GateType::ECHO, [](auto&) { return diag2(1, 1); }},
    };
    for (auto [name, type] : std::vector<std::pair<const char*, GateType>>{
             {"P0", GateType::P0}, {"P1", GateType::P1}, {"X1", GateType::X1}, {"Y1", GateType::Y1},
             {"RX", GateType::RX}, {"RY", GateType::RY}, {"RPHI", GateType::RPHI}, {"U2", GateType::U2},
             {"U3", GateType::U3}, {"U4", GateType::U4}, {"ORACLE", GateType::ORACLE}})
        cases.push_back({name, type, rnd});
    return cases;
}

// Dedicated two-qubit kernels read the first qubit as the high bit; the
// general kernel as the low bit.
struct TwoCase {
    const char* name;
    GateType type;
    // Tells the tests how to list the qubits for ref::apply, which takes the first listed qubit as
    // the low bit of the matrix index. True gives {q1, q0}, false gives {q0, q1}. A wrong flag
    // goes unnoticed for symmetric gates such as SWAP and CZ, but fails for CNOT or a random
    // matrix.
    bool first_is_high;
    std::function<cvec(std::mt19937_64&)> matrix;
};

std::vector<TwoCase> two_qubit_cases() {
    auto rnd = [](std::mt19937_64& r) { return ref::random_matrix(2, r); };
    const double h = 1 / std::sqrt(2.0);
    // Rows and columns are numbered 2 * first + second in this group. For CNOT, entries 11 and 14
    // are (row 2, column 3) and (row 3, column 2), so the second qubit flips where the first is
    // set.
    std::vector<TwoCase> cases = {
        {"CNOT", GateType::CNOT, true, [](auto&) { return cvec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}; }},
        {"CZ", GateType::CZ, true, [](auto&) { return cvec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1}; }},
        {"SWAP", GateType::SWAP, true, [](auto&) { return cvec{1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}; }},
        {"CU", GateType::CU, true, [](auto& r) {
             // The random block fills rows and columns 2 and 3, and the identity fills the rest,
             // so amplitudes with the first qubit clear must come out unchanged.
             cvec u = ref::random_matrix(1, r);
             return cvec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, u[0], u[1], 0, 0, u[2], u[3]};
         }},
        {"CP", GateType::CP, true, [](auto& r) {
             std::uniform_real_distribution<double> u(-M_PI, M_PI);
             return cvec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, std::polar(1.0, u(r))};
         }},
        {"ISWAP", GateType::ISWAP, true, [](auto&) { return cvec{1, 0, 0, 0, 0, 0, i1, 0, 0, i1, 0, 0, 0, 0, 0, 1}; }},
        {"SQISWAP", GateType::SQISWAP, true,
         [h](auto&) { return cvec{1, 0, 0, 0, 0, h, i1 * h, 0, 0, i1 * h, h, 0, 0, 0, 0, 1}; }},
    };
    // These kinds run the general kernel with a full random 4x4 matrix. Having no symmetry between
    // the two qubits, it exposes a swapped qubit order that a symmetric matrix would hide.
    for (auto [name, type] : std::vector<std::pair<const char*, GateType>>{
             {"P00", GateType::P00}, {"P11", GateType::P11}, {"MS", GateType::MS}, {"RYY", GateType::RYY},
             {"RXX", GateType::RXX}, {"RZZ", GateType::RZZ}, {"RZX", GateType::RZX}, {"ORACLE", GateType::ORACLE}})
        cases.push_back({name, type, false, rnd});
    return cases;
}

// Control lists that leave the targets alone, on n qubits.
std::vector<std::vector<size_t>> control_sets(const std::vector<size_t>& targets, size_t n) {
    std::vector<size_t> free;
    for (size_t q = 0; q < n; ++q)
        if (std::find(targets.begin(), targets.end(), q) == targets.end()) free.push_back(q);
    // The empty list comes first and stands for the uncontrolled gate; the callers test for it and
    // choose the entry without controls.
    std::vector<std::vector<size_t>> sets = {{}};
    for (size_t q : free) sets.push_back({q});
    // The pair is listed highest qubit first, so that a kernel relying on ascending controls
    // without sorting them would fail.
    if (free.size() >= 2) sets.push_back({free.back(), free.front()});
    return sets;
}

// The fixture holds no state. The type parameter sets the precision of the state under test, while
// the reference values are computed in cd for both.
template <class T> class GateKernels : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(GateKernels, Precisions);

TYPED_TEST(GateKernels, OneQubitKindsMatchReference) {
    using T = TypeParam;
    // The fixed seed repeats the same sequence of draws on each run. All loops share one
    // generator, so adding or reordering cases changes the states and matrices of those that
    // follow.
    std::mt19937_64 rng(11);
    // Four qubits give 8 amplitude pairs, which stays under the threading threshold. With five
    // control lists and two dagger settings, each kind runs 4 * 5 * 2 = 40 times per path and
    // precision.
    const size_t n = 4;
    for (bool portable : ref::portable_flags()) {
        // The guard has to be a named object: a temporary would be destroyed at the end of this
        // statement, before any case has run.
        ref::PathGuard path(portable);
        for (const auto& gc : one_qubit_cases())
            for (size_t q = 0; q < n; ++q)
                for (const auto& controls : control_sets({q}, n))
                    for (bool dagger : {false, true}) {
                        const cvec s0 = ref::random_state(n, rng);
                        const cvec m = gc.matrix(rng);
                        // The reference gets the matrix already daggered, whereas the entry gets
                        // the plain matrix and the flag, so the entry's own dagger handling is
                        // what is compared.
                        const cvec want = ref::apply(s0, {q}, controls, dagger ? ref::dagger(m) : m);
                        auto st = ref::make_state<T>(s0);
                        // The entry may rewrite the matrix it is given when dagger is set, so it
                        // works on a copy and m stays as drawn.
                        cvec arg = m;
                        if (controls.empty())
                            st.apply_single_gate(q, arg, dagger, gc.type);
                        else
                            st.apply_single_gate_with_control(q, controls, arg, dagger, gc.type);
                        EXPECT_TRUE(ref::near(st.m_state, want))
                            << gc.name << " q=" << q << " controls=" << ref::list(controls) << " dagger=" << dagger
                            << " " << ref::path_name(portable);
                    }
    }
}

TYPED_TEST(GateKernels, TwoQubitKindsMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(12);
    // Twelve ordered pairs, four control lists and two dagger settings make 96 runs per kind for
    // each path and precision.
    const size_t n = 4;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (const auto& gc : two_qubit_cases())
            for (size_t q0 = 0; q0 < n; ++q0)
                for (size_t q1 = 0; q1 < n; ++q1) {
                    // Equal qubits are an error, not a gate: the entry throws std::runtime_error
                    // for them, as BadArgumentsAreRefused checks.
                    if (q0 == q1) continue;
                    for (const auto& controls : control_sets({q0, q1}, n))
                        for (bool dagger : {false, true}) {
                            const cvec s0 = ref::random_state(n, rng);
                            const cvec m = gc.matrix(rng);
                            // Puts the qubit that the kernel reads as the low bit first. CNOT on
                            // (0, 1) has qubit 0 as the high bit, so the reference list is {1, 0}.
                            const std::vector<size_t> order =
                                gc.first_is_high ? std::vector<size_t>{q1, q0} : std::vector<size_t>{q0, q1};
                            const cvec want = ref::apply(s0, order, controls, dagger ? ref::dagger(m) : m);
                            auto st = ref::make_state<T>(s0);
                            cvec arg = m;
                            if (controls.empty())
                                st.apply_double_gate(q0, q1, arg, dagger, gc.type);
                            else
                                st.apply_double_gate_with_control(q0, q1, controls, arg, dagger, gc.type);
                            EXPECT_TRUE(ref::near(st.m_state, want))
                                << gc.name << " (" << q0 << "," << q1 << ") controls=" << ref::list(controls)
                                << " dagger=" << dagger << " " << ref::path_name(portable);
                        }
                }
    }
}

// Above 512 pairs or groups the kernels run on the whole team; the result is
// the same as on one thread.
TYPED_TEST(GateKernels, ParallelLoopsMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(13);
    // 4096 amplitudes make 2048 pairs, 1024 pairs under one control and 1024 groups of four, all
    // above the 512 limit.
    const size_t n = 12;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        // Lowest, middle and highest target. The control (q + 3) % 12 becomes 3, 8 and 2, so it
        // lies above the target twice and below it once.
        for (size_t q : {size_t(0), size_t(5), size_t(11)}) {
            const cvec s0 = ref::random_state(n, rng);
            const cvec m = ref::random_matrix(1, rng);
            auto st = ref::make_state<T>(s0);
            cvec arg = m;
            st.apply_single_gate_with_control(q, {(q + 3) % n}, arg, false, GateType::U3);
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, {q}, {(q + 3) % n}, m))) << q;
            // H needs no matrix from the caller, so an empty one is accepted. Dagger is on, yet
            // the reference uses the plain matrix, because H is its own inverse.
            cvec h;
            st.apply_single_gate(q, h, true, GateType::H);
            const double r = 1 / std::sqrt(2.0);
            // The H acted on the state left by the controlled gate, so the reference applies both
            // gates in the same order, starting from s0.
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(ref::apply(s0, {q}, {(q + 3) % n}, m), {q}, {},
                                                         cvec{r, r, r, -r})));
        }
        // Covers two neighbouring low qubits, a first qubit above the second and a first qubit
        // below it, with the top qubit among them.
        for (auto [q0, q1] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {11, 3}, {4, 10}}) {
            const cvec s0 = ref::random_state(n, rng);
            const cvec m = ref::random_matrix(2, rng);
            auto st = ref::make_state<T>(s0);
            cvec arg = m;
            st.apply_double_gate(q0, q1, arg, true, GateType::RXX);
            // RXX goes through the general kernel, so the list is {q0, q1}; the CNOT that follows
            // on the same state needs {q1, q0}.
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, {q0, q1}, {}, ref::dagger(m))));
            cvec none;
            st.apply_double_gate(q0, q1, none, false, GateType::CNOT);
            EXPECT_TRUE(ref::near(st.m_state, ref::apply(ref::apply(s0, {q0, q1}, {}, ref::dagger(m)), {q1, q0}, {},
                                                         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0})));
        }
    }
}

// Controlled gates run only over the amplitudes whose control bits are set:
// on 12 qubits (so the loops run on the whole team) with controls at qubit 0,
// qubit 1 and higher up, and several at once; on a team of three as well, so
// that blocks start and end inside a run of two amplitudes.
TYPED_TEST(GateKernels, ControlListsOnLargerStatesMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(14);
    const size_t n = 12;
    // Read before any call to omp_set_num_threads, because afterwards omp_get_max_threads would
    // report the changed value.
    const int team = omp_get_max_threads();
    // The thread count set through OpenMP outlasts the test body. Restoring it in a destructor
    // keeps later tests on the original team, even when an exception leaves this test early.
    struct RestoreTeam {
        int team;
        ~RestoreTeam() { omp_set_num_threads(team); }
    } restore{team};
    // Three does not divide a power of two. Split like the 10 items in HelpersTest, 1024 items
    // give blocks starting at 0, 342 and 683, and the odd start cuts a run of two.
    for (int threads : {team, 3}) {
        omp_set_num_threads(threads);
        // Each entry is a target with its controls. The controls lie below the target, above it or
        // on both sides, as with target 7 and controls 2, 3 and 9, so index bits must be inserted
        // at mixed positions.
        const std::vector<std::pair<size_t, std::vector<size_t>>> one = {
            {5, {0}}, {5, {1}}, {0, {1, 4}}, {1, {0, 11}}, {7, {2, 3, 9}}, {11, {0, 1, 2}}};
        // Each entry is the ordered qubit pair with its controls. The pairs (10, 2) and (6, 0)
        // have the first qubit above the second, so sorting positions for the loop must not
        // exchange the roles of the qubits.
        const std::vector<std::pair<std::pair<size_t, size_t>, std::vector<size_t>>> two = {
            {{1, 10}, {0}}, {{0, 1}, {2, 11}}, {{3, 7}, {1, 5, 9}}, {{10, 2}, {0, 1}}, {{6, 0}, {3}}};
        for (bool portable : ref::portable_flags()) {
            ref::PathGuard path(portable);
            for (const auto& gc : one_qubit_cases())
                for (const auto& [q, controls] : one) {
                    const cvec s0 = ref::random_state(n, rng);
                    const cvec m = gc.matrix(rng);
                    auto st = ref::make_state<T>(s0);
                    cvec arg = m;
                    // Dagger stays off here; the four-qubit tests run both settings for each kind.
                    st.apply_single_gate_with_control(q, controls, arg, false, gc.type);
                    EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, {q}, controls, m)))
                        << gc.name << " q=" << q << " controls=" << ref::list(controls) << " " << ref::path_name(portable)
                        << " threads=" << threads;
                }
            for (const auto& gc : two_qubit_cases())
                for (const auto& [qs, controls] : two) {
                    const auto [q0, q1] = qs;
                    const cvec s0 = ref::random_state(n, rng);
                    const cvec m = gc.matrix(rng);
                    const std::vector<size_t> order =
                        gc.first_is_high ? std::vector<size_t>{q1, q0} : std::vector<size_t>{q0, q1};
                    auto st = ref::make_state<T>(s0);
                    cvec arg = m;
                    st.apply_double_gate_with_control(q0, q1, controls, arg, false, gc.type);
                    EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, order, controls, m)))
                        << gc.name << " (" << q0 << "," << q1 << ") controls=" << ref::list(controls) << " "
                        << ref::path_name(portable) << " threads=" << threads;
                }
        }
    }
}

// A control listed on a target qubit selects no amplitude: the state is left
// as it was, for the kernels that touch only the changed amplitudes as well.
TYPED_TEST(GateKernels, ControlOnATargetChangesNothing) {
    using T = TypeParam;
    std::mt19937_64 rng(15);
    const size_t n = 4;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (const auto& gc : one_qubit_cases()) {
            const cvec s0 = ref::random_state(n, rng);
            auto st = ref::make_state<T>(s0);
            cvec arg = gc.matrix(rng);
            // Gate pairs for target 2 join an index with bit 2 clear to one with it set. A control
            // on qubit 2 demands the bit set in both, so no pair qualifies, whatever the other
            // control says.
            st.apply_single_gate_with_control(2, {0, 2}, arg, false, gc.type);
            EXPECT_TRUE(ref::near(st.m_state, s0)) << gc.name << " " << ref::path_name(portable);
        }
        // The control falls once on the first and once on the second target, since dedicated
        // kernels treat the two differently.
        for (const auto& gc : two_qubit_cases())
            for (size_t c : {size_t(1), size_t(3)}) {
                const cvec s0 = ref::random_state(n, rng);
                auto st = ref::make_state<T>(s0);
                cvec arg = gc.matrix(rng);
                st.apply_double_gate_with_control(1, 3, {c}, arg, false, gc.type);
                EXPECT_TRUE(ref::near(st.m_state, s0)) << gc.name << " control " << c << " "
                                                       << ref::path_name(portable);
            }
    }
}

// Worked values: basis states through single gates.
TYPED_TEST(GateKernels, WorkedValues) {
    using T = TypeParam;
    QStateCPU<T> st;
    cvec none;
    // An empty list starts the state with amplitude 1 on index 0.
    st.init_state(1, {});
    st.apply_single_gate(0, none, false, GateType::Y);
    EXPECT_TRUE(ref::near(st.m_state, {0, i1}));
    st.init_state(1, {});
    st.apply_single_gate(0, none, false, GateType::H);
    // The comparison below is exact, so the literal matters: 1 / std::sqrt(2.0) rounds to the
    // neighbouring double 0.7071067811865475 and would not match.
    const T h = sizeof(T) == 8 ? T(0.7071067811865476) : T(0.70710677f);
    EXPECT_EQ(st.m_state[0], std::complex<T>(h, 0));  // the constant itself, bit for bit
    EXPECT_EQ(st.m_state[1], std::complex<T>(h, 0));
    st.init_state(1, {0, 1});
    // S multiplies index 1 by i, so its dagger multiplies it by -i.
    st.apply_single_gate(0, none, true, GateType::S);
    EXPECT_TRUE(ref::near(st.m_state, {0, -i1}));

    // Two qubits, amplitude on index 1 (qubit 0 set).
    const cvec e1 = {0, 1, 0, 0};
    // Builds a new state for each operation, so the checks below are independent, and returns a
    // copy of the amplitudes because s2 ends with the call.
    auto two = [&](auto op) {
        QStateCPU<T> s2;
        s2.init_state(2, e1);
        op(s2);
        return s2.m_state;
    };
    // Control qubit 0 is set in index 1, so qubit 1 flips and the amplitude moves to index 3. With
    // the roles exchanged in the next check, control qubit 1 is clear and nothing moves.
    EXPECT_TRUE(ref::near(two([](auto& s) { s._CNOT(0, 1); }), {0, 0, 0, 1}));
    EXPECT_TRUE(ref::near(two([](auto& s) { s._CNOT(1, 0); }), e1));
    EXPECT_TRUE(ref::near(two([](auto& s) { s._SWAP(0, 1); }), {0, 0, 1, 0}));
    EXPECT_TRUE(ref::near(two([](auto& s) {
                              // Entries 6 and 9 carry the factor i, so the amplitude moves from
                              // index 1 to index 2 and is multiplied by i.
                              cvec m = {1, 0, 0, 0, 0, 0, i1, 0, 0, i1, 0, 0, 0, 0, 0, 1};
                              s.apply_double_gate(0, 1, m, false, GateType::ISWAP);
                          }),
                          {0, 0, i1, 0}));

    // Controlled X with control 2 on target 0 swaps only (4,5) and (6,7).
    QStateCPU<T> s3;
    // Each amplitude equals its own index, so the expected lists show directly where every value
    // came from.
    cvec s0 = {0, 1, 2, 3, 4, 5, 6, 7};
    s3.init_state(3, s0);
    s3.apply_single_gate_with_control(0, {2}, none, false, GateType::X);
    EXPECT_TRUE(ref::near(s3.m_state, {0, 1, 2, 3, 5, 4, 7, 6}));
    // CNOT (0,1) controlled by 2 moves index 5 to 7 and leaves index 1.
    s3.init_state(3, s0);
    // Both qubit 2 and qubit 0 must be set, which leaves indices 5 and 7 to trade places.
    s3.apply_double_gate_with_control(0, 1, {2}, none, false, GateType::CNOT);
    EXPECT_TRUE(ref::near(s3.m_state, {0, 1, 2, 3, 4, 7, 6, 5}));
}

// Entries write their dagger edits into the caller's matrix.
TYPED_TEST(GateKernels, DaggerEditsReachTheCallersMatrix) {
    using T = TypeParam;
    QStateCPU<T> st;
    st.init_state(2, {});
    const cd ph = std::polar(1.0, 0.3);
    cvec u1 = {1, 0, 0, ph};
    // For this kind the dagger is the conjugate of entry 3. Conjugation only flips a sign, so
    // exact comparison is valid.
    st.apply_single_gate(0, u1, true, GateType::U1);
    EXPECT_EQ(u1[3], std::conj(ph));
    // X does not use the matrix, so the odd value in entry 3 is a marker that must survive the
    // call.
    cvec x = {0, 1, 1, 2.0 + i1};
    st.apply_single_gate(0, x, true, GateType::X);
    EXPECT_EQ(x[3], 2.0 + i1);
    // A general matrix is both transposed and conjugated: entry 1 receives conj(3 + i) = 3 - i and
    // entry 2 receives conj(2) = 2.
    cvec g = {1, 2, 3.0 + i1, 4};
    st.apply_single_gate(0, g, true, GateType::RX);
    EXPECT_EQ(g, (cvec{1, 3.0 - i1, 2, 4}));
    cvec cp(16, 0);
    cp[15] = ph;
    st.apply_double_gate(0, 1, cp, true, GateType::CP);
    EXPECT_EQ(cp[15], std::conj(ph));
    cvec isw(16, 0);
    // The dagger of ISWAP stores -i in entries 6 and 9 whatever they held. Starting from 5 tells
    // this apart from conjugation, which would leave 5.
    isw[6] = isw[9] = 5.0;
    st.apply_double_gate(0, 1, isw, true, GateType::ISWAP);
    EXPECT_EQ(isw[6], -i1);
    EXPECT_EQ(isw[9], -i1);
}

TYPED_TEST(GateKernels, UnknownKindsThrowBeforeChangingAnything) {
    using T = TypeParam;
    QStateCPU<T> st;
    const cvec s0 = {0.6, 0.8};
    st.init_state(1, s0);
    // The matrix has the right size for one qubit, so the kind alone causes the refusal. Dagger is
    // on because a dagger applied too early would turn {1, 2, 3, 4} into {1, 3, 2, 4}, which the
    // check after the catch would notice.
    for (int code : {0, 1, 14, 24, 39, 40, 56, 58}) {
        cvec m = {1, 2, 3, 4};
        try {
            st.apply_single_gate(0, m, true, static_cast<GateType>(code));
            // Reached only if the call did not throw. The try block is used instead of
            // EXPECT_THROW because the message is checked too.
            ADD_FAILURE() << code;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error: gate type: " + std::to_string(code));
        }
        EXPECT_EQ(m, (cvec{1, 2, 3, 4}));
    }
    EXPECT_TRUE(ref::near(st.m_state, s0));
    QStateCPU<T> s2;
    s2.init_state(2, {});
    for (int code : {5, 23, 39}) {
        // Sixteen entries fit a two-qubit gate, so a size check cannot be what throws here.
        cvec m(16, 1.0);
        EXPECT_THROW(s2.apply_double_gate(0, 1, m, false, static_cast<GateType>(code)), std::runtime_error);
    }
}

// Indices beyond the state, equal qubits and matrices of the wrong size are
// refused with std::runtime_error, and the state stays as it was.
TYPED_TEST(GateKernels, BadArgumentsAreRefused) {
    using T = TypeParam;
    std::mt19937_64 rng(14);
    // Three qubits make 3 the first index out of range, the boundary that several of the calls
    // below use.
    const cvec s0 = ref::random_state(3, rng);
    // Each call breaks one rule. Where an index is at fault, the matrix has the proper 4^k entries
    // for k targets, such as 64 for three, or is empty for kinds that need none, so that a size
    // check cannot hide a lacking range check.
    std::vector<std::pair<const char*, std::function<void(QStateCPU<T>&)>>> bad = {
        {"target out of range", [](auto& s) { cvec m; s.apply_single_gate(3, m, false, GateType::X); }},
        {"control out of range", [](auto& s) { cvec m; s.apply_single_gate_with_control(0, {7}, m, false, GateType::X); }},
        {"short matrix", [](auto& s) { cvec m(3); s.apply_single_gate(0, m, false, GateType::RX); }},
        {"short phase matrix", [](auto& s) { cvec m(2); s.apply_single_gate(0, m, false, GateType::U1); }},
        {"equal qubits", [](auto& s) { cvec m(16); s.apply_double_gate(1, 1, m, false, GateType::RXX); }},
        {"second out of range", [](auto& s) { cvec m; s.apply_double_gate(0, 64, m, false, GateType::CNOT); }},
        {"short 4x4", [](auto& s) { cvec m(4); s.apply_double_gate(0, 1, m, false, GateType::CU); }},
        {"empty targets", [](auto& s) { std::vector<size_t> t; cvec m(1); s.apply_gate(t, m, false); }},
        {"repeated targets", [](auto& s) { std::vector<size_t> t{0, 1, 0}; cvec m(64); s.apply_gate(t, m, false); }},
        {"k-gate target range", [](auto& s) { std::vector<size_t> t{0, 1, 3}; cvec m(64); s.apply_gate(t, m, false); }},
        {"k-gate matrix size", [](auto& s) { std::vector<size_t> t{0, 1, 2}; cvec m(16); s.apply_gate(t, m, false); }},
        {"k-gate control range",
         [](auto& s) { std::vector<size_t> t{0, 1}; cvec m(16); s.apply_control_gate(t, {9}, m, false); }},
        {"fixed kernel size", [](auto& s) { std::vector<size_t> t{0, 1}; cvec m(64); s._three_qubit_gate(t, m, false, {}); }},
        {"measure out of range", [](auto& s) { s.apply_measure(3); }},
        {"measure list out of range", [](auto& s) { s.apply_measure(std::vector<size_t>{0, 5}); }},
        {"pmeasure out of range", [](auto& s) { std::vector<size_t> q{4}; std::vector<double> p; s.pmeasure(q, p); }},
        {"expectation out of range", [](auto& s) { cvec m(4); s.get_expectation_value({8}, m); }},
        {"fusion out of range", [](auto& s) { cvec m(4); s.single_qubit_gate_fusion(3, m); }},
        {"kernel out of range", [](auto& s) { s._CZ(0, 5); }},
    };
    for (auto& [what, call] : bad) {
        // Each call gets its own state, so one that did alter amplitudes before throwing could not
        // affect the next.
        auto st = ref::make_state<T>(s0);
        EXPECT_THROW(call(st), std::runtime_error) << what;
        EXPECT_TRUE(ref::near(st.m_state, s0)) << what;
    }
    // A state that was never initialised refuses gates instead of writing.
    QStateCPU<T> empty(3);
    cvec m;
    EXPECT_THROW(empty.apply_single_gate(0, m, false, GateType::X), std::runtime_error);
}

} // namespace
