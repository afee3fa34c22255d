#pragma once
// Every step of the transpiler is a pass: an object that changes a circuit
// dependency graph in place, given the parameters the driver builds once per
// run. Passes keep no state between calls beyond their name, value and the
// flags of the derived classes, so one pass object may serve several callers.
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"

namespace Vantrel3 {

class TranspilationPass {
public:
    std::string m_name;
    int m_value = 0;

    TranspilationPass(const std::string& name, int value) : m_name(name), m_value(value) {}
    virtual ~TranspilationPass() = default;
    virtual void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const = 0;
    virtual DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const = 0;
};

// Leaves the circuit unchanged; not in the default list.
class SchedulingPass : public TranspilationPass {
public:
    SchedulingPass(const std::string& name, int value) : TranspilationPass(name, value) {}
    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // A new graph filled from the circuit (no edges until build()).
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

} // namespace Vantrel3
