#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include "Core/QuantumMachine/QVMRun.h"

#include <bit>
#include <new>
#include <stdexcept>
#include <string>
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
void CPUQVM<T>::run(const QProg& prog, size_t shots, const NoiseModel& model) {
    const size_t n = prog.qubits_num();
    // A qubit index this high has no amplitude array at all (and 2^64 - 1
    // would even wrap the qubit count to 0).
    for (size_t q : prog.qubits())
        if (q >= 62)
            throw std::runtime_error("run: qubit " + std::to_string(q) +
                                     " is beyond the largest a state vector can hold, 61");
    detail::StopCall stop_call;
    try {
        run_program(*this, prog, shots, model);
    } catch (const StopRequested&) {
        detail::forget_stopped_run(*this);
        throw;
    } catch (const std::bad_alloc&) {
        // The amplitudes are what a run holds in memory; say so rather than "std::bad_alloc".
        throw std::runtime_error("run: not enough memory for 2^" + std::to_string(n) + " amplitudes");
    }
}

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit) {
    this->materialize_result_state();  // evolve leaves the record as the run left it
    const size_t in_state = this->m_state.held_qubits();
    // Check every gate before the first one is applied, so a bad circuit
    // changes nothing (fusion makes sound gates of sound ones).
    detail::check_circuit_for_evolve(circuit, in_state);
    // Only wide, long circuits are fused; the others are walked as they are.
    FusedProgram<double> steps;
    detail::StopCall stop_call;
    try {
        if (fuse_circuit_by_cost_for_evolve(circuit, steps, fusion_precision_of<T>)) detail::walk(*this, in_precision<T>(std::move(steps)));
        else this->process_circuit(circuit);
    } catch (const StopRequested&) {
        // Half the circuit applied is no state anyone asked for.
        detail::forget_stopped_run(*this);
        throw;
    }
    return this->m_state.current_state();
}

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& init) {
    this->materialize_result_state();
    auto& held = this->m_state.current_state();
    if (init.size() > held.size())
        throw std::runtime_error("evolve: " + std::to_string(init.size()) + " initial amplitudes for a held state of " +
                                 std::to_string(held.size()) + ".");
    // The circuit is checked before the initial amplitudes are copied in.
    detail::check_circuit_for_evolve(circuit, this->m_state.held_qubits());
    CPUKernels::copy_amplitudes<T>(held.data(), init.data(), init.size());
    return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

} // namespace Vantrel3
