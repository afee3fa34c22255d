#pragma once
// Internal: the tiled dense product (TiledProductBody.inc) for the plain
// kernels of CPUKernels.cpp (matrix_two, matrix_k), at the widest SIMD width
// the processor has. Applies a dense 2^k x 2^k row-major matrix (k = 2 .. 5)
// to the groups whose control bits are all set; `targets` strictly
// ascending, bit j of the matrix index on targets[j]. Returns false, and does
// nothing, where it cannot serve the call: another k, a state smaller than
// one 256-bit vector of amplitudes, targets not ascending, or a control among
// the qubits that vary inside one vector and are not targets.
#include <complex>
#include <cstdint>

namespace Vantrel3 {
namespace CPUKernels {
namespace detail {
template <class T>
bool simd_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask, std::complex<T>* state,
                uint64_t dim);
// The 512-bit product alone (CPUAvx512.cpp), for simd_dense: the same
// contract with 512-bit vectors; only where avx512_kernels_enabled().
template <class T>
bool avx512_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask,
                  std::complex<T>* state, uint64_t dim);
} // namespace detail
} // namespace CPUKernels
} // namespace Vantrel3
