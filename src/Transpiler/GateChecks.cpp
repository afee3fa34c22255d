/*
 * Refuses unusable gates, graphs and matrices by throwing. The single-gate check looks at finite
 * values, then repeated qubits, then the number of targets; the list and graph checks apply it to
 * each gate in turn and stop at the first failure.
 */
#include "Transpiler/GateChecks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/QVMRun.h"
#include "Transpiler/DAGQCircuit.h"

namespace Vantrel3 {
namespace detail {

void check_gate_for_transpile(const QGate& gate, const char* where) {
    check_finite_gate(gate, where);
    const GateType kind = gate.gate_type();
    const GateKindInfo* info = find_gate_info(kind);
    if (kind != GateType::BARRIER && kind != GateType::Measure) {
        // Targets and controls are pooled and sorted so that equal positions become neighbours:
        // target 2 with controls 0 and 2 gives 0, 2, 2 and throws.
        std::vector<size_t> qubits = gate.m_target_qubits;
        qubits.insert(qubits.end(), gate.m_control_qubits.begin(), gate.m_control_qubits.end());
        std::sort(qubits.begin(), qubits.end());
        if (std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end())
            VANTREL3_THROW_IN(where, "Repeated qubit positions found.");
    }
    const size_t targets = gate.m_target_qubits.size();
    // A kind without a table row, or one whose row has a negative target count, is not held to a
    // fixed number of targets.
    if (info != nullptr && info->targets >= 0 && static_cast<size_t>(info->targets) != targets)
        VANTREL3_THROW_IN(where, "Error: gate type: " << static_cast<int>(kind) << " (gate " << gate.name() << " has "
                                                      << targets << " target qubit(s), its kind takes "
                                                      << static_cast<int>(info->targets) << ")");
}

void check_finite_gate_parameters(const QGate& gate, const char* where) { check_finite_gate(gate, where); }

void check_gates_for_transpile(const std::vector<QGate>& gates, const char* where) {
    for (const QGate& g : gates) check_gate_for_transpile(g, where);
}

void check_graph_for_transpile(const DAGQCircuit& graph, const char* where) {
    for (const DAGNode& n : graph.m_nodes) check_gate_for_transpile(n.gate, where);
}

void check_finite_matrix(const Eigen::MatrixXcd& matrix, const char* where) {
    if (!matrix.allFinite())
        throw std::runtime_error(std::string(where) + ": the matrix has an entry that is not a finite number.");
}

} // namespace detail
} // namespace Vantrel3
