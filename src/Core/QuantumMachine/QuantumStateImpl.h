#pragma once
// Member definitions of QuantumState<B>. Include this only where a back end's
// instantiation is compiled.
#include "Core/QuantumMachine/QuantumState.h"

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/Utilities/Stop.h"
#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace detail {
// Row-major copy of a dense gate matrix, checked against the number of targets.
std::vector<std::complex<double>> gate_matrix_row_major(const QGate& gate, size_t targets);
// Every listed qubit distinct and no target among the controls; throws
// "Repeated qubit positions found." otherwise.
void check_gate_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& controls);
// Checks a Kraus node before any branch is weighed.
void check_karus(const Karus& karus);
// Throws unless every qubit lies inside a state of `qubits_num` qubits.
void check_qubits_in_state(const std::vector<size_t>& qubits, size_t qubits_num);

} // namespace detail

template <class B>
void QuantumState<B>::materialize_result_state() {
    if constexpr (defers_result_state) {
        if (!m_result_state_pending) return;
        m_result.state = m_state.get_state_vector();
        m_result_state_pending = false;
    }
}

template <class B>
std::vector<double> QuantumState<B>::final_outcome_probabilities(const std::vector<size_t>& qubits,
                                                                 const char* function) {
    if constexpr (defers_result_state)
        if (m_result_state_pending) return QResult::prob_list_of_state(m_state.current_state(), qubits, function);
    return QResult::prob_list_of_state(m_result.state, qubits, function);
}

template <class B>
void QuantumState<B>::init_state(const std::vector<std::complex<double>>& state) {
    // The record keeps the last run's amplitudes: form them before the back end's change.
    materialize_result_state();
    if (state.size() <= 1) return;
    const size_t n = static_cast<size_t>(std::bit_width(state.size()) - 1);
    m_state.init_state(n, state);
}

template <class B>
void QuantumState<B>::process_gate(const QGate& gate) {
    check_stop();
    materialize_result_state();  // a gate outside a run must not reach the last run's record
    static_assert(StateBackend<B>, "a back end of QuantumState satisfies StateBackend (StateBackend.h)");
    if (is_directive_gate(gate.gate_type())) return;
    const bool dagger = gate.is_dagger() != m_traversal.dagger;
    m_controls.assign(gate.m_control_qubits.begin(), gate.m_control_qubits.end());
    m_controls.insert(m_controls.end(), m_traversal.controls.begin(), m_traversal.controls.end());
    std::sort(m_controls.begin(), m_controls.end());
    m_controls.erase(std::unique(m_controls.begin(), m_controls.end()), m_controls.end());
    prepare_gate(gate, dagger, m_controls, m_state.held_qubits(), m_prepared);
    m_state.apply(m_prepared);
}

template <class B>
void QuantumState<B>::process_measure(const QMeasure& measure) {
    materialize_result_state();
    if (m_traversal.optimize_measure) {
        pre_process_measure(measure);
        return;
    }
    const size_t qubit = measure.get_qubit();
    const size_t cbit = measure.get_cbit().index;
    const auto& table = measure.get_read_out_probs();
    detail::check_qubits_in_state({qubit}, m_state.held_qubits());
    const bool outcome = with_stream(RandomEngine::General, [&](SampleStream& s) { return m_state.apply_measure(qubit, s); });
    const size_t row_index = outcome ? 1 : 0;
    if (row_index >= table.size())
        throw std::runtime_error("read-out table has no row for outcome " + std::to_string(row_index) + ".");
    const std::vector<double> row = table[row_index];
    bool reported = false;
    if (row.size() >= 2)
        reported = with_stream(RandomEngine::ReadOut, [&](SampleStream& s) { return detail::draw_discrete(row, s); }) != 0;
    m_result.cbit_values[cbit] = reported;
}

template <class B>
void QuantumState<B>::process_karus(const Karus& karus) {
    materialize_result_state();
    detail::check_karus(karus);
    std::vector<size_t> qubits = karus.qubits();
    detail::check_qubits_in_state(qubits, m_state.held_qubits());
    const auto& matrices = karus.karus_matrices();
    static const std::vector<size_t> no_controls;
    auto apply_scaled = [&](const std::vector<std::complex<double>>& k, double scale) {
        std::vector<std::complex<double>> m = k;
        if (scale != 1.0)
            for (auto& v : m) v *= scale;
        prepare_dense(qubits, m.data(), false, no_controls, m_prepared);
        m_state.apply(m_prepared);
    };
    if (matrices.size() == 1) {
        apply_scaled(matrices[0], 1.0);
        return;
    }
    // Weight of a branch: the squared norm of K|psi>. A back end that can
    // weigh every branch from the qubits' reduced density matrix does so in
    // one read of the state; otherwise each branch is applied to one scratch
    // copy, refilled from the state for every branch.
    std::vector<double> weights;
    if constexpr (requires(const B& b) { b.branch_weights(qubits, matrices); })
        weights = m_state.branch_weights(qubits, matrices);
    std::optional<B> scratch;
    auto weight = [&](size_t i) {
        if (!weights.empty()) return weights[i];
        if (!scratch) scratch.emplace(m_state);
        else *scratch = m_state;
        prepare_dense(qubits, matrices[i].data(), false, no_controls, m_prepared);
        scratch->apply(m_prepared);
        return scratch->squared_norm();
    };
    const double u = with_stream(RandomEngine::General, [](SampleStream& s) { return s.uniform(); });
    double sum = 0.0;
    for (size_t i = 0; i + 1 < matrices.size(); ++i) {
        const double p = weight(i);
        sum += p;
        if (sum > u) {
            scratch.reset();
            apply_scaled(matrices[i], 1.0 / std::sqrt(p));
            return;
        }
    }
    scratch.reset();
    apply_scaled(matrices.back(), 1.0 / std::sqrt(1.0 - sum));
}

template <class B>
std::vector<bool> QuantumState<B>::get_cbit_vals(std::vector<size_t>& cbits) {
    std::vector<bool> values;
    values.reserve(cbits.size());
    for (size_t c : cbits) {
        auto it = m_result.cbit_values.find(c);
        values.push_back(it != m_result.cbit_values.end() && it->second);
    }
    return values;
}

template <class B>
void QuantumState<B>::measure_noncollapsing(size_t shots) {
    const auto& qubits = m_traversal.measured_qubits;
    const auto& cbits = m_traversal.measured_cbits;
    if (qubits.empty()) return;
    const std::vector<double> probs = final_outcome_probabilities(qubits, "measure_noncollapsing");

    size_t last_possible = probs.size();
    for (size_t j = probs.size(); j-- > 0;)
        if (probs[j] > 0.0) {
            last_possible = j;
            break;
        }
    if (last_possible == probs.size()) return; // a state without weight has no outcome to draw

    const std::vector<double> draws =
        with_stream(RandomEngine::General, [&](SampleStream& s) { return sorted_uniform_draws(shots, s); });

    // Sorted draws meet each outcome in one run, so each outcome is keyed once.
    auto store = [&](size_t outcome, size_t times) {
        if (times == 0) return;
        for (size_t k = 0; k < qubits.size(); ++k) m_result.cbit_values[cbits[k]] = ((outcome >> k) & 1u) != 0;
        m_result.counts[m_result.current_key()] += times;
        m_result.shots += times;
    };
    double cumulative = 0.0;
    size_t i = 0;
    for (size_t j = 0; j < probs.size() && i < shots; ++j) {
        if (!(probs[j] > 0.0)) continue;
        cumulative += probs[j];
        size_t first = i;
        while (i < shots && cumulative >= draws[i]) ++i;
        store(j, i - first);
    }
    // Rounding can leave the total just below the last draws: they still count.
    store(last_possible, shots - i);
}

} // namespace Vantrel3
