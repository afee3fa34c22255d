#pragma once
// Pauli terms of the operator classes turned into the back-end contract's
// PreparedPauliTerm (StateBackend.h): bit masks of the letters,
// P|k> = (-i)^y_count * (-1)^popcount((k ^ x) & z) |k ^ x>.
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/Backend/StateBackend.h"
#include "Pauli/PauliTerm.h"

namespace Vantrel3 {
namespace detail {

// The term ready for a back end, its coefficient included. Throws for a
// letter on a qubit beyond any state vector (64 and above).
inline PreparedPauliTerm prepared_term(HamiltonianPauli::PauliTerm const& term) {
    PreparedPauliTerm t;
    for (auto const& [q, p] : term.pauli_map()) {
        if (p.is_I()) continue;
        if (q >= 64)
            throw std::runtime_error("Pauli term acts on qubit " + std::to_string(q) +
                                     ", beyond any state vector this code can hold");
        const uint64_t bit = uint64_t{1} << q;
        t.identity = false;
        t.highest = static_cast<uint32_t>(q);
        if (p.is_X()) {
            t.x |= bit;
            t.pivot = static_cast<uint32_t>(q);
        } else if (p.is_Y()) {
            t.x |= bit;
            t.z |= bit;
            t.pivot = static_cast<uint32_t>(q);
            ++t.y_count;
        } else {
            t.z |= bit;
        }
        t.letters.emplace_back(static_cast<uint32_t>(q), p.is_X() ? 'X' : p.is_Y() ? 'Y' : 'Z');
    }
    t.coefficient = term.coef();
    return t;
}

// (-1)^popcount(index & mask).
inline int parity_sign(uint64_t index, uint64_t mask) { return (std::popcount(index & mask) & 1) ? -1 : 1; }

// log2 of a state length; throws when the length is not a power of two.
inline size_t state_qubits(size_t length, char const* who) {
    if (length == 0 || (length & (length - 1)) != 0)
        throw std::runtime_error(std::string(who) + ": the state has " + std::to_string(length) +
                                 " amplitudes, not a power of two");
    return static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(length)));
}

} // namespace detail
} // namespace Vantrel3
