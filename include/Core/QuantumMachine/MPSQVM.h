#pragma once
// The matrix-product-state virtual machine: runs programs for a number of
// shots, with or without a noise model, on the MPS back end. Programs run as
// written (wide fused gates would only grow the bonds), and deferred
// measurements are sampled from copies of the final chain, so programs of
// 50 to 100 qubits with little entanglement run where a state vector cannot.
// result().state holds the final amplitudes only up to
// kMPSStateVectorQubitLimit qubits; above it, it stays empty.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/QuantumState.h"

#include <complex>
#include <vector>

namespace Vantrel3 {

extern template class QuantumState<QStateMPS>;

class MPSQVM : public QuantumState<QStateMPS> {
public:
    MPSQVM();

    // As CPUQVM::run: afterwards result() holds the counts (keys: highest
    // classical bit first), the final amplitudes (within the limit above) and
    // the run's qubits; the machine keeps the final chain for the queries below.
    void run(QProg prog, size_t shots, NoiseModel model);

    QResult& result() { return this->m_result; }

    // Queries of the final chain of the last run. pmeasure: bit j of an
    // outcome is qubits[j]. expectation_value_pauli: <Z x ... x Z> over the
    // qubits. density_matrix: the qubits in chain order, the lowest-numbered
    // listed qubit the most significant bit of the index (the reverse of
    // pmeasure's order).
    std::vector<double> pmeasure(std::vector<size_t> qubits);
    std::complex<double> expectation_value_pauli(const std::vector<size_t>& qubits) const;
    MPSMatrix density_matrix(const std::vector<size_t>& qubits);
};

} // namespace Vantrel3
