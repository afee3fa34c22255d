#include "Variational/ReverseEstimatorGradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <span>
#include <stdexcept>

#include "Pauli/PauliEvolution.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "../Pauli/HostState.h"
#include "../Pauli/PreparedTerms.h"
#include "Variational/DerivativeRules.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Stop.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using cvec = std::vector<std::complex<double>>;

namespace {

// The state and the co-state, driven through the contract's operations only.
using Backend = detail::HostState;
using Step = RunStep<double>;

// From this many qubits a run of gates pays for a parallel region of its own;
// below it the runs stay on the calling thread.
constexpr size_t kThreadedRunsFrom = 18;

// Appends the steps of the gates list[from, to): inverted and in reverse
// order when `inverse` is set.
void append_gates(const std::vector<QGate>& list, size_t from, size_t to, bool inverse, size_t held,
                  std::vector<size_t>& controls, std::vector<Step>& ops) {
    for (size_t n = from; n < to; ++n) {
        const QGate& g = list[inverse ? to - 1 - (n - from) : n];
        if (is_directive_gate(g.gate_type())) continue;
        controls.assign(g.m_control_qubits.begin(), g.m_control_qubits.end());
        std::sort(controls.begin(), controls.end());
        controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
        // Prepared in place: a step is large, and these lists are long.
        ops.emplace_back();
        try {
            prepare_gate(g, g.is_dagger() != inverse, controls, held, ops.back().gate);
        } catch (...) {
            ops.pop_back();
            throw;
        }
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

namespace {

// The loop body of the sliced sweep, as the parallel-for's running means know it.
struct SweepSlice {};

// Memory the sliced sweep may spend on saved states.
constexpr uint64_t kSliceBudgetBytes = uint64_t(256) << 20;

// Sweeps of at least this many amplitude-operations are sliced: about what a
// region of the team costs beside the work it shares out.
constexpr uint64_t kSlicedFromWork = uint64_t(1) << 16;

std::span<const Step> slice_of(const std::vector<Step>& ops, size_t from, size_t to) {
    return std::span<const Step>(ops).subspan(from, to - from);
}

// The gates of ops[from, to), overlaps left out.
std::vector<Step> gates_of(const std::vector<Step>& ops, size_t from, size_t to) {
    std::vector<Step> out;
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i)
        if (!ops[i].overlap) out.push_back(ops[i]);
    return out;
}

} // namespace

void ReverseEstimatorGradient::run_unique(const PauliOperator& observable, bool with_expectation) {
    m_status = false;
    if (!m_template || !m_parameter) throw std::runtime_error("ReverseEstimatorGradient: no template to differentiate");

    QCircuit circuit;
    m_template->to_qcircuit_by_reset(circuit, false);
    // A NaN or infinite angle would turn every amplitude into NaN: refuse it,
    // naming the gate, before any state is built.
    detail::check_finite_gates(circuit, "run");
    const size_t n = QProg(circuit).qubits_num();
    std::vector<size_t> controls;

    // The forward gates; fwd_at[g]: operations before gate g of the circuit.
    const std::vector<QGate> all = circuit.gate_operations(false);
    std::vector<Step> fwd;
    fwd.reserve(all.size());
    std::vector<size_t> fwd_at(all.size() + 1, 0);
    for (size_t g = 0; g < all.size(); ++g) {
        fwd_at[g] = fwd.size();
        append_gates(all, g, g + 1, false, n, controls, fwd);
    }
    fwd_at[all.size()] = fwd.size();

    // Every term checked before the co-state is built.
    std::vector<PreparedPauliTerm> terms_of_observable;
    for (auto const& kv : observable.slot_terms()) {
        terms_of_observable.push_back(detail::prepared_term(kv.second));
        const PreparedPauliTerm& t = terms_of_observable.back();
        if (!t.identity && t.highest >= n)
            throw std::runtime_error("evolve_state_by_pauli_operator: the Pauli term acts on qubit " +
                                     std::to_string(t.highest) + " of a state of " + std::to_string(n) + " qubits");
    }

    // The backward sweep as one list of operations on both states. Walking
    // backwards, right after a segment's parametrised gate R the derivative
    // terms of R (a generator P after R, and for one control the projector on
    // the control being 1, which is what (I - Z_c)/2 of the two terms amounts
    // to) are projected without replaying the segment: <co-state| P [Pi_1] |state>.
    // A segment whose gate has no rule stops the list there: the later
    // segments' contributions are still added before the error goes on.
    // back_at[i]: where segment i's operations start.
    std::vector<Step> back;
    const size_t segments = m_segments.size();
    std::vector<size_t> back_at(segments, 0), gate_count(segments, 0);
    std::vector<std::complex<double>> coefficients(segments, 0.0), overlaps(segments, 0.0);
    std::exception_ptr failure;
    size_t done = segments;  // segments [done, size) are in the list
    try {
        for (size_t i = segments; i-- > 0;) {
            back_at[i] = back.size();
            Unitary& segment = m_segments.at(i);
            AnsatzerTemplate& gates = segment.m_gates;
            gate_count[i] = gates.size();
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
            if (pos + 1 < list.size()) append_gates(list, pos + 1, list.size(), true, n, controls, back);
            const std::complex<double> coef = rule.coefficient;
            if (std::abs(coef.real()) >= 1e-10 || std::abs(coef.imag()) >= 1e-10) {
                if (rule.target >= n || (rule.controlled && rule.control >= n))
                    throw std::runtime_error("ReverseEstimatorGradient: a gate acts outside the state");
                const uint64_t projector = rule.controlled ? uint64_t{1} << rule.control : 0;
                back.push_back(Step::of_overlap(rule.axis, static_cast<uint32_t>(rule.target), projector, i));
                coefficients[i] = coef;
            }
            if (i > 0) append_gates(list, 0, pos + 1, true, n, controls, back);
            done = i;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Threads work on slices of the sweep, one slice each at a time, when
    // there is room for the states at the slice boundaries: one parallel
    // region for the whole sweep instead of one per run of gates, so a busy
    // machine that deschedules a thread costs one wait, not hundreds.
    size_t total_gates = 0;
    for (size_t c : gate_count) total_gates += c;
    const int threads = omp_get_max_threads();
    const uint64_t state_bytes = (uint64_t(1) << n) * sizeof(std::complex<double>);
    size_t slices = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)) * 2, segments);
    slices = std::min<size_t>(slices, static_cast<size_t>(kSliceBudgetBytes / (2 * state_bytes)));
    // The slices' work in amplitude-operations. A sliced sweep rounds its
    // overlaps differently (each slice starts from states of its own), so
    // whether to slice follows from the sizes and the team size alone, and a
    // gradient repeats bit for bit. Whether the slices then share the team
    // or run one after another here is the parallel-for's call, from what a
    // region costs on this machine now; that changes no bit. (Asked of the
    // running means, the choice flipped whenever they probed the team again,
    // and the same gradient came out differently from call to call.)
    const uint64_t slice_work = (uint64_t(1) << n) * back.size() * 2;
    const bool sliced = threads > 1 && slices >= 2 && !failure && total_gates == all.size() &&
                        slice_work >= kSlicedFromWork;
    const int pass_threads = n >= kThreadedRunsFrom ? 0 : 1;

    Backend forward;   // carries the state
    Backend backward;  // carries the co-state
    forward.init_state(n, {});
    auto co_state = [&] {
        // H psi into the co-state, the terms added in slot order.
        backward.set_zero(n);
        add_pauli_sum(backward, forward, terms_of_observable, pass_threads);
        if (with_expectation)
            m_parameter->collect_expectation_val(inner_product(forward, backward, pass_threads).real());
    };

    if (!sliced) {
        run_steps(forward, nullptr, fwd, overlaps);
        co_state();
        run_steps(forward, &backward, back, overlaps);
    } else {
        // Slice k starts at segment start[k] (descending), at back_at[start[k]].
        std::vector<size_t> start{segments - 1};
        for (size_t k = 1; k < slices; ++k) {
            const size_t target = back.size() * k / slices;
            size_t i = start.back();
            while (i > 0 && back_at[i] < target) --i;
            if (i < start.back() && back_at[i] >= target) start.push_back(i);
        }
        const size_t count = start.size();
        // The states at each slice's start: the forward state after the
        // gates of segments 0 .. start[k], the co-state after the backward
        // gates before back_at[start[k]].
        std::vector<Backend> psi(count), lambda(count);
        std::vector<size_t> gates_through(segments, 0);
        for (size_t i = 0, sum = 0; i < segments; ++i) gates_through[i] = (sum += gate_count[i]);
        size_t from = 0;
        for (size_t k = count; k-- > 0;) {
            const size_t to = fwd_at[gates_through[start[k]]];
            run_steps(forward, nullptr, slice_of(fwd, from, to), overlaps, pass_threads);
            from = to;
            if (k > 0) psi[k] = forward;
        }
        run_steps(forward, nullptr, slice_of(fwd, from, fwd.size()), overlaps, pass_threads);
        co_state();
        Backend moving = backward;
        for (size_t k = 1; k < count; ++k) {
            run_steps(moving, nullptr, gates_of(back, back_at[start[k - 1]], back_at[start[k]]), overlaps,
                      pass_threads);
            if (k + 1 < count) lambda[k] = moving;
            else lambda[k] = std::move(moving);
        }
        psi[0] = std::move(forward);
        lambda[0] = std::move(backward);
        // Prepared here, on this thread: the slices' region only runs them.
        using Prepared = decltype(prepare_steps<Backend>(std::span<const Step>()));
        std::vector<Prepared> pieces;
        pieces.reserve(count);
        for (size_t k = 0; k < count; ++k)
            pieces.push_back(prepare_steps<Backend>(
                slice_of(back, back_at[start[k]], k + 1 < count ? back_at[start[k + 1]] : back.size())));
        // Each slice writes the overlaps of its own segments only.
        const StopPoint caller = current_stop_point();  // every slice stops with the call
        parallel::detail::share_chunks<SweepSlice>(slice_work, count, threads, [&](uint64_t k) {
            const StopPointScope answer_to_caller(caller);
            run_steps(psi[k], &lambda[k], pieces[k], overlaps, 1);
        });
    }
    for (size_t i = segments; i-- > done;) {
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
