#pragma once
// Shared checks of the translation tests: the unitary of a gate list over a
// few qubits, and equality exactly or up to a global phase.
#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/EquivalenceLibrary.h"

namespace Vantrel3 {
// Short gate text for failure messages.
inline void PrintTo(const QGate& g, std::ostream* os) {
    *os << g.name() << (g.is_dagger() ? "+" : "") << "(";
    for (size_t q : g.m_control_qubits) *os << "c" << q << " ";
    for (size_t q : g.m_target_qubits) *os << q << " ";
    for (double p : g.m_parameters) *os << p << " ";
    *os << ")";
}
} // namespace Vantrel3

namespace translation_test {

using namespace Vantrel3;

// Product of the gates (first applied first) over qubits 0 .. n-1.
inline Eigen::MatrixXcd unitary_of(const std::vector<QGate>& gates, size_t n) {
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t{0});
    std::vector<detail::LocalGate> local;
    for (const auto& g : gates) {
        if (g.gate_type() == GateType::BARRIER) continue;
        local.push_back(detail::make_local_gate(g, all));
    }
    return detail::accumulate_unitary(local, n);
}

// The gates applied to a state of n qubits (first gate first).
inline Eigen::VectorXcd apply_to(const std::vector<QGate>& gates, size_t n, Eigen::VectorXcd state) {
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t{0});
    for (const auto& g : gates) {
        if (g.gate_type() == GateType::BARRIER) continue;
        detail::apply_local_gate(detail::make_local_gate(g, all), state.data(), static_cast<size_t>(state.size()));
    }
    return state;
}

// Exact equality of two gate lists on a few random states: cheaper than
// full unitaries for wider registers.
inline ::testing::AssertionResult same_action(const std::vector<QGate>& a, const std::vector<QGate>& b, size_t n,
                                              int states = 3) {
    std::srand(11);
    for (int s = 0; s < states; ++s) {
        Eigen::VectorXcd v = Eigen::VectorXcd::Random(size_t{1} << n);
        v.normalize();
        const double d = (apply_to(a, n, v) - apply_to(b, n, v)).norm();
        if (d > 1e-9) return ::testing::AssertionFailure() << "states differ by " << d;
    }
    return ::testing::AssertionSuccess();
}

// |<A, B>| / dim: 1 exactly when A equals B up to a global phase.
inline double phase_free_overlap(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    return std::abs((a.adjoint() * b).trace()) / static_cast<double>(a.rows());
}

inline ::testing::AssertionResult equal_up_to_phase(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b,
                                                    double tol = 1e-9) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return ::testing::AssertionFailure() << "shapes differ";
    const double d = 1.0 - phase_free_overlap(a, b);
    if (std::abs(d) < tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "1 - overlap = " << d;
}

inline ::testing::AssertionResult equal_exactly(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b,
                                                double tol = 1e-9) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) return ::testing::AssertionFailure() << "shapes differ";
    const double d = (a - b).norm();
    if (d < tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "|A - B| = " << d;
}

inline std::string kinds_of(const std::vector<QGate>& gates) {
    std::ostringstream s;
    for (const auto& g : gates) s << translation_kind_name(g.gate_type()) << (g.is_dagger() ? "+ " : " ");
    return s.str();
}

// Gate of a one-control code, as the translation pass folds it: the base
// kind's gate with one control, re-coded.
inline QGate recoded(QGate base, size_t control, GateType code) {
    base.control_in_place({control});
    base.m_gate_type = code;
    return base;
}

} // namespace translation_test
