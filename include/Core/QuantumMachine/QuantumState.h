#pragma once
// The simulated state over a back end B: gives the walker's hooks their
// meaning on B. Gates are applied with the dagger flag and the controls in
// force, measurements collapse the state (or, while measurements are deferred,
// only record themselves) and write classical bits through the read-out
// table, Kraus nodes apply one randomly chosen branch renormalised, and
// measure_noncollapsing samples every shot of a run from one final state.
//
// B is any back end of the contract in StateBackend.h: the simulated state
// checks and prepares each gate once and uses only the contract's operations.
// The member definitions live in QuantumStateImpl.h; the CPU instantiations
// are compiled once in the library.
#include "Core/QuantumMachine/QProgProcessor.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/QuantumMachine/StateBackend.h"

#include <complex>
#include <vector>

namespace Vantrel3 {

template <class B>
class QuantumState : public QProgProcessor {
public:
    B& state() { return m_state; }
    const B& state() const { return m_state; }

    // Loads amplitudes (2^n of them) that the back end holds as its initial
    // state from then on; one amplitude or none changes nothing.
    void init_state(const std::vector<std::complex<double>>& state);

    void process_gate(const QGate& gate) override;
    void process_karus(const Karus& karus) override;
    void process_measure(const QMeasure& measure) override;
    std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override;

    // Draws the measured classical bits of `shots` shots from the outcome
    // probabilities of the recorded measurements in m_result.state, counting
    // each shot. Every shot is counted: a draw that rounding leaves above the
    // last cumulative sum takes the last outcome of non-zero probability.
    void measure_noncollapsing(size_t shots);

    QResult m_result;
    B m_state;

private:
    // Scratch reused from gate to gate, so a gate costs no allocation.
    PreparedGate<typename B::real_type> m_prepared;
    std::vector<size_t> m_controls;
};

} // namespace Vantrel3
