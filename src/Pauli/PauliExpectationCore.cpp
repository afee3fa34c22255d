#include "PauliExpectationCore.h"

#include <omp.h>

#include "Core/Utilities/ParallelFor.h"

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

// Number of indices a group's loop runs over: every amplitude for a
// diagonal group, every amplitude pair otherwise.
int64_t group_count(Group const& g, int64_t size) { return g.x == 0 ? size : (size < 2 ? 0 : size / 2); }

// Adds the contributions of loop indices [begin, end) of the group to acc
// (one entry per member term). Reads the state only.
void group_block(std::complex<double> const* s, Group const& g, int64_t begin, int64_t end, double* acc) {
    const size_t G = g.z.size();
    if (g.x == 0) {
        if (G == 1) {
            const uint64_t z = g.z[0];
            double a0 = 0.0;
            for (int64_t k = begin; k < end; ++k) a0 += PauliMasks::sign(static_cast<uint64_t>(k), z) * std::norm(s[k]);
            acc[0] += a0;
            return;
        }
        for (int64_t k = begin; k < end; ++k) {
            const double w = std::norm(s[k]);
            for (size_t m = 0; m < G; ++m) acc[m] += PauliMasks::sign(static_cast<uint64_t>(k), g.z[m]) * w;
        }
        return;
    }
    const uint64_t high = ~((uint64_t{2} << g.pivot) - 1);
    const uint64_t low = (uint64_t{1} << g.pivot) - 1;
    if (G == 1) {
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
        acc[0] += a0;
        return;
    }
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
    // One parallel region for all groups: each thread takes the same
    // contiguous share of every group's loop and keeps its own partial sums,
    // which are added in thread order afterwards (no barrier between groups).
    std::vector<Group> list;
    list.reserve(groups.size());
    for (auto& kv : groups) list.push_back(std::move(kv.second));
    const int64_t size = static_cast<int64_t>(state.size());
    const int nthreads = team > 1 && size > 1 ? team : 1;
    const size_t N = masks.size();
    std::vector<double> partial(static_cast<size_t>(nthreads) * N, 0.0);
    std::complex<double> const* s = state.data();
    // Scratch for each thread's sums, allocated here so nothing in the region can throw.
    size_t widest = 1;
    for (Group const& g : list) widest = std::max(widest, g.z.size());
    std::vector<double> scratch(static_cast<size_t>(nthreads) * widest, 0.0);
    parallel::run_workers(nthreads, [&](int worker, int workers) {
        const int64_t nt = workers;
        const int64_t t = worker;
        double* row = partial.data() + static_cast<size_t>(t) * N;
        double* acc = scratch.data() + static_cast<size_t>(t) * widest;
        for (Group const& g : list) {
            const int64_t count = group_count(g, size);
            const int64_t base = count / nt, extra = count % nt;
            const int64_t begin = t * base + std::min<int64_t>(t, extra);
            const int64_t end = begin + base + (t < extra ? 1 : 0);
            std::fill(acc, acc + g.z.size(), 0.0);
            group_block(s, g, begin, end, acc);
            for (size_t m = 0; m < g.z.size(); ++m) row[g.terms[m]] = acc[m];
        }
    });
    std::vector<double> value(N, 0.0);
    for (int t = 0; t < nthreads; ++t)
        for (size_t i = 0; i < N; ++i) value[i] += partial[static_cast<size_t>(t) * N + i];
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
