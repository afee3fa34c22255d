/*
 * Keeps the amplitudes in a single vector and funnels every gate entry point into apply_to, which
 * passes the full matrix to reference::apply. On the way the qubits of each gate are logged in a
 * record that tests can inspect. Measurement, norms and Pauli terms loop over the amplitudes
 * directly. A caller sets the qubit count and then calls init_state() before applying anything; a
 * start state passed in is held and comes back on each later init_state() until an empty one
 * replaces it.
 */
#pragma once
// A plain state-vector back end for the tests: every operation through one
// dense k-qubit loop, no kernels, so the simulated state and the run can be
// checked on their own. It implements the back-end contract (StateBackend.h)
// the plainest way: every prepared gate as its dense matrix.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Backend/StateBackend.h"
#include "Core/Utilities/Tools.h"
#include "ReferenceState.h"

#include <bit>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_backend {

using cd = std::complex<double>;

// Bit q of an amplitude's index is the value of qubit q, and every loop below relies on this. The
// members are plain values, so copying the struct gives an independent state.
struct ReferenceBackend {
    size_t m_qubits_num = 0;
    std::vector<cd> amps;
    // Start state that init_state() restores while hold is true.
    std::vector<cd> held;
    bool hold = false;
    // Every gate or Kraus matrix applied: its qubits (targets, then controls).
    std::vector<std::vector<size_t>> applied;

    using real_type = double;

    void set_qubits_num(size_t n) { m_qubits_num = n; }
    // Reads the size of the vector, not m_qubits_num, which set_qubits_num changes without
    // resizing: 8 amplitudes give bit_width 4, minus 1, so 3. The empty case is split off because
    // 0 - 1 would turn into a huge size_t.
    size_t held_qubits() const { return amps.empty() ? 0 : static_cast<size_t>(std::bit_width(amps.size()) - 1); }
    void restart(size_t n) {
        m_qubits_num = n;
        init_state();
    }
    // Leaves every amplitude at zero, unlike init_state(), which puts 1 at index 0. This gives
    // add_pauli_term an empty sum to add into.
    void set_zero(size_t n) {
        m_qubits_num = n;
        amps.assign(size_t(1) << n, 0.0);
    }
    void apply(const Vantrel3::PreparedGate<double>& g) {
        // The qubit array holds k targets followed by c controls.
        std::vector<size_t> targets(g.qubits.begin(), g.qubits.begin() + g.k);
        std::vector<size_t> controls(g.qubits.begin() + g.k, g.qubits.begin() + g.k + g.c);
        auto rec = targets;
        rec.insert(rec.end(), controls.begin(), controls.end());
        applied.push_back(rec);
        apply_to(amps, targets, controls, Vantrel3::dense_matrix(g));
    }
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
        probs.assign(size_t(1) << qubits.size(), 0.0);
        for (size_t i = 0; i < amps.size(); ++i) {
            size_t o = 0;
            // Listed qubit j becomes bit j of the outcome: with qubits {2, 0}, index 0b100 adds to
            // entry 1. An empty list leaves one entry, the total weight.
            for (size_t j = 0; j < qubits.size(); ++j) o |= ((i >> qubits[j]) & 1u) << j;
            probs[o] += std::norm(amps[i]);
        }
    }
    double squared_norm() const {
        double sum = 0.0;
        for (const auto& a : amps) sum += std::norm(a);
        return sum;
    }
    // P|ket> with the projectors, by the letters (not the masks).
    static std::vector<cd> pauli_times(const std::vector<cd>& ket, const Vantrel3::PreparedPauliTerm& t) {
        // Projectors act before the letters, and an amplitude survives only if all projector bits
        // are set in its index: mask 0b101 keeps index 7 and clears index 4. The term's
        // coefficient is not applied here; add_pauli_term multiplies it in.
        std::vector<cd> v = ket;
        for (size_t i = 0; i < v.size(); ++i)
            if ((i & t.projector) != t.projector) v[i] = 0.0;
        for (const auto& [q, letter] : t.letters) {
            const size_t b = size_t(1) << q;
            for (size_t i = 0; i < v.size(); ++i) {
                // Each pair is handled once, from the index whose bit is clear; both values are
                // read before either is overwritten.
                if (i & b) continue;
                const cd a0 = v[i], a1 = v[i | b];
                // Any letter other than X or Y is taken as Z, which negates the half with the bit
                // set.
                if (letter == 'X') v[i] = a1, v[i | b] = a0;
                else if (letter == 'Y') v[i] = cd(0, -1) * a1, v[i | b] = cd(0, 1) * a0;
                else v[i | b] = -a1;
            }
        }
        return v;
    }
    std::complex<double> inner_product(const ReferenceBackend& other) const {
        cd sum = 0.0;
        // The conjugate falls on this state, so swapping the two states conjugates the result.
        for (size_t i = 0; i < amps.size(); ++i) sum += std::conj(amps[i]) * other.amps.at(i);
        return sum;
    }
    double expectation(const Vantrel3::PreparedPauliTerm& t) const {
        // Drops the projector and leaves the coefficient out, so the value is that of the bare
        // letters. A Pauli string is Hermitian, hence only the real part is returned.
        Vantrel3::PreparedPauliTerm letters_only = t;
        letters_only.projector = 0;
        ReferenceBackend ket = *this;
        ket.amps = pauli_times(amps, letters_only);
        return inner_product(ket).real();
    }
    std::complex<double> pauli_inner(const ReferenceBackend& ket, const Vantrel3::PreparedPauliTerm& t) const {
        ReferenceBackend p = ket;
        p.amps = pauli_times(ket.amps, t);
        return inner_product(p);
    }
    void add_pauli_term(const ReferenceBackend& in, const Vantrel3::PreparedPauliTerm& t, cd coef) {
        // The product is complete before the sum starts, so `in` may be this same object.
        const std::vector<cd> v = pauli_times(in.amps, t);
        for (size_t i = 0; i < amps.size(); ++i) amps[i] += coef * t.coefficient * v[i];
    }
    void init_state() {
        if (hold) {
            // Copied, not moved, so that the next restart finds it intact. The qubit count follows
            // the held state, whatever was set before.
            amps = held;
            m_qubits_num = static_cast<size_t>(std::log2(double(held.size())));
            return;
        }
        amps.assign(size_t(1) << m_qubits_num, 0.0);
        amps[0] = 1.0;
    }
    void init_state(size_t n, const std::vector<cd>& s) {
        // An empty vector means |0...0> on n qubits and also forgets any held state.
        if (s.empty()) {
            m_qubits_num = n;
            hold = false;
            init_state();
            return;
        }
        // Checked before any member changes, so a refused state leaves the back end as it was.
        if (s.size() != (size_t(1) << n)) throw std::runtime_error("Error: init_state size.");
        m_qubits_num = n;
        held = s;
        hold = true;
        amps = s;
    }
    std::vector<cd>& current_state() { return amps; }
    // Moves the amplitudes out and leaves the vector empty; call init_state() before further use.
    std::vector<cd> get_state_vector() { return std::move(amps); }

    static std::vector<cd> adjoint(const std::vector<cd>& m) {
        // Matrices are flat and row by row, so the dimension is the square root of the length: 16
        // entries give d = 4.
        const size_t d = static_cast<size_t>(std::sqrt(double(m.size())));
        std::vector<cd> out(m.size());
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) out[r * d + c] = std::conj(m[c * d + r]);
        return out;
    }

    // The one dense loop of the reference simulator.
    static void apply_to(std::vector<cd>& state, const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                         const std::vector<cd>& m) {
        const size_t d = size_t(1) << qubits.size();
        // Controls do not enlarge the matrix: three targets need 8 * 8 = 64 entries however many
        // controls there are.
        if (m.size() != d * d) throw std::runtime_error("reference back end: matrix size");
        state = reference::apply(state, qubits, controls, m);
    }

    void apply(std::vector<size_t> qubits, const std::vector<size_t>& controls, const std::vector<cd>& m, bool dagger) {
        auto rec = qubits;
        rec.insert(rec.end(), controls.begin(), controls.end());
        applied.push_back(rec);
        apply_to(amps, qubits, controls, dagger ? adjoint(m) : m);
    }

    // The gate kind in these wrappers is ignored, since the matrix already says everything the
    // dense loop needs.
    void apply_single_gate(size_t q, std::vector<cd>& m, bool dagger, Vantrel3::GateType) { apply({q}, {}, m, dagger); }
    void apply_single_gate_with_control(size_t q, std::vector<size_t>& c, std::vector<cd>& m, bool dagger, Vantrel3::GateType) {
        apply({q}, c, m, dagger);
    }
    void apply_double_gate(size_t q0, size_t q1, std::vector<cd>& m, bool dagger, Vantrel3::GateType) { apply({q0, q1}, {}, m, dagger); }
    void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& c, std::vector<cd>& m, bool dagger,
                                        Vantrel3::GateType) {
        apply({q0, q1}, c, m, dagger);
    }
    void apply_gate(std::vector<size_t>& q, std::vector<cd>& m, bool dagger) { apply(q, {}, m, dagger); }
    void apply_control_gate(std::vector<size_t>& q, const std::vector<size_t>& c, std::vector<cd>& m, bool dagger) {
        apply(q, c, m, dagger);
    }

    bool apply_measure(size_t q, Vantrel3::SampleStream& stream) {
        double p0 = 0.0;
        for (size_t i = 0; i < amps.size(); ++i)
            if (((i >> q) & 1u) == 0) p0 += std::norm(amps[i]);
        // Assumes a state of norm 1, as 1 - p0 stands for the weight of outcome one. With p0 =
        // 0.3, a draw of 0.5 gives one, and the surviving amplitudes are scaled by 1/sqrt(0.7) to
        // restore the norm.
        const bool one = stream.uniform() > p0;
        const double f = 1.0 / std::sqrt(one ? 1.0 - p0 : p0);
        for (size_t i = 0; i < amps.size(); ++i) amps[i] = (((i >> q) & 1u) == (one ? 1u : 0u)) ? amps[i] * f : 0.0;
        return one;
    }

    double get_expectation_value(std::vector<size_t> qubits, std::vector<cd>& m) {
        if (qubits.size() != 1 && qubits.size() != 2) throw std::runtime_error("get_expectation_value error");
        // Works on a copy, so the state is unchanged. The result is the squared norm after m, the
        // weight of a Kraus branch: diag(1, sqrt(0.7)) on |1> gives 0.7.
        std::vector<cd> copy = amps;
        apply_to(copy, qubits, {}, m);
        double sum = 0.0;
        for (const auto& a : copy) sum += std::norm(a);
        return sum;
    }
};

// Stops the build here if a member no longer fits the contract, before the machine templates are
// instantiated with this type.
static_assert(Vantrel3::StateBackend<ReferenceBackend>);

} // namespace testing_backend
