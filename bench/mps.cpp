// The matrix-product-state back end on circuits of many qubits:
//  - GHZ: H and a nearest-neighbour CNOT ladder, 20 to 100 qubits (bond 2);
//    "GHZDistant" builds it from CNOTs of qubit 0 to every other qubit, which
//    moves qubits along the chain.
//  - QFTLike: RY on every qubit, then the QFT's H and controlled phases,
//    phases beyond 4 qubits apart left out (the approximate QFT), 20 to 100.
//  - Brickwork: layers of random two-qubit gates on neighbours: 16 qubits at
//    depth 4 to 14 (the bond grows as 2^depth up to 2^(n/2) = 256), 20 qubits
//    at depth 8 and 10 (bond 256 and about 1000), 50 qubits at depth 4 to 8,
//    100 qubits at depth 6 and 8. Each gate is one 4x4 matrix (QOracle); on
//    several threads the gates of a layer run side by side.
//  - Staircase: sweeps of random two-qubit gates down the chain, each on the
//    pair after the last one's, so every step waits for the one before and
//    runs alone (its products and SVDs on the BLAS's team): 20 qubits, 6 and
//    8 sweeps (bonds up to 512), as in circuits with long sequential parts.
// SVDs run through LAPACK (the scipy-openblas32 OpenBLAS: on the calling
// thread inside a layer, on the team for a lone large step): pin the threads
// with OMP_NUM_THREADS for comparisons.
// Counters: the largest bond dimension and the squared weight of the
// singular values dropped (threshold 1e-9). Simulation only: the chain is
// built and every gate applied inside the loop; no read-out.
#include <benchmark/benchmark.h>

#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include "Brickwork.h"

#include <cmath>
#include <random>

using namespace Vantrel3;

namespace {

QCircuit ghz(size_t n, bool distant) {
    QCircuit c;
    c << H(0);
    for (size_t q = 1; q < n; ++q) c << (distant ? CNOT(0, q) : CNOT(q - 1, q));
    return c;
}

QCircuit qft_like(size_t n) {
    QCircuit c;
    for (size_t q = 0; q < n; ++q) c << RY(q, 0.3 + 0.1 * double(q % 7));
    for (size_t q = 0; q < n; ++q) {
        c << H(q);
        for (size_t k = 1; k <= 4 && q + k < n; ++k)
            c << QGate(GateType::CP, {q + k, q}, {M_PI / double(size_t(1) << k)});
    }
    return c;
}

QCircuit brickwork(size_t n, int depth, uint64_t seed) { return bench_support::su4_brickwork(n, depth, seed); }

void run_circuit(benchmark::State& st, const QCircuit& c, size_t n) {
    QuantumState<QStateMPS> vm;
    vm.set_optimize_status(false);
    for (auto _ : st) {
        vm.m_state.restart(n);
        vm.process_circuit(c);
        // On several threads the last layer may still wait: it is part of the run.
        vm.m_state.run_waiting_steps();
        benchmark::DoNotOptimize(vm.m_state.gammas.data());
    }
    st.counters["max_bond"] = double(vm.m_state.max_bond_dimension());
    st.counters["discarded"] = vm.m_state.discarded_weight();
}

void BM_GHZ(benchmark::State& st) { run_circuit(st, ghz(size_t(st.range(0)), false), size_t(st.range(0))); }
void BM_GHZDistant(benchmark::State& st) { run_circuit(st, ghz(size_t(st.range(0)), true), size_t(st.range(0))); }
void BM_QFTLike(benchmark::State& st) { run_circuit(st, qft_like(size_t(st.range(0))), size_t(st.range(0))); }
void BM_Brickwork(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    run_circuit(st, brickwork(n, int(st.range(1)), 7), n);
}

QCircuit staircase(size_t n, int sweeps, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    QCircuit c;
    for (int sweep = 0; sweep < sweeps; ++sweep)
        for (size_t q = 0; q + 1 < n; ++q) {
            Eigen::MatrixXcd m(4, 4);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) m(i, j) = {g(rng), g(rng)};
            Eigen::HouseholderQR<Eigen::MatrixXcd> qr(m);
            c << QOracle({q, q + 1}, Eigen::MatrixXcd(qr.householderQ()));
        }
    return c;
}

void BM_Staircase(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    run_circuit(st, staircase(n, int(st.range(1)), 7), n);
}

} // namespace

BENCHMARK(BM_Staircase)->Args({20, 6})->Args({20, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GHZ)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GHZDistant)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QFTLike)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brickwork)
    ->ArgsProduct({{16}, {4, 6, 8, 10, 12, 14}})
    ->Args({20, 8})
    ->Args({20, 10})
    ->Args({50, 4})
    ->Args({50, 6})
    ->Args({50, 8})
    ->Args({100, 6})
    ->Args({100, 8})
    ->Unit(benchmark::kMillisecond);
// Bonds in the thousands: the 30-qubit depth-12 chain (largest bond near
// 1900), whose SVDs once met a BLAS that read past its arrays. One
// iteration, about three minutes on one thread.
BENCHMARK(BM_Brickwork)
    ->Name("BM_LargeBonds")
    ->Args({30, 12})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
