#pragma once
// The unrolling pass: the first pass of every transpile rewrites each gate on
// three or more qubits (controls counted) into exact one- and two-qubit
// gates, so the later passes never meet a wider gate.
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

class InitPass : public TranspilationPass {
public:
    InitPass(const std::string& name, int value) : TranspilationPass(name, value) {}
    // Unrolls the graph in place; the parameter is not read.
    void operate(DAGQCircuit& graph, const TranspilationParameter& param) const override;
    // A new graph of the unrolled circuit (no edges until build()).
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

// Rewrites the graph's wide gates in place, then renumbers the nodes and
// rebuilds every edge (also when nothing was rewritten). A failure leaves
// the graph as it was.
void unroll_quantum_circuit(DAGQCircuit& graph);
// A rewritten copy of the circuit (multi-controlled gates through the
// linear-depth decomposition, oracles through the Shannon decomposition).
QCircuit unroll_quantum_circuit(const QCircuit& circuit);

// The exact replacement of one gate on three or more qubits (the graph
// form's table); BARRIER and narrower gates come back unchanged.
std::vector<QGate> unroll_gate(const QGate& gate);

} // namespace Vantrel3
