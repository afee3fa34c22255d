#include "Core/Utilities/ForkSafety.h"

#include "Core/Utilities/WorkerPool.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <random>

namespace Vantrel3::detail {

struct ForkHandlers {
    // The registered mutexes, newest first.
    static inline std::atomic<ForkSafeMutex*> registered{nullptr};
    // The newest one when the fork began: the list from there is what the
    // fork took (one registered meanwhile was not). fork() runs its handlers
    // one fork at a time.
    static inline ForkSafeMutex* taken = nullptr;

    static void prepare() {
        parallel::detail::before_fork();
        taken = registered.load(std::memory_order_acquire);
        for (ForkSafeMutex* m = taken; m != nullptr; m = m->m_next) m->lock();
    }
    static void release() {
        for (ForkSafeMutex* m = taken; m != nullptr; m = m->m_next) m->unlock();
        taken = nullptr;
    }
    static void parent() {
        release();
        parallel::detail::after_fork_in_parent();
    }
    // The child's thread is the one that took the locks in prepare().
    static inline std::atomic<uint64_t> children{0};
    static void child() {
        children.fetch_add(1, std::memory_order_relaxed);
        release();
        parallel::detail::after_fork_in_child();
    }
};

ForkSafeMutex::ForkSafeMutex() {
    m_next = ForkHandlers::registered.load(std::memory_order_relaxed);
    while (!ForkHandlers::registered.compare_exchange_weak(m_next, this, std::memory_order_release,
                                                           std::memory_order_relaxed)) {
    }
}

uint64_t forks_in_child() { return ForkHandlers::children.load(std::memory_order_relaxed); }

uint64_t fresh_seed() {
    uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= uint64_t(getpid()) << 32;
    try {
        std::random_device device("default");
        seed ^= (uint64_t(device()) << 32) ^ device();
    } catch (...) {
        // No random device: the clock and the process id still differ.
    }
    return seed;
}

namespace {
// Installed when the library is loaded, after the libraries it links (whose
// handlers therefore run after these before a fork, and before them after).
[[maybe_unused]] const int installed =
    pthread_atfork(ForkHandlers::prepare, ForkHandlers::parent, ForkHandlers::child);
} // namespace

} // namespace Vantrel3::detail
