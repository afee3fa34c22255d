// The CPU machine's road with gates on three to five qubits: the transpile
// step unrolls them before fusion, and the state is the one of the program
// as written.
#include <gtest/gtest.h>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "TranslationTestUtil.h"
#include "QuantumMachine/BlockRoad.h"

using Vantrel3::test_support::fuse_program_for_run;

using namespace Vantrel3;
using K = GateType;

namespace {

// Derives from the CPU state so that a test can call run_program with a chosen preparation. The
// returned reference points into the machine, so callers copy the result.
struct Machine : QuantumState<QStateCPU<double>> {
    QResult& run(QProg prog, size_t shots, RunPreparation prep) {
        run_program(*this, std::move(prog), shots, NoiseModel(), prep);
        return m_result;
    }
};

} // namespace

TEST(TranslationMachineTest, WideGatesRunTheSameWithAndWithoutTheStep) {
    const size_t n = 11;
    QProg p;
    // Gives each qubit its own RZ angle, from 0.1 to 1.1, so that a gate on the wrong qubit
    // changes the amplitudes.
    for (size_t q = 0; q < n; ++q) p << H(q) << RZ(q, 0.1 * double(q + 1));
    p << implement(K::TOFFOLI, {0, 5, 10}, {}, {}) << X(3).control({1, 7}) << X(9).control({2, 4, 6})
      << RY(4, 0.7).control({3, 10}) << SWAP(2, 6).control({5}) << U3(8, 0.3, 0.4, 0.5).control({9, 0}).dagger()
      << CZ(1, 2).control({3, 4}) << implement(K::RZZ, {6, 7}, {8}, {0.9});
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    const QProg stepped = fuse_program_for_run(p);
    for (const auto& g : stepped.gate_operations(false)) EXPECT_LE(g.qubits_num(), 4u);
    // Fusion must save more gates than unrolling adds.
    EXPECT_LT(stepped.gate_operations(false).size(), p.gate_operations(false).size());
    // Two machines keep one run from starting in the state the other left.
    Machine a, b;
    const QResult ra = a.run(p, 1, RunPreparation::TranspileAndFuse);
    const QResult rb = b.run(p, 1, RunPreparation::AsWritten);
    // The loop below indexes both states by the size of the first.
    ASSERT_EQ(ra.state.size(), rb.state.size());
    double diff = 0;
    // Compares amplitudes directly, so a global phase counts as a difference.
    for (size_t i = 0; i < ra.state.size(); ++i) diff = std::max(diff, std::abs(ra.state[i] - rb.state[i]));
    EXPECT_LT(diff, 1e-9);
}
