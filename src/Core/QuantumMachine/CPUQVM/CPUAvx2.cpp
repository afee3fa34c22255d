#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/SimdDense.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <new>
#include <stdexcept>
#include <string>

#include "Core/QuantumMachine/CPUQVM/ParallelFor.h"
#include "Core/Utilities/Tools.h"

// Layout. A block is W consecutive amplitudes (W = 4 doubles or 8 floats per
// 256-bit vector) whose first index has its low LB bits clear (LB = 2 or 3).
// A block is held as two vectors, real parts and imaginary parts, lane l
// holding amplitude first + l.
//
// LM is the set of low qubits (below LB) that are targets. Inside a block the
// lanes split into slots: slot(lane) is the lane's bits at the low targets,
// read in ascending order. The lanes of one slot differ in the free low
// qubits, i.e. they belong to different groups of the batch, so one vector
// operation serves 2^(LB - L) groups at once. In the named batch kernels
// (calc1 .. calc4) column j = m * 2^L + s of the matrix is block m with slot s
// exchanged into slot 0; each row's sum is then valid in the lanes of slot 0
// and is exchanged back into its slot.
//
// The entries, and the dense two- to five-qubit kernels of CPUKernels.cpp, run
// the tiled product instead (TiledProductBody.inc, included below with these
// 256-bit vectors; CPUAvx512.cpp includes it with 512-bit ones): the same
// batches, with every lane of every product useful, the matrix packed once
// per gate and several batches and output blocks per pass over the matrix.
#define VANTREL3_AVX __attribute__((target("avx2,fma")))
#define VANTREL3_AVX_AI __attribute__((target("avx2,fma"), always_inline)) inline
#define VANTREL3_SIMD VANTREL3_AVX
#define VANTREL3_SIMD_AI VANTREL3_AVX_AI

namespace Vantrel3 {

namespace {

template <class T> struct Simd;

template <> struct Simd<double> {
    using V = __m256d;
    static constexpr int W = 4;
    static constexpr int LB = 2;
    static constexpr int kRegisters = 16;
    static VANTREL3_AVX_AI V set1(double x) { return _mm256_set1_pd(x); }
    static VANTREL3_AVX_AI V zero() { return _mm256_setzero_pd(); }
    static VANTREL3_AVX_AI V bcast(const double* p) { return _mm256_broadcast_sd(p); }
    static VANTREL3_AVX_AI V loada(const double* p) { return _mm256_load_pd(p); }
    static VANTREL3_AVX_AI V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static VANTREL3_AVX_AI V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static VANTREL3_AVX_AI V fnmadd(V a, V b, V c) { return _mm256_fnmadd_pd(a, b, c); }
    // lane i of the result = lane idx[i] of x (idx holds 32-bit pairs 2p, 2p+1)
    static VANTREL3_AVX_AI V permute(V x, __m256i idx) {
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), idx));
    }
    static VANTREL3_AVX_AI V blend(V a, V b, __m256i mask) {
        return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(mask));
    }
    static VANTREL3_AVX_AI void load(const double* lo, const double* hi, V& re, V& im) {
        const V w0 = _mm256_loadu_pd(lo);  // r0 i0 r1 i1
        const V w1 = _mm256_loadu_pd(hi);  // r2 i2 r3 i3
        re = _mm256_permute4x64_pd(_mm256_unpacklo_pd(w0, w1), 0xD8);
        im = _mm256_permute4x64_pd(_mm256_unpackhi_pd(w0, w1), 0xD8);
    }
    static VANTREL3_AVX_AI void store(double* lo, double* hi, V re, V im) {
        const V a = _mm256_unpacklo_pd(re, im);  // r0 i0 r2 i2
        const V b = _mm256_unpackhi_pd(re, im);  // r1 i1 r3 i3
        _mm256_storeu_pd(lo, _mm256_permute2f128_pd(a, b, 0x20));
        _mm256_storeu_pd(hi, _mm256_permute2f128_pd(a, b, 0x31));
    }
    // Lane order of the tiled product (see "Lane order" below): lane bit 0 is
    // qubit 1, lane bit 1 (the 128-bit half) qubit 0.
    static constexpr unsigned lane_amp(unsigned l) { return ((l & 1u) << 1) | ((l >> 1) & 1u); }
    static constexpr unsigned amp_lane(unsigned a) { return lane_amp(a); }  // its own inverse
    static VANTREL3_AVX_AI void load_lanes(const double* lo, const double* hi, V& re, V& im) {
        const V w0 = _mm256_loadu_pd(lo);  // r0 i0 r1 i1
        const V w1 = _mm256_loadu_pd(hi);  // r2 i2 r3 i3
        re = _mm256_unpacklo_pd(w0, w1);   // r0 r2 r1 r3
        im = _mm256_unpackhi_pd(w0, w1);
    }
    static VANTREL3_AVX_AI void store_lanes(double* lo, double* hi, V re, V im) {
        _mm256_storeu_pd(lo, _mm256_unpacklo_pd(re, im));
        _mm256_storeu_pd(hi, _mm256_unpackhi_pd(re, im));
    }
};

template <> struct Simd<float> {
    using V = __m256;
    static constexpr int W = 8;
    static constexpr int LB = 3;
    static constexpr int kRegisters = 16;
    static VANTREL3_AVX_AI V set1(float x) { return _mm256_set1_ps(x); }
    static VANTREL3_AVX_AI V zero() { return _mm256_setzero_ps(); }
    static VANTREL3_AVX_AI V bcast(const float* p) { return _mm256_broadcast_ss(p); }
    static VANTREL3_AVX_AI V loada(const float* p) { return _mm256_load_ps(p); }
    static VANTREL3_AVX_AI V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static VANTREL3_AVX_AI V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static VANTREL3_AVX_AI V fnmadd(V a, V b, V c) { return _mm256_fnmadd_ps(a, b, c); }
    static VANTREL3_AVX_AI V permute(V x, __m256i idx) { return _mm256_permutevar8x32_ps(x, idx); }
    static VANTREL3_AVX_AI V blend(V a, V b, __m256i mask) { return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(mask)); }
    static VANTREL3_AVX_AI void load(const float* lo, const float* hi, V& re, V& im) {
        const V w0 = _mm256_loadu_ps(lo);  // r0 i0 r1 i1 r2 i2 r3 i3
        const V w1 = _mm256_loadu_ps(hi);  // r4 i4 ... r7 i7
        // per 128-bit half: r0 r1 r4 r5 | r2 r3 r6 r7, then put the 64-bit pieces in order
        const V r = _mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0));
        const V i = _mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1));
        re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xD8));
        im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), 0xD8));
    }
    static VANTREL3_AVX_AI void store(float* lo, float* hi, V re, V im) {
        const V a = _mm256_unpacklo_ps(re, im);  // r0 i0 r1 i1 | r4 i4 r5 i5
        const V b = _mm256_unpackhi_ps(re, im);  // r2 i2 r3 i3 | r6 i6 r7 i7
        _mm256_storeu_ps(lo, _mm256_permute2f128_ps(a, b, 0x20));
        _mm256_storeu_ps(hi, _mm256_permute2f128_ps(a, b, 0x31));
    }
    // Lane order of the tiled product: lane bit 0 is qubit 0, lane bit 1
    // qubit 2, lane bit 2 (the 128-bit half) qubit 1.
    static constexpr unsigned lane_amp(unsigned l) { return (l & 1u) | ((l & 2u) << 1) | ((l & 4u) >> 1); }
    static constexpr unsigned amp_lane(unsigned a) { return lane_amp(a); }  // its own inverse
    static VANTREL3_AVX_AI void load_lanes(const float* lo, const float* hi, V& re, V& im) {
        const V w0 = _mm256_loadu_ps(lo);  // r0 i0 r1 i1 r2 i2 r3 i3
        const V w1 = _mm256_loadu_ps(hi);  // r4 i4 ... r7 i7
        re = _mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(2, 0, 2, 0));  // r0 r1 r4 r5 r2 r3 r6 r7
        im = _mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static VANTREL3_AVX_AI void store_lanes(float* lo, float* hi, V re, V im) {
        _mm256_storeu_ps(lo, _mm256_unpacklo_ps(re, im));
        _mm256_storeu_ps(hi, _mm256_unpackhi_ps(re, im));
    }
};

#include "Core/QuantumMachine/CPUQVM/TiledProductBody.inc"

// Lane that lane i takes in the exchange of slot 0 with slot s.
constexpr unsigned exchange_lane(unsigned i, unsigned s, unsigned LM) {
    const unsigned sl = slot_of(i, LM);
    return (sl == 0 || sl == s) ? (i ^ spread(s, LM)) : i;
}

template <class T, unsigned LM> struct Tables {
    static constexpr int W = Simd<T>::W;
    static constexpr int SLOTS = 1 << popcount_c(LM);
    // 32-bit permute indices and blend masks, one row per slot.
    int32_t perm[SLOTS][8];
    int32_t mask[SLOTS][8];
    constexpr Tables() : perm(), mask() {
        for (int s = 0; s < SLOTS; ++s) {
            for (int i = 0; i < W; ++i) {
                const unsigned p = exchange_lane(unsigned(i), unsigned(s), LM);
                const bool in_slot = slot_of(unsigned(i), LM) == unsigned(s);
                if (W == 4) {
                    perm[s][2 * i] = int32_t(2 * p);
                    perm[s][2 * i + 1] = int32_t(2 * p + 1);
                    mask[s][2 * i] = mask[s][2 * i + 1] = in_slot ? -1 : 0;
                } else {
                    perm[s][i] = int32_t(p);
                    mask[s][i] = in_slot ? -1 : 0;
                }
            }
        }
    }
};

// One call: the batch of 2^(LB - L) groups starting at `base`.
template <class T, int N, unsigned LM>
VANTREL3_AVX void oracle_kernel(const T* mat, const size_t* targets, uint64_t base, T* lo_ptr, T* hi_ptr) {
    using S = Simd<T>;
    using V = typename S::V;
    constexpr int W = S::W;
    constexpr int L = popcount_c(LM);
    constexpr int D = 1 << N;
    constexpr int SLOTS = 1 << L;
    constexpr int BLOCKS = D / SLOTS;
    static constexpr Tables<T, LM> tab{};

    uint64_t idx[D];
    for (int k = 0; k < D; ++k) idx[k] = base;
    for (int b = 0; b < N; ++b) {
        const uint64_t bit = uint64_t(1) << targets[b];
        for (int k = 0; k < D; ++k)
            if ((k >> b) & 1) idx[k] += bit;
    }

    __m256i perm[SLOTS], mask[SLOTS];
    for (int s = 0; s < SLOTS; ++s) {
        perm[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tab.perm[s]));
        mask[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tab.mask[s]));
    }

    // Every input block is loaded before the first store: the update is in place.
    V CR[D], CI[D];
    for (int m = 0; m < BLOCKS; ++m) {
        const uint64_t first = idx[m * SLOTS];
        V r, i;
        S::load(lo_ptr + 2 * first, hi_ptr + 2 * first + W, r, i);
        CR[m * SLOTS] = r;
        CI[m * SLOTS] = i;
        for (int s = 1; s < SLOTS; ++s) {
            CR[m * SLOTS + s] = S::permute(r, perm[s]);
            CI[m * SLOTS + s] = S::permute(i, perm[s]);
        }
    }

    for (int mo = 0; mo < BLOCKS; ++mo) {
        V outR = S::set1(T(0)), outI = S::set1(T(0));
        for (int r = 0; r < SLOTS; ++r) {
            const T* row = mat + 2 * D * (mo * SLOTS + r);
            V a = S::set1(row[0]), b = S::set1(row[1]);
            V re = S::mul(a, CR[0]);
            V im = S::mul(b, CR[0]);
            re = S::fnmadd(b, CI[0], re);
            im = S::fmadd(a, CI[0], im);
            for (int j = 1; j < D; ++j) {
                a = S::set1(row[2 * j]);
                b = S::set1(row[2 * j + 1]);
                re = S::fmadd(a, CR[j], re);
                re = S::fnmadd(b, CI[j], re);
                im = S::fmadd(b, CR[j], im);
                im = S::fmadd(a, CI[j], im);
            }
            if (r == 0) {
                outR = re;
                outI = im;
            } else {
                outR = S::blend(outR, S::permute(re, perm[r]), mask[r]);
                outI = S::blend(outI, S::permute(im, perm[r]), mask[r]);
            }
        }
        const uint64_t first = idx[mo * SLOTS];
        S::store(lo_ptr + 2 * first, hi_ptr + 2 * first + W, outR, outI);
    }
}

template <class T, int N, unsigned LM>
void call_kernel(const T* mat, std::vector<size_t>& targets, long base, T* lo, T* hi) {
    oracle_kernel<T, N, LM>(mat, targets.data(), static_cast<uint64_t>(base), lo, hi);
}

} // namespace

// ---- the named kernels: each picks its lane pattern from the targets
template <int N>
void _qoracle_internal_calc1_double(const double* m, std::vector<size_t>& t, long base, RealStat<double>& re,
                                    ImagStat<double>& im) {
    call_kernel<double, N, 3u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc2_double(const double* m, std::vector<size_t>& t, long base, RealStat<double>& re,
                                    ImagStat<double>& im) {
    if (t[0] == 0)
        call_kernel<double, N, 1u>(m, t, base, re.m_data, im.m_data);
    else
        call_kernel<double, N, 2u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc3_double(const double* m, std::vector<size_t>& t, long base, RealStat<double>& re,
                                    ImagStat<double>& im) {
    call_kernel<double, N, 0u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc1_float(const float* m, std::vector<size_t>& t, long base, RealStat<float>& re,
                                   ImagStat<float>& im) {
    call_kernel<float, N, 7u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc2_float(const float* m, std::vector<size_t>& t, long base, RealStat<float>& re,
                                   ImagStat<float>& im) {
    if (t[1] == 1)
        call_kernel<float, N, 3u>(m, t, base, re.m_data, im.m_data);
    else if (t[0] == 0)
        call_kernel<float, N, 5u>(m, t, base, re.m_data, im.m_data);
    else
        call_kernel<float, N, 6u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc3_float(const float* m, std::vector<size_t>& t, long base, RealStat<float>& re,
                                   ImagStat<float>& im) {
    if (t[0] == 0)
        call_kernel<float, N, 1u>(m, t, base, re.m_data, im.m_data);
    else if (t[0] == 1)
        call_kernel<float, N, 2u>(m, t, base, re.m_data, im.m_data);
    else
        call_kernel<float, N, 4u>(m, t, base, re.m_data, im.m_data);
}
template <int N>
void _qoracle_internal_calc4_float(const float* m, std::vector<size_t>& t, long base, RealStat<float>& re,
                                   ImagStat<float>& im) {
    call_kernel<float, N, 0u>(m, t, base, re.m_data, im.m_data);
}

#define VANTREL3_CALC_FOR(N)                                                                                  \
    template void _qoracle_internal_calc1_double<N>(const double*, std::vector<size_t>&, long, RealStat<double>&, \
                                                    ImagStat<double>&);                                       \
    template void _qoracle_internal_calc2_double<N>(const double*, std::vector<size_t>&, long, RealStat<double>&, \
                                                    ImagStat<double>&);                                       \
    template void _qoracle_internal_calc3_double<N>(const double*, std::vector<size_t>&, long, RealStat<double>&, \
                                                    ImagStat<double>&);                                       \
    template void _qoracle_internal_calc1_float<N>(const float*, std::vector<size_t>&, long, RealStat<float>&,   \
                                                   ImagStat<float>&);                                         \
    template void _qoracle_internal_calc2_float<N>(const float*, std::vector<size_t>&, long, RealStat<float>&,   \
                                                   ImagStat<float>&);                                         \
    template void _qoracle_internal_calc3_float<N>(const float*, std::vector<size_t>&, long, RealStat<float>&,   \
                                                   ImagStat<float>&);                                         \
    template void _qoracle_internal_calc4_float<N>(const float*, std::vector<size_t>&, long, RealStat<float>&,   \
                                                   ImagStat<float>&);
VANTREL3_CALC_FOR(3)
VANTREL3_CALC_FOR(4)
VANTREL3_CALC_FOR(5)
#undef VANTREL3_CALC_FOR


// ---- entries
namespace {

template <class Container, class T, int N>
void run_entry(Container& state, std::vector<size_t>& targets, std::vector<std::complex<double>>& matrix, size_t n,
               std::vector<size_t> const& controls, const char* function) {
    if (!is_supported_avx2())
        VANTREL3_THROW_IN(function, "AVX2 and FMA are not available on this processor.");
    if (targets.size() != size_t(N))
        VANTREL3_THROW_IN(function, "expected " << N << " target qubits, got " << targets.size());
    if (n >= 64 || state.size() != (size_t(1) << n))
        VANTREL3_THROW_IN(function, "state of " << state.size() << " amplitudes does not hold " << n << " qubits");
    if (matrix.size() != (size_t(1) << (2 * N)))
        VANTREL3_THROW_IN(function, "matrix of " << matrix.size() << " entries, expected " << (size_t(1) << (2 * N)));
    std::sort(targets.begin(), targets.end());
    for (size_t j = 0; j < targets.size(); ++j) {
        if (targets[j] >= n) VANTREL3_THROW_IN(function, "target qubit " << targets[j] << " out of range");
        if (j && targets[j] == targets[j - 1]) VANTREL3_THROW_IN(function, "repeated target qubit " << targets[j]);
    }
    for (size_t c : controls)
        if (c >= n) VANTREL3_THROW_IN(function, "control qubit " << c << " out of range");

    uint64_t mask = 0;
    if (controls.size() > size_t(N))
        for (size_t j = 0; j + N < controls.size(); ++j) mask |= uint64_t(1) << controls[j];
    uint64_t tq[N];
    for (int j = 0; j < N; ++j) tq[j] = targets[size_t(j)];
    // n >= N >= 3 >= LB: a state always fills whole vectors here.
    dense_product<T, double>(tq, N, matrix.data(), mask, reinterpret_cast<T*>(state.data()), unsigned(n));
}

} // namespace

template <class Container, class T>
long CPUAvx2<Container, T>::_insert(std::vector<size_t>& positions, int count, long i) {
    uint64_t v = static_cast<uint64_t>(i);
    for (int j = 0; j < count; ++j) {
        const uint64_t p = positions[j];
        if (p >= 64) continue;
        v = (v & ((uint64_t(1) << p) - 1)) | ((v >> p) << (p + 1));
    }
    return static_cast<long>(v);
}

template <class Container, class T> int CPUAvx2<Container, T>::_omp_thread_num(size_t count) {
    return CPUKernels::detail::threads_for_items(count);
}

template <class Container, class T>
void CPUAvx2<Container, T>::_three_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                                   std::vector<std::complex<double>>& matrix, bool, size_t n,
                                                   std::vector<size_t> const& controls) {
    run_entry<Container, T, 3>(state, targets, matrix, n, controls, "_three_qubit_gate_simd");
}
template <class Container, class T>
void CPUAvx2<Container, T>::_four_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                                  std::vector<std::complex<double>>& matrix, bool, size_t n,
                                                  std::vector<size_t> const& controls) {
    run_entry<Container, T, 4>(state, targets, matrix, n, controls, "_four_qubit_gate_simd");
}
template <class Container, class T>
void CPUAvx2<Container, T>::_five_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                                  std::vector<std::complex<double>>& matrix, bool, size_t n,
                                                  std::vector<size_t> const& controls) {
    run_entry<Container, T, 5>(state, targets, matrix, n, controls, "_five_qubit_gate_simd");
}

namespace CPUKernels {
namespace detail {

template <class T>
bool simd_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask, std::complex<T>* state,
                uint64_t dim) {
    // The 512-bit product first; it hands back the calls that only its wider
    // lanes refuse (a state of one 256-bit vector, a control on its fourth
    // or third low qubit).
    if (::Vantrel3::detail::avx512_kernels_enabled() && avx512_dense<T>(targets, k, m, cmask, state, dim)) return true;
    return dense_on_state<T>(targets, k, m, cmask, state, dim);
}
template bool simd_dense<double>(const uint64_t*, unsigned, const std::complex<double>*, uint64_t,
                                 std::complex<double>*, uint64_t);
template bool simd_dense<float>(const uint64_t*, unsigned, const std::complex<float>*, uint64_t, std::complex<float>*,
                                uint64_t);

} // namespace detail
} // namespace CPUKernels

template class CPUAvx2<std::vector<std::complex<double>>, double>;
template class CPUAvx2<std::vector<std::complex<float>>, float>;

} // namespace Vantrel3
