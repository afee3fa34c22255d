#include "Core/QuantumMachine/MPSQVM.h"

#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Core/QuantumMachine/QVMRun.h"

#include <new>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

template class QuantumState<QStateMPS>;

MPSQVM::MPSQVM() { this->set_optimize_status(false); }

void MPSQVM::run(QProg prog, size_t shots, NoiseModel model) {
    size_t n = 0;
    detail::StopCall stop_call;
    try {
        // A qubit index this high has no chain (and 2^64 - 1 would even wrap the
        // qubit count to 0); the CPU machine refuses its own limit the same way.
        for (size_t q : prog.qubits())
            if (q >= kMPSMaxQubits)
                throw std::runtime_error("run: qubit " + std::to_string(q) +
                                         " is beyond the largest a chain can hold, " +
                                         std::to_string(kMPSMaxQubits - 1));
        n = prog.qubits_num();
        run_program(*this, std::move(prog), shots, model, RunPreparation::AsWritten);
        m_state.run_waiting_steps();
        m_state.end_of_run();
    } catch (const StopRequested&) {
        // The queries then report that there is no state yet.
        detail::forget_stopped_run(*this);
        throw;
    } catch (const std::bad_alloc& e) {
        // The half-run chain goes at once: it holds most of the memory, and
        // the machine's next run (or a query, which now reports that there
        // is no state) must not find it.
        m_state = QStateMPS();
        // The bonds (and, up to the limit, the final amplitudes) are what a
        // run holds in memory; say so rather than "std::bad_alloc", and say
        // what ran short when the library knows it (the BLAS's buffers).
        const bool blas = dynamic_cast<const detail::lapack::OutOfMemory*>(&e) != nullptr;
        throw std::runtime_error("run: not enough memory for the chain of " + std::to_string(n) +
                                 " qubits or its amplitudes" + (blas ? std::string(" (") + e.what() + ")" : ""));
    }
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
