#pragma once
// The one reference simulator of the tests: a plain dense state vector (bit q
// of an index is qubit q) where every gate, matrix or Kraus operator acts
// through one obvious loop, with random states, matrices and gates, and
// comparisons. Slow and obvious on purpose. The kernel tests (CPUQVM), the
// gate-matrix tests (GateUnitaryMatrix) and the reference back end of the machine
// tests (QuantumMachine/ReferenceBackend.h) all use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace reference {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using State = cvec;

// new = M old on the members of every group whose controls are all 1; bit j of
// the member index is targets[j] (in the given order).
inline cvec apply(const cvec& state, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                  const cvec& m) {
    const size_t k = targets.size(), D = size_t(1) << k;
    size_t tmask = 0, cmask = 0;
    for (size_t t : targets) tmask |= size_t(1) << t;
    for (size_t c : controls) cmask |= size_t(1) << c;
    cvec out = state;
    for (size_t base = 0; base < state.size(); ++base) {
        if (base & tmask) continue;
        if ((base & cmask) != cmask) continue;
        auto member = [&](size_t L) {
            size_t i = base;
            for (size_t j = 0; j < k; ++j)
                if ((L >> j) & 1u) i |= size_t(1) << targets[j];
            return i;
        };
        for (size_t r = 0; r < D; ++r) {
            cd acc = 0;
            for (size_t c = 0; c < D; ++c) acc += m[r * D + c] * state[member(c)];
            out[member(r)] = acc;
        }
    }
    return out;
}

inline cvec dagger(const cvec& m) {
    const size_t d = static_cast<size_t>(std::llround(std::sqrt(double(m.size()))));
    cvec out(m.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[r * d + c] = std::conj(m[c * d + r]);
    return out;
}

inline cvec transpose(const cvec& m) {
    const size_t d = static_cast<size_t>(std::llround(std::sqrt(double(m.size()))));
    cvec out(m.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[r * d + c] = m[c * d + r];
    return out;
}

inline cvec random_state(size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    cvec s(size_t(1) << n);
    double norm = 0;
    for (auto& a : s) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

// Random complex entries (not unitary: any index mix-up changes the answer).
inline cvec random_matrix(size_t k, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    const size_t D = size_t(1) << k;
    cvec m(D * D);
    for (auto& z : m) z = cd(g(rng), g(rng)) / std::sqrt(double(D));
    return m;
}

template <class T> std::vector<std::complex<T>> narrow(const cvec& v) {
    std::vector<std::complex<T>> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = {T(v[i].real()), T(v[i].imag())};
    return out;
}

template <class T> cvec widen(const std::vector<std::complex<T>>& v) {
    cvec out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = {double(v[i].real()), double(v[i].imag())};
    return out;
}

template <class T> double tolerance() { return sizeof(T) == sizeof(double) ? 1e-12 : 2e-5; }

template <class T> ::testing::AssertionResult near(const std::vector<std::complex<T>>& got, const cvec& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    double scale = 1.0;
    for (const auto& z : want) scale = std::max(scale, std::abs(z));
    for (size_t i = 0; i < want.size(); ++i) {
        const cd g(double(got[i].real()), double(got[i].imag()));
        if (std::abs(g - want[i]) > tolerance<T>() * scale)
            return ::testing::AssertionFailure() << "amplitude " << i << ": got " << g << ", want " << want[i];
    }
    return ::testing::AssertionSuccess();
}

inline std::string list(const std::vector<size_t>& v) {
    std::ostringstream os;
    os << "{";
    for (size_t i = 0; i < v.size(); ++i) os << (i ? "," : "") << v[i];
    os << "}";
    return os.str();
}

// A gate through its full matrix (controls and dagger included) over its
// qubits in ascending order.
inline void apply(const Vantrel3::QGate& gate, State& state) {
    std::vector<size_t> qs = gate.qubits();
    std::sort(qs.begin(), qs.end());
    const Eigen::MatrixXcd m = gate.matrix(true);
    cvec rows(static_cast<size_t>(m.size()));
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) rows[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
    state = apply(state, qs, {}, rows);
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
