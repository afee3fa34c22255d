#include "PauliExpectationCore.h"

#include <omp.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "Pauli/PauliEvolution.h"
#include "PauliMasks.h"

namespace Vantrel3 {
namespace detail {

namespace {

// The terms of one group share their flip mask x (and so the amplitude pairs
// they read): one pass over the state serves them all.
struct Group {
    uint64_t x = 0;
    size_t pivot = 0;
    std::vector<uint64_t> z;
    std::vector<std::complex<double>> phase;  // (-i)^(Y count)
    std::vector<size_t> terms;                // positions in slot order
};

// <S|P|S> of every term of the group. Each thread sums a contiguous block of
// the index range into its own partials, which are then added in thread order.
std::vector<double> group_values(std::vector<std::complex<double>> const& S, Group const& g, int team) {
    const size_t G = g.z.size();
    const int64_t size = static_cast<int64_t>(S.size());
    std::complex<double> const* s = S.data();
    if (g.x != 0 && size < 2) return std::vector<double>(G, 0.0);
    const int64_t count = g.x == 0 ? size : size / 2;
    const int threads = team > 1 && count > 1 ? team : 1;
    std::vector<double> partial(static_cast<size_t>(threads) * G, 0.0);
    const uint64_t high = ~((uint64_t{2} << g.pivot) - 1);
    const uint64_t low = (uint64_t{1} << g.pivot) - 1;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const int64_t t = threads > 1 ? omp_get_thread_num() : 0;
        const int64_t nt = threads;
        const int64_t base = count / nt, extra = count % nt;
        const int64_t begin = t * base + std::min(t, extra);
        const int64_t end = begin + base + (t < extra ? 1 : 0);
        // Each thread sums into its own locals and writes its partials once.
        std::vector<double> acc(G, 0.0);
        if (g.x == 0) {
            if (G == 1) {
                const uint64_t z = g.z[0];
                double a0 = 0.0;
                for (int64_t k = begin; k < end; ++k) a0 += PauliMasks::sign(static_cast<uint64_t>(k), z) * std::norm(s[k]);
                acc[0] = a0;
            } else {
                for (int64_t k = begin; k < end; ++k) {
                    const double w = std::norm(s[k]);
                    for (size_t m = 0; m < G; ++m) acc[m] += PauliMasks::sign(static_cast<uint64_t>(k), g.z[m]) * w;
                }
            }
        } else if (G == 1) {
            const uint64_t z = g.z[0];
            const std::complex<double> p = g.phase[0];
            double a0 = 0.0;
            for (int64_t i = begin; i < end; ++i) {
                const uint64_t u = static_cast<uint64_t>(i);
                const uint64_t k = ((u << 1) & high) | (u & low);
                const uint64_t j = k ^ g.x;
                const std::complex<double> a = std::conj(s[k]) * s[j];
                a0 += PauliMasks::sign(k, z) * (p * a).real() + PauliMasks::sign(j, z) * (p * std::conj(a)).real();
            }
            acc[0] = a0;
        } else {
            for (int64_t i = begin; i < end; ++i) {
                const uint64_t u = static_cast<uint64_t>(i);
                const uint64_t k = ((u << 1) & high) | (u & low);
                const uint64_t j = k ^ g.x;
                const std::complex<double> a = std::conj(s[k]) * s[j];
                for (size_t m = 0; m < G; ++m)
                    acc[m] += PauliMasks::sign(k, g.z[m]) * (g.phase[m] * a).real() +
                              PauliMasks::sign(j, g.z[m]) * (g.phase[m] * std::conj(a)).real();
            }
        }
        std::copy(acc.begin(), acc.end(), partial.begin() + static_cast<std::ptrdiff_t>(t) * static_cast<std::ptrdiff_t>(G));
    }
    std::vector<double> v(G, 0.0);
    for (int t = 0; t < threads; ++t)
        for (size_t m = 0; m < G; ++m) v[m] += partial[static_cast<size_t>(t) * G + m];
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
    std::map<uint64_t, Group> groups;
    for (size_t i = 0; i < masks.size(); ++i) {
        if (masks[i].identity) continue;
        Group& g = groups[masks[i].x];
        g.x = masks[i].x;
        g.pivot = masks[i].pivot;
        g.z.push_back(masks[i].z);
        std::complex<double> p(1.0, 0.0);
        add_y_phase(masks[i].y_count, p);
        g.phase.push_back(p);
        g.terms.push_back(i);
    }
    std::vector<double> value(masks.size(), 0.0);
    for (auto const& [x, g] : groups) {
        const std::vector<double> v = group_values(state, g, team);
        for (size_t m = 0; m < v.size(); ++m) value[g.terms[m]] = v[m];
    }
    // Terms are added in slot order.
    double R = 0.0;
    size_t i = 0;
    for (auto const& kv : op.slot_terms()) {
        const double re = kv.second.coef().real();
        R += masks[i].identity ? re : value[i] * re;
        ++i;
    }
    return R;
}

} // namespace detail
} // namespace Vantrel3
