// Drawing shots from a final state, 10^5 shots per iteration:
//  - MPSChain: a matrix-product state of 20 or 40 sites (layers of random
//    two-qubit gates on neighbours: depth 2 leaves bonds of 4, depth 6 of
//    64), every qubit sampled. At small bonds the draws themselves weigh.
//  - StateVector: a 20-qubit CPU state (RY on every qubit, then a CZ ladder),
//    every qubit measured; the outcome table and the counting are timed.
// The state is prepared before the clock starts: only the sampling is timed.
// Pin the team with OMP_NUM_THREADS (the MPS sampler splits the shots over
// the team; the state-vector sampler runs on the calling thread).
#include <benchmark/benchmark.h>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include "Brickwork.h"

#include <numeric>
#include <random>

using namespace Vantrel3;

namespace {

constexpr int kShots = 100000;

QCircuit brickwork(size_t n, int depth, uint64_t seed) { return bench_support::su4_brickwork(n, depth, seed); }

void BM_MPSChain(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    QuantumState<QStateMPS> vm;
    vm.set_optimize_status(false);
    vm.m_state.restart(n);
    vm.process_circuit(brickwork(n, int(st.range(1)), 11));
    vm.m_state.run_waiting_steps();
    std::vector<size_t> qubits(n);
    std::iota(qubits.begin(), qubits.end(), size_t(0));
    size_t ones = 0;
    for (auto _ : st) {
        const auto samples = vm.m_state.measure_all_noncollapsing(qubits, kShots);
        ones += samples.back()[0];
        benchmark::DoNotOptimize(samples.data());
    }
    benchmark::DoNotOptimize(ones);
    st.counters["max_bond"] = double(vm.m_state.max_bond_dimension());
    st.SetItemsProcessed(int64_t(st.iterations()) * kShots);
}

void BM_StateVector(benchmark::State& st) {
    const size_t n = 20;
    QCircuit c;
    for (size_t q = 0; q < n; ++q) c << RY(q, 0.2 + 0.13 * double(q));
    for (size_t q = 0; q + 1 < n; ++q) c << CZ(q, q + 1);
    QProg prog(c);
    for (size_t q = 0; q < n; ++q) prog << QMeasure(q, q);
    CPUQVM<double> vm;
    vm.run(prog, 1, NoiseModel()); // the final state and the measured qubits
    for (auto _ : st) {
        vm.m_result.counts.clear();
        vm.m_result.shots = 0;
        vm.measure_noncollapsing(kShots);
        benchmark::DoNotOptimize(vm.m_result.counts.size());
    }
    st.counters["outcomes"] = double(vm.m_result.counts.size());
    st.SetItemsProcessed(int64_t(st.iterations()) * kShots);
}

} // namespace

BENCHMARK(BM_MPSChain)->ArgNames({"sites", "depth"})->ArgsProduct({{20, 40}, {2, 6}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateVector)->Unit(benchmark::kMillisecond);
