#pragma once
// Internal: the AVX2 batch kernels of CPUAvx2.cpp for a dense 4x4 gate, used by
// the general two-qubit kernel. Returns false (and does nothing) when the state
// is smaller than one vector of amplitudes.
#include <complex>
#include <cstdint>

namespace Vantrel3 {
namespace CPUKernels {
namespace detail {
template <class T>
bool avx2_dense_two(uint64_t bit0, uint64_t bit1, const std::complex<T>* m, std::complex<T>* state, uint64_t dim);
} // namespace detail
} // namespace CPUKernels
} // namespace Vantrel3
