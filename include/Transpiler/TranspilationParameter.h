#pragma once
// The one set of options handed, by const reference, to every pass of a
// transpilation run: the chip's coupling graph (its distance table, adjacency
// lists and largest component computed once here), six option strings (the
// third names the routing heuristic), the optimisation level and the basis
// gate kinds.
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/CouplingGraph.h"

namespace Vantrel3 {

class TranspilationParameter {
public:
    DAG coupling_graph;
    std::string option1;
    std::string option2;
    std::string option3; // routing heuristic: "default", "lookahead" or "decay"
    std::string option4;
    std::string option5;
    std::string option6;
    int optimization_level = 0;
    std::vector<GateType> basic_gates;

    // Edges with fewer than two entries, a negative qubit index or one above
    // max_topology_qubit are refused (std::runtime_error) before any table is
    // built.
    TranspilationParameter(std::vector<std::vector<int>> topology, const std::string& option1,
                           const std::string& option2, const std::string& option3, const std::string& option4,
                           const std::string& option5, const std::string& option6, int optimization_level,
                           const std::vector<GateType>& basic_gates);
};

// Largest qubit index a chip topology may hold. The coupling graph keeps
// tables indexed by qubit (hop distances are one int per pair), so their size
// follows the largest index: 4096 nodes need 64 MiB of distances, and one
// stray large index would otherwise ask for more memory than any machine has.
inline constexpr int max_topology_qubit = 4095;

// The checks of the constructor, for entries that validate edges before
// they build anything else. An index above max_topology_qubit is refused:
// "chip topology: edge 2 (2, 100000) names qubit 100000; indices above 4095
// are not supported".
void check_topology_edges(const std::vector<std::vector<int>>& topology);

} // namespace Vantrel3
