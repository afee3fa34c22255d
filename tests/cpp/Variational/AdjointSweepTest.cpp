// The blocked sweep of the adjoint estimator against the plain road: every
// gate applied to whole states one at a time, every overlap through the
// back end's pauli_inner. Small blocks make a 7-qubit state span many blocks
// whose qubits are gathered from all over the index.
#include <gtest/gtest.h>
#include <omp.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Pauli/PauliMasks.h"
#include "Variational/AdjointSweep.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;
using cd = std::complex<double>;

namespace {

// One entry of a random sequence. The overlap flag decides which fields count: a gate step reads
// gate and controls, an overlap step reads axis, target and projector. The fields of the other
// kind keep their defaults and are ignored.
struct Step {
    bool overlap = false;
    QGate gate = QGate(GateType::I, {0}, {}, {});
    std::vector<size_t> controls;
    char axis = 'Z';
    size_t target = 0;
    // Bit mask over qubits, not a qubit number: a projector on qubit 3 is stored as 8, and 0
    // stands for no projector.
    uint64_t projector = 0;
};

// Random gates of every kernel shape (named one-qubit kinds, real, diagonal
// and dense matrices, controlled forms, two-qubit blocks in both target
// orders, a three-qubit gate that runs on the whole states) and overlaps with
// and without a projector.
std::vector<Step> random_steps(size_t n, size_t count, std::mt19937& rng) {
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<int> pick(0, 17);
    std::vector<Step> steps;
    // Draws by rejection, so the k qubits differ and come in random order, which gives two-qubit
    // gates both target orders. It ends only if k is at most n; with 3 qubits asked for, n must be
    // 3 or more.
    auto distinct = [&](size_t k) {
        std::vector<size_t> q;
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
        // Picks 15, 16 and 17 land here and index "XYZ" from 0, so 15 gives X, 16 gives Y and 17
        // gives Z. The projector goes with pick 16 alone, that is with Y overlaps, and sits on
        // q[1], which differs from the target q[0]. A new gate case must move both this offset and
        // the upper bound of pick.
        default:
            s.overlap = true;
            s.axis = "XYZ"[p - 15];
            s.target = q[0];
            s.projector = p == 16 ? uint64_t{1} << q[1] : 0;
            break;
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// Independent Gaussian parts leave no amplitude special, so a misplaced one shows up. std::norm
// gives the squared magnitude, hence the square root in the division that brings the state to
// length 1.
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

struct Outcome {
    std::vector<cd> first, second, overlaps;
};

// Both states take every gate before the next step is looked at, so an overlap sees them at the
// same point of the sequence. Overlaps are pushed in step order, and blocked() numbers its slots
// in the same order, which lets the two lists be compared entry by entry.
Outcome reference(const std::vector<Step>& steps, size_t n, const std::vector<cd>& a, const std::vector<cd>& b) {
    QStateCPU<double> s, t;
    s.init_state(n, a);
    t.init_state(n, b);
    Outcome out;
    PreparedGate<double> g;
    for (const auto& step : steps) {
        if (step.overlap) {
            out.overlaps.push_back(t.pauli_inner(s, detail::single_letter_term(step.axis, step.target, step.projector)));
            continue;
        }
        prepare_gate(step.gate, false, step.controls, n, g);
        s.apply(g);
        t.apply(g);
    }
    out.first = s.current_state();
    out.second = t.current_state();
    return out;
}

// Runs the same steps as reference(), but in two phases: first the whole list of ops is built,
// then one sweep takes both states through it. Nothing touches s or t until run, so the overlaps
// have to be taken in the middle of the sweep, at their place among the gates.
Outcome blocked(const std::vector<Step>& steps, size_t n, const std::vector<cd>& a, const std::vector<cd>& b) {
    QStateCPU<double> s, t;
    s.init_state(n, a);
    t.init_state(n, b);
    std::vector<sweep::Op> ops;
    PreparedGate<double> g;
    size_t slots = 0;
    for (const auto& step : steps) {
        if (step.overlap) {
            // The slot is the position of the result in out.overlaps. Counting up from 0 makes the
            // third overlap of the sequence write entry 2, wherever it ends up after fusing.
            ops.push_back(sweep::overlap_op(step.axis, static_cast<uint32_t>(step.target), step.projector, slots++));
            continue;
        }
        // g is overwritten by the next gate before the sweep starts, so this pattern needs ops
        // that do not lean on g once they are made.
        prepare_gate(step.gate, false, step.controls, n, g);
        ops.push_back(sweep::gate_op(g));
    }
    sweep::fuse_overlaps(ops);
    Outcome out;
    // The result list must have its full length before run, since the ops address it by slot
    // number.
    out.overlaps.assign(slots, 0.0);
    sweep::run(ops, s, &t, out.overlaps);
    out.first = s.current_state();
    out.second = t.current_state();
    return out;
}

// The size check comes first because the loop indexes both vectors by the length of got. A failed
// ASSERT leaves just this function, at the first bad entry, so the caller still goes on to its
// next comparison. The tolerance leaves room for rounding where the two roads add in a different
// order.
void expect_close(const std::vector<cd>& got, const std::vector<cd>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i].real(), want[i].real(), 1e-12) << what << " entry " << i;
        ASSERT_NEAR(got[i].imag(), want[i].imag(), 1e-12) << what << " entry " << i;
    }
}

// Ties the block size to a scope, so it is reset even when a test leaves early. The destructor
// sets 0 rather than the earlier value, so an inner BlockSize does not bring back an outer one.
struct BlockSize {
    explicit BlockSize(unsigned q) { sweep::set_block_qubits_for_tests(q); }
    ~BlockSize() { sweep::set_block_qubits_for_tests(0); }
};

// Same scope guard for the kernel choice. It ends with the flag off, whatever it was before.
struct Portable {
    explicit Portable(bool on) { detail::force_portable_kernels(on); }
    ~Portable() { detail::force_portable_kernels(false); }
};

} // namespace

// The reference is computed once, before any guard is set, so the portable passes are also held
// against the kernels chosen by default. With 7 qubits a state has 128 amplitudes: blocks of 4
// qubits cut it into 8 pieces, blocks of 5 into 4.
TEST(AdjointSweep, BlockedRunsMatchGateByGate) {
    const size_t n = 7;
    std::mt19937 rng(2024);
    const auto steps = random_steps(n, 160, rng);
    const auto a = random_state(n, rng), b = random_state(n, rng);
    const Outcome want = reference(steps, n, a, b);
    // Blocks of 4 and 5 qubits (gathered rows), and the whole state as one block.
    for (unsigned block : {4u, 5u, 10u}) {
        for (bool portable : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(block) + (portable ? " portable" : " wide"));
            BlockSize size(block);
            Portable path(portable);
            const Outcome got = blocked(steps, n, a, b);
            expect_close(got.first, want.first, "first state");
            expect_close(got.second, want.second, "second state");
            expect_close(got.overlaps, want.overlaps, "overlaps");
        }
    }
}

// Compares with exact equality, not a tolerance: floating-point sums depend on the order of
// adding, so partial sums over the blocks must be combined in an order that does not change with
// the threads. 9 qubits in blocks of 4 make 32 blocks, enough to share among four threads.
TEST(AdjointSweep, OverlapsDoNotDependOnTheThreadCount) {
    const size_t n = 9;
    std::mt19937 rng(77);
    const auto steps = random_steps(n, 120, rng);
    const auto a = random_state(n, rng), b = random_state(n, rng);
    BlockSize size(4);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const Outcome one = blocked(steps, n, a, b);
    omp_set_num_threads(4);
    parallel::detail::always_team().store(true);
    const Outcome four = blocked(steps, n, a, b);
    parallel::detail::always_team().store(false);
    // The thread count and the team flag outlive this test, so both are put back before the
    // checks.
    omp_set_num_threads(saved);
    EXPECT_EQ(one.overlaps, four.overlaps);
    EXPECT_EQ(one.first, four.first);
}

// Gates alone may run with a null second state and an empty result list. The overlap added at the
// end has a slot to write to, so the absent second state is what must make run throw.
TEST(AdjointSweep, OneStateRunsGatesOnlyAndOverlapsNeedTwo) {
    const size_t n = 6;
    std::mt19937 rng(5);
    auto steps = random_steps(n, 80, rng);
    std::vector<Step> gates;
    for (auto& s : steps)
        if (!s.overlap) gates.push_back(s);
    const auto a = random_state(n, rng);
    BlockSize size(4);
    QStateCPU<double> want, got;
    want.init_state(n, a);
    got.init_state(n, a);
    std::vector<sweep::Op> ops;
    PreparedGate<double> g;
    for (const auto& s : gates) {
        prepare_gate(s.gate, false, s.controls, n, g);
        want.apply(g);
        ops.push_back(sweep::gate_op(g));
    }
    std::vector<cd> none;
    sweep::run(ops, got, nullptr, none);
    expect_close(got.current_state(), want.current_state(), "state");

    ops.push_back(sweep::overlap_op('X', 0, 0, 0));
    std::vector<cd> values(1);
    EXPECT_THROW(sweep::run(ops, got, nullptr, values), std::runtime_error);
}
