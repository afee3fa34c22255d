// Runs of whole programs on the CPU machine, 1000 shots, 20 to 24 qubits.
//  - Noiseless: layers of rotations and a CNOT ladder, every qubit measured;
//    the machine simulates once and samples the shots.
//  - Noisy: a GHZ ladder under depolarizing gate errors and read-out errors,
//    two qubits measured; the machine walks the program once per shot.
#include <benchmark/benchmark.h>

#include "Core/QuantumMachine/CPUQVM.h"

using namespace Vantrel3;

namespace {

constexpr size_t kShots = 1000;

QProg layered_program(size_t n, int layers) {
    QProg p;
    for (int l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) p << RY(q, 0.1 * double(q + 1) + 0.3 * l) << RZ(q, 0.05 * double(q + l));
        for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    }
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

QProg ghz_program(size_t n) {
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    p << QMeasure(0, 0) << QMeasure(n - 1, 1);
    return p;
}

NoiseModel noise_model() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::H);
    m.add_all_qubit_quantum_error(depolarizing_error(0.02), GateType::CNOT);
    m.add_all_qubit_read_out_error({{0.98, 0.02}, {0.03, 0.97}});
    return m;
}

void BM_RunNoiseless(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const QProg prog = layered_program(n, 3);
    for (auto _ : state) {
        CPUQVM<double> vm;
        vm.run(prog, kShots, NoiseModel());
        benchmark::DoNotOptimize(vm.result().counts.size());
    }
    state.counters["gates"] = double(prog.gate_operations(false).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(prog.gate_operations(false).size()) *
                            int64_t((size_t(1) << n) * sizeof(std::complex<double>)));
}

void BM_RunNoisy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const QProg prog = ghz_program(n);
    const NoiseModel model = noise_model();
    for (auto _ : state) {
        CPUQVM<double> vm;
        vm.run(prog, kShots, model);
        benchmark::DoNotOptimize(vm.result().counts.size());
    }
    state.counters["shots"] = double(kShots);
}

} // namespace

BENCHMARK(BM_RunNoiseless)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);
// Every shot re-simulates the program: one iteration is already long.
BENCHMARK(BM_RunNoisy)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);
