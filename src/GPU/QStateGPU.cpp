#include "GPU/QStateGPU.h"

#include <stdexcept>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "GPU/GPUGatesWrapper.h"

VANTREL3_GPU_NS_BEGIN

QStateGPU::QStateGPU() : m_device(std::make_unique<DeviceQPU>()) {}

QStateGPU::~QStateGPU() = default;

void QStateGPU::init_state(size_t n, const gate_matrix& state) {
    if (state.empty()) {
        m_user_state = false;
        m_host_state.clear();
        m_device->init_state(n, {});
        m_qubits_num = n;
        return;
    }
    if (state.size() != (size_t(1) << n)) throw std::runtime_error("Error: init_state size.");
    m_device->init_state(n, state);
    m_host_state = state;
    m_user_state = true;
    m_qubits_num = n;
}

void QStateGPU::init_state() {
    // A held initial state fixes the qubit count; the machine's count for a
    // wider program than the state is refused rather than silently ignored.
    if (m_user_state && m_host_state.size() != (size_t(1) << m_qubits_num))
        throw std::runtime_error("Error: init_state size.");
    m_device->init_state(m_qubits_num, m_user_state ? m_host_state : gate_matrix{});
}

std::vector<std::complex<double>> QStateGPU::get_state_vector() {
    gate_matrix out;
    m_device->get_qstate(out);
    return out;
}

size_t QStateGPU::get_qstate_size() const { return m_user_state ? m_host_state.size() : 0; }

void QStateGPU::apply_single_gate(size_t q, gate_matrix& matrix, bool dagger, Vantrel3::GateType type) {
    m_device->exec_gate(type, matrix, std::vector<size_t>{q}, 1, dagger);
}

void QStateGPU::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                               bool dagger, Vantrel3::GateType type) {
    std::vector<size_t> qubits = controls;
    qubits.push_back(q);
    m_device->exec_gate(type, matrix, qubits, 1, dagger);
}

void QStateGPU::apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, Vantrel3::GateType type) {
    m_device->exec_gate(type, matrix, std::vector<size_t>{q0, q1}, 2, dagger);
}

void QStateGPU::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                               gate_matrix& matrix, bool dagger, Vantrel3::GateType type) {
    std::vector<size_t> qubits = controls;
    qubits.push_back(q0);
    qubits.push_back(q1);
    m_device->exec_gate(type, matrix, qubits, 2, dagger);
}

void QStateGPU::apply_gate(std::vector<size_t>& qubits, gate_matrix& matrix, bool dagger) {
    m_device->exec_gate(Vantrel3::GateType::ORACLE, matrix, qubits, qubits.size(), dagger);
}

void QStateGPU::apply_control_gate(std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                                   gate_matrix& matrix, bool dagger) {
    std::vector<size_t> all = controls;
    all.insert(all.end(), qubits.begin(), qubits.end());
    m_device->exec_gate(Vantrel3::GateType::ORACLE, matrix, qubits, all, dagger);
}

bool QStateGPU::apply_measure(size_t q) { return m_device->qubit_measure(q); }

void QStateGPU::apply_reset(size_t q) { m_device->reset(q); }

void QStateGPU::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    m_device->probs_measure(qubits, probs);
}

double QStateGPU::get_expectation_value(std::vector<size_t> qubits, gate_matrix& matrix) {
    gate_matrix host;
    m_device->get_qstate(host);
    Vantrel3::QStateCPU<double> cpu;
    cpu.init_state(m_device->qubits(), host);
    return cpu.get_expectation_value(qubits, matrix);
}

VANTREL3_GPU_NS_END
