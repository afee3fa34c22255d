#pragma once
// The GPU state-vector back end driven by the program walker
// QuantumState<QStateGPU>: the same operations as the CPU back end, each
// forwarded to the device manager it owns. The initial state given to
// init_state is kept on the host, so init_state() can restore it.
//
// Available only in a library built with the GPU option (VANTREL3_HAVE_GPU).
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "GPU/GPUNamespace.h"

VANTREL3_GPU_NS_BEGIN

class DeviceQPU;

class QStateGPU {
public:
    using gate_matrix = std::vector<std::complex<double>>;

    // Counts the devices: throws the CUDA runtime's text without a usable one.
    QStateGPU();
    ~QStateGPU();
    QStateGPU(const QStateGPU&) = delete;
    QStateGPU& operator=(const QStateGPU&) = delete;

    // The qubit count the next init_state() prepares; the machine writes it.
    size_t m_qubits_num = 0;
    void set_qubits_num(size_t n) { m_qubits_num = n; }
    size_t qubits_num() const { return m_qubits_num; }

    // Empty state: |0...0> over n qubits; otherwise the given amplitudes
    // (2^n of them, unit norm), kept as the initial state.
    void init_state(size_t n, const gate_matrix& state);
    void init_state();
    std::vector<std::complex<double>> get_state_vector();
    size_t get_qstate_size() const;

    void apply_single_gate(size_t q, gate_matrix& matrix, bool dagger, Vantrel3::GateType type);
    void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger, Vantrel3::GateType type);
    void apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, Vantrel3::GateType type);
    void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                        gate_matrix& matrix, bool dagger, Vantrel3::GateType type);
    void apply_gate(std::vector<size_t>& qubits, gate_matrix& matrix, bool dagger);
    void apply_control_gate(std::vector<size_t>& qubits, const std::vector<size_t>& controls, gate_matrix& matrix,
                            bool dagger);
    bool apply_measure(size_t q);
    void apply_reset(size_t q);
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    // Weight of a Kraus branch, computed on a host copy of the state.
    double get_expectation_value(std::vector<size_t> qubits, gate_matrix& matrix);
    void set_parallel_threads_size(size_t) {}

    DeviceQPU& device() { return *m_device; }

private:
    gate_matrix m_host_state;
    bool m_user_state = false;
    std::unique_ptr<DeviceQPU> m_device;
};

VANTREL3_GPU_NS_END
