#pragma once
// Layers of random two-qubit unitaries (Haar, one QOracle each) on
// neighbouring pairs, even pairs then odd pairs: the chains the MPS
// benchmarks and tools grow (the bond doubles with each layer up to
// 2^(n/2)). The same seed gives the same gates.
#include "Core/QuantumCircuit/QCircuit.h"

#include <Eigen/QR>

#include <cstdint>
#include <random>

namespace bench_support {

inline Vantrel3::QCircuit su4_brickwork(size_t n, int depth, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    Vantrel3::QCircuit c;
    for (int layer = 0; layer < depth; ++layer)
        for (size_t q = size_t(layer % 2); q + 1 < n; q += 2) {
            Eigen::MatrixXcd m(4, 4);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) m(i, j) = {g(rng), g(rng)};
            Eigen::HouseholderQR<Eigen::MatrixXcd> qr(m);
            c << Vantrel3::QOracle({q, q + 1}, Eigen::MatrixXcd(qr.householderQ()));
        }
    return c;
}

} // namespace bench_support
