#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/Utilities/ParallelFor.h"

#include "Core/QuantumMachine/QVMRun.h"

#include <bit>
#include <new>
#include <stdexcept>
#include <string>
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
    const size_t n = prog.qubits_num();
    // A qubit index this high has no amplitude array at all (and 2^64 - 1
    // would even wrap the qubit count to 0).
    for (size_t q : prog.qubits())
        if (q >= 62)
            throw std::runtime_error("run: qubit " + std::to_string(q) +
                                     " is beyond the largest a state vector can hold, 61");
    try {
        run_program(*this, std::move(prog), shots, model);
    } catch (const std::bad_alloc&) {
        // The amplitudes are what a run holds in memory; say so rather than "std::bad_alloc".
        throw std::runtime_error("run: not enough memory for 2^" + std::to_string(n) + " amplitudes");
    }
}

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit) {
    const size_t held = this->m_state.current_state().size();
    const size_t in_state = held == 0 ? 0 : static_cast<size_t>(std::bit_width(held) - 1);
    // Check every gate before the first one is applied, so a bad circuit
    // changes nothing (fusion makes sound gates of sound ones).
    detail::check_circuit_for_evolve(circuit, in_state);
    const QCircuit work = fuse_circuit_for_evolve(circuit);
    this->process_circuit(work);
    return this->m_state.current_state();
}

template <class T>
std::vector<std::complex<T>>& CPUQVM<T>::evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& init) {
    auto& held = this->m_state.current_state();
    if (init.size() > held.size())
        throw std::runtime_error("evolve: " + std::to_string(init.size()) + " initial amplitudes for a held state of " +
                                 std::to_string(held.size()) + ".");
    // The circuit is checked before the initial amplitudes are copied in.
    detail::check_circuit_for_evolve(circuit, held.empty() ? 0 : static_cast<size_t>(std::bit_width(held.size()) - 1));
    const std::complex<T>* src = init.data();
    std::complex<T>* dst = held.data();
    parallel::parallel_for(init.size(), parallel::half_threads_for_items(init.size()),
                           [&](uint64_t b, uint64_t e) { std::copy(src + b, src + e, dst + b); });
    return evolve(circuit);
}

template class CPUQVM<double>;
template class CPUQVM<float>;

} // namespace Vantrel3
