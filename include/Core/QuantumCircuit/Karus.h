#pragma once
// The Kraus program node: qubits and the Kraus matrices of one channel.
#include <complex>
#include <cstddef>
#include <vector>

namespace Vantrel3 {

class Karus {
public:
    std::vector<size_t> m_qubits;
    // Each matrix row-major, d x d with d = 2^(number of qubits); bit j of an
    // index belongs to the j-th listed qubit. Sizes are not verified here:
    // the channel builders are responsible for them.
    std::vector<std::vector<std::complex<double>>> m_karus_matrices;

    Karus(const std::vector<size_t>& qubits, const std::vector<std::vector<std::complex<double>>>& matrices)
        : m_qubits(qubits), m_karus_matrices(matrices) {}

    std::vector<size_t> qubits() const { return m_qubits; }
    const std::vector<std::vector<std::complex<double>>>& karus_matrices() const { return m_karus_matrices; }
};

} // namespace Vantrel3
