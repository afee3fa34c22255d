#include "Core/QuantumMachine/QVMRun.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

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
        if (is_directive_gate(t)) continue;  // barriers and the like are dropped by block collection
        // The projectors P0, P1, P00 and P11 have no unitary to fuse.
        if (g.qubits_num() > 5 || (gate_has(t, kMatrixByKind) && !gate_has(t, kUnitary))) return false;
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

bool model_has_only_pauli_gate_errors(const NoiseModel& model) {
    for (const auto& [type, qubit, errors] : model.m_single_gate_errors)
        for (const auto& e : errors)
            if (e.error_type() != PAULI_STRINGS) return false;
    for (const auto& [type, a, b, errors] : model.m_double_gate_errors)
        for (const auto& e : errors)
            if (e.error_type() != PAULI_STRINGS) return false;
    return true;
}

std::string drawn_errors_signature(const QProg& noisy) {
    std::string signature;
    for (size_t i = 0; i < noisy.ops.size(); ++i) {
        const auto* circuit = std::get_if<QCircuit>(&noisy.ops[i]);
        if (!circuit || circuit->operations.empty()) continue;
        signature += std::to_string(i);
        for (const auto& g : circuit->gate_operations(false)) {
            signature += ':' + std::to_string(int(g.gate_type()));
            for (size_t q : g.target_qubits()) signature += '@' + std::to_string(q);
        }
        signature += ';';
    }
    return signature;
}

std::vector<std::vector<std::vector<double>>> record_read_out_tables(const std::vector<QProgOperation>& ops,
                                                                     const std::vector<size_t>& cbits) {
    std::vector<std::vector<std::vector<double>>> tables(cbits.size(), {{1.0, 0.0}, {0.0, 1.0}});
    for (const auto& op : ops) {
        const auto* m = std::get_if<QMeasure>(&op);
        if (!m) continue;
        auto it = std::find(cbits.begin(), cbits.end(), m->get_cbit().index);
        if (it != cbits.end()) tables[static_cast<size_t>(it - cbits.begin())] = m->get_read_out_probs();
    }
    return tables;
}

void sample_shots_with_read_out(QResult& result, const std::vector<double>& probs, size_t shots,
                                const std::vector<size_t>& cbits,
                                const std::vector<std::vector<std::vector<double>>>& tables) {
    size_t last_possible = probs.size();
    for (size_t j = probs.size(); j-- > 0;)
        if (probs[j] > 0.0) {
            last_possible = j;
            break;
        }
    if (last_possible == probs.size()) throw std::runtime_error("run: the state has no weight to sample from.");
    const std::vector<double> draws = sorted_uniform_draws(shots);
    auto report = [&](size_t outcome) {
        std::lock_guard<std::mutex> lock(read_out_engine_mutex());
        for (size_t k = 0; k < cbits.size(); ++k) {
            const size_t bit = (outcome >> k) & 1u;
            const auto& table = tables[k];
            if (bit >= table.size())
                throw std::runtime_error("read-out table has no row for outcome " + std::to_string(bit) + ".");
            const auto& row = table[bit];
            result.cbit_values[cbits[k]] = row.size() >= 2 && draw_discrete(row, read_out_engine_unlocked()) != 0;
        }
        result.store_measure_result();
    };
    double cumulative = 0.0;
    size_t i = 0;
    for (size_t j = 0; j < probs.size() && i < shots; ++j) {
        if (!(probs[j] > 0.0)) continue;
        cumulative += probs[j];
        while (i < shots && cumulative >= draws[i]) {
            report(j);
            ++i;
        }
    }
    for (; i < shots; ++i) report(last_possible);
}

} // namespace detail
} // namespace Vantrel3
