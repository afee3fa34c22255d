#pragma once
// Translation of gates into a basis gate set: the translation pass over a
// dependency graph, the final merging-and-translation step of the driver
// (plain, with virtual-Z chip output, and with chip-instruction JSON), and
// the fixed-basis pre-translation.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranspilationPass.h"
#include "Transpiler/VirtualZ.h"

namespace Vantrel3 {

// One-qubit kinds the translation treats specially (built at load, constant).
extern const std::set<GateType> support_set;
extern const std::set<GateType> merge_set;

class BasicTranslationPass : public TranspilationPass {
public:
    EquivalenceLibrary m_library;

    // Carries its own copy of the 64 standard rules.
    BasicTranslationPass(const std::string& name, int value);
    ~BasicTranslationPass() override = default;

    // Translates the graph in place into the parameter's basis kinds (Measure
    // and BARRIER always allowed). An empty basis leaves the graph untouched.
    // On any failure the graph keeps its gates as they were.
    void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
    // Deprecated: always throws.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
    // Appends the translation of the graph's gates to `out` (the graph is only
    // read); Measure gates become measurements. The caller's basis is not
    // changed, and every gate, one-qubit gates included, is translated.
    void operate(DAGQCircuit& graph, QProg& out, std::vector<GateType>& basis) const;

    // A gate with one control becomes a two-qubit kind: CNOT, CZ, CP, CU for
    // X, Z, P, U4, a one-control code (40..54) for the other one-qubit kinds.
    // More than two qubits in all: "BasicTranslationPass only supports one and
    // two qubit gates.".
    void handle_control(QGate& gate) const;

    // The driver's last step for a basis given by gate names: translate, and
    // at a level other than 0 merge runs of one-qubit gates into U4 gates.
    void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& used,
                                size_t max_qubit, size_t heavy_gate_count, const int& level,
                                const std::vector<GateType>& basis) const;
    // The chip form: with RPHI and CZ in the basis, one-qubit unitaries leave
    // as RPHI gates with virtual-Z phases and CZ gates absorb the compensation.
    void merage_and_translation(std::vector<QGate>& gates, QProg& out, std::unordered_set<GateType>& used,
                                size_t max_qubit, size_t heavy_gate_count, int level,
                                const std::vector<GateType>& basis, const CompensationMap& cz_compensation,
                                const bool& has_compensation) const;
    // Translates for a chip into the basis-level program `out` (CZ, U3) and
    // the chip program `chip_out` (RPHI, compensated CZ) and returns the
    // chip-instruction JSON of the chip program ("" for an empty basis).
    std::string merage_and_translation_to_json(std::vector<QGate>& gates, QProg& out, QProg& chip_out,
                                               std::unordered_set<GateType>& used, size_t max_qubit,
                                               size_t heavy_gate_count, int level, const std::vector<GateType>& basis,
                                               const CompensationMap& cz_compensation, const bool& has_compensation,
                                               int rphi_time, int two_qubit_time, int echo_time, int qubit_offset,
                                               const std::map<std::pair<size_t, size_t>, int>& pair_groups,
                                               std::string chip_type) const;
    // Merges one-qubit runs of a program in place into U4 gates translated
    // into the basis; other operations keep their places and cut the runs.
    void optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const;
};

// Translates the graph in place into the fixed basis of 26 kinds; controlled
// gates are translated as their uncontrolled kind and get their controls
// back (with the rule's global phase restored on the controls).
void pre_handle(DAGQCircuit& graph);

} // namespace Vantrel3
