// Adjoint gradients of a hardware-efficient ansatz: layers of RY and RZ on
// every qubit followed by a CNOT ladder, observable sum of Z_i Z_{i+1} and X_i.
//  - Single: one parameter set, 12 to 20 qubits, about 100 to 1000 parameters.
//  - Batch: several parameter sets over one split of the template.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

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

} // namespace
