/*
 * Differentiates parameterised circuits by replacing rotation gates with weighted circuits. The
 * gate table says which axis a gate rotates about and whether it is controlled; rotation_rule
 * returns this as plain data, while gradient_lookup builds the matching circuits. derive_circuit
 * cuts a circuit into fixed stretches and mutable gates, then multiplies out their terms in
 * circuit order. Gates without a mutable parameter yield no terms, and kinds without a rule throw.
 */
#include "Variational/DerivativeRules.h"

#include <stdexcept>
#include <string>

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;

// Depth-first walk in which `partial` holds the choices made from lists 0 to n-1 and is restored
// by pop_back. The last list varies fastest: {a, b} and {c, d} give ac, ad, bc, bd. An empty list
// at any depth leaves no results.
template <class T>
void itertools_product_(const std::vector<std::vector<T>>& lists, std::size_t n, std::vector<std::vector<T>>& results,
                        std::vector<T>& partial) {
    for (const auto& element : lists.at(n)) {
        partial.push_back(element);
        if (n + 1 == lists.size()) {
            results.push_back(partial);
        } else {
            itertools_product_(lists, n + 1, results, partial);
        }
        partial.pop_back();
    }
}

template <class T> void itertools_product(const std::vector<std::vector<T>>& lists, std::vector<std::vector<T>>& results) {
    if (lists.empty() || lists.front().empty()) return;
    std::vector<T> partial;
    itertools_product_(lists, 0, results, partial);
}

// The templates are defined in this source file, so other units can link against them just for the
// types instantiated here.
template void itertools_product_<DerivativeTerm>(const std::vector<std::vector<DerivativeTerm>>&, std::size_t,
                                                 std::vector<std::vector<DerivativeTerm>>&, std::vector<DerivativeTerm>&);
template void itertools_product<DerivativeTerm>(const std::vector<std::vector<DerivativeTerm>>&,
                                                std::vector<std::vector<DerivativeTerm>>&);

namespace {
[[noreturn]] void refuse(const std::string& name) {
    throw std::runtime_error("Cannot implement gradient for GateType:" + name);
}

// The rotation about the generator's axis, on one qubit.
VariationalQuantumGate rotation(GateType generator, size_t q, const ParamExpression& e, bool dagger) {
    VariationalQuantumGate r = generator == GateType::X ? RX(q, e) : generator == GateType::Y ? RY(q, e) : RZ(q, e);
    if (dagger) r.dagger_in_place();
    return r;
}

QGate generator_gate(GateType generator, size_t q) { return implement(generator, {q}, {}, {}); }
} // namespace

namespace {
// The checks shared by both forms of the rule: the generator of the gate's
// kind and whether it is the controlled form.
bool rule_of(const VariationalQuantumGate& gate, GateType& axis, bool& controlled) {
    // False means there is nothing to differentiate, whereas an unsupported gate throws; callers
    // can thus treat false as a zero derivative.
    if (!gate.has_mutable_param()) return false;
    const GateType tag = gate.gate_type();
    const GateKindInfo* row = find_gate_info(tag);
    if (row == nullptr || row->derivative == DerivativeRule::None) refuse(gate_type_name_map.at(tag));
    axis = row->generator;
    controlled = row->derivative == DerivativeRule::ControlledRotation;
    // The rules below hold for a rotation with no control, or with exactly one
    // control for the controlled forms; any other gate would be differentiated
    // as something it is not.
    const size_t controls = gate.gate().control_qubits().size();
    if (controls != (controlled ? 1u : 0u)) refuse(gate.gate().name());
    return true;
}
} // namespace

bool rotation_rule(const VariationalQuantumGate& gate, RotationRule& rule) {
    GateType axis{};
    bool controlled = false;
    if (!rule_of(gate, axis, controlled)) return false;
    const std::vector<size_t> qubits = gate.qubits();
    const double sign = gate.gate().is_dagger() ? -1.0 : 1.0;
    // Uncontrolled: -i/2 P R. Controlled: -i/4 P R + i/4 P R Z_c = -i/2 P R Pi_1.
    rule.coefficient = std::complex<double>(0.0, -0.5 * sign);
    rule.axis = axis == GateType::X ? 'X' : axis == GateType::Y ? 'Y' : 'Z';
    rule.controlled = controlled;
    // The 0 for an uncontrolled gate is a filler, so read `controlled` before using it. In the
    // controlled form the control comes first in the gate's qubit list.
    rule.control = controlled ? qubits.at(0) : 0;
    rule.target = controlled ? qubits.at(1) : qubits.at(0);
    return true;
}

// Appends the terms of the derivative with respect to the rotation angle itself; no factor for the
// inner derivative of the expression is included.
void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms) {
    GateType axis{};
    bool controlled = false;
    if (!rule_of(gate, axis, controlled)) return;
    const std::vector<size_t> qubits = gate.qubits();
    std::vector<VariationalParam> params;
    gate.get_params(params);
    const ParamExpression& e = std::get<ParamExpression>(params.at(0));
    // A daggered rotation applies R(-theta): its derivative term carries the
    // daggered rotation and the opposite sign.
    const bool dagger = gate.gate().is_dagger();
    const double sign = dagger ? -1.0 : 1.0;

    if (!controlled) {
        const size_t q = qubits.at(0);
        AnsatzerTemplate t;
        // Append order is time order, so rotation then generator means the operator P R. This
        // matches d/dtheta exp(-i theta P/2) = -i/2 P R.
        t.append(rotation(axis, q, e, dagger));
        t.append(generator_gate(axis, q));
        terms.emplace_back(std::complex<double>(0.0, -0.5 * sign), std::move(t));
        return;
    }
    // The derivative must vanish when the control is 0, and two uncontrolled circuits achieve this
    // by cancelling. With the control at 0, Z gives +1 and the weights add to -i/4 + i/4 = 0; at
    // 1, Z gives -1 and they add to -i/4 - i/4 = -i/2.
    const size_t c = qubits.at(0), q = qubits.at(1);
    AnsatzerTemplate t1;
    t1.append(rotation(axis, q, e, dagger));
    t1.append(generator_gate(axis, q));
    AnsatzerTemplate t2;
    t2.append(Z(c));
    t2.append(rotation(axis, q, e, dagger));
    t2.append(generator_gate(axis, q));
    terms.emplace_back(std::complex<double>(0.0, -0.25 * sign), std::move(t1));
    terms.emplace_back(std::complex<double>(0.0, 0.25 * sign), std::move(t2));
}

// Takes one term from every mutable gate in each combination, so all of them are differentiated
// together, as in a mixed derivative, and not one at a time and summed. Two uncontrolled gates and
// one controlled gate give 1 * 1 * 2 = 2 terms.
void derive_circuit(AnsatzerTemplate& circuit, std::vector<DerivativeTerm>& terms) {
    if (!circuit.has_mutable_param()) return;
    std::vector<std::vector<DerivativeTerm>> factors;
    AnsatzerTemplate run;
    auto close_run = [&] {
        // Neighbouring mutable gates have no fixed gates between them; skipping the empty run
        // avoids a factor that would add nothing.
        if (run.size() == 0) return;
        std::vector<DerivativeTerm> one;
        one.emplace_back(std::complex<double>(1.0, 0.0), std::move(run));
        factors.push_back(std::move(one));
        run.reset();
    };
    for (auto& gate : circuit.vqgates()) {
        if (!gate.has_mutable_param()) {
            run.append(gate);
            continue;
        }
        // The pending fixed gates must become a factor before this gate does, or the circuit order
        // would be lost.
        close_run();
        std::vector<DerivativeTerm> rule;
        gradient_lookup(gate, rule);
        factors.push_back(std::move(rule));
    }
    // Picks up the fixed gates after the last mutable one.
    close_run();

    std::vector<std::vector<DerivativeTerm>> combinations;
    itertools_product(factors, combinations);
    // Results are built aside and handed over at the end, so a throw while building them leaves
    // the caller's terms as they were.
    std::vector<DerivativeTerm> built;
    built.reserve(combinations.size());
    for (const auto& combination : combinations) {
        std::complex<double> coef(1.0, 0.0);
        AnsatzerTemplate t;
        for (const auto& [c, part] : combination) {
            // Weights multiply along a combination: two undaggered RX gates give (-i/2)(-i/2) =
            // -1/4, and fixed stretches contribute 1.
            coef *= c;
            t.append(part);
        }
        built.emplace_back(coef, std::move(t));
    }
    for (auto& term : built) terms.push_back(std::move(term));
}

} // namespace Vantrel3
