// Expectation value and application of a 100-term Hamiltonian on 20 to 24
// qubits: over a program (one run on the CPU machine, then every term on the
// final amplitudes), and the term-by-term mask evaluation alone.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <random>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliExpectation.h"
#include "Pauli/PauliEvolution.h"
#include "Pauli/PauliExpectationCore.h"

using namespace Vantrel3;

namespace {

// 100 distinct random strings of 1 to 4 letters on n qubits, fixed seed.
Hamiltonian hundred_terms(size_t n) {
    std::mt19937 gen(1234);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_int_distribution<int> letter(0, 2), width(1, 4);
    std::uniform_real_distribution<double> coef(-1, 1);
    PauliOperator op;
    // The loop tests the operator's own size, not the number of draws, so a push that adds no term
    // is followed by another draw.
    while (op.terms().size() < 100) {
        std::string s;
        const int w = width(gen);
        // Qubits are drawn with replacement, so one string can name a qubit twice: width 3 may
        // give "X3 Z17 Y3 ".
        for (int i = 0; i < w; ++i) s += std::string(1, "XYZ"[letter(gen)]) + std::to_string(qubit(gen)) + " ";
        op.push_back(HamiltonianPauli::PauliTerm(s, {coef(gen), 0.0}));
    }
    // The random strings may leave the highest qubit untouched, so the index is set by hand: 19
    // for 20 qubits.
    op.set_max_qbit_idx(n - 1);
    return Hamiltonian(op);
}

std::vector<std::complex<double>> random_state(size_t n) {
    std::mt19937 gen(99);
    std::normal_distribution<double> g;
    std::vector<std::complex<double>> s(size_t{1} << n);
    double norm = 0;
    for (auto& a : s) {
        a = {g(gen), g(gen)};
        norm += std::norm(a);
    }
    // norm holds the sum of squared magnitudes, so dividing by its root gives a state of norm 1.
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

// A layer of RY rotations, a CNOT chain and a layer of RZ rotations.
QProg ansatz(size_t n) {
    QProg p;
    // Angles grow from 0.1 on qubit 0 to 1.25 on qubit 23, so the rotations differ from qubit to
    // qubit.
    for (size_t q = 0; q < n; ++q) p << RY(q, 0.1 + 0.05 * static_cast<double>(q));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << RZ(q, 0.3 - 0.01 * static_cast<double>(q));
    return p;
}

void BM_ExpvalHamiltonianOverProgram(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Hamiltonian h = hundred_terms(n);
    const QProg prog = ansatz(n);
    const size_t threads = static_cast<size_t>(omp_get_max_threads());
    // The program is simulated again in each iteration, so the time covers the state's preparation
    // as well as the terms; BM_ExpvalOnState times the terms without it.
    for (auto _ : st) benchmark::DoNotOptimize(expval_hamiltonian(prog, h, 1, NoiseModel(), threads, "CPU"));
    st.counters["terms"] = static_cast<double>(h.paulis().terms().size());
}

void BM_ExpvalOnState(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Hamiltonian h = hundred_terms(n);
    const auto state = random_state(n);
    const size_t threads = static_cast<size_t>(omp_get_max_threads());
    for (auto _ : st) benchmark::DoNotOptimize(detail::expval_on_state(state, h.paulis(), threads));
    st.counters["terms"] = static_cast<double>(h.paulis().terms().size());
    // Counts one pass over the state per term at 16 bytes per amplitude: 100 terms on 20 qubits
    // make 1600 MiB per iteration.
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(h.paulis().terms().size() * state.size() * 16));
}

void BM_EvolveStateByOperator(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const Hamiltonian h = hundred_terms(n);
    const auto state = random_state(n);
    // Allocated once, outside the clock, and reused by every iteration.
    std::vector<std::complex<double>> out(state.size());
    for (auto _ : st) {
        evolve_state_by_pauli_operator(state, h.paulis(), out);
        // Nothing here reads out, so the barrier makes the compiler treat its writes as needed.
        benchmark::ClobberMemory();
    }
    // 32 bytes are one amplitude of state plus one of out, twice the figure used in
    // BM_ExpvalOnState.
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(h.paulis().terms().size() * state.size() * 32));
}

} // namespace

// Wall time sets the iteration count and the rates, since the default CPU time covers the main
// thread and would miss work done on the other OpenMP threads.
BENCHMARK(BM_ExpvalHamiltonianOverProgram)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpvalOnState)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvolveStateByOperator)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
