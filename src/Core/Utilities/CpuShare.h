#pragma once
// How much of the CPUs this process may run on other work takes.
//
// The load average cannot tell: it counts this process's own threads (a
// pool of four on four CPUs reads as a load of four) and every CPU of the
// machine (a compiler pinned to other cores reads as load here too). So the
// CPU time of the allowed CPUs (/proc/stat) is read with this process's own
// CPU time, and the difference between two readings is the others' share.
#include <iosfwd>
#include <optional>
#include <vector>

namespace Vantrel3::detail {

struct CpuTimes {
    bool valid = false;
    int cpus = 0;       // allowed CPUs found in the reading
    double busy = 0.0;  // seconds the allowed CPUs were not idle (steal counts: the host took them)
    double total = 0.0; // seconds of the allowed CPUs in all
    double own = 0.0;   // this process's CPU time, seconds
};

// A reading from /proc/stat's text: the lines "cpuN ..." of the CPUs in
// `allowed`, in ticks of `ticks_per_second`. Not valid when a CPU of
// `allowed` has no line or a line cannot be read.
CpuTimes parse_cpu_times(std::istream& proc_stat, const std::vector<int>& allowed, double ticks_per_second,
                         double own_seconds);

// The CPUs this process's threads may run on, ascending: those of OpenMP's
// places when the runtime binds threads (it holds the calling thread on one
// of them), else the calling thread's own. Empty when the system will not say.
std::vector<int> allowed_cpus();

// This machine now: the CPUs the calling thread may run on, /proc/stat, and
// the process's CPU time. Not valid where /proc/stat cannot be read.
CpuTimes read_cpu_times();

// The share (0 to 1) of the allowed CPUs' time that other work took between
// two readings of the same CPUs; none when either is not valid, the CPUs
// differ, or less than a tenth of a second passed on each (ticks are too
// coarse to tell).
std::optional<double> others_share(const CpuTimes& before, const CpuTimes& after);

} // namespace Vantrel3::detail
