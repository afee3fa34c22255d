#include <gtest/gtest.h>
#include "Core/Utilities/ParallelFor.h"

#include <atomic>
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

// Half-team loops run inside the whole team: the region the workers see is
// as large as the kernels' regions, so switching between the two never
// shrinks the runtime's thread pool.
TEST(RunWorkers, FewerWorkersStillOpenTheWholeTeam) {
    if (omp_get_max_threads() < 2) GTEST_SKIP() << "one OpenMP thread";
    std::atomic<int> team_seen{0};
    parallel::run_workers(2, [&](int t, int) {
        if (t == 0) team_seen = omp_get_num_threads();
    });
    EXPECT_EQ(team_seen.load(), omp_get_max_threads());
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
