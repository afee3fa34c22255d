#include <gtest/gtest.h>
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/WorkerPool.h"
#include "Core/Utilities/CpuShare.h"
#include "ForkedChild.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace Vantrel3;
using parallel::detail::TeamWatch;

namespace {

constexpr int64_t ms = 1000000;

// Feeds the watch regions of 64 chunks of 10 us each, `stalled` of them
// with one chunk held 3 ms (a thread that lost its core for a time slice),
// spread over `span` nanoseconds starting at `now`; returns the time after.
int64_t feed(TeamWatch& watch, int team, int regions, bool stalled, int64_t now, int64_t span = 4 * ms) {
    const int64_t step = span / regions;
    for (int r = 0; r < regions; ++r) {
        watch.size(team, now);
        const double longest = stalled ? 3e6 : 1e4;
        const double busy = 63 * 1e4 + longest;
        const double wall = stalled ? 3.1e6 : 1e5;
        now += step;
        watch.note(64, wall, busy, longest, now);
    }
    return now;
}

// shrink_after stalled windows in a row: what it takes to lose a thread.
int64_t busy_spell(TeamWatch& watch, int team, int64_t now) {
    for (int w = 0; w < TeamWatch::shrink_after; ++w) now = feed(watch, team, 16, true, now);
    return now;
}

// Runs `body` in a forked child, whose pool starts anew, with a team of
// `team` that always goes to the pool, and says how the child ended; its
// exit code is body's ("exit 1": the child found threads already started).
std::string in_fresh_pool(int team, const std::function<int()>& body) {
    auto child = [team, &body] {
        omp_set_num_threads(team);
        parallel::detail::always_team() = true;
        if (parallel::detail::started_threads() != 0) return 1;
        return body();
    };
    return test_support::wait_child(test_support::start_child(60, child), 60);
}

} // namespace

// The size a team works with, window by window: stalls take threads away
// one at a time (never the last), a quiet machine gives them back one at a
// time after a wait, a tried thread that brings the stalls back makes the
// next try wait twice as long, and a thread that holds resets the wait.
TEST(TeamWatch, ShrinksWhileStallsCostAndProbesBack) {
    TeamWatch watch;
    int64_t now = 1000 * ms;
    EXPECT_EQ(watch.size(8, now), 8);

    // Idle: windows without stalls never shrink the team.
    for (int w = 0; w < 50; ++w) now = feed(watch, 8, 16, false, now);
    EXPECT_EQ(watch.size(8, now), 8);

    // Hiccups shorter than a time slice (an interrupt, a cache miss) are no stall.
    for (int r = 0; r < 64; ++r) {
        now += ms / 4;
        watch.note(64, 1e5, 63 * 1e4 + 4e4, 4e4, now);
    }
    EXPECT_EQ(watch.size(8, now), 8);

    // Stalled windows now and then, never shrink_after in a row (page
    // faults, a kernel thread): no reason to shrink.
    for (int r = 0; r < 50; ++r) {
        for (int w = 0; w + 1 < TeamWatch::shrink_after; ++w) now = feed(watch, 8, 16, true, now);
        now = feed(watch, 8, 16, false, now);
    }
    EXPECT_EQ(watch.size(8, now), 8);

    // Two busy cores: one thread fewer per spell of stalled windows, down to one.
    now = busy_spell(watch, 8, now);
    EXPECT_EQ(watch.size(8, now), 7);
    now = busy_spell(watch, 8, now);
    EXPECT_EQ(watch.size(8, now), 6);
    for (int w = 0; w < 10; ++w) now = busy_spell(watch, 8, now);
    EXPECT_EQ(watch.size(8, now), 1);

    // Quiet again: a thread comes back once probe_first_ns has passed since
    // the last change, not before.
    const int64_t quiet = now;
    while (now - quiet < TeamWatch::probe_first_ns - 10 * ms) now = feed(watch, 8, 16, false, now);
    EXPECT_EQ(watch.size(8, now), 1);
    while (watch.size(8, now) == 1) now = feed(watch, 8, 16, false, now);
    EXPECT_EQ(watch.size(8, now), 2);
    EXPECT_LE(now - quiet, TeamWatch::probe_first_ns + 10 * ms);

    // The tried thread brings the stalls back: it goes at the first stalled
    // window, and the next try waits twice as long.
    now = feed(watch, 8, 16, true, now);
    EXPECT_EQ(watch.size(8, now), 1);
    const int64_t failed = now;
    while (watch.size(8, now) == 1) now = feed(watch, 8, 16, false, now);
    EXPECT_GE(now - failed, 2 * TeamWatch::probe_first_ns);
    EXPECT_LE(now - failed, 2 * TeamWatch::probe_first_ns + 10 * ms);

    // This one holds for its windows: the wait is back to the first one.
    for (int w = 0; w < TeamWatch::probe_windows; ++w) now = feed(watch, 8, 16, false, now);
    const int64_t held = now;
    while (watch.size(8, now) == 2) now = feed(watch, 8, 16, false, now);
    EXPECT_EQ(watch.size(8, now), 3);
    EXPECT_LE(now - held, TeamWatch::probe_first_ns + 10 * ms);
}

// A window needs enough regions and enough time: a few stalled regions do
// not cost a thread, and regions of a few chunks teach nothing about stalls.
// A new team size starts again from the whole team; a fixed size holds.
TEST(TeamWatch, WindowsTeamChangesAndFixedSizes) {
    int64_t now = 1000 * ms;
    TeamWatch few_regions;
    few_regions.size(8, now);
    now = feed(few_regions, 8, TeamWatch::window_regions - 1, true, now, 10 * ms);
    EXPECT_EQ(few_regions.size(8, now), 8);
    TeamWatch short_time;
    short_time.size(8, now);
    now = feed(short_time, 8, 2 * TeamWatch::window_regions, true, now, TeamWatch::window_ns / 2);
    EXPECT_EQ(short_time.size(8, now), 8) << "a window spans window_ns";

    TeamWatch few;
    few.size(8, now);
    for (int r = 0; r < 200; ++r) {
        now += ms;
        few.note(3, 3.1e6, 3e6 + 2e4, 3e6, now);
    }
    EXPECT_EQ(few.size(8, now), 8);

    TeamWatch shrunk;
    shrunk.size(8, now);
    for (int w = 0; w < 3; ++w) now = busy_spell(shrunk, 8, now);
    EXPECT_EQ(shrunk.size(8, now), 5);
    EXPECT_EQ(shrunk.size(4, now), 4);  // a new setting: the whole new team

    TeamWatch fixed;
    fixed.fix(3);
    for (int w = 0; w < 5; ++w) now = feed(fixed, 8, 16, true, now);
    EXPECT_EQ(fixed.size(8, now), 3);
    EXPECT_EQ(fixed.size(2, now), 2);
}

namespace {

struct PoolTeam {
    int saved = omp_get_max_threads();
    explicit PoolTeam(int n, int working = 0) {
        omp_set_num_threads(n);
        parallel::detail::always_team() = true;
        parallel::detail::reset_team_watch(working);
    }
    ~PoolTeam() {
        parallel::detail::always_team() = false;
        parallel::detail::reset_team_watch();
        omp_set_num_threads(saved);
    }
};

} // namespace

// However few threads a region lets work, every chunk runs once and the
// per-worker partition is that of the whole team; threads beyond those let
// work (the pool holds twelve from the larger team before) take nothing, so
// per-thread scratch stays private; a loop started inside a chunk runs on
// that chunk's thread, whole.
TEST(WorkerPool, FewerWorkingThreadsKeepChunksAndPartitions) {
    {
        PoolTeam wide(13);
        parallel::run_workers(13, [](int, int) {});
    }
    for (int working : {1, 2, 3, 4}) {
        PoolTeam team(4, working);
        const uint64_t items = 10000;
        std::vector<std::atomic<int>> hits(items);
        std::atomic<int> nested_calls{0}, bad_nested{0};
        parallel::parallel_for(items, 4, [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) ++hits[i];
            if (!parallel::in_region()) ++bad_nested;
            parallel::parallel_for(1000, 4, [&](uint64_t nb, uint64_t ne) {
                ++nested_calls;
                if (nb != 0 || ne != 1000) ++bad_nested;
            });
        });
        for (uint64_t i = 0; i < items; ++i) ASSERT_EQ(hits[i].load(), 1) << working << " " << i;
        EXPECT_EQ(bad_nested.load(), 0) << working;
        EXPECT_GT(nested_calls.load(), 0);
        EXPECT_FALSE(parallel::in_region());

        std::vector<int> shares(4, 0);
        std::atomic<int> bad_index{0};
        parallel::run_workers(4, [&](int t, int nt) {
            shares[t] += nt;
            if (parallel::worker_index() < 0 || parallel::worker_index() >= working) ++bad_index;
        });
        EXPECT_EQ(shares, std::vector<int>(4, 4)) << working;
        EXPECT_EQ(bad_index.load(), 0) << "only the threads let work take shares, whatever the pool holds";
    }
}

// A forked child has only the thread that forked: its pool starts anew and
// its loops still cover everything, also when another thread of the parent
// was running regions at the fork (the fork waits for the region in flight;
// a child that waited for the parent's threads would hang).
TEST(WorkerPool, ForkedChildRunsLoops) {
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    PoolTeam team(4, 4);
    parallel::parallel_for(4096, 4, [](uint64_t, uint64_t) {});  // the parent's threads are up
    auto loops = [] {
        std::vector<uint64_t> v(1 << 16);
        for (int round = 0; round < 20; ++round)
            parallel::parallel_for(v.size(), 4, [&](uint64_t b, uint64_t e) {
                for (uint64_t i = b; i < e; ++i) v[i] += i;
            });
        uint64_t sum = 0;
        for (uint64_t x : v) sum += x;
        const uint64_t n = v.size();
        if (sum != 20 * (n * (n - 1) / 2)) return 1;
        return parallel::detail::started_threads() == 3 ? 0 : 4;
    };
    for (const bool busy_parent : {false, true}) {
        std::atomic<bool> stop{false}, failed{false};
        std::atomic<uint64_t> regions{0};
        std::thread other;
        if (busy_parent)
            other = std::thread([&] {
                try {
                    while (!stop.load()) {
                        parallel::parallel_for(1 << 14, 4, [](uint64_t b, uint64_t e) {
                            volatile uint64_t x = 0;
                            for (uint64_t i = b; i < e; ++i) x = x + i;
                        });
                        ++regions;
                    }
                } catch (...) {
                    failed = true;
                    regions = 10;
                }
            });
        while (busy_parent && regions.load() < 10) std::this_thread::yield();
        std::vector<pid_t> children;
        for (int c = 0; c < 4; ++c) children.push_back(test_support::start_child(60, loops));
        std::vector<std::string> ends;
        for (pid_t child : children) ends.push_back(test_support::wait_child(child, 60));
        stop = true;
        if (other.joinable()) other.join();
        EXPECT_EQ(ends, std::vector<std::string>(4, "exit 0")) << (busy_parent ? "busy parent" : "quiet parent");
        EXPECT_FALSE(failed.load());
    }
}

// Where pool threads are held: one thread on each CPU the team may use,
// the starting caller's CPU left to the caller, and only when the team
// fills the CPUs exactly (a smaller or larger team is left to the system),
// unless OMP_PROC_BIND says false.
TEST(WorkerPool, ThreadPlacesFillTheAllowedCPUsOnlyWhenTheTeamDoes) {
    struct Case {
        std::vector<int> allowed;
        int caller, team;
        const char* bind;
        std::vector<int> places;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, 2, 4, nullptr, {0, 1, 3}},
        {{0, 1, 2, 3}, 0, 4, "spread", {1, 2, 3}},
        {{4, 6}, 6, 2, "true", {4}},
        {{4, 6}, 1, 2, nullptr, {4}},  // the caller is elsewhere: the last CPU stays free for it
        {{0, 1, 2, 3}, 2, 3, nullptr, {}},
        {{0, 1, 2, 3}, 2, 5, nullptr, {}},
        {{0, 1, 2, 3}, 2, 4, "false", {}},
        {{0, 1, 2, 3}, 2, 4, "FALSE", {}},
        {{3}, 3, 1, nullptr, {}},
        {{}, -1, 2, nullptr, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parallel::detail::thread_places(c.allowed, c.caller, c.team, c.bind), c.places)
            << "team " << c.team << " on " << c.allowed.size() << " CPUs, bind " << (c.bind ? c.bind : "unset");
}

// In a fresh process whose team fills the CPUs it may use, the pool's
// thread really runs held on its CPU, not on the caller's.
TEST(WorkerPool, ATeamThatFillsItsCPUsHoldsEachThreadOnOne) {
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    std::vector<int> allowed;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask)) allowed.push_back(c);
    if (allowed.size() < 2) GTEST_SKIP() << "needs two CPUs";
    const int a = allowed[0], b = allowed[1];
    auto child = [a, b] {
        // A fresh pool (the child's threads start anew) for a team of two on two CPUs.
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(a, &two);
        CPU_SET(b, &two);
        if (pthread_setaffinity_np(pthread_self(), sizeof two, &two) != 0) return 1;
        omp_set_num_threads(2);
        parallel::detail::always_team() = true;
        std::atomic<int> seen_place{-2};
        for (int round = 0; round < 2000 && seen_place.load() == -2; ++round)
            parallel::parallel_for(1 << 12, 2, [&](uint64_t, uint64_t) {
                if (parallel::worker_index() != 1) {
                    // The caller lingers, so that the pool's thread takes chunks too.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    return;
                }
                cpu_set_t own;
                CPU_ZERO(&own);
                if (pthread_getaffinity_np(pthread_self(), sizeof own, &own) != 0) return;
                seen_place = CPU_COUNT(&own) == 1 ? (CPU_ISSET(a, &own) ? a : CPU_ISSET(b, &own) ? b : -1) : -1;
            });
        const int place = parallel::detail::thread_place(1);
        if (place != a && place != b) return 2;
        if (seen_place.load() != place) return 3;  // the thread runs where it was placed, on one CPU
        return 0;
    };
    EXPECT_EQ(test_support::wait_child(test_support::start_child(60, child), 60), "exit 0");
}

// With OMP_PROC_BIND or OMP_PLACES set (ctest runs this program once so),
// the OpenMP runtime holds the calling thread on one CPU before main. The
// pool must still spread over every CPU of the runtime's places: a team that
// fills them holds one thread on each CPU but the caller's, and threads of
// any other team may run on all of them. Inheriting the caller's mask put the
// whole team on one CPU.
TEST(WorkerPool, ThreadsSpreadOverOpenMPsPlacesWhenTheCallerIsHeld) {
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    std::vector<int> cpus;
    for (int p = 0; p < omp_get_num_places(); ++p) {
        std::vector<int> ids(size_t(omp_get_place_num_procs(p)));
        if (!ids.empty()) omp_get_place_proc_ids(p, ids.data());
        cpus.insert(cpus.end(), ids.begin(), ids.end());
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    if (cpus.size() < 2) GTEST_SKIP() << "needs OpenMP places (OMP_PROC_BIND) over two CPUs";
    EXPECT_EQ(Vantrel3::detail::allowed_cpus(), cpus);
    const int n = int(cpus.size());

    for (const int team : {n, n + 1}) {
        auto child = [&cpus, team, n] {
            omp_set_num_threads(team);
            parallel::detail::always_team() = true;
            // Every thread must work: on a loaded machine the stall watch
            // would otherwise narrow the team, and its last threads would
            // never be rung.
            parallel::detail::reset_team_watch(team);
            // Each pool thread's mask, as the thread itself reads it.
            std::vector<std::atomic<int>> count(static_cast<size_t>(team));
            std::vector<std::atomic<int>> only(static_cast<size_t>(team));
            for (auto& c : count) c = -1;
            auto all_seen = [&] {
                for (int k = 1; k < team; ++k)
                    if (count[size_t(k)].load() < 0) return false;
                return true;
            };
            for (int round = 0; round < 2000 && !all_seen(); ++round)
                parallel::parallel_for(uint64_t(1) << 12, team, [&](uint64_t, uint64_t) {
                    const int k = parallel::worker_index();
                    if (k == 0) {
                        // The caller lingers, so that every pool thread takes chunks too.
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        return;
                    }
                    cpu_set_t own;
                    CPU_ZERO(&own);
                    if (k >= team || pthread_getaffinity_np(pthread_self(), sizeof own, &own) != 0) return;
                    int first = -1;
                    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
                        if (CPU_ISSET(c, &own)) first = c;
                    only[size_t(k)] = first;
                    count[size_t(k)] = CPU_COUNT(&own);
                });
            if (!all_seen()) return 1;
            std::vector<int> held;
            for (int k = 1; k < team; ++k) {
                const int c = count[size_t(k)].load();
                if (team == n) {
                    if (c != 1) return 2;  // a full team holds each thread on one CPU
                    held.push_back(only[size_t(k)].load());
                } else if (c != n) {
                    return 3;  // any other team runs on every CPU of the places
                }
            }
            std::sort(held.begin(), held.end());
            if (std::adjacent_find(held.begin(), held.end()) != held.end()) return 4;  // two threads on one CPU
            for (const int cpu : held)
                if (!std::binary_search(cpus.begin(), cpus.end(), cpu)) return 5;
            return 0;
        };
        EXPECT_EQ(test_support::wait_child(test_support::start_child(60, child), 60), "exit 0") << "team of " << team;
    }
}

// The region that starts the pool's threads waits for them to start: that
// wait is no price of the team, so the running overhead learns nothing from
// it (counted, the first region of a process made the team look
// milliseconds dear, and the loops after it went to one thread). Later
// regions still teach it.
TEST(WorkerPool, TheRegionThatStartsThreadsTeachesNoTeamPrice) {
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    auto child = [] {
        std::atomic<double>& overhead = parallel::detail::team_price().overhead_ns;
        const double before = overhead.load();
        auto body = [](uint64_t b, uint64_t e) {
            volatile uint64_t x = 0;
            for (uint64_t i = b; i < e; ++i) x = x + i;
        };
        parallel::parallel_for(1 << 16, 4, body);
        if (parallel::detail::started_threads() == 0) return 2;
        if (overhead.load() != before) return 3;
        parallel::parallel_for(1 << 16, 4, body);
        if (overhead.load() == before) return 4;
        return 0;
    };
    EXPECT_EQ(in_fresh_pool(4, child), "exit 0");
}

// A thread started for a region takes part in that region, however late it
// comes: its caller rings it a few microseconds after starting it, long
// before the new thread runs. A thread that took that ring for one already
// heard sat the region out, and the first run of a process did the first
// region's shares one after the other on the caller.
TEST(WorkerPool, ANewThreadWorksInTheRegionThatStartedIt) {
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in a child of a threaded process";
    auto child = [] {
        const pthread_t caller = pthread_self();
        std::atomic<bool> second_started{false}, second_elsewhere{false};
        parallel::run_workers(2, [&](int t, int) {
            if (t == 1) {
                second_elsewhere = !pthread_equal(pthread_self(), caller);
                second_started = true;
                return;
            }
            // The caller holds its own share until another thread has taken
            // the second one. A thread that never comes leaves the child
            // waiting here, and its alarm fails the test ("hung").
            while (!second_started.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        if (parallel::detail::started_threads() != 1) return 2;
        return second_elsewhere.load() ? 0 : 3;
    };
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(in_fresh_pool(2, child), "exit 0") << "round " << round;
}
