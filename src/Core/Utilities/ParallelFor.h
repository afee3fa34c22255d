#pragma once
// The one parallel-for of the library: contiguous static blocks, exceptions
// kept inside the region and rethrown on the calling thread, and one team
// size for every region.
//
// Why one team size: libgomp ends the surplus threads of its pool when a
// region asks for fewer threads than the previous one, and starts new ones
// when a later region asks for more. Loops that use half the threads (state
// copies, Pauli evolution, the adjoint sweep's projections) alternate with
// kernels that use them all, so each switch created threads anew and a
// 12-qubit gradient ran a hundred times slower on 8 threads than on one.
// A region that wants fewer workers therefore opens the whole team and
// leaves the surplus threads idle.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

namespace Vantrel3 {
namespace parallel {

// The whole team above 512 items, else the calling thread alone.
inline int threads_for_items(uint64_t items) { return items > 512 ? omp_get_max_threads() : 1; }

// Half the team above 512 items, else one.
inline int half_threads_for_items(uint64_t items) {
    return items > 512 ? std::max(1, omp_get_max_threads() / 2) : 1;
}

// Runs f(t, nt) on nt = min(workers, team) workers, t = 0 .. nt-1; with one
// worker f(0, 1) runs on the calling thread. An exception raised by f is
// caught inside the region and the first one is rethrown here. The team size
// goes in a num_threads clause, so the caller's OpenMP settings are left alone.
template <class F> void run_workers(int workers, F&& f) {
    const int team = omp_get_max_threads();
    const int wanted = std::min(workers, team);
    if (wanted <= 1) {
        f(0, 1);
        return;
    }
    std::exception_ptr error;
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(team)
    {
        const int nt = std::min(wanted, omp_get_num_threads());
        const int t = omp_get_thread_num();
        if (t < nt) {
            try {
                f(t, nt);
            } catch (...) {
                if (!failed.exchange(true)) error = std::current_exception();
            }
        }
    }
    if (error) std::rethrow_exception(error);
}

// Runs f(begin, end) over [0, items) on `threads` workers: worker t of T takes
// the block [t*q + min(t, r), (t+1)*q + min(t+1, r)) with q = items / T,
// r = items % T (OpenMP's static schedule).
template <class F> void parallel_for(uint64_t items, int threads, F&& f) {
    if (items == 0) return;
    if (threads <= 1) {
        f(uint64_t(0), items);
        return;
    }
    run_workers(threads, [&](int worker, int workers) {
        const uint64_t t = static_cast<uint64_t>(worker);
        const uint64_t nt = static_cast<uint64_t>(workers);
        const uint64_t q = items / nt, r = items % nt;
        const uint64_t begin = t * q + std::min(t, r);
        const uint64_t end = begin + q + (t < r ? 1 : 0);
        if (begin < end) f(begin, end);
    });
}

// Sum of partial(begin, end) over the blocks of parallel_for; each worker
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

} // namespace parallel
} // namespace Vantrel3
