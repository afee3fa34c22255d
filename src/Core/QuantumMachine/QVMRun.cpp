#include "Core/QuantumMachine/QVMRun.h"

namespace Vantrel3 {

namespace {
bool has_karus(const QProg& prog) {
    for (const auto& op : prog.ops) {
        if (std::holds_alternative<Karus>(op)) return true;
        if (const auto* p = std::get_if<QProg>(&op); p && has_karus(*p)) return true;
    }
    return false;
}

bool fusible(const std::vector<QGate>& gates) {
    for (const auto& g : gates) {
        const GateType t = g.gate_type();
        if (t > GateType::CU3) continue;  // barriers and the like are dropped by block collection
        if (g.qubits_num() > 5 || t == GateType::P0 || t == GateType::P1 || t == GateType::P00 || t == GateType::P11) return false;
        // Block collection takes gates on one or two qubits only.
        if (g.qubits_num() > 2) return false;
    }
    return true;
}
} // namespace

QProg fuse_program_for_run(QProg prog) {
    if (has_control_flow(prog) || has_karus(prog) || !fusible(prog.gate_operations(false))) return prog;
    try {
        return prog.collect_nq_blocks(4);
    } catch (const std::exception&) {
        // Block collection refuses some programs (gates on three or more
        // qubits, for one); they run as they are.
        return prog;
    }
}

QCircuit fuse_circuit_for_evolve(const QCircuit& circuit) {
    if (circuit.qubits().size() <= 17) return circuit;
    const auto gates = circuit.gate_operations(false);
    if (gates.size() <= 1000 || !fusible(gates)) return circuit;
    try {
        return QProg(circuit).collect_nq_blocks(4).to_circuit();
    } catch (const std::exception&) {
        return circuit;
    }
}

namespace detail {

void pre_scan_operations(QProgProcessor& walker, const std::vector<QProgOperation>& ops) {
    for (const auto& op : ops) {
        if (!walker.is_optimize_measure()) return;
        std::visit(
            [&walker](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, QGate>) walker.pre_process_gate(node);
                else if constexpr (std::is_same_v<T, QCircuit>) walker.pre_process_circuit(node);
                else if constexpr (std::is_same_v<T, Karus>) VANTREL3_THROW("invalid node.");
                else if constexpr (std::is_same_v<T, QMeasure>) walker.pre_process_measure(node);
                else walker.pre_process_program(node);
            },
            op);
    }
}

} // namespace detail
} // namespace Vantrel3
