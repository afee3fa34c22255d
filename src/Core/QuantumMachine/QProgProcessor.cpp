/*
 * Walks a quantum program node by node and hands each operation to the handler for its type.
 * Gates, Karus nodes, measurements and classical bit values are left to a subclass, while circuits
 * and programs re-enter the walk by recursion. A second walk, the pre_process methods, runs
 * nothing: it records measured qubits in m_traversal and clears optimize_measure once a later gate
 * touches one. That state outlives the walk, so reset_traversal has to come before a fresh scan.
 */
#include "Core/QuantumMachine/QProgProcessor.h"

#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace Vantrel3 {

namespace {
bool contains(const std::vector<size_t>& list, size_t q) { return std::find(list.begin(), list.end(), q) != list.end(); }

// Appends in program order and keeps duplicates. Bodies of branches and loops are nested programs
// in ops, so their measurements count whether or not a run would reach them.
void collect_cbits(const QProg& prog, std::vector<size_t>& out) {
    for (const auto& op : prog.ops) {
        if (const auto* m = std::get_if<QMeasure>(&op)) out.push_back(m->get_cbit().index);
        else if (const auto* p = std::get_if<QProg>(&op)) collect_cbits(*p, out);
    }
}
} // namespace

void QProgProcessor::process_gate(const QGate&) { VANTREL3_THROW("must be implemented by subclass."); }
void QProgProcessor::process_karus(const Karus&) { VANTREL3_THROW("must be implemented by subclass."); }
void QProgProcessor::process_measure(const QMeasure&) { VANTREL3_THROW("must be implemented by subclass."); }
std::vector<bool> QProgProcessor::get_cbit_vals(std::vector<size_t>&) {
    VANTREL3_THROW("must be implemented by subclass.");
}

void QProgProcessor::reset_traversal() {
    m_traversal.dagger = false;
    m_traversal.controls.clear();
    m_traversal.optimize_measure = true;
    m_traversal.measured_qubits.clear();
    m_traversal.measured_cbits.clear();
}

// A circuit stores its operations already reversed when it was daggered and
// records which runs are daggered and controlled; its materialised operations
// carry those flags and controls, in the order they act. Walking them in
// stored order applies (ABC)^dagger as C^dagger B^dagger A^dagger, also for a
// circuit that was appended to after a dagger.
void QProgProcessor::process_circuit(const QCircuit& circuit) {
    // A circuit without recorded controls or daggers is walked as stored: its
    // materialized operations would be copies equal to the stored ones.
    if (circuit.control_scopes.empty() && circuit.dagger_segments.empty()) {
        // Each nested circuit makes this choice again on recursion, since it may carry controls or
        // daggers of its own.
        for (const auto& op : circuit.operations) {
            if (const auto* g = std::get_if<QGate>(&op)) process_gate(*g);
            else process_circuit(std::get<QCircuit>(op));
        }
        return;
    }
    for (const auto& op : circuit.materialized_operations()) {
        if (const auto* g = std::get_if<QGate>(&op)) process_gate(*g);
        else process_circuit(std::get<QCircuit>(op));
    }
}

void QProgProcessor::dispatch(const QProgOperation& op) {
    std::visit(
        [this](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            // The last branch takes whatever is not named before it, so a new operation type needs
            // its own branch ahead of it.
            if constexpr (std::is_same_v<T, QGate>) process_gate(node);
            else if constexpr (std::is_same_v<T, QCircuit>) process_circuit(node);
            else if constexpr (std::is_same_v<T, Karus>) process_karus(node);
            else if constexpr (std::is_same_v<T, QMeasure>) process_measure(node);
            else process_program(node);
        },
        op);
}

// In a branch or loop node ops holds bodies, not a sequence. Both kinds must leave before the
// plain walk, which would run every body once.
void QProgProcessor::process_program(const QProg& prog) {
    if (prog.kind == QIF) {
        process_qif_prog(prog);
        return;
    }
    if (prog.kind == QWHILE) {
        process_qwhile_prog(prog);
        return;
    }
    for (const auto& op : prog.operations()) dispatch(op);
}

// Body n in ops belongs to condition n, and the first condition that holds ends the search. With
// bits c0 = 0 and c1 = 1 and the conditions c0, c1, unconditional, the walk rejects n = 0, runs
// ops[1] and does not look at the third. If none holds, nothing runs.
void QProgProcessor::process_qif_prog(const QProg& prog) {
    if (!prog.branches) throw std::runtime_error("The prog is not branch qprog. Shouldn't use branch_exps()");
    const auto& conditions = prog.branches->conditions;
    for (size_t n = 0; n < conditions.size(); ++n) {
        bool taken = conditions[n].unconditional;
        if (!taken) {
            // get_cbit_vals takes a non-const reference, so it gets a copy and the recorded
            // condition stays as it was.
            std::vector<size_t> bits = conditions[n].cbits;
            auto values = get_cbit_vals(bits);
            // The bits are joined by AND; an empty list of values counts as true.
            taken = std::all_of(values.begin(), values.end(), [](bool v) { return v; });
        }
        if (taken) {
            const QProg body = std::get<QProg>(prog.ops.at(n));
            process_program(body);
            return;
        }
    }
}

void QProgProcessor::process_qwhile_prog(const QProg& prog) {
    // A loop without a body ends here, before its condition is looked at or found missing.
    if (prog.ops.empty()) return;
    if (!prog.loop_condition) throw std::runtime_error("The prog is not a qwhile qprog: it has no loop condition.");
    // Reads the bits anew on each call, so a measurement inside the body can end the loop.
    auto holds = [&] {
        std::vector<size_t> bits = prog.loop_condition->cbits;
        auto values = get_cbit_vals(bits);
        return std::all_of(values.begin(), values.end(), [](bool v) { return v; });
    };
    if (!holds()) return;
    const QProg& body = std::get<QProg>(prog.ops.front());
    size_t runs = 0;
    do {
        process_program(body);
        // The limit is tested before the condition is read again. With a limit of 3 the third run
        // completes and then throws, even if its measurements would have ended the loop.
        if (++runs == qwhile_max_loop_times)
            throw std::runtime_error("Warrning: The loop body of qwhile node has been processed max_loop_times(" +
                                     std::to_string(qwhile_max_loop_times) + ").");
    } while (holds());
}

// Reversal affects the order of this list alone: each node is dispatched unchanged, with no dagger
// applied and nested nodes in their own order.
void QProgProcessor::process_operations(const std::vector<QProgOperation>& ops, bool reverse) {
    if (reverse) {
        for (auto it = ops.rbegin(); it != ops.rend(); ++it) dispatch(*it);
    } else {
        for (const auto& op : ops) dispatch(op);
    }
}

void QProgProcessor::pre_process_gate(const QGate& gate) {
    const auto& measured = m_traversal.measured_qubits;
    for (size_t q : gate.control_qubits())
        if (contains(measured, q)) m_traversal.optimize_measure = false;
    for (size_t q : m_traversal.controls)
        if (contains(measured, q)) m_traversal.optimize_measure = false;
    for (size_t q : gate.qubits())
        if (contains(measured, q)) m_traversal.optimize_measure = false;
}

void QProgProcessor::pre_process_measure(const QMeasure& measure) {
    const size_t qubit = measure.get_qubit();
    const size_t cbit = measure.get_cbit().index;
    auto& cbits = m_traversal.measured_cbits;
    auto it = std::find(cbits.begin(), cbits.end(), cbit);
    // The two lists run in parallel, one entry per classical bit. Measuring qubit 0 and then qubit
    // 1 into bit 5 leaves the single pair (1, 5), so a later gate on qubit 0 no longer clears the
    // flag.
    if (it != cbits.end()) {
        m_traversal.measured_qubits[static_cast<size_t>(it - cbits.begin())] = qubit;
    } else {
        m_traversal.measured_qubits.push_back(qubit);
        cbits.push_back(cbit);
    }
}

void QProgProcessor::pre_process_circuit(const QCircuit& circuit) {
    for (const auto& op : circuit.materialized_operations()) {
        if (!m_traversal.optimize_measure) return;
        if (const auto* g = std::get_if<QGate>(&op)) pre_process_gate(*g);
        else pre_process_circuit(std::get<QCircuit>(op));
    }
}

void QProgProcessor::pre_process_program(const QProg& prog) {
    // Branch and loop nodes are skipped, so the flag says nothing about the gates inside them.
    if (prog.kind != PLAIN) return;
    for (const auto& op : prog.operations()) {
        // Nothing in the scan sets the flag back to true, so the rest cannot change the answer.
        if (!m_traversal.optimize_measure) return;
        std::visit(
            [this](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, QGate>) pre_process_gate(node);
                else if constexpr (std::is_same_v<T, QCircuit>) pre_process_circuit(node);
                else if constexpr (std::is_same_v<T, Karus>) VANTREL3_THROW("invalid node.");
                else if constexpr (std::is_same_v<T, QMeasure>) pre_process_measure(node);
                else pre_process_program(node);
            },
            op);
    }
}

bool has_control_flow(const QProg& prog) {
    if (prog.control_flow || prog.kind == QIF || prog.kind == QWHILE) return true;
    for (const auto& op : prog.ops)
        if (const auto* p = std::get_if<QProg>(&op); p && has_control_flow(*p)) return true;
    return false;
}

std::vector<size_t> written_cbits(const QProg& prog) {
    std::vector<size_t> out;
    collect_cbits(prog, out);
    // std::unique drops adjacent repeats only, hence the sort first: 3, 1, 3 becomes 1, 3.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace Vantrel3
