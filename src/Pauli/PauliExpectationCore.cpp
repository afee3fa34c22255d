/*
 * Weighs the expectation of each Pauli term by the real part of its coefficient and adds the
 * results. Terms are prepared and checked first, the lettered ones go together through
 * pauli_expectations on one HostState, and a last walk over the slots joins those values with the
 * identity terms.
 */
#include "PauliExpectationCore.h"

#include <omp.h>

#include <stdexcept>
#include <utility>

#include "HostState.h"
#include "PreparedTerms.h"

namespace Vantrel3 {
namespace detail {

double expval_on_state(std::vector<std::complex<double>> state, PauliOperator const& op, size_t threads) {
    const size_t max_threads = static_cast<size_t>(omp_get_max_threads());
    // The count is limited before the cast to int. With 8 threads available, 0 gives 1, 4 gives 4
    // and 100 gives 8.
    const int team = static_cast<int>(threads < max_threads ? (threads == 0 ? 1 : threads) : max_threads);
    const size_t qubits = state.empty() ? 0 : state_qubits(state.size(), "expval_pauli_operator");
    // Check every term before any loop runs.
    std::vector<PreparedPauliTerm> terms;
    terms.reserve(op.slot_terms().size());
    for (auto const& kv : op.slot_terms()) {
        terms.push_back(prepared_term(kv.second));
        if (!terms.back().identity && terms.back().highest >= qubits)
            throw std::runtime_error("expval_pauli_operator: the term " + kv.second.paulis_str("", false, false) +
                                     "acts on a qubit beyond the program's " + std::to_string(qubits) + " qubits");
    }
    // The lettered terms on a host state (identity terms add their
    // coefficient as they stand).
    std::vector<PreparedPauliTerm> lettered;
    for (auto const& t : terms)
        if (!t.identity) lettered.push_back(t);
    std::vector<double> value;
    if (!lettered.empty()) {
        HostState b;
        adopt_amplitudes(b, std::move(state));
        value = pauli_expectations(b, lettered, team);
    }
    // Terms are added in slot order.
    double R = 0.0;
    size_t i = 0, j = 0;
    for (auto const& kv : op.slot_terms()) {
        const double re = kv.second.coef().real();
        R += terms[i].identity ? re : value[j++] * re;
        ++i;
    }
    return R;
}

} // namespace detail
} // namespace Vantrel3
