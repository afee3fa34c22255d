#pragma once
// Turns the gates of the program model into the prepared gates of the back-end
// contract (StateBackend.h). This is the one place where a gate kind meets a
// kernel family; everything below it sees prepared gates only.
//
// Matrices handed in are row-major complex<double> in the kind's natural bit
// order (the gate table's kTargetsLowFirst: without it the first target is
// the high bit); a dense matrix of prepare_dense (a Kraus operator) gives bit j
// to the j-th target in the caller's order. The prepared gate holds the matrix
// over the sorted targets.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Backend/StateBackend.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace Vantrel3 {

class QGate;

// The kernel of a kind on `targets` targets: the gate table's kernel family,
// narrowed to the kernels some kinds have of their own. Throws "Error: gate
// type: <number>" for a kind that no kernel runs on that many targets, and
// "gate.qubits_num() == 0." without targets. (The simulated state skips the
// table's directives before it prepares a gate.)
GateKernel gate_kernel(GateType kind, size_t targets);

// Fills `out` from a kind, its targets in the gate's order, its matrix in the
// convention above (null for the kinds that need none: X, Y, Z, H, S, CNOT,
// CZ, SWAP, I), the dagger flag and the controls (ascending, distinct, none a
// target). Checks nothing but the sizes: the caller has checked the qubits.
template <class T>
void prepare_kind(GateType kind, const size_t* targets, size_t k, const std::complex<double>* matrix, bool dagger,
                  const std::vector<size_t>& controls, PreparedGate<T>& out);

// A dense 2^k x 2^k matrix on `targets` (bit j of the index is targets[j]),
// any k >= 1; applied as given (it may be a Kraus operator).
template <class T>
void prepare_dense(const std::vector<size_t>& targets, const std::complex<double>* matrix, bool dagger,
                   const std::vector<size_t>& controls, PreparedGate<T>& out);

// A gate of the program model with the dagger and controls in force (the
// gate's own controls merged with those of enclosing circuits). Checks, once:
// distinct qubits ("Repeated qubit positions found."), every qubit inside a
// state of `held_qubits` qubits, the matrix fitting the targets, at least one
// target.
template <class T>
void prepare_gate(const QGate& gate, bool dagger, const std::vector<size_t>& controls, size_t held_qubits,
                  PreparedGate<T>& out);

} // namespace Vantrel3
