#include "PauliExpectationCore.h"

#include <omp.h>

#include <stdexcept>

#include "Pauli/PauliEvolution.h"
#include "PauliMasks.h"

namespace Vantrel3 {
namespace detail {

namespace {

double term_value(std::vector<std::complex<double>> const& S, PauliMasks const& m, int team) {
    const int64_t size = static_cast<int64_t>(S.size());
    std::complex<double> const* s = S.data();
    double v = 0.0;
    if (m.x == 0) {
        const uint64_t z = m.z;
#pragma omp parallel for schedule(static) reduction(+ : v) num_threads(team) if (team > 1)
        for (int64_t k = 0; k < size; ++k) v += PauliMasks::sign(static_cast<uint64_t>(k), z) * std::norm(s[k]);
        return v;
    }
    if (size < 2) return 0.0;
    std::complex<double> p(1.0, 0.0);
    add_y_phase(m.y_count, p);
    const int64_t pairs = size / 2;
    const uint64_t high = ~((uint64_t{2} << m.pivot) - 1);
    const uint64_t low = (uint64_t{1} << m.pivot) - 1;
    const uint64_t x = m.x;
    const uint64_t z = m.z;
#pragma omp parallel for schedule(static) reduction(+ : v) num_threads(team) if (team > 1)
    for (int64_t i = 0; i < pairs; ++i) {
        const uint64_t u = static_cast<uint64_t>(i);
        const uint64_t k = ((u << 1) & high) | (u & low);
        const uint64_t j = k ^ x;
        v += PauliMasks::sign(k, z) * (std::conj(s[k]) * p * s[j]).real() +
             PauliMasks::sign(j, z) * (std::conj(s[j]) * p * s[k]).real();
    }
    return v;
}

} // namespace

double expval_on_state(std::vector<std::complex<double>> const& state, PauliOperator const& op, size_t threads) {
    const size_t max_threads = static_cast<size_t>(omp_get_max_threads());
    const int team = static_cast<int>(threads < max_threads ? (threads == 0 ? 1 : threads) : max_threads);
    const size_t qubits = state.empty() ? 0 : state_qubits(state.size(), "expval_pauli_operator");
    // Check every term before any loop runs.
    std::vector<PauliMasks> masks;
    masks.reserve(op.slot_terms().size());
    for (auto const& kv : op.slot_terms()) {
        masks.push_back(pauli_masks(kv.second));
        if (!masks.back().identity && masks.back().highest >= qubits)
            throw std::runtime_error("expval_pauli_operator: the term " + kv.second.paulis_str("", false, false) +
                                     "acts on a qubit beyond the program's " + std::to_string(qubits) + " qubits");
    }
    double R = 0.0;
    size_t i = 0;
    for (auto const& kv : op.slot_terms()) {
        const PauliMasks& m = masks[i++];
        const double re = kv.second.coef().real();
        if (m.identity) {
            R += re;
            continue;
        }
        R += term_value(state, m, team) * re;
    }
    return R;
}

} // namespace detail
} // namespace Vantrel3
