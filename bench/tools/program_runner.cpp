// Times whole programs on CPUQVM<double> and CPUQVM<float> for the peer
// harness (bench/peers/whole_program_peers.py). A persistent process driven
// over stdin/stdout, one command per line, one reply line per command, so
// the harness can interleave our runs with the peers' in one session:
//
//   load NAME PATH            read a TarvikIR file   -> "ok QUBITS OPERATIONS"
//   time NAME double|float run|sim
//                             one timed run          -> "time SECONDS RE IM"
//   state NAME double|float PATH
//                             final amplitudes of `run`, written to PATH as
//                             little-endian complex128, bit q of the index
//                             being qubit q          -> "ok AMPLITUDES"
//   profile NAME double|float where one run's time goes, on a fresh machine
//                             -> "profile prep_ms P alloc_ms A walk_ms W
//                                steps S KIND:COUNT ..." (preparation: the
//                             transpile step, fusion and the rounding of
//                             the matrices to the precision, and a small
//                             new state made beside them as in a run;
//                             allocation: the zero state; walk: the steps; KIND is dense.K,
//                             diagonal.K or a named kernel with its number;
//                             then "faults P/A/W", the process's minor page
//                             faults in each stage: a first run pays for
//                             fresh heap and state pages), and "team N", the
//                             threads the pool lets a region work with now
//                             (fewer than OMP_NUM_THREADS after stalls)
//   drop NAME                 forget a program       -> "ok"
//   costs double|float PATH   the fusion cost table of that precision from a
//                             file of "name value" lines (FusionCosts::parse;
//                             entries it leaves out keep their defaults) -> "ok"
//   vectors avx2|widest       the dense products' vector width from now on:
//                             256-bit, or the widest the processor has -> "ok"
//   quit
// Any failure answers "error TEXT" and the process goes on.
//
// "run" times CPUQVM<T>::run(prog, 1) (what a user calls: the machine's
// preparation of the program, the simulation from |0...0>, and the result
// record: the double machine moves its final amplitudes into it, the float
// machine keeps them in its own state). "sim" times only the preparation and the walk of
// the gates on a fresh state (no result record). Either way the clock stops
// after reading amplitude 0 (RE IM), a scalar, never a copy of the state.
// The machine is built before the clock starts and destroyed after it, so no
// state stays allocated between commands (the harness runs one simulator at
// a time). Threads: OMP_NUM_THREADS and the CPU affinity the process is
// started with.
#include <Vantrel3.h>

#include <sys/resource.h>

#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Core/Utilities/WorkerPool.h"

#include <omp.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace Vantrel3;

namespace {

struct Timing {
    double seconds;
    std::complex<double> amplitude0;
};

template <class T> Timing time_run(const QProg& prog) {
    auto vm = std::make_unique<CPUQVM<T>>();
    const auto t0 = std::chrono::steady_clock::now();
    vm->run(prog, 1, NoiseModel());
    // A scalar of the final state: the double machine holds its amplitudes
    // in the record, the float machine in its state (result() would widen a
    // whole copy inside the clock).
    std::complex<double> a0;
    if constexpr (std::is_same_v<T, float>) a0 = std::complex<double>(vm->m_state.current_state().at(0));
    else a0 = vm->peek_result().state.at(0);
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), a0};
}

// The run's road without its result record: the same preparation the
// machine gives a program of this size, then the gates on a fresh state.
template <class T> Timing time_sim(const QProg& prog) {
    auto vm = std::make_unique<CPUQVM<T>>();
    const size_t n = prog.qubits_num();
    const auto t0 = std::chrono::steady_clock::now();
    QProg ready = prog;
    FusedProgram<double> steps;
    // As a run does: a small new state is made beside the preparation.
    const bool fused =
        n > 10 && fuse_program_by_cost_for_run(ready, steps, fusion_precision_of<T>, detail::state_made_alongside(*vm, n));
    vm->reset_traversal();
    vm->m_state.restart(n);
    if (fused) detail::walk(*vm, in_precision<T>(std::move(steps)));
    else detail::walk(*vm, ready);
    const std::complex<double> a0(vm->m_state.current_state().at(0));
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), a0};
}

// Minor page faults of the whole process so far (every thread's).
long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

template <class T> std::string profile(const QProg& prog) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    auto vm = std::make_unique<CPUQVM<T>>();
    const size_t n = prog.qubits_num();
    const long f0 = minor_faults();
    const auto t0 = Clock::now();
    QProg ready = prog;
    FusedProgram<double> steps;
    // As a run does: a small new state is made beside the preparation.
    const bool fused =
        n > 10 && fuse_program_by_cost_for_run(ready, steps, fusion_precision_of<T>, detail::state_made_alongside(*vm, n));
    FusedProgram<T> in_t;
    if (fused) in_t = in_precision<T>(std::move(steps));
    const auto t1 = Clock::now();
    const long f1 = minor_faults();
    vm->reset_traversal();
    vm->m_state.restart(n);
    const auto t2 = Clock::now();
    const long f2 = minor_faults();
    if (fused) detail::walk(*vm, in_t);
    else detail::walk(*vm, ready);
    const std::complex<double> a0(vm->m_state.current_state().at(0));
    const auto t3 = Clock::now();
    const long f3 = minor_faults();
    std::map<std::string, size_t> kinds;
    for (const auto& g : in_t.gates) {
        const unsigned kernel = unsigned(g.kernel);
        std::string kind = kernel == unsigned(GateKernel::Dense)           ? "dense." + std::to_string(g.k)
                           : kernel == unsigned(GateKernel::DiagonalBlock) ? "diagonal." + std::to_string(g.k)
                                                                          : "kernel" + std::to_string(kernel);
        if (g.c) kind += "+c" + std::to_string(g.c);
        ++kinds[kind];
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "profile prep_ms %.3f alloc_ms %.3f walk_ms %.3f steps %zu", ms(t0, t1), ms(t1, t2),
                  ms(t2, t3), fused ? in_t.steps.size() : ready.ops.size());
    std::string out = buf;
    for (const auto& [k, c] : kinds) out += " " + k + ":" + std::to_string(c);
    out += " faults " + std::to_string(f1 - f0) + "/" + std::to_string(f2 - f1) + "/" + std::to_string(f3 - f2);
    out += " team " + std::to_string(parallel::detail::working_threads(omp_get_max_threads()));
    (void)a0;
    return out;
}

template <class T> size_t write_state(const QProg& prog, const std::string& path) {
    CPUQVM<T> vm;
    vm.run(prog, 1, NoiseModel());
    const std::vector<std::complex<double>>& s = vm.result().state;
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * sizeof(s[0])));
    if (!out) throw std::runtime_error("cannot write " + path);
    return s.size();
}

const QProg& lookup(const std::map<std::string, QProg>& programs, const std::string& name) {
    const auto it = programs.find(name);
    if (it == programs.end()) throw std::runtime_error("no program '" + name + "' loaded");
    return it->second;
}

bool is_double(const std::string& precision) {
    if (precision == "double") return true;
    if (precision == "float") return false;
    throw std::runtime_error("precision must be double or float, not '" + precision + "'");
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::map<std::string, QProg> programs;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, name;
        in >> cmd;
        if (cmd.empty()) continue;
        if (cmd == "quit") break;
        try {
            in >> name;
            if (cmd == "costs") {
                std::string path;
                in >> path;
                if ((name != "double" && name != "float") || path.empty())
                    throw std::runtime_error("usage: costs double|float PATH");
                std::ifstream file(path);
                if (!file) throw std::runtime_error("cannot read " + path);
                std::stringstream text;
                text << file.rdbuf();
                const FusionPrecision p = name == "float" ? FusionPrecision::Float : FusionPrecision::Double;
                set_fusion_costs(FusionCosts::parse(text.str(), p), p);
                std::cout << "ok" << std::endl;
                continue;
            }
            if (cmd == "vectors") {
                if (name != "avx2" && name != "widest") throw std::runtime_error("usage: vectors avx2|widest");
                Vantrel3::detail::limit_kernels_to_avx2(name == "avx2");
                std::cout << "ok" << std::endl;
                continue;
            }
            if (cmd == "load") {
                std::string path;
                in >> path;
                if (name.empty() || path.empty()) throw std::runtime_error("usage: load NAME PATH");
                QProg prog = VantrelCompiler::ir_file_to_qprog(path);
                const size_t ops = prog.ops.size();
                const size_t n = prog.qubits_num();
                programs.insert_or_assign(name, std::move(prog));
                std::cout << "ok " << n << " " << ops << std::endl;
            } else if (cmd == "time") {
                std::string precision, mode;
                in >> precision >> mode;
                const QProg& prog = lookup(programs, name);
                Timing t{};
                if (mode == "run") t = is_double(precision) ? time_run<double>(prog) : time_run<float>(prog);
                else if (mode == "sim") t = is_double(precision) ? time_sim<double>(prog) : time_sim<float>(prog);
                else throw std::runtime_error("mode must be run or sim, not '" + mode + "'");
                char buf[128];
                std::snprintf(buf, sizeof buf, "time %.9g %.17g %.17g", t.seconds, t.amplitude0.real(),
                              t.amplitude0.imag());
                std::cout << buf << std::endl;
            } else if (cmd == "state") {
                std::string precision, path;
                in >> precision >> path;
                const QProg& prog = lookup(programs, name);
                const size_t count = is_double(precision) ? write_state<double>(prog, path)
                                                          : write_state<float>(prog, path);
                std::cout << "ok " << count << std::endl;
            } else if (cmd == "profile") {
                std::string precision;
                in >> precision;
                const QProg& prog = lookup(programs, name);
                std::cout << (is_double(precision) ? profile<double>(prog) : profile<float>(prog)) << std::endl;
            } else if (cmd == "drop") {
                programs.erase(name);
                std::cout << "ok" << std::endl;
            } else {
                throw std::runtime_error("unknown command '" + cmd + "'");
            }
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
