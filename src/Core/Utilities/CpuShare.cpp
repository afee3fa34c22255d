#include "Core/Utilities/CpuShare.h"

#include <omp.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace Vantrel3::detail {

CpuTimes parse_cpu_times(std::istream& proc_stat, const std::vector<int>& allowed, double ticks_per_second,
                         double own_seconds) {
    CpuTimes t;
    if (allowed.empty() || !(ticks_per_second > 0)) return t;
    std::vector<bool> seen(allowed.size(), false);
    std::string line;
    while (std::getline(proc_stat, line)) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice";
        // the first line, "cpu ", is the whole machine.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream in(line.substr(3));
        int cpu = -1;
        in >> cpu;
        const auto at = std::find(allowed.begin(), allowed.end(), cpu);
        if (at == allowed.end()) continue;
        unsigned long long field[8] = {};
        int read = 0;
        while (read < 8 && in >> field[read]) ++read;
        if (read < 4) return {}; // user, nice, system and idle at least
        // Guest time is counted in user time already.
        unsigned long long all = 0;
        for (int i = 0; i < read; ++i) all += field[i];
        const unsigned long long idle = field[3] + (read > 4 ? field[4] : 0);
        t.busy += double(all - idle) / ticks_per_second;
        t.total += double(all) / ticks_per_second;
        seen[size_t(at - allowed.begin())] = true;
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return {};
    t.valid = true;
    t.cpus = int(allowed.size());
    t.own = own_seconds;
    return t;
}

std::vector<int> allowed_cpus() {
    std::vector<int> allowed;
    // With OMP_PROC_BIND or OMP_PLACES set, the OpenMP runtime holds the
    // initial thread on its first place before main: that thread's own mask
    // is then one CPU, and read as the process's, it put every pool thread
    // on that CPU (a 20-qubit run walked six times longer on eight threads).
    // The places list every CPU the runtime was started with.
    if (const int places = omp_get_num_places(); places > 0) {
        for (int p = 0; p < places; ++p) {
            std::vector<int> ids(size_t(std::max(0, omp_get_place_num_procs(p))));
            if (!ids.empty()) omp_get_place_proc_ids(p, ids.data());
            allowed.insert(allowed.end(), ids.begin(), ids.end());
        }
        std::sort(allowed.begin(), allowed.end());
        allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
        if (!allowed.empty()) return allowed;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) allowed.push_back(c);
    return allowed;
}

CpuTimes read_cpu_times() {
    const std::vector<int> allowed = allowed_cpus();
    if (allowed.empty()) return {};
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec own{};
    if (ticks <= 0 || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return {};
    std::ifstream stat("/proc/stat");
    if (!stat) return {};
    return parse_cpu_times(stat, allowed, double(ticks), double(own.tv_sec) + 1e-9 * double(own.tv_nsec));
}

std::optional<double> others_share(const CpuTimes& before, const CpuTimes& after) {
    if (!before.valid || !after.valid || before.cpus != after.cpus || before.cpus <= 0) return std::nullopt;
    const double total = after.total - before.total;
    if (!(total >= 0.1 * before.cpus)) return std::nullopt;
    // The process's own time comes from another clock than the ticks, so the
    // difference can fall a little below zero when nothing else ran.
    const double others = (after.busy - before.busy) - (after.own - before.own);
    return std::clamp(others / total, 0.0, 1.0);
}

} // namespace Vantrel3::detail
