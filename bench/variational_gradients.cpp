// Adjoint gradients of a hardware-efficient ansatz: layers of RY and RZ on
// every qubit followed by a CNOT ladder, observable sum of Z_i Z_{i+1} and X_i.
//  - Single: one parameter set, 12 to 20 qubits, about 100 to 1000 parameters.
//  - Batch: several parameter sets over one split of the template.
//  - GradientOverForward: the gradient against one evaluation of the
//    expectation value for the same parameters (the concrete circuit
//    generated, run on the CPU machine and the observable evaluated on its
//    final state), timed alternately in every iteration; counters give the
//    medians and their ratio (the adjoint method aims at a small multiple).
//
// Run: build/bench/bench_variational_gradients (OMP_NUM_THREADS and taskset
// to pin the threads; --benchmark_filter=GradientOverForward for the ratio).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Core/Utilities/WorkerPool.h"
#include "Pauli/PauliExpectation.h"
#include "Variational/VariationalQuantumCircuit.h"

using namespace Vantrel3;

namespace {

void build_ansatz(VariationalQuantumCircuit& vqc, size_t n, size_t layers) {
    vqc.set_Param({layers, 2, n});
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) vqc << RY(q, vqc.Param({l, 0, q}));
        for (size_t q = 0; q < n; ++q) vqc << RZ(q, vqc.Param({l, 1, q}));
        for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
    }
}

PauliOperator observable(size_t n) {
    std::vector<std::string> terms;
    std::vector<std::complex<double>> coefs;
    for (size_t q = 0; q + 1 < n; ++q) {
        terms.push_back("Z" + std::to_string(q) + " Z" + std::to_string(q + 1));
        coefs.emplace_back(1.0, 0.0);
    }
    for (size_t q = 0; q < n; ++q) {
        terms.push_back("X" + std::to_string(q));
        coefs.emplace_back(0.5, 0.0);
    }
    return PauliOperator(terms, coefs);
}

std::vector<double> values(size_t count) {
    std::vector<double> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = std::sin(0.37 * double(i) + 0.1);
    return v;
}

// Arguments: qubits, layers (parameters = 2 * qubits * layers).
void BM_AdjointGradient(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto layers = static_cast<size_t>(state.range(1));
    VariationalQuantumCircuit vqc;
    build_ansatz(vqc, n, layers);
    const PauliOperator h = observable(n);
    const auto p = values(vqc.mutable_parameter_total());
    for (auto _ : state) {
        auto r = vqc.get_gradients_and_expectation(p.data(), h, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
    }
    state.counters["params"] = double(p.size());
    // Threads the library's regions let work at the end (fewer than the team
    // while other work keeps cores busy).
    state.counters["region_threads"] = parallel::detail::working_threads(omp_get_max_threads());
}
BENCHMARK(BM_AdjointGradient)
    ->Args({12, 4})
    ->Args({12, 40})
    ->Args({16, 4})
    ->Args({16, 32})
    ->Args({20, 3})
    ->Args({20, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: qubits, layers, parameter sets.
void BM_AdjointGradientBatch(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto layers = static_cast<size_t>(state.range(1));
    const auto sets = static_cast<size_t>(state.range(2));
    VariationalQuantumCircuit vqc;
    build_ansatz(vqc, n, layers);
    const PauliOperator h = observable(n);
    const auto p = values(vqc.mutable_parameter_total() * sets);
    for (auto _ : state) {
        auto r = vqc.get_gradients(p.data(), h, sets, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
    }
    state.counters["params"] = double(vqc.mutable_parameter_total());
}
BENCHMARK(BM_AdjointGradientBatch)->Args({12, 4, 8})->Args({16, 4, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Arguments: qubits, layers. Manual time: the gradient's.
void BM_GradientOverForward(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto n = static_cast<size_t>(state.range(0));
    const auto layers = static_cast<size_t>(state.range(1));
    VariationalQuantumCircuit vqc;
    build_ansatz(vqc, n, layers);
    const PauliOperator h = observable(n);
    const auto p = values(vqc.mutable_parameter_total());
    const size_t threads = static_cast<size_t>(omp_get_max_threads());
    // Same value both ways before anything is timed.
    auto forward = [&] {
        std::vector<QCircuit> circuits;
        vqc.generate_qcircuit(p.data(), vqc.get_Param_dims(), circuits);
        return expval_pauli_operator(QProg(circuits.at(0)), h, 1, NoiseModel(), threads, "CPU");
    };
    const double e_forward = forward();
    const double e_adjoint = vqc.get_gradients_and_expectation(p.data(), h, ADJOINT_DIFF).expectation_val();
    if (std::abs(e_forward - e_adjoint) > 1e-9) {
        state.SkipWithError("forward and adjoint expectation values differ");
        return;
    }
    std::vector<double> tf, tg;
    for (auto _ : state) {
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(forward());
        const auto t1 = clock::now();
        auto r = vqc.get_gradients_and_expectation(p.data(), h, ADJOINT_DIFF);
        benchmark::DoNotOptimize(r);
        const auto t2 = clock::now();
        tf.push_back(std::chrono::duration<double>(t1 - t0).count());
        tg.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(tg.back());
    }
    const double f = median(tf), g = median(tg);
    state.counters["params"] = double(p.size());
    state.counters["forward_ms"] = f * 1e3;
    state.counters["gradient_ms"] = g * 1e3;
    state.counters["ratio"] = f > 0 ? g / f : 0.0;
}
BENCHMARK(BM_GradientOverForward)
    ->Args({12, 40})
    ->Args({16, 32})
    ->Args({20, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);

} // namespace
