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
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/QuantumMachine/QResult.h"
#include "Core/Backend/StateBackend.h"
#include "Core/Utilities/Tools.h"

#include <complex>
#include <optional>
#include <type_traits>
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

    // Final amplitudes of a pass. A back end that keeps its amplitudes in
    // single precision leaves them there and the record's double copy is
    // formed on demand (materialize_result_state), so a run holds one state;
    // other back ends give their amplitudes to the record at once.
    static constexpr bool defers_result_state =
        std::is_same_v<typename B::real_type, float> && requires(B& b) { b.current_state(); };
    // True while m_result.state is still to be formed from the back end.
    bool result_state_pending() const { return m_result_state_pending; }
    void set_result_state_pending(bool pending) { m_result_state_pending = pending; }
    // Forms m_result.state from the back end's amplitudes when it is pending.
    // Everything that hands out the record, or changes the back end's
    // amplitudes outside a run, calls it first.
    void materialize_result_state();
    // Outcome probabilities of the listed qubits in the final amplitudes of
    // the pass, read from the back end itself while the record's copy is pending.
    std::vector<double> final_outcome_probabilities(const std::vector<size_t>& qubits, const char* function);

    // The streams of the run in progress (run_program sets them at the
    // run's start and drops them at its end); empty outside a run.
    std::optional<RunStreams> m_run_streams;
    // Calls `draw` with the stream of `role`: the run's own inside a run.
    // Outside one (a hook called directly, by a test or an evolve), a stream
    // of its own for this call, seeded from the process engine of `role`.
    template <class F> decltype(auto) with_stream(RandomEngine role, F&& draw) {
        if (m_run_streams) return draw(m_run_streams->of(role));
        SampleStream once(draw_stream_seed(role));
        return draw(once);
    }

    QResult m_result;
    B m_state;

private:
    // Scratch reused from gate to gate, so a gate costs no allocation.
    PreparedGate<typename B::real_type> m_prepared;
    std::vector<size_t> m_controls;
    bool m_result_state_pending = false;
};

} // namespace Vantrel3
