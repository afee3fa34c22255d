#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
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
// operation serves 2^(LB - L) groups at once. Column j = m * 2^L + s of the
// matrix is block m with slot s exchanged into slot 0; each row's sum is then
// valid in the lanes of slot 0 and is exchanged back into its slot.
#define VANTREL3_AVX __attribute__((target("avx2,fma")))
#define VANTREL3_AVX_AI __attribute__((target("avx2,fma"), always_inline)) inline

namespace Vantrel3 {

namespace {

template <class T> struct Simd;

template <> struct Simd<double> {
    using V = __m256d;
    static constexpr int W = 4;
    static constexpr int LB = 2;
    static VANTREL3_AVX_AI V set1(double x) { return _mm256_set1_pd(x); }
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
};

template <> struct Simd<float> {
    using V = __m256;
    static constexpr int W = 8;
    static constexpr int LB = 3;
    static VANTREL3_AVX_AI V set1(float x) { return _mm256_set1_ps(x); }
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
};

constexpr int popcount_c(unsigned x) { return x ? int(x & 1u) + popcount_c(x >> 1) : 0; }

// Bits of `lane` at the positions of LM, packed in ascending order.
constexpr unsigned slot_of(unsigned lane, unsigned LM) {
    unsigned s = 0, k = 0;
    for (unsigned b = 0; b < 3; ++b)
        if ((LM >> b) & 1u) s |= ((lane >> b) & 1u) << k++;
    return s;
}
// `s` spread onto the positions of LM.
constexpr unsigned spread(unsigned s, unsigned LM) {
    unsigned v = 0, k = 0;
    for (unsigned b = 0; b < 3; ++b)
        if ((LM >> b) & 1u) v |= ((s >> k++) & 1u) << b;
    return v;
}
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

// The entries' kernel when some low qubits are targets. The lane-slot scheme
// above computes each row on all lanes but keeps only the lanes of slot 0. Here
// each input member is instead spread over every slot (column vector X_j: lane
// i holds member j of the group of lane i), and the matrix is laid out once per
// gate so that lane i of entry (j, output block mo) is M[mo*SLOTS + slot(i)][j].
// Then acc[mo] += col(j, mo) * X_j fills whole output blocks, every lane useful.
// Per lane it is the same sum in the same order as the slot scheme.
template <class T, unsigned LM> struct SpreadTables {
    static constexpr int W = Simd<T>::W;
    static constexpr int SLOTS = 1 << popcount_c(LM);
    int32_t perm[SLOTS][8];
    constexpr SpreadTables() : perm() {
        for (int s = 0; s < SLOTS; ++s)
            for (int i = 0; i < W; ++i) {
                const unsigned p = (unsigned(i) & ~LM) | spread(unsigned(s), LM);
                if (W == 4) {
                    perm[s][2 * i] = int32_t(2 * p);
                    perm[s][2 * i + 1] = int32_t(2 * p + 1);
                } else {
                    perm[s][i] = int32_t(p);
                }
            }
    }
};

// Matrix layout for spread_kernel: (j * BLOCKS + mo) * 2W, W real parts then W imaginary parts.
template <class T, int N, unsigned LM, class M> void spread_layout(const std::complex<M>* m, T* out) {
    constexpr int W = Simd<T>::W, D = 1 << N, SLOTS = 1 << popcount_c(LM), BLOCKS = D / SLOTS;
    for (int j = 0; j < D; ++j)
        for (int mo = 0; mo < BLOCKS; ++mo)
            for (int i = 0; i < W; ++i) {
                const auto& z = m[size_t(mo * SLOTS + int(slot_of(unsigned(i), LM))) * D + j];
                out[(j * BLOCKS + mo) * 2 * W + i] = static_cast<T>(z.real());
                out[(j * BLOCKS + mo) * 2 * W + W + i] = static_cast<T>(z.imag());
            }
}

template <class T, int N, unsigned LM>
VANTREL3_AVX void spread_kernel(const T* colmat, const size_t* targets, uint64_t base, T* lo_ptr, T* hi_ptr) {
    using S = Simd<T>;
    using V = typename S::V;
    constexpr int W = S::W;
    constexpr int L = popcount_c(LM);
    constexpr int D = 1 << N;
    constexpr int SLOTS = 1 << L;
    constexpr int BLOCKS = D / SLOTS;
    static constexpr SpreadTables<T, LM> tab{};

    uint64_t first[BLOCKS];
    for (int m = 0; m < BLOCKS; ++m) {
        uint64_t i = base;
        for (int t = L; t < N; ++t)
            if ((m >> (t - L)) & 1) i += uint64_t(1) << targets[t];
        first[m] = i;
    }
    __m256i perm[SLOTS];
    for (int s = 0; s < SLOTS; ++s) perm[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tab.perm[s]));

    // Every input block is read before the first store: the update is in place.
    V XR[D], XI[D];
    for (int m = 0; m < BLOCKS; ++m) {
        V r, i;
        S::load(lo_ptr + 2 * first[m], hi_ptr + 2 * first[m] + W, r, i);
        for (int s = 0; s < SLOTS; ++s) {
            XR[m * SLOTS + s] = S::permute(r, perm[s]);
            XI[m * SLOTS + s] = S::permute(i, perm[s]);
        }
    }
    for (int mo = 0; mo < BLOCKS; ++mo) {
        const T* c0 = colmat + size_t(mo) * 2 * W;
        V mr = S::loada(c0), mi = S::loada(c0 + W);
        V re = S::mul(mr, XR[0]);
        V im = S::mul(mi, XR[0]);
        re = S::fnmadd(mi, XI[0], re);
        im = S::fmadd(mr, XI[0], im);
        for (int j = 1; j < D; ++j) {
            const T* c = colmat + size_t(j * BLOCKS + mo) * 2 * W;
            mr = S::loada(c);
            mi = S::loada(c + W);
            re = S::fmadd(mr, XR[j], re);
            re = S::fnmadd(mi, XI[j], re);
            im = S::fmadd(mi, XR[j], im);
            im = S::fmadd(mr, XI[j], im);
        }
        S::store(lo_ptr + 2 * first[mo], hi_ptr + 2 * first[mo] + W, re, im);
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

// 32-byte aligned storage for matrix layouts read with aligned vector loads.
template <class T> struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <class U> AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(32)); }
    template <class U> bool operator==(const AlignedAllocator<U>&) const { return true; }
};

template <class T> using KernelFn = void (*)(const T*, std::vector<size_t>&, long, RealStat<T>&, ImagStat<T>&);

template <int N> KernelFn<double> pick(const std::vector<size_t>& s, double*) {
    if (s[1] == 1) return &_qoracle_internal_calc1_double<N>;
    if (s[0] <= 1) return &_qoracle_internal_calc2_double<N>;
    return &_qoracle_internal_calc3_double<N>;
}
template <int N> KernelFn<float> pick(const std::vector<size_t>& s, float*) {
    if (s[2] == 2) return &_qoracle_internal_calc1_float<N>;
    if (s[1] <= 2) return &_qoracle_internal_calc2_float<N>;
    if (s[0] <= 2) return &_qoracle_internal_calc3_float<N>;
    return &_qoracle_internal_calc4_float<N>;
}
template <class T> int low_targets(const std::vector<size_t>& s) {
    const size_t lb = Simd<T>::LB;
    return int(std::count_if(s.begin(), s.end(), [&](size_t q) { return q < lb; }));
}

template <class T, int N, unsigned LM, class M>
void run_spread_lm(const std::complex<M>* matrix, const std::vector<size_t>& targets,
                   uint64_t batches, uint64_t step, uint64_t mask, int threads, T* data) {
    constexpr int W = Simd<T>::W, D = 1 << N, SLOTS = 1 << popcount_c(LM);
    std::vector<T, AlignedAllocator<T>> colmat(size_t(2) * D * (D / SLOTS) * W);
    spread_layout<T, N, LM>(matrix, colmat.data());
    CPUKernels::detail::parallel_for(batches, threads, [&](uint64_t b, uint64_t e) {
        std::vector<size_t> t = targets;
        for (uint64_t batch = b; batch < e; ++batch) {
            uint64_t base = batch * step;
            for (int j = 0; j < N; ++j) {
                const uint64_t p = t[j];
                base = (base & ((uint64_t(1) << p) - 1)) | ((base >> p) << (p + 1));
            }
            if ((base & mask) != mask) continue;
            spread_kernel<T, N, LM>(colmat.data(), t.data(), base, data, data);
        }
    });
}

template <class T, int N, class M>
void run_spread(unsigned lm, const std::complex<M>* matrix, const std::vector<size_t>& targets,
                uint64_t batches, uint64_t step, uint64_t mask, int threads, T* data) {
    switch (lm) {
    case 1: run_spread_lm<T, N, 1>(matrix, targets, batches, step, mask, threads, data); return;
    case 2: run_spread_lm<T, N, 2>(matrix, targets, batches, step, mask, threads, data); return;
    case 3: run_spread_lm<T, N, 3>(matrix, targets, batches, step, mask, threads, data); return;
    }
    if constexpr (Simd<T>::LB == 3) {
        switch (lm) {
        case 4: run_spread_lm<T, N, 4>(matrix, targets, batches, step, mask, threads, data); return;
        case 5: run_spread_lm<T, N, 5>(matrix, targets, batches, step, mask, threads, data); return;
        case 6: run_spread_lm<T, N, 6>(matrix, targets, batches, step, mask, threads, data); return;
        case 7: run_spread_lm<T, N, 7>(matrix, targets, batches, step, mask, threads, data); return;
        }
    }
}

// The batch loop shared by the entries: `targets` ascending, the matrix row-major
// with bit j of its index on the j-th smallest target; needs n >= log2(lanes).
template <class T, int N, class M>
void run_dense(const std::complex<M>* matrix, std::vector<size_t>& targets, size_t n, uint64_t mask, T* data) {
    constexpr int D = 1 << N;
    alignas(32) T buf[2 * D * D];
    for (int i = 0; i < D * D; ++i) {
        buf[2 * i] = static_cast<T>(matrix[i].real());
        buf[2 * i + 1] = static_cast<T>(matrix[i].imag());
    }

    const uint64_t groups = uint64_t(1) << (n - N);
    const uint64_t step = uint64_t(1) << (Simd<T>::LB - low_targets<T>(targets));
    const uint64_t batches = groups / step;
    RealStat<T> re{data};
    ImagStat<T> im{data};
    const int threads = CPUKernels::detail::threads_for_items(groups);
    if (step < (uint64_t(1) << Simd<T>::LB)) {
        // Some low qubits are targets: the spread kernel (see above).
        unsigned lm = 0;
        for (size_t q : targets)
            if (q < size_t(Simd<T>::LB)) lm |= 1u << q;
        run_spread<T, N>(lm, matrix, targets, batches, step, mask, threads, re.m_data);
        return;
    }
    KernelFn<T> kernel = nullptr;
    if constexpr (N >= 3) kernel = pick<N>(targets, static_cast<T*>(nullptr));
    CPUKernels::detail::parallel_for(batches, threads, [&](uint64_t b, uint64_t e) {
        std::vector<size_t> t = targets;  // each thread reads its own copy
        RealStat<T> r = re;
        ImagStat<T> i = im;
        for (uint64_t batch = b; batch < e; ++batch) {
            const long base = CPUAvx2<std::vector<std::complex<T>>, T>::_insert(t, N, static_cast<long>(batch * step));
            if ((static_cast<uint64_t>(base) & mask) != mask) continue;
            if constexpr (N >= 3)
                kernel(buf, t, base, r, i);
            else
                call_kernel<T, N, 0u>(buf, t, base, r.m_data, i.m_data);
        }
    });
}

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
    run_dense<T, N>(matrix.data(), targets, n, mask, reinterpret_cast<T*>(state.data()));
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

template <class T> bool avx2_dense_two(uint64_t bit0, uint64_t bit1, const std::complex<T>* m, std::complex<T>* state,
                                       uint64_t dim) {
    size_t n = 0;
    while ((uint64_t(1) << n) < dim) ++n;
    if (n < size_t(Simd<T>::LB) || n < 2) return false;
    std::vector<size_t> targets = {size_t(bit0), size_t(bit1)};
    std::complex<T> local[16];
    for (int i = 0; i < 16; ++i) local[i] = m[i];
    if (bit0 > bit1) {
        // Exchange the two bits of the row and column index: the kernel wants ascending targets.
        const int swap_bits[4] = {0, 2, 1, 3};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) local[swap_bits[r] * 4 + swap_bits[c]] = m[r * 4 + c];
        std::swap(targets[0], targets[1]);
    }
    run_dense<T, 2>(local, targets, n, 0, reinterpret_cast<T*>(state));
    return true;
}
template bool avx2_dense_two<double>(uint64_t, uint64_t, const std::complex<double>*, std::complex<double>*, uint64_t);
template bool avx2_dense_two<float>(uint64_t, uint64_t, const std::complex<float>*, std::complex<float>*, uint64_t);

} // namespace detail
} // namespace CPUKernels

template class CPUAvx2<std::vector<std::complex<double>>, double>;
template class CPUAvx2<std::vector<std::complex<float>>, float>;

} // namespace Vantrel3
