// What the MPS machine holds and starts: loading the library starts no
// thread, a deleted machine gives its memory back, and running out of
// address space anywhere in a run is an error the process survives.
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Brickwork.h"
#include "ForkedChild.h"
#include "MPSTestSupport.h"

#include <dirent.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using namespace mps_test;
namespace la = Vantrel3::detail::lapack;

namespace {

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Pages of the process: mapped (address space) and resident, in bytes.
struct Pages {
    uint64_t mapped = 0, resident = 0;
};
Pages pages() {
    std::ifstream statm("/proc/self/statm");
    Pages p;
    statm >> p.mapped >> p.resident;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return {p.mapped * page, p.resident * page};
}

// ---- a fresh process: this test program executed again, stopped in its
// static initialisation (after the library's, before main) when this
// variable names what it is to do. It prints one line and exits.
constexpr const char* kChildVariable = "VANTREL3_MPS_MEMORY_CHILD";

// Threads at load, after a run on one thread, then after a large product
// made outside any parallel region on a team of four.
void threads_child() {
    const int at_load = thread_count();
    omp_set_num_threads(1);
    MPSQVM vm;
    vm.run(brickwork(8, 6, 3), 1, NoiseModel());
    const int after_run = thread_count();
    omp_set_num_threads(4);
    const int n = 512;
    std::vector<std::complex<double>> a(size_t(n) * n, 0.5), b(size_t(n) * n, 0.25), c(size_t(n) * n);
    // The first large product is timed on one thread, the next tries the team.
    la::zgemm(n, n, n, a.data(), n, b.data(), n, c.data(), n);
    const int after_one = thread_count();
    // The team is tried whatever else the machine is doing, and however
    // fast it is.
    la::always_try_team_for_tests(true);
    la::zgemm(n, n, n, a.data(), n, b.data(), n, c.data(), n);
    const bool right = std::abs(c[0] - std::complex<double>(0.125 * n)) < 1e-9 &&
                       std::abs(c.back() - std::complex<double>(0.125 * n)) < 1e-9;
    std::printf("%d %d %d %d\n", at_load, after_run, after_one == after_run ? thread_count() : -after_one,
                right ? 1 : 0);
}

// The first BLAS call with less room than a BLAS buffer: its text.
void blas_room_child() {
    if (!la::available()) {
        std::printf("no blas\n");
        return;
    }
    const rlim_t limit = pages().mapped + (uint64_t(16) << 20);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) {
        std::printf("setrlimit failed\n");
        return;
    }
    std::complex<double> a[4] = {1, 2, 3, 4}, b[4] = {1, 0, 0, 1}, c[4];
    try {
        la::zgemm(2, 2, 2, a, 2, b, 2, c, 2);
        std::printf("ran: %g\n", c[3].real());
    } catch (const std::bad_alloc& e) {
        std::printf("%s\n", e.what());
    }
}

[[maybe_unused]] const bool g_child = [] {
    const char* what = std::getenv(kChildVariable);
    if (what == nullptr) return false;
    const std::string mode = what;
    if (mode == "threads") threads_child();
    if (mode == "blas_room") blas_room_child();
    std::fflush(stdout);
    _exit(0);
}();

// Runs this program again in the given mode, with extra environment
// variables; its line of output ("exit N" when it printed none).
std::string run_fresh(const std::string& mode, const std::vector<std::string>& env = {}) {
    int fd[2];
    if (pipe(fd) != 0) return "pipe failed";
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        close(fd[0]);
        close(fd[1]);
        setenv(kChildVariable, mode.c_str(), 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    std::string out;
    char buf[256];
    for (ssize_t k; (k = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(k));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return out;
}

} // namespace

// OpenBLAS starts a pool of threads (sized by OMP_NUM_THREADS or
// OPENBLAS_NUM_THREADS) when it is loaded; the library opens it on first
// use with that pool empty. A run on one thread starts none; large products
// outside a parallel region are timed on one thread first, then tried on the
// caller's team (four: three BLAS threads beside the caller).
TEST(MPSMemory, LoadingStartsNoThreadAndALoneLargeProductUsesTheTeam) {
    if (test_support::kThreadSanitizer) GTEST_SKIP() << "a fresh process under ThreadSanitizer starts its own threads";
    const std::string line = run_fresh("threads", {"OMP_NUM_THREADS=8", "OPENBLAS_NUM_THREADS=8"});
    int at_load = 0, after_run = 0, after_team = 0, right = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d", &at_load, &after_run, &after_team, &right), 4) << line;
    EXPECT_EQ(at_load, 1);
    EXPECT_EQ(after_run, 1);
    EXPECT_EQ(right, 1);
    if (la::available()) EXPECT_EQ(after_team, 4);
}

// A call that would make OpenBLAS map a buffer the address space has no room
// for is refused before OpenBLAS sees it (OpenBLAS ends the process when the
// mapping fails), and says how much it needed and how much was free.
TEST(MPSMemory, ABLASCallWithoutRoomForItsBufferSaysHowMuchItNeeded) {
    if (test_support::kAddressSanitizer || test_support::kThreadSanitizer)
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    const std::string line = run_fresh("blas_room");
    if (line == "no blas") GTEST_SKIP() << "built without LAPACK";
    unsigned needed = 0, free = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "not enough memory for the BLAS: a call needs %u MiB of address space, %u MiB free",
                          &needed, &free),
              2)
        << line;
    // One buffer and a little slack, not a fixed multiple of it.
    EXPECT_GE(needed, 32u);
    EXPECT_LE(needed, 48u);
    EXPECT_LE(free, 16u);
}

// A run that holds a few hundred MiB on a team: deleting
// the machine gives it back (the chain's tensors and the steps' buffers), and
// a small run after a large one on the same machine keeps little of the
// large one's buffers.
TEST(MPSMemory, ADeletedMachineGivesItsMemoryBack) {
    if (test_support::kAddressSanitizer || test_support::kThreadSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory (quarantine, shadow)";
    const std::string how = test_support::run_in_child(900, [] {
        omp_set_num_threads(4);
        const QProg large = brickwork(22, 10, 11);
        // A first small run: the pool's threads and the BLAS are there before
        // the measurement starts.
        {
            MPSQVM warm;
            warm.run(brickwork(8, 6, 3), 1, NoiseModel());
        }
        const uint64_t before = pages().resident;
        uint64_t during = 0;
        {
            MPSQVM vm;
            vm.run(large, 1, NoiseModel());
            during = pages().resident;
            if (vm.m_state.max_bond_dimension() < 512) return 10;
            const size_t held = vm.m_state.scratch_bytes();
            vm.run(brickwork(8, 6, 3), 1, NoiseModel());
            const size_t kept = vm.m_state.scratch_bytes();
            if (held < (size_t(64) << 20) || kept > (size_t(8) << 20)) {
                std::cerr << "scratch " << (held >> 20) << " MiB after the large run, " << (kept >> 20)
                          << " MiB after the small one" << std::endl;
                return 11;
            }
        }
        const uint64_t after = pages().resident;
        const uint64_t mib = uint64_t(1) << 20;
        if (during < before + 192 * mib) {
            std::cerr << "the run held only " << (during - before) / mib << " MiB" << std::endl;
            return 12;
        }
        if (after > before + 64 * mib) {
            std::cerr << "kept " << (after - before) / mib << " MiB of the " << (during - before) / mib
                      << " MiB the run held" << std::endl;
            return 13;
        }
        return 0;
    });
    EXPECT_EQ(how, "exit 0");
}

// Address-space limits set after the library is loaded and has run, below
// what the process maps now and above it by steps, on one thread and on a
// team: a run that outgrows the limit reports it, whatever ran out (a
// step's buffers, a BLAS buffer, a new tensor, a pool thread), and the
// machine, a new machine and the pool work afterwards. Below the mapped
// size even the call's arguments may find no room: then the caller's own
// std::bad_alloc is the error, and the small runs work once the limit is
// lifted; above it they work under the limit, on what the failed run gave
// back.
TEST(MPSMemory, RunningOutOfAddressSpaceIsAnErrorOnAnyTeamAtAnyLimit) {
    if (test_support::kAddressSanitizer || test_support::kThreadSanitizer)
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    const QProg large = brickwork(40, 14, 7);
    const QProg small = brickwork(6, 5, 3);
    cvec expected;
    {
        MPSQVM vm;
        vm.run(small, 1, NoiseModel());
        expected = vm.result().state;
    }
    const long kMiB = 1L << 20;
    for (int team : {1, 8})
        for (long headroom : {-64 * kMiB, -8 * kMiB, 0L, 24 * kMiB, 48 * kMiB, 96 * kMiB, 192 * kMiB, 384 * kMiB}) {
            const std::string how = test_support::run_in_child(900, [&] {
                omp_set_num_threads(team);
                rlimit old{};
                if (getrlimit(RLIMIT_AS, &old) != 0) return 20;
                const rlim_t limit = rlim_t(long(pages().mapped) + headroom);
                rlimit r{limit, old.rlim_max};
                if (setrlimit(RLIMIT_AS, &r) != 0) return 20;
                MPSQVM vm;
                std::string error = "none";
                try {
                    vm.run(large, 1, NoiseModel());
                } catch (const std::bad_alloc&) {
                    error = headroom > 0 ? "a bare std::bad_alloc" : "";
                } catch (const std::exception& e) {
                    error = e.what();
                    if (error.rfind("run: not enough memory for the chain of 40 qubits or its amplitudes", 0) == 0)
                        error.clear();
                }
                if (!error.empty()) {
                    std::cerr << "the large run said: " << error << std::endl;
                    return 21;
                }
                const auto small_runs = [&] {
                    vm.run(small, 1, NoiseModel());
                    if (max_diff(vm.result().state, expected) > 1e-12) return 22;
                    MPSQVM fresh;
                    fresh.run(small, 1, NoiseModel());
                    return max_diff(fresh.result().state, expected) > 1e-12 ? 23 : 0;
                };
                if (headroom > 0) {
                    if (const int code = small_runs()) return code;
                } else {
                    try {
                        if (const int code = small_runs()) return code;
                    } catch (const std::exception&) {
                    }
                }
                if (setrlimit(RLIMIT_AS, &old) != 0) return 24;
                return small_runs();
            });
            EXPECT_EQ(how, "exit 0") << "team " << team << ", limit " << headroom / kMiB
                                     << " MiB from the mapped size";
        }
}
