// mps_chain_trace RULE < gates.txt: runs a circuit of one- and two-qubit
// gates on the matrix-product state and reports how the chain carried it:
// neighbour swaps, time in swaps and in gate steps, the largest bond at any
// point, the bonds of the final chain site by site and the final <Z_q> of
// every qubit (the same under every rule). The first line is
// "n N" (the qubit count), then one gate a line:
//   h q        cz a b        cx c t
//   u K q1 .. qK  then the 2^K x 2^K matrix row by row, each entry as its
//              real and imaginary part, q1 the most significant bit of the
//              matrix's index (K = 1 or 2). bench/peers/mps_public.py --dump
//              writes a public benchmark circuit this way.
//
// RULE says which qubit of a two-qubit gate keeps its site:
//   chain       the library's own choice (the gate goes in as a gate; it keeps
//               the gate's first qubit, a CZ's or CNOT's first listed one);
//   left        the qubit at the lower site;
//   high-index  the qubit with the higher index.
// The others go straight to execute_two_qubit_gate with the qubit that stays
// listed first, so only the moves differ. Timing is wall time on the calling
// thread (the BLAS may use the OpenMP team for a large lone step); run it
// pinned, on an idle machine if the times matter.
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include <algorithm>
#include <cmath>
#include <complex>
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
    auto flat = [](const MPSMatrix& m) {
        std::vector<std::complex<double>> out;
        for (Eigen::Index r = 0; r < m.rows(); ++r)
            for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
        return out;
    };
    // The same two-qubit matrix with its two index bits exchanged.
    auto exchanged = [](const MPSMatrix& m) {
        MPSMatrix out(4, 4);
        auto x = [](Eigen::Index i) { return ((i & 1) << 1) | (i >> 1); };
        for (Eigen::Index r = 0; r < 4; ++r)
            for (Eigen::Index c = 0; c < 4; ++c) out(r, c) = m(x(r), x(c));
        return out;
    };

    size_t swaps = 0, gates2 = 0, peak = 1;
    double swap_seconds = 0.0, gate_seconds = 0.0;
    std::string line;
    std::getline(std::cin, line);
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string name;
        if (!(in >> name)) continue;
        std::vector<size_t> q;
        MPSMatrix m;
        if (name == "h" || name == "cz" || name == "cx") {
            const size_t k = name == "h" ? 1 : 2;
            q.resize(k);
            for (size_t& x : q) in >> x;
            if (name == "cz") {
                m = MPSMatrix::Identity(4, 4);
                m(3, 3) = -1.0;
            } else if (name == "cx") {
                m = MPSMatrix::Zero(4, 4);
                m(0, 0) = m(1, 1) = m(2, 3) = m(3, 2) = 1.0;
            }
        } else if (name == "u") {
            size_t k = 0;
            in >> k;
            if (k == 1 || k == 2) {
                q.resize(k);
                for (size_t& x : q) in >> x;
                const Eigen::Index d = Eigen::Index(1) << k;
                m.resize(d, d);
                for (Eigen::Index r = 0; r < d; ++r)
                    for (Eigen::Index c = 0; c < d; ++c) {
                        double re = 0.0, im = 0.0;
                        in >> re >> im;
                        m(r, c) = {re, im};
                    }
            }
        }
        bool ok = !q.empty() && bool(in);
        for (size_t x : q) ok = ok && x < n;
        if (q.size() == 2) ok = ok && q[0] != q[1];
        if (!ok) {
            std::fprintf(stderr, "cannot read: %s\n", line.c_str());
            return 2;
        }
        if (q.size() == 1) {
            auto g = name == "h" ? H : flat(m);
            s.apply_single_gate(q[0], g, false);
            continue;
        }
        const size_t a = q[0], b = q[1];
        // The stay-put qubit and the other; sites before any move.
        size_t stay = a, move = b;
        if (rule == "high-index" && a < b) std::swap(stay, move);
        if (rule == "left" && s.site_of_qubit[b] < s.site_of_qubit[a]) std::swap(stay, move);
        const size_t s0 = s.site_of_qubit[stay], s1 = s.site_of_qubit[move];
        const size_t goal = s1 > s0 ? s0 + 1 : s0 - 1;
        const size_t moves = s1 > goal ? s1 - goal : goal - s1;
        const double t0 = now();
        if (moves > 0) s.change_qubits_location(s1, goal);
        s.run_waiting_steps();
        const double t1 = now();
        ++gates2;
        if (rule == "chain") {
            // The public entry reads a matrix as every back end does, its
            // first listed qubit the low bit of the index.
            auto g = flat(exchanged(m));
            s.apply_double_gate(a, b, g, false);
        } else {
            // Listed (stay, move), the matrix's high bit is `stay`.
            s.execute_two_qubit_gate(stay, move, stay == a ? m : exchanged(m));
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
    // The rules must agree on the state: <Z_q> for every qubit q.
    std::printf("\nfinal <Z_q> by qubit:");
    for (size_t q = 0; q < n; ++q) std::printf(" %.9f", s.expectation_value_pauli({q}).real());
    std::printf("\n");
    return 0;
}
