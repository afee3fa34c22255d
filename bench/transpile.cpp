// The CPU machine's transpile step on programs of 12 to 24 qubits (random
// circuits and the QFT), 1000 shots:
//  - BM_TranspileStep: the step alone (default passes, level 2, no topology).
//  - BM_RunStepAndFusion: the machine's road over 10 qubits (step, fusion, run).
//  - BM_RunFusionOnly: the same run with fusion alone, the road without the step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Transpiler/Transpiler.h"

using namespace Vantrel3;

namespace {

constexpr size_t kShots = 1000;

// Seeding with n makes the program a function of n and depth, so the three benchmarks work on the
// same circuit at each size.
QProg random_program(size_t n, size_t depth) {
    std::mt19937 rng{static_cast<unsigned>(n)};
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QProg p;
    for (size_t d = 0; d < depth; ++d) {
        for (size_t q = 0; q < n; ++q) p << U4(q, angle(rng), angle(rng), angle(rng), angle(rng));
        std::vector<size_t> order(n);
        for (size_t q = 0; q < n; ++q) order[q] = q;
        std::shuffle(order.begin(), order.end(), rng);
        // Neighbours in the shuffled order form disjoint pairs, and an odd n leaves the last qubit
        // out. For n = 12 a layer has 12 U4 and 6 pairs of 3 gates, 30 in all, so 10 layers give
        // 300 gates before the measurements.
        for (size_t k = 0; k + 1 < n; k += 2) p << CNOT(order[k], order[k + 1]) << RZ(order[k + 1], angle(rng))
                                                 << CNOT(order[k], order[k + 1]);
    }
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

QProg qft_program(size_t n) {
    QProg p;
    for (size_t i = 0; i < n; ++i) {
        p << H(i);
        // The angle halves with each step of distance: pi/2 for j = i + 1, pi/4 for j = i + 2. For
        // n = 12 this makes 66 CP gates beside 12 H; no swaps follow to reverse the qubit order.
        for (size_t j = i + 1; j < n; ++j) p << QGate(GateType::CP, {j, i}, {M_PI / std::pow(2.0, double(j - i))});
    }
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

QProg program(int kind, size_t n) { return kind == 0 ? random_program(n, 10) : qft_program(n); }

// Passes itself to run_program so that a benchmark can choose the preparation; the result is then
// read from m_result.
struct Machine : QuantumState<QStateCPU<double>> {
    void run(QProg prog, RunPreparation prep) { run_program(*this, std::move(prog), kShots, NoiseModel(), prep); }
};

void BM_TranspileStep(benchmark::State& state) {
    const QProg prog = program(int(state.range(0)), size_t(state.range(1)));
    size_t out = 0;
    for (auto _ : state) {
        Transpiler t;
        out = t.transpile(prog, {}, {}, 2, {}).gate_operations(false).size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["gates_in"] = double(prog.gate_operations(false).size());
    state.counters["gates_out"] = double(out);
}

void BM_RunStepAndFusion(benchmark::State& state) {
    const QProg prog = program(int(state.range(0)), size_t(state.range(1)));
    for (auto _ : state) {
        // A new machine per iteration carries nothing over from the run before; its construction
        // is part of the measured time.
        Machine vm;
        vm.run(prog, RunPreparation::TranspileAndFuse);
        benchmark::DoNotOptimize(vm.m_result.counts.size());
    }
}

void BM_RunFusionOnly(benchmark::State& state) {
    const QProg prog = program(int(state.range(0)), size_t(state.range(1)));
    for (auto _ : state) {
        Machine vm;
        // The fusion is called inside the loop so that its cost counts, as it does in
        // BM_RunStepAndFusion. AsWritten goes with it because the blocks are already collected
        // here.
        vm.run(prog.collect_nq_blocks(4), RunPreparation::AsWritten);
        benchmark::DoNotOptimize(vm.m_result.counts.size());
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    // The order of the pair matters: kind is read as range(0) and n as range(1). Two kinds and
    // four sizes give eight runs per benchmark.
    for (int kind : {0, 1})
        for (int n : {12, 16, 20, 24}) b->Args({kind, n});
    b->ArgNames({"qft", "n"});
}

} // namespace

BENCHMARK(BM_TranspileStep)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunStepAndFusion)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunFusionOnly)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
