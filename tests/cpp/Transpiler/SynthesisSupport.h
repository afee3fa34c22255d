#pragma once
// Shared helpers of the synthesis tests: seeded random unitaries, the dense
// product of a circuit over an ordered qubit list, gate counts.
#include <algorithm>
#include <complex>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/QR>

#include "Core/QuantumCircuit/QCircuit.h"
#include "TestSupport.h"

namespace synthesis_test {

using cd = std::complex<double>;
using Eigen::MatrixXcd;

// Haar-random unitary of size dim (QR of a complex Gaussian matrix with the
// phases of R's diagonal taken out).
inline MatrixXcd haar_unitary(Eigen::Index dim, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    MatrixXcd z(dim, dim);
    for (Eigen::Index i = 0; i < dim; ++i)
        for (Eigen::Index j = 0; j < dim; ++j) z(i, j) = cd(normal(rng), normal(rng));
    Eigen::HouseholderQR<MatrixXcd> qr(z);
    MatrixXcd q = qr.householderQ() * MatrixXcd::Identity(dim, dim);
    const MatrixXcd r = qr.matrixQR().triangularView<Eigen::Upper>();
    for (Eigen::Index j = 0; j < dim; ++j) q.col(j) *= r(j, j) / std::abs(r(j, j));
    return q;
}

// Product of the circuit's gates, bit j of the index standing for qubits[j].
// Every qubit a gate touches must be in the list. Each gate rewrites the
// groups of rows it mixes, in all columns at once.
inline MatrixXcd circuit_unitary(const Vantrel3::QCircuit& circuit, const std::vector<size_t>& qubits) {
    const Eigen::Index dim = Eigen::Index(1) << qubits.size();
    MatrixXcd u = MatrixXcd::Identity(dim, dim);
    MatrixXcd in;
    for (const Vantrel3::QGate& g : circuit.gate_operations(false)) {
        const MatrixXcd m = g.matrix(true);
        std::vector<size_t> qs = g.qubits();
        std::sort(qs.begin(), qs.end());
        Eigen::Index mask = 0;
        std::vector<Eigen::Index> offset(size_t{1} << qs.size(), 0);
        for (size_t b = 0; b < qs.size(); ++b) {
            auto it = std::find(qubits.begin(), qubits.end(), qs[b]);
            if (it == qubits.end()) throw std::logic_error("gate on qubit " + std::to_string(qs[b]) + " outside the list");
            const Eigen::Index bit = Eigen::Index(1) << (it - qubits.begin());
            mask |= bit;
            for (size_t j = 0; j < offset.size(); ++j)
                if ((j >> b) & 1U) offset[j] |= bit;
        }
        const Eigen::Index side = static_cast<Eigen::Index>(offset.size());
        in.resize(side, dim);
        for (Eigen::Index base = 0; base < dim; ++base) {
            if (base & mask) continue;
            for (Eigen::Index j = 0; j < side; ++j) in.row(j) = u.row(base | offset[static_cast<size_t>(j)]);
            for (Eigen::Index r = 0; r < side; ++r) u.row(base | offset[static_cast<size_t>(r)]) = m.row(r) * in;
        }
    }
    return u;
}

inline std::vector<size_t> iota_qubits(size_t n) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    return q;
}

// Frobenius distance, and the same after the best global phase.
inline double distance(const MatrixXcd& a, const MatrixXcd& b) { return (a - b).norm(); }
inline double distance_up_to_phase(const MatrixXcd& a, const MatrixXcd& b) {
    const cd overlap = (b.adjoint() * a).trace();
    const cd phase = std::abs(overlap) > 0 ? overlap / std::abs(overlap) : cd(1.0);
    return (a - phase * b).norm();
}

// Number of gates of each kind in the flattened circuit.
inline std::map<int, int> kind_counts(const Vantrel3::QCircuit& circuit) {
    std::map<int, int> counts;
    for (const auto& g : circuit.gate_operations(false)) ++counts[static_cast<int>(g.gate_type())];
    return counts;
}

inline int count_kind(const Vantrel3::QCircuit& circuit, int kind) {
    auto c = kind_counts(circuit);
    return c.count(kind) ? c[kind] : 0;
}

} // namespace synthesis_test

namespace synthesis_test {

// The multiplexer over the list [controls..., target] (bit j = controls[j],
// bit k = target): block x acts on the target when the controls read x.
inline MatrixXcd multiplexer_matrix(const std::vector<MatrixXcd>& blocks) {
    const size_t n = blocks.size();
    MatrixXcd m = MatrixXcd::Zero(static_cast<Eigen::Index>(2 * n), static_cast<Eigen::Index>(2 * n));
    for (size_t x = 0; x < n; ++x)
        for (size_t r = 0; r < 2; ++r)
            for (size_t c = 0; c < 2; ++c)
                m(static_cast<Eigen::Index>(r * n + x), static_cast<Eigen::Index>(c * n + x)) =
                    blocks[x](static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
    return m;
}

// The text of the std::runtime_error that f throws (test_support's
// error_text) and what f wrote to standard error meanwhile.
template <class F> std::pair<std::string, std::string> error_and_stderr(F&& f) {
    testing::internal::CaptureStderr();
    std::string text = test_support::error_text(std::forward<F>(f));
    return {text, testing::internal::GetCapturedStderr()};
}

} // namespace synthesis_test
