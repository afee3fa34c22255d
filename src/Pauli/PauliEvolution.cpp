#include "Pauli/PauliEvolution.h"

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <Eigen/Core>
#include <iostream>
#include <stdexcept>

#include "Pauli/PauliMatrix.h"
#include "PauliMasks.h"
#include "Core/QuantumMachine/CPUQVM/PauliSumKernel.h"

namespace Vantrel3 {

using HamiltonianPauli::PauliTerm;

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

void check_term_fits(detail::PauliMasks const& m, size_t qubits, char const* who) {
    if (!m.identity && m.highest >= qubits)
        throw std::runtime_error(std::string(who) + ": the Pauli term acts on qubit " + std::to_string(m.highest) +
                                 " of a state of " + std::to_string(qubits) + " qubits");
}

// out += coef * c_term * P * state, through the kernel layer.
void apply_term(std::vector<std::complex<double>> const& state, PauliTerm const& term, detail::PauliMasks const& m,
                std::vector<std::complex<double>>& out, size_t, std::complex<double> coef) {
    std::complex<double> p = coef;
    add_y_phase(m.y_count, p);
    CPUKernels::add_pauli<double>(m.identity ? 0 : m.x, m.identity ? 0 : m.z, 0, term.coef() * p, state.data(), out.data(),
                                  state.size());
}

} // namespace

void evolve_state(std::vector<std::complex<double>> const& state, PauliTerm const& term,
                  std::vector<std::complex<double>>& out, size_t threads, std::complex<double> coef) {
    if (&state == &out) throw std::runtime_error("evolve_state: the state and the output must be different vectors");
    if (out.size() < state.size())
        throw std::runtime_error("evolve_state: the output holds " + std::to_string(out.size()) +
                                 " amplitudes, fewer than the state's " + std::to_string(state.size()));
    if (state.empty()) return;
    const size_t qubits = detail::state_qubits(state.size(), "evolve_state");
    const detail::PauliMasks m = detail::pauli_masks(term);
    check_term_fits(m, qubits, "evolve_state");
    apply_term(state, term, m, out, threads, coef);
}

void evolve_state_by_pauli_operator(std::vector<std::complex<double>> const& state, PauliOperator const& op,
                                    std::vector<std::complex<double>>& out) {
    if (&state == &out)
        throw std::runtime_error("evolve_state_by_pauli_operator: the state and the output must be different vectors");
    // Every check before out changes.
    std::vector<detail::PauliMasks> masks;
    masks.reserve(op.slot_terms().size());
    const size_t qubits = state.empty() ? 0 : detail::state_qubits(state.size(), "evolve_state_by_pauli_operator");
    for (auto const& kv : op.slot_terms()) {
        masks.push_back(detail::pauli_masks(kv.second));
        check_term_fits(masks.back(), qubits, "evolve_state_by_pauli_operator");
    }
    out.resize(state.size());
    if (state.empty()) return;
    // Every term in one pass over the output, added in slot order.
    std::vector<CPUKernels::PauliString> strings;
    strings.reserve(masks.size());
    size_t i = 0;
    for (auto const& kv : op.slot_terms()) {
        const detail::PauliMasks& m = masks[i++];
        std::complex<double> p(1.0, 0.0);
        add_y_phase(m.y_count, p);
        strings.push_back({m.identity ? 0 : m.x, m.identity ? 0 : m.z, 0, kv.second.coef() * p});
    }
    CPUKernels::add_pauli_sum<double>(strings.data(), strings.size(), state.data(), out.data(), state.size());
}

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
    if (n < 1 || n > 62 || state.size() != (size_t{1} << n) || q >= n)
        throw std::runtime_error(std::string(who) + ": needs a state of 2^n amplitudes (n >= 1) and a qubit below n; got " +
                                 std::to_string(state.size()) + " amplitudes, n = " + std::to_string(n) +
                                 ", qubit " + std::to_string(q));
}

} // namespace

void X_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "X_evolove");
    Vantrel3::CPUKernels::pauli_x<double>(qubit, 0, state.data(), state.size());
}

void Y_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "Y_evolove");
    Vantrel3::CPUKernels::pauli_y<double>(qubit, 0, state.data(), state.size());
}

void Z_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit) {
    check_letter_args(state, qubit_count, qubit, "Z_evolove");
    Vantrel3::CPUKernels::pauli_z<double>(qubit, 0, state.data(), state.size());
}
