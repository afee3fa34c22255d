#pragma once
// Application of Pauli operators, terms and single letters to state vectors
// held in memory (bit q of an amplitude index is qubit q).
#include <complex>
#include <cstddef>
#include <vector>

#include "Pauli/PauliOperator.h"

namespace Vantrel3 {

// c *= (-i)^(k mod 4): the phase of a Pauli string with k Y letters.
void add_y_phase(size_t k, std::complex<double>& c);

// out (resized to the state's length, never cleared) += op * state.
void evolve_state_by_pauli_operator(std::vector<std::complex<double>> const& state, PauliOperator const& op,
                                    std::vector<std::complex<double>>& out);

// out += coef * c_term * P * state; out must be at least as long as the state.
void evolve_state(std::vector<std::complex<double>> const& state, HamiltonianPauli::PauliTerm const& term,
                  std::vector<std::complex<double>>& out, size_t threads, std::complex<double> coef);

// The dense-matrix form of evolve_state_by_pauli_operator; prints its inputs.
std::vector<std::complex<double>> evolve_state_by_pauli_operator_v1(std::vector<std::complex<double>> const& state,
                                                                    PauliOperator const& op);

} // namespace Vantrel3

// One letter applied in place to `qubit` of a state of `qubit_count` qubits.
void X_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit);
void Y_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit);
void Z_evolove(std::vector<std::complex<double>>& state, size_t const& qubit_count, size_t qubit);
