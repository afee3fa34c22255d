#pragma once
// The CPU virtual machine: runs programs for a number of shots, with or
// without a noise model, on the CPU state vector, and evolves circuits on the
// amplitudes it holds. CPUQVM<double> is the library's machine; CPUQVM<float>
// offers the same interface in single precision.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumState.h"

#include <complex>
#include <vector>

namespace Vantrel3 {

extern template class QuantumState<QStateCPU<double>>;
extern template class QuantumState<QStateCPU<float>>;

template <class T>
class CPUQVM : public QuantumState<QStateCPU<T>> {
public:
    CPUQVM();

    // Runs the program for `shots` shots under the model. Afterwards result()
    // holds the counts (keys: highest classical bit first), the final
    // amplitudes of the last shot (empty when nothing was simulated) and the
    // run's qubits. Without noise, measurements that can all be deferred are
    // sampled from one simulation; otherwise the program is walked once per
    // shot, every shot starting from the initial state and from classical
    // bits at 0.
    void run(const QProg& prog, size_t shots, const NoiseModel& model);

    // Applies the circuit to the amplitudes the machine holds and returns them.
    std::vector<std::complex<T>>& evolve(const QCircuit& circuit);
    // Copies init over the first held amplitudes, then as above.
    std::vector<std::complex<T>>& evolve(const QCircuit& circuit, const std::vector<std::complex<T>>& init);

    // The record of the last run. The single-precision machine forms the
    // record's double amplitudes here, on the first read after a run, so the
    // run itself holds only its float state.
    QResult& result() {
        this->materialize_result_state();
        return this->m_result;
    }
    // The record without forming those double amplitudes: shots, qubits,
    // counts and classical bits as result() gives them, state empty while the
    // single-precision machine still holds it (the same record as result() on
    // the double machine). Counts of a float run read this way cost no
    // memory beyond the run's own state.
    const QResult& peek_result() const { return this->m_result; }
    // The held amplitudes; the caller may change them, so the record's copy
    // of a single-precision run is formed first.
    std::vector<std::complex<T>>& current_state() {
        this->materialize_result_state();
        return this->m_state.current_state();
    }
};

extern template class CPUQVM<double>;
extern template class CPUQVM<float>;

} // namespace Vantrel3
