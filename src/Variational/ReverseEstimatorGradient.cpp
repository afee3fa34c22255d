#include "Variational/ReverseEstimatorGradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Pauli/PauliEvolution.h"
#include "Variational/DerivativeRules.h"

namespace Vantrel3 {

using VQCParamSystem::ParamExpression;
using cvec = std::vector<std::complex<double>>;

namespace {
// One thread up to 512 amplitudes, else half of the OpenMP threads.
int team_size(size_t n) {
    if (n <= 512) return 1;
    return std::max(1, omp_get_max_threads() / 2);
}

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
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        size_t begin, end;
        block_of(n, omp_get_num_threads(), t, begin, end);
        double s = 0.0;
        for (size_t j = begin; j < end; ++j) s += (std::conj(a[j]) * b[j]).real();
        part[t] = s;
    }
    double sum = 0.0;
    for (double p : part) sum += p;
    return sum;
}

std::complex<double> inner(const cvec& a, const cvec& b) {
    const size_t n = a.size();
    const int team = team_size(n);
    std::vector<std::complex<double>> part(team, 0.0);
#pragma omp parallel num_threads(team)
    {
        const int t = omp_get_thread_num();
        size_t begin, end;
        block_of(n, omp_get_num_threads(), t, begin, end);
        std::complex<double> s = 0.0;
        for (size_t j = begin; j < end; ++j) s += std::conj(a[j]) * b[j];
        part[t] = s;
    }
    std::complex<double> sum = 0.0;
    for (const auto& p : part) sum += p;
    return sum;
}

void parallel_copy(const cvec& from, cvec& to) {
    const size_t n = from.size();
    const int team = team_size(n);
#pragma omp parallel num_threads(team)
    {
        size_t begin, end;
        block_of(n, omp_get_num_threads(), omp_get_thread_num(), begin, end);
        std::copy(from.begin() + begin, from.begin() + end, to.begin() + begin);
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
        Unitary segment{std::get<ParamExpression>(params.at(0)), run};
        m_segments.push_back(std::move(segment));
        run.reset();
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
    const cvec& psi = forward.current_state();

    cvec lambda;
    evolve_by_operator(observable, psi, lambda);
    if (with_expectation) m_parameter->collect_expectation_val(real_inner(psi, lambda));
    backward.init_state(lambda);

    for (size_t i = m_segments.size(); i-- > 0;) {
        Unitary& segment = m_segments.at(i);
        AnsatzerTemplate gates = segment.m_gates;
        std::vector<DerivativeTerm> terms;
        derive_circuit(gates, terms);
        QCircuit inverse;
        gates.to_qcircuit_by_reset(inverse, true);
        forward.evolve(inverse);
        const cvec saved = forward.current_state();

        double acc = 0.0;
        for (auto& [coef, term] : terms) {
            if (std::abs(coef.real()) < 1e-10 && std::abs(coef.imag()) < 1e-10) continue;
            QCircuit w;
            term.to_qcircuit_by_append(w, false);
            const cvec& phi = forward.evolve(w, saved);
            acc += (coef * inner(backward.current_state(), phi)).real();
        }
        parallel_copy(saved, forward.current_state());

        segment.m_expression.calculate_expression_val();
        segment.m_expression.calculate_gradient_val(2.0 * acc);
        if (i > 0) backward.evolve(inverse);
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
