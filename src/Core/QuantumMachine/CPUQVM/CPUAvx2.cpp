#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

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
// the tiled product below instead: the same batches, with every lane of every
// product useful, the matrix packed once per gate and several batches and
// output blocks per pass over the matrix (see "The entries' kernel").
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
    // lane l of the result = lane l ^ X of x
    template <unsigned X> static VANTREL3_AVX_AI V lane_xor(V x) {
        if constexpr (X == 0) return x;
        else return __builtin_shufflevector(x, x, 0 ^ X, 1 ^ X, 2 ^ X, 3 ^ X);
    }
};

template <> struct Simd<float> {
    using V = __m256;
    static constexpr int W = 8;
    static constexpr int LB = 3;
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
    template <unsigned X> static VANTREL3_AVX_AI V lane_xor(V x) {
        if constexpr (X == 0) return x;
        else return __builtin_shufflevector(x, x, 0 ^ X, 1 ^ X, 2 ^ X, 3 ^ X, 4 ^ X, 5 ^ X, 6 ^ X, 7 ^ X);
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

// ---- The entries' kernel: register-tiled products over several batches.
//
// Lane order. The tiled product keeps a block in the order that two in-lane
// shuffles give from memory (load_lanes; store_lanes undoes it with two
// unpacks): lane l holds amplitude lane_amp(l) of the block, a fixed
// exchange of the low qubits' bits (its own inverse), so a qubit's bit in the
// amplitude index is one bit of the lane number and exchanging the two halves
// of a low qubit is one shuffle with constant lanes.
//
// A batch is gathered once into a local buffer of column vectors X_j
// (j = 0 .. 2^N - 1, real and imaginary parts apart):
// - no low target (LM = 0): X_j is the block of member j, each lane belonging
//   to another group, so an entry M[r][j] is the same on every lane and is
//   broadcast from a packed list of scalars;
// - every low qubit a target: X_j is member j broadcast to every lane (read
//   straight from memory) and lane l of an output block is its row of slot l;
// - some low targets: X_(m 2^L + s) is block m with its lanes exchanged by
//   slot s (lane l holds lane l ^ s, s spread onto the low targets' lane
//   bits; s = 0 is the block itself), and the entry for output block mo is a
//   vector whose lane l holds M[mo 2^L + r][m 2^L + (r ^ s)], r the slot of
//   lane l; every lane of every product is useful, and a block costs 2^L - 1
//   shuffles per part.
// Output block mo = sum over j of entry(j, mo) * X_j. The products run in
// tiles of R output blocks for G batches at once: the 2RG accumulators stay in
// registers while the columns stream past, so each matrix load serves G
// batches and each column load R blocks. The matrix is packed once per gate,
// in the order the tiles read it.
template <class T, int N, unsigned LM> struct Tiling {
    static constexpr int W = Simd<T>::W;
    static constexpr int L = popcount_c(LM);
    static constexpr int D = 1 << N;
    static constexpr int SLOTS = 1 << L;
    static constexpr int BLOCKS = D / SLOTS;  // blocks per batch
    static constexpr bool kBroadcast = LM == 0;
    static constexpr int MW = kBroadcast ? 1 : W;  // reals per part of a packed entry
    // 2RG accumulators plus the entry and the column in flight fit the 16 registers.
    static constexpr int R = BLOCKS >= 2 ? 2 : 1;
    static constexpr int G = R == 2 ? 2 : 4;
    static constexpr size_t kPacked = size_t(2) * MW * D * BLOCKS;
};

// Packed order: tile t, column j, row ri of the tile; MW real parts, then MW imaginary parts.
template <class T, int N, unsigned LM, class M> void pack_matrix(const std::complex<M>* m, T* out) {
    using P = Tiling<T, N, LM>;
    for (int t = 0; t < P::BLOCKS / P::R; ++t)
        for (int j = 0; j < P::D; ++j)
            for (int ri = 0; ri < P::R; ++ri) {
                const int mo = t * P::R + ri;
                T* o = out + size_t((t * P::D + j) * P::R + ri) * 2 * P::MW;
                for (int i = 0; i < P::MW; ++i) {
                    const int r = int(slot_of(Simd<T>::lane_amp(unsigned(i)), LM));
                    const int row = mo * P::SLOTS + r;
                    // below every low qubit a target, column j is exchanged by its slot (see above)
                    const int col = P::L == Simd<T>::LB || P::kBroadcast ? j : (j & ~(P::SLOTS - 1)) | ((j ^ r) & (P::SLOTS - 1));
                    const auto& z = m[size_t(row) * P::D + size_t(col)];
                    o[i] = static_cast<T>(z.real());
                    o[P::MW + i] = static_cast<T>(z.imag());
                }
            }
}

// x[s] = the block (r, i) with its lanes exchanged by slot s (x[0] is the
// block). Each x[s] is x[s without its lowest bit] exchanged in one lane bit,
// one shuffle with fixed lanes, inside the 128-bit halves but for the one bit
// that crosses them (no lane-index vector to load).
template <class T, unsigned LM, unsigned s> VANTREL3_AVX_AI void exchange_one(typename Simd<T>::V (*x)[2]) {
    using S = Simd<T>;
    if constexpr (s != 0) {
        constexpr unsigned prev = s & (s - 1);
        constexpr unsigned lanes = S::lane_amp(spread(s ^ prev, LM));
        x[s][0] = S::template lane_xor<lanes>(x[prev][0]);
        x[s][1] = S::template lane_xor<lanes>(x[prev][1]);
    }
}
template <class T, unsigned LM, unsigned... Ss>
VANTREL3_AVX_AI void exchanged(typename Simd<T>::V r, typename Simd<T>::V i, typename Simd<T>::V (*x)[2],
                               std::integer_sequence<unsigned, Ss...>) {
    x[0][0] = r;
    x[0][1] = i;
    (exchange_one<T, LM, Ss>(x), ...);
}

// G batches with first groups at bases[0 .. G-1] (a base may repeat: the
// repeat stores the same values again). off[m] is the offset of block m from
// a batch's base.
template <class T, int N, unsigned LM>
VANTREL3_AVX_AI void tiled_kernel(const T* packed, const uint64_t* off, const uint64_t* bases, T* data) {
    using S = Simd<T>;
    using V = typename S::V;
    using P = Tiling<T, N, LM>;
    constexpr int W = P::W, D = P::D, SLOTS = P::SLOTS, BLOCKS = P::BLOCKS, R = P::R, G = P::G, MW = P::MW;

    // With every low qubit a target each lane of a block is a member of one
    // group, so a column is one amplitude broadcast to all lanes, read
    // straight from memory; when one tile covers every output block the tile
    // reads its columns from the state itself (all before its first store).
    constexpr bool kLowFull = P::L == Simd<T>::LB;
    constexpr bool kDirect = kLowFull && BLOCKS == R;

    // Every block of the G batches is read before the first store: the update is in place.
    V X[kDirect ? 1 : G][kDirect ? 1 : D][2];
    if constexpr (!kDirect)
        for (int g = 0; g < G; ++g)
            for (int m = 0; m < BLOCKS; ++m) {
                const T* p = data + 2 * (bases[g] + off[m]);
                if constexpr (kLowFull) {
                    for (int s = 0; s < SLOTS; ++s) {
                        X[g][m * SLOTS + s][0] = S::bcast(p + 2 * s);
                        X[g][m * SLOTS + s][1] = S::bcast(p + 2 * s + 1);
                    }
                    continue;
                }
                V r, i;
                S::load_lanes(p, p + W, r, i);
                exchanged<T, LM>(r, i, X[g] + m * SLOTS, std::make_integer_sequence<unsigned, SLOTS>{});
            }

    for (int t = 0; t < BLOCKS / R; ++t) {
        V ar[R][G], ai[R][G];
        for (int ri = 0; ri < R; ++ri)
            for (int g = 0; g < G; ++g) ar[ri][g] = ai[ri][g] = S::zero();
        const T* mp = packed + size_t(t) * D * R * 2 * MW;
        for (int j = 0; j < D; ++j)
            for (int ri = 0; ri < R; ++ri, mp += 2 * MW) {
                V mr, mi;
                if constexpr (P::kBroadcast) {
                    mr = S::bcast(mp);
                    mi = S::bcast(mp + 1);
                } else {
                    mr = S::loada(mp);
                    mi = S::loada(mp + W);
                }
                for (int g = 0; g < G; ++g) {
                    V xr, xi;
                    if constexpr (kDirect) {
                        const T* p = data + 2 * (bases[g] + off[j / SLOTS] + uint64_t(j % SLOTS));
                        xr = S::bcast(p);
                        xi = S::bcast(p + 1);
                    } else {
                        xr = X[g][j][0];
                        xi = X[g][j][1];
                    }
                    ar[ri][g] = S::fmadd(mr, xr, ar[ri][g]);
                    ar[ri][g] = S::fnmadd(mi, xi, ar[ri][g]);
                    ai[ri][g] = S::fmadd(mi, xr, ai[ri][g]);
                    ai[ri][g] = S::fmadd(mr, xi, ai[ri][g]);
                }
            }
        for (int ri = 0; ri < R; ++ri)
            for (int g = 0; g < G; ++g) {
                T* p = data + 2 * (bases[g] + off[t * R + ri]);
                S::store_lanes(p, p + W, ar[ri][g], ai[ri][g]);
            }
    }
}

// What the batch loop of one worker reads.
template <class T> struct TiledRange {
    const T* packed;
    const uint64_t* off;  // block offsets from a batch's first group
    uint64_t tmask;       // the target bits
    uint64_t cmask;       // the control bits
    uint64_t step;        // groups per batch
    T* data;
};

// First group of `batch`: batch * step with a zero inserted at every target bit.
inline uint64_t first_group_of(uint64_t batch, uint64_t step, uint64_t tmask) {
    uint64_t base = batch * step;
    for (uint64_t t = tmask; t; t &= t - 1) {
        const uint64_t low = (t & (0 - t)) - 1;
        base = (base & low) | ((base & ~low) << 1);
    }
    return base;
}

// Batches [b, e) in order, G at a time. The first group of the next batch is
// the next index that has zeros at the target bits and at the free low bits.
// The blocks of the batch `ahead` batches on (about 4 KiB of amplitudes
// ahead) are asked for while this one is computed: both cache lines of a
// block, which need not start on a line.
template <class T, int N, unsigned LM> VANTREL3_AVX void tiled_range(const TiledRange<T>& r, uint64_t b, uint64_t e) {
    using P = Tiling<T, N, LM>;
    const uint64_t fill = r.tmask | ((uint64_t(1) << Simd<T>::LB) - 1);
    auto next = [fill](uint64_t base) { return ((base | fill) + 1) & ~fill; };
    const uint64_t batch_bytes = uint64_t(P::D) * r.step * 2 * sizeof(T);
    const uint64_t ahead = std::max<uint64_t>(2, 4096 / batch_bytes);
    uint64_t base = first_group_of(b, r.step, r.tmask);
    uint64_t pre_batch = std::min(b + ahead, e);
    uint64_t pre = first_group_of(pre_batch, r.step, r.tmask);
    uint64_t bases[P::G];
    int have = 0;
    for (uint64_t batch = b; batch < e; ++batch, base = next(base)) {
        if (pre_batch < e) {
            for (int m = 0; m < P::BLOCKS; ++m) {
                const char* p = reinterpret_cast<const char*>(r.data + 2 * (pre + r.off[m]));
                _mm_prefetch(p, _MM_HINT_T0);
                _mm_prefetch(p + 2 * P::W * sizeof(T) - 1, _MM_HINT_T0);
            }
            pre = next(pre);
            ++pre_batch;
        }
        if ((base & r.cmask) != r.cmask) continue;
        bases[have++] = base;
        if (have == P::G) {
            tiled_kernel<T, N, LM>(r.packed, r.off, bases, r.data);
            have = 0;
        }
    }
    if (have) {
        for (int g = have; g < P::G; ++g) bases[g] = bases[have - 1];
        tiled_kernel<T, N, LM>(r.packed, r.off, bases, r.data);
    }
}

// 32-byte aligned storage for packed matrices read with aligned vector loads.
template <class T> struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <class U> AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(32))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(32)); }
    template <class U> bool operator==(const AlignedAllocator<U>&) const { return true; }
};

// The batch loop: `targets` ascending, the matrix row-major with bit j of its
// index on targets[j], n >= LB. A batch whose first group misses a control
// bit is skipped (exact when no control is a free low qubit).
template <class T, int N, unsigned LM, class M>
void run_tiled(const std::complex<M>* matrix, const uint64_t* targets, unsigned n, uint64_t mask, T* data) {
    using P = Tiling<T, N, LM>;
    if constexpr (P::L > N) {
        return;  // no such target set
    } else {
        std::vector<T, AlignedAllocator<T>> packed(P::kPacked);
        pack_matrix<T, N, LM>(matrix, packed.data());
        uint64_t off[P::BLOCKS];
        for (int m = 0; m < P::BLOCKS; ++m) {
            off[m] = 0;
            for (int b = 0; P::L + b < N; ++b)
                if ((m >> b) & 1) off[m] += uint64_t(1) << targets[P::L + b];
        }
        uint64_t tmask = 0;
        for (int j = 0; j < N; ++j) tmask |= uint64_t(1) << targets[j];
        const uint64_t groups = uint64_t(1) << (n - N);
        const uint64_t step = uint64_t(1) << (Simd<T>::LB - P::L);
        const uint64_t batches = groups / step;
        const TiledRange<T> range{packed.data(), off, tmask, mask, step, data};
        // A chunk of the loop holds at least 2^14 products of a matrix entry and an amplitude.
        const uint64_t grain = std::max<uint64_t>(1, (uint64_t(1) << 14) / (uint64_t(P::D) * P::D * step));
        CPUKernels::detail::parallel_for(
            batches, CPUKernels::detail::threads_for_items(groups),
            [&](uint64_t b, uint64_t e) { tiled_range<T, N, LM>(range, b, e); }, grain);
    }
}

template <class T, class M> using TiledFn = void (*)(const std::complex<M>*, const uint64_t*, unsigned, uint64_t, T*);

template <class T, int N, class M, unsigned... LMs>
constexpr std::array<TiledFn<T, M>, sizeof...(LMs)> tiled_table(std::integer_sequence<unsigned, LMs...>) {
    return {&run_tiled<T, N, LMs, M>...};
}

// Dense k-qubit product (k = 2 .. 5) over the whole state: `targets`
// ascending, n >= LB, `mask` free of the free low qubits.
template <class T, class M>
void dense_product(const uint64_t* targets, unsigned k, const std::complex<M>* matrix, uint64_t mask, T* data,
                   unsigned n) {
    constexpr unsigned LB = Simd<T>::LB;
    unsigned lm = 0;
    for (unsigned j = 0; j < k; ++j)
        if (targets[j] < LB) lm |= 1u << targets[j];
    using Seq = std::make_integer_sequence<unsigned, 1u << LB>;
    static constexpr auto t2 = tiled_table<T, 2, M>(Seq{});
    static constexpr auto t3 = tiled_table<T, 3, M>(Seq{});
    static constexpr auto t4 = tiled_table<T, 4, M>(Seq{});
    static constexpr auto t5 = tiled_table<T, 5, M>(Seq{});
    switch (k) {
    case 2: t2[lm](matrix, targets, n, mask, data); return;
    case 3: t3[lm](matrix, targets, n, mask, data); return;
    case 4: t4[lm](matrix, targets, n, mask, data); return;
    case 5: t5[lm](matrix, targets, n, mask, data); return;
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
bool avx2_dense(const uint64_t* targets, unsigned k, const std::complex<T>* m, uint64_t cmask, std::complex<T>* state,
                uint64_t dim) {
    constexpr uint64_t LB = Simd<T>::LB;
    if (k < 2 || k > 5 || dim < (uint64_t(1) << LB) || dim < (uint64_t(1) << k)) return false;
    uint64_t low_targets = 0;
    for (unsigned j = 0; j < k; ++j) {
        if (j && targets[j] <= targets[j - 1]) return false;
        if (targets[j] < LB) low_targets |= uint64_t(1) << targets[j];
    }
    // A batch spans the free low qubits, and its first group decides for the
    // batch: a control among them would need a lane mask.
    const uint64_t free_low = ((uint64_t(1) << LB) - 1) & ~low_targets;
    if (cmask & free_low) return false;
    const unsigned n = unsigned(std::countr_zero(dim));
    dense_product<T, T>(targets, k, m, cmask, reinterpret_cast<T*>(state), n);
    return true;
}
template bool avx2_dense<double>(const uint64_t*, unsigned, const std::complex<double>*, uint64_t,
                                 std::complex<double>*, uint64_t);
template bool avx2_dense<float>(const uint64_t*, unsigned, const std::complex<float>*, uint64_t, std::complex<float>*,
                                uint64_t);

} // namespace detail
} // namespace CPUKernels

template class CPUAvx2<std::vector<std::complex<double>>, double>;
template class CPUAvx2<std::vector<std::complex<float>>, float>;

} // namespace Vantrel3
