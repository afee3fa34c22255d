#pragma once
// The result record of a virtual machine: counts per bit string, the final
// amplitudes and the classical-bit values of the current shot, with the
// probability tables read from them.
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel3 {

struct QResult {
    // Shots counted since the last reset.
    size_t shots = 0;
    // The qubits of the last run, 0 .. n-1; the default list of get_prob_dict.
    std::vector<size_t> qubits;
    // Final amplitudes of the last run; bit q of an index is qubit q. The
    // single-precision machine fills them from its own amplitudes when its
    // result() is read (see CPUQVM.h); the record itself is plain data.
    std::vector<std::complex<double>> state;
    // Value of every classical bit written in the current run, by bit index.
    std::map<size_t, bool> cbit_values;
    // Number of shots per key; a key holds the highest classical bit first.
    std::unordered_map<std::string, size_t> counts;

    // Counts one shot under the key made of cbit_values.
    void store_measure_result();

    // Outcome probabilities as a list indexed by outcome. From counts when any
    // were stored (each key read as a binary number), else from state over the
    // listed qubits (the first listed qubit is the least significant bit;
    // an empty list stands for every qubit of the state).
    std::vector<double> get_prob_list(const std::vector<size_t>& qubits) const;

    // The same as a dictionary keyed by bit strings: the counts' own keys, or
    // for the state path keys of one character per listed qubit, the last
    // listed qubit first. An empty list stands for the record's qubits.
    std::map<std::string, double> get_prob_dict(const std::vector<size_t>& qubits) const;

    // The key a shot with the current cbit_values is counted under.
    std::string current_key() const;

    // Outcome probabilities of the listed qubits in a state (bit j of an
    // outcome is qubit list[j]); a qubit outside the state is refused with
    // "qubits_list arg error." on behalf of `function`.
    static std::vector<double> prob_list_of_state(const std::vector<std::complex<double>>& state,
                                                  const std::vector<size_t>& list, const char* function);
    // The same over single-precision amplitudes (a float machine's own, so
    // that sampling needs no widened copy of its state).
    static std::vector<double> prob_list_of_state(const std::vector<std::complex<float>>& state,
                                                  const std::vector<size_t>& list, const char* function);
};

} // namespace Vantrel3

namespace Utils {

// value in the given base (2..36, digits 0-9 then A-Z), most significant
// digit first; "Invalid base" for any other base.
std::string number_to_base_string(size_t value, size_t base);

// value in the given base (2..10), most significant digit first; throws
// std::invalid_argument for any other base.
std::string convert_int_to_str(size_t value, size_t base);

// Exactly width binary digits: the low width bits of value, most significant first.
std::string convert_uinteger_to_binary(size_t value, size_t width);

} // namespace Utils
