#include "Core/QuantumMachine/MPSQVM.h"

#include "Core/QuantumMachine/QVMRun.h"

namespace Vantrel3 {

template class QuantumState<QStateMPS>;

MPSQVM::MPSQVM() { this->set_optimize_status(false); }

void MPSQVM::run(QProg prog, size_t shots, NoiseModel model) {
    run_program(*this, std::move(prog), shots, model, RunPreparation::AsWritten);
}

namespace {
void require_chain(const QStateMPS& s, const char* function) {
    if (s.qubits_num() == 0)
        throw std::runtime_error(std::string("MPSQVM ") + function + ": no state yet; run a program first.");
}
} // namespace

std::vector<double> MPSQVM::pmeasure(std::vector<size_t> qubits) {
    require_chain(m_state, "pmeasure");
    std::vector<double> probs;
    m_state.pmeasure(qubits, probs);
    return probs;
}

std::complex<double> MPSQVM::expectation_value_pauli(const std::vector<size_t>& qubits) const {
    require_chain(m_state, "expectation_value_pauli");
    return m_state.expectation_value_pauli(qubits);
}

MPSMatrix MPSQVM::density_matrix(const std::vector<size_t>& qubits) {
    require_chain(m_state, "density_matrix");
    return m_state.density_matrix(qubits);
}

} // namespace Vantrel3
