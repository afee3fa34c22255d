#pragma once
// The noisy-program rewriter: copies a program gate by gate, following every
// gate that carries errors in the noise model with one operation per error (a
// freshly sampled Pauli circuit, or a Kraus node), and giving every
// measurement the read-out table of its qubit. QIF and QWHILE programs are
// rewritten body by body and keep their conditions.
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

class NoiseCircuit : public QProgProcessor {
public:
    // The calling thread's rewriter. Each thread has its own, so the program
    // that generate returns can only be changed by the caller's own next call.
    static NoiseCircuit& get_instance();

    // Rewrites the program under the model, the Pauli strings drawn from
    // `pauli_errors` (a run's own stream); the result stays valid until this
    // thread's next call of generate.
    QProg& generate(const QProg& program, const NoiseModel& model, SampleStream& pauli_errors);
    // The same outside a run: the draws come from a stream of their own,
    // seeded from the Pauli-error engine for this call.
    QProg& generate(const QProg& program, const NoiseModel& model);

    void process_gate(const QGate& gate) override;
    void process_measure(const QMeasure& measure) override;

    QProg m_prog;
    NoiseModel m_noise_model;

private:
    void walk(const std::vector<QProgOperation>& ops);
    QProg rewrite_control_flow(const QProg& prog);
    QProg rewrite_body(const QProg& body);
    void append_error(const QuantumError& error, const std::vector<size_t>& qubits);
    void append_karus(const NoiseUtils::KarusList& karus, size_t channel_qubits, const std::vector<size_t>& qubits);

    // Where operations are appended: m_prog, or a branch or loop body in the making.
    QProg* m_target = &m_prog;
    // Depth of QWHILE bodies around the operations being rewritten.
    size_t m_loop_depth = 0;
    // The stream of the generate call in progress.
    SampleStream* m_pauli_stream = nullptr;
};

// The Kraus matrices of a Pauli channel on `qubits` qubits: one matrix
// sqrt(p / total) * P per string of non-zero probability, letter j acting on
// the j-th qubit (the low bit of the matrix index for j = 0).
NoiseUtils::KarusList pauli_channel_karus(const NoiseUtils::PauliMap& paulis, size_t qubits);

} // namespace Vantrel3
