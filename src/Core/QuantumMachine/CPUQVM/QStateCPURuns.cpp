// The CPU state's own roads for the contract's many-step operations
// (StateBackend.h): the blocked sweep of StepSweep.cpp for run_steps, the
// one-pass Pauli sum, the grouped expectation values, and amplitudes taken
// over without a copy. The contract's plain road gives the same values; these
// read each state fewer times.
#include <bit>
#include <map>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/QuantumMachine/CPUQVM/PauliSumKernel.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/CPUQVM/StepSweep.h"

namespace Vantrel3 {

namespace {

// (-i)^k written as the quarter turns of 1 (the imaginary zeros keep the
// signs the Pauli code has always multiplied the coefficients by).
std::complex<double> quarter_turns(uint32_t k) {
    // The powers repeat every four turns, so a term with six Y letters gets 6 % 4 = 2 and the
    // factor -1.
    switch (k % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, -1.0};
    case 2: return {-1.0, -0.0};
    default: return {-0.0, 1.0};
    }
}

// Terms that share their flip mask x (and so the amplitude pairs they read):
// one pass over the state serves them all.
struct Group {
    uint64_t x = 0;
    // Rewritten by each term that joins, so terms with the same x must agree on it.
    size_t pivot = 0;
    // z, phase and terms run in parallel: entry j of each belongs to one term, and terms[j] is its
    // index in the caller's list, where its value goes.
    std::vector<uint64_t> z;
    std::vector<std::complex<double>> phase;
    std::vector<size_t> terms;
};

} // namespace

template <class T>
void QStateCPU<T>::run_steps(QStateCPU* second, std::span<const RunStep<T>> steps,
                             std::vector<std::complex<double>>& overlaps, int threads)
    requires std::same_as<T, double>
{
    // Each overlap goes to overlaps[slot]. The sweep throws before touching an amplitude if a slot
    // lies past the end or an overlap has no second state.
    sweep::run(sweep::ops_of(steps), *this, second, overlaps, threads);
}

template <class T>
typename QStateCPU<T>::prepared_steps QStateCPU<T>::prepare_steps(std::span<const RunStep<T>> steps)
    requires std::same_as<T, double>
{
    // Gates too wide for a block are kept as pointers to the caller's prepared gates, not copied,
    // so those gates must stay alive and in place while the result is in use.
    return {std::make_shared<const std::vector<sweep::Op>>(sweep::ops_of(steps))};
}

template <class T>
void QStateCPU<T>::run_steps(QStateCPU* second, const prepared_steps& steps,
                             std::vector<std::complex<double>>& overlaps, int threads)
    requires std::same_as<T, double>
{
    // Prepared steps that hold no list run as an empty one; the sweep still checks that the two
    // states match in qubits.
    static const std::vector<sweep::Op> none;
    sweep::run(steps.ops ? *steps.ops : none, *this, second, overlaps, threads);
}

template <class T>
void QStateCPU<T>::add_pauli_sum(const QStateCPU& in, const std::vector<PreparedPauliTerm>& terms, int threads) {
    // The kernel reads in while it updates this state, so one shared buffer would feed changed
    // amplitudes back into the sum.
    if (in.m_state.size() != m_state.size() || &in == this)
        throw std::runtime_error("add_pauli_sum needs two distinct states of one size");
    std::vector<CPUKernels::PauliString> strings;
    strings.reserve(terms.size());
    // The Y letters are folded into the coefficient: 2 with three of them becomes 2i.
    for (const auto& t : terms) strings.push_back({t.x, t.z, t.projector, t.coefficient * quarter_turns(t.y_count)});
    CPUKernels::add_pauli_sum<T>(strings.data(), strings.size(), in.m_state.data(), m_state.data(), m_state.size(),
                                 threads);
}

template <class T> std::complex<double> QStateCPU<T>::inner_product(const QStateCPU& other, int threads) const {
    // Any count but 1, zero included, goes to the overload without a thread count.
    if (threads != 1) return inner_product(other);
    if (other.m_state.size() != m_state.size())
        throw std::runtime_error("states of " + std::to_string(m_state.size()) + " and " +
                                 std::to_string(other.m_state.size()) + " amplitudes");
    // On this thread: a short state opens no region.
    double re = 0.0, im = 0.0;
    for (size_t j = 0; j < m_state.size(); ++j) {
        const double ar = m_state[j].real(), ai = m_state[j].imag();
        const double br = other.m_state[j].real(), bi = other.m_state[j].imag();
        // Sums conj(this) * other in double, also for float states: i against 1 gives -i, and
        // swapping the states conjugates the result.
        re += ar * br + ai * bi;
        im += ar * bi - ai * br;
    }
    return {re, im};
}

template <class T>
std::vector<double> QStateCPU<T>::pauli_expectations(const std::vector<PreparedPauliTerm>& terms, int threads) const
    requires std::same_as<T, double>
{
    std::map<uint64_t, Group> groups;
    std::vector<size_t> identities;
    for (size_t i = 0; i < terms.size(); ++i) {
        const PreparedPauliTerm& t = terms[i];
        // An identity term pairs no amplitudes; its value is the squared norm, filled in after the
        // kernel.
        if (t.identity) {
            identities.push_back(i);
            continue;
        }
        // The first term with a new x creates its group: masks 5, 3, 5 give two groups, one
        // holding terms 0 and 2.
        Group& g = groups[t.x];
        g.x = t.x;
        g.pivot = t.pivot;
        g.z.push_back(t.z);
        g.phase.push_back(quarter_turns(t.y_count));
        g.terms.push_back(i);
    }
    std::vector<CPUKernels::PauliGroup> list;
    list.reserve(groups.size());
    for (auto& kv : groups) {
        Group& g = kv.second;
        // These are raw pointers into the group's vectors, so the list is built only once every
        // term is in, and groups must stay unchanged until the kernel returns.
        list.push_back({g.x, g.pivot, g.z.data(), g.phase.data(), g.terms.data(), g.z.size()});
    }
    const int team = threads > 1 && m_state.size() > 1 ? threads : 1;
    std::vector<double> values(terms.size(), 0.0);
    CPUKernels::pauli_group_expectations(list.data(), list.size(), terms.size(), m_state.data(), m_state.size(), team,
                                         values.data());
    if (!identities.empty()) {
        // Computed once for all identities; a state that is not normalised gives its own norm
        // here, not 1.
        const double norm = squared_norm();
        for (size_t i : identities) values[i] = norm;
    }
    return values;
}

template <class T>
void QStateCPU<T>::adopt_amplitudes(std::vector<std::complex<double>>&& amplitudes)
    requires std::same_as<T, double>
{
    const size_t len = amplitudes.size();
    // Zero needs its own test because it passes the bit test; 12 & 11 = 8 is refused, 8 & 7 = 0
    // accepted. Throwing here leaves both the state and the caller's vector as they were.
    if (len == 0 || (len & (len - 1)) != 0)
        throw std::runtime_error("adopt_amplitudes: " + std::to_string(len) + " amplitudes, not a power of two");
    // The trailing zeros of a power of two are its exponent: 8 amplitudes make 3 qubits, 1 makes
    // none.
    m_qubits_num = static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(len)));
    m_holding_init_state = false;
    m_state = std::move(amplitudes);
}

// The bodies live in this source file, so each type used elsewhere needs its line here. Float
// appears only for the two methods not constrained to double.
template void QStateCPU<double>::run_steps(QStateCPU*, std::span<const RunStep<double>>,
                                           std::vector<std::complex<double>>&, int);
template QStateCPU<double>::prepared_steps QStateCPU<double>::prepare_steps(std::span<const RunStep<double>>);
template void QStateCPU<double>::run_steps(QStateCPU*, const prepared_steps&, std::vector<std::complex<double>>&, int);
template void QStateCPU<double>::add_pauli_sum(const QStateCPU&, const std::vector<PreparedPauliTerm>&, int);
template void QStateCPU<float>::add_pauli_sum(const QStateCPU&, const std::vector<PreparedPauliTerm>&, int);
template std::complex<double> QStateCPU<double>::inner_product(const QStateCPU&, int) const;
template std::complex<double> QStateCPU<float>::inner_product(const QStateCPU&, int) const;
template std::vector<double> QStateCPU<double>::pauli_expectations(const std::vector<PreparedPauliTerm>&, int) const;
template void QStateCPU<double>::adopt_amplitudes(std::vector<std::complex<double>>&&);

} // namespace Vantrel3
