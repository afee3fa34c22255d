// The GPU state's named per-gate entries: each checks its request as the
// devices would, then prepares the gate and applies it (NamedEntries.h).
// This is the one GPU source that meets gate kinds; the state code below it
// sees prepared gates only.
#include "GPU/QStateGPU.h"

#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/NamedEntries.h"
#include "Core/Utilities/Tools.h"
#include "GPU/GPUGatesWrapper.h"

VANTREL3_GPU_NS_BEGIN

namespace entry = Vantrel3::named_entry;

namespace {

const std::complex<double>* matrix_or_null(const QStateGPU::gate_matrix& m) { return m.empty() ? nullptr : m.data(); }

std::vector<size_t> controls_then(const std::vector<size_t>& controls, std::initializer_list<size_t> targets) {
    std::vector<size_t> all = controls;
    all.insert(all.end(), targets.begin(), targets.end());
    return all;
}

std::vector<size_t> controls_then(const std::vector<size_t>& controls, const std::vector<size_t>& targets) {
    std::vector<size_t> all = controls;
    all.insert(all.end(), targets.begin(), targets.end());
    return all;
}

} // namespace

void QStateGPU::check_named_(GateType type, const std::vector<size_t>& qubits, size_t targets,
                             const gate_matrix& matrix) {
    // A matrix is checked when one is given (the kinds that read none may come without).
    m_device->check_gate(matrix, qubits, targets, !matrix.empty());
    // The kinds the devices run on that many targets: the gate table's, less
    // the directives other than BARRIER (which, like I, changes nothing).
    bool known = true;
    try {
        Vantrel3::gate_kernel(type, targets);
    } catch (const std::runtime_error&) {
        known = false;
    }
    if (!known || (type != GateType::BARRIER && Vantrel3::gate_has(type, Vantrel3::kDirective)))
        throw std::runtime_error("gate type");
}

void QStateGPU::apply_single_gate(size_t q, const gate_matrix& matrix, bool dagger, GateType type) {
    check_named_(type, {q}, 1, matrix);
    entry::apply_kind(*this, type, {q}, matrix_or_null(matrix), dagger);
}

void QStateGPU::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls,
                                               const gate_matrix& matrix, bool dagger, GateType type) {
    check_named_(type, controls_then(controls, {q}), 1, matrix);
    entry::apply_kind(*this, type, {q}, matrix_or_null(matrix), dagger, controls);
}

void QStateGPU::apply_double_gate(size_t q0, size_t q1, const gate_matrix& matrix, bool dagger, GateType type) {
    check_named_(type, {q0, q1}, 2, matrix);
    entry::apply_kind(*this, type, {q0, q1}, matrix_or_null(matrix), dagger);
}

void QStateGPU::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                               const gate_matrix& matrix, bool dagger, GateType type) {
    check_named_(type, controls_then(controls, {q0, q1}), 2, matrix);
    entry::apply_kind(*this, type, {q0, q1}, matrix_or_null(matrix), dagger, controls);
}

void QStateGPU::apply_gate(const std::vector<size_t>& qubits, const gate_matrix& matrix, bool dagger) {
    m_device->check_gate(matrix, qubits, qubits.size(), true);
    entry::apply_dense(*this, qubits, matrix.data(), dagger);
}

void QStateGPU::apply_control_gate(const std::vector<size_t>& qubits, const std::vector<size_t>& controls,
                                   const gate_matrix& matrix, bool dagger) {
    m_device->check_gate(matrix, controls_then(controls, qubits), qubits.size(), true);
    entry::apply_dense(*this, qubits, matrix.data(), dagger, controls);
}

double QStateGPU::get_expectation_value(std::vector<size_t> qubits, const gate_matrix& matrix) {
    if (qubits.size() != 1 && qubits.size() != 2) VANTREL3_THROW("get_expectation_value error");
    return m_device->branch_weight(qubits, matrix);
}

void QStateGPU::init_state() {
    if (m_user_state) m_device->init_state(m_qubit_num, m_host_state);
    else m_device->init_state(m_qubit_num, {});
}

VANTREL3_GPU_NS_END
