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
#include "AdjointSweep.h"
#include "Pauli/PauliSumKernel.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using cvec = std::vector<std::complex<double>>;

namespace {

// The co-state and the state are plain back ends of the contract.
using Backend = QStateCPU<double>;

// Appends the sweep operations of the gates list[from, to): inverted and in
// reverse order when `inverse` is set.
void append_gates(const std::vector<QGate>& list, size_t from, size_t to, bool inverse, size_t held,
                  PreparedGate<double>& scratch, std::vector<size_t>& controls, std::vector<sweep::Op>& ops) {
    for (size_t n = from; n < to; ++n) {
        const QGate& g = list[inverse ? to - 1 - (n - from) : n];
        if (is_directive_gate(g.gate_type())) continue;
        controls.assign(g.m_control_qubits.begin(), g.m_control_qubits.end());
        std::sort(controls.begin(), controls.end());
        controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
        prepare_gate(g, g.is_dagger() != inverse, controls, held, scratch);
        ops.push_back(sweep::gate_op(scratch));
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
    std::vector<sweep::Op> ops;
    std::vector<std::complex<double>> overlaps(m_segments.size(), 0.0);
    Backend forward;   // carries the state
    Backend backward;  // carries the co-state
    forward.init_state(n, {});
    // The forward pass: the circuit's gates in cache-sized runs.
    {
        const std::vector<QGate> all = circuit.gate_operations(false);
        append_gates(all, 0, all.size(), false, n, scratch, controls, ops);
        sweep::run(ops, forward, nullptr, overlaps);
    }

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
    {
        // H psi in one pass over the co-state, the terms added in slot order.
        std::vector<CPUKernels::PauliString> strings;
        strings.reserve(terms_of_observable.size());
        for (const auto& t : terms_of_observable) {
            std::complex<double> phase(1.0, 0.0);
            add_y_phase(t.y_count, phase);
            strings.push_back({t.x, t.z, t.projector, t.coefficient * phase});
        }
        CPUKernels::add_pauli_sum<double>(strings.data(), strings.size(), forward.current_state().data(),
                                          backward.current_state().data(), forward.current_state().size());
    }
    if (with_expectation) m_parameter->collect_expectation_val(forward.inner_product(backward).real());

    // The backward sweep as one list of operations on both states. Walking
    // backwards, right after a segment's parametrised gate R the derivative
    // terms of R (a generator P after R, and for one control the projector on
    // the control being 1, which is what (I - Z_c)/2 of the two terms amounts
    // to) are projected without replaying the segment: <co-state| P [Pi_1] |state>.
    // A segment whose gate has no rule stops the list there: the later
    // segments' contributions are still added before the error goes on.
    ops.clear();
    std::vector<std::complex<double>> coefficients(m_segments.size(), 0.0);
    std::exception_ptr failure;
    size_t done = m_segments.size();  // segments [done, size) are in the list
    try {
        for (size_t i = m_segments.size(); i-- > 0;) {
            Unitary& segment = m_segments.at(i);
            AnsatzerTemplate& gates = segment.m_gates;
            size_t pos = 0;
            while (pos < gates.size() && !gates.vqgates()[pos].has_mutable_param()) ++pos;
            if (pos == gates.size())
                throw std::runtime_error("ReverseEstimatorGradient: a segment has no parametrised gate");
            RotationRule rule;
            rotation_rule(gates.vqgates()[pos], rule);  // refuses gates without a rule

            QCircuit concrete;
            gates.to_qcircuit_by_reset(concrete, false);
            const std::vector<QGate> list = concrete.gate_operations(false);
            if (pos >= list.size()) throw std::runtime_error("ReverseEstimatorGradient: a segment lost its gates");
            if (pos + 1 < list.size()) append_gates(list, pos + 1, list.size(), true, n, scratch, controls, ops);
            const std::complex<double> coef = rule.coefficient;
            if (std::abs(coef.real()) >= 1e-10 || std::abs(coef.imag()) >= 1e-10) {
                if (rule.target >= n || (rule.controlled && rule.control >= n))
                    throw std::runtime_error("ReverseEstimatorGradient: a gate acts outside the state");
                const uint64_t projector = rule.controlled ? uint64_t{1} << rule.control : 0;
                ops.push_back(sweep::overlap_op(rule.axis, static_cast<uint32_t>(rule.target), projector, i));
                coefficients[i] = coef;
            }
            if (i > 0) append_gates(list, 0, pos + 1, true, n, scratch, controls, ops);
            done = i;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    sweep::fuse_overlaps(ops);
    sweep::run(ops, forward, &backward, overlaps);
    for (size_t i = m_segments.size(); i-- > done;) {
        Unitary& segment = m_segments[i];
        const double acc = (coefficients[i] * overlaps[i]).real();
        segment.m_expression.calculate_expression_val();
        segment.m_expression.calculate_gradient_val(2.0 * acc);
    }
    if (failure) std::rethrow_exception(failure);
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
