// The tiled dense product on 512-bit vectors: the body of CPUAvx2.cpp's
// product (TiledProductBody.inc) with eight doubles or sixteen floats per
// vector and 32 registers for its tiles, where the processor has AVX-512.
// Compiled per function for AVX-512, like the AVX2 kernels, so the library
// still loads on any x86-64; entered only after the processor check.
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/SimdDense.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ParallelFor.h"

#define VANTREL3_SIMD __attribute__((target("avx512f,avx2,fma")))
#define VANTREL3_SIMD_AI __attribute__((target("avx512f,avx2,fma"), always_inline)) inline

namespace Vantrel3 {

namespace {

template <class T> struct Simd;

template <> struct Simd<double> {
    using V = __m512d;
    static constexpr int W = 8;
    static constexpr int LB = 3;
    static constexpr int kRegisters = 32;
    static VANTREL3_SIMD_AI V zero() { return _mm512_setzero_pd(); }
    static VANTREL3_SIMD_AI V bcast(const double* p) { return _mm512_set1_pd(*p); }
    static VANTREL3_SIMD_AI V loada(const double* p) { return _mm512_load_pd(p); }
    static VANTREL3_SIMD_AI V fmadd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static VANTREL3_SIMD_AI V fnmadd(V a, V b, V c) { return _mm512_fnmadd_pd(a, b, c); }
    // One unpack per part: 128-bit quarter c holds amplitudes c and 4 + c, so
    // lane bit 0 is qubit 2 and lane bits 1 and 2 are qubits 0 and 1.
    static constexpr unsigned lane_amp(unsigned l) { return ((l >> 1) & 3u) | ((l & 1u) << 2); }
    static constexpr unsigned amp_lane(unsigned a) { return ((a >> 2) & 1u) | ((a & 3u) << 1); }
    // The unpacks, written as shuffles: GCC 12's _mm512_unpack*_pd warn of
    // their own undefined pass-through operand.
    static VANTREL3_SIMD_AI V unpacklo(V a, V b) { return __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14); }
    static VANTREL3_SIMD_AI V unpackhi(V a, V b) { return __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15); }
    static VANTREL3_SIMD_AI void load_lanes(const double* lo, const double* hi, V& re, V& im) {
        const V w0 = _mm512_loadu_pd(lo);  // r0 i0 | r1 i1 | r2 i2 | r3 i3
        const V w1 = _mm512_loadu_pd(hi);  // r4 i4 | ... | r7 i7
        re = unpacklo(w0, w1);             // r0 r4 | r1 r5 | r2 r6 | r3 r7
        im = unpackhi(w0, w1);
    }
    static VANTREL3_SIMD_AI void store_lanes(double* lo, double* hi, V re, V im) {
        _mm512_storeu_pd(lo, unpacklo(re, im));
        _mm512_storeu_pd(hi, unpackhi(re, im));
    }
};

template <> struct Simd<float> {
    using V = __m512;
    static constexpr int W = 16;
    static constexpr int LB = 4;
    static constexpr int kRegisters = 32;
    static VANTREL3_SIMD_AI V zero() { return _mm512_setzero_ps(); }
    static VANTREL3_SIMD_AI V bcast(const float* p) { return _mm512_set1_ps(*p); }
    static VANTREL3_SIMD_AI V loada(const float* p) { return _mm512_load_ps(p); }
    static VANTREL3_SIMD_AI V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static VANTREL3_SIMD_AI V fnmadd(V a, V b, V c) { return _mm512_fnmadd_ps(a, b, c); }
    // One in-lane shuffle per part: 128-bit quarter c holds amplitudes 2c,
    // 2c + 1, 8 + 2c, 9 + 2c, so lane bits 0 to 3 are qubits 0, 3, 1 and 2.
    static constexpr unsigned lane_amp(unsigned l) {
        return (l & 1u) | (((l >> 2) & 3u) << 1) | (((l >> 1) & 1u) << 3);
    }
    static constexpr unsigned amp_lane(unsigned a) {
        return (a & 1u) | (((a >> 3) & 1u) << 1) | (((a >> 1) & 3u) << 2);
    }
    // In-lane shuffles and unpacks, written as shuffles (see Simd<double>).
    static VANTREL3_SIMD_AI V evens(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 2, 16, 18, 4, 6, 20, 22, 8, 10, 24, 26, 12, 14, 28, 30);
    }
    static VANTREL3_SIMD_AI V odds(V a, V b) {
        return __builtin_shufflevector(a, b, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29, 31);
    }
    static VANTREL3_SIMD_AI V unpacklo(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
    }
    static VANTREL3_SIMD_AI V unpackhi(V a, V b) {
        return __builtin_shufflevector(a, b, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
    }
    static VANTREL3_SIMD_AI void load_lanes(const float* lo, const float* hi, V& re, V& im) {
        const V w0 = _mm512_loadu_ps(lo);  // amplitudes 0 .. 7, real and imaginary parts interleaved
        const V w1 = _mm512_loadu_ps(hi);  // 8 .. 15
        re = evens(w0, w1);                // r0 r1 r8 r9 | r2 r3 r10 r11 | ...
        im = odds(w0, w1);
    }
    static VANTREL3_SIMD_AI void store_lanes(float* lo, float* hi, V re, V im) {
        _mm512_storeu_ps(lo, unpacklo(re, im));
        _mm512_storeu_ps(hi, unpackhi(re, im));
    }
};

static_assert(Simd<float>::amp_lane(Simd<float>::lane_amp(11)) == 11 && Simd<double>::amp_lane(Simd<double>::lane_amp(5)) == 5);

#include "Core/QuantumMachine/CPUQVM/TiledProductBody.inc"

} // namespace

namespace CPUKernels {
namespace detail {

template <class T>
bool avx512_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask,
                  std::complex<T>* state, uint64_t dim) {
    return dense_on_state<T>(targets, k, m, cmask, state, dim);
}
template bool avx512_dense<double>(const uint64_t*, unsigned, const std::complex<double>*, uint64_t,
                                   std::complex<double>*, uint64_t);
template bool avx512_dense<float>(const uint64_t*, unsigned, const std::complex<float>*, uint64_t,
                                  std::complex<float>*, uint64_t);

} // namespace detail
} // namespace CPUKernels

} // namespace Vantrel3
