// mps_chain_trace RULE < gates.txt: runs a circuit of H, CZ and CNOT gates
// (one per line: "h q", "cz a b", "cx c t"; qubit count on the first line,
// "n N") on the matrix-product state and reports how the chain carried it:
// neighbour swaps, time in swaps and in gate steps, the largest bond at any
// point and the bonds of the final chain site by site.
//
// RULE says which qubit of a two-qubit gate keeps its site:
//   chain       the library's own choice (the gate goes in as a gate; it keeps
//               the gate's first qubit, a CZ's or CNOT's first listed one);
//   left        the qubit at the lower site;
//   high-index  the qubit with the higher index.
// The others go straight to execute_two_qubit_gate with the qubit that stays
// listed first, so only the moves differ. Timing is wall time on the calling
// thread; run it pinned, on an idle machine if the times matter.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Vantrel3;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t largest_bond(const QStateMPS& s) {
    size_t b = 1;
    for (const auto& l : s.lambdas) b = std::max(b, size_t(l.size()));
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const std::string rule = argc > 1 ? argv[1] : "chain";
    if (rule != "chain" && rule != "left" && rule != "high-index") {
        std::fprintf(stderr, "usage: mps_chain_trace chain|left|high-index < gates.txt\n");
        return 2;
    }
    std::string word;
    size_t n = 0;
    if (!(std::cin >> word >> n) || word != "n" || n == 0) {
        std::fprintf(stderr, "the first line must be \"n N\"\n");
        return 2;
    }
    QStateMPS s;
    s.init_state(n, {});
    const double h = std::sqrt(0.5);
    std::vector<std::complex<double>> H{h, h, h, -h};
    MPSMatrix cz = MPSMatrix::Identity(4, 4);
    cz(3, 3) = -1.0;
    MPSMatrix cx = MPSMatrix::Zero(4, 4);
    cx(0, 0) = cx(1, 1) = cx(2, 3) = cx(3, 2) = 1.0;

    size_t swaps = 0, gates2 = 0, peak = 1;
    double swap_seconds = 0.0, gate_seconds = 0.0;
    std::string line;
    std::getline(std::cin, line);
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string name;
        size_t a = 0, b = 0;
        if (!(in >> name >> a)) continue;
        if (name == "h") {
            auto m = H;
            s.apply_single_gate(a, m, false);
            continue;
        }
        if (!(in >> b) || (name != "cz" && name != "cx")) {
            std::fprintf(stderr, "cannot read: %s\n", line.c_str());
            return 2;
        }
        // The stay-put qubit and the other; sites before any move.
        size_t stay = a, move = b;
        if (rule == "high-index" && a < b) std::swap(stay, move);
        if (rule == "left" && s.site_of_qubit[b] < s.site_of_qubit[a]) std::swap(stay, move);
        const size_t s0 = s.site_of_qubit[stay], s1 = s.site_of_qubit[move];
        const size_t goal = s1 > s0 ? s0 + 1 : s0 - 1;
        const size_t moves = s1 > goal ? s1 - goal : goal - s1;
        const double t0 = now();
        if (moves > 0) s.change_qubits_location(s1, goal);
        const double t1 = now();
        ++gates2;
        if (name == "cz") {
            if (rule == "chain") {
                std::vector<std::complex<double>> m(16, 0.0);
                m[0] = m[5] = m[10] = 1.0;
                m[15] = -1.0;
                s.apply_double_gate(a, b, m, false, GateType::CZ);
            } else {
                s.execute_two_qubit_gate(stay, move, cz);
            }
        } else {
            // CNOT: control a. Listed (stay, move) the matrix's high bit is `stay`.
            MPSMatrix m = cx;
            if (stay != a) {
                m = MPSMatrix::Zero(4, 4);
                m(0, 0) = m(2, 2) = m(1, 3) = m(3, 1) = 1.0;
            }
            s.execute_two_qubit_gate(stay, move, m);
        }
        s.run_waiting_steps();
        const double t2 = now();
        swaps += moves;
        swap_seconds += t1 - t0;
        gate_seconds += t2 - t1;
        peak = std::max(peak, largest_bond(s));
    }
    s.run_waiting_steps();
    std::printf("rule %s: %zu qubits, %zu two-qubit gates, %zu neighbour swaps\n", rule.c_str(), n, gates2, swaps);
    std::printf("time: swaps %.3f s (%.1f us each), gate steps %.3f s; largest bond during the run %zu, at the end %zu\n",
                swap_seconds, swaps ? 1e6 * swap_seconds / double(swaps) : 0.0, gate_seconds, peak, largest_bond(s));
    std::printf("final bonds by site:");
    for (const auto& l : s.lambdas) std::printf(" %zu", size_t(l.size()));
    std::printf("\n");
    return 0;
}
