#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/Utilities/ParallelFor.h"

#include "Core/QuantumMachine/QVMRun.h"

#include <bit>
#include <variant>
#include <omp.h>

namespace Vantrel3 {

template class QuantumState<QStateCPU<double>>;
template class QuantumState<QStateCPU<float>>;

template <class T>
CPUQVM<T>::CPUQVM() {
    this->set_optimize_status(false);
}

template <class T>
void CPUQVM<T>::run(QProg prog, size_t shots, NoiseModel model) {
    run_program(*this, std::move(prog), shots, model);
}

namespace {
// The first qubit of the circuit's gates (controls of enclosing scopes
// included) at or above n, in gate order; n when there is none. Reads the
// stored gates without copying them.
size_t first_qubit_outside(const QCircuit& circuit, size_t n) {
    for (const auto& [length, controls] : circuit.control_scopes)
        for (size_t q : controls)
            if (q >= n) return q;
    for (const auto& op : circuit.operations) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            for (size_t q : g->m_target_qubits)
                if (q >= n) return q;
            for (size_t q : g->m_control_qubits)
                if (q >= n) return q;
        } else {
            const size_t q = first_qubit_outside(std::get<QCircuit>(op), n);
            if (q != n) return q;
        }
    }
    return n;
}
} // namespace

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit) {
    const size_t in_state = this->m_state.held_qubits();
    // Check every qubit before the first gate, so a bad circuit changes nothing.
    const size_t outside = first_qubit_outside(circuit, in_state);
    if (outside != in_state)
        throw std::runtime_error("evolve: qubit " + std::to_string(outside) + " is outside the held state of " +
                                 std::to_string(in_state) + " qubits.");
    // Only wide circuits are fused; the others are walked as they are.
    if (circuit.qubits().size() > 17) this->process_circuit(fuse_circuit_for_evolve(circuit));
    else this->process_circuit(circuit);
    return this->m_state.current_state();
}

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& init) {
    auto& held = this->m_state.current_state();
    if (init.size() > held.size())
        throw std::runtime_error("evolve: " + std::to_string(init.size()) + " initial amplitudes for a held state of " +
                                 std::to_string(held.size()) + ".");
    const std::complex<T>* src = init.data();
    std::complex<T>* dst = held.data();
    parallel::parallel_for(init.size(), parallel::half_threads_for_items(init.size()),
                           [&](uint64_t b, uint64_t e) { std::copy(src + b, src + e, dst + b); });
    return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

} // namespace Vantrel3
