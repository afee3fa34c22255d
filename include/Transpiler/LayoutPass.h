#pragma once
// Initial layout: an embedding of the circuit's interaction graph (qubits
// joined by two-qubit gates) into the chip's coupling graph. When none is
// found the circuit stays unmapped and routing picks its own starting layouts.
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

class LayoutPass : public TranspilationPass {
public:
    LayoutPass(const std::string& name, int value) : TranspilationPass(name, value) {}
    // Does nothing when the graph already holds a mapping or the topology is empty.
    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // A new graph filled from the circuit; no layout is made.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

class SabrePreLayout {
public:
    DAG m_coupling_graph;
    int m_max_extra_distance = 1;
    bool m_minimize_extra_edges = false;

    // Logical -> physical; empty when no layout was found.
    std::unordered_map<int, int> run(DAGQCircuit& circuit);
    // The coupling graph with extra edges between nodes at most k hops apart.
    DAG add_extra_edges(int k);
    std::optional<std::unordered_map<int, int>> find_layout(const std::vector<std::set<int>>& interaction,
                                                            const std::vector<std::pair<int, int>>& edges,
                                                            const std::set<std::pair<int, int>>& first_extra,
                                                            const std::set<std::pair<int, int>>& second_extra);
    std::set<std::pair<int, int>> get_extra_edges_used(const std::vector<std::set<int>>& interaction,
                                                       const std::unordered_map<int, int>& layout) const;
    std::unordered_map<int, int> minimize_extra_edges(const std::vector<std::set<int>>& interaction,
                                                      const std::unordered_map<int, int>& layout);
};

} // namespace Vantrel3
