#include "Variational/ReverseEstimatorGradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/Utilities/ParallelFor.h"
#include "Pauli/PauliEvolution.h"
#include "Variational/DerivativeRules.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using cvec = std::vector<std::complex<double>>;

namespace {
// One thread up to 512 amplitudes, else half of the OpenMP threads.
int team_size(size_t n) { return parallel::half_threads_for_items(n); }

// Contiguous block [begin, end) of thread t out of `team` over n items; the
// first n % team threads take one item more.
void block_of(size_t n, int team, int t, size_t& begin, size_t& end) {
    const size_t base = n / team, extra = n % team, tt = static_cast<size_t>(t);
    begin = tt * base + std::min(tt, extra);
    end = begin + base + (tt < extra ? 1 : 0);
}

// Partial sums per thread, added in thread order so the result does not
// depend on scheduling.
double real_inner(const cvec& a, const cvec& b) {
    const size_t n = a.size();
    const int team = team_size(n);
    std::vector<double> part(team, 0.0);
    parallel::run_workers(team, [&](int t, int workers) {
        size_t begin, end;
        block_of(n, workers, t, begin, end);
        // Plain arithmetic: the complex product would carry the NaN/Inf
        // recovery of the standard type in the innermost loop.
        const double* pa = reinterpret_cast<const double*>(a.data());
        const double* pb = reinterpret_cast<const double*>(b.data());
        double s = 0.0;
        for (size_t j = 2 * begin; j < 2 * end; ++j) s += pa[j] * pb[j];
        part[t] = s;
    });
    double sum = 0.0;
    for (double p : part) sum += p;
    return sum;
}

// Sum over amplitude pairs (j0, j1 = j0 | bit q) of one thread's block of
// pair indices, for one Pauli letter; with a control, pairs whose control bit
// is 0 are left out (the projector on the control being 1).
template <char Axis, bool Controlled>
std::complex<double> pauli_pairs(const double* pa, const double* pb, size_t q, size_t cmask, size_t begin, size_t end) {
    const size_t mask = size_t(1) << q;
    const size_t low = mask - 1;
    double re = 0.0, im = 0.0;
    for (size_t k = begin; k < end; ++k) {
        const size_t j0 = ((k & ~low) << 1) | (k & low);
        if (Controlled && (j0 & cmask) == 0) continue;
        const size_t j1 = j0 | mask;
        const double a0r = pa[2 * j0], a0i = pa[2 * j0 + 1], a1r = pa[2 * j1], a1i = pa[2 * j1 + 1];
        const double b0r = pb[2 * j0], b0i = pb[2 * j0 + 1], b1r = pb[2 * j1], b1i = pb[2 * j1 + 1];
        double x0r, x0i, x1r, x1i;  // (P b) at j0 and j1
        if constexpr (Axis == 'X') {
            x0r = b1r, x0i = b1i, x1r = b0r, x1i = b0i;
        } else if constexpr (Axis == 'Y') {
            x0r = b1i, x0i = -b1r, x1r = -b0i, x1i = b0r;  // -i b1, +i b0
        } else {
            x0r = b0r, x0i = b0i, x1r = -b1r, x1i = -b1i;
        }
        re += a0r * x0r + a0i * x0i + a1r * x1r + a1i * x1i;
        im += a0r * x0i - a0i * x0r + a1r * x1i - a1i * x1r;
    }
    return {re, im};
}

// <a| P_q [Pi_1 on control] |b> for one Pauli letter P on qubit q; a control
// below 0 means no projector.
std::complex<double> pauli_inner(const cvec& a, const cvec& b, char axis, size_t q, long control) {
    const size_t n = a.size();
    if (b.size() != n || q >= 63 || (size_t(2) << q) > n ||
        (control >= 0 && (control >= 63 || (size_t(2) << control) > n)))
        throw std::runtime_error("ReverseEstimatorGradient: a gate acts outside the state");
    const size_t cmask = control >= 0 ? size_t(1) << control : 0;
    const size_t pairs = n / 2;
    const int team = team_size(n);
    std::vector<std::complex<double>> part(team, 0.0);
    const double* pa = reinterpret_cast<const double*>(a.data());
    const double* pb = reinterpret_cast<const double*>(b.data());
    parallel::run_workers(team, [&](int t, int workers) {
        size_t begin, end;
        block_of(pairs, workers, t, begin, end);
        std::complex<double> s;
        const bool c = cmask != 0;
        if (axis == 'X') s = c ? pauli_pairs<'X', true>(pa, pb, q, cmask, begin, end)
                               : pauli_pairs<'X', false>(pa, pb, q, cmask, begin, end);
        else if (axis == 'Y') s = c ? pauli_pairs<'Y', true>(pa, pb, q, cmask, begin, end)
                                    : pauli_pairs<'Y', false>(pa, pb, q, cmask, begin, end);
        else s = c ? pauli_pairs<'Z', true>(pa, pb, q, cmask, begin, end)
                   : pauli_pairs<'Z', false>(pa, pb, q, cmask, begin, end);
        part[t] = s;
    });
    std::complex<double> sum = 0.0;
    for (const auto& p : part) sum += p;
    return sum;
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

    CPUQVM<double> forward;   // carries the state
    CPUQVM<double> backward;  // carries the co-state
    QCircuit circuit;
    m_template->to_qcircuit_by_reset(circuit, false);
    forward.run(QProg(circuit), 1, NoiseModel());
    forward.init_state(cvec(forward.result().state));

    cvec lambda;
    evolve_by_operator(observable, forward.current_state(), lambda);
    if (with_expectation) m_parameter->collect_expectation_val(real_inner(forward.current_state(), lambda));
    backward.init_state(lambda);
    lambda = cvec();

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
        auto inverse_of = [&list](size_t from, size_t to) {
            QCircuit inv;
            for (size_t k = to; k-- > from;) {
                QGate g = list[k];
                g.dagger_in_place();
                inv << std::move(g);
            }
            return inv;
        };
        if (pos + 1 < list.size()) {
            const QCircuit after = inverse_of(pos + 1, list.size());
            forward.evolve(after);
            backward.evolve(after);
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
            if (std::abs(coef.real()) >= 1e-10 || std::abs(coef.imag()) >= 1e-10)
                acc = (coef * pauli_inner(backward.current_state(), forward.current_state(), axis, target, control))
                          .real();
        }

        segment.m_expression.calculate_expression_val();
        segment.m_expression.calculate_gradient_val(2.0 * acc);
        if (i > 0) {
            const QCircuit before = inverse_of(0, pos + 1);
            forward.evolve(before);
            backward.evolve(before);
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
