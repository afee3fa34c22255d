/*
 * Turns measured shots or a state vector into outcome probabilities, as a table or as a dictionary
 * keyed by bit strings. Each stored shot adds one key to counts, and once counts exist both
 * queries answer from them and ignore the qubit list. Otherwise they add up the squared amplitudes
 * by outcome, where bit j of an outcome is the j-th listed qubit. The number formatters at the end
 * write the keys with the highest bit on the left.
 */
#include "Core/QuantumMachine/QResult.h"

#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace Vantrel3 {

namespace {

// Number of qubits a state of n amplitudes spans: floor(log2(n)), 0 for none.
size_t state_qubit_count(size_t amplitudes) {
    // Eight amplitudes have bit width 4 and so span 3 qubits. Zero is split off because 0 - 1
    // would become a huge count after the cast.
    return amplitudes == 0 ? 0 : static_cast<size_t>(std::bit_width(amplitudes) - 1);
}

// Outcome index of amplitude i over the listed qubits: bit j is qubit list[j].
// For an ascending list the walk stops once the remaining index bits are all
// zero, since every later qubit then contributes a 0 bit as well.
inline size_t outcome_index(size_t i, const std::vector<size_t>& list, bool ascending) {
    // For i = 6 (binary 110) and the list {2, 0}, qubit 2 gives bit 0 = 1 and qubit 0 gives bit 1
    // = 0, so the outcome is 1. Listed qubits must be below the width of size_t, or the shift is
    // undefined.
    size_t o = 0;
    for (size_t j = 0; j < list.size(); ++j) {
        size_t shifted = i >> list[j];
        if (ascending && shifted == 0) break;
        o |= (shifted & 1u) << j;
    }
    return o;
}

// Every listed qubit must lie inside the state: its index is below the qubit
// count. (A qubit equal to the count names a bit that no amplitude has.)
void check_qubit_list(const std::vector<size_t>& list, size_t nq, const char* function) {
    for (size_t q : list)
        if (q >= nq) VANTREL3_THROW_IN(function, "qubits_list arg error.");
}

double weight(const std::complex<double>& a) { return a.real() * a.real() + a.imag() * a.imag(); }

} // namespace

// The highest classical bit comes first, and unused indices leave no gap: bit 0 = 1 and bit 2 = 0
// give "01".
std::string QResult::current_key() const {
    std::string key;
    key.reserve(cbit_values.size());
    for (auto it = cbit_values.rbegin(); it != cbit_values.rend(); ++it) key.push_back(it->second ? '1' : '0');
    return key;
}

// cbit_values is not cleared, so a bit that the next shot does not write goes into its key with
// the old value.
void QResult::store_measure_result() {
    shots += 1;
    counts[current_key()] += 1;
}

std::vector<double> QResult::get_prob_list(const std::vector<size_t>& qubits_list) const {
    if (!counts.empty()) {
        const size_t width = counts.begin()->first.size();
        // The first key sets the table size. A longer key could index past its end.
        for (const auto& [key, n] : counts)
            if (key.size() != width)
                throw std::runtime_error("get_prob_list: count keys differ in length (" + std::to_string(width) +
                                         " and " + std::to_string(key.size()) + " classical bits).");
        if (width == 0)
            throw std::invalid_argument("get_prob_list: the counts hold only the empty key (no classical bit was measured).");
        if (width >= 31) throw std::length_error("get_prob_list: count keys of " + std::to_string(width) + " bits are too long.");
        std::vector<double> table(size_t(1) << width, 0.0);
        for (const auto& [key, n] : counts) {
            // Reads the key from its high bit: "110" gives 1, 3, 6 and fills table[6]. Keys of one
            // length map to distinct entries, so assignment is enough.
            size_t v = 0;
            for (char c : key) {
                if (c != '0' && c != '1') throw std::invalid_argument("get_prob_list: count key \"" + key + "\" is not binary.");
                v = (v << 1) | size_t(c - '0');
            }
            table[v] = static_cast<double>(n) / static_cast<double>(shots);
        }
        return table;
    }

    // An empty state with listed qubits passes this test and fails later in the range check, as it
    // spans no qubits.
    if (qubits_list.empty() && state.empty())
        throw std::length_error("get_prob_list: no state and no qubits to tabulate.");
    return prob_list_of_state(state, qubits_list, "get_prob_list");
}

namespace {
template <class T>
std::vector<double> prob_list_of_amplitudes(const std::vector<std::complex<T>>& state,
                                            const std::vector<size_t>& qubits_list, const char* function) {
    const size_t nq = state_qubit_count(state.size());
    std::vector<size_t> list = qubits_list;
    if (!list.empty()) {
        check_qubit_list(list, nq, function);
    } else {
        // Without a list every qubit is taken in order, so an outcome index equals the amplitude
        // index.
        list.resize(nq);
        for (size_t q = 0; q < nq; ++q) list[q] = q;
    }
    // Repeated qubits pass the range check, so a list can be longer than the state's qubit count;
    // the limit keeps the table's shift in range.
    if (list.size() >= 60) throw std::length_error(std::string(function) + ": too many qubits listed.");
    const bool ascending = std::is_sorted(list.begin(), list.end());
    std::vector<double> table(size_t(1) << list.size(), 0.0);
    // Float amplitudes widen exactly, so their weights equal those of a widened copy.
    for (size_t i = 0; i < state.size(); ++i)
        table[outcome_index(i, list, ascending)] +=
            weight(std::complex<double>(double(state[i].real()), double(state[i].imag())));
    return table;
}
} // namespace

std::vector<double> QResult::prob_list_of_state(const std::vector<std::complex<double>>& state,
                                                const std::vector<size_t>& qubits_list, const char* function) {
    return prob_list_of_amplitudes(state, qubits_list, function);
}

std::vector<double> QResult::prob_list_of_state(const std::vector<std::complex<float>>& state,
                                                const std::vector<size_t>& qubits_list, const char* function) {
    return prob_list_of_amplitudes(state, qubits_list, function);
}

// Unlike get_prob_list, an empty list here means the record's own qubits, and count keys are
// copied without checks on length or digits.
std::map<std::string, double> QResult::get_prob_dict(const std::vector<size_t>& qubits_list) const {
    std::map<std::string, double> dict;
    if (!counts.empty()) {
        for (const auto& [key, n] : counts) dict[key] = static_cast<double>(n) / static_cast<double>(shots);
        return dict;
    }
    const size_t nq = state_qubit_count(state.size());
    if (!qubits_list.empty()) check_qubit_list(qubits_list, nq, "get_prob_dict");
    if (state.empty()) return dict;
    const std::vector<size_t>& list = qubits_list.empty() ? qubits : qubits_list;
    // The record's own list comes from the run; it is checked as well, so a
    // state loaded from elsewhere can never make the bit extraction overrun.
    if (qubits_list.empty()) check_qubit_list(list, nq, "get_prob_dict");
    if (list.size() >= 60) throw std::length_error("get_prob_dict: too many qubits listed.");
    const bool ascending = std::is_sorted(list.begin(), list.end());
    std::vector<double> table(size_t(1) << list.size(), 0.0);
    // Marks outcomes that some amplitude maps to. The list {1, 1} reaches just 0 and 3, so "01"
    // and "10" get no entry, while a reachable outcome of zero weight keeps its 0.0.
    std::vector<bool> seen(table.size(), false);
    for (size_t i = 0; i < state.size(); ++i) {
        size_t o = outcome_index(i, list, ascending);
        table[o] += weight(state[i]);
        seen[o] = true;
    }
    for (size_t o = 0; o < table.size(); ++o)
        if (seen[o]) dict.emplace(Utils::convert_uinteger_to_binary(o, list.size()), table[o]);
    return dict;
}

} // namespace Vantrel3

namespace Utils {

// A base out of range yields the text "Invalid base" instead of an exception, so callers must tell
// it from a number.
std::string number_to_base_string(size_t value, size_t base) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (base < 2 || base > 36) return "Invalid base";
    if (value == 0) return "0";
    std::string out;
    // Digits come out lowest first: 26 in base 16 gives "A1", which the reversal turns into "1A".
    while (value != 0) {
        out.push_back(digits[value % base]);
        value /= base;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string convert_int_to_str(size_t value, size_t base) {
    if (base < 2 || base > 10) throw std::invalid_argument("Utils::convert_int_to_str base must be between 2 and 10.");
    std::string out;
    // The loop body runs at least once, so zero becomes "0" without a special case.
    do {
        out.push_back(static_cast<char>('0' + value % base));
        value /= base;
    } while (value != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

// Pads or cuts to exactly width digits: 5 becomes "0101" at width 4, but "01" at width 2, where
// the high bit is dropped.
std::string convert_uinteger_to_binary(size_t value, size_t width) {
    std::string out(width, '0');
    for (size_t k = 0; k < width; ++k) {
        out[width - 1 - k] = static_cast<char>('0' + (value & 1u));
        value >>= 1;
    }
    return out;
}

} // namespace Utils
