#include "PauliExpectationCore.h"

#include <omp.h>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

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
    std::vector<CPUKernels::PauliGroup> list;
    list.reserve(groups.size());
    for (auto& kv : groups) {
        Group& g = kv.second;
        list.push_back({g.x, g.pivot, g.z.data(), g.phase.data(), g.terms.data(), g.z.size()});
    }
    const int nthreads = team > 1 && state.size() > 1 ? team : 1;
    std::vector<double> value(masks.size(), 0.0);
    CPUKernels::pauli_group_expectations(list.data(), list.size(), masks.size(), state.data(), state.size(), nthreads,
                                         value.data());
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
