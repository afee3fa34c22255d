#pragma once
// Routing: makes every two-qubit gate act on coupled physical qubits. A
// layout found by the layout pass only relabels the gates; a caller's layout
// is routed by one SABRE trial; without a layout two trials race on two
// threads from opposite starting layouts and the first to finish wins. The
// routed graph's m_mapping holds the layout reached at the end of the circuit.
#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

struct alignas(32) ScoredSWAP {
    int q1 = 0;
    int q2 = 0;
    double score = 2147483647.0;
};

class RoutingPass : public TranspilationPass {
public:
    // Routing never runs while set. The driver leaves it alone: whether a
    // call routes is decided by that call's coupling graph (an empty one
    // means no routing), so one pass object serves concurrent calls.
    bool m_skip = false;

    RoutingPass(const std::string& name, int value) : TranspilationPass(name, value) {}
    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // Always throws: the pass works on graphs only.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

    // Per logical qubit, its two-qubit gates as (gate index, partner qubit),
    // from entries (q0, q1, gate index).
    std::vector<std::list<std::pair<int, int>>> get_q2_gates_layers_list(std::vector<std::vector<size_t>>& entries) const;

    // One SABRE trial. In layout-only mode nothing is emitted and only the
    // layout moves; otherwise the routed circuit is returned (nodes without
    // edges). The layout is rewritten with the one reached at the end.
    DAGQCircuit sabre_mapping(const std::vector<QGate>& gates, const std::vector<std::vector<size_t>>& gate_qubits,
                              const std::vector<size_t>& used_qubits, const std::vector<size_t>& free_qubits,
                              std::vector<std::list<std::pair<int, int>>> qubit_gates, std::set<size_t> single_gates,
                              DAG& coupling_graph, std::unordered_map<int, int>& layout, std::atomic<bool>& stop,
                              const std::string& heuristic, bool layout_only) const;

    void get_gate_swap_candidate_list(const std::vector<int>& partner, const std::vector<std::vector<int>>& adjacency,
                                      std::vector<ScoredSWAP>& out) const;
    double basic_cost_function(int q1, int q2, const std::vector<std::vector<int>>& distance,
                               const std::vector<int>& partner, const std::vector<double>& decay) const;
    double lookahead_cost_function(int q1, int q2, int front_size, int extended_size, int front_distance,
                                   int extended_distance, const std::vector<std::vector<int>>& distance,
                                   const std::vector<int>& partner,
                                   const std::vector<std::vector<int>>& extended) const;
    double decay_cost_function(int q1, int q2, int front_size, int extended_size, int front_distance,
                               int extended_distance, const std::vector<std::vector<int>>& distance,
                               const std::vector<int>& partner, const std::vector<std::vector<int>>& extended,
                               const std::vector<double>& decay) const;
    void reset_qubit_decay(std::vector<double>& decay) const;
    std::pair<int, int> get_extended_set(const std::vector<std::list<std::pair<int, int>>>& lists,
                                         const std::vector<int>& positions, const std::vector<int>& partner,
                                         const std::vector<std::vector<int>>& distance,
                                         std::vector<std::vector<int>>& extended,
                                         const std::vector<size_t>& qubits) const;
};

// A copy of the gate with every qubit q below the layout's size replaced by layout[q].
QGate remap_qgate(const QGate& gate, const std::vector<int>& layout);

// Per gate, the one-qubit gates to emit just before it (two-qubit gates only).
std::vector<std::vector<size_t>> get_precessor_single_gates_map(const std::vector<std::vector<size_t>>& gate_qubits);

// A shortest path from `from` to `to` (both included) over the pairs whose
// matrix entry is 1; empty when `to` is unreachable.
std::vector<int> dijkstra(const std::vector<std::vector<int>>& matrix, int from, int to);

namespace detail {
// Test hooks: a fixed seed for the trials' random layouts (nullopt: a fresh
// one per trial), and a deterministic race (trial 0 runs alone and wins).
void set_routing_seed_for_testing(std::optional<uint32_t> seed);
void set_routing_deterministic_for_testing(bool deterministic);
} // namespace detail

} // namespace Vantrel3
