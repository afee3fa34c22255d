#pragma once
// The GPU state-vector back end: a back end of the contract in
// StateBackend.h, driven by the simulated state QuantumState<QStateGPU>.
// Gates and measurements run on the devices of the device manager it owns;
// the Pauli-term operations of the contract (expectation values, overlaps,
// accumulation) work on a host copy of the amplitudes. A copy of the back
// end is a second state on the devices. The initial state given to
// init_state is kept on the host, so restart can bring it back.
//
// Available only in a library built with the GPU option (VANTREL3_HAVE_GPU).
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/StateBackend.h"
#include "GPU/GPUNamespace.h"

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
    bool apply_measure(size_t q);
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    double squared_norm() const;
    double expectation(const Vantrel3::PreparedPauliTerm& term) const;
    std::complex<double> pauli_inner(const QStateGPU& ket, const Vantrel3::PreparedPauliTerm& term) const;
    void add_pauli_term(const QStateGPU& in, const Vantrel3::PreparedPauliTerm& term, std::complex<double> coef);
    std::complex<double> inner_product(const QStateGPU& other) const;
    std::vector<std::complex<double>> get_state_vector() const;

    // ---- beyond the contract
    void apply_reset(size_t q);
    size_t get_qstate_size() const { return m_user_state ? m_host_state.size() : 0; }
    void set_parallel_threads_size(size_t) {}
    DeviceQPU& device() { return *m_device; }

private:
    gate_matrix m_host_state;
    bool m_user_state = false;
    std::unique_ptr<DeviceQPU> m_device;
};

VANTREL3_GPU_NS_END
