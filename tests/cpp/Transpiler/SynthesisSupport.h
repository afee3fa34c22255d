#pragma once
// Shared helpers of the synthesis tests: seeded random unitaries, the dense
// product of a circuit over an ordered qubit list, gate counts.
#include <algorithm>
#include <complex>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/QR>

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QCircuit.h"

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
// Every qubit a gate touches must be in the list.
inline MatrixXcd circuit_unitary(const Vantrel3::QCircuit& circuit, const std::vector<size_t>& qubits) {
    std::vector<Vantrel3::detail::LocalGate> local;
    for (const Vantrel3::QGate& g : circuit.gate_operations(false)) {
        Vantrel3::detail::LocalGate lg;
        lg.matrix = g.matrix(true);
        std::vector<size_t> qs = g.qubits();
        std::sort(qs.begin(), qs.end());
        for (size_t q : qs) {
            auto it = std::find(qubits.begin(), qubits.end(), q);
            if (it == qubits.end()) throw std::logic_error("gate on qubit " + std::to_string(q) + " outside the list");
            lg.positions.push_back(static_cast<size_t>(it - qubits.begin()));
        }
        local.push_back(std::move(lg));
    }
    return Vantrel3::detail::accumulate_unitary(local, qubits.size());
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
