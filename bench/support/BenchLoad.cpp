/*
 * Forks a child process that spins on a requested number of threads while the calling process
 * carries on. The static initializer at the bottom triggers the fork before main, and the
 * function-local static makes later calls return the stored count instead of forking again. The
 * parent never waits for the child, whose lifetime hangs on the parent-death signal.
 */
#include "BenchLoad.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace Vantrel3 {
namespace bench {

namespace {

[[noreturn]] void busy_forever() {
    volatile double x = 1.0;
    for (;;) x = x * 1.0000001 + 1e-9;
}

[[noreturn]] void run_load(int threads, pid_t parent) {
    // Ends with the program, also when the program is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id reveals that.
    if (getppid() != parent) _exit(0);
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread spins too: 8 threads means 7 here plus this one.
    for (int i = 1; i < threads; ++i) pool.emplace_back(busy_forever);
    busy_forever();
}

} // namespace

int start_background_load() {
    static const int started = [] {
        const char* text = std::getenv("VANTREL3_BENCH_LOAD");
        if (!text || !*text) return 0;
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (*end != '\0' || n < 0 || n > 1024) {
            std::fprintf(stderr, "VANTREL3_BENCH_LOAD=%s: expected a thread count from 0 to 1024\n", text);
            std::exit(2);
        }
        if (n == 0) return 0;
        const pid_t parent = getpid();
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("VANTREL3_BENCH_LOAD: fork");
            std::exit(2);
        }
        if (child == 0) run_load(static_cast<int>(n), parent);
        std::fprintf(stderr, "background load: %ld busy threads in process %d\n", n, static_cast<int>(child));
        return static_cast<int>(n);
    }();
    return started;
}

namespace {
const int load_at_start = start_background_load();
} // namespace

} // namespace bench
} // namespace Vantrel3
