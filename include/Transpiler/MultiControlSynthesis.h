#pragma once
// Exact networks for one-qubit gates with any number of controls, built from
// one- and two-qubit gates on the caller's qubits only (no spare qubits):
// the Toffoli network, three-control X, k-control X on borrowed qubits,
// multi-controlled SU(2) rotations, and the per-family front ends used by
// the unrolling pass. Every product equals the controlled gate exactly,
// global phase included.
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// The fifteen-gate Toffoli network: X on t controlled by a and b.
std::vector<QGate> toffoli_network(size_t a, size_t b, size_t t);

// X on qubits[3] controlled by qubits[0..2] (31 gates); needs four qubits.
QCircuit synth_c3x(const std::vector<size_t>& qubits);

// X on `target` controlled by the k controls, borrowing the first k - 2
// ancillas (any state, restored). Throws "Decompose error!!!!!!!!" when k is
// not the number of controls.
QCircuit synth_mcx_n_dirty_i15(int k, const std::vector<size_t>& controls, const std::vector<size_t>& ancillas,
                               size_t target);

// The gate's one-qubit operation (RX, RY, RZ by angle, else its own SU(2)
// matrix with one real diagonal) on `target` controlled by the n controls.
std::vector<QGate> mcsu2_real_diagonal(const QGate& gate, int n, const std::vector<size_t>& controls, size_t target);

// P(lambda) (the gate's first parameter) on `target` controlled by `controls`.
std::vector<QGate> u1_p_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);
// X on `target` controlled by `controls`.
std::vector<QGate> x_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);
// The gate's 2x2 matrix on `target` controlled by `controls`.
std::vector<QGate> single_unitary_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target);

// The dagger rule of every translation: when `dagger` is set, toggle each
// gate's flag and reverse the list.
void apply_dagger_rule(std::vector<QGate>& gates, bool dagger);

} // namespace Vantrel3
