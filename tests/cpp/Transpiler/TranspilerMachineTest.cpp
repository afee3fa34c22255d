// The CPU machine's transpile step: programs over 10 qubits run through it
// and give the same state and counts as when run as written.
#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "TranspileReference.h"
#include "TestSupport.h"
#include "QuantumMachine/BlockRoad.h"

using Vantrel3::test_support::fuse_program_for_run;

using namespace Vantrel3;
namespace tr = transpile_reference;

namespace {

struct Machine : QuantumState<QStateCPU<double>> {
    QResult& run(QProg prog, size_t shots, RunPreparation prep) {
        run_program(*this, std::move(prog), shots, NoiseModel(), prep);
        return m_result;
    }
};

QProg qft(size_t n) {
    QProg p;
    for (size_t i = 0; i < n; ++i) {
        p << H(i);
        for (size_t j = i + 1; j < n; ++j) p << QGate(GateType::CP, {j, i}, {M_PI / double(size_t(1) << (j - i))});
    }
    return p;
}

} // namespace

TEST(TranspilerMachine, SameStateAndCountsWithAndWithoutTheStep) {
    for (size_t n : {12, 14, 16}) {
        QProg p = n == 14 ? qft(n) : tr::random_program(n, 6 * n, unsigned(n));
        // A program of one- and two-qubit gates: the step merges its blocks.
        const QProg stepped = fuse_program_for_run(p);
        EXPECT_LT(stepped.gate_operations(false).size(), p.gate_operations(false).size()) << n;
        for (size_t q = 0; q < 4; ++q) p << QMeasure(q, q);
        Machine a, b;
        Vantrel3::detail::seed_random_generator19937(test_seed(17));
        const QResult ra = a.run(p, 500, RunPreparation::TranspileAndFuse);
        Vantrel3::detail::seed_random_generator19937(test_seed(17));
        const QResult rb = b.run(p, 500, RunPreparation::AsWritten);
        ASSERT_EQ(ra.state.size(), rb.state.size());
        double diff = 0;
        for (size_t i = 0; i < ra.state.size(); ++i) diff = std::max(diff, std::abs(ra.state[i] - rb.state[i]));
        EXPECT_LT(diff, 1e-10) << n;
        // Fusion may reorder measurements of different qubits, which changes
        // which outcome a given draw lands on: the counts are compared with
        // the outcome probabilities of the (equal) states instead.
        std::map<std::string, double> probs;
        for (size_t i = 0; i < rb.state.size(); ++i) {
            std::string key;
            for (size_t q = 4; q-- > 0;) key += ((i >> q) & 1u) ? '1' : '0';
            probs[key] += std::norm(rb.state[i]);
        }
        // Six tables (three sizes, two roads) share the test's rate.
        for (const QResult* r : {&ra, &rb}) {
            const std::map<std::string, size_t> counts(r->counts.begin(), r->counts.end());
            EXPECT_EQ(counts_misfit(counts, probs, 500, kSamplingFalseAlarm / 6), "") << n;
        }
    }
}

TEST(TranspilerMachine, ProgramsTheStepCannotTakeRunAsWritten) {
    // Own read-out tables would not survive the trip through the graph.
    QProg p = tr::random_program(11, 40, 3);
    QMeasure m(0, 0);
    m.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    p << m;
    const QProg out = fuse_program_for_run(p);
    bool found = false;
    for (const auto& op : out.ops)
        if (const auto* mm = std::get_if<QMeasure>(&op)) found = mm->get_read_out_probs()[0][0] == 0.9;
    EXPECT_TRUE(found);
}

TEST(TranspilerMachine, ProgramsWithoutMergeableBlocksSkipTheStep) {
    // A CNOT ladder between rotation layers: no pair meets twice in a row,
    // so the step would change nothing and the road is plain fusion.
    QProg p;
    for (int layer = 0; layer < 3; ++layer) {
        for (size_t q = 0; q < 12; ++q) p << RY(q, 0.1 * double(q + layer));
        for (size_t q = 0; q + 1 < 12; ++q) p << CNOT(q, q + 1);
    }
    EXPECT_EQ(fuse_program_for_run(p).tarvikir(), p.collect_nq_blocks(4).tarvikir());
}
