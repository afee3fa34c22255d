// The dense form of a prepared gate: what a back end that runs every gate as
// a matrix (the matrix-product state) and the tests read. It needs nothing of
// the gate kinds, so the back ends can use it.
#include "Core/Backend/StateBackend.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace Vantrel3 {

template <class T> std::vector<std::complex<T>> dense_matrix(const PreparedGate<T>& g) {
    using F = GateKernel;
    using C = std::complex<T>;
    const size_t d = size_t(1) << g.k;
    std::vector<C> m(d * d, C(0));
    auto diag = [&] { for (size_t i = 0; i < d; ++i) m[i * d + i] = 1; };
    const T h = static_cast<T>(std::sqrt(0.5));
    switch (g.kernel) {
    case F::NoKernel: case F::Identity: diag(); break;
    case F::PauliX: m = {0, 1, 1, 0}; break;
    case F::PauliY: m = {0, C(0, -1), C(0, 1), 0}; break;
    case F::PauliZ: m = {1, 0, 0, -1}; break;
    case F::Hadamard: m = {h, h, h, -h}; break;
    case F::PhaseS: case F::Phase: m = {1, 0, 0, g.m[3]}; break;
    case F::Diagonal: m = {g.m[0], 0, 0, g.m[3]}; break;
    case F::CNOT: case F::CZ: case F::Swap: {
        // Sorted index of the member with only the control (the first role) set.
        const size_t cbit = g.role_index(2);
        diag();
        if (g.kernel == F::CZ) m[15] = -1;
        else if (g.kernel == F::Swap) {
            m[5] = m[10] = 0;
            m[1 * 4 + 2] = m[2 * 4 + 1] = 1;
        } else {
            m[cbit * d + cbit] = m[3 * d + 3] = 0;
            m[cbit * d + 3] = m[3 * d + cbit] = 1;
        }
        break;
    }
    case F::ControlledPhase:
        diag();
        m[15] = g.m[15];
        break;
    case F::Exchange:
        m[0] = m[15] = 1;
        m[1 * 4 + 2] = g.m[1 * 4 + 2];
        m[2 * 4 + 1] = g.m[2 * 4 + 1];
        break;
    case F::MiddleBlock:
        m[0] = m[15] = 1;
        for (size_t r : {1, 2})
            for (size_t c : {1, 2}) m[r * 4 + c] = g.m[r * 4 + c];
        break;
    default: {
        const C* src = g.matrix();
        std::copy(src, src + d * d, m.begin());
    }
    }
    return m;
}
template std::vector<std::complex<double>> dense_matrix(const PreparedGate<double>&);
template std::vector<std::complex<float>> dense_matrix(const PreparedGate<float>&);

} // namespace Vantrel3
