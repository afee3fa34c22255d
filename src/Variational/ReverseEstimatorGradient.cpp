#include "Variational/ReverseEstimatorGradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "Pauli/PauliEvolution.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "../Pauli/PauliMasks.h"
#include "Variational/DerivativeRules.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using cvec = std::vector<std::complex<double>>;

namespace {

// The co-state and the state are plain back ends of the contract: the sweep
// applies gates, inverses and generators to them directly.
using Backend = QStateCPU<double>;

// Applies the gates list[from, to) to the states (one or two), each gate
// prepared once: inverted and in reverse order when `inverse` is set.
void apply_gates(Backend* first, Backend* second, const std::vector<QGate>& list, size_t from, size_t to,
                 bool inverse, PreparedGate<double>& scratch, std::vector<size_t>& controls) {
    const size_t held = first->held_qubits();
    for (size_t n = from; n < to; ++n) {
        const QGate& g = list[inverse ? to - 1 - (n - from) : n];
        if (is_directive_gate(g.gate_type())) continue;
        controls.assign(g.m_control_qubits.begin(), g.m_control_qubits.end());
        std::sort(controls.begin(), controls.end());
        controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
        prepare_gate(g, g.is_dagger() != inverse, controls, held, scratch);
        first->apply(scratch);
        if (second != nullptr) second->apply(scratch);
    }
}

} // namespace

ReverseEstimatorGradient::ReverseEstimatorGradient(std::shared_ptr<AnsatzerTemplate> ansatz,
                                                   std::shared_ptr<Parameter> parameter)
    : m_template(std::move(ansatz)), m_parameter(std::move(parameter)) {}

void ReverseEstimatorGradient::split() {
    m_segments.clear();
    if (!m_template) return;
    AnsatzerTemplate run;
    for (const auto& gate : m_template->vqgates()) {
        run.append(gate);
        if (!gate.has_mutable_param()) continue;
        std::vector<VariationalParam> params;
        gate.get_params(params);
        Unitary segment{std::get<ParamExpression>(params.at(0)), std::move(run)};
        m_segments.push_back(std::move(segment));
        // A fresh run rather than reset(): reset keeps the variable set, which
        // would make every segment copy the positions of all earlier ones.
        run = AnsatzerTemplate();
    }
    if (m_segments.empty()) {
        m_status = false;
        return;
    }
    m_segments.back().m_gates.append(run);
}

void ReverseEstimatorGradient::evolve_by_operator(const PauliOperator& observable, const cvec& state, cvec& out) {
    evolve_state_by_pauli_operator(state, observable, out);
}

void ReverseEstimatorGradient::run_unique(const PauliOperator& observable, bool with_expectation) {
    m_status = false;
    if (!m_template || !m_parameter) throw std::runtime_error("ReverseEstimatorGradient: no template to differentiate");

    QCircuit circuit;
    m_template->to_qcircuit_by_reset(circuit, false);
    // A NaN or infinite angle would turn every amplitude into NaN: refuse it,
    // naming the gate, before any state is built.
    detail::check_finite_gates(circuit, "run");
    const size_t n = QProg(circuit).qubits_num();
    PreparedGate<double> scratch;
    std::vector<size_t> controls;
    Backend forward;   // carries the state
    Backend backward;  // carries the co-state
    forward.init_state(n, {});
    // The forward pass is one sweep over the whole circuit: above 10 qubits it
    // runs the circuit's blocks fused into wider matrices, as a machine's run
    // of the same program would.
    const std::vector<QGate> all =
        n > 10 ? fuse_program_by_cost_for_run(QProg(circuit)).gate_operations(false) : circuit.gate_operations(false);
    apply_gates(&forward, nullptr, all, 0, all.size(), false, scratch, controls);

    // Every term checked before the co-state is built.
    std::vector<PreparedPauliTerm> terms_of_observable;
    for (auto const& kv : observable.slot_terms()) {
        terms_of_observable.push_back(detail::prepared_term(kv.second));
        const PreparedPauliTerm& t = terms_of_observable.back();
        if (!t.identity && t.highest >= n)
            throw std::runtime_error("evolve_state_by_pauli_operator: the Pauli term acts on qubit " +
                                     std::to_string(t.highest) + " of a state of " + std::to_string(n) + " qubits");
    }
    backward.set_zero(n);
    for (const auto& t : terms_of_observable) backward.add_pauli_term(forward, t, 1.0);
    if (with_expectation) m_parameter->collect_expectation_val(forward.inner_product(backward).real());

    // Walking backwards, the forward machine holds the state right after the
    // segment's parametrised gate R and the backward machine the co-state at
    // the same point. The derivative terms of R (a generator P after R, and for
    // one control the projector on the control being 1, which is what
    // (I - Z_c)/2 of the two terms amounts to) are then projected without
    // replaying the segment: <co-state| P [Pi_1] |state>.
    for (size_t i = m_segments.size(); i-- > 0;) {
        Unitary& segment = m_segments.at(i);
        AnsatzerTemplate& gates = segment.m_gates;
        size_t pos = 0;
        while (pos < gates.size() && !gates.vqgates()[pos].has_mutable_param()) ++pos;
        if (pos == gates.size()) throw std::runtime_error("ReverseEstimatorGradient: a segment has no parametrised gate");
        VariationalQuantumGate& rotation = gates.vqgates()[pos];
        std::vector<DerivativeTerm> terms;
        gradient_lookup(rotation, terms);  // refuses gates without a rule before the state moves

        QCircuit concrete;
        gates.to_qcircuit_by_reset(concrete, false);
        const std::vector<QGate> list = concrete.gate_operations(false);
        if (pos + 1 < list.size()) {
            apply_gates(&forward, &backward, list, pos + 1, list.size(), true, scratch, controls);
        }

        double acc = 0.0;
        if (!terms.empty()) {
            const std::vector<size_t> qubits = rotation.qubits();
            const bool controlled = terms.size() == 2;
            const size_t target = controlled ? qubits.at(1) : qubits.at(0);
            const long control = controlled ? static_cast<long>(qubits.at(0)) : -1;
            const GateType tag = rotation.gate_type();
            const char axis = (tag == GateType::RX || tag == GateType::CRX)   ? 'X'
                              : (tag == GateType::RY || tag == GateType::CRY) ? 'Y'
                                                                              : 'Z';
            // Two terms c*(P R) and -c*(P R Z_c) add up to 2c * P R Pi_1.
            const std::complex<double> coef = controlled ? 2.0 * terms[0].first : terms[0].first;
            if (std::abs(coef.real()) >= 1e-10 || std::abs(coef.imag()) >= 1e-10) {
                if (target >= n || (control >= 0 && static_cast<size_t>(control) >= n))
                    throw std::runtime_error("ReverseEstimatorGradient: a gate acts outside the state");
                const uint64_t projector = control >= 0 ? uint64_t{1} << control : 0;
                acc = (coef * backward.pauli_inner(forward, detail::single_letter_term(axis, target, projector))).real();
            }
        }

        segment.m_expression.calculate_expression_val();
        segment.m_expression.calculate_gradient_val(2.0 * acc);
        if (i > 0) {
            apply_gates(&forward, &backward, list, 0, pos + 1, true, scratch, controls);
        }
    }
}

std::vector<std::vector<double>> EstimatorGradientResult::real_gradients() const {
    std::vector<std::vector<double>> rows;
    rows.reserve(m_gradients.size());
    for (const auto& row : m_gradients) {
        std::vector<double> r;
        r.reserve(row.size());
        for (const auto& v : row) r.push_back(v.real());
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<std::vector<double>> EstimatorGradientResult::imag_gradients() const {
    std::vector<std::vector<double>> rows;
    rows.reserve(m_gradients.size());
    for (const auto& row : m_gradients) {
        std::vector<double> r;
        r.reserve(row.size());
        for (const auto& v : row) r.push_back(v.imag());
        rows.push_back(std::move(r));
    }
    return rows;
}

void EstimatorGradientResult::show_data(std::string kind) const {
    std::cout << "Showing gradients in EstimatorGradientResult\n";
    std::cout << "m_gradients.size():" << m_gradients.size() << "\n";
    std::cout << "[\n";
    for (const auto& row : m_gradients) {
        std::cout << "[";
        for (const auto& v : row) {
            if (kind == "REAL") {
                std::cout << v.real();
            } else if (kind == "IMAG") {
                std::cout << v.imag();
            } else {
                std::cout << v;
            }
            std::cout << ",";
        }
        std::cout << "]\n";
    }
    std::cout << "]\n";
}

} // namespace Vantrel3
