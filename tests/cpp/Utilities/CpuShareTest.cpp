#include <gtest/gtest.h>
#include "Core/Utilities/CpuShare.h"

#include <sstream>
#include <string>
#include <vector>

using namespace Vantrel3::detail;

namespace {

// /proc/stat as Linux writes it, ticks of 1/100 s: the machine's line, then
// one line per CPU (user nice system idle iowait irq softirq steal guest
// guest_nice), then other counters.
std::string proc_stat(const std::vector<std::vector<unsigned long long>>& cpus) {
    std::ostringstream out;
    out << "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (size_t c = 0; c < cpus.size(); ++c) {
        out << "cpu" << c;
        for (unsigned long long v : cpus[c]) out << ' ' << v;
        out << '\n';
    }
    out << "intr 12345 0 0\nctxt 999\nprocs_running 3\n";
    return out.str();
}

CpuTimes reading(const std::vector<std::vector<unsigned long long>>& cpus, const std::vector<int>& allowed,
                 double own) {
    std::istringstream in(proc_stat(cpus));
    return parse_cpu_times(in, allowed, 100.0, own);
}

} // namespace

TEST(CpuShare, AReadingCountsOnlyTheAllowedCPUs) {
    // cpu1 and cpu3 allowed; cpu0 and cpu2 are flat out and must not count.
    const CpuTimes t = reading({{900, 0, 100, 0, 0, 0, 0, 0, 0, 0},
                                {100, 0, 50, 800, 40, 5, 5, 0, 0, 0},
                                {1000, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {0, 0, 0, 990, 10, 0, 0, 0, 0, 0}},
                               {1, 3}, 1.5);
    ASSERT_TRUE(t.valid);
    EXPECT_EQ(t.cpus, 2);
    // Busy: user + nice + system + irq + softirq + steal; idle and iowait are not.
    EXPECT_NEAR(t.busy, (100 + 50 + 5 + 5) / 100.0, 1e-12);
    EXPECT_NEAR(t.total, (1000 + 1000) / 100.0, 1e-12);
    EXPECT_DOUBLE_EQ(t.own, 1.5);
}

TEST(CpuShare, AReadingThatMissesAnAllowedCPUOrCannotBeReadIsNotValid) {
    EXPECT_FALSE(reading({{1, 2, 3, 4}}, {0, 1}, 0).valid);   // no line for cpu1
    EXPECT_FALSE(reading({{1, 2, 3}}, {0}, 0).valid);         // too few fields
    EXPECT_FALSE(reading({{1, 2, 3, 4}}, {}, 0).valid);       // no CPU allowed
    std::istringstream empty("");
    EXPECT_FALSE(parse_cpu_times(empty, {0}, 100.0, 0).valid);
    // Old kernels write four fields only.
    EXPECT_TRUE(reading({{1, 2, 3, 4}}, {0}, 0).valid);
}

TEST(CpuShare, OthersShareLeavesOutThisProcessesOwnTime) {
    const std::vector<int> two{0, 1};
    const auto at = [&](unsigned long long busy0, unsigned long long idle0, unsigned long long busy1,
                        unsigned long long idle1, double own) {
        return reading({{busy0, 0, 0, idle0, 0, 0, 0, 0, 0, 0}, {busy1, 0, 0, idle1, 0, 0, 0, 0, 0, 0}}, two, own);
    };
    struct Case {
        const char* what;
        CpuTimes before, after;
        double share;
    };
    const Case cases[] = {
        // 2 s on each CPU between the readings (400 ticks in all).
        {"both CPUs busy with this process's own threads", at(0, 0, 0, 0, 10.0), at(200, 0, 200, 0, 14.0), 0.0},
        {"both busy, half of it others", at(0, 0, 0, 0, 10.0), at(200, 0, 200, 0, 12.0), 0.5},
        {"one CPU busy with others, this process idle", at(0, 0, 0, 0, 3.0), at(200, 0, 0, 200, 3.0), 0.5},
        {"others on both, flat out", at(0, 0, 0, 0, 3.0), at(200, 0, 200, 0, 3.0), 1.0},
        {"idle machine", at(0, 0, 0, 0, 3.0), at(0, 200, 0, 200, 3.0), 0.0},
        // The process clock runs a little ahead of the ticks: no negative share.
        {"own time a little over the ticks", at(0, 0, 0, 0, 3.0), at(100, 100, 100, 100, 5.02), 0.0},
    };
    for (const Case& c : cases) {
        const auto share = others_share(c.before, c.after);
        ASSERT_TRUE(share.has_value()) << c.what;
        EXPECT_NEAR(*share, c.share, 1e-9) << c.what;
    }
    // Too short to tell: 5 ticks a CPU.
    EXPECT_FALSE(others_share(at(0, 0, 0, 0, 0), at(5, 0, 5, 0, 0)).has_value());
    // Readings of other CPU sets, or not valid, tell nothing.
    EXPECT_FALSE(others_share(reading({{0, 0, 0, 0}}, {0}, 0), at(200, 0, 200, 0, 0)).has_value());
    EXPECT_FALSE(others_share(CpuTimes{}, at(200, 0, 200, 0, 0)).has_value());
}

TEST(CpuShare, ThisMachineCanBeRead) {
    const CpuTimes t = read_cpu_times();
    ASSERT_TRUE(t.valid);
    EXPECT_GE(t.cpus, 1);
    EXPECT_GE(t.total, t.busy);
    EXPECT_GE(t.own, 0.0);
}
