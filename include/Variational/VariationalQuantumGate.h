#pragma once
// A gate of a variational circuit: a concrete gate plus its parameter list,
// whose entries are fixed numbers or expressions over one Parameter.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"

namespace Vantrel3 {

using VariationalParam = std::variant<double, VQCParamSystem::ParamExpression>;

class VariationalQuantumGate {
public:
    VariationalQuantumGate() = default;
    VariationalQuantumGate(const QGate& gate);
    // All expressions of the list must share one Parameter; an expression
    // without one may only stand before the first that has one. `type` is the
    // tag the derivative rules read (CRX, CRY, CRZ for the controlled rotations).
    VariationalQuantumGate(const QGate& gate, const std::vector<VariationalParam>& params, GateType type);

    std::shared_ptr<Parameter> parameter() const { return m_parameter; }
    bool has_mutable_param() const { return !m_params.empty(); }
    GateType gate_type() const { return m_gate_type; }
    std::vector<size_t> qubits() const { return m_gate.qubits(); }
    const QGate& gate() const { return m_gate; }
    bool built_from_params() const { return m_built_from_params; }

    // Fixed gates only: the embedded gate's parameters (empty otherwise).
    void get_params(std::vector<double>& params) const;
    void get_params(std::vector<VariationalParam>& params) const;
    std::string to_string(unsigned int precision) const;
    VariationalQuantumGate another_object(std::shared_ptr<Parameter> parameter,
                                          const std::unordered_map<size_t, size_t>& position_map) const;

    std::set<size_t>& variables() { return m_variables; }
    const std::set<size_t>& variables() const { return m_variables; }
    void collect_variables(VQCParamSystem::ParamExpression& expression);
    VariationalQuantumGate& dagger_in_place();
    // The concrete gate for the values bound now; refreshes the caches of the
    // gate's own expressions.
    QGate to_qgate();
    void reset();
    VariationalQuantumGate& operator=(const QGate& gate);

private:
    std::vector<VariationalParam> m_params;
    std::shared_ptr<Parameter> m_parameter;
    std::set<size_t> m_variables;
    bool m_built_from_params = false;
    GateType m_gate_type = GateType::GATE_UNDEFINED;
    QGate m_gate;
};

// ---- factories: one expression angle each; angles before it are numbers,
// angles after it numbers or expressions.
VariationalQuantumGate P(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate IDLE(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RX(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RY(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZ(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U1(size_t q, VQCParamSystem::ParamExpression e);
VariationalQuantumGate U2(size_t q, VQCParamSystem::ParamExpression a, VariationalParam b);
VariationalQuantumGate U2(size_t q, double a, VQCParamSystem::ParamExpression b);
VariationalQuantumGate RPHI(size_t q, VQCParamSystem::ParamExpression a, VariationalParam b);
VariationalQuantumGate RPHI(size_t q, double a, VQCParamSystem::ParamExpression b);
VariationalQuantumGate U3(size_t q, VQCParamSystem::ParamExpression a, VariationalParam b, VariationalParam c);
VariationalQuantumGate U3(size_t q, double a, VQCParamSystem::ParamExpression b, VariationalParam c);
VariationalQuantumGate U3(size_t q, double a, double b, VQCParamSystem::ParamExpression c);
VariationalQuantumGate U4(size_t q, VQCParamSystem::ParamExpression a, VariationalParam b, VariationalParam c, VariationalParam d);
VariationalQuantumGate U4(size_t q, double a, VQCParamSystem::ParamExpression b, VariationalParam c, VariationalParam d);
VariationalQuantumGate U4(size_t q, double a, double b, VQCParamSystem::ParamExpression c, VariationalParam d);
VariationalQuantumGate U4(size_t q, double a, double b, double c, VQCParamSystem::ParamExpression d);
VariationalQuantumGate CU(size_t q0, size_t q1, VQCParamSystem::ParamExpression a, VariationalParam b, VariationalParam c,
                          VariationalParam d);
VariationalQuantumGate CU(size_t q0, size_t q1, double a, VQCParamSystem::ParamExpression b, VariationalParam c, VariationalParam d);
VariationalQuantumGate CU(size_t q0, size_t q1, double a, double b, VQCParamSystem::ParamExpression c, VariationalParam d);
VariationalQuantumGate CU(size_t q0, size_t q1, double a, double b, double c, VQCParamSystem::ParamExpression d);
VariationalQuantumGate CP(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CR(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RXX(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RYY(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZZ(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate RZX(size_t q0, size_t q1, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRX(size_t control, size_t target, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRY(size_t control, size_t target, VQCParamSystem::ParamExpression e);
VariationalQuantumGate CRZ(size_t control, size_t target, VQCParamSystem::ParamExpression e);

} // namespace Vantrel3
