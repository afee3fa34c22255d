// The named per-gate entries of the matrix-product state. Each keeps its own
// checks and error texts, then prepares the gate and hands it to the chain
// (NamedEntries.h): the chain's own code sees prepared gates only, and the
// gate kinds meet the chain here, in the machines layer.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Core/QuantumMachine/NamedEntries.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Vantrel3 {

namespace {

// Entries widen a gate into one dense block over its controls and targets:
// past this many qubits that block has no sensible size.
constexpr size_t kMaxEntryQubits = 20;

void check_matrix(const std::vector<std::complex<double>>& matrix, size_t targets, const char* function) {
    const size_t d = size_t(1) << targets;
    if (matrix.size() != d * d)
        throw std::invalid_argument(std::string("QStateMPS ") + function + ": a matrix of " +
                                    std::to_string(matrix.size()) + " entries does not fit " +
                                    std::to_string(targets) + (targets == 1 ? " target" : " targets") + " (" +
                                    std::to_string(d) + "x" + std::to_string(d) + ")");
}

void check_size(size_t qubits, const char* function) {
    if (qubits > kMaxEntryQubits)
        throw std::invalid_argument(std::string("QStateMPS ") + function + ": " + std::to_string(qubits) +
                                    " qubits in one gate, more than " + std::to_string(kMaxEntryQubits));
}

// A kind the gate table runs on this many targets reads its matrix as the
// table says (which target is the high bit, which entries count); any other
// kind, the default GATE_UNDEFINED among them, names no reading of its own
// and its matrix is taken as a plain one over the targets in the given order.
bool table_reads(GateType kind, size_t targets) {
    if (kind == GateType::GATE_UNDEFINED) return false;
    try {
        (void)gate_kernel(kind, targets);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void apply_named(QStateMPS& state, GateType kind, const std::vector<size_t>& targets,
                 const std::vector<std::complex<double>>& matrix, bool dagger, const std::vector<size_t>& controls) {
    if (table_reads(kind, targets.size()))
        named_entry::apply_kind(state, kind, targets, matrix.data(), dagger, controls);
    else
        named_entry::apply_dense(state, targets, matrix.data(), dagger, controls);
}

char pauli_letter(GateType kind) {
    switch (kind) {
    case GateType::I: return 'I';
    case GateType::X: return 'X';
    case GateType::Y: return 'Y';
    case GateType::Z: return 'Z';
    default: return '?'; // refused where the letter is applied
    }
}

} // namespace

void MPS_Tensor::apply_pauli(GateType type) { apply_pauli_letter(pauli_letter(type)); }

std::complex<double> QStateMPS::expectation_value_pauli_internal(const std::vector<size_t>& sites,
                                                                 const std::vector<GateType>& letters, size_t first,
                                                                 size_t last, size_t identities) const {
    flush_();
    std::string text;
    for (GateType kind : letters) text.push_back(pauli_letter(kind));
    return expectation_value_pauli_letters(sites, text, first, last, identities);
}

void QStateMPS::apply_single_gate(size_t qubit, gate_matrix& matrix, bool dagger) {
    apply_single_gate(qubit, matrix, dagger, GateType::GATE_UNDEFINED);
}

void QStateMPS::apply_single_gate(size_t qubit, gate_matrix& matrix, bool dagger, GateType type) {
    check_qubit_(qubit, "apply_single_gate");
    check_matrix(matrix, 1, "apply_single_gate");
    apply_named(*this, type, {qubit}, matrix, dagger, {});
}

void QStateMPS::apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    apply_double_gate(q0, q1, matrix, dagger, GateType::GATE_UNDEFINED);
}

void QStateMPS::apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, GateType type) {
    check_distinct_({q0, q1}, "apply_double_gate");
    check_matrix(matrix, 2, "apply_double_gate");
    apply_named(*this, type, {q0, q1}, matrix, dagger, {});
}

void QStateMPS::apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, gate_matrix& matrix,
                                               bool dagger) {
    apply_single_gate_with_control(target, controls, matrix, dagger, GateType::GATE_UNDEFINED);
}

void QStateMPS::apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, gate_matrix& matrix,
                                               bool dagger, GateType type) {
    std::vector<size_t> list = controls;
    list.push_back(target);
    check_distinct_(list, "apply_single_gate_with_control");
    check_size(list.size(), "apply_single_gate_with_control");
    check_matrix(matrix, 1, "apply_single_gate_with_control");
    const std::vector<size_t> given = controls;
    controls = std::move(list);
    apply_named(*this, type, {target}, matrix, dagger, given);
}

void QStateMPS::apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls,
                                               gate_matrix& matrix, bool dagger) {
    apply_double_gate_with_control(q0, q1, controls, matrix, dagger, GateType::GATE_UNDEFINED);
}

void QStateMPS::apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls,
                                               gate_matrix& matrix, bool dagger, GateType type) {
    std::vector<size_t> list = controls;
    list.push_back(q0);
    list.push_back(q1);
    check_distinct_(list, "apply_double_gate_with_control");
    check_size(list.size(), "apply_double_gate_with_control");
    check_matrix(matrix, 2, "apply_double_gate_with_control");
    const std::vector<size_t> given = controls;
    controls = std::move(list);
    apply_named(*this, type, {q0, q1}, matrix, dagger, given);
}

void QStateMPS::apply_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger) {
    check_distinct_(targets, "apply_gate");
    check_size(targets.size(), "apply_gate");
    check_matrix(matrix, targets.size(), "apply_gate");
    named_entry::apply_dense(*this, targets, matrix.data(), dagger);
}

void QStateMPS::apply_control_gate(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                   gate_matrix& matrix, bool dagger) {
    std::vector<size_t> list = controls;
    list.insert(list.end(), targets.begin(), targets.end());
    check_distinct_(targets, "apply_control_gate");
    check_distinct_(list, "apply_control_gate");
    check_size(list.size(), "apply_control_gate");
    check_matrix(matrix, targets.size(), "apply_control_gate");
    named_entry::apply_dense(*this, targets, matrix.data(), dagger, controls);
}

} // namespace Vantrel3
