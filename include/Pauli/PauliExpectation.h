#pragma once
// Expectation values of Pauli operators and Hamiltonians over the state a
// program prepares: exactly from the final amplitudes, or by sampling every
// term in its measurement basis under a noise model.
#include <cstddef>
#include <string>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliEvolution.h"

namespace Vantrel3 {

// Sum over the terms of Re(coefficient) * <P>. Without an enabled noise model
// the program's gates run once and every term is evaluated on the final
// amplitudes (`used_threads` threads, capped to omp_get_max_threads()); with
// one, every term runs `shots` shots in its own measurement basis.
// `backend` is "CPU" ("GPU" needs the GPU build); other names are refused.
double expval_pauli_operator(QProg const& prog, PauliOperator const& op, size_t shots, NoiseModel model,
                             size_t used_threads, std::string backend);

double expval_hamiltonian(QProg const& prog, Hamiltonian const& hamiltonian, size_t shots, NoiseModel model,
                          size_t used_threads, std::string backend);

} // namespace Vantrel3
