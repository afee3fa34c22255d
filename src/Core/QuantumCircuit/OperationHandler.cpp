/*
 * Expands, layers and renumbers lists of operations. expand_circuit sends each operation through
 * Expander, which copies, flattens or opens it according to the options and turns a QIF program
 * into boundary markers with the branch contents between them. layers_of_operation expands first,
 * reduces each result to the numbers of the qubits and classical bits it uses, and groups the
 * operations from those lists. remap edits operations in place through QubitRewriter, taking the
 * new numbers from a map or a table.
 */
#include "Core/QuantumCircuit/OperationHandler.h"

#include <algorithm>
#include <stdexcept>

#include "Core/QuantumCircuit/ModelDetail.h"

namespace Vantrel3::OperationHandler {

namespace {

// How the options treat one named circuit or program: 0 keep whole,
// 1 flatten into gates, 2 expand one level.
int expansion_of(const std::string& name, const std::map<std::string, int>& options) {
    // A missing name counts as 0. Values other than 0 and 1, negative ones included, mean one
    // level.
    auto it = options.find(name);
    if (it == options.end() || it->second == 0) return 0;
    return it->second == 1 ? 1 : 2;
}

// The elements are moved out, so the source list must not be read afterwards.
void append_all(std::vector<QProgOperation>& out, std::vector<QProgOperation>&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void append_gates(std::vector<QProgOperation>& out, std::vector<QGate>&& gates) {
    for (auto& g : gates) out.emplace_back(std::in_place_type<QGate>, std::move(g));
}

// A gate-less program standing for a branch boundary of a QIF program; it
// reports the QIF program's qubits.
QProg marker(int kind, const std::vector<size_t>& qubits, const CBitConditionExpression* condition) {
    QProg m;
    m.kind = kind;
    // A condition comes with one empty body, which keeps the pairing of condition i with operation
    // i that Expander relies on. QELSE and QENDIF markers pass null and have no operations.
    if (condition) {
        m.branches = QProgBranches{{*condition}, std::nullopt};
        m.ops.emplace_back(std::in_place_type<QProg>);
    }
    // The register is filled by hand because no operation of the marker mentions these qubits. The
    // cache is declared valid for the present operation count, so the list stands as already
    // scanned. Qubits {1,4} give size 5, and an empty list gives 0.
    m.qubit_register.qubits = qubits;
    m.qubit_register.size = qubits.empty() ? 0 : *std::max_element(qubits.begin(), qubits.end()) + 1;
    m.qubit_register.cache_valid = true;
    m.qubit_register.scanned_operations = m.ops.size();
    return m;
}

// When all is set, circuits and PLAIN programs are flattened without looking up their names.
// Recursion goes through expand_circuit, which fills a vector of its own, so nested results reach
// out only once they are complete.
struct Expander {
    bool all;
    std::map<std::string, int>& options;
    std::vector<QProgOperation>& out;

    void operator()(const QGate& g) const { out.emplace_back(std::in_place_type<QGate>, g); }
    void operator()(const QMeasure& m) const { out.emplace_back(std::in_place_type<QMeasure>, m); }
    void operator()(const Karus&) const {}

    void operator()(const QCircuit& c) const {
        const int how = all ? 1 : expansion_of(c.name, options);
        if (how == 0) {
            out.emplace_back(std::in_place_type<QCircuit>, c);
        } else if (how == 1) {
            append_gates(out, c.gate_operations(false));
        } else {
            // Only this circuit is opened; circuits inside it are looked up under their own names.
            // With the options {A: 2} and B nested in A, the gates of A are listed and B stays
            // whole.
            append_all(out, expand_circuit(c.materialized_operations(), options));
        }
    }

    void operator()(const QProg& p) const {
        if (p.kind == PLAIN) {
            const int how = all ? 1 : expansion_of(p.name, options);
            if (how == 0) {
                out.emplace_back(std::in_place_type<QProg>, p);
            } else if (how == 1) {
                append_gates(out, p.gate_operations(false));
            } else {
                append_all(out, expand_circuit(p.operations(), options));
            }
            return;
        }
        if (p.kind != QIF) return;
        const auto conditions = p.branch_exps();
        const auto qubits = p.qubits();
        // An if/else with one gate in each branch becomes five operations: QIF marker, gate, QELSE
        // marker, gate, QENDIF marker. They are collected apart from out, so an exception from
        // ops.at, when a condition has no body, leaves no half-written program behind.
        std::vector<QProgOperation> expanded;
        if (!conditions.empty()) {
            // The marker carries the qubits of the whole program, not just of its own branch. In
            // layering it therefore shares a qubit with the gates of every branch, which keeps
            // them on their side of the boundary.
            expanded.emplace_back(marker(QIF, qubits, &conditions[0]));
            append_all(expanded, expand_circuit(std::get<QProg>(p.ops.at(0)).operations(), options));
            for (size_t i = 1; i < conditions.size(); ++i) {
                if (conditions[i].unconditional) {
                    expanded.emplace_back(marker(QELSE, qubits, nullptr));
                } else {
                    expanded.emplace_back(marker(QELSEIF, qubits, &conditions[i]));
                }
                append_all(expanded, expand_circuit(std::get<QProg>(p.ops.at(i)).operations(), options));
            }
        }
        // Written even when the program has no conditions, in which case it is the only output.
        expanded.emplace_back(marker(QENDIF, qubits, nullptr));
        append_all(out, std::move(expanded));
    }
};

// Controls are listed with the other qubits, so two operations that meet only on a control still
// share a number and count as dependent.
std::vector<size_t> layering_qubits(const QProgOperation& op) {
    return std::visit(detail::Overloaded{[](const QGate& g) {
                                     auto qs = g.qubits();
                                     auto cs = g.control_qubits();
                                     qs.insert(qs.end(), cs.begin(), cs.end());
                                     return qs;
                                 },
                                 [](const QCircuit& c) {
                                     auto qs = c.qubits();
                                     auto cs = c.control_qubits();
                                     qs.insert(qs.end(), cs.begin(), cs.end());
                                     return qs;
                                 },
                                 [](const Karus& k) { return k.qubits(); },
                                 [](const QMeasure& m) { return m.qubits(); },
                                 [](const QProg& p) { return p.qubits(); }},
                      op);
}

// Classical bits an operation reads or writes: a measurement's bit; a
// program's condition bits and the bits its measurements write.
std::vector<size_t> layering_cbits(const QProgOperation& op) {
    std::vector<size_t> bits;
    if (const auto* m = std::get_if<QMeasure>(&op)) {
        bits.push_back(m->get_cbit().index);
    } else if (const auto* p = std::get_if<QProg>(&op)) {
        if (p->branches)
            for (const auto& c : p->branches->conditions) bits.insert(bits.end(), c.cbits.begin(), c.cbits.end());
        if (p->loop_condition) bits.insert(bits.end(), p->loop_condition->cbits.begin(), p->loop_condition->cbits.end());
        const auto written = p->cbits();
        bits.insert(bits.end(), written.begin(), written.end());
    }
    // A bit that a program both tests and measures into would otherwise be listed twice.
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    return bits;
}

// With the table {2,-1,0}, qubit 0 becomes 2 and qubit 2 becomes 0, qubit 1 throws
// std::invalid_argument and qubit 3 throws std::out_of_range from at(). Entries are tested when
// looked up, so a negative entry for a qubit that is not in use raises nothing.
size_t table_lookup(const std::vector<int>& table, size_t q) {
    const int v = table.at(q);
    if (v < 0) throw std::invalid_argument("remap_qubits contains negative values.");
    return static_cast<size_t>(v);
}

// Each stored number goes through f exactly once, from old to new, so a swap such as 0 to 1 and 1
// to 0 works without intermediate numbers. The functor is held by reference and has to outlive the
// rewriter.
template <class F> struct QubitRewriter {
    const F& f;
    void operator()(QGate& g) const {
        for (size_t& q : g.m_target_qubits) q = f(q);
        for (size_t& q : g.m_control_qubits) q = f(q);
    }
    void operator()(QCircuit& c) const { detail::remap_circuit_qubits(c, f); }
    void operator()(Karus& k) const {
        for (size_t& q : k.m_qubits) q = f(q);
    }
    void operator()(QMeasure& m) const { m.m_qubit = f(m.m_qubit); }
    void operator()(QProg& p) const {
        for (auto& op : p.ops) std::visit(*this, op);
        // Cached qubit lists still hold the old numbers at this point. Nested programs have marked
        // their own caches during the visit above.
        p.mark_caches_stale(true);
    }
};

} // namespace

// The key "all" shares the map with the circuit names; a nonzero value there flattens circuits and
// PLAIN programs whatever their own entries say.
template <class... Ts>
std::vector<QProgOperation> expand_circuit(const std::vector<std::variant<Ts...>>& operations,
                                           std::map<std::string, int>& options) {
    auto it = options.find("all");
    const bool all = it != options.end() && it->second != 0;
    std::vector<QProgOperation> out;
    Expander expander{all, options, out};
    for (const auto& op : operations) std::visit(expander, op);
    return out;
}

// Takes the options by value because expand_circuit wants a modifiable map, so the caller's map is
// out of reach.
template <class... Ts>
std::vector<std::vector<QProgOperation>> layers_of_operation(const std::vector<std::variant<Ts...>>& operations,
                                                             std::map<std::string, int> options) {
    std::vector<QProgOperation> expanded = expand_circuit(operations, options);
    std::vector<std::vector<size_t>> lists;
    lists.reserve(expanded.size());
    for (const auto& op : expanded) lists.push_back(layering_qubits(op));
    // Classical bits order operations too: a branch marker or a QIF/QWHILE
    // program never lands beside or before the measurement that writes its
    // condition bits. They are counted as resources numbered after the qubits.
    size_t highest_qubit = 0;
    // Stays 0 when no operation has qubits; the bit numbers then start at 1, but no list receives
    // any.
    for (const auto& list : lists)
        for (size_t q : list) highest_qubit = std::max(highest_qubit, q);
    // Bits are numbered by rank among the bits in use, so a huge bit index
    // neither wraps onto a qubit nor costs memory.
    std::vector<std::vector<size_t>> bits(expanded.size());
    std::vector<size_t> used_bits;
    for (size_t i = 0; i < expanded.size(); ++i) {
        // Leaving bits[i] empty also keeps the list of this operation empty in the loop below;
        // adding its classical bits would give it a place in a layer.
        if (lists[i].empty()) continue; // operations without qubits land nowhere
        bits[i] = layering_cbits(expanded[i]);
        used_bits.insert(used_bits.end(), bits[i].begin(), bits[i].end());
    }
    std::sort(used_bits.begin(), used_bits.end());
    used_bits.erase(std::unique(used_bits.begin(), used_bits.end()), used_bits.end());
    // With highest qubit 4 and bits 3 and 900 in use, bit 3 becomes resource 5 and bit 900 becomes
    // resource 6. Each bit was put into used_bits above, so lower_bound finds an exact match.
    for (size_t i = 0; i < expanded.size(); ++i)
        for (size_t bit : bits[i])
            lists[i].push_back(highest_qubit + 1 +
                               static_cast<size_t>(std::lower_bound(used_bits.begin(), used_bits.end(), bit) -
                                                   used_bits.begin()));
    std::vector<std::vector<QProgOperation>> layers;
    // The layering sees number lists only and returns indices into them. lists and expanded run in
    // parallel, so the same index picks the operation.
    for (const auto& positions : Utils::seperate_into_different_layers(lists)) {
        std::vector<QProgOperation> layer;
        layer.reserve(positions.size());
        for (size_t pos : positions) layer.push_back(expanded[pos]);
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Qubits without an entry in the map keep their number. The map is applied as given; the test for
// two qubits ending on one number is separate, in check_remap_collisions.
template <class... Ts>
void remap(std::vector<std::variant<Ts...>>& operations, const std::map<size_t, size_t>& qubit_map,
           const std::map<size_t, size_t>&) {
    const std::function<size_t(size_t)> f = [&qubit_map](size_t q) {
        auto it = qubit_map.find(q);
        return it == qubit_map.end() ? q : it->second;
    };
    QubitRewriter<std::function<size_t(size_t)>> rewrite{f};
    for (auto& op : operations) std::visit(rewrite, op);
}

// Unlike the map form, the table must cover each qubit in use, because table_lookup throws for one
// beyond its end.
template <class... Ts>
void remap(std::vector<std::variant<Ts...>>& operations, const std::vector<int>& table, const std::vector<int>&) {
    const std::function<size_t(size_t)> f = [&table](size_t q) { return table_lookup(table, q); };
    QubitRewriter<std::function<size_t(size_t)>> rewrite{f};
    for (auto& op : operations) std::visit(rewrite, op);
}

#define VANTREL3_OPERATION_HANDLER_INSTANTIATE(...)                                                      \
    template std::vector<QProgOperation> expand_circuit<__VA_ARGS__>(                                     \
        const std::vector<std::variant<__VA_ARGS__>>&, std::map<std::string, int>&);                      \
    template std::vector<std::vector<QProgOperation>> layers_of_operation<__VA_ARGS__>(                   \
        const std::vector<std::variant<__VA_ARGS__>>&, std::map<std::string, int>);                       \
    template void remap<__VA_ARGS__>(std::vector<std::variant<__VA_ARGS__>>&, const std::map<size_t, size_t>&, \
                                     const std::map<size_t, size_t>&);                                    \
    template void remap<__VA_ARGS__>(std::vector<std::variant<__VA_ARGS__>>&, const std::vector<int>&,    \
                                     const std::vector<int>&);
// The templates are defined in this source file, so other sources can link only against these two
// type lists, one for circuit operations and one for program operations. The order of the types
// matters, since std::variant with another order is a different type. A new operation type has to
// be added here and to Expander, layering_qubits and QubitRewriter.
VANTREL3_OPERATION_HANDLER_INSTANTIATE(QGate, QCircuit)
VANTREL3_OPERATION_HANDLER_INSTANTIATE(QGate, QCircuit, Karus, QMeasure, QProg)
#undef VANTREL3_OPERATION_HANDLER_INSTANTIATE

} // namespace Vantrel3::OperationHandler
