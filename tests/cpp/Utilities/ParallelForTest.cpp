#include <gtest/gtest.h>
#include "Core/Utilities/ParallelFor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <utility>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

using namespace Vantrel3;

TEST(RunWorkers, EveryWorkerRunsOnceWithTheSameCount) {
    const int team = omp_get_max_threads();
    for (int workers : {1, 2, 3, team, team + 5}) {
        std::mutex m;
        std::multiset<int> seen;
        std::set<int> counts;
        parallel::run_workers(workers, [&](int t, int nt) {
            std::lock_guard<std::mutex> lock(m);
            seen.insert(t);
            counts.insert(nt);
        });
        ASSERT_EQ(counts.size(), 1u) << workers;
        const int nt = *counts.begin();
        EXPECT_GE(nt, 1);
        EXPECT_LE(nt, std::min(workers, team)) << workers;
        std::multiset<int> expected;
        for (int t = 0; t < nt; ++t) expected.insert(t);
        EXPECT_EQ(seen, expected) << workers;
    }
}

TEST(ParallelFor, BlocksCoverTheRangeAndErrorsReachTheCaller) {
    for (uint64_t items : {uint64_t(1), uint64_t(10), uint64_t(1000)}) {
        std::vector<int> hits(items, 0);
        parallel::parallel_for(items, 3, [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) ++hits[i];
        });
        for (uint64_t i = 0; i < items; ++i) EXPECT_EQ(hits[i], 1) << items << " " << i;
    }
    EXPECT_THROW(parallel::parallel_for(1000, 4,
                                        [](uint64_t b, uint64_t) {
                                            if (b == 0) throw std::runtime_error("inside");
                                        }),
                 std::runtime_error);
    EXPECT_DOUBLE_EQ(parallel::parallel_sum(1000, 4, [](uint64_t b, uint64_t e) { return double(e - b); }), 1000.0);
    EXPECT_EQ(parallel::half_threads_for_items(512), 1);
    EXPECT_EQ(parallel::half_threads_for_items(513), std::max(1, omp_get_max_threads() / 2));
}

namespace {

// Sets the OpenMP team for one test and restores it after. Unless `weigh`,
// every loop goes to the team whatever the running cost means say, so the
// chunked paths run even when the machine is busy.
struct TeamOf {
    int saved = omp_get_max_threads();
    explicit TeamOf(int n, bool weigh = false) {
        omp_set_num_threads(n);
        parallel::detail::always_team() = !weigh;
    }
    ~TeamOf() {
        parallel::detail::always_team() = false;
        omp_set_num_threads(saved);
    }
};

} // namespace

// Every item in exactly one call, for teams larger than the loop, grains that
// leave workers idle and grains larger than the loop.
TEST(ParallelFor, ChunksCoverEveryItemOnceForAnyTeamAndGrain) {
    TeamOf team(8);
    struct Case {
        uint64_t items;
        int threads;
        uint64_t grain;
    };
    const Case cases[] = {{1, 8, 1},    {7, 8, 1},     {8, 8, 1},       {1000, 8, 1}, {1000, 3, 1},
                          {1000, 8, 300}, {1000, 8, 2000}, {65537, 8, 1024}, {65537, 100, 1}, {12345, 2, 7}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> hits(c.items);
        std::atomic<uint64_t> calls{0}, smallest{c.items};
        parallel::parallel_for(
            c.items, c.threads,
            [&](uint64_t b, uint64_t e) {
                ASSERT_LT(b, e);
                ++calls;
                uint64_t seen = smallest.load();
                while (e - b < seen && !smallest.compare_exchange_weak(seen, e - b)) {
                }
                for (uint64_t i = b; i < e; ++i) ++hits[i];
            },
            c.grain);
        for (uint64_t i = 0; i < c.items; ++i)
            ASSERT_EQ(hits[i].load(), 1) << c.items << "/" << c.threads << "/" << c.grain << " item " << i;
        // No call below the grain unless the whole loop is smaller.
        EXPECT_GE(smallest.load(), std::min(c.grain, c.items)) << c.items << "/" << c.threads << "/" << c.grain;
    }
}

// A failure in one chunk reaches the caller as that exception, wherever it
// happens; the static form and the reduction do the same.
TEST(ParallelFor, FirstFailureIsRethrownOnTheCaller) {
    TeamOf team(4);
    for (uint64_t bad : {uint64_t(0), uint64_t(500), uint64_t(999)}) {
        auto body = [&](uint64_t b, uint64_t e) {
            if (bad >= b && bad < e) throw std::out_of_range("item " + std::to_string(bad));
        };
        EXPECT_THROW(parallel::parallel_for(1000, 4, body), std::out_of_range) << bad;
        EXPECT_THROW(parallel::parallel_for_static(1000, 4, body), std::out_of_range) << bad;
        EXPECT_THROW(parallel::parallel_sum(100000, 4,
                                            [&](uint64_t b, uint64_t e) {
                                                if (bad * 100 >= b && bad * 100 < e) throw std::out_of_range("sum");
                                                return 0.0;
                                            }),
                     std::out_of_range)
            << bad;
    }
}

// Sums give the same bits on one thread, on several and on a team that is
// oversubscribed, for a series whose rounding depends on the order of adding.
TEST(ParallelFor, SumsAreTheSameBitsOnEveryTeam) {
    const uint64_t items = 300001;
    auto term = [](uint64_t i) { return (i % 3 == 0 ? 1e8 : 1.0) / double(i + 1) * (i % 2 ? -1.0 : 1.0); };
    auto partial = [&](uint64_t b, uint64_t e) {
        double s = 0.0;
        for (uint64_t i = b; i < e; ++i) s += term(i);
        return s;
    };
    auto cpartial = [&](uint64_t b, uint64_t e) {
        std::complex<double> s = 0.0;
        for (uint64_t i = b; i < e; ++i) s += std::complex<double>(term(i), term(i + 7));
        return s;
    };
    double one;
    std::complex<double> cone;
    {
        TeamOf team(1);
        one = parallel::parallel_sum(items, 1, partial);
        cone = parallel::parallel_reduce<std::complex<double>>(items, 1, cpartial);
    }
    for (int threads : {2, 3, 8, 13}) {
        TeamOf team(threads);
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(parallel::parallel_sum(items, threads, partial), one) << threads;
            EXPECT_EQ(parallel::parallel_reduce<std::complex<double>>(items, threads, cpartial), cone) << threads;
        }
    }
    EXPECT_NEAR(one, partial(0, items), 1e-6 * std::abs(one));
}

// A worker that stalls in its first chunk (as one the operating system has
// descheduled) does not hold the rest of its run: the others take it. The
// stalled chunk waits until every other chunk is done, so the loop could not
// finish if the work were bound to the worker it was first given to.
TEST(ParallelFor, OthersTakeTheRunOfAStalledWorker) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    TeamOf team(4);
    const uint64_t items = 4 * parallel::chunks_per_worker;
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stalled_once{false}, timed_out{false};
    parallel::parallel_for(items, 4, [&](uint64_t b, uint64_t e) {
        if (parallel::worker_index() == 1 && !stalled_once.exchange(true)) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (done.load() < items - (e - b)) {
                if (std::chrono::steady_clock::now() > give_up) {
                    timed_out = true;
                    break;
                }
                std::this_thread::yield();
            }
        }
        done += e - b;
    });
    EXPECT_EQ(done.load(), items);
    EXPECT_FALSE(timed_out.load());
}

namespace {

// Sets what the process believes a team costs, for one test, and restores it.
struct TeamPriceOf {
    double saved_overhead = parallel::detail::team_price().overhead_ns.load();
    double saved_since = parallel::detail::team_price().serial_since_probe_ns.load();
    explicit TeamPriceOf(double overhead_ns) { set(overhead_ns); }
    void set(double overhead_ns) {
        parallel::detail::team_price().overhead_ns = overhead_ns;
        parallel::detail::team_price().serial_since_probe_ns = 0.0;
    }
    ~TeamPriceOf() {
        parallel::detail::team_price().overhead_ns = saved_overhead;
        parallel::detail::team_price().serial_since_probe_ns = saved_since;
    }
};

} // namespace

// When a team costs far more than a loop's work (a busy machine), the loop
// runs on the calling thread, chunk by chunk as the team cuts it (a kernel
// that vectorises rounds the items at the ends of a call on the scalar road,
// so the cut must not change with the load); when the team is cheap, the
// same loop is shared out. After enough serial work a loop tries the team
// again. Results are the same either way.
TEST(ParallelFor, LoopsThatDoNotPayForATeamStayOnTheCaller) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    TeamOf team(4, true);
    const uint64_t items = 4096 + 77, grain = 24;
    std::atomic<int> calls{0}, in_region{0};
    std::mutex m;
    std::set<std::pair<uint64_t, uint64_t>> cut;
    std::vector<double> out(items);
    auto body = [&](uint64_t b, uint64_t e) {
        ++calls;
        if (parallel::in_region()) ++in_region;
        {
            std::lock_guard<std::mutex> lock(m);
            cut.emplace(b, e);
        }
        for (uint64_t i = b; i < e; ++i) out[i] = std::sqrt(double(i));
    };
    auto& cost = parallel::detail::item_cost<decltype(body)>();
    TeamPriceOf price(1e9);  // one second per region
    std::set<std::pair<uint64_t, uint64_t>> alone;
    for (int round = 0; round < 5; ++round) {
        calls = 0;
        in_region = 0;
        cut.clear();
        parallel::parallel_for(items, 4, body, grain);
        EXPECT_GT(calls.load(), 1) << round;
        EXPECT_EQ(in_region.load(), 0) << round;
        if (round == 0) alone = cut;
        EXPECT_EQ(cut, alone) << round;
    }
    EXPECT_GT(cost.load(), 0.0);  // measured on the calling thread
    // Boundaries on multiples of the grain's power-of-two factor (8 here).
    for (const auto& [b, e] : alone) {
        EXPECT_EQ(b % 8, 0u) << b;
        EXPECT_GE(e - b, grain) << b;
    }

    // A budget of serial work just short of a probe: the next loop is the probe.
    parallel::detail::team_price().serial_since_probe_ns = parallel::detail::probe_after * 1e9;
    calls = 0;
    in_region = 0;
    parallel::parallel_for(items, 4, body, grain);
    EXPECT_GT(in_region.load(), 0);

    price.set(0.0);  // a free team that shares the work perfectly
    parallel::detail::team_item_cost<decltype(body)>() = 0.0;
    calls = 0;
    in_region = 0;
    cut.clear();
    parallel::parallel_for(items, 4, body, grain);
    EXPECT_GT(calls.load(), 1);
    EXPECT_GT(in_region.load(), 0);
    EXPECT_EQ(cut, alone) << "the team cuts the loop as the caller alone does";
    for (uint64_t i = 0; i < items; ++i) ASSERT_EQ(out[i], std::sqrt(double(i)));
}

// A loop whose cost alone is not known, because its body was never seen
// (priced at the cheapest kernel's cost per item) or was first timed on the
// team (a lower bound), measures it on the first chunk alone and sends the
// rest to the team when that measurement says it pays. Run whole alone, the
// first call of a costly kernel took a whole pass on one thread in every
// process. The measurement replaces the guess outright, and the cut and the
// results stay those of the team.
TEST(ParallelFor, ALoopOfUnknownCostMeasuresOneChunkAloneAndSharesTheRest) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    TeamOf team(4, true);
    const uint64_t items = 1 << 16, grain = 64;
    std::mutex m;
    std::set<std::pair<uint64_t, uint64_t>> outside, inside;
    std::vector<double> out(items);
    auto value = [](uint64_t i) {
        double v = 0.0;
        for (int r = 1; r <= 8; ++r) v += std::sqrt(double(i) + 0.5 * r) * std::log(double(i) + 2.0 * r);
        return v;
    };
    auto body = [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) out[i] = value(i);
        std::lock_guard<std::mutex> lock(m);
        (parallel::in_region() ? inside : outside).emplace(b, e);
    };
    using Body = decltype(body);
    struct Start {
        const char* what;
        double cost, team_cost;  // per item, ns; negative: never measured
    };
    // Seeded: what a first region on the team leaves, a cost per item shared
    // by the team, far below the cost alone, and no measurement alone.
    const Start starts[] = {{"never seen", -1.0, -1.0}, {"seeded by the team", 1e-6, 1e-6}};
    std::set<std::pair<uint64_t, uint64_t>> team_cut;
    {
        TeamOf always(4);
        parallel::parallel_for(items, 4, body, grain);
        team_cut = inside;
        ASSERT_TRUE(outside.empty());
    }
    for (const Start& start : starts) {
        outside.clear();
        inside.clear();
        std::fill(out.begin(), out.end(), 0.0);
        parallel::detail::item_cost<Body>() = start.cost;
        parallel::detail::team_item_cost<Body>() = start.team_cost;
        parallel::detail::measured_alone<Body>() = false;
        // 0.1 ms per region: the guess says the team does not pay for the
        // loop, and the serial budget is far from a probe; the cost measured
        // alone (tens of nanoseconds an item or more) says it does.
        TeamPriceOf price(1e5);
        parallel::parallel_for(items, 4, body, grain);
        ASSERT_EQ(outside.size(), 1u) << start.what;
        EXPECT_EQ(outside.begin()->first, 0u) << start.what << ": the first chunk is the one measured alone";
        EXPECT_FALSE(inside.empty()) << start.what;
        EXPECT_TRUE(parallel::detail::measured_alone<Body>().load()) << start.what;
        EXPECT_GT(parallel::detail::item_cost<Body>().load(), 10.0) << start.what << ": the measurement replaced the guess";
        std::set<std::pair<uint64_t, uint64_t>> cut = outside;
        cut.insert(inside.begin(), inside.end());
        EXPECT_EQ(cut, team_cut) << start.what;
        for (uint64_t i = 0; i < items; ++i) ASSERT_EQ(out[i], value(i)) << start.what << " item " << i;
    }
}

// Worker loops that stay on the caller run every worker's share in turn, with
// the team's worker count, so per-worker partial results are the same.
TEST(RunWorkers, WorkersInTurnOnTheCallerKeepThePartition) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    TeamOf team(4, true);
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
    auto body = [&](int t, int nt) {
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(t, nt);
    };
    parallel::detail::item_cost<decltype(body)>() = 1.0;  // measured: cheap
    TeamPriceOf price(1e9);
    parallel::run_workers(3, body);
    const std::vector<std::pair<int, int>> in_turn = {{0, 3}, {1, 3}, {2, 3}};
    EXPECT_EQ(seen, in_turn);
}

// Half-team loops alternate with whole-team kernels: the pool's threads stay
// when a region wants fewer of them, so switching between the two never ends
// and starts threads.
TEST(RunWorkers, FewerWorkersKeepThePoolsThreads) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    TeamOf team(omp_get_max_threads());
    parallel::detail::reset_team_watch(omp_get_max_threads());
    parallel::run_workers(omp_get_max_threads(), [](int, int) {});
    const int started = parallel::detail::started_threads();
    EXPECT_GE(started, omp_get_max_threads() - 1);
    for (int round = 0; round < 20; ++round) {
        parallel::run_workers(2, [](int, int) {});
        parallel::run_workers(omp_get_max_threads(), [](int, int) {});
    }
    EXPECT_EQ(parallel::detail::started_threads(), started);
    parallel::detail::reset_team_watch();
}
