// The MPS machine beside other threads and processes: separate machines on
// separate threads give the serial results, and a child forked from a
// process that ran large chains (or is running one on another thread) runs
// them too.
#include "Core/QuantumMachine/MPSQVM.h"
#include "Brickwork.h"
#include "ForkedChild.h"
#include "MPSTestSupport.h"

#include <omp.h>

#include <atomic>
#include <thread>

using namespace mps_test;
using test_support::kThreadSanitizer;
using test_support::start_child;
using test_support::wait_child;

namespace {

// What a run leaves: the bonds, the weight cut off, the amplitudes.
struct Chain {
    std::vector<Eigen::VectorXd> bonds;
    double discarded = 0.0;
    cvec state;
};

Chain run_chain(const QProg& p) {
    MPSQVM vm;
    vm.run(p, 1, NoiseModel());
    return {vm.m_state.lambdas, vm.m_state.discarded_weight(), vm.result().state};
}

// Largest difference of two runs' bonds and amplitudes (infinity when the
// shapes differ).
double chain_diff(const Chain& a, const Chain& b) {
    if (a.bonds.size() != b.bonds.size()) return 1e300;
    double d = max_diff(a.state, b.state);
    for (size_t i = 0; i < a.bonds.size(); ++i) {
        if (a.bonds[i].size() != b.bonds[i].size()) return 1e300;
        d = std::max(d, (a.bonds[i] - b.bonds[i]).cwiseAbs().maxCoeff());
    }
    return std::max(d, std::abs(a.discarded - b.discarded));
}

} // namespace

// Four threads each run their own machine on their own circuits, two runs
// each, at the same time: each run gives what it gives alone. The pool
// serves one caller at a time (the others run their steps in turn), and
// the steps' products and decompositions stay on the thread that runs them.
// (The full-size case, 30 qubits at depth 9, is bench/tools/mps_threads.cpp.)
TEST(MPSThreads, SeparateMachinesOnSeparateThreadsGiveTheSerialResults) {
    constexpr int kThreads = 4, kRuns = 2;
    // 14 qubits at depth 8: bonds of 128, batches large enough for the team.
    std::vector<QProg> programs;
    for (int i = 0; i < kThreads * kRuns; ++i) programs.push_back(brickwork(14, 8, 500 + uint64_t(i)));
    std::vector<Chain> serial;
    for (const QProg& p : programs) serial.push_back(run_chain(p));
    ASSERT_EQ(serial[0].state.size(), size_t(1) << 14);

    std::vector<Chain> threaded(programs.size());
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                for (int r = 0; r < kRuns; ++r) threaded[size_t(t * kRuns + r)] = run_chain(programs[size_t(t * kRuns + r)]);
            } catch (const std::exception& e) {
                errors[size_t(t)] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(errors[i / kRuns], "") << i;
        EXPECT_LE(chain_diff(threaded[i], serial[i]), 1e-12) << "run " << i;
    }
}

// The parent ran chains with bonds of 256 on this thread (large products
// and decompositions, on every thread there is), and another thread is in
// the middle of one when it forks: the children run the chain again and get
// the parent's result. They hung or crashed when the threads under those
// products belonged to an OpenMP team: the child's next team waited for the
// parent's threads, which a fork does not copy.
TEST(MPSThreads, ChildOfAProcessRunningLargeChainsRunsThem) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    if (test_support::kForkWhileOthersAllocateMayHang) GTEST_SKIP() << test_support::kForkWhileOthersAllocateReason;
    // A hang guard, generous: seconds of work, more in an unoptimised build.
    constexpr unsigned kLimit = 600;
    const QProg chain = brickwork(16, 10, 7);
    const Chain parent = run_chain(chain);
    size_t widest = 0;
    for (const auto& b : parent.bonds) widest = std::max(widest, size_t(b.size()));
    ASSERT_GE(widest, 256u);

    std::atomic<bool> stop{false}, failed{false};
    std::atomic<int> runs{0};
    std::thread busy([&] {
        try {
            while (!stop.load()) {
                (void)run_chain(brickwork(16, 10, 8));
                ++runs;
            }
        } catch (...) {
            failed = true;
            ++runs;
        }
    });
    // Fork once its first chain is done: the next is under way.
    while (runs.load() == 0) std::this_thread::yield();
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c)
        children.push_back(start_child(kLimit, [&] { return chain_diff(run_chain(chain), parent) <= 1e-12 ? 0 : 1; }));
    std::vector<std::string> ends;
    for (pid_t child : children) ends.push_back(wait_child(child, kLimit));
    stop = true;
    busy.join();
    EXPECT_EQ(ends, std::vector<std::string>(2, "exit 0"));
    EXPECT_FALSE(failed.load());
}
