#pragma once
// Small dense unitaries over a handful of local qubits: the shared arithmetic
// of block collection and circuit fusion. Internal to the library.
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {
namespace detail {

// A gate ready to act on a small vector: its full matrix (controls expanded,
// dagger applied) and, for bit k of the matrix index, the local position of
// the k-th smallest of the gate's qubits.
struct LocalGate {
    Eigen::MatrixXcd matrix;
    std::vector<size_t> positions;
};

// Local gate of `gate` whose qubits are renumbered by their rank in the
// ascending list `block_qubits`. Throws when the gate has no matrix or a
// qubit outside the list.
LocalGate make_local_gate(const QGate& gate, const std::vector<size_t>& block_qubits);
// The same with the gate's matrix (gate.matrix(true)) already built.
LocalGate make_local_gate(Eigen::MatrixXcd matrix, const QGate& gate, const std::vector<size_t>& block_qubits);

// Applies the gate to `state` of `dim` amplitudes in place. Assumes the gate's
// positions are distinct and below log2(dim); throws nothing.
void apply_local_gate(const LocalGate& gate, std::complex<double>* state, size_t dim) noexcept;
// The same on `count` states stored one after another (the columns of a
// column-major matrix), each with the arithmetic of apply_local_gate.
void apply_local_gate_to_columns(const LocalGate& gate, std::complex<double>* columns, size_t dim,
                                 size_t count) noexcept;

// The product of the gates over `m` local qubits, the first gate acting first.
Eigen::MatrixXcd accumulate_unitary(const std::vector<LocalGate>& gates, size_t m);

// Applies the gate from the left to a row-major dim x dim matrix, on its
// columns [first, last): entry by entry the arithmetic of apply_local_gate on
// that column.
void apply_local_gate_to_rows(const LocalGate& gate, std::complex<double>* rows, size_t dim, size_t first,
                              size_t last) noexcept;

bool is_unitary(const Eigen::MatrixXcd& u, double tolerance);

// True when every entry off the diagonal of the d x d matrix `m` is exactly
// zero (row- or column-major alike).
template <class T> bool is_diagonal(const std::complex<T>* m, size_t d) {
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c)
            if (r != c && m[r * d + c] != std::complex<T>(0)) return false;
    return true;
}

// (alpha, beta, gamma, delta) with U4(alpha, beta, gamma, delta) == u for a
// 2x2 unitary u, global phase included.
std::vector<double> u4_parameters(const Eigen::MatrixXcd& u);

// The matrix gate of a block over `qubits` (ascending, bit j of `u` is
// qubits[j]): a U4 gate for one qubit when `u` is unitary, else an ORACLE.
QGate block_gate(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& u);

} // namespace detail
} // namespace Vantrel3
