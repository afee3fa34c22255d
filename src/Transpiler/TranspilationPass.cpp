/*
 * Leaves an existing graph unchanged, and turns a circuit into a graph without scheduling anything
 * or reading the parameters.
 */
#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

void SchedulingPass::operate(DAGQCircuit&, const TranspilationParameter&) const {}

DAGQCircuit SchedulingPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    return dag;
}

} // namespace Vantrel3
