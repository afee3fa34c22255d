// Noisy runs walked shot by shot: a 20-qubit GHZ ladder, 1000 shots, every
// qubit measured, under
//  - amplitude damping after every gate (Kraus nodes: each weighs its two
//    branches and applies one, renormalised), and
//  - depolarizing errors after every gate (Pauli channels).
// The second argument is the shot count (smaller counts for quick looks).
// Rerun: build/bench/bench_noisy_shots (OMP_NUM_THREADS pins the threads).
#include <benchmark/benchmark.h>

#include "Core/QuantumMachine/CPUQVM.h"

using namespace Vantrel3;

namespace {

QProg ghz_ladder(size_t n) {
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

NoiseModel damping_model() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.01), GateType::H);
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.01), GateType::CNOT);
    return m;
}

NoiseModel depolarizing_model() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::H);
    m.add_all_qubit_quantum_error(depolarizing_error(0.02), GateType::CNOT);
    return m;
}

template <NoiseModel (*Model)()> void BM_GhzLadderNoisy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const size_t shots = static_cast<size_t>(state.range(1));
    const QProg prog = ghz_ladder(n);
    const NoiseModel model = Model();
    size_t counted = 0;
    for (auto _ : state) {
        CPUQVM<double> vm;
        vm.run(prog, shots, model);
        counted = vm.result().shots;
        benchmark::DoNotOptimize(vm.result().counts.size());
    }
    if (counted != shots) state.SkipWithError("the run did not count every shot");
    state.counters["shots"] = double(shots);
}

} // namespace

BENCHMARK_TEMPLATE(BM_GhzLadderNoisy, damping_model)
    ->Args({20, 10})
    ->Args({20, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_GhzLadderNoisy, depolarizing_model)
    ->Args({20, 10})
    ->Args({20, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
