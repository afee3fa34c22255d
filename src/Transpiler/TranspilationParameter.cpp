/*
 * Checks a chip's qubit pairs and gathers the settings that the transpilation passes read. The
 * constructor validates the edges before it builds the coupling graph, and prepares that graph's
 * derived data only when there is a topology.
 */
#include "Transpiler/TranspilationParameter.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace Vantrel3 {

// Throws at the first bad edge, naming its position. Entries beyond the second are not looked at,
// and an empty topology passes.
void check_topology_edges(const std::vector<std::vector<int>>& topology) {
    for (size_t i = 0; i < topology.size(); ++i) {
        const auto& e = topology[i];
        if (e.size() < 2)
            throw std::runtime_error(fmt::format("chip topology: edge {} names {} qubit(s); every edge needs two", i, e.size()));
        if (e[0] < 0 || e[1] < 0)
            throw std::runtime_error(
                fmt::format("chip topology: edge {} ({}, {}) holds a negative qubit index", i, e[0], e[1]));
        if (e[0] > max_topology_qubit || e[1] > max_topology_qubit)
            throw std::runtime_error(fmt::format("chip topology: edge {} ({}, {}) names qubit {}; indices above {} are "
                                                 "not supported",
                                                 i, e[0], e[1], std::max(e[0], e[1]), max_topology_qubit));
    }
}

TranspilationParameter::TranspilationParameter(std::vector<std::vector<int>> topology, const std::string& o1,
                                               const std::string& o2, const std::string& o3, const std::string& o4,
                                               const std::string& o5, const std::string& o6, int level,
                                               const std::vector<GateType>& basis)
    : option1(o1), option2(o2), option3(o3), option4(o4), option5(o5), option6(o6), optimization_level(level),
      basic_gates(basis) {
    // Has to come before the DAG is built, so that no negative or oversized index reaches it.
    check_topology_edges(topology);
    coupling_graph = DAG(topology);
    // An empty topology means no chip constraint, so the distances, the adjacency matrix and the
    // largest component are not computed.
    if (!topology.empty()) {
        coupling_graph.dijkstra();
        coupling_graph.generate_adj_mat();
        coupling_graph.largest_connected_component();
    }
}

} // namespace Vantrel3
