#include "Core/Utilities/WorkerPool.h"
#include "Core/Utilities/CpuShare.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vantrel3 {
namespace parallel {
namespace {

using detail::RegionTask;
using detail::TeamWatch;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two values per thread, in pthread keys rather than thread_local: loaded
// with dlopen (from Python), the library's thread_local storage is made for
// each thread on its first use, and a process out of memory at that moment
// is ended ("cannot allocate memory for thread-local data"); a key's value
// lives in the thread's own descriptor. Made when the library is loaded.
class ThreadValue {
public:
    ThreadValue() { m_ok = pthread_key_create(&m_key, nullptr) == 0; }
    intptr_t get() const { return m_ok ? reinterpret_cast<intptr_t>(pthread_getspecific(m_key)) : 0; }
    void set(intptr_t v) const {
        if (m_ok) pthread_setspecific(m_key, reinterpret_cast<void*>(v));
    }

private:
    pthread_key_t m_key{};
    bool m_ok = false;
};
const ThreadValue g_in_region, g_worker;

bool t_region() { return g_in_region.get() != 0; }
void set_region(bool on) { g_in_region.set(on ? 1 : 0); }

// Threads a pool may hold, the caller included.
constexpr int kMaxThreads = 1024;
// A pool thread spins this long for its next region before it sleeps: gates
// follow each other within microseconds, and a thread woken from sleep comes
// tens of microseconds late.
constexpr int64_t kSpinNs = 500000;

// A run of chunks in one word, so that a claim checks and takes it at once:
// region stamp (24 bits) | next chunk (20 bits) | end of the run (20 bits).
// A thread claims only in the region it was rung for (its stamp): one that
// wakes after its region ended finds the runs stamped by another region and
// leaves them alone, so per-thread scratch indexed by worker_index() is never
// shared by two threads of a region.
constexpr uint64_t kChunkBits = 20;
constexpr uint64_t kChunkMask = (uint64_t(1) << kChunkBits) - 1;
constexpr uint64_t kStampMask = (uint64_t(1) << 24) - 1;
constexpr uint64_t kMaxChunks = kChunkMask;
constexpr uint64_t pack(uint64_t stamp, uint64_t next, uint64_t end) {
    return ((stamp & kStampMask) << (2 * kChunkBits)) | (next << kChunkBits) | end;
}

struct alignas(64) Run {
    std::atomic<uint64_t> word{0};
};

// A pool thread's doorbell: the number of the region it is asked to join.
struct alignas(64) Slot {
    std::atomic<uint32_t> ticket{0};
    std::atomic<uint32_t> sleeping{0};
    int place = -1;  // the CPU the thread is held on, -1 for none
};

struct Pool {
    Run runs[kMaxThreads];
    Slot slots[kMaxThreads];  // slot k rings pool thread k (k >= 1)
    std::atomic<int> run_count{0};
    // The region in progress: written by its caller before the first run is
    // published, read by a thread only after it claimed a chunk (the region
    // cannot end before that chunk does).
    RegionTask task{};
    std::exception_ptr error;
    alignas(64) std::atomic<uint64_t> remaining{0};
    alignas(64) std::atomic<int64_t> busy{0};
    std::atomic<int64_t> longest{0};
    std::atomic<bool> failed{false};
    // The caller's side.
    std::mutex owner;
    uint32_t region = 0;
    int started = 0;
    std::vector<int> places;  // thread k's CPU is places[k - 1] (see thread_places)
    cpu_set_t allowed{};      // where a thread without a place may run (none: where its starter may)
    TeamWatch watch;
};

// The pool, made on first use and never destroyed (its threads may still be
// asleep at exit).
std::atomic<Pool*> g_made{nullptr};
// Whether the thread in fork() took the owner lock (forks run one at a time).
bool g_fork_holds_owner = false;

Pool& pool() {
    Pool* p = g_made.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    // Not a function's static: a fork while another thread is inside its
    // initialisation would leave the child waiting for it for ever.
    Pool* made = new Pool;
    if (g_made.compare_exchange_strong(p, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
    delete made;
    return *p;
}

bool claim(Run& run, uint64_t stamp, uint64_t& chunk) {
    uint64_t w = run.word.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = (w >> kChunkBits) & kChunkMask, end = w & kChunkMask;
        if ((w >> (2 * kChunkBits)) != (stamp & kStampMask) || next >= end) return false;
        if (run.word.compare_exchange_weak(w, w + (uint64_t(1) << kChunkBits), std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            chunk = next;
            return true;
        }
    }
}

// Own run first, then the others' from the next one on; only chunks of the
// region numbered `region`. What the chunks cost, and that they are done, is
// told once at the end: a region's chunks are small, and a shared counter
// touched per chunk by every thread costs more than some of them.
void work(Pool& p, int me, uint32_t region) {
    const int count = p.run_count.load(std::memory_order_acquire);
    if (count <= 0) return;
    const int first = me % count;
    uint64_t chunk = 0, done = 0;
    int64_t spent = 0, longest = 0;
    for (int k = 0; k < count; ++k) {
        Run& run = p.runs[(first + k) % count];
        while (claim(run, region, chunk)) {
            ++done;
            if (p.failed.load(std::memory_order_relaxed)) continue;
            const RegionTask task = p.task;
            const int64_t t0 = now_ns();
            try {
                task.run(task.body, chunk);
            } catch (...) {
                if (!p.failed.exchange(true)) p.error = std::current_exception();
            }
            const int64_t t = now_ns() - t0;
            spent += t;
            longest = std::max(longest, t);
        }
    }
    if (done == 0) return;
    p.busy.fetch_add(spent, std::memory_order_relaxed);
    int64_t most = p.longest.load(std::memory_order_relaxed);
    while (longest > most && !p.longest.compare_exchange_weak(most, longest, std::memory_order_relaxed)) {
    }
    p.remaining.fetch_sub(done, std::memory_order_acq_rel);
}

void thread_main(int me, int place, cpu_set_t allowed) {
    if (place >= 0) {
        // Held where it was placed: asleep between runs, a thread woken by
        // the next region is otherwise put wherever the system finds room,
        // often beside another of the team, and the balancer takes
        // milliseconds to part them; a 20-qubit run after a pause took 20-30 %
        // longer. If the system refuses, the thread runs unheld.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(place, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    } else if (CPU_COUNT(&allowed) > 0) {
        // Unheld means free on every CPU the process may use, not on the
        // starting caller's mask, which the OpenMP runtime may have narrowed
        // to one CPU.
        pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
    }
    set_region(true);  // a loop inside a chunk runs on its own thread
    g_worker.set(me);
    omp_set_num_threads(1);
    Pool& p = pool();
    Slot& slot = p.slots[me];
    // ensure_threads cleared the doorbell before starting this thread, and
    // no region is numbered 0. Reading the doorbell here instead would take
    // a region rung while the thread was still starting (its caller rings
    // microseconds after the start; a new thread runs a tenth of a
    // millisecond later) for one already seen: the thread then sat out the
    // first region it was started for, and a process's first run did that
    // region's work on fewer threads.
    uint32_t seen = 0;
    for (;;) {
        int64_t since = now_ns();
        uint32_t ticket;
        unsigned spins = 0;
        while ((ticket = slot.ticket.load(std::memory_order_acquire)) == seen) {
            relax();
            if ((++spins & 255) == 0 && now_ns() - since > kSpinNs) {
                slot.sleeping.store(1, std::memory_order_seq_cst);
                if (slot.ticket.load(std::memory_order_seq_cst) == seen) slot.ticket.wait(seen, std::memory_order_seq_cst);
                slot.sleeping.store(0, std::memory_order_relaxed);
                since = now_ns();
            }
        }
        seen = ticket;
        work(p, me, ticket);
    }
}

struct ThreadStart {
    int me;
    int place;
    cpu_set_t allowed;
};

void* thread_entry(void* arg) {
    const ThreadStart start = *static_cast<ThreadStart*>(arg);
    delete static_cast<ThreadStart*>(arg);
    thread_main(start.me, start.place, start.allowed);
    return nullptr;
}

// Starts pool thread `me` free on every CPU the process may use; the thread
// then holds itself to its place. With its starter's mask a new thread
// first ran on the starter's CPU, the only one where OpenMP holds the
// caller (OMP_PROC_BIND), and waited there for the starter, busy with its
// own share of the region. Started on its one place instead, a process's
// first 20-qubit QFT on 8 threads took 1.5-2 ms longer.
bool start_thread(int me, int place, const cpu_set_t& allowed) {
    auto* start = new (std::nothrow) ThreadStart{me, place, allowed};
    if (start == nullptr) return false;
    auto create = [&](bool on_allowed) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return -1;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (on_allowed) pthread_attr_setaffinity_np(&attr, sizeof allowed, &allowed);
        pthread_t thread;
        const int rc = pthread_create(&thread, &attr, thread_entry, start);
        pthread_attr_destroy(&attr);
        return rc;
    };
    const bool on_allowed = CPU_COUNT(&allowed) > 0;
    int rc = create(on_allowed);
    // The system refused the CPUs (they changed since they were read): the
    // thread starts with its starter's and moves itself, as far as it may.
    if (rc != 0 && on_allowed) rc = create(false);
    if (rc != 0) delete start;
    return rc == 0;
}

// Pool threads 1 .. wanted, as far as the system lets us start them.
int ensure_threads(Pool& p, int wanted) {
    wanted = std::min(wanted, kMaxThreads - 1);
    if (p.started == 0 && wanted > 0) {
        // Placed once, by the first caller that starts threads (again in a
        // forked child, which starts its own).
        const std::vector<int> allowed = Vantrel3::detail::allowed_cpus();
        p.places = detail::thread_places(allowed, sched_getcpu(), omp_get_max_threads(), std::getenv("OMP_PROC_BIND"));
        CPU_ZERO(&p.allowed);
        for (const int cpu : allowed)
            if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &p.allowed);
    }
    while (p.started < wanted) {
        const int me = p.started + 1;
        p.slots[me].ticket.store(0, std::memory_order_relaxed);
        p.slots[me].sleeping.store(0, std::memory_order_relaxed);
        p.slots[me].place = size_t(me) <= p.places.size() ? p.places[size_t(me) - 1] : -1;
        if (!start_thread(me, p.slots[me].place, p.allowed)) break;  // the regions work with the threads there are
        p.started = me;
    }
    return p.started;
}

double run_here(uint64_t chunks, RegionTask task) {
    const int64_t t0 = now_ns();
    const bool outer = t_region();
    set_region(true);
    try {
        for (uint64_t c = 0; c < chunks; ++c) task.run(task.body, c);
    } catch (...) {
        set_region(outer);
        throw;
    }
    set_region(outer);
    return double(now_ns() - t0);
}

} // namespace

bool in_region() { return t_region(); }

int worker_index() { return int(g_worker.get()); }

namespace detail {

double run_region(uint64_t chunks, int workers, RegionTask task, int* working_out, bool* started_out) {
    if (working_out) *working_out = 1;
    if (started_out) *started_out = false;
    if (chunks == 0) return 0.0;
    Pool& p = pool();
    if (t_region() || workers < 2 || chunks > kMaxChunks) return run_here(chunks, task);
    std::unique_lock<std::mutex> hold(p.owner, std::try_to_lock);
    if (!hold.owns_lock()) return run_here(chunks, task);

    const int team = omp_get_max_threads();
    workers = std::min<int>({workers, kMaxThreads, int(std::min<uint64_t>(chunks, kMaxThreads))});
    int working = std::min(p.watch.size(std::max(team, 2), now_ns()), workers);
    const int had = p.started;
    working = std::min(working, ensure_threads(p, working - 1) + 1);
    const bool started = p.started != had;
    if (working_out) *working_out = working;
    if (started_out) *started_out = started;

    p.task = task;
    p.error = nullptr;
    p.failed.store(false, std::memory_order_relaxed);
    p.busy.store(0, std::memory_order_relaxed);
    p.longest.store(0, std::memory_order_relaxed);
    p.remaining.store(chunks, std::memory_order_relaxed);
    if (++p.region == 0) p.region = 1;  // ticket 0 means none yet
    const uint64_t stamp = p.region, w = uint64_t(workers);
    p.run_count.store(workers, std::memory_order_release);
    for (uint64_t t = 0; t < w; ++t)
        p.runs[t].word.store(pack(stamp, t * chunks / w, (t + 1) * chunks / w), std::memory_order_release);

    const int64_t t0 = now_ns();
    for (int k = 1; k < working; ++k) {
        Slot& slot = p.slots[k];
        slot.ticket.store(p.region, std::memory_order_seq_cst);
        if (slot.sleeping.load(std::memory_order_seq_cst)) slot.ticket.notify_one();
    }
    // The caller works too, as worker 0; loops inside its chunks stay on it,
    // and so does code that sizes its own OpenMP teams.
    const int saved_threads = omp_get_max_threads();
    omp_set_num_threads(1);
    set_region(true);
    work(p, 0, p.region);
    uint64_t spins = 0;
    while (p.remaining.load(std::memory_order_acquire) != 0) {
        relax();
        if (++spins > 4096 && (spins & 255) == 0) std::this_thread::yield();
    }
    set_region(false);
    omp_set_num_threads(saved_threads);
    const double wall = double(now_ns() - t0);
    const double busy = double(p.busy.load(std::memory_order_relaxed));
    // A thread's first chunk waits for the thread to start: no stall.
    if (!started) p.watch.note(chunks, wall, busy, double(p.longest.load(std::memory_order_relaxed)), now_ns());
    std::exception_ptr error = std::move(p.error);
    p.error = nullptr;
    hold.unlock();
    if (error) std::rethrow_exception(error);
    return busy;
}

void before_fork() {
    g_fork_holds_owner = false;
    Pool* p = g_made.load(std::memory_order_acquire);
    // From inside a loop body the region cannot end first (see ForkSafety.h).
    if (p == nullptr || t_region()) return;
    // A region of another thread ends first: no chunk is left half done, and
    // what the caller's side holds (the task, the team's measurements) is whole.
    p->owner.lock();
    g_fork_holds_owner = true;
}

void after_fork_in_parent() {
    if (!g_fork_holds_owner) return;
    g_fork_holds_owner = false;
    g_made.load(std::memory_order_relaxed)->owner.unlock();
}

void after_fork_in_child() {
    if (!g_fork_holds_owner) return;
    g_fork_holds_owner = false;
    Pool& p = *g_made.load(std::memory_order_relaxed);
    // Only the forking thread lives on. No region was in flight, so the runs,
    // the count of chunks left and the caller's side are those of a finished
    // region, which the next region overwrites; the pool's threads are gone,
    // and the next region starts them anew (ensure_threads clears each one's
    // doorbell before it starts).
    p.started = 0;
    p.owner.unlock();
}

int working_threads(int team) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.owner);
    return p.watch.size(team, now_ns());
}

std::vector<int> thread_places(const std::vector<int>& allowed, int caller_cpu, int team, const char* proc_bind) {
    if (team < 2 || size_t(team) != allowed.size()) return {};
    if (proc_bind != nullptr && strcasecmp(proc_bind, "false") == 0) return {};
    std::vector<int> places;
    for (const int cpu : allowed)
        if (cpu != caller_cpu) places.push_back(cpu);
    if (places.size() == allowed.size()) places.pop_back();  // the caller is elsewhere: the last CPU stays free for it
    return places;
}

int thread_place(int k) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.owner);
    return k >= 1 && k <= p.started ? p.slots[k].place : -1;
}

int started_threads() {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.owner);
    return p.started;
}

void reset_team_watch(int fixed_size) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.owner);
    p.watch = TeamWatch{};
    p.watch.fix(fixed_size);
}

int TeamWatch::size(int team, int64_t now) {
    if (m_fixed > 0) return std::min(m_fixed, team);
    if (m_team != team || m_size <= 0) {
        const int fixed = m_fixed;
        *this = TeamWatch{};
        m_fixed = fixed;
        m_team = m_size = team;
        m_window_start = m_last_change = now;
    }
    return std::clamp(m_size, 1, team);
}

void TeamWatch::note(uint64_t chunks, double wall, double busy, double longest, int64_t now) {
    if (m_fixed > 0 || m_team <= 0) return;
    if (chunks >= 4) {
        const double typical = (busy - longest) / double(chunks - 1);
        if (longest > stall_factor * typical + stall_floor_ns) m_stall += longest - typical;
    }
    m_wall += wall;
    ++m_regions;
    if (m_regions < window_regions || now - m_window_start < window_ns) return;
    const bool stalled = m_stall > shrink_share * m_wall;
    m_wall = m_stall = 0.0;
    m_regions = 0;
    m_window_start = now;
    m_stalled_windows = stalled ? m_stalled_windows + 1 : 0;
    // A thread just tried goes at its first stalled window: it is the likely cause.
    if (m_stalled_windows >= (m_probing > 0 ? 1 : shrink_after)) {
        m_stalled_windows = 0;
        if (m_probing > 0) m_probe_every = std::min(2 * m_probe_every, probe_most_ns);
        m_probing = 0;
        if (m_size > 1) --m_size;
        m_last_change = now;  // the next try waits from the last busy window
        return;
    }
    if (stalled) return;
    if (m_probing > 0 && --m_probing == 0) m_probe_every = probe_first_ns;
    if (m_probing == 0 && m_size < m_team && now - m_last_change >= m_probe_every) {
        ++m_size;
        m_probing = probe_windows;
        m_last_change = now;
    }
}

} // namespace detail
} // namespace parallel
} // namespace Vantrel3
