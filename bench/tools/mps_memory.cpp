// mps_memory [qubits depth threads]: what an MPS machine leaves resident.
//
// Prints the process's threads and resident size at the top of main (what
// loading the library started), then runs a brickwork of random two-qubit
// unitaries (`depth` layers over `qubits` qubits, after a layer of H) on
// an MPSQVM with `threads` threads, and prints the resident size before the
// run, with the machine still there, after the machine is deleted, and after
// malloc_trim(0) (what the allocator could still give back). Default: 30
// qubits, depth 10, 8 threads. A fourth argument limits the address space
// to that many MiB (RLIMIT_AS) before the run: the run then reports it ran
// out, and a small run after it must still work.
#include "Core/QuantumMachine/MPSQVM.h"

#include "Brickwork.h"

#include <dirent.h>
#include <sys/resource.h>
#include <malloc.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace Vantrel3;

namespace {

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

double mapped_mib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    statm >> size;
    return double(size) * double(sysconf(_SC_PAGESIZE)) / double(1 << 20);
}

int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

QProg brickwork(size_t n, int depth, uint64_t seed) {
    QProg p;
    for (size_t q = 0; q < n; ++q) p << H(q);
    p << bench_support::su4_brickwork(n, depth, seed);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("at load: %d threads, %.0f MiB mapped, %.1f MiB resident\n", thread_count(), mapped_mib(),
                resident_mib());
    const size_t qubits = argc > 1 ? size_t(std::atoi(argv[1])) : 30;
    const int depth = argc > 2 ? std::atoi(argv[2]) : 10;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    if (qubits < 2 || depth < 1 || threads < 1) {
        std::fprintf(stderr, "usage: mps_memory [qubits>=2 depth>=1 threads>=1]\n");
        return 2;
    }
    omp_set_num_threads(threads);
    const QProg p = brickwork(qubits, depth, 7);
    if (argc > 4) {
        const rlim_t limit = rlim_t(std::atol(argv[4])) << 20;
        rlimit r{limit, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &r);
        const QProg small = brickwork(4, 3, 2);
        try {
            MPSQVM vm;
            vm.run(p, 1, NoiseModel());
            std::printf("limit %ld MiB: the run completed\n", std::atol(argv[4]));
        } catch (const std::exception& e) {
            std::printf("limit %ld MiB: %s\n", std::atol(argv[4]), e.what());
        }
        MPSQVM vm;
        vm.run(small, 1, NoiseModel());
        std::printf("a small run after it: %s\n", vm.result().state.size() == 16 ? "ok" : "WRONG");
        return 0;
    }
    const double before = resident_mib();
    size_t bond = 0;
    double during = 0.0;
    {
        MPSQVM vm;
        vm.run(p, 1, NoiseModel());
        bond = vm.m_state.max_bond_dimension();
        during = resident_mib();
    }
    const double after = resident_mib();
    malloc_trim(0);
    const double trimmed = resident_mib();
    std::printf("%zu qubits, depth %d, %d threads, widest bond %zu: resident %.1f MiB before, %.1f with the "
                "machine, %.1f after it (+%.1f), %.1f after malloc_trim (+%.1f); %d threads now\n",
                qubits, depth, threads, bond, before, during, after, after - before, trimmed, trimmed - before,
                thread_count());
    return 0;
}
