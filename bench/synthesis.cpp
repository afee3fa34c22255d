// Unitary synthesis: the two-qubit decomposer over CZ, the Shannon
// decomposition in both modes (2 to 7 qubits, and 9 qubits once), the
// isometry decomposition in both schemes and the linear-depth multi-controlled
// decomposition (1 to 8 controls). Inputs are seeded Haar-random matrices made outside the clock.
// Counters report the two-qubit gates of each result.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include <Eigen/QR>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

using namespace Vantrel3;

namespace {

// Fills a matrix with complex Gaussians and keeps the unitary factor of its QR decomposition. The
// same dimension and seed give the same matrix within one build, so runs can be compared.
Eigen::MatrixXcd haar(Eigen::Index dim, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    Eigen::MatrixXcd z(dim, dim);
    for (Eigen::Index i = 0; i < z.size(); ++i) z(i) = std::complex<double>(normal(rng), normal(rng));
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(z);
    Eigen::MatrixXcd q = qr.householderQ() * Eigen::MatrixXcd::Identity(dim, dim);
    // Householder QR leaves the phases of R's diagonal to its own convention, which would bias Q.
    // Multiplying each column by the phase of its diagonal entry removes that bias and makes the
    // distribution Haar; the factor has modulus 1, so Q stays unitary.
    for (Eigen::Index j = 0; j < dim; ++j) q.col(j) *= qr.matrixQR()(j, j) / std::abs(qr.matrixQR()(j, j));
    return q;
}

std::vector<size_t> iota(size_t n) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    return q;
}

// Counts gates on exactly two qubits; a gate on one, or on three or more, adds nothing. The sum is
// a double because benchmark counters are.
double two_qubit_gates(const QCircuit& c) {
    double n = 0;
    for (const QGate& g : c.gate_operations()) n += g.qubits_num() == 2 ? 1 : 0;
    return n;
}

void BM_TwoQubitDecomposer(benchmark::State& state) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::vector<Eigen::MatrixXcd> inputs;
    for (uint64_t s = 0; s < 64; ++s) inputs.push_back(haar(4, 100 + s));
    size_t i = 0;
    QCircuit last;
    for (auto _ : state) {
        // Cycles through the 64 prepared inputs, so the time averages over many matrices, while
        // the counter below describes only the last one decomposed.
        last = dec.decompose(inputs[i++ % inputs.size()], {0, 1});
        benchmark::DoNotOptimize(last);
    }
    state.counters["cz"] = two_qubit_gates(last);
}
BENCHMARK(BM_TwoQubitDecomposer)->Unit(benchmark::kMicrosecond);

void BM_Shannon(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const auto mode = static_cast<DecompositionMode>(state.range(1));
    // The seed depends on the qubit count alone, so both modes decompose the same matrix at each
    // size.
    const Eigen::MatrixXcd U = haar(Eigen::Index(1) << n, 200 + n);
    QCircuit last;
    for (auto _ : state) {
        // Built anew in each iteration, so nothing carries over from the previous one and its
        // construction is part of the time.
        QSDecomposition qsd;
        last = qsd.synthesize_qcircuit(U, iota(n), mode, true);
        benchmark::DoNotOptimize(last);
    }
    state.counters["two_qubit_gates"] = two_qubit_gates(last);
}
BENCHMARK(BM_Shannon)
    ->ArgsProduct({{2, 3, 4, 5, 6, 7}, {QSD, CSD}})
    ->ArgNames({"qubits", "mode"})
    ->Unit(benchmark::kMillisecond);

// One large case: a Haar-random 9-qubit unitary, Shannon mode, with the same
// input off unitary by 1e-9 (decomposed as its nearest unitary). About half
// a million gates; one iteration is enough to time it.
void BM_ShannonLarge(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const Eigen::Index dim = Eigen::Index(1) << n;
    Eigen::MatrixXcd U = haar(dim, 400 + n);
    // The perturbation has its own seed; reusing the first would only rescale U and leave its
    // columns orthogonal.
    if (state.range(1)) U += 1e-9 * haar(dim, 500 + n);
    QCircuit last;
    for (auto _ : state) {
        QSDecomposition qsd;
        last = qsd.synthesize_qcircuit(U, iota(n), QSD, true);
        benchmark::DoNotOptimize(last);
    }
    state.counters["two_qubit_gates"] = two_qubit_gates(last);
}
BENCHMARK(BM_ShannonLarge)
    ->Args({9, 0})
    ->Args({9, 1})
    ->ArgNames({"qubits", "perturbed"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_Isometry(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const size_t m = static_cast<size_t>(state.range(1));
    const auto scheme = static_cast<IsoScheme>(state.range(2));
    // The first 2^m columns of a unitary are orthonormal, hence an isometry from m to n qubits: n
    // = 5, m = 2 gives 32 by 4. With m = 0 it is a single state vector, with m = n the whole
    // unitary.
    const Eigen::MatrixXcd U = haar(Eigen::Index(1) << n, 300 + n).leftCols(Eigen::Index(1) << m);
    QCircuit last;
    for (auto _ : state) {
        last = isometry_decomposition(U, iota(n), scheme);
        benchmark::DoNotOptimize(last);
    }
    state.counters["two_qubit_gates"] = two_qubit_gates(last);
}
// The full 5-qubit case is listed apart because in the product it would also pair 3 qubits with m
// = 5, asking for 32 columns of an 8 by 8 matrix.
BENCHMARK(BM_Isometry)
    ->ArgsProduct({{3, 5}, {0, 2}, {CCD, KNILL}})
    ->Args({5, 5, CCD})
    ->Args({5, 5, KNILL})
    ->ArgNames({"qubits", "columns_log2", "scheme"})
    ->Unit(benchmark::kMillisecond);

void BM_MultiControlled(benchmark::State& state) {
    const size_t controls = static_cast<size_t>(state.range(0));
    std::vector<size_t> c;
    // Controls start at 1 to stay clear of qubit 0, which the gate itself acts on.
    for (size_t i = 1; i <= controls; ++i) c.push_back(i);
    const QGate gate = U4(0, 0.3, 0.7, 1.1, -0.4).control(c);
    std::vector<QGate> last;
    for (auto _ : state) {
        LinearDepthDecomposition ld;
        last = ld.decompose(gate);
        benchmark::DoNotOptimize(last);
    }
    // This is the length of the whole gate list, single-qubit gates included, so it can't be
    // compared with the two-qubit counts above.
    state.counters["gates"] = static_cast<double>(last.size());
}
BENCHMARK(BM_MultiControlled)->DenseRange(1, 8)->ArgName("controls")->Unit(benchmark::kMicrosecond);

} // namespace
