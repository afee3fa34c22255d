#pragma once
// The GPU state-vector back end: a back end of the contract in
// StateBackend.h, driven by the simulated state QuantumState<QStateGPU>.
// Gates, measurements and the Pauli-term operations of the contract
// (expectation values, overlaps, accumulation) run on the devices of the
// device manager it owns. A copy of the back end is a second state on the
// devices. The initial state given to init_state is kept on the host, so
// restart can bring it back.
//
// The named per-gate entries (apply_single_gate ...) take a gate kind; they
// are defined apart (QStateGPUEntries.cpp) and prepare the gate, then apply
// it: the state itself sees prepared gates only.
//
// Available only in a library built with the GPU option (VANTREL3_HAVE_GPU).
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "Core/Backend/StateBackend.h"
#include "GPU/GPUNamespace.h"

namespace Vantrel3::gate_kinds {
enum GateType : int32_t;
}

VANTREL3_GPU_NS_BEGIN

class DeviceQPU;

class QStateGPU {
public:
    using real_type = double;
    using gate_matrix = std::vector<std::complex<double>>;

    // Counts the devices: throws the CUDA runtime's text without a usable one.
    QStateGPU();
    ~QStateGPU();
    QStateGPU(const QStateGPU& other);
    QStateGPU& operator=(const QStateGPU& other);
    QStateGPU(QStateGPU&& other) noexcept;
    QStateGPU& operator=(QStateGPU&& other) noexcept;

    // ---- the back-end contract (StateBackend.h)
    size_t held_qubits() const;
    // Empty amplitudes: |0...0> over n qubits, forgetting a held state;
    // otherwise 2^n amplitudes of unit norm, held for later restarts.
    void init_state(size_t n, const gate_matrix& amplitudes);
    void set_zero(size_t n);
    void restart(size_t n);
    void apply(const Vantrel3::PreparedGate<double>& gate);
    // Measures qubit q with one draw from `stream` (a run's own).
    bool apply_measure(size_t q, Vantrel3::SampleStream& stream);
    // Direct calls outside a run: the draw comes from the general engine.
    bool apply_measure(size_t q);
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    double squared_norm() const;
    double expectation(const Vantrel3::PreparedPauliTerm& term) const;
    std::complex<double> pauli_inner(const QStateGPU& ket, const Vantrel3::PreparedPauliTerm& term) const;
    void add_pauli_term(const QStateGPU& in, const Vantrel3::PreparedPauliTerm& term, std::complex<double> coef);
    std::complex<double> inner_product(const QStateGPU& other) const;
    std::vector<std::complex<double>> get_state_vector() const;

    // ---- the named per-gate entries. Matrices are row-major in the kind's
    // own convention (for a two-qubit kind the first qubit is the high bit,
    // but for RZX and ORACLE, where it is the low bit); the dagger asks for
    // the conjugate transpose. Every qubit is checked (inside the state, none
    // repeated) before anything runs; a kind the devices do not run on that
    // many targets raises "gate type".
    using GateType = Vantrel3::gate_kinds::GateType;
    void apply_single_gate(size_t q, const gate_matrix& matrix, bool dagger, GateType type);
    void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, const gate_matrix& matrix,
                                        bool dagger, GateType type);
    void apply_double_gate(size_t q0, size_t q1, const gate_matrix& matrix, bool dagger, GateType type);
    void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                        const gate_matrix& matrix, bool dagger, GateType type);
    // A 2^k x 2^k matrix on k = 1..5 qubits: bit j of its index is qubits[j].
    void apply_gate(const std::vector<size_t>& qubits, const gate_matrix& matrix, bool dagger);
    void apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                            const gate_matrix& matrix, bool dagger);
    // Squared norm the state would have after the one- or two-qubit matrix
    // on the listed qubits (bit j of its index is qubits[j]): the weight of a
    // Kraus branch. The state is left as it is. Other counts: "get_expectation_value error".
    double get_expectation_value(std::vector<size_t> qubits, const gate_matrix& matrix);
    // Prepares the start of the last init_state again: the given amplitudes,
    // or |0...0> over the qubit count passed last.
    void init_state();

    // ---- beyond the contract
    void apply_reset(size_t q);
    size_t get_qstate_size() const { return m_user_state ? m_host_state.size() : 0; }
    void set_parallel_threads_size(size_t) {}
    DeviceQPU& device() { return *m_device; }

private:
    // The entries' check: the qubits (controls, then targets) and the matrix
    // as the devices would check them, and the kind.
    void check_named_(GateType type, const std::vector<size_t>& qubits, size_t targets, const gate_matrix& matrix);

    gate_matrix m_host_state;
    size_t m_qubit_num = 0;
    bool m_user_state = false;
    std::unique_ptr<DeviceQPU> m_device;
};

VANTREL3_GPU_NS_END
