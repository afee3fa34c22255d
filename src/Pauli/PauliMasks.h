#pragma once
// A Pauli string reduced to bit masks for the state-vector code:
// P|k> = (-i)^y_count * s(k ^ x) |k ^ x>, s(m) = (-1)^popcount(m & z).
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/StateBackend.h"
#include "Pauli/PauliTerm.h"

namespace Vantrel3 {
namespace detail {

struct PauliMasks {
    uint64_t x = 0;          // X or Y letters
    uint64_t z = 0;          // Y or Z letters
    size_t y_count = 0;
    size_t pivot = 0;        // highest X or Y qubit
    size_t highest = 0;      // highest lettered qubit
    bool identity = true;    // no X, Y or Z letter

    static int sign(uint64_t index, uint64_t mask) { return (std::popcount(index & mask) & 1) ? -1 : 1; }
};

inline PauliMasks pauli_masks(HamiltonianPauli::PauliTerm const& term) {
    PauliMasks m;
    for (auto const& [q, p] : term.pauli_map()) {
        if (p.is_I()) continue;
        if (q >= 64)
            throw std::runtime_error("Pauli term acts on qubit " + std::to_string(q) +
                                     ", beyond any state vector this code can hold");
        const uint64_t bit = uint64_t{1} << q;
        m.identity = false;
        m.highest = q;
        if (p.is_X()) {
            m.x |= bit;
            m.pivot = q;
        } else if (p.is_Y()) {
            m.x |= bit;
            m.z |= bit;
            m.pivot = q;
            ++m.y_count;
        } else {
            m.z |= bit;
        }
    }
    return m;
}

// The term ready for a back end (StateBackend.h), its coefficient included.
inline PreparedPauliTerm prepared_term(HamiltonianPauli::PauliTerm const& term) {
    const PauliMasks m = pauli_masks(term);
    PreparedPauliTerm t;
    t.x = m.x;
    t.z = m.z;
    t.y_count = static_cast<uint32_t>(m.y_count);
    t.pivot = static_cast<uint32_t>(m.pivot);
    t.highest = static_cast<uint32_t>(m.highest);
    t.identity = m.identity;
    t.coefficient = term.coef();
    for (auto const& [q, p] : term.pauli_map()) {
        if (p.is_I()) continue;
        t.letters.emplace_back(static_cast<uint32_t>(q), p.is_X() ? 'X' : p.is_Y() ? 'Y' : 'Z');
    }
    return t;
}

// One letter on qubit q, with the projector on |1> of the listed qubits.
inline PreparedPauliTerm single_letter_term(char letter, size_t q, uint64_t projector) {
    PreparedPauliTerm t;
    const uint64_t bit = uint64_t{1} << q;
    t.identity = false;
    t.highest = static_cast<uint32_t>(q);
    if (letter != 'Z') {
        t.x = bit;
        t.pivot = static_cast<uint32_t>(q);
    }
    if (letter != 'X') t.z = bit;
    t.y_count = letter == 'Y' ? 1 : 0;
    t.projector = projector;
    t.letters.emplace_back(static_cast<uint32_t>(q), letter);
    return t;
}

// log2 of a state length; throws when the length is not a power of two.
inline size_t state_qubits(size_t length, char const* who) {
    if (length == 0 || (length & (length - 1)) != 0)
        throw std::runtime_error(std::string(who) + ": the state has " + std::to_string(length) +
                                 " amplitudes, not a power of two");
    return static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(length)));
}

} // namespace detail
} // namespace Vantrel3
