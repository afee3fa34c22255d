#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Core/Utilities/CpuShare.h"

#include "Core/Utilities/WorkerPool.h"

#include <Eigen/Core>

#include <dlfcn.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

namespace Vantrel3::detail::lapack {

using cd = std::complex<double>;

namespace {

// Bytes of address space the process may still map: up to its RLIMIT_AS when
// it has one, else the memory the system reports available.
size_t free_address_space() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        const size_t mapped = pages * page;
        return size_t(r.rlim_cur) > mapped ? size_t(r.rlim_cur) - mapped : 0;
    }
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    size_t kib = 0;
    while (meminfo >> key)
        if (key == "MemAvailable:") {
            meminfo >> kib;
            return kib * 1024;
        }
    return 0;
}

// The product without the BLAS, where it is missing or cannot be opened.
void eigen_zgemm(int m, int n, int k, const cd* a, int lda, const cd* b, int ldb, cd* c, int ldc) {
    using Map = Eigen::Map<const Eigen::MatrixXcd, 0, Eigen::OuterStride<>>;
    Eigen::Map<Eigen::MatrixXcd, 0, Eigen::OuterStride<>>(c, m, n, Eigen::OuterStride<>(ldc)).noalias() =
        Map(a, m, k, Eigen::OuterStride<>(lda)) * Map(b, k, n, Eigen::OuterStride<>(ldb));
}

std::string mib(size_t bytes, bool up) {
    const size_t m = size_t(1) << 20;
    return std::to_string(up ? (bytes + m - 1) / m : bytes / m) + " MiB";
}

// Address space held (mapped without access) until just before OpenBLAS
// maps its buffers in it: another thread cannot take the room in between.
class Reservation {
public:
    Reservation() = default;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { give_back(); }
    // False when there is no room for `bytes` (nothing is then held).
    bool take(size_t bytes) {
        give_back();
        void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return false;
        m_at = p;
        m_bytes = bytes;
        return true;
    }
    void give_back() {
        if (m_at != nullptr) munmap(m_at, m_bytes);
        m_at = nullptr;
    }

private:
    void* m_at = nullptr;
    size_t m_bytes = 0;
};

} // namespace

OutOfMemory::OutOfMemory(size_t needed, size_t free)
    : m_text("not enough memory for the BLAS: a call needs " + mib(needed, true) + " of address space, " +
             mib(free, false) + " free") {}

#ifdef VANTREL3_HAVE_LAPACK

namespace {

using zgemm_fn = void (*)(const char*, const char*, const int*, const int*, const int*, const cd*, const cd*,
                          const int*, const cd*, const int*, const cd*, cd*, const int*);
using zgesdd_fn = void (*)(const char*, const int*, const int*, cd*, const int*, double*, cd*, const int*, cd*,
                           const int*, cd*, const int*, double*, int*, int*);
using threads_fn = void (*)(int);

struct Api {
    zgemm_fn zgemm = nullptr;
    zgesdd_fn zgesdd = nullptr;
    threads_fn set_threads = nullptr;
};

// Set once the library is open (or could not be: then it stays empty and
// the chain uses Eigen).
std::atomic<const Api*> g_api{nullptr};
std::atomic<bool> g_tried{false};
// Held while the library is being opened. Not a fork-safe mutex: opening
// the library registers OpenBLAS's fork handler, which waits for a fork in
// progress, and a fork would wait for this lock. A child forked while
// another thread opened the library does not get it (not covered).
std::mutex g_load;

// OpenBLAS buffers: one per call in progress and one held by each of its
// threads from its start, `kBufferBytes` each, mapped when more are in use
// than ever before and kept (a call takes any free one). When that mapping
// fails OpenBLAS ends the process. So a call that may need a new buffer
// first holds room for it in the address space and reports a full one as
// OutOfMemory. `kSlack` is for what OpenBLAS maps beside its buffers,
// `kThreadBytes` for a BLAS thread's stack, `kOwed` for buffers counted
// before that OpenBLAS has not mapped yet (see grow()).
constexpr size_t kBufferBytes = (size_t(32) << 20) + (size_t(64) << 10);
constexpr size_t kSlack = size_t(8) << 20;
constexpr size_t kThreadBytes = (size_t(8) << 20) + (size_t(64) << 10);
constexpr int kOwed = 2;

std::atomic<int> g_calls{0};    // calls in progress
std::atomic<int> g_buffers{0};  // most buffers ever in use at once
std::atomic<int> g_workers{0};  // BLAS threads started (each holds a buffer)
std::mutex g_growth;            // held by a call that may map a new buffer, to its end

// The call that runs with a team holds g_team and raises g_team_active for
// its length; other calls wait while it is raised. Both sides announce
// themselves first (g_calls, g_team_active) and then look at the other
// (sequentially consistent), so they never both go ahead.
std::mutex g_team;
std::atomic<bool> g_team_active{false};

// A fork waits for a team call to end: OpenBLAS's own fork handler stops its
// threads, which must not be at work. Registered after OpenBLAS's, so it
// runs before it.
void team_before_fork() { g_team.lock(); }
void team_after_fork() { g_team.unlock(); }

std::string own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&free_address_space), &info) == 0 || info.dli_fname == nullptr) return "";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// dlopen with the calling thread held to one CPU: OpenBLAS sizes the pool it
// starts while loading by the CPUs its loading thread may use.
void* open_with_one_cpu(const std::string& path) {
    cpu_set_t old;
    CPU_ZERO(&old);
    const bool held = pthread_getaffinity_np(pthread_self(), sizeof old, &old) == 0 && CPU_COUNT(&old) > 0;
    if (held) {
        int cpu = sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &old))
            for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &old); ++cpu) {
            }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (held) pthread_setaffinity_np(pthread_self(), sizeof old, &old);
    return h;
}

const Api* load() {
    std::lock_guard<std::mutex> hold(g_load);
    if (g_tried.load(std::memory_order_acquire)) return g_api.load(std::memory_order_acquire);
    static Api api;
    const std::string name = "libscipy_openblas.so";
    std::string candidates[] = {own_folder() + name, VANTREL3_OPENBLAS_PATH, name};
    for (const std::string& path : candidates) {
        if (path.empty() || (path.find('/') != std::string::npos && access(path.c_str(), R_OK) != 0)) continue;
        void* h = open_with_one_cpu(path);
        if (h == nullptr) continue;
        api.zgemm = reinterpret_cast<zgemm_fn>(dlsym(h, "scipy_zgemm_"));
        api.zgesdd = reinterpret_cast<zgesdd_fn>(dlsym(h, "scipy_zgesdd_"));
        api.set_threads = reinterpret_cast<threads_fn>(dlsym(h, "scipy_openblas_set_num_threads"));
        if (api.zgemm && api.zgesdd && api.set_threads) {
            // A library opened before us (by another module) may run a team.
            api.set_threads(1);
            pthread_atfork(team_before_fork, team_after_fork, team_after_fork);
            g_api.store(&api, std::memory_order_release);
            break;
        }
        dlclose(h);
        api = Api{};
    }
    g_tried.store(true, std::memory_order_release);
    return g_api.load(std::memory_order_acquire);
}

const Api* api() {
    if (g_tried.load(std::memory_order_acquire)) return g_api.load(std::memory_order_acquire);
    return load();
}

// One call to the BLAS, on `wanted` threads if it can have them (see the
// header), checked for room for the buffers it may map.
class Call {
public:
    explicit Call(int wanted) {
        if (wanted > 1 && try_team(wanted)) return;
        enter();
        grow();
    }
    // Right before OpenBLAS runs: the room held for its buffers is its own
    // (another call that may map one waits until this one ends).
    void start() { m_room.give_back(); }
    int threads() const { return m_threads; }
    ~Call() {
        if (m_team) {
            if (m_threads > 1) m_api->set_threads(1);
            g_team_active.store(false, std::memory_order_seq_cst);
            g_team_active.notify_all();
            g_team.unlock();
        }
        g_calls.fetch_sub(1, std::memory_order_seq_cst);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    // Counts this call in, after any team call in progress.
    void enter() {
        for (;;) {
            g_calls.fetch_add(1, std::memory_order_seq_cst);
            if (!g_team_active.load(std::memory_order_seq_cst)) return;
            g_calls.fetch_sub(1, std::memory_order_seq_cst);
            g_team_active.wait(true, std::memory_order_seq_cst);
        }
    }

    // The buffer of this call's thread, when more buffers would be in use
    // than ever before.
    void grow() {
        const int now = g_calls.load(std::memory_order_acquire) + g_workers.load(std::memory_order_acquire);
        if (now <= g_buffers.load(std::memory_order_acquire)) return;
        // Two such calls checking at once would both count the same free
        // space: one at a time, each holding the room it found until its
        // call starts.
        m_growth = std::unique_lock<std::mutex>(g_growth);
        const int known = g_buffers.load(std::memory_order_acquire);
        if (now <= known) return;
        // OpenBLAS maps a buffer only when every mapped one is in use at
        // that moment, so one counted for an earlier call may still come
        // (when that many calls happen to be inside it at once): room for
        // this call's buffers and up to two such. The first one counted was
        // mapped at once (no other call was inside then).
        const int owed = std::min(kOwed, std::max(0, known - 1));
        const size_t need = size_t(now - known + owed) * kBufferBytes + kSlack;
        if (!m_room.take(need)) {
            const size_t free = free_address_space();
            m_growth.unlock();
            g_calls.fetch_sub(1, std::memory_order_seq_cst);
            throw OutOfMemory(need, free);
        }
        g_buffers.store(now, std::memory_order_release);
        // Mapped now, while the room is still free: a tiny product maps a
        // buffer when every mapped one is in use, at once, where zgesdd maps
        // its first only after a pass over its matrix, and another thread
        // may have taken the room by then.
        m_room.give_back();
        const Api* f = g_api.load(std::memory_order_acquire);
        const int one = 1;
        const cd x(1.0, 0.0), zero(0.0, 0.0);
        cd y;
        f->zgemm("N", "N", &one, &one, &one, &x, &x, &one, &x, &one, &zero, &y, &one);
    }

    // The team, when no other call is in progress. Falls back (false) to a
    // call on this thread otherwise, and runs with fewer threads when the
    // address space has no room for more.
    bool try_team(int wanted) {
        if (!g_team.try_lock()) return false;
        g_team_active.store(true, std::memory_order_seq_cst);
        if (g_calls.load(std::memory_order_seq_cst) != 0) {
            g_team_active.store(false, std::memory_order_seq_cst);
            g_team_active.notify_all();
            g_team.unlock();
            return false;
        }
        g_calls.fetch_add(1, std::memory_order_seq_cst);
        // Alone now (no other call can start): this call's buffer and the
        // threads' buffers and stacks.
        const int started = g_workers.load(std::memory_order_acquire);
        const int known = g_buffers.load(std::memory_order_acquire);
        int threads = wanted;
        for (;;) {
            const int buffers = std::max(threads, started + 1);
            // New threads take buffers past those counted, which may not all
            // be mapped yet (see grow()).
            const int fresh = std::max(0, threads - 1 - started);
            const size_t need = size_t(std::max(0, buffers - known) + (fresh > 0 ? kOwed : 0)) * kBufferBytes +
                                size_t(fresh) * kThreadBytes;
            if (need == 0 || m_room.take(need + kSlack)) break;
            if (threads > started + 1) {
                threads = std::max(1, threads / 2);
                continue;
            }
            const size_t free = free_address_space();
            g_calls.fetch_sub(1, std::memory_order_seq_cst);
            g_team_active.store(false, std::memory_order_seq_cst);
            g_team_active.notify_all();
            g_team.unlock();
            throw OutOfMemory(need + kSlack, free);
        }
        g_buffers.store(std::max(known, std::max(threads, started + 1)), std::memory_order_release);
        g_workers.store(std::max(started, threads - 1), std::memory_order_release);
        m_team = true;
        m_threads = threads;
        m_api = g_api.load(std::memory_order_acquire);
        m_room.give_back();
        if (threads > 1) m_api->set_threads(threads);
        return true;
    }

    Reservation m_room;
    std::unique_lock<std::mutex> m_growth;
    bool m_team = false;  // holds g_team (and raised g_team_active)
    int m_threads = 1;
    const Api* m_api = nullptr;
};

// Multiply-adds from which a call outside the regions may take the team: a
// 128 x 128 x 128 product. Smaller ones finish before the BLAS's threads
// would wake.
constexpr double kTeamWork = 128.0 * 128.0 * 128.0;

// One-thread time from which a call may take the team. After a call with a
// team, OpenBLAS's threads spin about 0.1 s before they sleep (setting them
// back to one thread does not stop them), and on a machine whose cores the
// pool fills, that spinning takes the cores from the pool's next regions:
// a shorter call saves less than the regions after it lose.
constexpr double kTeamMinNs = 2e8;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the team pays. OpenBLAS's threads wait for each other by spinning:
// on a machine whose cores are busy with other work, a threaded SVD can take
// a hundred times longer than on one thread (a thread of the team is
// descheduled and the others spin). So large calls outside the regions
// measure their time per multiply-add, on one thread and on the team, for
// each routine; the team is used while it is measured faster, and tried
// again after a pause that doubles each time it loses (1 s to 64 s), not
// while the machine is busy.
struct TeamRate {
    std::mutex lock;
    double single[2] = {0.0, 0.0}, team[2] = {0.0, 0.0};  // ns per multiply-add
    int64_t retry_at[2] = {0, 0};
    int64_t pause[2] = {1000000000, 1000000000};
};
TeamRate g_rate;

enum Routine { kProduct = 0, kSvd = 1 };

// Tests: the team is tried for every large call outside the regions.
std::atomic<bool> g_always_try_team{false};

// True when other work took more than half of the CPUs this process may
// use since the last look (the first look only starts the count: no
// verdict before it, nor from an interval too short to tell, where the
// last verdict stands). This process's own threads are not other work, and
// neither are CPUs it may not use: the load average counted both, so a
// pool of four threads on four CPUs, or a build pinned to other cores, kept
// every large call on one thread. Called under g_rate.lock.
bool busy_machine() {
    static CpuTimes last;
    static bool verdict = false;
    const CpuTimes now = read_cpu_times();
    if (!now.valid) return false;
    if (!last.valid || last.cpus != now.cpus) {
        last = now;
        return verdict;
    }
    if (const auto share = others_share(last, now)) {
        last = now;
        verdict = *share > 0.5;
    }
    return verdict;
}

// Threads for a call of this much work: the calling thread inside the
// library's parallel regions and for small calls; outside, the caller's
// team while it pays (see TeamRate).
int threads_for(Routine r, double work) {
    if (parallel::in_region() || work < kTeamWork) return 1;
    const int team = std::max(1, omp_get_max_threads());
    if (team < 2) return 1;
    std::lock_guard<std::mutex> hold(g_rate.lock);
    if (g_rate.single[r] == 0.0) {
        busy_machine(); // starts the count of other work, for the first try
        return 1;       // measure one thread first
    }
    const bool always = g_always_try_team.load(std::memory_order_relaxed);
    if (!always && work * g_rate.single[r] < kTeamMinNs) return 1;
    if (g_rate.team[r] > 0.0 && g_rate.team[r] < g_rate.single[r]) return team;
    const int64_t t = now_ns();
    if (t < g_rate.retry_at[r]) return 1;
    g_rate.retry_at[r] = t + g_rate.pause[r];  // one try, then wait for its outcome
    // A try costs up to a hundred calls' time where it loses: none while
    // other work takes half the CPUs this process may use.
    if (!always && busy_machine()) return 1;
    return team;
}

// What a large call outside the regions took.
void note_rate(Routine r, double work, int threads, int64_t ns) {
    if (parallel::in_region() || work < kTeamWork) return;
    const double rate = double(ns) / work;
    std::lock_guard<std::mutex> hold(g_rate.lock);
    double& slot = threads > 1 ? g_rate.team[r] : g_rate.single[r];
    slot = slot == 0.0 ? rate : 0.7 * slot + 0.3 * rate;
    if (threads < 2) return;
    if (g_rate.team[r] < g_rate.single[r]) {
        g_rate.pause[r] = 1000000000;
    } else {
        // Lost: one thread until the pause is over, the next pause longer.
        g_rate.retry_at[r] = now_ns() + g_rate.pause[r];
        g_rate.pause[r] = std::min<int64_t>(2 * g_rate.pause[r], 64000000000);
        g_rate.team[r] = 0.0;
    }
}

} // namespace

bool available() { return api() != nullptr; }

void always_try_team_for_tests(bool on) { g_always_try_team.store(on, std::memory_order_relaxed); }

void zgemm(int m, int n, int k, const cd* a, int lda, const cd* b, int ldb, cd* c, int ldc) {
    const Api* f = api();
    if (f == nullptr) {
        eigen_zgemm(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    const double work = double(m) * double(n) * double(k);
    Call call(threads_for(kProduct, work));
    const cd one(1.0, 0.0), zero(0.0, 0.0);
    call.start();
    const int64_t t0 = now_ns();
    f->zgemm("N", "N", &m, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc);
    note_rate(kProduct, work, call.threads(), now_ns() - t0);
}

int zgesdd(int m, int n, cd* a, int lda, double* s, cd* u, int ldu, cd* vt, int ldvt, cd* work, int lwork,
           double* rwork, int* iwork) {
    const Api* f = api();
    if (f == nullptr) return -1000;
    const double k = double(std::min(m, n)), load = lwork == -1 ? 0.0 : k * k * double(std::max(m, n));
    Call call(threads_for(kSvd, load));
    const char jobz = 'S';
    int info = 0;
    call.start();
    const int64_t t0 = now_ns();
    f->zgesdd(&jobz, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, rwork, iwork, &info);
    note_rate(kSvd, load, call.threads(), now_ns() - t0);
    return info;
}

#else

bool available() { return false; }

void always_try_team_for_tests(bool) {}

void zgemm(int m, int n, int k, const cd* a, int lda, const cd* b, int ldb, cd* c, int ldc) {
    eigen_zgemm(m, n, k, a, lda, b, ldb, c, ldc);
}

int zgesdd(int, int, cd*, int, double*, cd*, int, cd*, int, cd*, int, double*, int*) { return -1000; }

#endif

} // namespace Vantrel3::detail::lapack
