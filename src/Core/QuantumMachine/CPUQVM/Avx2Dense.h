#pragma once
// Internal: the AVX2 dense product of CPUAvx2.cpp for the plain kernels of
// CPUKernels.cpp (matrix_two, matrix_k). Applies a dense 2^k x 2^k row-major
// matrix (k = 2 .. 5) to the groups whose control bits are all set; `targets`
// strictly ascending, bit j of the matrix index on targets[j]. Returns false,
// and does nothing, where it cannot serve the call: another k, a state smaller
// than one vector of amplitudes, targets not ascending, or a control among the
// qubits that vary inside one vector and are not targets.
#include <complex>
#include <cstdint>

namespace Vantrel3 {
namespace CPUKernels {
namespace detail {
template <class T>
bool avx2_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask, std::complex<T>* state,
                uint64_t dim);
} // namespace detail
} // namespace CPUKernels
} // namespace Vantrel3
