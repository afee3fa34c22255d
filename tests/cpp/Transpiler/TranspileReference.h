#pragma once
// A small reference for the transpiler tests: random circuits, a plain
// state-vector walk that follows every branch of mid-circuit measurements,
// and the comparison of two programs up to a qubit relabelling.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"

namespace transpile_reference {
using namespace Vantrel3;
using State = std::vector<std::complex<double>>;

// The classical outcome of one branch ("c2=1,c5=0", bits ascending), its
// probability and its normalised state.
struct Branch {
    double probability = 1.0;
    State state;
};
using Branches = std::map<std::string, Branch>;

inline void apply_matrix(State& s, const Eigen::MatrixXcd& m, std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    const size_t k = qubits.size();
    const size_t dim = size_t(1) << k;
    std::vector<size_t> offsets(dim, 0);
    for (size_t j = 0; j < dim; ++j)
        for (size_t b = 0; b < k; ++b)
            if ((j >> b) & 1u) offsets[j] |= size_t(1) << qubits[b];
    size_t mask = 0;
    for (size_t q : qubits) mask |= size_t(1) << q;
    std::vector<std::complex<double>> in(dim), out(dim);
    for (size_t base = 0; base < s.size(); ++base) {
        if (base & mask) continue;
        for (size_t j = 0; j < dim; ++j) in[j] = s[base | offsets[j]];
        for (size_t r = 0; r < dim; ++r) {
            std::complex<double> acc = 0;
            for (size_t c = 0; c < dim; ++c) acc += m(long(r), long(c)) * in[c];
            out[r] = acc;
        }
        for (size_t j = 0; j < dim; ++j) s[base | offsets[j]] = out[j];
    }
}

// Walks gates and measurements over n qubits from |0...0>, splitting at every
// measurement into the two outcomes (zero-probability branches dropped).
inline Branches simulate(const QProg& prog, size_t n) {
    Branches live;
    State zero(size_t(1) << n, 0.0);
    zero[0] = 1.0;
    live[""] = Branch{1.0, zero};
    std::map<std::string, std::map<size_t, int>> bits{{"", {}}};
    auto key_of = [](const std::map<size_t, int>& b) {
        std::string k;
        for (auto [c, v] : b) k += "c" + std::to_string(c) + "=" + std::to_string(v) + ",";
        return k;
    };
    for (const auto& op : prog.flatten_operations()) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            if (g->gate_type() > GateType::CU3) continue; // barriers
            const Eigen::MatrixXcd m = g->matrix(true);
            for (auto& [k, b] : live) apply_matrix(b.state, m, g->qubits());
        } else if (const auto* meas = std::get_if<QMeasure>(&op)) {
            const size_t q = meas->get_qubit();
            const size_t c = meas->get_cbit().index;
            Branches next;
            std::map<std::string, std::map<size_t, int>> next_bits;
            for (auto& [k, b] : live) {
                for (int v = 0; v < 2; ++v) {
                    State s = b.state;
                    double p = 0;
                    for (size_t i = 0; i < s.size(); ++i) {
                        if (int((i >> q) & 1u) != v) s[i] = 0;
                        else p += std::norm(s[i]);
                    }
                    if (p < 1e-14) continue;
                    for (auto& a : s) a /= std::sqrt(p);
                    auto nb = bits[k];
                    nb[c] = v;
                    const std::string nk = key_of(nb);
                    next_bits[nk] = nb;
                    auto& slot = next[nk];
                    // Distinct classical bits per measurement keep records apart.
                    if (!slot.state.empty()) ADD_FAILURE() << "record " << nk << " reached twice";
                    slot = Branch{b.probability * p, s};
                }
            }
            live = std::move(next);
            bits = std::move(next_bits);
        }
    }
    return live;
}

// |<a|P b>|^2 with P moving logical qubit l of `a`'s numbering onto
// physical[l] of `b`'s; the other qubits of `b` must be |0>.
inline double fidelity(const State& logical, size_t n_logical, const State& physical,
                       const std::unordered_map<int, int>& final_layout) {
    std::complex<double> overlap = 0;
    for (size_t i = 0; i < logical.size(); ++i) {
        size_t j = 0;
        for (size_t l = 0; l < n_logical; ++l)
            if ((i >> l) & 1u) j |= size_t(1) << final_layout.at(int(l));
        overlap += std::conj(logical[i]) * physical[j];
    }
    return std::norm(overlap);
}

inline std::unordered_map<int, int> identity_layout(size_t n) {
    std::unordered_map<int, int> m;
    for (size_t i = 0; i < n; ++i) m[int(i)] = int(i);
    return m;
}

// Same outcomes with equal probabilities (1e-9), and in each the same state
// up to the relabelling (fidelity >= 1 - 1e-10).
inline void expect_equivalent(const QProg& original, size_t n_logical, const QProg& routed, size_t n_physical,
                              const std::unordered_map<int, int>& final_layout, const std::string& what) {
    const Branches a = simulate(original, n_logical);
    const Branches b = simulate(routed, n_physical);
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [k, ba] : a) {
        auto it = b.find(k);
        ASSERT_NE(it, b.end()) << what << " outcome " << k;
        EXPECT_NEAR(ba.probability, it->second.probability, 1e-9) << what << " outcome " << k;
        EXPECT_GE(fidelity(ba.state, n_logical, it->second.state, final_layout), 1 - 1e-10) << what << " outcome " << k;
    }
}

// Seeded random program over n qubits: one- and two-qubit gates of many
// kinds (controlled forms included), with a few mid-circuit measurements.
inline QProg random_program(size_t n, size_t gates, unsigned seed, size_t measurements = 0) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QProg p;
    size_t cbit = 0;
    for (size_t i = 0; i < gates; ++i) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (rng() % 14) {
        case 0: p << H(a); break;
        case 1: p << T(a); break;
        case 2: p << S(a).dagger(); break;
        case 3: p << RX(a, angle(rng)); break;
        case 4: p << RY(a, angle(rng)); break;
        case 5: p << RZ(a, angle(rng)); break;
        case 6: p << U4(a, angle(rng), angle(rng), angle(rng), angle(rng)); break;
        case 7:
        case 8: p << CNOT(a, b); break;
        case 9: p << CZ(a, b); break;
        case 10: p << QGate(GateType::CP, {a, b}, {angle(rng)}); break;
        case 11: p << RY(b, angle(rng)).control(a); break;
        case 12: p << SWAP(a, b); break;
        default: p << QGate(GateType::RZZ, {a, b}, {angle(rng)}); break;
        }
        if (measurements > 0 && (i + 1) % (gates / (measurements + 1) + 1) == 0 && cbit < measurements)
            p << QMeasure(qubit(rng), cbit++);
    }
    return p;
}

// A heavy-hex patch: `rows` chains of `width` qubits, neighbouring chains
// joined through a bridge qubit every fourth column (offset by two on odd rows).
inline std::vector<std::vector<int>> heavy_hex(int rows, int width) {
    std::vector<std::vector<int>> edges;
    auto id = [width](int r, int c) { return r * width + c; };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c + 1 < width; ++c) edges.push_back({id(r, c), id(r, c + 1)});
    int next = rows * width;
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = (r % 2 == 0 ? 0 : 2); c < width; c += 4) {
            edges.push_back({id(r, c), next});
            edges.push_back({next, id(r + 1, c)});
            ++next;
        }
    return edges;
}

inline bool all_two_qubit_gates_on_edges(const QProg& prog, const std::vector<std::vector<int>>& edges) {
    std::set<std::pair<size_t, size_t>> coupled;
    for (const auto& e : edges) {
        coupled.emplace(size_t(e[0]), size_t(e[1]));
        coupled.emplace(size_t(e[1]), size_t(e[0]));
    }
    for (const auto& g : prog.gate_operations(false)) {
        if (g.gate_type() > GateType::CU3) continue;
        const auto q = g.qubits();
        if (q.size() == 2 && !coupled.count({q[0], q[1]})) return false;
        if (q.size() > 2) return false;
    }
    return true;
}

} // namespace transpile_reference
