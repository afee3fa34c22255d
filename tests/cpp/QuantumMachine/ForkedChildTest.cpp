// A child forked from a process that uses the library can use it (fork is
// how Python's multiprocessing starts its workers on Linux): every lock of
// the whole process, the worker pool, and the threads below the MPS back
// end. Each case runs in forked children under an alarm.
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/Tools.h"
#include "ForkedChild.h"
#include "MPSQVM/Brickwork.h"
#include "TestSupport.h"
#include "Transpiler/RoutingPass.h"
#include "Visualization/DrawPicture.h"

#include <atomic>
#include <complex>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace Vantrel3;
using test_support::kThreadSanitizer;
using test_support::start_child;
using test_support::wait_child;

namespace {

using cvec = std::vector<std::complex<double>>;

// Hang guards, generous: a child that works needs well under a second for
// a lock, a few seconds for the machines (more in an unoptimised sanitizer
// build on two cores).
constexpr unsigned kChildLimit = 60;
constexpr unsigned kMachineChildLimit = 600;

double max_diff(const cvec& a, const cvec& b) {
    if (a.size() != b.size()) return 1e300;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

QProg entangling(size_t n) {
    QProg p;
    for (size_t q = 0; q < n; ++q) p << RY(q, 0.3 + 0.11 * double(q));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << RX(q, 0.2 * double(q % 5));
    return p;
}

cvec cpu_state(const QProg& p) {
    CPUQVM<double> vm;
    vm.run(p, 1, NoiseModel());
    return vm.result().state;
}

cvec mps_state(const QProg& p) {
    MPSQVM vm;
    vm.run(p, 1, NoiseModel());
    return vm.result().state;
}

} // namespace

// Each process-wide lock of the library, kept busy by other threads while
// the main thread forks. A lock caught held by fork() stayed held in the
// child for ever, and its first use there hung.
TEST(ForkedChild, ProcessWideLocksAreFreeInTheChild) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    if (test_support::kForkWhileOthersAllocateMayHang) GTEST_SKIP() << test_support::kForkWhileOthersAllocateReason;
    const QuantumError flip = pauli_x_error(0.5);
    const std::string drawing = (std::filesystem::path(testing::TempDir()) / ("forked_child_drawing_" + std::to_string(getpid()) + ".txt")).string();
    (void)WriteQCircuitTextFile::get_instance(drawing);
    struct Shared {
        const char* name;
        std::function<void()> use;
    };
    const std::vector<Shared> locks = {
        {"random engine", [] { (void)random_generator19937(); }},
        {"name counters", [] { (void)NameGenerator::generate_name("forked"); }},
        {"fusion costs", [] { (void)fusion_costs(); }},
        {"routing seed", [] { detail::set_routing_seed_for_testing(std::nullopt); }},
        {"Pauli error engine", [&] { (void)flip.error_circuit({0}); }},
        {"read-out engine", [] { (void)draw_stream_seed(RandomEngine::ReadOut); }},
        {"drawing file", [&] { (void)WriteQCircuitTextFile::get_instance(drawing).count(); }},
    };
    for (const Shared& shared : locks) {
        // Several threads keep the lock held nearly all the time.
        std::atomic<bool> stop{false}, failed{false};
        std::vector<std::thread> busy;
        for (int t = 0; t < 3; ++t)
            busy.emplace_back([&] {
                try {
                    while (!stop.load(std::memory_order_relaxed)) shared.use();
                } catch (...) {
                    failed = true;
                }
            });
        std::vector<pid_t> children;
        for (int c = 0; c < 8; ++c)
            children.push_back(start_child(kChildLimit, [&] {
                for (int k = 0; k < 10; ++k) shared.use();
                return 0;
            }));
        stop = true;
        for (auto& t : busy) t.join();
        for (pid_t child : children) EXPECT_EQ(wait_child(child, kChildLimit), "exit 0") << shared.name;
        EXPECT_FALSE(failed.load()) << shared.name;
    }
}

// A thread keeps the CPU machine busy while the main thread, which ran both
// machines before (an MPS chain at bond 256), forks six children that run
// both machines again. They hung: the main thread had led teams of threads
// in the parent (Eigen's and the BLAS's OpenMP), and in the child its next
// team waited for threads that the fork had not copied.
TEST(ForkedChild, ChildrenRunBothMachinesWhileAThreadKeepsTheCPUMachineBusy) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    if (test_support::kForkWhileOthersAllocateMayHang) GTEST_SKIP() << test_support::kForkWhileOthersAllocateReason;
    const QProg small = entangling(12);
    // On 16 qubits the middle bonds reach 256 by depth 10, where the steps'
    // products and decompositions are large enough to use every thread.
    const QProg chain = mps_test::brickwork(16, 10, 11);
    const cvec cpu_ref = cpu_state(small);
    const cvec mps_ref = mps_state(chain);
    ASSERT_EQ(mps_ref.size(), size_t(1) << 16);

    std::atomic<bool> stop{false}, failed{false};
    std::thread busy([&] {
        try {
            const QProg big = entangling(18);
            while (!stop.load(std::memory_order_relaxed)) (void)cpu_state(big);
        } catch (...) {
            failed = true;
        }
    });
    std::vector<pid_t> children;
    for (int c = 0; c < 6; ++c)
        children.push_back(start_child(kMachineChildLimit, [&] {
            if (max_diff(cpu_state(small), cpu_ref) > 1e-12) return 1;
            if (max_diff(mps_state(chain), mps_ref) > 1e-12) return 1;
            return 0;
        }));
    std::vector<std::string> ends;
    for (pid_t child : children) ends.push_back(wait_child(child, kMachineChildLimit));
    stop = true;
    busy.join();
    EXPECT_EQ(ends, std::vector<std::string>(6, "exit 0"));
    EXPECT_FALSE(failed.load());
}

// Workers forked from one parent sample on their own: each child's random
// engines draw anew, or every worker of a pool would return the same counts.
TEST(ForkedChild, SiblingChildrenDrawTheirOwnSamples) {
    if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer does not follow a threaded process's children";
    QProg prog;
    for (size_t q = 0; q < 16; ++q) prog << H(q) << QMeasure(q, q);
    // The parent samples first, so that its engines exist before the fork.
    CPUQVM<double> parent;
    parent.run(prog, 10, NoiseModel());
    constexpr int kChildren = 3;
    int fds[kChildren][2];
    pid_t pids[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        ASSERT_EQ(pipe(fds[c]), 0);
        pids[c] = start_child(kMachineChildLimit, [&] {
            CPUQVM<double> vm;
            vm.run(prog, 64, NoiseModel());
            // 64 shots over 2^16 equally likely outcomes: two independent
            // workers agree on all of them with probability about 2^-1024.
            uint64_t h = 1469598103934665603ull;
            for (const auto& [key, n] : std::map<std::string, size_t>(vm.result().counts.begin(),
                                                                       vm.result().counts.end()))
                for (char ch : key + ":" + std::to_string(n) + ";") h = (h ^ uint8_t(ch)) * 1099511628211ull;
            return write(fds[c][1], &h, sizeof h) == ssize_t(sizeof h) ? 0 : 4;
        });
        close(fds[c][1]);
    }
    uint64_t hashes[kChildren] = {};
    for (int c = 0; c < kChildren; ++c) {
        EXPECT_EQ(wait_child(pids[c], kMachineChildLimit), "exit 0") << "child " << c;
        EXPECT_EQ(read(fds[c][0], &hashes[c], sizeof hashes[c]), ssize_t(sizeof hashes[c]));
        close(fds[c][0]);
    }
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_NE(hashes[0], hashes[2]);
    EXPECT_NE(hashes[1], hashes[2]);
}
