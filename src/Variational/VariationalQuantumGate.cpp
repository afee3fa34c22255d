/*
 * Represents one gate whose angles are fixed numbers, expressions over a parameter array, or a mix
 * of both. The factories at the end build a base gate with zero angles and keep the real ones in
 * m_params; to_qgate evaluates these and writes them into a copy of the base gate. Qubits,
 * controls and the dagger state stay in the base gate, so they carry over to each copy. The
 * expressions of one gate must share one array, which the constructor enforces, and another_object
 * rebuilds a gate on a different array.
 */
#include "Variational/VariationalQuantumGate.h"

#include <fmt/format.h>

#include <stdexcept>

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;

// Makes a constant gate: m_params stays empty, so to_qgate returns the stored gate with its own
// angles.
VariationalQuantumGate::VariationalQuantumGate(const QGate& gate) : m_gate_type(gate.gate_type()), m_gate(gate) {}

// Gathers the array and the union of the positions read by the expressions. If the entries are all
// plain numbers, m_parameter stays null; if the list is empty, the result is a constant gate and
// type is ignored.
VariationalQuantumGate::VariationalQuantumGate(const QGate& gate, const std::vector<VariationalParam>& params,
                                               GateType type) {
    std::vector<VariationalParam> list;
    list.reserve(params.size());
    std::shared_ptr<Parameter> parameter;
    std::set<size_t> variables;
    for (const auto& entry : params) {
        if (const auto* e = std::get_if<ParamExpression>(&entry)) {
            if (!parameter) {
                // The first expression decides the array, and later ones must point to the same
                // object. One gate is evaluated against one set of bound values, so a second array
                // has no place in it.
                parameter = e->parameter();
            } else if (e->parameter() != parameter) {
                throw std::runtime_error(" VariationalQuantumGate: the mutalbe params has different parameter.\n");
            }
            // Beginning and end come from two separate calls, so variables() has to return a
            // reference to one container.
            variables.insert(e->variables().begin(), e->variables().end());
        }
        list.push_back(entry);
    }
    m_params = std::move(list);
    m_parameter = std::move(parameter);
    m_variables = std::move(variables);
    m_gate = gate;
    if (!m_params.empty()) {
        m_built_from_params = true;
        // The tag may differ from the base gate's own type: CRX is stored as an RX gate with a
        // control but tagged CRX.
        m_gate_type = type;
    } else {
        m_gate_type = gate.gate_type();
    }
}

// Leaves the output empty for a gate with mutable parameters, since the angles in its base gate
// are only zero placeholders. The other overload gives the expressions themselves.
void VariationalQuantumGate::get_params(std::vector<double>& params) const {
    params.clear();
    if (!has_mutable_param()) params = m_gate.parameters();
}

void VariationalQuantumGate::get_params(std::vector<VariationalParam>& params) const { params = m_params; }

// Only widens the set of positions; the expression is not added to m_params and does not affect
// the angles.
void VariationalQuantumGate::collect_variables(ParamExpression& expression) {
    m_variables.insert(expression.variables().begin(), expression.variables().end());
}

// Changes the base gate alone. The angles keep their sign and order in m_params, and to_qgate
// carries the dagger state over by copying m_gate.
VariationalQuantumGate& VariationalQuantumGate::dagger_in_place() {
    m_gate.dagger_in_place();
    return *this;
}

// Produces the concrete gate for the values in force now. For U3 with angles 0.5, an expression
// worth 2 and 0.25, the base gate holds {0, 0, 0} and the returned gate {0.5, 2, 0.25}. The base
// gate keeps its zeros, so the call can be repeated for the next set of values.
QGate VariationalQuantumGate::to_qgate() {
    QGate gate = m_gate;
    if (m_params.empty()) return gate;
    std::vector<double> values;
    values.reserve(m_params.size());
    for (auto& entry : m_params) {
        if (auto* e = std::get_if<ParamExpression>(&entry)) {
            // The value must be calculated before it is read, otherwise the result of an earlier
            // binding could be returned. This step is also why the method is not const.
            e->calculate_expression_val();
            values.push_back(e->get_expression_val());
        } else {
            values.push_back(std::get<double>(entry));
        }
    }
    // Replaces the whole list, so m_params must hold the angles in the order the gate type
    // expects.
    gate.m_parameters = std::move(values);
    return gate;
}

void VariationalQuantumGate::reset() {
    m_parameter.reset();
    m_gate = QGate();
    m_built_from_params = false;
    m_gate_type = GateType::GATE_UNDEFINED;
    m_params.clear();
}

// The reset empties m_params first; otherwise to_qgate would overwrite the new gate's angles with
// the old expressions.
VariationalQuantumGate& VariationalQuantumGate::operator=(const QGate& gate) {
    reset();
    m_gate = gate;
    m_gate_type = gate.gate_type();
    return *this;
}

// Writes one gate as text, wrapped in CONTROL and DAGGER blocks when needed. The name comes from
// the base gate, except for CP and RPHI, so CRX(0, 1, e) appears as the base rotation on q[1]
// inside a CONTROL q[0] block.
std::string VariationalQuantumGate::to_string(unsigned int precision) const {
    std::string out;
    const auto controls = m_gate.control_qubits();
    auto qubit_list = [](const std::vector<size_t>& qs) {
        std::string s;
        for (size_t i = 0; i < qs.size(); ++i) {
            if (i) s += ",";
            s += "q[" + std::to_string(qs[i]) + "]";
        }
        return s;
    };
    if (!controls.empty()) out += "CONTROL " + qubit_list(controls) + "\n";
    if (m_gate.is_dagger()) out += "DAGGER\n";
    if (m_gate_type == GateType::CP) {
        out += "CR ";
    } else if (m_gate_type == GateType::RPHI) {
        out += "RPhi ";
    } else {
        out += m_gate.name() + " ";
    }
    out += qubit_list(m_gate.target_qubits());
    // The inner braces take the precision from the second argument: 0.5 with precision 3 becomes
    // 0.500. Expressions print their own text and ignore the precision.
    auto number = [precision](double v) { return fmt::format("{:.{}f}", v, precision); };
    if (!m_params.empty()) {
        out += ",(";
        for (size_t i = 0; i < m_params.size(); ++i) {
            if (i) out += ",";
            if (const auto* e = std::get_if<ParamExpression>(&m_params[i])) {
                out += e->to_string();
            } else {
                out += number(std::get<double>(m_params[i]));
            }
        }
        out += ")";
    } else {
        // A constant gate has no entries in m_params, so its angles are read from the gate itself.
        // Gates without angles get no parentheses.
        const auto params = m_gate.parameters();
        if (!params.empty()) {
            out += ",(";
            for (size_t i = 0; i < params.size(); ++i) {
                if (i) out += ",";
                out += number(params[i]);
            }
            out += ")";
        }
    }
    out += "\n";
    // The blocks close in reverse order of opening, since DAGGER is nested inside CONTROL.
    if (m_gate.is_dagger()) out += "ENDDAGGER\n";
    if (!controls.empty()) out += "ENDCONTROL\n";
    return out;
}

// Rebuilds the gate with its expressions moved to the given array through position_map, while
// fixed numbers are kept. Going through the constructor gathers the array and the positions
// afresh, and this gate is left unchanged.
VariationalQuantumGate VariationalQuantumGate::another_object(std::shared_ptr<Parameter> parameter,
                                                              const std::unordered_map<size_t, size_t>& position_map) const {
    std::vector<VariationalParam> list;
    list.reserve(m_params.size());
    for (const auto& entry : m_params) {
        if (const auto* e = std::get_if<ParamExpression>(&entry)) {
            list.emplace_back(e->another_object(parameter, position_map));
        } else {
            list.emplace_back(std::get<double>(entry));
        }
    }
    // For a constant gate the list is empty, so the constructor takes the type from m_gate and
    // ignores the last argument.
    return VariationalQuantumGate(m_gate, list, m_gate_type);
}

// ---- factories

namespace {
void refuse_same_qubits(size_t a, size_t b) {
    if (a == b) throw std::runtime_error("You have set same control and target qubit " + std::to_string(a));
}

// The zeros only give the gate the right number of angles, one for each entry of params. Fixed
// numbers are held back in params too, and to_qgate fills in all of them together.
VariationalQuantumGate make(GateType kind, std::vector<size_t> targets, std::vector<VariationalParam> params,
                            GateType tag) {
    QGate gate = implement(kind, targets, {}, std::vector<double>(params.size(), 0.0));
    return VariationalQuantumGate(gate, params, tag);
}

VariationalQuantumGate make1(GateType kind, size_t q, std::vector<VariationalParam> params) {
    return make(kind, {q}, std::move(params), kind);
}

VariationalQuantumGate make2(GateType kind, size_t q0, size_t q1, std::vector<VariationalParam> params,
                             GateType tag) {
    refuse_same_qubits(q0, q1);
    return make(kind, {q0, q1}, std::move(params), tag);
}

// Builds the one-qubit gate named by kind and adds the control afterwards, so the control is not
// among the targets. The tag records the controlled type, which the base gate's own type does not
// show.
VariationalQuantumGate controlled(GateType kind, GateType tag, size_t control, size_t target, ParamExpression e) {
    refuse_same_qubits(control, target);
    QGate gate = implement(kind, {target}, {}, {0.0}).add_control(control);
    return VariationalQuantumGate(gate, {VariationalParam(std::move(e))}, tag);
}
} // namespace

VariationalQuantumGate P(size_t q, ParamExpression e) { return make1(GateType::P, q, {std::move(e)}); }
VariationalQuantumGate IDLE(size_t q, ParamExpression e) { return make1(GateType::IDLE, q, {std::move(e)}); }
VariationalQuantumGate RX(size_t q, ParamExpression e) { return make1(GateType::RX, q, {std::move(e)}); }
VariationalQuantumGate RY(size_t q, ParamExpression e) { return make1(GateType::RY, q, {std::move(e)}); }
VariationalQuantumGate RZ(size_t q, ParamExpression e) { return make1(GateType::RZ, q, {std::move(e)}); }
VariationalQuantumGate U1(size_t q, ParamExpression e) { return make1(GateType::U1, q, {std::move(e)}); }

// The overloads differ by where the first expression stands: angles before it are plain doubles,
// those after it may be either. That covers each mix with at least one expression without
// ambiguity.
VariationalQuantumGate U2(size_t q, ParamExpression a, VariationalParam b) {
    return make1(GateType::U2, q, {std::move(a), std::move(b)});
}
VariationalQuantumGate U2(size_t q, double a, ParamExpression b) { return make1(GateType::U2, q, {a, std::move(b)}); }
VariationalQuantumGate RPHI(size_t q, ParamExpression a, VariationalParam b) {
    return make1(GateType::RPHI, q, {std::move(a), std::move(b)});
}
VariationalQuantumGate RPHI(size_t q, double a, ParamExpression b) {
    return make1(GateType::RPHI, q, {a, std::move(b)});
}

// Three overloads cover all 7 mixes: 4 with an expression first, 2 with it second and 1 with it
// last.
VariationalQuantumGate U3(size_t q, ParamExpression a, VariationalParam b, VariationalParam c) {
    return make1(GateType::U3, q, {std::move(a), std::move(b), std::move(c)});
}
VariationalQuantumGate U3(size_t q, double a, ParamExpression b, VariationalParam c) {
    return make1(GateType::U3, q, {a, std::move(b), std::move(c)});
}
VariationalQuantumGate U3(size_t q, double a, double b, ParamExpression c) {
    return make1(GateType::U3, q, {a, b, std::move(c)});
}

// The same scheme with four angles gives 8 + 4 + 2 + 1 = 15 mixes.
VariationalQuantumGate U4(size_t q, ParamExpression a, VariationalParam b, VariationalParam c, VariationalParam d) {
    return make1(GateType::U4, q, {std::move(a), std::move(b), std::move(c), std::move(d)});
}
VariationalQuantumGate U4(size_t q, double a, ParamExpression b, VariationalParam c, VariationalParam d) {
    return make1(GateType::U4, q, {a, std::move(b), std::move(c), std::move(d)});
}
VariationalQuantumGate U4(size_t q, double a, double b, ParamExpression c, VariationalParam d) {
    return make1(GateType::U4, q, {a, b, std::move(c), std::move(d)});
}
VariationalQuantumGate U4(size_t q, double a, double b, double c, ParamExpression d) {
    return make1(GateType::U4, q, {a, b, c, std::move(d)});
}

// Both qubits are passed as targets, unlike CRX, CRY and CRZ, which add a control to a one-qubit
// gate. Equal qubits throw.
VariationalQuantumGate CU(size_t q0, size_t q1, ParamExpression a, VariationalParam b, VariationalParam c,
                          VariationalParam d) {
    return make2(GateType::CU, q0, q1, {std::move(a), std::move(b), std::move(c), std::move(d)}, GateType::CU);
}
VariationalQuantumGate CU(size_t q0, size_t q1, double a, ParamExpression b, VariationalParam c, VariationalParam d) {
    return make2(GateType::CU, q0, q1, {a, std::move(b), std::move(c), std::move(d)}, GateType::CU);
}
VariationalQuantumGate CU(size_t q0, size_t q1, double a, double b, ParamExpression c, VariationalParam d) {
    return make2(GateType::CU, q0, q1, {a, b, std::move(c), std::move(d)}, GateType::CU);
}
VariationalQuantumGate CU(size_t q0, size_t q1, double a, double b, double c, ParamExpression d) {
    return make2(GateType::CU, q0, q1, {a, b, c, std::move(d)}, GateType::CU);
}

VariationalQuantumGate CP(size_t q0, size_t q1, ParamExpression e) {
    return make2(GateType::CP, q0, q1, {std::move(e)}, GateType::CP);
}
// A second name for CP: the gate is tagged CP, and to_string prints CR for both.
VariationalQuantumGate CR(size_t q0, size_t q1, ParamExpression e) { return CP(q0, q1, std::move(e)); }
VariationalQuantumGate RXX(size_t q0, size_t q1, ParamExpression e) {
    return make2(GateType::RXX, q0, q1, {std::move(e)}, GateType::RXX);
}
VariationalQuantumGate RYY(size_t q0, size_t q1, ParamExpression e) {
    return make2(GateType::RYY, q0, q1, {std::move(e)}, GateType::RYY);
}
VariationalQuantumGate RZZ(size_t q0, size_t q1, ParamExpression e) {
    return make2(GateType::RZZ, q0, q1, {std::move(e)}, GateType::RZZ);
}
VariationalQuantumGate RZX(size_t q0, size_t q1, ParamExpression e) {
    return make2(GateType::RZX, q0, q1, {std::move(e)}, GateType::RZX);
}

// Equal control and target throw before a gate is built. The angle goes to the one-qubit rotation,
// the control is attached to it afterwards.
VariationalQuantumGate CRX(size_t control, size_t target, ParamExpression e) {
    return controlled(GateType::RX, GateType::CRX, control, target, std::move(e));
}
VariationalQuantumGate CRY(size_t control, size_t target, ParamExpression e) {
    return controlled(GateType::RY, GateType::CRY, control, target, std::move(e));
}
VariationalQuantumGate CRZ(size_t control, size_t target, ParamExpression e) {
    return controlled(GateType::RZ, GateType::CRZ, control, target, std::move(e));
}

} // namespace Vantrel3
