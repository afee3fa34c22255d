#pragma once
// The threads behind the library's parallel-for: one pool per process, its
// threads started on first use and kept, one region at a time.
//
// Why not an OpenMP region: an OpenMP region ends when every thread of its
// team has arrived, also a thread that found no work left. When another
// process keeps a core busy, the team has more threads than free cores; the
// thread that shares its core with the other process arrives a time slice
// late, and every region waits for it (a 22-qubit QFT took longer on eight
// threads than on four with one core busy). Here a region ends when its
// chunks are done: a thread that wakes late finds nothing left to take and
// holds nobody up.
//
// Why fewer threads on a busy machine: a thread that the system deschedules
// in the middle of a chunk still holds its region until it runs again. The
// pool watches its regions for chunks that take far longer than the others;
// while such stalls keep costing a noticeable share of the time, the regions
// let one thread fewer work (the system then gives the other process the
// freed core), and now and then they try one more thread to see whether the
// machine has calmed down. Which threads work never changes a result: chunk
// boundaries and worker partitions depend on the team size alone.
#include <cstdint>
#include <vector>

namespace Vantrel3 {
namespace parallel {

// True on a pool thread, and on the caller while it runs a region: a loop
// started there runs on its own thread.
bool in_region();

// 0 on the caller (and outside a region), k on the pool's k-th thread: an
// index below the team size, for per-thread scratch.
int worker_index();

namespace detail {

// A region's work, without its type: run(body, c) runs chunk c.
struct RegionTask {
    void (*run)(void* body, uint64_t chunk);
    void* body;
};

// Runs every chunk in [0, chunks) exactly once on up to `workers` threads,
// the caller among them (2 <= workers <= chunks). Worker t owns the run of
// chunks [t*C/W, (t+1)*C/W) and works through it in order, then takes what
// is left of the others' runs. After a failure no chunk starts; the first
// exception is rethrown here once every started chunk has ended. Returns the
// time spent in the chunks, summed over threads, in nanoseconds. When the
// pool is taken (another thread's region) the chunks run here, in order.
// `working`, when given, receives the number of threads that were let work;
// `started`, whether the region started pool threads (their start-up is then
// part of its wall time, which says nothing of what a team costs; the stall
// watch leaves such a region out).
double run_region(uint64_t chunks, int workers, RegionTask task, int* working = nullptr, bool* started = nullptr);

// How many threads a region lets work, from what the last regions cost. A
// chunk stalled when it took longer than stall_factor times the region's
// typical chunk and stall_floor_ns more: a thread descheduled for a time
// slice, not a cache miss or an interrupt. After every window of at least
// window_regions regions and window_ns, the stalls' share of the regions'
// time decides: above shrink_share in shrink_after windows running one
// thread fewer works (a busy core stalls a thread every time slice; a page
// fault storm or a kernel thread now and then is no reason to shrink);
// after a window without stalls, probe_every after the last change
// (probe_first_ns at first), one more thread is tried. A tried thread that
// brings the stalls back before probe_windows clean windows doubles the
// wait for the next try, up to probe_most_ns (it goes at the first stalled
// window); one that holds resets it. Times are steady-clock
// nanoseconds, passed in so that the rule can be followed step by step.
class TeamWatch {
public:
    static constexpr double stall_factor = 4.0;
    static constexpr double stall_floor_ns = 50000.0;
    static constexpr int window_regions = 16;
    static constexpr int64_t window_ns = 2000000;
    static constexpr double shrink_share = 0.1;
    static constexpr int shrink_after = 3;
    static constexpr int64_t probe_first_ns = 100000000;
    static constexpr int64_t probe_most_ns = 3200000000;
    static constexpr int probe_windows = 4;

    // Threads to let work in a team of `team` (a new team size starts over
    // with all of them).
    int size(int team, int64_t now);
    // After a region of `chunks` chunks: its wall time, the chunks' summed
    // time and the longest chunk's, in nanoseconds.
    void note(uint64_t chunks, double wall, double busy, double longest, int64_t now);
    // A size set from outside (tests); 0 lets the regions choose.
    void fix(int size) { m_fixed = size > 0 ? size : 0; }

private:
    int m_team = 0;
    int m_size = 0;
    int m_fixed = 0;
    double m_wall = 0.0, m_stall = 0.0;
    int m_regions = 0;
    int64_t m_window_start = 0;
    int64_t m_last_change = 0;
    int64_t m_probe_every = probe_first_ns;
    int m_probing = 0;  // windows left to prove a tried thread
    int m_stalled_windows = 0;  // stalled windows in a row
};

// Threads the pool lets work in a region of a team of `team` now: `team` on
// an idle machine, fewer while stalls keep costing time.
int working_threads(int team);

// Pool threads started so far (not counting callers).
int started_threads();

// Where pool threads 1, 2, ... are held: the CPUs a team of `team` may run
// on (`allowed`, ascending), without the one the starting caller is on
// (`caller_cpu`), so that the caller keeps a CPU of its own. Only when the
// team is exactly as large as `allowed`: then every CPU it may use has one
// thread, and a thread that wakes from sleep comes back to the CPU whose
// caches hold its part of the state. Left to the system otherwise (a team
// smaller or larger than the CPUs it may use could pile up on some of them
// beside other processes), and when `proc_bind` (OMP_PROC_BIND) says false.
// Empty: no thread is held.
std::vector<int> thread_places(const std::vector<int>& allowed, int caller_cpu, int team, const char* proc_bind);

// The CPU pool thread k (k >= 1) was held on when it started, -1 for none.
int thread_place(int k);

// The fork handlers (ForkSafety.cpp), in the forking thread: before the
// fork, wait for a region of another thread to end and keep the pool to
// this thread; after it, the parent carries on, and the child starts its
// threads anew on the next region.
void before_fork();
void after_fork_in_parent();
void after_fork_in_child();

// Tests: forget what the regions have seen (the next region works with the
// whole team), and fix the size regions work with (0: chosen as above).
void reset_team_watch(int fixed_size = 0);

} // namespace detail
} // namespace parallel
} // namespace Vantrel3
