#pragma once
// The one parallel-for of the library: loops cut into chunks that the team's
// workers take from shared counters, exceptions kept inside the region and
// rethrown on the calling thread, and one team size for every region.
//
// Why a pool of our own: see WorkerPool.h. Its threads start once and stay;
// a region that wants fewer workers than the team simply rings fewer of
// them, and a region ends when its chunks are done, not when every thread
// has arrived.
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
//
// Why a loop that stays on the caller still runs chunk by chunk: a kernel
// body vectorises its inner loops, and the items at the ends of a call may
// take the scalar road, whose rounding can differ in the last bit (fused
// multiply-adds). So a loop is cut the same way whether the team runs it or
// the caller alone, and boundaries fall on multiples of chunk_align items
// (of the grain's largest power-of-two factor when that is smaller), so that a
// body whose vector blocks are at most that wide sees the same blocks on
// every team.
#include <omp.h>

#include "Core/Utilities/WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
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

// parallel_for's chunk boundaries are multiples of this many items, or of the
// largest power of two that divides the grain when that is smaller (so no
// chunk falls below the grain).
inline constexpr uint64_t chunk_align = 64;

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

namespace detail {

// ---- the team's price. A region ends when all its workers have arrived; on
// a machine where other processes keep every core busy a descheduled worker
// arrives a time slice late, and a loop of a few microseconds of work then
// costs milliseconds. So every region measures what it cost beyond its work
// (its time minus the mean busy time of its workers), the process keeps a
// running mean of that overhead, and every loop body keeps running means of
// its cost per item alone and on the team (the workers' mean busy time per
// item: what the team really gains, with the memory bus shared and workers
// descheduled). A loop whose expected time on the team, overhead included,
// is not clearly below its time alone runs on the calling thread; after some
// serial work of that kind a loop runs on the team again, to see whether the
// machine has calmed down.
// Which way a loop runs never changes its result: items are disjoint and
// sums add per-chunk partials in a fixed order.

// A team pays when its expected time, times this margin, is below the time
// alone: a loop near the break-even point stays where it is cheap to be.
inline constexpr double team_margin = 1.25;
// Serial work, in overheads, after which a loop tries the team again: the
// probes cost at most about 1/16 of the work done alone.
inline constexpr double probe_after = 16.0;
// Cost per item of a loop body not measured yet: about the cheapest kernel's
// (a Pauli X on one pair of amplitudes), so a first call that is large
// enough for a team on any body gets one.
inline constexpr double unmeasured_item_ns = 1.0;
// Weight of a new measurement in the running means.
inline constexpr double overhead_weight = 0.25;
inline constexpr double item_weight = 0.25;

inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct TeamPrice {
    std::atomic<double> overhead_ns{5000.0};  // a first guess, replaced by the first regions' measurements
    std::atomic<double> serial_since_probe_ns{0.0};
};
inline TeamPrice& team_price() {
    static TeamPrice price;
    return price;
}

// Running mean; the first sample replaces a negative (unmeasured) value.
// Threads may race here: a lost update only delays the mean.
inline void blend(std::atomic<double>& mean, double sample, double weight) {
    const double old = mean.load(std::memory_order_relaxed);
    mean.store(old < 0 ? sample : old + weight * (sample - old), std::memory_order_relaxed);
}

// Nanoseconds per item of one loop body alone (one mean per body type);
// negative until measured. A body first seen on the team starts from the
// workers' own rate (busy time over workers and items): that is at most the
// rate alone on an idle machine, so the next call of a loop whose team is
// not clearly faster runs alone and is measured there. Later team
// measurements leave this mean alone: summed over workers that share the
// memory bus, or that the system deschedules inside a chunk, they overstate
// the work done alone many times over.
template <class Body> std::atomic<double>& item_cost() {
    static std::atomic<double> cost{-1.0};
    return cost;
}

// Whether Body's cost alone has been measured on the calling thread. Until
// then a mean seeded from the team is only a lower bound: the first
// measurement alone replaces it instead of being weighed against it (capped
// at twice a mean several times too low, a loop took several whole passes
// alone, in every process, before its team paid again).
template <class Body> std::atomic<bool>& measured_alone() {
    static std::atomic<bool> measured{false};
    return measured;
}

// Nanoseconds per item of one loop body on the team, beyond the overhead
// (busy time over workers and items); negative until measured, and then
// taken as the cost alone shared by the whole team.
template <class Body> std::atomic<double>& team_item_cost() {
    static std::atomic<double> cost{-1.0};
    return cost;
}

// Tests and benchmarks set this to send every loop above its threshold to
// the team, whatever the running means say.
inline std::atomic<bool>& always_team() {
    static std::atomic<bool> on{false};
    return on;
}

// True when `items` of Body pay for a team now. A loop that does not, and so
// stays on the calling thread, adds its expected work to the probe budget.
// A body not measured yet counts `unmeasured` nanoseconds per item.
template <class Body> bool team_pays(uint64_t items, double unmeasured = unmeasured_item_ns) {
    if (always_team().load(std::memory_order_relaxed)) return true;
    TeamPrice& price = team_price();
    const double overhead = price.overhead_ns.load(std::memory_order_relaxed);
    double cost = item_cost<Body>().load(std::memory_order_relaxed);
    if (cost < 0) cost = unmeasured;
    if (std::isinf(cost)) return true;
    double shared = team_item_cost<Body>().load(std::memory_order_relaxed);
    if (shared < 0) shared = cost / std::max(1, omp_get_max_threads());
    const double work = cost * static_cast<double>(items);
    if (team_margin * (overhead + shared * static_cast<double>(items)) < work) return true;
    const double since = price.serial_since_probe_ns.load(std::memory_order_relaxed) + work;
    if (since > probe_after * overhead) {
        price.serial_since_probe_ns.store(0.0, std::memory_order_relaxed);
        return true;
    }
    price.serial_since_probe_ns.store(since, std::memory_order_relaxed);
    return false;
}

// body(0, items) on the calling thread, timed for Body's mean. A sample
// counts for at most twice the mean: the calling thread too may be
// descheduled in the middle, and one such wait must not make a small loop
// look large.
template <class Body, class F> void run_alone(uint64_t items, F&& body) {
    const int64_t t0 = now_ns();
    body(uint64_t(0), items);
    std::atomic<double>& cost = item_cost<Body>();
    const double sample = double(now_ns() - t0) / double(items), old = cost.load(std::memory_order_relaxed);
    if (!measured_alone<Body>().exchange(true, std::memory_order_relaxed)) {
        cost.store(sample, std::memory_order_relaxed);
        return;
    }
    blend(cost, old > 0 ? std::min(sample, 2 * old) : sample, item_weight);
}

// What a region cost: the time its workers spent in the loop body, summed,
// in nanoseconds, and how many threads worked in it.
struct RegionWork {
    double busy = 0.0;
    int workers = 1;
    bool started = false;  // the region started pool threads
};

// The means after a region on Body's `items`, `wall` its time.
template <class Body> void learn_from_team(uint64_t items, const RegionWork& done, double wall) {
    std::atomic<double>& cost = item_cost<Body>();
    const double per_worker = done.busy / static_cast<double>(items) / done.workers;
    if (cost.load(std::memory_order_relaxed) < 0) cost.store(per_worker, std::memory_order_relaxed);
    blend(team_item_cost<Body>(), per_worker, item_weight);
    // A region that started the pool's threads waited for them to start: a
    // one-time cost, not the team's price. Counted, the first region of a
    // process (the new state's pages, brought in on the team) made the team
    // look milliseconds dear, and the run's gates went to one thread until
    // the mean came down (a first 24-qubit float run walked 20-35 % longer).
    if (!done.started) blend(team_price().overhead_ns, std::max(0.0, wall - done.busy / done.workers), overhead_weight);
}

// Runs g(c) once for every chunk c in [0, chunks) on up to `workers` threads
// of the library's pool, the caller among them (1 < workers <= chunks).
// Worker t owns the chunks [t*C/W, (t+1)*C/W) and works through them in
// order; then it takes what is left of the others' runs. After a failure no
// worker starts another chunk and the first exception is rethrown here.
// Inside a region (a loop started from a chunk) the chunks run here, in order.
template <class G> RegionWork run_chunks(uint64_t chunks, int workers, G&& g) {
    using Fn = std::remove_reference_t<G>;
    RegionTask task{[](void* body, uint64_t c) { (*static_cast<Fn*>(body))(c); },
                    const_cast<void*>(static_cast<const void*>(std::addressof(g)))};
    RegionWork done;
    done.busy = run_region(chunks, workers, task, &done.workers, &done.started);
    return done;
}

// A loop of `chunks` chunks, chunk(c) for each, that the team does not pay
// for by Body's means. When Body's cost alone is not known yet (never
// measured, or only the team's seed) and there are several chunks, the first
// chunk alone measures it, and the rest goes to the team if that cost says
// it pays: the probe costs one chunk instead of a whole pass alone. A body
// never seen is priced at `unmeasured_item_ns`, the cheapest kernel's cost,
// so without the probe the first call of a costly kernel ran whole on one
// thread in every process (a first 20-qubit float run walked a quarter
// longer). Otherwise the whole loop runs alone. Either way every chunk runs
// once, as cut.
template <class Body, class C>
void run_unpaid(uint64_t items, uint64_t chunks, uint64_t first_items, int workers, C&& chunk) {
    const bool unknown = !measured_alone<Body>().load(std::memory_order_relaxed);
    if (!unknown || chunks < 2 || workers < 2 || first_items == 0 || first_items >= items) {
        run_alone<Body>(items, [&](uint64_t, uint64_t) {
            for (uint64_t c = 0; c < chunks; ++c) chunk(c);
        });
        return;
    }
    run_alone<Body>(first_items, [&](uint64_t, uint64_t) { chunk(0); });
    const uint64_t rest = items - first_items;
    if (!team_pays<Body>(rest)) {
        run_alone<Body>(rest, [&](uint64_t, uint64_t) {
            for (uint64_t c = 1; c < chunks; ++c) chunk(c);
        });
        return;
    }
    const int64_t t0 = now_ns();
    const RegionWork done = run_chunks(chunks - 1, std::min<int>(workers, static_cast<int>(chunks - 1)),
                                       [&](uint64_t c) { chunk(c + 1); });
    learn_from_team<Body>(rest, done, static_cast<double>(now_ns() - t0));
}

// Every chunk once: on min(threads, team, chunks) workers when the team pays
// for Body's `items`, else in order on the calling thread. Both ways feed
// the running means.
template <class Body, class G> void share_chunks(uint64_t items, uint64_t chunks, int threads, G&& g) {
    const int team = omp_get_max_threads();
    const int workers = static_cast<int>(std::min<uint64_t>(chunks, static_cast<uint64_t>(std::min(threads, team))));
    if (workers <= 1) {
        for (uint64_t c = 0; c < chunks; ++c) g(c);
        return;
    }
    if (!team_pays<Body>(items)) {
        run_unpaid<Body>(items, chunks, items / chunks, workers, g);
        return;
    }
    const int64_t t0 = now_ns();
    const RegionWork done = run_chunks(chunks, workers, g);
    learn_from_team<Body>(items, done, static_cast<double>(now_ns() - t0));
}

} // namespace detail

// Runs f(t, nt) for t = 0 .. nt-1, nt = min(workers, team); with one worker
// f(0, 1) runs on the calling thread. Normally each f(t, nt) runs on worker t
// of one region of the whole team; when the team does not pay for this body
// at the moment (ParallelFor's running means, f's whole call counting as the
// work) the calling thread runs f(0, nt) .. f(nt-1, nt) in turn, so the
// partition, and any per-worker partial results, stay the same. An
// exception raised by f is caught inside the region and the first one is
// rethrown here. The team size goes in a num_threads clause, so the caller's
// OpenMP settings are left alone.
template <class F> void run_workers(int workers, F&& f) {
    const int team = omp_get_max_threads();
    const int wanted = std::min(workers, team);
    if (wanted <= 1) {
        f(0, 1);
        return;
    }
    using Body = std::decay_t<F>;
    // A body not measured yet may be of any size: its first call goes to the team.
    if (!detail::team_pays<Body>(1, std::numeric_limits<double>::infinity())) {
        detail::run_alone<Body>(1, [&](uint64_t, uint64_t) {
            for (int t = 0; t < wanted; ++t) f(t, wanted);
        });
        return;
    }
    // Worker t's share is a chunk of its own: a thread that comes late leaves
    // its share to the others, and the shares stay those of `wanted` workers.
    const int64_t t0 = detail::now_ns();
    const detail::RegionWork done =
        detail::run_chunks(static_cast<uint64_t>(wanted), wanted, [&](uint64_t c) { f(static_cast<int>(c), wanted); });
    detail::learn_from_team<Body>(1, done, static_cast<double>(detail::now_ns() - t0));
}

// Runs f(begin, end) over [0, items) on up to `threads` workers, every item
// in exactly one call. The range is cut into about chunks_per_worker chunks
// per worker, none smaller than `grain` items (so a small loop keeps some
// workers idle rather than hand each a sliver); chunk b of C starts at
// b*items/C rounded down to a multiple of A = min(chunk_align, the largest
// power of two dividing the grain), the last ends at `items`. The cut
// depends on the item count, the thread count and the grain alone: a loop
// that a team does not pay for right now (see above) runs the same chunks in
// order on the calling thread. Calls may run in any order and on any worker.
template <class F> void parallel_for(uint64_t items, int threads, F&& f, uint64_t grain = 1) {
    if (items == 0) return;
    threads = std::min(threads, omp_get_max_threads());
    grain = std::max<uint64_t>(grain, 1);
    if (threads <= 1 || items < 2 * grain) {
        f(uint64_t(0), items);
        return;
    }
    using Body = std::decay_t<F>;
    const uint64_t chunks = std::min(items / grain, static_cast<uint64_t>(threads) * chunks_per_worker);
    const uint64_t align = std::min(chunk_align, grain & (0 - grain));
    // Chunks hold at least items/chunks >= grain items before the rounding,
    // and align divides the grain: none ends up below it.
    auto chunk = [&](uint64_t c) {
        const uint64_t b = c * items / chunks / align * align;
        const uint64_t e = c + 1 == chunks ? items : (c + 1) * items / chunks / align * align;
        f(b, e);
    };
    const int workers = static_cast<int>(std::min<uint64_t>(chunks, static_cast<uint64_t>(threads)));
    if (!detail::team_pays<Body>(items)) {
        const uint64_t first_end = chunks == 1 ? items : items / chunks / align * align;
        detail::run_unpaid<Body>(items, chunks, first_end, workers, chunk);
        return;
    }
    const int64_t t0 = detail::now_ns();
    const detail::RegionWork done = detail::run_chunks(chunks, workers, chunk);
    detail::learn_from_team<Body>(items, done, static_cast<double>(detail::now_ns() - t0));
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
    detail::share_chunks<std::decay_t<F>>(items, chunks, threads, [&](uint64_t c) {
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
