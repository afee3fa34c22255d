/*
 * Applies Pauli terms and operators to state vectors held by the caller. The adding forms prepare
 * and check the terms first, then add coefficient times P|state> onto the output through a
 * HostState, so what the output already holds counts in the result. A second route multiplies by
 * the operator's dense matrix and prints its operands. The single-letter functions instead
 * overwrite the state: they validate, move the vector into a HostState, apply one gate and take
 * the amplitudes back.
 */
#include "Pauli/PauliEvolution.h"

#include <Eigen/Core>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "Core/QuantumMachine/GatePreparation.h"
#include "Pauli/PauliMatrix.h"
#include "HostState.h"
#include "PreparedTerms.h"

namespace Vantrel3 {

using HamiltonianPauli::PauliTerm;
using cvec = std::vector<std::complex<double>>;

// Multiplies c by (-i)^k through swaps and sign changes, so no rounding enters. For c = 1 + 2i and
// k = 1 it gives 2 - i; the powers repeat after four, so k = 5 gives the same.
void add_y_phase(size_t k, std::complex<double>& c) {
    const double a = c.real();
    const double b = c.imag();
    switch (k % 4) {
    case 0: break;
    case 1: c = {b, -a}; break;
    case 2: c = {-a, -b}; break;
    default: c = {-b, a}; break;
    }
}

namespace {

// The caller's vectors become host states and are worked on through the
// contract's operations.
using Backend = detail::HostState;

void check_term_fits(PreparedPauliTerm const& t, size_t qubits, char const* who) {
    if (!t.identity && t.highest >= qubits)
        throw std::runtime_error(std::string(who) + ": the Pauli term acts on qubit " + std::to_string(t.highest) +
                                 " of a state of " + std::to_string(qubits) + " qubits");
}

// Runs f(in, acc) on the input state (a copy) and an accumulator holding the
// first in.size() entries of out, which are then put back in place; entries
// of out beyond them are left alone.
template <class F> void accumulate_into(cvec const& state, cvec& out, F&& f) {
    Backend in, acc;
    adopt_amplitudes(in, cvec(state));
    cvec tail;
    if (out.size() > state.size()) {
        // out is moved into the accumulator below, so the surplus has to be saved first. With 4
        // amplitudes and an out of 6 entries, entries 4 and 5 wait in tail and are appended again
        // at the end.
        tail.assign(out.begin() + static_cast<std::ptrdiff_t>(state.size()), out.end());
        out.resize(state.size());
    }
    adopt_amplitudes(acc, std::move(out));
    f(in, acc);
    out = acc.get_state_vector();
    out.insert(out.end(), tail.begin(), tail.end());
}

} // namespace

void evolve_state(std::vector<std::complex<double>> const& state, PauliTerm const& term,
                  std::vector<std::complex<double>>& out, size_t, std::complex<double> coef) {
    if (&state == &out) throw std::runtime_error("evolve_state: the state and the output must be different vectors");
    // Unlike the operator form below, this one never grows or shrinks out: it needs room for every
    // amplitude and leaves a longer vector at its length.
    if (out.size() < state.size())
        throw std::runtime_error("evolve_state: the output holds " + std::to_string(out.size()) +
                                 " amplitudes, fewer than the state's " + std::to_string(state.size()));
    if (state.empty()) return;
    const size_t qubits = detail::state_qubits(state.size(), "evolve_state");
    const PreparedPauliTerm t = detail::prepared_term(term);
    check_term_fits(t, qubits, "evolve_state");
    accumulate_into(state, out, [&](Backend const& in, Backend& acc) { acc.add_pauli_term(in, t, coef); });
}

void evolve_state_by_pauli_operator(std::vector<std::complex<double>> const& state, PauliOperator const& op,
                                    std::vector<std::complex<double>>& out) {
    if (&state == &out)
        throw std::runtime_error("evolve_state_by_pauli_operator: the state and the output must be different vectors");
    // Every check before out changes.
    std::vector<PreparedPauliTerm> terms;
    terms.reserve(op.slot_terms().size());
    // An empty state counts as zero qubits, so a lettered term is refused for it while identity
    // terms pass.
    const size_t qubits = state.empty() ? 0 : detail::state_qubits(state.size(), "evolve_state_by_pauli_operator");
    for (auto const& kv : op.slot_terms()) {
        terms.push_back(detail::prepared_term(kv.second));
        check_term_fits(terms.back(), qubits, "evolve_state_by_pauli_operator");
    }
    // Cuts a longer out and pads a shorter one with zeros; the entries that remain are the
    // starting values of the sum. An out of {1} and a state of two amplitudes begin from {1, 0}.
    out.resize(state.size());
    if (state.empty() || terms.empty()) return;
    // Every term in one pass over the output, added in slot order.
    accumulate_into(state, out, [&](Backend const& in, Backend& acc) { add_pauli_sum(acc, in, terms); });
}

// The matrix spans the operator's own width, so the state must match it exactly: a maximum index
// of 1 gives a 4 by 4 matrix and needs 4 amplitudes, where the routes above also take a longer
// state. The product comes back as a new vector, and the operands are written to std::cout on each
// call.
std::vector<std::complex<double>> evolve_state_by_pauli_operator_v1(std::vector<std::complex<double>> const& state,
                                                                    PauliOperator const& op) {
    const Eigen::MatrixXcd M = transPauliOperatorToMatrix(op);
    if (static_cast<size_t>(M.rows()) != state.size())
        throw std::runtime_error("evolve_state_by_pauli_operator_v1: the state has " + std::to_string(state.size()) +
                                 " amplitudes, the operator's matrix has dimension " + std::to_string(M.rows()));
    const Eigen::Map<const Eigen::VectorXcd> vec(state.data(), static_cast<Eigen::Index>(state.size()));
    std::cout << "pauli_operator:\n" << op.to_string_without_I(false) << "\n";
    std::cout << "state:\n";
    for (auto const& a : state) std::cout << a << ",";
    std::cout << "\n";
    std::cout << "mat:\n" << M << "\n";
    std::cout << "mat.T:\n" << M.transpose() << "\n";
    std::cout << "vec:" << vec << "\n";
    const Eigen::VectorXcd r = M * vec;
    return std::vector<std::complex<double>>(r.data(), r.data() + r.size());
}

} // namespace Vantrel3

namespace {
void check_letter_args(std::vector<std::complex<double>> const& state, size_t n, size_t q, char const* who) {
    // The range of n is tested before the shift, since a shift by the full width of size_t or more
    // is undefined; || stops at the first test that holds.
    if (n < 1 || n > 62 || state.size() != (size_t{1} << n) || q >= n)
        throw std::runtime_error(std::string(who) + ": needs a state of 2^n amplitudes (n >= 1) and a qubit below n; got " +
                                 std::to_string(state.size()) + " amplitudes, n = " + std::to_string(n) +
                                 ", qubit " + std::to_string(q));
}

} // namespace

namespace {
// One letter as a prepared gate on the caller's vector, taken over by a
// back end and handed back.
void evolve_letter(std::vector<std::complex<double>>& state, size_t qubit, Vantrel3::GateType kind) {
    Vantrel3::PreparedGate<double> gate;
    Vantrel3::prepare_kind(kind, &qubit, 1, nullptr, false, {}, gate);
    Vantrel3::Backend b;
    Vantrel3::adopt_amplitudes(b, std::move(state));
    b.apply(gate);
    state = b.get_state_vector();
}
} // namespace

void X_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "X_evolove");
    evolve_letter(state, qubit, Vantrel3::GateType::X);
}

void Y_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "Y_evolove");
    evolve_letter(state, qubit, Vantrel3::GateType::Y);
}

void Z_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "Z_evolove");
    evolve_letter(state, qubit, Vantrel3::GateType::Z);
}
