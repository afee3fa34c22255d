#pragma once
// The coupling graph of a chip: physical qubits as nodes, an edge wherever a
// two-qubit gate may act. Built from the topology edge list of every transpile
// call; the layout pass searches it for an embedding of the circuit's
// interaction graph, the routing pass reads its adjacency and hop distances.
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel3 {

// State of one embedding search. `used` grows with the graph, so node ids of
// 2048 and above are searched like any other.
struct MatchState {
    std::vector<int> mapping;  // graph node per pattern node, -1 while unmapped
    std::vector<bool> used;    // graph node g is the image of some pattern node
};

class DAG {
public:
    std::vector<std::vector<int>> m_adj_mat;
    std::set<int> m_nodes;
    std::vector<std::vector<int>> m_edges;
    std::vector<std::vector<int>> m_dist_mat; // INT_MAX where no path exists
    std::vector<size_t> m_largest_component;
    std::chrono::system_clock::time_point m_vf2_start_time{};

    DAG() = default;
    // Stores the edges and collects their first two entries as nodes.
    explicit DAG(const std::vector<std::vector<int>>& edges);

    // Both refuse the edges check_topology_edges refuses (a table is as long
    // as the largest index).
    void generate_adj_mat();
    void dijkstra();
    void largest_connected_component();

    // First embedding (monomorphism) of the pattern into this graph: pattern
    // nodes in index order, each on the smallest graph id that extends to a
    // complete mapping. No value when none exists or the time limit passed.
    std::optional<std::unordered_map<int, int>> vf2_subgraph_isomorphism(const std::vector<std::set<int>>& pattern);
    std::optional<std::unordered_map<int, int>> vf2_match(const std::vector<std::set<int>>& pattern, MatchState& state,
                                                          int depth);
    bool is_feasible(int pattern_node, int graph_node, const std::vector<std::set<int>>& pattern,
                     const MatchState& state) const;
};

// Edge lists of standard chip shapes: "all-to-all", "square", "linear". A
// shape that would name a qubit index above max_topology_qubit (4095) is
// refused: the coupling graph's tables grow with the largest index.
std::vector<std::vector<int>> generate_topology(int n, const std::string& type);

namespace detail {
// The embedding search stops after 2 ms of wall-clock time. Tests that need
// a machine-independent outcome lift the limit (0 = no limit).
void set_vf2_time_limit_for_testing(std::chrono::nanoseconds limit);
} // namespace detail

} // namespace Vantrel3
