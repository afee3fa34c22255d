// Gate rate on small states: 10,000 gates (H, RX, CNOT, CZ, RZZ and a dense
// 2x2, written as U3) on 4, 8, 12 and 16 qubits, through CPUQVM::evolve (gate
// by gate on the held amplitudes) and CPUQVM::run (one shot, no measurement;
// above 10 qubits the run fuses the program first). The counter ns_per_gate
// is the time of one gate. Threads: OMP_NUM_THREADS.
//
// bench/peers/small_state_peers.py runs the same circuits on qulacs and Qiskit
// Aer, interleaved with this program; keep the circuit rule below in step
// with its copy there.
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "Core/QuantumMachine/CPUQVM.h"

using namespace Vantrel3;

namespace {

constexpr size_t kGates = 10000;

// Gate i: kind i mod 6 on qubit a (and b), both fixed by i and n.
QCircuit small_state_circuit(size_t n) {
    QCircuit c;
    for (size_t i = 0; i < kGates; ++i) {
        const size_t kind = i % 6, r = i / 6;
        const size_t a = (r * 5 + kind) % n;
        const size_t b = (a + 1 + r % (n - 1)) % n;
        const double theta = 0.1 + 0.001 * double(i % 997);
        switch (kind) {
        case 0: c << H(a); break;
        case 1: c << RX(a, theta); break;
        case 2: c << CNOT(a, b); break;
        case 3: c << CZ(a, b); break;
        case 4: c << create_gate("RZZ", {a, b}, {theta}); break;
        default: c << U3(a, 0.3, 0.5, 0.7); break;
        }
    }
    return c;
}

void BM_SmallStateEvolve(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const QCircuit c = small_state_circuit(n);
    CPUQVM<double> vm;
    std::vector<std::complex<double>> zero(size_t(1) << n, 0.0);
    zero[0] = 1.0;
    vm.init_state(zero);
    for (auto _ : state) benchmark::DoNotOptimize(vm.evolve(c).data());
    state.counters["ns_per_gate"] =
        benchmark::Counter(double(kGates) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_SmallStateRun(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const QProg p(small_state_circuit(n));
    CPUQVM<double> vm;
    for (auto _ : state) {
        vm.run(p, 1, NoiseModel());
        benchmark::DoNotOptimize(vm.result().state.data());
    }
    state.counters["ns_per_gate"] =
        benchmark::Counter(double(kGates) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SmallStateEvolve)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallStateRun)->Arg(4)->Arg(8)->Arg(12)->Arg(16)->Unit(benchmark::kMicrosecond);
