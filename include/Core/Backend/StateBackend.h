#pragma once
// Changes to the shape, newest first:
// - apply_measure(q, stream): the draw comes from the stream the caller hands
//   down (a run's own), no longer from a process-wide engine. A back end may
//   keep apply_measure(q) for direct calls, with a stream of its own.
// - PreparedGate::role_index(roles) beside gate_target: the one statement of
//   which sorted target plays the gate's first role in a two-target kernel.
// - Operations over many gates or terms at once, each a free function below
//   the concept with a plain road built from the concept's own operations:
//   run_steps (prepared gates on one or two states with generator overlaps
//   between them, with prepare_steps for steps run more than once),
//   add_pauli_sum, pauli_expectations, inner_product with a thread count, and
//   adopt_amplitudes. A
//   back end may offer a member of the same name and shape (detected with a
//   requires expression) to do the same work its own way. letter_term builds
//   the one-letter terms of the overlaps.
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
#include <bit>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Core/Backend/GateKernel.h"

namespace Vantrel3 {

class SampleStream; // Core/Utilities/Tools.h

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
             std::complex<double> coef, SampleStream& stream) {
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
        // Measure qubit q: draws the outcome from `stream` (one uniform draw),
        // collapses and renormalises.
        { b.apply_measure(q, stream) } -> std::same_as<bool>;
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

// ---- Operations over many gates or terms at once.
//
// Each is a free function template over a back end B of the contract. When B
// has a member of the same name taking the same arguments (after the first),
// that member does the work; otherwise the plain road below runs it with the
// operations of the concept, one gate or one term at a time. Both roads give
// the same values up to rounding; a back end's own road must not change what
// the plain road would compute.

// The one-letter string `letter` ('X', 'Y' or 'Z') on qubit q (below 64),
// with the projectors on |1> of the qubits of `projector`.
inline PreparedPauliTerm letter_term(char letter, size_t q, uint64_t projector = 0) {
    PreparedPauliTerm t;
    const uint64_t bit = uint64_t{1} << q;
    t.identity = false;
    t.highest = static_cast<uint32_t>(q);
    if (letter != 'Z') {
        t.x = bit;
        t.pivot = static_cast<uint32_t>(q);
    }
    if (letter != 'X') t.z = bit;
    t.y_count = letter == 'Y' ? 1 : 0;
    t.projector = projector;
    t.letters.emplace_back(static_cast<uint32_t>(q), letter);
    return t;
}

// One step of run_steps: a prepared gate, or (overlap set) the generator
// overlap <second| P Pi |first> written to overlaps[slot], P the letter
// `axis` on `target` and Pi the projector on |1> of the qubits of
// `projector` (the derivative of a rotation, controlled or not).
template <class T> struct RunStep {
    bool overlap = false;
    PreparedGate<T> gate;  // the gate when overlap is false
    char axis = 0;
    uint32_t target = 0;
    uint64_t projector = 0;
    size_t slot = 0;

    static RunStep of_gate(const PreparedGate<T>& g) {
        RunStep s;
        s.gate = g;
        return s;
    }
    static RunStep of_overlap(char axis, uint32_t target, uint64_t projector, size_t slot) {
        RunStep s;
        s.overlap = true;
        s.axis = axis;
        s.target = target;
        s.projector = projector;
        s.slot = slot;
        return s;
    }
};

// Applies the steps in order to `first`, and to `second` as well when it is
// not null (the same gates on both); overlaps need `second` and the place
// overlaps[slot]. Both states hold the same number of qubits. `threads`: 0
// for the back end's own rule, 1 to stay on the calling thread. Checks before
// any step runs; throws std::runtime_error naming the fault.
template <class B>
void run_steps(B& first, std::type_identity_t<B>* second, std::span<const RunStep<typename B::real_type>> steps,
               std::vector<std::complex<double>>& overlaps, int threads = 0) {
    if constexpr (requires { first.run_steps(second, steps, overlaps, threads); }) {
        first.run_steps(second, steps, overlaps, threads);
    } else {
        if (second != nullptr && second->held_qubits() != first.held_qubits())
            throw std::runtime_error("run_steps: the two states hold different numbers of qubits");
        for (const auto& s : steps)
            if (s.overlap && (second == nullptr || s.slot >= overlaps.size()))
                throw std::runtime_error("run_steps: an overlap without a second state or a place for its value");
        for (const auto& s : steps) {
            if (s.overlap) {
                overlaps[s.slot] = second->pauli_inner(first, letter_term(s.axis, s.target, s.projector));
                continue;
            }
            first.apply(s.gate);
            if (second != nullptr) second->apply(s.gate);
        }
    }
}

// The steps in the form the back end runs them: its own (B::prepare_steps,
// giving a B::prepared_steps) when it has one, else the steps as they are.
// Prepare once where the same steps run more than once, or inside a parallel
// region; the steps must outlive what this returns. run_steps takes either.
template <class B> auto prepare_steps(std::span<const RunStep<typename B::real_type>> steps) {
    if constexpr (requires { B::prepare_steps(steps); }) return B::prepare_steps(steps);
    else return steps;
}

template <class B>
void run_steps(B& first, std::type_identity_t<B>* second, const typename B::prepared_steps& steps,
               std::vector<std::complex<double>>& overlaps, int threads = 0) {
    first.run_steps(second, steps, overlaps, threads);
}

// out += sum over the terms of coefficient * P Pi |in>, the terms added to
// each amplitude in list order; out and in are two distinct states of one
// size. `threads` as in run_steps.
template <class B>
void add_pauli_sum(B& out, const B& in, const std::vector<PreparedPauliTerm>& terms, int threads = 0) {
    if constexpr (requires { out.add_pauli_sum(in, terms, threads); }) {
        out.add_pauli_sum(in, terms, threads);
    } else {
        for (const auto& t : terms) out.add_pauli_term(in, t, 1.0);
    }
}

// <psi|P|psi> of each term's letters (coefficient and projector not applied;
// the identity gives the squared norm). `threads` above 1 allows that many
// workers, 1 or 0 keeps the calling thread.
template <class B>
std::vector<double> pauli_expectations(const B& b, const std::vector<PreparedPauliTerm>& terms, int threads = 1) {
    if constexpr (requires { b.pauli_expectations(terms, threads); }) {
        return b.pauli_expectations(terms, threads);
    } else {
        std::vector<double> values;
        values.reserve(terms.size());
        for (const auto& t : terms) values.push_back(b.expectation(t));
        return values;
    }
}

// <a|b> as the concept's inner_product, with `threads` as in run_steps (1
// keeps a short sum on the calling thread: no parallel region to wake).
template <class B> std::complex<double> inner_product(const B& a, const B& b, int threads) {
    if constexpr (requires { a.inner_product(b, threads); }) {
        return a.inner_product(b, threads);
    } else {
        return a.inner_product(b);
    }
}

// Makes 2^n amplitudes (n >= 0) the state over n qubits: a back end that can
// keeps the vector itself instead of a copy and holds no initial state; the
// plain road is init_state (which also holds them as the initial state).
// Hand them back with get_state_vector(). Throws for a length that is not a
// power of two.
template <class B> void adopt_amplitudes(B& b, std::vector<std::complex<double>>&& amplitudes) {
    const size_t len = amplitudes.size();
    if (len == 0 || (len & (len - 1)) != 0)
        throw std::runtime_error("adopt_amplitudes: " + std::to_string(len) + " amplitudes, not a power of two");
    if constexpr (requires { b.adopt_amplitudes(std::move(amplitudes)); }) {
        b.adopt_amplitudes(std::move(amplitudes));
    } else {
        const size_t n = static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(len)));
        b.init_state(n, amplitudes);
    }
}

} // namespace Vantrel3
