// mps_threads [qubits depth threads runs]: separate MPS machines on separate
// threads, checked against the same runs one after another.
//
// Each of `threads` threads runs its own MPSQVM on its own brickwork
// circuits (`runs` of them, random two-qubit unitaries on neighbours,
// `depth` layers over `qubits` qubits); then the same circuits run one
// after another on the main thread. Every run's bonds and discarded weight
// must be the same bits both ways. Prints both wall times; exits 1 on a
// mismatch or an error. Default: 30 qubits, depth 9 (bonds near 512), four
// threads, two runs each: several GiB and seconds of work on every core,
// too much for a test (tests/cpp/MPSQVM/MPSThreadsTest.cpp runs 14 qubits).
#include "Core/QuantumMachine/MPSQVM.h"

#include "Brickwork.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Vantrel3;

namespace {

QProg brickwork(size_t n, int depth, uint64_t seed) {
    QProg p;
    p << bench_support::su4_brickwork(n, depth, seed);
    return p;
}

struct Outcome {
    std::vector<Eigen::VectorXd> bonds;
    double discarded = 0.0;
    size_t widest = 0;
    std::string error;
};

Outcome run(const QProg& p) {
    Outcome o;
    try {
        MPSQVM vm;
        vm.run(p, 1, NoiseModel());
        o.bonds = vm.m_state.lambdas;
        o.discarded = vm.m_state.discarded_weight();
        o.widest = vm.m_state.max_bond_dimension();
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

bool same(const Outcome& a, const Outcome& b) {
    if (!a.error.empty() || !b.error.empty() || a.bonds.size() != b.bonds.size()) return false;
    for (size_t i = 0; i < a.bonds.size(); ++i)
        if (a.bonds[i].size() != b.bonds[i].size() || a.bonds[i] != b.bonds[i]) return false;
    return a.discarded == b.discarded;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const size_t qubits = argc > 1 ? size_t(std::atoi(argv[1])) : 30;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 9;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 2;
    if (qubits < 2 || depth < 1 || threads < 1 || runs < 1) {
        std::fprintf(stderr, "usage: mps_threads [qubits>=2 depth>=1 threads>=1 runs>=1]\n");
        return 2;
    }
    std::vector<QProg> programs;
    for (int i = 0; i < threads * runs; ++i) programs.push_back(brickwork(qubits, depth, 100 + uint64_t(i)));

    std::vector<Outcome> together(programs.size());
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < runs; ++r) together[size_t(t * runs + r)] = run(programs[size_t(t * runs + r)]);
        });
    for (auto& t : pool) t.join();
    const double parallel_s = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    std::vector<Outcome> alone;
    for (const QProg& p : programs) alone.push_back(run(p));
    const double serial_s = seconds_since(t0);

    int bad = 0;
    for (size_t i = 0; i < programs.size(); ++i) {
        const bool ok = same(together[i], alone[i]);
        bad += ok ? 0 : 1;
        std::printf("run %zu: widest bond %zu, discarded %.3g, %s%s%s\n", i, alone[i].widest, alone[i].discarded,
                    ok ? "same bits" : "DIFFERENT", together[i].error.empty() ? "" : ", threaded: ",
                    together[i].error.c_str());
    }
    std::printf("%d threads x %d runs of %zu qubits at depth %d: %.1f s together, %.1f s one after another; %s\n",
                threads, runs, qubits, depth, parallel_s, serial_s, bad ? "MISMATCH" : "all the same");
    return bad ? 1 : 0;
}
