// The CPU state's own roads for the contract's many-step operations
// (run_steps, add_pauli_sum, pauli_expectations, adopt_amplitudes) against
// the contract's plain road, which a back end without those members gets:
// every gate applied to whole states one at a time, every overlap through
// pauli_inner, every term through add_pauli_term or expectation. Small blocks
// make a 7-qubit state span many blocks whose qubits are gathered from all
// over the index.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/StepSweep.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;
using cd = std::complex<double>;

namespace {

// A back end with the concept's operations only: the free functions take
// their plain road on it.
template <class B> struct Plain {
    using real_type = typename B::real_type;
    // Holds the wrapped state and forwards to it. Giving this wrapper a run_steps, add_pauli_sum,
    // pauli_expectations or adopt_amplitudes of its own would take it off the plain road and leave
    // the tests comparing one road with itself.
    B b;
    size_t held_qubits() const { return b.held_qubits(); }
    void init_state(size_t n, const std::vector<cd>& a) { b.init_state(n, a); }
    void set_zero(size_t n) { b.set_zero(n); }
    void restart(size_t n) { b.restart(n); }
    void apply(const PreparedGate<real_type>& g) { b.apply(g); }
    bool apply_measure(size_t q, SampleStream& s) { return b.apply_measure(q, s); }
    void pmeasure(std::vector<size_t>& q, std::vector<double>& p) { b.pmeasure(q, p); }
    double squared_norm() const { return b.squared_norm(); }
    double expectation(const PreparedPauliTerm& t) const { return b.expectation(t); }
    // The two-state operations take another Plain and unwrap it, so the wrapped back end still
    // sees its own type on both sides.
    cd pauli_inner(const Plain& ket, const PreparedPauliTerm& t) const { return b.pauli_inner(ket.b, t); }
    void add_pauli_term(const Plain& in, const PreparedPauliTerm& t, cd c) { b.add_pauli_term(in.b, t, c); }
    cd inner_product(const Plain& o) const { return b.inner_product(o.b); }
    std::vector<cd> get_state_vector() { return b.get_state_vector(); }
};
static_assert(StateBackend<Plain<QStateCPU<double>>>);


// One step in the tests' own form, either a gate or an overlap. With overlap set, axis, target and
// projector count and gate is ignored; otherwise only gate and controls are read. contract_steps
// turns it into the contract's form.
struct Step {
    bool overlap = false;
    QGate gate = QGate(GateType::I, {0}, {}, {});
    std::vector<size_t> controls;
    char axis = 'Z';
    size_t target = 0;
    // A bit mask over qubits, not a qubit number: qubit 3 is the value 8, and 0 means no
    // projector.
    uint64_t projector = 0;
};

// Random gates of every kernel shape (named one-qubit kinds, real, diagonal
// and dense matrices, controlled forms, two-qubit blocks in both target
// orders, a three-qubit gate that runs on the whole states) and overlaps with
// and without a projector.
std::vector<Step> random_steps(size_t n, size_t count, std::mt19937& rng) {
    // Draws count steps from the caller's generator, so one seed gives one circuit. Needs n of at
    // least 3, because each step draws three different qubits even when its gate uses one.
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    // Values 0 to 14 choose gates and 15 to 17 choose overlaps, so about one step in six is an
    // overlap.
    std::uniform_int_distribution<int> pick(0, 17);
    std::vector<Step> steps;
    auto distinct = [&](size_t k) {
        std::vector<size_t> q;
        // Redraws on a duplicate, so targets and controls never coincide. The order is the order
        // of drawing, which is how a two-qubit gate gets its lower qubit sometimes first and
        // sometimes second. With k above n this would never end.
        while (q.size() < k) {
            const size_t c = qubit(rng);
            if (std::find(q.begin(), q.end(), c) == q.end()) q.push_back(c);
        }
        return q;
    };
    while (steps.size() < count) {
        Step s;
        const int p = pick(rng);
        const auto q = distinct(3);
        switch (p) {
        case 0: s.gate = H(q[0]); break;
        case 1: s.gate = X(q[0]); break;
        case 2: s.gate = Y(q[0]); break;
        case 3: s.gate = S(q[0]); break;
        case 4: s.gate = RX(q[0], angle(rng)); break;
        case 5: s.gate = RY(q[0], angle(rng)); break;
        case 6: s.gate = RZ(q[0], angle(rng)); break;
        case 7: s.gate = U3(q[0], angle(rng), angle(rng), angle(rng)); break;
        case 8: s.gate = CNOT(q[0], q[1]); break;
        case 9: s.gate = CZ(q[0], q[1]); break;
        case 10: s.gate = implement(GateType::CP, {q[0], q[1]}, {}, {angle(rng)}); break;
        case 11: s.gate = implement(GateType::ISWAP, {q[0], q[1]}, {}, {}); break;
        case 12: s.gate = implement(GateType::RXX, {q[0], q[1]}, {}, {angle(rng)}); break;
        case 13: s.gate = implement(GateType::TOFFOLI, {q[0], q[1], q[2]}, {}, {}); break;
        case 14:
            // A rotation under an extra control qubit.
            s.gate = RY(q[0], angle(rng));
            s.controls = {q[1]};
            break;
        default:
            s.overlap = true;
            // p of 15, 16 and 17 picks X, Y and Z.
            s.axis = "XYZ"[p - 15];
            s.target = q[0];
            // Only the Y overlap gets a projector. q[1] differs from q[0], so the mask never
            // covers the target; q[1] = 4 gives mask 16.
            s.projector = p == 16 ? uint64_t{1} << q[1] : 0;
            break;
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// Gaussian real and imaginary parts, then scaled to length one. std::norm is the squared
// magnitude, hence the square root at the division.
std::vector<cd> random_state(size_t n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::vector<cd> v(size_t{1} << n);
    double norm = 0.0;
    for (auto& a : v) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : v) a /= std::sqrt(norm);
    return v;
}

// What a run leaves behind: both final states and the overlap values by slot. Two roads agree when
// all three agree.
struct Outcome {
    std::vector<cd> first, second, overlaps;
};

// The steps of the contract, slots numbered in order.
std::vector<RunStep<double>> contract_steps(const std::vector<Step>& steps, size_t n, size_t& slots) {
    // Slots count overlaps only, not steps: gate, overlap, gate, overlap gets slots 0 and 1 and
    // leaves slots at 2, the size the caller must give the overlap buffer.
    std::vector<RunStep<double>> out;
    PreparedGate<double> g;
    slots = 0;
    for (const auto& step : steps) {
        if (step.overlap) {
            out.push_back(RunStep<double>::of_overlap(step.axis, static_cast<uint32_t>(step.target), step.projector,
                                                      slots++));
            continue;
        }
        // The same g is refilled for each gate, so a pushed step must not depend on g once of_gate
        // has returned.
        prepare_gate(step.gate, false, step.controls, n, g);
        out.push_back(RunStep<double>::of_gate(g));
    }
    return out;
}

// run_steps on two states of back end B made from a and b.
template <class B>
Outcome run_on(const std::vector<Step>& steps, size_t n, const std::vector<cd>& a, const std::vector<cd>& b) {
    // The type B alone decides the road: the free run_steps called below is the same for both, and
    // everything else in the comparison stays equal.
    B s, t;
    s.init_state(n, a);
    t.init_state(n, b);
    size_t slots = 0;
    const auto list = contract_steps(steps, n, slots);
    Outcome out;
    // The buffer must have a place for each slot before the run, since run_steps refuses one that
    // is too small.
    out.overlaps.assign(slots, 0.0);
    run_steps(s, &t, list, out.overlaps);
    out.first = s.get_state_vector();
    out.second = t.get_state_vector();
    return out;
}

// The expected values: the same state class behind Plain, so each step goes through the
// single-operation members.
Outcome reference(const std::vector<Step>& steps, size_t n, const std::vector<cd>& a, const std::vector<cd>& b) {
    return run_on<Plain<QStateCPU<double>>>(steps, n, a, b);
}

// The road under test: the state's own run_steps, under whatever block size, kernel path and
// thread count the caller has set.
Outcome blocked(const std::vector<Step>& steps, size_t n, const std::vector<cd>& a, const std::vector<cd>& b) {
    return run_on<QStateCPU<double>>(steps, n, a, b);
}

void expect_close(const std::vector<cd>& got, const std::vector<cd>& want, const std::string& what) {
    // A size mismatch ends the helper before any entry is read out of range. ASSERT leaves only
    // this function, so the caller goes on to its next comparison and one bad state does not hide
    // the others.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].real(), want[i].real(), 1e-12) << what << " entry " << i;
        ASSERT_NEAR(got[i].imag(), want[i].imag(), 1e-12) << what << " entry " << i;
    }
}

// Sets the block size for a scope. The setting is global, and the destructor's 0 puts the default
// back, which the test at default block sizes relies on.
struct BlockSize {
    explicit BlockSize(unsigned q) { sweep::set_block_qubits_for_tests(q); }
    ~BlockSize() { sweep::set_block_qubits_for_tests(0); }
};

// Forces the portable kernels for a scope when on is true. The destructor switches forcing off
// rather than restoring an earlier value, so these guards do not nest.
struct Portable {
    explicit Portable(bool on) { detail::force_portable_kernels(on); }
    ~Portable() { detail::force_portable_kernels(false); }
};

} // namespace

TEST(StepSweep, BlockedRunsMatchThePlainRoad) {
    const size_t n = 7;
    std::mt19937 rng(2024);
    const auto steps = random_steps(n, 160, rng);
    const auto a = random_state(n, rng), b = random_state(n, rng);
    // Computed once, before any guard exists, so each block size and kernel path is held against
    // the same result.
    const Outcome want = reference(steps, n, a, b);
    // Blocks of 4 and 5 qubits (gathered rows), and the whole state as one block.
    for (unsigned block : {4u, 5u, 10u}) {
        for (bool portable : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(block) + (portable ? " portable" : " wide"));
            // Both guards must exist before blocked runs, and they end with each pass, so no
            // setting leaks into the next combination.
            BlockSize size(block);
            Portable path(portable);
            const Outcome got = blocked(steps, n, a, b);
            expect_close(got.first, want.first, "first state");
            expect_close(got.second, want.second, "second state");
            expect_close(got.overlaps, want.overlaps, "overlaps");
        }
    }
}

TEST(StepSweep, RandomCircuitsAtTheDefaultBlockSizes) {
    // States below, at and above one default block, each with its own circuit.
    for (size_t n : {3, 10, 12}) {
        SCOPED_TRACE("qubits " + std::to_string(n));
        // Seeding with n makes each size's circuit repeatable by itself, whatever other sizes are
        // in the list.
        std::mt19937 rng(static_cast<unsigned>(n));
        const auto steps = random_steps(n, 200, rng);
        const auto a = random_state(n, rng), b = random_state(n, rng);
        const Outcome want = reference(steps, n, a, b);
        const Outcome got = blocked(steps, n, a, b);
        expect_close(got.first, want.first, "first state");
        expect_close(got.second, want.second, "second state");
        expect_close(got.overlaps, want.overlaps, "overlaps");
    }
}

TEST(StepSweep, OverlapsDoNotDependOnTheThreadCount) {
    const size_t n = 9;
    std::mt19937 rng(77);
    const auto steps = random_steps(n, 120, rng);
    const auto a = random_state(n, rng), b = random_state(n, rng);
    // Blocks of 4 qubits cut the 9-qubit state into 32 blocks, enough to share out among four
    // threads.
    BlockSize size(4);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const Outcome one = blocked(steps, n, a, b);
    omp_set_num_threads(4);
    // The flag and the thread count are process-wide; both are put back below, or later tests
    // would inherit them.
    parallel::detail::always_team().store(true);
    const Outcome four = blocked(steps, n, a, b);
    parallel::detail::always_team().store(false);
    omp_set_num_threads(saved);
    // Exact equality on purpose. Floating-point sums depend on how they are grouped, so this holds
    // only if the grouping is the same for one thread and four. A tolerance would hide a sum split
    // by thread.
    EXPECT_EQ(one.overlaps, four.overlaps);
    EXPECT_EQ(one.first, four.first);
}

// One state runs the gates only; an overlap needs a second state and a slot;
// states of different sizes are refused. The same on both roads, nothing run.
template <class B> void one_state_and_refusals() {
    const size_t n = 6;
    std::mt19937 rng(5);
    auto steps = random_steps(n, 80, rng);
    // Overlaps are dropped because the first run has no second state. The list then uses no slots,
    // which is why the empty vector passed below is accepted.
    std::vector<Step> gates;
    for (auto& s : steps)
        if (!s.overlap) gates.push_back(s);
    const auto a = random_state(n, rng);
    BlockSize size(4);
    QStateCPU<double> want;
    B got;
    want.init_state(n, a);
    got.init_state(n, a);
    size_t slots = 0;
    auto list = contract_steps(gates, n, slots);
    for (const auto& s : list) want.apply(s.gate);
    std::vector<cd> none;
    run_steps(got, nullptr, list, none);
    const std::vector<cd> after = got.get_state_vector();
    expect_close(after, want.current_state(), "state");

    // Starts again from a, because get_state_vector may hand the state's storage away and because
    // the last check compares with a.
    got.init_state(n, a);
    // The overlap comes after all the gates, so a road that noticed the problem only on reaching
    // it would already have changed the state.
    list.push_back(RunStep<double>::of_overlap('X', 0, 0, 0));
    // One value is enough for slot 0, so the missing second state is the only reason for this
    // refusal. Each refusal below likewise breaks one rule alone.
    std::vector<cd> values(1);
    EXPECT_THROW(run_steps(got, nullptr, list, values), std::runtime_error);
    B other;
    other.init_state(n, a);
    std::vector<cd> too_few;
    EXPECT_THROW(run_steps(got, &other, list, too_few), std::runtime_error);
    B smaller;
    smaller.init_state(n - 1, {});
    EXPECT_THROW(run_steps(got, &smaller, list, values), std::runtime_error);
    // Still exactly a after three refusals: the checks come before the first gate.
    EXPECT_EQ(got.get_state_vector(), a);
}

TEST(StepSweep, OneStateRunsGatesOnlyAndOverlapsNeedTwo) {
    one_state_and_refusals<QStateCPU<double>>();
    one_state_and_refusals<Plain<QStateCPU<double>>>();
}

// Terms with every letter, projectors, the identity and complex coefficients;
// several share their flip mask.
std::vector<PreparedPauliTerm> some_terms() {
    // The highest qubit used is 5, so the states need at least 6 qubits.
    std::vector<PreparedPauliTerm> terms;
    auto add = [&](PreparedPauliTerm t, cd c) {
        t.coefficient = c;
        terms.push_back(std::move(t));
    };
    add(letter_term('X', 0), {0.5, 0.0});
    add(letter_term('Y', 3), {-0.25, 0.75});
    add(letter_term('Z', 5, uint64_t{1} << 2), {1.5, 0.0});
    add(letter_term('Y', 1, (uint64_t{1} << 4) | 1), {0.0, -1.0});
    PreparedPauliTerm xyz = letter_term('X', 2);  // X2 Y4 Z5: Y and X share the flip mask of X2 X4
    // Masks and summary fields are edited by hand and must agree. Y sets its bit in both x and z,
    // so x = 4 + 16 = 20 and z = 16 + 32 = 48, with one Y counted and qubit 5 the highest.
    xyz.x |= uint64_t{1} << 4;
    xyz.z |= (uint64_t{1} << 4) | (uint64_t{1} << 5);
    xyz.y_count = 1;
    xyz.pivot = xyz.highest = 5;
    xyz.letters = {{2, 'X'}, {4, 'Y'}, {5, 'Z'}};
    add(xyz, {0.3, 0.2});
    PreparedPauliTerm xx = letter_term('X', 2);
    // Again x = 20, with z left empty: the same flips as the term before but different signs, so a
    // sum that groups by flip mask must keep the two apart.
    xx.x |= uint64_t{1} << 4;
    xx.pivot = xx.highest = 4;
    xx.letters = {{2, 'X'}, {4, 'X'}};
    add(xx, {-0.7, 0.0});
    add(PreparedPauliTerm{}, {2.0, -0.5});
    return terms;
}

TEST(PauliRoads, SumOfTermsMatchesTermByTerm) {
    const size_t n = 6;
    std::mt19937 rng(31);
    const auto in = random_state(n, rng), start = random_state(n, rng);
    const auto terms = some_terms();
    Plain<QStateCPU<double>> pin, pout;
    pin.init_state(n, in);
    // The output starts from a random state, not zero, so a road that overwrites instead of adding
    // is caught.
    pout.init_state(n, start);
    add_pauli_sum(pout, pin, terms);
    const auto want = pout.get_state_vector();
    for (int threads : {0, 1}) {
        QStateCPU<double> sin, sout;
        sin.init_state(n, in);
        sout.init_state(n, start);
        add_pauli_sum(sout, sin, terms, threads);
        expect_close(sout.current_state(), want, "double, threads " + std::to_string(threads));
    }
    QStateCPU<float> fin, fout;
    fin.init_state(n, in);
    fout.init_state(n, start);
    add_pauli_sum(fout, fin, terms);
    const auto got = fout.get_state_vector();
    // Single precision carries about seven digits, hence the looser bound than in the double runs.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-5) << i;
    QStateCPU<double> same, smaller;
    same.init_state(n, in);
    smaller.init_state(n - 1, {});
    // Output and input must be different states: each output entry is built from input entries at
    // other indices, which an in-place sum would already have changed.
    EXPECT_THROW(add_pauli_sum(same, same, terms), std::runtime_error);
    EXPECT_THROW(add_pauli_sum(smaller, same, terms), std::runtime_error);
    EXPECT_EQ(same.current_state(), in);
}

TEST(PauliRoads, GroupedExpectationsMatchOneTermAtATime) {
    const size_t n = 6;
    std::mt19937 rng(8);
    const auto a = random_state(n, rng);
    std::vector<PreparedPauliTerm> terms = some_terms();
    for (auto& t : terms) t.projector = 0;  // expectations read the letters only
    Plain<QStateCPU<double>> plain;
    plain.init_state(n, a);
    const auto want = pauli_expectations(plain, terms);
    for (int threads : {1, 4}) {
        QStateCPU<double> s;
        s.init_state(n, a);
        const auto got = pauli_expectations(s, terms, threads);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-13) << "term " << i;
    }
}

TEST(PauliRoads, AdoptedAmplitudesAreTakenOverAndGivenBack) {
    std::vector<cd> v{{0.6, 0.0}, {0.0, 0.8}, {0.0, 0.0}, {0.0, 0.0}};
    const std::vector<cd> copy = v;
    // Taken before the move, to show below that the same buffer travels into the state and out
    // again.
    const cd* data = v.data();
    QStateCPU<double> s;
    adopt_amplitudes(s, std::move(v));
    EXPECT_EQ(s.held_qubits(), 2u);
    EXPECT_EQ(s.current_state().data(), data);  // no copy
    // Index 0 has qubit 0 clear and counts +0.36; index 1 has it set and counts -0.64, giving
    // -0.28.
    EXPECT_NEAR(s.expectation(letter_term('Z', 0)), 0.36 - 0.64, 1e-15);
    // This hands the buffer itself out, so whatever reads s has to come before it.
    const auto back = s.get_state_vector();
    EXPECT_EQ(back.data(), data);
    EXPECT_EQ(back, copy);

    Plain<QStateCPU<double>> p;  // the plain road initialises from them
    adopt_amplitudes(p, std::vector<cd>(copy));
    EXPECT_EQ(p.get_state_vector(), copy);
    // Lengths that are not a power of two, zero among them, match no number of qubits.
    for (size_t len : {0, 3, 6}) EXPECT_THROW(adopt_amplitudes(s, std::vector<cd>(len)), std::runtime_error) << len;
}

TEST(PauliRoads, InnerProductOnTheCallingThreadMatchesTheTeam) {
    std::mt19937 rng(12);
    const size_t n = 11;  // above the size where the team's sum splits the work
    const auto a = random_state(n, rng), b = random_state(n, rng);
    QStateCPU<double> s, t;
    s.init_state(n, a);
    t.init_state(n, b);
    // The last argument is the thread limit: 0 leaves it to the team, 1 keeps the sum on the
    // calling thread. The two may group the additions differently, so they are compared with a
    // tolerance.
    const cd team = inner_product(s, t, 0), alone = inner_product(s, t, 1);
    EXPECT_NEAR(std::abs(team - alone), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(alone - s.inner_product(t)), 0.0, 1e-14);
    Plain<QStateCPU<double>> p, q;
    p.init_state(n, a);
    q.init_state(n, b);
    // Exact, because Plain forwards to this very inner_product and the thread limit changes
    // nothing there.
    EXPECT_EQ(inner_product(p, q, 1), s.inner_product(t));
    QStateCPU<double> smaller;
    smaller.init_state(n - 1, {});
    EXPECT_THROW(inner_product(s, smaller, 1), std::runtime_error);
}

TEST(StepSweep, PreparedStepsRunAgainAndMatchThePlainRoad) {
    const size_t n = 8;
    std::mt19937 rng(99);
    const auto steps = random_steps(n, 120, rng);
    size_t slots = 0;
    const auto list = contract_steps(steps, n, slots);
    // Declared before preparing and alive through both passes, so the steps are prepared and run
    // under the same block size.
    BlockSize size(5);
    const auto prepared = prepare_steps<QStateCPU<double>>(list);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        // New states on each pass: a prepared list that kept anything from the first run would
        // fail the second.
        const auto a = random_state(n, rng), b = random_state(n, rng);
        const Outcome want = reference(steps, n, a, b);
        QStateCPU<double> s, t;
        s.init_state(n, a);
        t.init_state(n, b);
        std::vector<cd> overlaps(slots);
        run_steps(s, &t, prepared, overlaps);
        expect_close(s.current_state(), want.first, "first state");
        expect_close(t.current_state(), want.second, "second state");
        expect_close(overlaps, want.overlaps, "overlaps");
    }
    // A back end without a form of its own keeps the steps as they are.
    const auto plain = prepare_steps<Plain<QStateCPU<double>>>(list);
    // The same address means no copy was made, so list must outlive plain.
    EXPECT_EQ(plain.data(), list.data());
}
