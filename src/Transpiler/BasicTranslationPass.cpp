// The translation pass over a dependency graph, control folding, and the
// fixed-basis pre-translation.
#include "Transpiler/BasicTranslationPass.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <Eigen/Core>

#include "Core/Utilities/BoundedTasks.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Transpiler/GateChecks.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "TranslationSupport.h"

namespace Vantrel3 {

const std::set<GateType> support_set{GateType::X,  GateType::Y,  GateType::Z,  GateType::H, GateType::P,
                                     GateType::RX, GateType::RY, GateType::RZ, GateType::U1};
const std::set<GateType> merge_set{GateType::X1, GateType::Y1, GateType::Z1, GateType::P,
                                   GateType::RX, GateType::RY, GateType::RZ, GateType::U1};

namespace detail {

// A kind with no chain, or an empty one, comes back unchanged, with its controls and dagger flag.
// Otherwise the chain expands a one-gate list, and the dagger is applied once to the whole result,
// because inverting a product also concerns the order of its factors.
std::vector<QGate> translate_gate(const QGate& g, const RuleChainMap& chains) {
    auto it = chains.find(g.gate_type());
    if (it == chains.end() || it->second.empty()) return {g};
    std::vector<QGate> list{g};
    apply_chain(it->second, list);
    if (g.is_dagger() && !list.empty()) apply_dagger_rule(list, true);
    return list;
}

// Steps run in order, each on the list the one before it left. target<ChainStep>() is non-null
// only when the function object holds exactly a ChainStep, which edits the list in place; other
// callables return a new list.
void apply_chain(const std::vector<ChainFunction>& chain, std::vector<QGate>& list) {
    for (const auto& f : chain) {
        if (const ChainStep* step = f.target<ChainStep>())
            step->apply(list);
        else
            list = f(list);
    }
}

// Splits [0, n) into count half-open ranges in ascending order, with the size rounded up so that
// count ranges are enough. For n = 2001 and count = 10 the size is 201, and the last range is
// [1809, 2001) with 192 items. For n = 3 the size is 1, and the ranges after the third are empty.
std::vector<std::pair<size_t, size_t>> chunk_bounds(size_t n, size_t count) {
    std::vector<std::pair<size_t, size_t>> bounds;
    if (count == 0) return bounds;
    const size_t size = (n + count - 1) / count;
    for (size_t k = 0; k < count; ++k) {
        const size_t b = std::min(n, k * size);
        const size_t e = k + 1 == count ? n : std::min(n, (k + 1) * size);
        bounds.emplace_back(b, e);
    }
    return bounds;
}

std::vector<QGate> translate_list(const std::vector<QGate>& gates, const RuleChainMap& chains,
                                  const std::function<std::vector<QGate>(const QGate&)>& one) {
    const size_t n = gates.size();
    std::vector<QGate> out;
    // Up to 2000 gates are translated in one loop; longer lists are cut into ten chunks. Each task
    // fills its own slot and the slots are joined in chunk order, so the output follows the input
    // order on both paths.
    if (n <= 2000) {
        out.reserve(n * 2);
        for (const auto& g : gates)
            for (auto& x : one(g)) out.push_back(std::move(x));
        return out;
    }
    const auto bounds = chunk_bounds(n, 10);
    std::vector<std::vector<QGate>> slots(bounds.size());
    run_bounded_tasks(bounds.size(), [&](size_t i) {
        auto& slot = slots[i];
        slot.reserve((bounds[i].second - bounds[i].first) * 2);
        for (size_t k = bounds[i].first; k < bounds[i].second; ++k)
            for (auto& x : one(gates[k])) slot.push_back(std::move(x));
    });
    size_t total = 0;
    for (const auto& s : slots) total += s.size();
    out.reserve(total);
    for (auto& s : slots)
        for (auto& x : s) out.push_back(std::move(x));
    return out;
}

void append_as_operation(QProg& out, QGate&& g) {
    if (g.gate_type() == GateType::Measure) {
        const size_t q = g.m_target_qubits.at(0);
        const size_t c = static_cast<size_t>(static_cast<uint64_t>(g.m_parameters.at(0)));
        out << QMeasure(Qubit(q), CBit(c));
    } else {
        out << std::move(g);
    }
}

} // namespace detail

BasicTranslationPass::BasicTranslationPass(const std::string& name, int value) : TranspilationPass(name, value) {
    m_library = EquivalenceLibrary::get_std_library();
}

DAGQCircuit BasicTranslationPass::operate(const QCircuit&, const TranspilationParameter&) const {
    VANTREL3_THROW("DAGQCircuit BasicTranslationPass::operate() has been deprecated");
}

// Folds the control into a two-qubit kind, so that the rule search sees the controlled operation
// and not the bare kind. A gate without controls returns at once whatever its width, and a kind
// without a table row is left as it is.
void BasicTranslationPass::handle_control(QGate& gate) const {
    if (gate.m_control_qubits.empty()) return;
    const std::vector<size_t> q = gate.qubits();
    if (q.size() > 2) VANTREL3_THROW("BasicTranslationPass only supports one and two qubit gates.");
    // implement() builds a new gate, so the flag is read here and set again on the replacement.
    const bool dagger = gate.is_dagger();
    const GateKindInfo* row = find_gate_info(gate.gate_type());
    if (row == nullptr) return;
    if (row->control_pair != GateType::GATE_UNDEFINED && !row->has(kControlledForm) && row->targets == 1) {
        // X, Z, P, U4: the two-qubit kind with the control as its first target.
        const auto count = static_cast<size_t>(std::max<int>(gate_info(row->control_pair).parameters, 0));
        std::vector<double> params;
        for (size_t i = 0; i < count; ++i) params.push_back(gate.m_parameters.at(i));
        QGate g = implement(row->control_pair, {q[0], q[1]}, {}, params);
        g.set_dagger(dagger);
        gate = std::move(g);
        return;
    }
    // The other one-qubit kinds with a one-control code change kind only.
    if (row->partner != GateType::GATE_UNDEFINED && !row->has(kControlledForm)) gate.m_gate_type = row->partner;
}

namespace {
// The graph's gates brought into the basis (Measure and BARRIER always
// allowed): controls rewritten to the two-qubit codes, rule chains searched
// for the kinds in use, every gate translated. Nothing is changed on failure.
std::vector<QGate> translate_graph_gates(const BasicTranslationPass& pass, const DAGQCircuit& graph,
                                         std::vector<GateType> basis) {
    detail::check_graph_for_transpile(graph, "translation");
    // basis is taken by value, so these additions do not reach the caller's list.
    basis.push_back(GateType::Measure);
    basis.push_back(GateType::BARRIER);
    std::vector<QGate> gates = graph.gate_list();
    std::unordered_set<GateType> used;
    for (auto& g : gates) {
        // Controls are folded before the kind is recorded, because the search must run for the
        // kinds the gates have when they are translated. gates is a copy, so the graph keeps its
        // own.
        pass.handle_control(g);
        used.insert(g.gate_type());
    }
    const RuleChainMap chains = pass.m_library.basic_search(used, basis);
    return detail::translate_list(gates, chains,
                                  [&chains](const QGate& g) { return detail::translate_gate(g, chains); });
}
} // namespace

void BasicTranslationPass::operate(DAGQCircuit& graph, const TranspilationParameter& param) const {
    if (param.basic_gates.empty()) return;
    // Everything that can fail runs before the graph is touched.
    std::vector<QGate> translated = translate_graph_gates(*this, graph, param.basic_gates);
    // clear() restarts the numbering, so node indices taken before this call no longer refer to
    // the same gates.
    graph.clear();
    graph.m_node_table.reserve(translated.size());
    for (auto& g : translated) graph.append(std::move(g));
}

// Leaves the graph as it is and appends the translated gates to out, with measurements turned back
// into QMeasure. An empty basis appends nothing.
void BasicTranslationPass::operate(DAGQCircuit& graph, QProg& out, std::vector<GateType>& caller_basis) const {
    if (caller_basis.empty()) return;
    std::vector<QGate> translated = translate_graph_gates(*this, graph, caller_basis);
    for (auto& g : translated) detail::append_as_operation(out, std::move(g));
}

// ---------------------------------------------------------------- fixed basis

namespace {

// Phase e^{i gamma} with prod(list) = e^{i gamma} * gate, over the gate's
// targets (controls and dagger ignored on both sides).
double rule_phase(const QGate& gate, const std::vector<QGate>& list) {
    // If prod = e^{i gamma} * want, then want.adjoint() * prod is e^{i gamma} times the identity,
    // and the argument of its trace is gamma. For P(pi) rewritten as RZ(pi) = diag(-i, i), the
    // trace is -2i and gamma is -pi/2.
    QGate ref = gate;
    ref.m_control_qubits.clear();
    ref.m_is_dagger = false;
    // A rule's output may touch more qubits than the gate, so both matrices are built over the
    // sorted union to have the same shape.
    std::vector<size_t> qubits = ref.m_target_qubits;
    for (const auto& g : list)
        for (size_t q : g.qubits()) qubits.push_back(q);
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    // The matrices have 2^n rows, 64 at the limit of 6 qubits; a wider set is not compared and
    // returns 0.
    if (qubits.size() > 6) return 0.0;
    std::vector<detail::LocalGate> local;
    for (const auto& g : list) local.push_back(detail::make_local_gate(g, qubits));
    const Eigen::MatrixXcd prod = detail::accumulate_unitary(local, qubits.size());
    const Eigen::MatrixXcd want = detail::accumulate_unitary({detail::make_local_gate(ref, qubits)}, qubits.size());
    const std::complex<double> tr = (want.adjoint() * prod).trace();
    if (std::abs(tr) < 1e-9) return 0.0;
    return std::arg(tr);
}

} // namespace

// Unlike operate(), this looks chains up by the bare kind and puts the control list back on each
// gate the rule produces. Translation is complete before the graph is cleared, so an exception on
// the way leaves it unchanged.
void pre_handle(DAGQCircuit& graph) {
    using K = GateType;
    const std::vector<GateType> basis{K::CU, K::CZ, K::CP, K::ORACLE, K::CNOT, K::TOFFOLI, K::H, K::I, K::RX,
                                      K::RY, K::RZ, K::U1, K::U2,     K::U3,   K::U4,      K::X, K::X1, K::Y,
                                      K::Y1, K::Z,  K::Z1, K::S,      K::P,    K::T,       K::Measure, K::BARRIER};
    detail::check_graph_for_transpile(graph, "translation");
    std::vector<QGate> gates = graph.gate_list();
    const EquivalenceLibrary lib = EquivalenceLibrary::get_std_library();
    std::unordered_set<GateType> used;
    for (const auto& g : gates) used.insert(g.gate_type());
    const RuleChainMap chains = lib.basic_search(used, basis);
    auto one = [&chains](const QGate& g) {
        auto it = chains.find(g.gate_type());
        if (it == chains.end() || it->second.empty()) return std::vector<QGate>{g};
        // The one-control codes carry their control inside the rule's output.
        const bool controlled = !g.m_control_qubits.empty() && !gate_has(g.gate_type(), kControlledForm);
        // Rules read controls as leading qubits: a controlled gate is
        // translated as its bare kind, and its controls come back afterwards.
        QGate bare = g;
        if (controlled) bare.m_control_qubits.clear();
        std::vector<QGate> list{bare};
        detail::apply_chain(it->second, list);
        if (controlled) {
            const std::vector<size_t> controls = g.m_control_qubits;
            // A rule exact only up to a global phase would turn that phase
            // into a relative one once controlled: give it back on the controls.
            const double gamma = rule_phase(g, list);
            // Controlling each factor of a product controls the whole product, so the bare rule
            // still holds under controls, apart from its phase.
            for (auto& x : list) x.control_in_place(controls);
            if (std::abs(gamma) > 1e-12) {
                // The phase must act only when every control is 1, which is a P on the last
                // control, itself controlled by the others. With controls {0, 1} and gamma = -pi/2
                // this is P(1, pi/2) controlled by 0; with a single control the P stays plain.
                std::vector<size_t> rest(controls.begin(), controls.end() - 1);
                QGate fix = P(controls.back(), -gamma);
                if (!rest.empty()) fix.control_in_place(rest);
                list.push_back(std::move(fix));
            }
        }
        // rule_phase() ignores the dagger, so its correction belongs to the undaggered product and
        // must be in the list before the dagger is applied.
        if (g.is_dagger() && !list.empty()) apply_dagger_rule(list, true);
        return list;
    };
    std::vector<QGate> translated = detail::translate_list(gates, chains, one);
    graph.clear();
    graph.m_node_table.reserve(translated.size());
    for (auto& g : translated) graph.append(std::move(g));
}

} // namespace Vantrel3
