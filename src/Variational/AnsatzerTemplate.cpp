/*
 * Holds an ordered list of fixed and parameterised gates that share one parameter object, and
 * writes them out as a plain circuit. Gates enter through the append overloads, which also gather
 * the qubits and variables in use. The first gate with a mutable parameter supplies the shared
 * parameter if none is set, and later ones must carry the same object. Once a parameter is locked
 * in, replacing it takes a reset(), which also drops the gates.
 */
#include "Variational/AnsatzerTemplate.h"

#include <algorithm>
#include <stdexcept>

namespace Vantrel3 {

// Locked even when param is null: set_parameter then throws until reset(), though append can still
// adopt a gate's parameter.
AnsatzerTemplate::AnsatzerTemplate(std::shared_ptr<const Parameter>& param) : m_parameter(param), m_locked(true) {}

AnsatzerTemplate::AnsatzerTemplate(AnsatzerTemplate&& other) noexcept
    : m_vqgates(std::move(other.m_vqgates)), m_parameter(std::move(other.m_parameter)), m_locked(other.m_locked),
      m_has_mutable_param(other.m_has_mutable_param), m_variables(std::move(other.m_variables)),
      m_qubits(std::move(other.m_qubits)) {
    // A moved-from container has unspecified contents, so clearing makes the source reliably
    // empty; its shared_ptr is already null after the move.
    other.m_vqgates.clear();
    other.m_variables.clear();
    other.m_qubits.clear();
}

AnsatzerTemplate& AnsatzerTemplate::operator=(AnsatzerTemplate&& other) noexcept {
    // Without this test a self-assignment would reach the clear() calls below and lose its own
    // gates.
    if (this == &other) return *this;
    m_vqgates = std::move(other.m_vqgates);
    m_parameter = std::move(other.m_parameter);
    m_locked = other.m_locked;
    m_has_mutable_param = other.m_has_mutable_param;
    m_variables = std::move(other.m_variables);
    m_qubits = std::move(other.m_qubits);
    other.m_vqgates.clear();
    other.m_variables.clear();
    other.m_qubits.clear();
    return *this;
}

size_t AnsatzerTemplate::parameter_count() const { return m_parameter ? m_parameter->size() : 0; }

std::vector<size_t> AnsatzerTemplate::qubits() const {
    // Sorting a copy gives ascending qubits whatever the iteration order of m_qubits.
    std::vector<size_t> qs(m_qubits.begin(), m_qubits.end());
    std::sort(qs.begin(), qs.end());
    return qs;
}

std::string AnsatzerTemplate::to_string() const {
    std::string out;
    for (const auto& g : m_vqgates) out += g.to_string(8);
    return out;
}

void AnsatzerTemplate::append(VariationalQuantumGate gate) {
    if (gate.has_mutable_param()) {
        if (m_parameter) {
            // Compares pointers, not values: two equal but separate parameter objects are refused.
            // The throw comes before any member changes.
            if (m_parameter != gate.parameter())
                throw std::runtime_error("AnsatzerTemplate::append : parameters should be same. ");
        } else {
            m_parameter = gate.parameter();
            m_locked = true;
        }
        m_has_mutable_param = true;
    }
    // The qubits are read before the gate is moved into the list; the variables are then taken
    // from the stored gate, since the local one is moved-from.
    update_qubits(gate.qubits());
    m_vqgates.push_back(std::move(gate));
    collect_variables(m_vqgates.back());
}

void AnsatzerTemplate::append(const QGate& gate) {
    update_qubits(gate.qubits());
    m_vqgates.emplace_back(gate);
}

void AnsatzerTemplate::append(const QCircuit& circuit) {
    for (const auto& gate : circuit.gate_operations(false)) append(gate);
}

void AnsatzerTemplate::append(const AnsatzerTemplate& other) {
    // A snapshot: `other` may be this template, whose list grows below.
    const std::vector<VariationalQuantumGate> gates = other.m_vqgates;
    // Each gate passes the parameter check on its own, so a mismatch throws midway and leaves the
    // gates before it appended.
    for (const auto& gate : gates) append(gate);
}

void AnsatzerTemplate::collect_variables(VariationalQuantumGate& gate) {
    m_variables.insert(gate.variables().begin(), gate.variables().end());
}

void AnsatzerTemplate::update_qubits(const std::vector<size_t>& qubits) { m_qubits.insert(qubits.begin(), qubits.end()); }

void AnsatzerTemplate::set_parameter(std::shared_ptr<const Parameter> param) {
    if (m_locked)
        throw std::runtime_error(
            "AnsatzerTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");
    m_parameter = std::move(param);
    m_locked = true;
}

void AnsatzerTemplate::reset() {
    m_parameter.reset();
    m_locked = false;
    m_has_mutable_param = false;
    m_vqgates.clear();
}

AnsatzerTemplate& AnsatzerTemplate::dagger_in_place() {
    // The inverse of a product reverses its factors: gates A, B become B^dagger, A^dagger.
    std::reverse(m_vqgates.begin(), m_vqgates.end());
    for (auto& g : m_vqgates) g.dagger_in_place();
    return *this;
}

AnsatzerTemplate AnsatzerTemplate::another_object(std::shared_ptr<Parameter> param,
                                                  const std::unordered_map<size_t, size_t>& position_map) const {
    AnsatzerTemplate result;
    // Appending the rebuilt gates one by one collects the parameter, qubits and variables afresh
    // for the new template.
    for (const auto& g : m_vqgates) result.append(g.another_object(param, position_map));
    return result;
}

void AnsatzerTemplate::to_qcircuit_by_reset(QCircuit& circuit, bool dagger) {
    circuit.clear();
    to_qcircuit_by_append(circuit, dagger);
}

void AnsatzerTemplate::to_qcircuit_by_append(QCircuit& circuit, bool dagger) {
    if (!dagger) {
        for (auto& g : m_vqgates) circuit << g.to_qgate();
        return;
    }
    // Emits the inverse circuit by walking backwards; the dagger is applied to a local QGate, so
    // the template's own list keeps its order and gates.
    for (auto it = m_vqgates.rbegin(); it != m_vqgates.rend(); ++it) {
        QGate gate = it->to_qgate();
        gate.dagger_in_place();
        circuit << std::move(gate);
    }
}

} // namespace Vantrel3
