#pragma once
// The one place that holds the thread rule of the state-vector loops, cuts
// the work into contiguous blocks and keeps exceptions inside the region.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

namespace Vantrel3 {
namespace CPUKernels {
namespace detail {

// The whole team above 512 items, else the calling thread alone.
inline int threads_for_items(uint64_t items) { return items > 512 ? omp_get_max_threads() : 1; }

// Runs f(begin, end) over [0, items): thread t of T takes the block
// [t*q + min(t, r), (t+1)*q + min(t+1, r)) with q = items / T, r = items % T
// (OpenMP's static schedule). With one thread f runs on the calling thread.
// An exception raised by f is caught inside the region and rethrown here.
// The team size goes in a num_threads clause, so the caller's OpenMP
// settings are left alone.
template <class F> void parallel_for(uint64_t items, int threads, F&& f) {
    if (items == 0) return;
    if (threads <= 1) {
        f(uint64_t(0), items);
        return;
    }
    std::exception_ptr error;
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(threads)
    {
        const uint64_t t = static_cast<uint64_t>(omp_get_thread_num());
        const uint64_t nt = static_cast<uint64_t>(omp_get_num_threads());
        const uint64_t q = items / nt, r = items % nt;
        const uint64_t begin = t * q + std::min(t, r);
        const uint64_t end = begin + q + (t < r ? 1 : 0);
        try {
            if (begin < end) f(begin, end);
        } catch (...) {
            if (!failed.exchange(true)) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

// Sum of partial(begin, end) over the blocks of parallel_for; each thread
// adds its partial sum once, by compare-and-swap on a shared double.
template <class F> double parallel_sum(uint64_t items, int threads, F&& partial) {
    std::atomic<double> total{0.0};
    parallel_for(items, threads, [&](uint64_t b, uint64_t e) {
        const double part = partial(b, e);
        double seen = total.load(std::memory_order_relaxed);
        while (!total.compare_exchange_weak(seen, seen + part, std::memory_order_relaxed)) {
        }
    });
    return total.load();
}

} // namespace detail
} // namespace CPUKernels
} // namespace Vantrel3
