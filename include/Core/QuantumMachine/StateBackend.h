#pragma once
// Changes to the shape, newest first:
// - PreparedGate::role_index(roles) beside gate_target: the one statement of
//   which sorted target plays the gate's first role in a two-target kernel.
// - The kernel of a prepared gate is `GateKernel kernel` (was `KernelFamily
//   family`), the enumeration of GateKernel.h that the gate table's kernel
//   column uses too: Identity (was Nothing), one Dense for any number of
//   targets (was Dense1, Dense2, DenseK), NoKernel refused.
// - held_qubits() replaces qubits_num() in the concept (qubits_num() is the
//   CPU state's own accessor and may disagree with the amplitudes it holds);
//   set_zero(n) added.
//
// The back-end contract: what the simulated state (QuantumState<B>), the run
// logic of QVMRun.h, the Pauli expectation values and the adjoint estimator
// ask of a back end. Back ends share no base class; a type is a back end when
// it satisfies the concept StateBackend below (the CPU state vector in double
// and single precision; the matrix-product state and the GPU state implement
// the same operations).
//
// Everything above the back end talks to it through these operations only: it
// never reads or writes a back end's fields, and a back end never sees a
// QGate or a GateType. Gates arrive as PreparedGate: checked once above the
// back end (qubits inside the state, distinct, controls apart from targets),
// dagger already applied, the matrix already in the back end's precision.
//
// Bit order, for every back end: bit q of an amplitude index is qubit q. The
// matrix of a prepared gate is over its targets in ascending order: bit j of
// the row and column index belongs to targets[j] (the j-th smallest target).
// The permutation from the gate's own target order is done by the preparation
// and recorded in `order` for the kernels that give targets roles (the control
// of CNOT and CU is the gate's first target).
//
// Shape changes to this header are announced at its top, because other back
// ends build against it.
#include <array>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateKernel.h"

namespace Vantrel3 {

// A gate ready for a back end. Targets and controls are checked, distinct and
// inside the state; the dagger is applied; controls act as usual (the gate
// acts where every control bit is 1). A prepared gate may also carry a matrix
// that is not unitary (a Kraus operator): back ends apply it as given.
template <class T> struct PreparedGate {
    using complex_type = std::complex<T>;
    // Largest number of qubits (targets plus controls) a prepared gate lists.
    static constexpr size_t max_qubits = 64;

    GateKernel kernel = GateKernel::NoKernel;
    uint32_t k = 0;          // number of targets
    uint32_t c = 0;          // number of controls
    // qubits[0..k): the targets, ascending; qubits[k..k+c): the controls, ascending.
    std::array<uint32_t, max_qubits> qubits{};
    // order[j]: position in the gate's own target list of targets[j].
    std::array<uint8_t, max_qubits> order{};
    // OR of 2^q over the controls (every control is below 64 when the state
    // is a vector; a back end with more qubits reads the list instead).
    uint64_t control_mask = 0;
    // Matrix over the sorted targets for k <= 2 (2x2 in m[0..4), 4x4 in m[0..16)).
    // The named kernels read the entries their comments in GateKernel.h name,
    // at these positions over the sorted targets (CNOT, CU: the control is
    // gate_target(0)); Dense reads the whole matrix.
    std::array<complex_type, 16> m{};
    // Matrix for k >= 3, 4^k entries; empty otherwise.
    std::vector<complex_type> wide;

    uint32_t target(size_t j) const { return qubits[j]; }
    uint32_t control(size_t j) const { return qubits[k + j]; }
    // The qubit at position i of the gate's own target list.
    uint32_t gate_target(size_t i) const {
        for (uint32_t j = 0; j < k; ++j)
            if (order[j] == i) return qubits[j];
        return qubits[0];
    }
    // Two targets: the kernels that give them roles (the control of CNOT and
    // CU) take the gate's first target, gate_target(0), as the first role.
    // Maps a member index by role (bit 1: the first role, bit 0: the second)
    // to the index over the sorted targets.
    size_t role_index(size_t roles) const {
        return order[0] == 0 ? ((roles & 1u) << 1) | (roles >> 1) : roles;
    }
    const complex_type* matrix() const { return k <= 2 ? m.data() : wide.data(); }
};

// The full matrix of a prepared gate over its sorted targets (2^k x 2^k,
// row-major), whatever its kernel: for back ends that run every gate as a
// dense matrix, and for tests. Controls are not part of it.
template <class T> std::vector<std::complex<T>> dense_matrix(const PreparedGate<T>& gate);

// A Pauli string with its coefficient, ready for a back end:
// (P v)_i = (-i)^y_count * (-1)^popcount(i & z) * v_(i ^ x), and the projectors on
// |1> of the qubits in `projector` (applied before P, for the adjoint
// estimator's controlled generators). `letters` lists the same string as
// (qubit, 'X' | 'Y' | 'Z'), qubits ascending, for back ends beyond 64 qubits.
struct PreparedPauliTerm {
    uint64_t x = 0;          // X or Y letters
    uint64_t z = 0;          // Y or Z letters
    uint32_t y_count = 0;
    uint32_t pivot = 0;      // highest X or Y qubit
    uint32_t highest = 0;    // highest lettered qubit
    bool identity = true;    // no letter at all
    uint64_t projector = 0;  // qubits that must be 1
    std::complex<double> coefficient = 1.0;
    std::vector<std::pair<uint32_t, char>> letters;
};

// The contract. `real_type` is the precision of the amplitudes (double or
// float); prepared gates come in that precision.
template <class B>
concept StateBackend =
    std::copyable<B> &&  // a copy is an independent state (Kraus weights, the estimator's co-state)
    requires(B& b, const B& cb, size_t n, size_t q, std::vector<size_t>& qubits, std::vector<double>& probs,
             const std::vector<std::complex<double>>& amplitudes,
             const PreparedGate<typename B::real_type>& gate, const PreparedPauliTerm& term,
             std::complex<double> coef) {
        typename B::real_type;
        // Number of qubits the held amplitudes span now (0 while it holds
        // none: before initialisation, after get_state_vector gave them up).
        { cb.held_qubits() } -> std::same_as<size_t>;
        // Initialise over n qubits: empty amplitudes give |0...0> and forget
        // any held initial state; 2^n amplitudes become the state and are
        // held as the initial state of later runs.
        b.init_state(n, amplitudes);
        // All amplitudes 0 over n qubits: an accumulator for add_pauli_term.
        b.set_zero(n);
        // Start a run over n qubits: the held initial state when there is one
        // (it may span more qubits), |0...0> otherwise.
        b.restart(n);
        // Apply a prepared gate (checked above; the back end trusts it).
        b.apply(gate);
        // Measure qubit q: draws the outcome, collapses and renormalises.
        { b.apply_measure(q) } -> std::same_as<bool>;
        // Outcome probabilities of the listed qubits, bit j of the outcome
        // being qubits[j]; probs resized to 2^size.
        b.pmeasure(qubits, probs);
        // Sum of |a|^2 (1 for a normalised state; a Kraus branch's weight).
        { cb.squared_norm() } -> std::same_as<double>;
        // <psi|P|psi> for the term's letters (coefficient and projector not applied).
        { cb.expectation(term) } -> std::same_as<double>;
        // <this| P Pi |ket>, Pi the term's projectors (coefficient not applied).
        { cb.pauli_inner(cb, term) } -> std::same_as<std::complex<double>>;
        // this += coef * coefficient * P Pi |in>; two distinct states of one size.
        b.add_pauli_term(cb, term, coef);
        // <this|other>.
        { cb.inner_product(cb) } -> std::same_as<std::complex<double>>;
        // The amplitudes in double precision; the back end may give up its
        // own (re-initialise before the next gate).
        { b.get_state_vector() } -> std::same_as<std::vector<std::complex<double>>>;
    };

} // namespace Vantrel3
