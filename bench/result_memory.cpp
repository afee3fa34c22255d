// Peak memory of a run on the CPU machine, in double and single precision,
// against the size of its state vector. Each case runs in a child process of
// its own (this program re-executed with VANTREL3_MEMORY_CASE set), so the
// peak resident size the kernel reports belongs to that run alone; the
// child's resident size before the run (library, runtime) is subtracted.
//
// Counters: state_MB (2^n amplitudes in the machine's precision), peak_MB
// (the child's growth in peak resident size) and ratio = peak_MB / state_MB.
// Cases: the sampling road (one simulation, 1000 shots sampled), the per-shot
// road (a gate after a measurement, 3 shots), and the sampling road followed
// by a read of the record's double amplitudes (which the float machine forms
// on that read: result()). The other cases read the counts through
// peek_result(), which leaves the float machine's amplitudes as they are.
//
// Rerun: build/bench/bench_result_memory (no timing is taken; one iteration
// per case).
#include <benchmark/benchmark.h>

#include "Core/QuantumMachine/CPUQVM.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

using namespace Vantrel3;

namespace {

enum Road : int { Sampling = 0, PerShot = 1, SamplingThenRead = 2 };

QProg program(size_t n, Road road) {
    QProg p;
    for (size_t q = 0; q < n; ++q) p << H(q) << RZ(q, 0.1 * double(q + 1));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    if (road == PerShot) p << QMeasure(0, 0) << X(0);
    for (size_t q = 0; q < 4; ++q) p << QMeasure(q, q);
    return p;
}

long peak_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

template <class T> void child_run(size_t n, Road road) {
    const QProg prog = program(n, road);
    const long before = peak_kb();
    CPUQVM<T> vm;
    vm.run(prog, road == PerShot ? 3 : 1000, NoiseModel());
    // Counts through the record as the run left it; the double amplitudes
    // only where the case reads them.
    double sink = double(vm.peek_result().counts.size());
    if (road == SamplingThenRead) sink += std::norm(vm.result().state.at(0));
    std::printf("%ld %ld %g\n", before, peak_kb(), sink);
}

// In the child: run the case named by the environment and leave.
struct ChildCase {
    ChildCase() {
        const char* spec = std::getenv("VANTREL3_MEMORY_CASE");
        if (!spec) return;
        int precision = 0, n = 0, road = 0;
        if (std::sscanf(spec, "%d %d %d", &precision, &n, &road) != 3) std::_Exit(2);
        if (precision == 32) child_run<float>(size_t(n), Road(road));
        else child_run<double>(size_t(n), Road(road));
        std::fflush(stdout);
        std::_Exit(0);
    }
} child_case;

// Runs one case in a child and returns its peak growth in kB.
long measure_in_child(int precision, int n, int road) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string setting =
        "VANTREL3_MEMORY_CASE=" + std::to_string(precision) + " " + std::to_string(n) + " " + std::to_string(road);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(setting.c_str()));
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("spawn failed");
    }
    std::string text;
    char buf[256];
    ssize_t got = 0;
    while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long before = 0, peak = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%ld %ld", &before, &peak) != 2)
        throw std::runtime_error("child case failed: " + text);
    return peak - before;
}

void BM_RunPeakMemory(benchmark::State& state) {
    const int precision = int(state.range(0)), n = int(state.range(1)), road = int(state.range(2));
    long grown_kb = 0;
    for (auto _ : state) {
        try {
            grown_kb = measure_in_child(precision, n, road);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double state_mb = double(size_t(1) << n) * (precision == 32 ? 8.0 : 16.0) / (1024.0 * 1024.0);
    state.counters["state_MB"] = state_mb;
    state.counters["peak_MB"] = double(grown_kb) / 1024.0;
    state.counters["ratio"] = double(grown_kb) / 1024.0 / state_mb;
    state.SetLabel(std::string(precision == 32 ? "float" : "double") +
                   (road == Sampling ? " sampling" : road == PerShot ? " per-shot" : " sampling+read state"));
}

} // namespace

BENCHMARK(BM_RunPeakMemory)
    ->ArgsProduct({{64, 32}, {24, 26}, {Sampling, PerShot, SamplingThenRead}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
