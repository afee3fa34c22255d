#pragma once
// The one parallel-for of the library: loops cut into chunks that the team's
// workers take from shared counters, exceptions kept inside the region and
// rethrown on the calling thread, and one team size for every region.
//
// Why one team size: libgomp ends the surplus threads of its pool when a
// region asks for fewer threads than the previous one, and starts new ones
// when a later region asks for more. Loops that use half the threads (state
// copies, Pauli evolution, the adjoint sweep's projections) alternate with
// kernels that use them all, so each switch created threads anew and a
// 12-qubit gradient ran a hundred times slower on 8 threads than on one.
// A region that wants fewer workers therefore opens the whole team and
// leaves the surplus threads idle.
//
// Why chunks: with one static block per worker a region lasts as long as its
// slowest worker, and a worker that the operating system has descheduled
// (another process is busy on the machine) holds everybody for a time slice.
// Here each worker owns a contiguous run of chunks and works through it in
// order (on an idle machine that is the static partition, and a state that
// fits in the caches stays in the same core's cache from one gate to the
// next); a worker that has finished its own run takes the chunks still left
// in the others' runs, so the work of a late worker is done by those present.
//
// Why sums by chunk: a sum adds one partial per chunk in chunk order, and the
// chunk boundaries depend on the item count alone, so a reduction gives the
// same bits on any number of threads and under any scheduling.
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace Vantrel3 {
namespace parallel {

// Loops of at most this many items stay on the calling thread: starting a
// team costs more than the work. Kernels whose items are cheap measure and
// pass a larger bound (see threads_for_items).
inline constexpr uint64_t team_threshold = 512;

// Chunks per worker in parallel_for: enough for the others to share out the
// run of a worker that arrives late, few enough that taking one stays cheap.
inline constexpr uint64_t chunks_per_worker = 8;

// A reduction has at most this many chunks, of at least reduce_grain items.
inline constexpr uint64_t reduce_chunks = 256;
inline constexpr uint64_t reduce_grain = 1024;

// The whole team above `serial_up_to` items, else the calling thread alone.
inline int threads_for_items(uint64_t items, uint64_t serial_up_to = team_threshold) {
    return items > std::max(serial_up_to, team_threshold) ? omp_get_max_threads() : 1;
}

// Half the team above 512 items, else one.
inline int half_threads_for_items(uint64_t items) {
    return items > team_threshold ? std::max(1, omp_get_max_threads() / 2) : 1;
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

namespace detail {

// One worker's run of chunks, on a cache line of its own.
struct alignas(64) ChunkCursor {
    std::atomic<uint64_t> next{0};
    uint64_t end = 0;
};

// Runs g(c) once for every chunk c in [0, chunks) on up to `threads` workers
// (never more workers than chunks). Worker t owns the chunks
// [t*C/W, (t+1)*C/W); after its own it takes what is left of the others'
// runs, in worker order from its neighbour on. After a failure no worker
// starts another chunk and the first exception is rethrown here.
template <class G> void run_chunks(uint64_t chunks, int threads, G&& g) {
    const int team = omp_get_max_threads();
    const int wanted = static_cast<int>(std::min<uint64_t>(chunks, static_cast<uint64_t>(std::min(threads, team))));
    if (wanted <= 1) {
        for (uint64_t c = 0; c < chunks; ++c) g(c);
        return;
    }
    constexpr int inline_cursors = 64;
    std::array<ChunkCursor, inline_cursors> local;
    std::unique_ptr<ChunkCursor[]> heap;
    ChunkCursor* cursors = local.data();
    if (wanted > inline_cursors) {
        heap.reset(new ChunkCursor[static_cast<size_t>(wanted)]);
        cursors = heap.get();
    }
    const uint64_t w = static_cast<uint64_t>(wanted);
    for (uint64_t t = 0; t < w; ++t) {
        cursors[t].next.store(t * chunks / w, std::memory_order_relaxed);
        cursors[t].end = (t + 1) * chunks / w;
    }
    std::exception_ptr error;
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        if (t < wanted) {
            try {
                for (int k = 0; k < wanted && !failed.load(std::memory_order_relaxed); ++k) {
                    ChunkCursor& cur = cursors[(t + k) % wanted];
                    while (!failed.load(std::memory_order_relaxed)) {
                        if (cur.next.load(std::memory_order_relaxed) >= cur.end) break;
                        const uint64_t c = cur.next.fetch_add(1, std::memory_order_relaxed);
                        if (c >= cur.end) break;
                        g(c);
                    }
                }
            } catch (...) {
                if (!failed.exchange(true)) error = std::current_exception();
            }
        }
    }
    if (error) std::rethrow_exception(error);
}

} // namespace detail

// Runs f(begin, end) over [0, items) on up to `threads` workers, every item
// in exactly one call. The range is cut into about chunks_per_worker chunks
// per worker, none smaller than `grain` items (so a small loop keeps some
// workers idle rather than hand each a sliver); chunk b of C covers
// [b*items/C, (b+1)*items/C). Calls may run in any order and on any worker.
template <class F> void parallel_for(uint64_t items, int threads, F&& f, uint64_t grain = 1) {
    if (items == 0) return;
    threads = std::min(threads, omp_get_max_threads());
    if (threads <= 1 || items < 2 * std::max<uint64_t>(grain, 1)) {
        f(uint64_t(0), items);
        return;
    }
    const uint64_t by_grain = items / std::max<uint64_t>(grain, 1);
    const uint64_t chunks = std::min(by_grain, static_cast<uint64_t>(threads) * chunks_per_worker);
    detail::run_chunks(chunks, threads, [&](uint64_t c) {
        const uint64_t b = c * items / chunks, e = (c + 1) * items / chunks;
        if (b < e) f(b, e);
    });
}

// One contiguous block per worker, OpenMP's static partition: worker t of T
// takes [t*q + min(t, r), (t+1)*q + min(t+1, r)) with q = items / T,
// r = items % T. For loops that set up per-worker state worth more than the
// robustness of chunks.
template <class F> void parallel_for_static(uint64_t items, int threads, F&& f) {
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

// The chunks of a reduction over `items`: fixed by the item count alone.
inline uint64_t reduce_chunk_count(uint64_t items) {
    return std::max<uint64_t>(1, std::min(reduce_chunks, items / reduce_grain));
}

// Sum of partial(begin, end) -> R over the chunks of [0, items), added in
// chunk order starting from R{}: the result has the same bits for every
// thread count. A loop of up to reduce_grain items is one call.
template <class R, class F> R parallel_reduce(uint64_t items, int threads, F&& partial) {
    if (items == 0) return R{};
    const uint64_t chunks = reduce_chunk_count(items);
    std::array<R, reduce_chunks> parts{};
    detail::run_chunks(chunks, threads, [&](uint64_t c) {
        parts[c] = partial(c * items / chunks, (c + 1) * items / chunks);
    });
    R total{};
    for (uint64_t c = 0; c < chunks; ++c) total += parts[c];
    return total;
}

// Real sum of partial(begin, end), as parallel_reduce.
template <class F> double parallel_sum(uint64_t items, int threads, F&& partial) {
    return parallel_reduce<double>(items, threads, std::forward<F>(partial));
}

} // namespace parallel
} // namespace Vantrel3
