// Where a team of threads starts to pay, per kernel family: every family at
// 8 to 22 qubits, once on the calling thread alone ("alone") and once on the
// whole OpenMP team ("team", every loop sent to the team whatever its size).
// The smallest size from which "team" stays faster is the family's
// threshold; the thresholds in CPUKernels.cpp come from this program, run
// with OMP_NUM_THREADS=2 and =8 (OMP_PROC_BIND=close OMP_PLACES=cores).
//
// Names are "<family>/<qubits>/<alone|team>"; items per call are pairs
// (2^(n-1)) for one-qubit kernels, groups (2^(n-2), 2^(n-4)) for the wider
// ones and amplitudes for the copy and the norm.
//
// Extra flags (before the Google Benchmark ones): --qubits=MIN:MAX (default 8:22).
// Example: OMP_NUM_THREADS=8 bench_thread_thresholds --benchmark_min_time=0.05
//          VANTREL3_BENCH_LOAD=8 OMP_NUM_THREADS=8 bench_thread_thresholds ...
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;

namespace {

using cd = std::complex<double>;

struct Family {
    const char* name;
    // Runs the kernel once on s (2^n amplitudes); scratch is a second array of the same size.
    std::function<void(cd* s, cd* scratch, size_t n)> run;
};

const cd hm[4] = {cd(M_SQRT1_2), cd(M_SQRT1_2), cd(M_SQRT1_2), cd(-M_SQRT1_2)};

std::vector<cd> unitary4() {
    // A 4-qubit matrix: the Kronecker power of the Hadamard, unitary and dense.
    std::vector<cd> m(256);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) m[16 * r + c] = (__builtin_popcount(r & c) % 2 ? -0.25 : 0.25);
    return m;
}

std::vector<Family> families() {
    static const std::vector<cd> m16 = unitary4();
    static const cd m4[16] = {0.5, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, -0.5, 0.5, -0.5, -0.5, 0.5};
    return {
        {"one_light", [](cd* s, cd*, size_t n) { CPUKernels::pauli_x<double>(n / 2, 0, s, uint64_t(1) << n); }},
        {"one_dense", [](cd* s, cd*, size_t n) { CPUKernels::matrix_one<double>(n / 2, hm, 0, s, uint64_t(1) << n); }},
        {"diagonal",
         [](cd* s, cd*, size_t n) {
             CPUKernels::diagonal_one<double>(n / 2, cd(0.6, 0.8), cd(0.6, -0.8), 0, s, uint64_t(1) << n);
         }},
        {"two_light", [](cd* s, cd*, size_t n) { CPUKernels::cnot<double>(n - 1, 1, 0, s, uint64_t(1) << n); }},
        {"two_dense", [](cd* s, cd*, size_t n) { CPUKernels::matrix_two<double>(1, n - 2, m4, 0, s, uint64_t(1) << n); }},
        {"dense_k4",
         [](cd* s, cd*, size_t n) {
             const uint64_t t[4] = {0, 2, n / 2, n - 1};
             CPUKernels::matrix_k<double>(t, 4, m16.data(), 0, s, uint64_t(1) << n);
         }},
        {"reduction",
         [](cd* s, cd*, size_t n) {
             benchmark::DoNotOptimize(CPUKernels::weight_of_zero<double>(n / 2, s, uint64_t(1) << n));
         }},
        {"copy", [](cd* s, cd* t, size_t n) { CPUKernels::copy_amplitudes<double>(t, s, uint64_t(1) << n); }},
    };
}

void run(benchmark::State& state, const Family& f, size_t n, bool team) {
    const int threads = omp_get_max_threads();
    std::vector<cd> s(size_t(1) << n, cd(1.0 / std::sqrt(double(size_t(1) << n)))), t(s.size());
    if (!team) omp_set_num_threads(1);
    parallel::detail::always_team() = team;
    for (auto _ : state) {
        f.run(s.data(), t.data(), n);
        benchmark::ClobberMemory();
    }
    parallel::detail::always_team() = false;
    omp_set_num_threads(threads);
    state.counters["qubits"] = double(n);
    state.counters["threads"] = team ? threads : 1;
}

} // namespace

int main(int argc, char** argv) {
    size_t lo = 8, hi = 22;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--qubits=", 0) == 0) {
            std::sscanf(a.c_str() + 9, "%zu:%zu", &lo, &hi);
            continue;
        }
        rest.push_back(argv[i]);
    }
    for (const Family& f : families())
        for (size_t n = lo; n <= hi; ++n)
            for (bool team : {false, true}) {
                const std::string name = std::string(f.name) + "/" + std::to_string(n) + (team ? "/team" : "/alone");
                benchmark::RegisterBenchmark(name.c_str(), [f, n, team](benchmark::State& st) { run(st, f, n, team); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
            }
    int rc = static_cast<int>(rest.size());
    benchmark::Initialize(&rc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
