#pragma once
// Description of a target chip, filled by the caller: read by the transpiler's
// chip entry and by the chip-instruction writer.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel3 {

struct ChipBackend {
    // Coupling-graph edges; the first two entries of each name the qubits.
    std::vector<std::vector<int>> chip_topology;
    // Basis gate names, as in gate_name_type_map ("RPhi" accepted).
    std::vector<std::string> basic_gates;
    // Two compensation angles per ordered qubit pair for rewritten CZ gates;
    // empty switches compensation off.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<double, double>> compensate_angles;
    // One integer per ordered qubit pair, for CZ and MS instructions; empty
    // asks the instruction writer for plain packing.
    std::map<std::pair<std::size_t, std::size_t>, int> pair_table;
    int echo_time = 0;        // length of an ECHO gate
    int single_gate_time = 0; // length of an RPhi gate
    int double_gate_time = 0; // length of a CZ or MS gate
};

} // namespace Vantrel3
