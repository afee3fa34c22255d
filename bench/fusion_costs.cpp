// Measures the cost table of the machine's fusion (CostFusion.h): the time of
// every kernel the fuser can choose, in units of one bare in-place pass over
// the same state (read and write every amplitude once), and prints it in the
// form the library holds (paste it over kDefaultTable, or kFloatTable for the
// float machine, in CostFusion.cpp, or hand it to FusionCosts::parse and
// set_fusion_costs with the precision). The resynthesis line is not measured
// here: it is the precision's default, kept or changed from whole-program runs
// (fused model cost with and without the transpile step).
//
//   OMP_NUM_THREADS=8 OMP_PROC_BIND=close build/bench/bench_fusion_costs
//   VANTREL3_COST_QUBITS=22 ...   (default 24 qubits)
//   VANTREL3_COST_PRECISION=float ...   (the float machine's table; default double)
//
// Every figure is relative to a bare pass of the same precision, so the float
// table prices float kernels against a float pass.
//
// Each kernel runs on several placements of its qubits (low, middle, high and
// one mixed set, the same for every kernel of one width); the figure is the mean over
// placements of the median of 3 timings, each placement timed interleaved
// with the reference pass so that a busy machine affects both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;

namespace {

using cd = std::complex<double>;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The reference: a bare in-place pass over the amplitudes on the same team.
template <class T> void bare_pass(std::vector<std::complex<T>>& s) {
    std::complex<T>* p = s.data();
    const uint64_t n = s.size();
    parallel::parallel_for(n, parallel::threads_for_items(n), [p](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) p[i] = std::complex<T>(-p[i].imag(), p[i].real()); // times i: moves every amplitude
    });
}

std::vector<std::vector<size_t>> placements(size_t k, size_t n, std::mt19937& rng) {
    std::vector<std::vector<size_t>> out;
    std::vector<size_t> low(k), high(k), mid(k);
    for (size_t j = 0; j < k; ++j) {
        low[j] = j;
        high[j] = n - 1 - j;
        mid[j] = n / 2 - k / 2 + j;
    }
    out.push_back(low);
    out.push_back(mid);
    out.push_back(high);
    for (int r = 0; r < 1; ++r) {
        std::vector<size_t> all(n);
        std::iota(all.begin(), all.end(), size_t(0));
        std::shuffle(all.begin(), all.end(), rng);
        out.emplace_back(all.begin(), all.begin() + long(k));
    }
    return out;
}

std::vector<cd> random_matrix(size_t k, std::mt19937& rng, bool diagonal) {
    std::uniform_real_distribution<double> u(-1, 1);
    const size_t d = size_t(1) << k;
    std::vector<cd> m(d * d, 0.0);
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c)
            if (!diagonal || r == c) m[r * d + c] = diagonal ? std::polar(1.0, 3 * u(rng)) : cd(u(rng), u(rng)) * 0.25;
    return m;
}

template <class T> struct Meter {
    using Gates = std::vector<PreparedGate<T>>;
    size_t n;
    QStateCPU<T> st;
    std::vector<std::complex<T>> ref;
    std::mt19937 rng{7};

    explicit Meter(size_t qubits)
        : n(qubits), ref(size_t(1) << qubits, std::complex<T>(T(1.0 / std::sqrt(double(size_t(1) << qubits))))) {
        st.init_state(n, std::vector<cd>(ref.size(), cd(ref[0])));
        bare_pass(ref);
    }

    // Cost of applying prepared gates (one per placement) in passes.
    double cost(const Gates& gates) {
        double total = 0;
        for (const auto& g : gates) {
            st.apply(g); // warm
            std::vector<double> kernel, pass;
            for (int r = 0; r < 3; ++r) {
                kernel.push_back(seconds_of([&] { st.apply(g); }));
                pass.push_back(seconds_of([&] { bare_pass(ref); }));
            }
            total += median(kernel) / median(pass);
        }
        return total / double(gates.size());
    }

    Gates named(GateType kind, size_t k) {
        Gates out;
        const GateKindInfo& info = gate_info(kind);
        std::vector<double> params(size_t(std::max<int8_t>(info.parameters, 0)), 0.7);
        for (const auto& q : placements(k, n, rng)) {
            std::vector<size_t> targets = q;
            std::vector<cd> m(size_t(1) << (2 * k));
            if (info.matrix) info.matrix(params.data(), m.data());
            PreparedGate<T> g;
            prepare_kind(kind, targets.data(), k, info.matrix ? m.data() : nullptr, false, {}, g);
            out.push_back(std::move(g));
        }
        return out;
    }

    Gates matrix(size_t k, bool diagonal) {
        Gates out;
        for (const auto& q : placements(k, n, rng)) {
            std::vector<cd> m = random_matrix(k, rng, diagonal);
            PreparedGate<T> g;
            prepare_dense(q, m.data(), false, {}, g);
            if (diagonal && k >= 2) g.kernel = GateKernel::DiagonalBlock; // as preparation marks a diagonal ORACLE
            out.push_back(std::move(g));
        }
        return out;
    }
};

template <class T> void measure(benchmark::State& state, size_t n, FusionCosts& c) {
    for (auto _ : state) {
        Meter<T> m(n);
        using GK = GateKernel;
        const std::pair<GK, GateType> one[] = {{GK::PauliX, GateType::X},       {GK::PauliY, GateType::Y},
                                               {GK::PauliZ, GateType::Z},       {GK::Hadamard, GateType::H},
                                               {GK::PhaseS, GateType::S},       {GK::Phase, GateType::P},
                                               {GK::Diagonal, GateType::RZ}};
        for (auto [kernel, kind] : one) c.kernel[size_t(kernel)] = m.cost(m.named(kind, 1));
        const std::pair<GK, GateType> two[] = {{GK::CNOT, GateType::CNOT},       {GK::CZ, GateType::CZ},
                                               {GK::Swap, GateType::SWAP},       {GK::ControlledPhase, GateType::CP},
                                               {GK::ControlledBlock, GateType::CU}, {GK::Exchange, GateType::ISWAP},
                                               {GK::MiddleBlock, GateType::SQISWAP}};
        for (auto [kernel, kind] : two) c.kernel[size_t(kernel)] = m.cost(m.named(kind, 2));
        for (size_t k = 1; k <= 5; ++k) c.dense[k] = m.cost(m.matrix(k, false));
        // Six targets are never worth timing here: each takes dozens of passes.
        c.dense[6] = std::max(c.dense[6], 3 * c.dense[5]);
        for (size_t k = 2; k < c.diagonal.size(); ++k) c.diagonal[k] = m.cost(m.matrix(k, true));
    }
}

void BM_FusionCosts(benchmark::State& state) {
    size_t n = 24;
    if (const char* e = std::getenv("VANTREL3_COST_QUBITS")) n = std::max<size_t>(12, std::strtoul(e, nullptr, 10));
    const char* p = std::getenv("VANTREL3_COST_PRECISION");
    const bool single = p && std::string(p) == "float";
    const FusionPrecision precision = single ? FusionPrecision::Float : FusionPrecision::Double;
    FusionCosts c = FusionCosts::defaults(precision);
    if (single) measure<float>(state, n, c);
    else measure<double>(state, n, c);
    // Widest blocks worth building: a dense width is kept while it costs
    // less than two of the next narrower one.
    c.max_dense_qubits = 2;
    while (c.max_dense_qubits + 1 < c.dense.size() && c.dense[c.max_dense_qubits + 1] < 2 * c.dense[c.max_dense_qubits])
        ++c.max_dense_qubits;
    c.max_diagonal_qubits = 2;
    while (c.max_diagonal_qubits + 1 < c.diagonal.size() && c.diagonal[c.max_diagonal_qubits + 1] < 1.5)
        ++c.max_diagonal_qubits;
    c.max_diagonal_qubits = std::min(c.max_diagonal_qubits, 6u); // a fused diagonal travels as a full matrix
    std::printf("# fusion cost table: %zu qubits, %d threads, %s, in bare in-place passes\n%s", n,
                parallel::threads_for_items(uint64_t(1) << n), single ? "float" : "double", c.text().c_str());
    for (size_t k = 1; k < c.dense.size(); ++k) state.counters["dense" + std::to_string(k)] = c.dense[k];
    for (size_t k = 2; k < 7; ++k) state.counters["diag" + std::to_string(k)] = c.diagonal[k];
}

} // namespace

BENCHMARK(BM_FusionCosts)->Iterations(1)->Unit(benchmark::kMillisecond);
