// The named per-gate entries called directly (_X ... _iSWAP_theta, U1, P, the
// general matrices and the fixed k-qubit entries) against the dense
// reference: every target or ordered pair, control lists in any order (with
// a repeat), dagger on and off, in state mode and in unitary-accumulation
// mode (where these entries act on the held amplitudes as on a state), both
// precisions and both kernel paths. Each row also states what the entry
// leaves in the caller's matrix.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <cmath>
#include <functional>

#include "Reference.h"

using namespace Vantrel3;
using ref::cd;
using ref::cvec;

namespace {

const cd i1(0, 1);

// One row of the table. The test draws a matrix, gives call a mutable copy, and hands the
// untouched original to gate and left, so both expectations depend on what was passed and not on
// what the entry made of it. One-qubit rows ignore the second qubit argument, and first_is_high
// has no effect on them.
template <class T> struct EntryCase {
    const char* name;
    size_t targets;  // 1 or 2
    // Dedicated two-qubit entries read q0 as the high bit of the matrix index;
    // the general one as the low bit.
    bool first_is_high;
    // What the caller passes (random entries show which ones an entry reads).
    std::function<cvec(std::mt19937_64&)> matrix;
    // The call; an empty control list takes the overload without controls.
    std::function<void(QStateCPU<T>&, size_t, size_t, cvec&, bool, const std::vector<size_t>&)> call;
    // The gate the entry applies, in its own bit order, from what was passed.
    std::function<cvec(const cvec&, bool)> gate;
    // The caller's matrix after the call.
    std::function<cvec(const cvec&, bool)> left;
};

cvec diag(const cvec& d) {
    // The vector is value-initialised, so the entries off the diagonal are zero.
    cvec m(d.size() * d.size());
    for (size_t i = 0; i < d.size(); ++i) m[i * d.size() + i] = d[i];
    return m;
}
cd conj_if(cd z, bool dagger) { return dagger ? std::conj(z) : z; }
// These two share the signature of gate and left. The general-unitary rows use adjoint_if for
// both, since those entries apply the adjoint and also leave it in the caller's matrix.
cvec unchanged(const cvec& m, bool) { return m; }
cvec adjoint_if(const cvec& m, bool dagger) { return dagger ? ref::dagger(m) : m; }

template <class T> std::vector<EntryCase<T>> entry_cases() {
    using S = QStateCPU<T>;
    using C = const std::vector<size_t>&;
    auto rnd1 = [](std::mt19937_64& r) { return ref::random_matrix(1, r); };
    auto rnd2 = [](std::mt19937_64& r) { return ref::random_matrix(2, r); };
    // Entries that take no matrix ignore the empty one. _H does take one, and its row passes it
    // empty, which shows that the entry works without reading it.
    auto none = [](std::mt19937_64&) { return cvec{}; };
    const double h = 1 / std::sqrt(2.0);
    const double angle = 0.7;
    // Builds a left expectation in which dagger conjugates the listed entries in place and moves
    // nothing. The positions are captured by value because the inner lambda outlives this call.
    // conj_at({0, 3}) turns m[0] and m[3] into their conjugates and keeps m[1] and m[2] as passed,
    // even though they are random.
    auto conj_at = [](std::vector<size_t> at) {
        return [at](const cvec& m, bool dagger) {
            cvec out = m;
            if (dagger)
                for (size_t i : at) out[i] = std::conj(out[i]);
            return out;
        };
    };
    // A row's gate is written in the entry's own bit order. For _CNOT the first qubit is the high
    // bit, so swapping rows 2 and 3 flips the second qubit when the first is 1. The lambdas
    // capture h and angle by value and stay valid after this function returns.
    return {
        {"_X", 1, true, none, [](S& s, size_t q, size_t, cvec&, bool, C c) { c.empty() ? s._X(q) : s._X(q, c); },
         [](const cvec&, bool) { return cvec{0, 1, 1, 0}; }, unchanged},
        {"_Y", 1, true, none, [](S& s, size_t q, size_t, cvec&, bool, C c) { c.empty() ? s._Y(q) : s._Y(q, c); },
         [](const cvec&, bool) { return cvec{0, -i1, i1, 0}; }, unchanged},
        {"_Z", 1, true, none, [](S& s, size_t q, size_t, cvec&, bool, C c) { c.empty() ? s._Z(q) : s._Z(q, c); },
         [](const cvec&, bool) { return diag({1, -1}); }, unchanged},
        {"_S", 1, true, none,
         [](S& s, size_t q, size_t, cvec&, bool d, C c) { c.empty() ? s._S(q, d) : s._S(q, d, c); },
         [](const cvec&, bool d) { return diag({1, d ? -i1 : i1}); }, unchanged},
        {"_H", 1, true, none,
         [](S& s, size_t q, size_t, cvec& m, bool, C c) { c.empty() ? s._H(q, m) : s._H(q, m, c); },
         [h](const cvec&, bool) { return cvec{h, h, h, -h}; }, unchanged},
        {"_U1", 1, true, rnd1,
         [](S& s, size_t q, size_t, cvec& m, bool d, C c) { c.empty() ? s._U1(q, m, d) : s._U1(q, m, d, c); },
         [](const cvec& m, bool d) { return diag({1, conj_if(m[3], d)}); }, conj_at({3})},
        {"_P", 1, true, rnd1,
         [](S& s, size_t q, size_t, cvec& m, bool d, C c) { c.empty() ? s._P(q, m, d) : s._P(q, m, d, c); },
         [](const cvec& m, bool d) { return diag({1, conj_if(m[3], d)}); }, conj_at({3})},
        {"_RZ", 1, true, rnd1,
         [](S& s, size_t q, size_t, cvec& m, bool d, C c) { c.empty() ? s._RZ(q, m, d) : s._RZ(q, m, d, c); },
         [](const cvec& m, bool d) { return diag({conj_if(m[0], d), conj_if(m[3], d)}); }, conj_at({0, 3})},
        // U1 and P build their own matrix and have no controlled form (rows run without controls).
        {"U1", 1, true, none,
         [angle](S& s, size_t q, size_t, cvec&, bool d, C) { s.U1(q, angle, d); },
         [angle](const cvec&, bool d) { return diag({1, std::polar(1.0, d ? -angle : angle)}); }, unchanged},
        {"P", 1, true, none,
         [angle](S& s, size_t q, size_t, cvec&, bool d, C) { s.P(q, angle, d); },
         [angle](const cvec&, bool d) { return diag({1, std::polar(1.0, d ? -angle : angle)}); }, unchanged},
        {"_single_qubit_normal_unitary", 1, true, rnd1,
         [](S& s, size_t q, size_t, cvec& m, bool d, C c) {
             // The controlled overload takes the controls before the matrix, unlike the dedicated
             // entries above, which take them last.
             c.empty() ? s._single_qubit_normal_unitary(q, m, d) : s._single_qubit_normal_unitary(q, c, m, d);
         },
         adjoint_if, adjoint_if},
        {"_CNOT", 2, true, none,
         [](S& s, size_t a, size_t b, cvec&, bool, C c) { c.empty() ? s._CNOT(a, b) : s._CNOT(a, b, c); },
         [](const cvec&, bool) { return cvec{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}; }, unchanged},
        {"_CZ", 2, true, none,
         [](S& s, size_t a, size_t b, cvec&, bool, C c) { c.empty() ? s._CZ(a, b) : s._CZ(a, b, c); },
         [](const cvec&, bool) { return diag({1, 1, 1, -1}); }, unchanged},
        {"_SWAP", 2, true, none,
         [](S& s, size_t a, size_t b, cvec&, bool, C c) { c.empty() ? s._SWAP(a, b) : s._SWAP(a, b, c); },
         [](const cvec&, bool) { return cvec{1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}; }, unchanged},
        {"_CP", 2, true, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) { c.empty() ? s._CP(a, b, m, d) : s._CP(a, b, m, d, c); },
         [](const cvec& m, bool d) { return diag({1, 1, 1, conj_if(m[15], d)}); }, conj_at({15})},
        {"_CR", 2, true, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) { c.empty() ? s._CR(a, b, m, d) : s._CR(a, b, m, d, c); },
         [](const cvec& m, bool d) { return diag({1, 1, 1, conj_if(m[15], d)}); }, conj_at({15})},
        {"_CU", 2, true, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) { c.empty() ? s._CU(a, b, m, d) : s._CU(a, b, m, d, c); },
         [](const cvec& m, bool d) {
             // Rows and columns 2 and 3 are those where the first qubit is 1, so that qubit acts
             // as a control and the identity fills the rest. Dagger takes the adjoint of the 2x2
             // block alone: entry 11 becomes conj(m[14]) and entry 14 becomes conj(m[11]).
             cvec g = diag({1, 1, 0, 0});
             const cvec block = adjoint_if({m[10], m[11], m[14], m[15]}, d);
             g[10] = block[0], g[11] = block[1], g[14] = block[2], g[15] = block[3];
             return g;
         },
         [](const cvec& m, bool d) {
             cvec out = m;
             // The block is written back where it was read; the other twelve entries must survive
             // unchanged, random as they are.
             const cvec block = adjoint_if({m[10], m[11], m[14], m[15]}, d);
             out[10] = block[0], out[11] = block[1], out[14] = block[2], out[15] = block[3];
             return out;
         }},
        {"_iSWAP", 2, true, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) {
             c.empty() ? s._iSWAP(a, b, m, d) : s._iSWAP(a, b, m, d, c);
         },
         // m11 and m22 are not read; with dagger both phases are -i whatever was passed.
         [](const cvec& m, bool d) {
             // Index 6 is row 1, column 2 and index 9 is row 2, column 1, so the gate exchanges
             // the patterns 01 and 10 with these two phases. Patterns 00 and 11 keep their
             // amplitudes whatever m[0] and m[15] hold.
             cvec g(16);
             g[0] = g[15] = 1;
             g[6] = d ? -i1 : m[6];
             g[9] = d ? -i1 : m[9];
             return g;
         },
         [](const cvec& m, bool d) {
             cvec out = m;
             // The dagger overwrites both phases in the caller's matrix with -i instead of
             // conjugating them: a passed m[6] of 0.3 + 0.2i comes back as -i, not as 0.3 - 0.2i.
             if (d) out[6] = out[9] = -i1;
             return out;
         }},
        {"_iSWAP_theta", 2, true, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) {
             c.empty() ? s._iSWAP_theta(a, b, m, d) : s._iSWAP_theta(a, b, m, d, c);
         },
         [](const cvec& m, bool d) {
             // Dagger conjugates entries 6 and 9 where they stand and takes 5 and 10 as passed.
             // That equals the adjoint when 5 and 10 are real and 6 equals 9; for the random
             // matrices drawn here it generally does not, so the expectation is spelled out entry
             // by entry.
             cvec g(16);
             g[0] = g[15] = 1;
             g[5] = m[5], g[10] = m[10];
             g[6] = conj_if(m[6], d), g[9] = conj_if(m[9], d);
             return g;
         },
         conj_at({6, 9})},
        {"_double_qubit_normal_unitary", 2, false, rnd2,
         [](S& s, size_t a, size_t b, cvec& m, bool d, C c) {
             // As with the one-qubit general entry, the controls come before the matrix here.
             c.empty() ? s._double_qubit_normal_unitary(a, b, m, d) : s._double_qubit_normal_unitary(a, b, c, m, d);
         },
         adjoint_if, adjoint_if},
    };
}

// Control lists apart from the targets on n qubits: none, each free qubit,
// two out of order, and one with a repeat.
std::vector<std::vector<size_t>> control_sets(const std::vector<size_t>& targets, size_t n) {
    // Collected in ascending order, so front() is the smallest free qubit and back() the largest.
    std::vector<size_t> free;
    for (size_t q = 0; q < n; ++q)
        if (std::find(targets.begin(), targets.end(), q) == targets.end()) free.push_back(q);
    // The empty set comes first and makes the rows call the overload without controls. On 4 qubits
    // with target 1 the result is {}, {0}, {2}, {3}, {3, 0}, {0, 3, 0}.
    std::vector<std::vector<size_t>> sets = {{}};
    for (size_t q : free) sets.push_back({q});
    // With a single free qubit front() and back() would be the same one, so neither list would
    // hold two different controls. In the second list the repeated qubit must count as one
    // condition, not cancel or shift anything.
    if (free.size() >= 2) {
        sets.push_back({free.back(), free.front()});
        sets.push_back({free.front(), free.back(), free.front()});
    }
    return sets;
}

template <class T> class NamedEntries : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(NamedEntries, Precisions);

TYPED_TEST(NamedEntries, KernelEntriesMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(31);
    const size_t n = 4;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (const auto& ec : entry_cases<T>()) {
            // The call lambdas of these two rows drop the control list. Run with controls they
            // would act on all amplitudes while the reference acted on a part of them.
            const bool no_controls = std::string(ec.name) == "U1" || std::string(ec.name) == "P";
            for (size_t q0 = 0; q0 < n; ++q0)
                for (size_t q1 = 0; q1 < n; ++q1) {
                    // One-qubit rows run at q1 = 0 alone, which visits each of the 4 targets once;
                    // two-qubit rows skip equal qubits and visit 12 ordered pairs.
                    if (ec.targets == 1 ? q1 != 0 : q0 == q1) continue;
                    const std::vector<size_t> targets =
                        ec.targets == 1 ? std::vector<size_t>{q0} : std::vector<size_t>{q0, q1};
                    // The reference takes bit j of the matrix index to be order[j].
                    const std::vector<size_t> order =
                        ec.targets == 1 ? targets : ec.first_is_high ? std::vector<size_t>{q1, q0} : targets;
                    for (const auto& controls : control_sets(targets, n)) {
                        if (no_controls && !controls.empty()) continue;
                        for (bool dagger : {false, true})
                            for (bool unitary_mode : {false, true}) {
                                const cvec s0 = ref::random_state(n, rng);
                                const cvec m = ec.matrix(rng);
                                // The expectation is computed without regard to unitary_mode:
                                // these entries must give the same amplitudes in both modes,
                                // whereas apply_gate transposes in the second.
                                const cvec want = ref::apply(s0, order, controls, ec.gate(m, dagger));
                                auto st = ref::make_state<T>(s0);
                                st.is_calc_unitary(unitary_mode);
                                cvec arg = m;
                                ec.call(st, q0, q1, arg, dagger, controls);
                                const std::string what = std::string(ec.name) + " on " + ref::list(targets) +
                                                         " controls=" + ref::list(controls) +
                                                         " dagger=" + std::to_string(dagger) +
                                                         " unitary=" + std::to_string(unitary_mode) + " " +
                                                         ref::path_name(portable);
                                EXPECT_TRUE(ref::near(st.m_state, want)) << what;
                                // Equality is exact: entries are copied, moved, negated or set to
                                // a constant, none of which rounds.
                                EXPECT_EQ(arg, ec.left(m, dagger)) << what;
                                EXPECT_EQ(st.m_calc_unitary, unitary_mode) << what;
                            }
                    }
                }
        }
    }
}

// The fixed k-qubit entries read bit j of the matrix as the j-th smallest
// target whatever the list's order, sort the list and leave the matrix alone;
// in unitary-accumulation mode they act on the amplitudes as on a state.
TYPED_TEST(NamedEntries, FixedKQubitEntriesMatchReference) {
    using T = TypeParam;
    std::mt19937_64 rng(32);
    const size_t n = 7;
    using Entry = void (QStateCPU<T>::*)(std::vector<size_t>&, cvec&, bool, const std::vector<size_t>&);
    // The three entries share one signature, so a single pointer-to-member type covers them and k
    // travels with its entry.
    const std::vector<std::pair<size_t, Entry>> entries = {{3, &QStateCPU<T>::_three_qubit_gate},
                                                           {4, &QStateCPU<T>::_four_qubit_gate},
                                                           {5, &QStateCPU<T>::_five_qubit_gate}};
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (const auto& [k, entry] : entries)
            for (const std::vector<size_t>& listed : {std::vector<size_t>{6, 0, 3, 1, 5}, std::vector<size_t>{0, 1, 2, 3, 4},
                                                      std::vector<size_t>{2, 4, 6, 3, 1}})
                for (const std::vector<size_t>& controls :
                     {std::vector<size_t>{}, std::vector<size_t>{2}, std::vector<size_t>{6, 2}})
                    for (bool dagger : {false, true})
                        for (bool unitary_mode : {false, true}) {
                            // The first k listed qubits are the targets, so {6, 0, 3, 1, 5} gives
                            // {6, 0, 3} for k = 3. The message further down prints all five.
                            std::vector<size_t> targets(listed.begin(), listed.begin() + k);
                            bool overlap = false;
                            for (size_t c : controls) overlap |= std::count(targets.begin(), targets.end(), c) > 0;
                            // A qubit cannot be target and control at once. Control 2 goes with
                            // {6, 0, 3} but is dropped for {0, 1, 2}.
                            if (overlap) continue;
                            std::vector<size_t> sorted = targets;
                            // Sorted on a separate copy before the call, because the entry sorts
                            // targets itself and the result must be compared with something it did
                            // not touch.
                            std::sort(sorted.begin(), sorted.end());
                            const cvec s0 = ref::random_state(n, rng);
                            const cvec m = ref::random_matrix(k, rng);
                            auto st = ref::make_state<T>(s0);
                            st.is_calc_unitary(unitary_mode);
                            cvec arg = m;
                            (st.*entry)(targets, arg, dagger, controls);
                            const std::string what = "k=" + std::to_string(k) + " targets=" + ref::list(listed) +
                                                     " controls=" + ref::list(controls) +
                                                     " dagger=" + std::to_string(dagger) +
                                                     " unitary=" + std::to_string(unitary_mode) + " " +
                                                     ref::path_name(portable);
                            EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, sorted, controls, adjoint_if(m, dagger))))
                                << what;
                            EXPECT_EQ(targets, sorted) << what;
                            EXPECT_EQ(arg, m) << what;
                        }
    }
}

// apply_gate and apply_control_gate leave the caller's pair (targets, matrix)
// naming the same gate: the list ascending and the matrix reordered to it;
// the AVX2 road of three to five targets (apply_gate only) leaves the dagger
// applied to it, every other road leaves it otherwise untouched.
TYPED_TEST(NamedEntries, KQubitEntriesLeaveTheCallersPairConsistent) {
    using T = TypeParam;
    std::mt19937_64 rng(33);
    const size_t n = 6;
    for (bool portable : ref::portable_flags()) {
        ref::PathGuard path(portable);
        for (size_t k : {2, 3, 5, 6})
            for (bool controlled : {false, true})
                for (bool dagger : {false, true}) {
                    std::vector<size_t> listed = {4, 0, 5, 2, 1, 3};
                    listed.resize(k);
                    std::vector<size_t> controls;
                    if (controlled) {
                        // Picks the lowest qubit outside the targets and stops after one. For k =
                        // 3 the targets are {4, 0, 5} and the control is 1; for k = 5 they are {4,
                        // 0, 5, 2, 1} and it is 3.
                        for (size_t q = 0; q < n && controls.empty(); ++q)
                            if (std::find(listed.begin(), listed.end(), q) == listed.end()) controls.push_back(q);
                        // With k = 6 the targets use up all qubits, so no controlled case exists.
                        if (controls.empty()) continue;
                    }
                    const cvec s0 = ref::random_state(n, rng);
                    const cvec m = ref::random_matrix(k, rng);
                    auto st = ref::make_state<T>(s0);
                    std::vector<size_t> t = listed;
                    cvec arg = m;
                    if (controlled) st.apply_control_gate(t, controls, arg, dagger);
                    else st.apply_gate(t, arg, dagger);
                    const std::string what = "k=" + std::to_string(k) + " controlled=" + std::to_string(controlled) +
                                             " dagger=" + std::to_string(dagger) + " " + ref::path_name(portable);
                    // The result is checked against the original list and matrix first; the checks
                    // after it concern what the call left in t and arg.
                    EXPECT_TRUE(ref::near(st.m_state, ref::apply(s0, listed, controls, adjoint_if(m, dagger)))) << what;
                    ASSERT_TRUE(std::is_sorted(t.begin(), t.end())) << what;
                    // On this road arg already holds the adjoint of the reordered matrix, so a
                    // second dagger recovers the gate that was passed. Controls are left out of
                    // the comparison below, since the pair consists of the targets and the matrix
                    // alone.
                    const bool avx2_road = !controlled && k >= 3 && k <= 5 && !portable;
                    // The returned pair names the gate that was passed, in the list's new order.
                    EXPECT_TRUE(ref::near(ref::apply(s0, t, {}, avx2_road && dagger ? ref::dagger(arg) : arg),
                                          ref::apply(s0, listed, {}, m)))
                        << what;
                }
    }
}

// The entries check before anything changes: the state and the caller's
// matrix stay as they were, and the message says what was wrong.
TYPED_TEST(NamedEntries, RefusedCallsChangeNothing) {
    using T = TypeParam;
    using S = QStateCPU<T>;
    std::mt19937_64 rng(34);
    const cvec s0 = ref::random_state(3, rng);
    // matrix_size is the length of the matrix handed to call, 0 for rows that use none, and
    // message must match the exception text in full.
    struct Bad {
        const char* what;
        std::function<void(S&, cvec&)> call;
        size_t matrix_size;
        std::string message;
    };
    // The rows that pass a matrix set dagger, so an entry that conjugated before checking would be
    // caught by the altered copy. The 9 entries given to _single_qubit_normal_unitary form a
    // perfect square, which conjugate_transpose_in_place would accept, so the entry needs its own
    // size check first.
    const std::vector<Bad> bad = {
        {"_X target", [](S& s, cvec&) { s._X(3); }, 0, "qubit 3 is out of range for 3 qubits"},
        {"_Y control", [](S& s, cvec&) { s._Y(0, {1, 9}); }, 0, "control qubit 9 is out of range for 3 qubits"},
        {"_U1 short", [](S& s, cvec& m) { s._U1(0, m, true); }, 2, "gate matrix has 2 entries, expected 4"},
        {"_RZ control", [](S& s, cvec& m) { s._RZ(0, m, true, {5}); }, 4, "control qubit 5 is out of range for 3 qubits"},
        {"_single short", [](S& s, cvec& m) { s._single_qubit_normal_unitary(1, m, true); }, 9,
         "gate matrix has 9 entries, expected 4"},
        {"_CNOT pair", [](S& s, cvec&) { s._CNOT(2, 2); }, 0, "the two qubits of a two-qubit gate are both 2"},
        {"_CU short", [](S& s, cvec& m) { s._CU(0, 1, m, true); }, 4, "gate matrix has 4 entries, expected 16"},
        {"_iSWAP control", [](S& s, cvec& m) { s._iSWAP(0, 1, m, true, {3}); }, 16,
         "control qubit 3 is out of range for 3 qubits"},
        {"_double second", [](S& s, cvec& m) { s._double_qubit_normal_unitary(0, 7, m, true); }, 16,
         "qubit 7 is out of range for 3 qubits"},
        {"_three count",
         [](S& s, cvec& m) {
             // 64 entries suit three qubits, which leaves the number of targets as the sole
             // mistake.
             std::vector<size_t> t{2, 0};
             s._three_qubit_gate(t, m, true, {});
         },
         64, "expected 3 target qubits, got 2"},
        {"apply_gate repeat",
         [](S& s, cvec& m) {
             // Three targets, all in range, with a matching 64-entry matrix: the repeat of qubit 1
             // is what must be refused.
             std::vector<size_t> t{1, 0, 1};
             s.apply_gate(t, m, true);
         },
         64, "repeated target qubit 1"},
        {"kind 14", [](S& s, cvec& m) { s.apply_single_gate(0, m, true, static_cast<GateType>(14)); }, 4,
         "Error: gate type: 14"},
        {"kind 5 on two", [](S& s, cvec& m) { s.apply_double_gate(0, 1, m, true, GateType::X); }, 16,
         "Error: gate type: 5"},
    };
    for (const auto& b : bad) {
        // A fresh state per row keeps one row's damage from reaching the next.
        auto st = ref::make_state<T>(s0);
        const cvec m = ref::random_matrix(1, rng);
        cvec arg(b.matrix_size);
        // Four random values are repeated to fill any length, so index 4 of a 9-entry matrix holds
        // m[0] again. Nonzero imaginary parts are what make an unwanted conjugation visible.
        for (size_t i = 0; i < arg.size(); ++i) arg[i] = m[i % m.size()];
        const cvec before = arg;
        try {
            b.call(st, arg);
            // Reached when the call throws nothing. An exception not derived from
            // std::runtime_error leaves the loop, and GoogleTest reports it as a failure without
            // running the remaining rows.
            ADD_FAILURE() << b.what;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), b.message) << b.what;
        }
        EXPECT_TRUE(ref::near(st.m_state, s0)) << b.what;
        EXPECT_EQ(arg, before) << b.what;
    }
    // The constructor records 3 qubits but allocates no amplitudes, so a gate before init_state or
    // restart must be refused rather than index an empty vector. Qubit 0 is in range, which leaves
    // the missing state as the reason.
    QStateCPU<T> empty(3);
    cvec no_matrix;
    try {
        empty._H(0, no_matrix);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the state holds 0 amplitudes, not 2^3; initialise it first");
    }
}

} // namespace
