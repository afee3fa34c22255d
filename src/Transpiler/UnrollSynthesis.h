#pragma once
// The unrolling pass's calls into unitary synthesis, kept in one unit, and
// the size of what unrolling a gate builds.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class DAGQCircuit;

namespace detail {

// A fresh two-qubit basis decomposer's gates for a 4x4 unitary on `qubits`.
std::vector<QGate> two_qubit_basis_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits);
// The Shannon decomposition (mode 2, order kept) over `qubits`, flattened.
std::vector<QGate> shannon_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits);
// The linear-depth decomposition of a multi-controlled gate.
std::vector<QGate> linear_depth_gates(const QGate& gate);

// Several multi-controlled constructions grow exponentially with the number
// of controls (the linear-depth recursion as 3^k, the Shannon decomposition
// as 4^n), so the size of a replacement is computed before it is built and
// a gate whose replacement would pass this many gates is refused.
inline constexpr double max_unrolled_gates = 1e7;

// Gates a replacement holds: exact where the construction is fixed by the
// gate's kind and qubit counts; an upper bound (exact = false) where angles
// near zero or the two-qubit decomposer may emit fewer.
struct UnrolledSize {
    double gates = 0;
    bool exact = true;
};

// The graph form's replacement of a gate (unroll_gate).
UnrolledSize unrolled_size_graph(const QGate& gate);
// The circuit form's replacement of a gate.
UnrolledSize unrolled_size_circuit(const QGate& gate);
// LinearDepthDecomposition::decompose of the gate.
UnrolledSize linear_depth_size(const QGate& gate);
// The Shannon decomposition of an n-qubit unitary (an upper bound).
double shannon_size(size_t qubits);

// Throws "<where>: gate RX with 25 control qubit(s) would unroll into N
// gates, more than the 10000000 one gate may unroll into" ("into up to N"
// for a bound) when the size passes max_unrolled_gates.
void check_unrolled_size(const QGate& gate, UnrolledSize size, const char* where);
// The graph form's check over every node, in list order: what the unrolling
// pass refuses before it builds any replacement.
void check_unrolled_sizes(const DAGQCircuit& graph, const char* where);

} // namespace detail
} // namespace Vantrel3
