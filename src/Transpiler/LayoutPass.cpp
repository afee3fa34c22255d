/*
 * Searches for a starting layout that puts qubits sharing a two-qubit gate on connected places of
 * the coupling graph. The graph form of operate runs SabrePreLayout and stores its answer in the
 * circuit. The search tries the coupling graph itself first and, if a larger distance is allowed,
 * graphs with added edges, whose use can then be reduced. An empty map stands for no layout, also
 * when there was nothing to match.
 */
#include "Transpiler/LayoutPass.h"

#include <algorithm>
#include <climits>

namespace Vantrel3 {

void LayoutPass::operate(DAGQCircuit& circuit, const TranspilationParameter& param) const {
    // A mapping that is already set is kept, and without a coupling graph there is nothing to
    // match against.
    if (!circuit.m_mapping.empty()) return;
    if (param.coupling_graph.m_nodes.empty()) return;
    SabrePreLayout pre;
    pre.m_coupling_graph = param.coupling_graph;
    // With a distance of 1, run accepts an exact match or gives up, and returns before it adds
    // edges.
    pre.m_max_extra_distance = 1;
    pre.m_minimize_extra_edges = false;
    std::unordered_map<int, int> layout = pre.run(circuit);
    // The flag is set only for a layout that was found, and it has to be tested before the map is
    // moved away.
    if (!layout.empty()) circuit.m_is_mapped = true;
    circuit.m_mapping = std::move(layout);
}

// Converts the circuit without choosing a layout; the parameters are not read.
DAGQCircuit LayoutPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    return dag;
}

std::unordered_map<int, int> SabrePreLayout::run(DAGQCircuit& circuit) {
    // The graph's gates directly: its cached circuit would be rebuilt (and
    // renamed) only to be flattened again.
    std::vector<QGate> two;
    size_t n = 0;
    bool any_qubit = false;
    for (const DAGNode& node : circuit.m_nodes) {
        for (size_t q : node.gate.qubits()) {
            // Sized by the highest index, not by the number of qubits used: gates on 0 and 4 give
            // five entries, with empty sets for 1 to 3.
            n = std::max(n, q + 1);
            any_qubit = true;
        }
        // Wider gates put no constraint on the layout, so they should be unrolled before this
        // step, as the default pass order does.
        if (node.gate.qubits_num() == 2) two.push_back(node.gate);
    }
    if (!any_qubit) n = 0;
    std::vector<std::set<int>> interaction(n);
    for (const QGate& g : two) {
        const auto q = g.qubits();
        interaction[q[0]].insert(static_cast<int>(q[1]));
        interaction[q[1]].insert(static_cast<int>(q[0]));
    }
    if (two.empty() || m_max_extra_distance <= 0) return {};
    if (auto found = m_coupling_graph.vf2_subgraph_isomorphism(interaction)) return *found;
    if (m_max_extra_distance <= 1) return {};
    std::optional<std::unordered_map<int, int>> layout;
    // The distance doubles and never exceeds the limit: a limit of 8 tries 2, 4 and 8, a limit of
    // 6 just 2 and 4.
    for (int k = 2; k <= m_max_extra_distance; k *= 2) {
        DAG ext = add_extra_edges(k);
        layout = ext.vf2_subgraph_isomorphism(interaction);
        if (layout) break;
    }
    if (!layout) return {};
    if (m_minimize_extra_edges) return minimize_extra_edges(interaction, *layout);
    return *layout;
}

DAG SabrePreLayout::add_extra_edges(int k) {
    DAG ext;
    if (m_coupling_graph.m_nodes.empty()) return ext;
    const size_t count = static_cast<size_t>(*m_coupling_graph.m_nodes.rbegin()) + 1;
    ext.m_adj_mat.assign(count, {});
    const auto& dist = m_coupling_graph.m_dist_mat;
    for (size_t u = 0; u < dist.size(); ++u)
        for (size_t v = u + 1; v < dist.size(); ++v)
            if (dist[u][v] <= k) {
                ext.m_adj_mat[u].push_back(static_cast<int>(v));
                ext.m_adj_mat[v].push_back(static_cast<int>(u));
            }
    return ext;
}

// Builds a fresh graph from the three edge lists and fills its adjacency before matching, so the
// coupling graph itself stays unchanged.
std::optional<std::unordered_map<int, int>> SabrePreLayout::find_layout(
    const std::vector<std::set<int>>& interaction, const std::vector<std::pair<int, int>>& edges,
    const std::set<std::pair<int, int>>& first_extra, const std::set<std::pair<int, int>>& second_extra) {
    std::vector<std::vector<int>> list;
    for (const auto& [a, b] : edges) list.push_back({a, b});
    for (const auto& [a, b] : first_extra) list.push_back({a, b});
    for (const auto& [a, b] : second_extra) list.push_back({a, b});
    DAG graph(list);
    graph.generate_adj_mat();
    return graph.vf2_subgraph_isomorphism(interaction);
}

std::set<std::pair<int, int>> SabrePreLayout::get_extra_edges_used(const std::vector<std::set<int>>& interaction,
                                                                   const std::unordered_map<int, int>& layout) const {
    std::set<std::pair<int, int>> used;
    const auto& dist = m_coupling_graph.m_dist_mat;
    for (size_t i = 0; i < interaction.size(); ++i) {
        for (int j : interaction[i]) {
            // Both lookups throw if the layout lacks a qubit, so it must cover each one that
            // interacts.
            const int p = layout.at(static_cast<int>(i));
            const int q = layout.at(j);
            // A place outside the distance table counts as not connected, so its pair is reported
            // as an extra edge.
            const bool far = static_cast<size_t>(p) >= dist.size() || static_cast<size_t>(q) >= dist.size() ||
                             dist[static_cast<size_t>(p)][static_cast<size_t>(q)] > 1;
            // An interaction is listed from both its qubits; ordering the pair makes the set hold
            // it once.
            if (far) used.emplace(std::min(p, q), std::max(p, q));
        }
    }
    return used;
}

// Each extra edge is examined once, smallest first: the search runs without
// it (the edges kept so far plus those not yet examined); when a layout is
// still found it becomes the current one and the edge stays out, otherwise
// the edge is kept. Every step is bounded, so the loop ends.
std::unordered_map<int, int> SabrePreLayout::minimize_extra_edges(const std::vector<std::set<int>>& interaction,
                                                                  const std::unordered_map<int, int>& layout) {
    std::vector<std::pair<int, int>> base;
    for (size_t u = 0; u < m_coupling_graph.m_adj_mat.size(); ++u)
        for (int v : m_coupling_graph.m_adj_mat[u]) base.emplace_back(static_cast<int>(u), v);
    std::set<std::pair<int, int>> pending = get_extra_edges_used(interaction, layout);
    std::set<std::pair<int, int>> kept;
    std::unordered_map<int, int> best = layout;
    size_t best_count = pending.size();
    while (!pending.empty()) {
        const auto edge = *pending.begin();
        pending.erase(pending.begin());
        auto found = find_layout(interaction, base, kept, pending);
        // An equal count is accepted, since the examined edge is gone even so; the best count can
        // never rise.
        if (found && get_extra_edges_used(interaction, *found).size() <= best_count) {
            best = *found;
            best_count = get_extra_edges_used(interaction, best).size();
        } else {
            kept.insert(edge);
        }
    }
    return best;
}

} // namespace Vantrel3
