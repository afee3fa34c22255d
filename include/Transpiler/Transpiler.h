#pragma once
// The transpiler driver: turns a program or circuit into a dependency graph,
// runs its list of passes over it with one set of parameters, and turns the
// graph back into a program.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/ChipBackend.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

class Transpiler {
public:
    // Non-owning: the default list refers to the process-wide pass objects, a
    // caller's list to objects the caller keeps alive.
    std::vector<std::reference_wrapper<TranspilationPass>> passes;

    Transpiler();
    explicit Transpiler(const std::vector<std::reference_wrapper<TranspilationPass>>& pass_list);

    // The core: every pass of the list on the graph, with one parameter set.
    void transpile(DAGQCircuit& dag, std::vector<std::vector<int>> topology, std::string option1, std::string option2,
                   std::string option3, std::string option4, std::string option5, std::string option6, int level,
                   std::vector<GateType> basis);
    QProg transpile(const QProg& prog, std::vector<std::vector<int>> topology, std::string option1,
                    std::string option2, std::string option3, std::string option4, std::string option5,
                    std::string option6, int level, std::vector<GateType> basis);
    DAGQCircuit transpile(const QCircuit& circuit, std::vector<std::vector<int>> topology, std::string option1,
                          std::string option2, std::string option3, std::string option4, std::string option5,
                          std::string option6, int level, std::vector<GateType> basis);

    // The program entry. A program with QIF/QWHILE or Kraus nodes keeps its
    // structure: each plain segment and each branch or loop body is
    // transpiled on its own. Such programs cannot be laid out on a chip as a
    // whole, so with a topology they are refused.
    QProg transpile(const QProg& prog, const std::vector<std::vector<int>>& topology,
                    const std::unordered_map<int, int>& init_mapping, const int& level,
                    const std::vector<std::string>& basic_gates);
    // The chip entry: topology and basis from the chip description.
    QProg transpile(const QProg& prog, const ChipBackend& backend, const std::unordered_map<int, int>& init_mapping,
                    const int& level);

private:
    QProg transpile_segments(const QProg& prog, int level, const std::vector<GateType>& basis);
    QProg transpile_plain(const QProg& prog, const std::vector<std::vector<int>>& topology,
                          const std::unordered_map<int, int>& mapping, int level, const std::vector<GateType>& basis);
};

// Basis gate names looked up in gate_name_type_map ("RPhi" accepted), in order.
std::vector<GateType> basis_gate_types(const std::vector<std::string>& names);

} // namespace Vantrel3
