#pragma once
// A plain dense state-vector reference for the tests of this folder: every
// gate acts through its full matrix on a vector where bit q of the index is
// qubit q. Slow and obvious on purpose.
#include <algorithm>
#include <complex>
#include <random>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace reference {

using cd = std::complex<double>;
using State = std::vector<cd>;

inline void apply(const Vantrel3::QGate& gate, State& state) {
    std::vector<size_t> qs = gate.qubits();
    std::sort(qs.begin(), qs.end());
    const Eigen::MatrixXcd m = gate.matrix(true);
    const size_t k = qs.size(), side = size_t{1} << k;
    State out(state.size(), 0.0);
    for (size_t i = 0; i < state.size(); ++i) {
        size_t row = 0;
        for (size_t b = 0; b < k; ++b) row |= ((i >> qs[b]) & 1U) << b;
        for (size_t col = 0; col < side; ++col) {
            size_t j = i;
            for (size_t b = 0; b < k; ++b) {
                j &= ~(size_t{1} << qs[b]);
                j |= ((col >> b) & 1U) << qs[b];
            }
            out[i] += m(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) * state[j];
        }
    }
    state.swap(out);
}

inline State random_state(size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> d;
    State s(size_t{1} << n);
    double norm = 0;
    for (auto& a : s) {
        a = cd(d(rng), d(rng));
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

// Runs the gates of a program (every gate, in order; other operations are
// not allowed here).
inline State run(const Vantrel3::QProg& prog, State state) {
    for (const auto& op : prog.operations()) apply(std::get<Vantrel3::QGate>(op), state);
    return state;
}

inline State run(const std::vector<Vantrel3::QGate>& gates, State state) {
    for (const auto& g : gates) apply(g, state);
    return state;
}

inline double distance(const State& a, const State& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? d : 1e9;
}

// The unitary with bit q of the index standing for qubit q.
inline Eigen::MatrixXcd unitary(const std::vector<Vantrel3::QGate>& gates, size_t n) {
    const size_t dim = size_t{1} << n;
    Eigen::MatrixXcd u(dim, dim);
    for (size_t c = 0; c < dim; ++c) {
        State s(dim, 0.0);
        s[c] = 1.0;
        s = run(gates, s);
        for (size_t r = 0; r < dim; ++r) u(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = s[r];
    }
    return u;
}

// A random gate on n qubits: named one- and two-qubit kinds with random
// angles, some daggered, some with controls, RZX and CU in both qubit orders,
// Toffoli and small oracles when `wide` is set.
inline Vantrel3::QGate random_gate(size_t n, std::mt19937_64& rng, bool wide, bool allow_controls = true) {
    using namespace Vantrel3;
    std::uniform_real_distribution<double> angle(-3.2, 3.2);
    auto pick = [&](size_t count) {
        std::vector<size_t> all(n);
        for (size_t i = 0; i < n; ++i) all[i] = i;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(count);
        return all;
    };
    static const std::vector<GateType> one = {GateType::H, GateType::X, GateType::Y, GateType::Z, GateType::S,
                                              GateType::T, GateType::X1, GateType::Y1, GateType::Z1, GateType::RX,
                                              GateType::RY, GateType::RZ, GateType::P, GateType::U1, GateType::U2,
                                              GateType::U3, GateType::U4, GateType::RPHI, GateType::I};
    static const std::vector<GateType> two = {GateType::CNOT, GateType::CZ, GateType::CU, GateType::CP,
                                              GateType::MS, GateType::RXX, GateType::RYY, GateType::RZZ,
                                              GateType::RZX, GateType::ISWAP, GateType::SQISWAP, GateType::SWAP};
    const size_t pick_kind = std::uniform_int_distribution<size_t>(0, 9)(rng);
    QGate g;
    std::vector<double> params = {angle(rng), angle(rng), angle(rng), angle(rng)};
    if (wide && n >= 3 && pick_kind == 9) {
        if (rng() % 2) {
            g = QGate(GateType::TOFFOLI, pick(3), {});
        } else {
            const size_t k = 2 + rng() % 2;
            // Gram-Schmidt on a random matrix gives a random unitary.
            Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(1 << k, 1 << k);
            Eigen::MatrixXcd q = a;
            for (Eigen::Index c = 0; c < q.cols(); ++c) {
                Eigen::VectorXcd v = a.col(c);
                for (Eigen::Index p = 0; p < c; ++p) v -= q.col(p).dot(v) * q.col(p);
                q.col(c) = v / v.norm();
            }
            g = QOracle(pick(k), q);
        }
    } else if (n >= 2 && pick_kind >= 6) {
        g = QGate(two[rng() % two.size()], pick(2), params);
    } else {
        g = QGate(one[rng() % one.size()], pick(1), params);
    }
    if (rng() % 4 == 0) g.set_dagger(true);
    if (allow_controls && rng() % 5 == 0) {
        std::vector<size_t> used = g.qubits();
        std::vector<size_t> free;
        for (size_t q = 0; q < n; ++q)
            if (std::find(used.begin(), used.end(), q) == used.end()) free.push_back(q);
        if (!free.empty()) g.m_control_qubits.push_back(free[rng() % free.size()]);
    }
    return g;
}

} // namespace reference
