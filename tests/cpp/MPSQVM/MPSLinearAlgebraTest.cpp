// The linear algebra under the chain's two-site steps, and what a step does
// when memory runs out. Both can crash the process when they go wrong, so
// every case runs in a forked child.
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Core/Utilities/ParallelFor.h"
#include "Brickwork.h"
#include "ForkedChild.h"
#include "MPSTestSupport.h"

#include <omp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

using namespace mps_test;
using cd = std::complex<double>;

namespace {

// n elements of T that end exactly where an unreadable page begins: a
// routine that reads one element past the end faults at once.
template <class T> T* before_guard_page(size_t n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t pages = (n * sizeof(T) + page - 1) / page;
    char* p = static_cast<char*>(
        mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) return nullptr;
    mprotect(p + pages * page, page, PROT_NONE);
    return reinterpret_cast<T*>(p + pages * page - n * sizeof(T));
}

// Column-major m x n random matrix.
std::vector<cd> random_columns(std::mt19937_64& rng, int m, int n) {
    std::normal_distribution<double> g;
    std::vector<cd> a(size_t(m) * size_t(n));
    for (cd& x : a) x = {g(rng), g(rng)};
    return a;
}

// The SVD and the product of m x n matrices with every array the routines
// are given ending at a guard page; 0 when both are right to 1e-12.
int svd_and_product_within_their_arrays(int m, int n) {
    namespace la = Vantrel3::detail::lapack;
    std::mt19937_64 rng(uint64_t(m) * 1000 + uint64_t(n));
    const int k = std::min(m, n);
    const std::vector<cd> a0 = random_columns(rng, m, n);
    cd* a = before_guard_page<cd>(a0.size());
    double* s = before_guard_page<double>(size_t(k));
    cd* u = before_guard_page<cd>(size_t(m) * size_t(k));
    cd* vt = before_guard_page<cd>(size_t(k) * size_t(n));
    double* rwork = before_guard_page<double>(size_t(la::zgesdd_rwork_size(m, n)));
    int* iwork = before_guard_page<int>(size_t(8 * k));
    if (!a || !s || !u || !vt || !rwork || !iwork) return 10;
    std::copy(a0.begin(), a0.end(), a);
    cd query;
    if (la::zgesdd(m, n, a, m, s, u, m, vt, k, &query, -1, rwork, iwork) != 0) return 11;
    const int lwork = int(query.real());
    cd* work = before_guard_page<cd>(size_t(lwork));
    if (!work) return 10;
    if (la::zgesdd(m, n, a, m, s, u, m, vt, k, work, lwork, rwork, iwork) != 0) return 12;

    // u diag(s) then times vt, by the product under test, back to a0.
    cd* us = before_guard_page<cd>(size_t(m) * size_t(k));
    cd* back = before_guard_page<cd>(a0.size());
    if (!us || !back) return 10;
    for (int c = 0; c < k; ++c)
        for (int r = 0; r < m; ++r) us[r + size_t(c) * m] = u[r + size_t(c) * m] * s[c];
    la::zgemm(m, n, k, us, m, vt, k, back, m);
    double err = 0.0, norm = 0.0;
    for (size_t i = 0; i < a0.size(); ++i) {
        err = std::max(err, std::abs(back[i] - a0[i]));
        norm = std::max(norm, std::abs(a0[i]));
    }
    for (int i = 1; i < k; ++i)
        if (s[i] > s[i - 1]) return 13;
    return err <= 1e-12 * norm * std::max(m, n) ? 0 : 14;
}

} // namespace

// Debian's OpenBLAS 0.3.21 read past the end of an array in zgesdd on
// AVX-512 cores (its zgemv_n kernel), which crashed chains of large bonds
// whenever that array ended at the end of a mapping.
TEST(MPSLinearAlgebra, ReadsAndWritesOnlyTheArraysItIsGiven) {
    if (!Vantrel3::detail::lapack::available()) GTEST_SKIP() << "built without LAPACK";
    const int shapes[][2] = {{1, 1}, {2, 2}, {1, 7}, {7, 1}, {64, 64}, {100, 37}, {37, 100},
                             {128, 512}, {512, 128}, {300, 301}, {894, 920}, {920, 894}};
    for (int team : {1, 4}) {
        const std::string how = test_support::run_in_child(600, [&] {
            omp_set_num_threads(team);
            for (const auto& shape : shapes) {
                const int code = svd_and_product_within_their_arrays(shape[0], shape[1]);
                if (code != 0) {
                    std::cerr << shape[0] << " x " << shape[1] << ": code " << code << std::endl;
                    return code;
                }
            }
            return 0;
        });
        EXPECT_EQ(how, "exit 0") << "team " << team;
    }
}

namespace {

uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    while (status >> key)
        if (key == "VmSize:") {
            status >> kib;
            break;
        }
    return kib * 1024;
}

} // namespace

// A chain that outgrows the memory the process may map: the run reports it
// in words, and the machine, the pool and new chains work afterwards.
TEST(MPSLinearAlgebra, RunningOutOfMemoryInAStepIsAnErrorAndNothingIsLost) {
    if (test_support::kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "the thread sanitizer reserves more address space than the limit allows";
    const QProg big = brickwork(40, 14, 7);
    struct Case {
        int team;
        uint64_t headroom_mib;
    };
    // The limit on a team, and tighter ones where the team's own
    // stacks, heaps and BLAS buffers are a good part of what is left.
    for (const Case& c : {Case{4, 768}, Case{8, 384}, Case{2, 256}, Case{1, 256}}) {
        const std::string how = test_support::run_in_child(900, [&] {
            omp_set_num_threads(c.team);
            const rlim_t limit = mapped_bytes() + (c.headroom_mib << 20);
            rlimit r{limit, limit};
            if (setrlimit(RLIMIT_AS, &r) != 0) return 20;
            MPSQVM vm;
            const std::string error = test_support::error_text([&] { vm.run(big, 1, NoiseModel()); });
            if (error.rfind("run: not enough memory", 0) != 0) {
                std::cerr << "the big run said: " << error << std::endl;
                return 21;
            }
            if (test_support::error_text([&] { vm.expectation_value_pauli({0}); }).find("no state yet") ==
                std::string::npos)
                return 22;
            // The same machine, then a new one, on a small entangled chain.
            QProg small = brickwork(8, 6, 3);
            vm.run(small, 1, NoiseModel());
            MPSQVM fresh;
            fresh.run(small, 1, NoiseModel());
            if (max_diff(vm.result().state, fresh.result().state) > 1e-12) return 23;
            double norm = 0.0;
            for (const auto& a : fresh.result().state) norm += std::norm(a);
            if (std::abs(norm - 1.0) > 1e-9) return 24;
            // The pool still runs every chunk.
            std::atomic<uint64_t> sum{0};
            Vantrel3::parallel::parallel_for(uint64_t(1) << 16, c.team, [&](uint64_t b, uint64_t e) {
                uint64_t local = 0;
                for (uint64_t i = b; i < e; ++i) local += i;
                sum += local;
            });
            return sum == (uint64_t(1) << 16) * ((uint64_t(1) << 16) - 1) / 2 ? 0 : 25;
        });
        EXPECT_EQ(how, "exit 0") << "team " << c.team << ", " << c.headroom_mib << " MiB";
    }
}
