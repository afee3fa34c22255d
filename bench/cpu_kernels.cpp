// CPU state-vector kernels: one-, two-, controlled and three- to five-qubit
// gates (AVX2 and portable), in double and single precision, against a bare
// in-place pass over the same state as the memory floor.
//
// Names are "<gate>/<precision>/<qubits>"; "Probs_*" are probability tables
// (pmeasure) over some qubits. The floor, "InPlace", reads and
// writes every amplitude once where it lies (a scale by a constant the
// compiler cannot fold away), as an in-place gate must at the least; "Copy"
// (into a second array) moves a third more memory and is kept for reference.
// Every gate iteration is followed, outside its clock, by one floor pass, and
// the counter "passes" is the median gate time over the median floor time of
// those interleaved runs: the gate's cost in floors, measured under the same
// load as the gate. Bytes processed count the whole state read and written
// once per gate (2 x state size).
//
// Extra flags (before the Google Benchmark ones):
//   --qubits=MIN:MAX[:STEP]   state sizes, default 20:28:2 (28 qubits in double
//                             need 2 x 4 GiB for the copy reference)
//   --precision=double|float|both   default both
//   --always-team             every loop above its size threshold runs on the
//                             whole team (as the kernels' own cost is what is
//                             measured), instead of the parallel-for's weighing
//                             of the team against the machine's current load
//   --vectors=avx2            the dense products stop at 256-bit vectors even
//                             where the processor has AVX-512 (default: the
//                             widest it has)
// Examples:
//   bench_cpu_kernels --qubits=24:26 --benchmark_filter='H/|InPlace'
//   OMP_NUM_THREADS=8 OMP_PROC_BIND=close bench_cpu_kernels --qubits=24:26:2 \
//       --benchmark_filter='Mat[345]_(high|low|mixed)_avx2' --benchmark_repetitions=5 \
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;
using cvec = std::vector<std::complex<double>>;

namespace {

// A random unitary of size 2^k (Gram-Schmidt on random columns), so repeated
// application keeps the state's norm and no value drifts to zero or infinity.
cvec random_unitary(size_t k, uint64_t seed) {
    const size_t d = size_t(1) << k;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::vector<cvec> cols(d, cvec(d));
    for (auto& c : cols)
        for (auto& z : c) z = {g(rng), g(rng)};
    for (size_t j = 0; j < d; ++j) {
        for (size_t i = 0; i < j; ++i) {
            std::complex<double> dot = 0;
            for (size_t r = 0; r < d; ++r) dot += std::conj(cols[i][r]) * cols[j][r];
            for (size_t r = 0; r < d; ++r) cols[j][r] -= dot * cols[i][r];
        }
        double norm = 0;
        for (auto& z : cols[j]) norm += std::norm(z);
        for (auto& z : cols[j]) z /= std::sqrt(norm);
    }
    cvec m(d * d);
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) m[r * d + c] = cols[c][r];
    return m;
}

// One state per precision, kept between benchmarks of the same size.
template <class T> QStateCPU<T>& state_of(size_t n) {
    static QStateCPU<T> st;
    if (st.qubits_num() != n || st.m_state.size() != (size_t(1) << n)) {
        st = QStateCPU<T>();
        st.init_state(n, {});
        const T a = T(1.0 / std::sqrt(double(size_t(1) << n)));
        // Touch the pages from all threads, as the kernels will.
        auto& v = st.current_state();
#pragma omp parallel for schedule(static)
        for (size_t i = 0; i < v.size(); ++i) v[i] = std::complex<T>(a, 0);
    }
    return st;
}

// One bare in-place pass: every amplitude read and written once, where it
// lies, on the kernels' team. The factor is read through a volatile, so the
// compiler can neither drop the multiply nor the stores.
template <class T> void in_place_pass(std::vector<std::complex<T>>& v) {
    static volatile T one = T(1);
    const T f = one;
    T* d = reinterpret_cast<T*>(v.data());
    parallel::parallel_for(v.size(), parallel::threads_for_items(v.size()), [&](uint64_t b, uint64_t e) {
        for (uint64_t i = 2 * b; i < 2 * e; ++i) d[i] *= f;
    });
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

template <class T> void finish(benchmark::State& state, size_t n) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * (size_t(1) << n) * sizeof(std::complex<T>)));
    state.counters["qubits"] = double(n);
}

// Times `gate` alone (manual time) and one floor pass after each run of it;
// reports the passes counter (see the top of the file).
template <class T, class Gate> void timed(benchmark::State& state, size_t n, QStateCPU<T>& st, Gate&& gate) {
    std::vector<double> g, f;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        gate();
        const auto t1 = Clock::now();
        in_place_pass<T>(st.m_state);
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t0, t1));
        g.push_back(seconds(t0, t1));
        f.push_back(seconds(t1, t2));
    }
    if (!g.empty()) {
        state.counters["passes"] = median(g) / median(f);
        state.counters["floor_ms"] = median(f) * 1e3;
        state.counters["ns_amp"] = median(g) * 1e9 / double(size_t(1) << n);
    }
    finish<T>(state, n);
}

template <class T> void bench_in_place(benchmark::State& state, size_t n) {
    auto& st = state_of<T>(n);
    timed<T>(state, n, st, [&] { in_place_pass<T>(st.m_state); });
}

template <class T> void bench_copy(benchmark::State& state, size_t n) {
    auto& st = state_of<T>(n);
    std::vector<std::complex<T>> dst(st.m_state.size());
    CPUKernels::copy_amplitudes<T>(dst.data(), st.m_state.data(), dst.size());  // first touch
    timed<T>(state, n, st, [&] {
        CPUKernels::copy_amplitudes<T>(dst.data(), st.m_state.data(), dst.size());
        benchmark::ClobberMemory();
    });
}

template <class T> void bench_single(benchmark::State& state, size_t n, GateType type, size_t q, cvec m) {
    auto& st = state_of<T>(n);
    timed<T>(state, n, st, [&] {
        cvec arg = m;
        st.apply_single_gate(q, arg, false, type);
    });
}

template <class T>
void bench_single_ctrl(benchmark::State& state, size_t n, GateType type, size_t q, std::vector<size_t> controls,
                       cvec m) {
    auto& st = state_of<T>(n);
    timed<T>(state, n, st, [&] {
        cvec arg = m;
        st.apply_single_gate_with_control(q, controls, arg, false, type);
    });
}

template <class T> void bench_double(benchmark::State& state, size_t n, GateType type, size_t q0, size_t q1, cvec m) {
    auto& st = state_of<T>(n);
    timed<T>(state, n, st, [&] {
        cvec arg = m;
        st.apply_double_gate(q0, q1, arg, false, type);
    });
}

template <class T>
void bench_multi(benchmark::State& state, size_t n, std::vector<size_t> targets, std::vector<size_t> controls,
                 cvec m, bool portable) {
    auto& st = state_of<T>(n);
    detail::force_portable_kernels(portable);
    timed<T>(state, n, st, [&] {
        cvec arg = m;
        std::vector<size_t> t = targets;
        if (controls.empty())
            st.apply_gate(t, arg, false);
        else
            st.apply_control_gate(t, controls, arg, false);
    });
    detail::force_portable_kernels(false);
}

// A dense gate straight through the kernel entries (matrix_two for two
// targets, matrix_k above): the road a fused block takes.
template <class T>
void bench_dense(benchmark::State& state, size_t n, std::vector<uint64_t> targets, const cvec& m) {
    auto& st = state_of<T>(n);
    std::vector<std::complex<T>> mt(m.begin(), m.end());
    auto* s = st.m_state.data();
    const uint64_t dim = st.m_state.size();
    timed<T>(state, n, st, [&] {
        if (targets.size() == 2)
            CPUKernels::matrix_two<T>(targets[0], targets[1], mt.data(), 0, s, dim);
        else
            CPUKernels::matrix_k<T>(targets.data(), unsigned(targets.size()), mt.data(), 0, s, dim);
    });
}

// A probability table over `qubits` (QStateCPU::pmeasure): one read of the
// state, each weight added to its outcome's entry.
template <class T> void bench_table(benchmark::State& state, size_t n, std::vector<size_t> qubits) {
    auto& st = state_of<T>(n);
    std::vector<double> probs;
    timed<T>(state, n, st, [&] {
        probs.clear();
        st.pmeasure(qubits, probs);
        benchmark::DoNotOptimize(probs.data());
    });
}

template <class T> void register_for(const std::string& prec, size_t n) {
    auto name = [&](const std::string& gate) { return gate + "/" + prec + "/" + std::to_string(n); };
    auto reg = [&](const std::string& gate, auto fn) {
        benchmark::RegisterBenchmark(name(gate).c_str(), fn)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    const double h = 1 / std::sqrt(2.0);
    const cvec hm = {h, h, h, -h};
    const double t = 0.3;
    const cvec rx = {std::cos(t / 2), {0, -std::sin(t / 2)}, {0, -std::sin(t / 2)}, std::cos(t / 2)};
    const cvec u2 = random_unitary(1, 1), u4 = random_unitary(2, 2);
    const cvec cnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    const cvec cz = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1};
    const cvec xm = {0, 1, 1, 0};
    const size_t mid = n / 2;

    reg("InPlace", [=](benchmark::State& s) { bench_in_place<T>(s, n); });
    reg("Copy", [=](benchmark::State& s) { bench_copy<T>(s, n); });
    reg("H", [=](benchmark::State& s) { bench_single<T>(s, n, GateType::H, mid, hm); });
    reg("H_q0", [=](benchmark::State& s) { bench_single<T>(s, n, GateType::H, 0, hm); });
    reg("H_qlast", [=](benchmark::State& s) { bench_single<T>(s, n, GateType::H, n - 1, hm); });
    reg("RX", [=](benchmark::State& s) { bench_single<T>(s, n, GateType::RX, mid, rx); });
    reg("U2x2", [=](benchmark::State& s) { bench_single<T>(s, n, GateType::U4, mid, u2); });
    reg("CNOT", [=](benchmark::State& s) { bench_double<T>(s, n, GateType::CNOT, 1, n - 2, cnot); });
    reg("CZ", [=](benchmark::State& s) { bench_double<T>(s, n, GateType::CZ, 1, n - 2, cz); });
    reg("U4x4", [=](benchmark::State& s) { bench_double<T>(s, n, GateType::ORACLE, 1, n - 2, u4); });
    reg("CX_c1", [=](benchmark::State& s) { bench_single_ctrl<T>(s, n, GateType::X, mid, {n - 1}, xm); });
    reg("CU2x2_c2", [=](benchmark::State& s) { bench_single_ctrl<T>(s, n, GateType::U4, mid, {0, n - 1}, u2); });
    const cvec u8 = random_unitary(3, 3);
    reg("CMat3_c1", [=](benchmark::State& s) { bench_multi<T>(s, n, {2, mid, n - 2}, {n - 1}, u8, false); });
    // Dense blocks on given qubits ("Dense2_0_5": targets 0 and 5), the
    // placements with targets inside one vector against those above it.
    const std::vector<std::vector<uint64_t>> dense_sets = {
        {0, 1}, {0, 5}, {1, 7}, {2, 9}, {5, 9}, {12, 20}, {0, 7}, {1, 5},
        {0, 1, 2}, {0, 5, 9}, {1, 5, 9}, {2, 9, 12}, {5, 9, 12},
        {0, 1, 2, 3}, {0, 5, 9, 12}, {1, 2, 9, 12}, {2, 5, 9, 12}, {5, 9, 12, 15}};
    for (const auto& ts : dense_sets) {
        if (ts.back() >= n) continue;
        std::string gate = "Dense" + std::to_string(ts.size());
        for (uint64_t q : ts) gate += "_" + std::to_string(q);
        const cvec u = random_unitary(ts.size(), 20 + ts.size());
        reg(gate, [=](benchmark::State& s) { bench_dense<T>(s, n, ts, u); });
    }
    // Probability tables: few entries, the low qubits (entries fed from all
    // over the state), the high ones, and every qubit.
    auto qubit_range = [](size_t from, size_t count) {
        std::vector<size_t> q(count);
        for (size_t j = 0; j < count; ++j) q[j] = from + j;
        return q;
    };
    const std::vector<std::pair<std::string, std::vector<size_t>>> tables = {
        {"Probs_q0", {0}}, {"Probs_3", {1, mid, n - 1}}, {"Probs_low12", qubit_range(0, std::min<size_t>(12, n))},
        {"Probs_high12", qubit_range(n - std::min<size_t>(12, n), std::min<size_t>(12, n))},
        {"Probs_all", qubit_range(0, n)}};
    for (const auto& [gate, qs] : tables) {
        // The whole table is as large as the state: kept to states of up to 2^24.
        if (qs.size() > 24) continue;
        reg(gate, [=](benchmark::State& s) { bench_table<T>(s, n, qs); });
    }
    for (size_t k : {3, 4, 5}) {
        const cvec u = random_unitary(k, 10 + k);
        std::vector<size_t> high, low, mixed = {1};
        for (size_t j = 0; j < k; ++j) {
            high.push_back(n - k + j);  // no target below qubit 3: every lane of a vector is used
            low.push_back(j);           // qubits 0..k-1: the kernels work inside the vectors
            if (j) mixed.push_back(n - k + j);  // one target (qubit 1) inside the vectors
        }
        for (const auto& [tag, targets] : {std::pair{std::string("high"), high}, std::pair{std::string("low"), low},
                                           std::pair{std::string("mixed"), mixed}})
            for (bool portable : {false, true}) {
                const std::string gate = "Mat" + std::to_string(k) + "_" + tag + (portable ? "_portable" : "_avx2");
                if (!portable && !is_supported_avx2()) continue;
                reg(gate, [=](benchmark::State& s) { bench_multi<T>(s, n, targets, {}, u, portable); });
            }
    }
}

} // namespace

int main(int argc, char** argv) {
    size_t lo = 20, hi = 28, step = 2;
    std::string precision = "both";
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--qubits=", 0) == 0) {
            unsigned a0 = 0, a1 = 0, a2 = 1;
            const int got = std::sscanf(a.c_str() + 9, "%u:%u:%u", &a0, &a1, &a2);
            lo = a0;
            hi = got >= 2 ? a1 : a0;
            step = got >= 3 && a2 > 0 ? a2 : (got >= 2 ? 1 : 1);
        } else if (a.rfind("--precision=", 0) == 0) {
            precision = a.substr(12);
        } else if (a == "--always-team") {
            parallel::detail::always_team() = true;
        } else if (a == "--vectors=avx2") {
            detail::limit_kernels_to_avx2(true);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (lo < 6) lo = 6;
    for (size_t n = lo; n <= hi; n += step) {
        if (precision != "float") register_for<double>("double", n);
        if (precision != "double") register_for<float>("float", n);
    }
    int rc = int(rest.size());
    benchmark::Initialize(&rc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
