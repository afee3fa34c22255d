#pragma once
// Layers of random two-qubit unitaries on neighbouring qubits, as matrix
// gates: the chain's bonds double with every layer until the light cone or
// the chain's middle stops them.
#include "Core/QuantumMachine/MPSQVM.h"
#include "MPSTestSupport.h"

#include <cstdint>
#include <random>

namespace mps_test {

inline QProg brickwork(size_t n, size_t depth, uint64_t seed) {
    std::mt19937_64 rng(seed);
    QProg p;
    for (size_t layer = 0; layer < depth; ++layer)
        for (size_t q = layer % 2; q + 1 < n; q += 2) p << QOracle({q, q + 1}, random_unitary(rng, 4));
    return p;
}

} // namespace mps_test
