// The diagonal k-qubit kernel: every amplitude is multiplied by one entry of
// a diagonal over the target bits, in a single pass over the touched memory.
//
// The state is walked in chunks of 2^L consecutive amplitudes (L = 6). Inside
// a chunk only the targets below L change, so the factors of a chunk are one
// row of a small table indexed by the high target bits; the inner loop is a
// plain element-wise complex product of 64 amplitudes by 64 factors, which
// the AVX2 body does four (double) or eight (float) amplitudes at a time.
//
// A target whose entries are exactly 1 wherever its bit is 0 acts as a
// control: it is taken out of the table and its zero half is never touched
// (a run of controlled phases sharing one qubit, as in the QFT, touches half
// the state).
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/ParallelFor.h"

namespace Vantrel3 {
namespace CPUKernels {

namespace {

constexpr unsigned kChunkBits = 6;

template <class T> struct DiagonalPass {
    T* s;                      // interleaved (re, im)
    const T* table;            // 2^khi rows of 2^L factors, interleaved
    unsigned chunk_bits;       // L
    uint64_t high_targets[64]; // positions >= L, ascending
    unsigned khi = 0;
    uint64_t high_controls[64]; // positions >= L, ascending, in chunk units
    unsigned chi = 0;

    __attribute__((always_inline)) inline uint64_t chunk_of(uint64_t f) const {
        for (unsigned i = 0; i < chi; ++i) {
            const uint64_t p = high_controls[i];
            const uint64_t low = f & ((uint64_t(1) << p) - 1);
            f = ((f - low) << 1) | (uint64_t(1) << p) | low;
        }
        return f;
    }
    __attribute__((always_inline)) inline uint64_t row_of(uint64_t base) const {
        uint64_t h = 0;
        for (unsigned j = 0; j < khi; ++j) h |= ((base >> high_targets[j]) & 1u) << j;
        return h;
    }
};

template <class T> void pass_portable(const DiagonalPass<T>& p, uint64_t b, uint64_t e) {
    const uint64_t w = uint64_t(1) << p.chunk_bits;
    for (uint64_t f = b; f < e; ++f) {
        const uint64_t base = p.chunk_of(f) << p.chunk_bits;
        const T* __restrict t = p.table + 2 * w * p.row_of(base);
        T* __restrict x = p.s + 2 * base;
        for (uint64_t j = 0; j < w; ++j) {
            const T ar = x[2 * j], ai = x[2 * j + 1], fr = t[2 * j], fi = t[2 * j + 1];
            x[2 * j] = ar * fr - ai * fi;
            x[2 * j + 1] = ar * fi + ai * fr;
        }
    }
}

__attribute__((target("avx2,fma"))) void pass_wide(const DiagonalPass<double>& p, uint64_t b, uint64_t e) {
    const uint64_t w = uint64_t(1) << p.chunk_bits;
    for (uint64_t f = b; f < e; ++f) {
        const uint64_t base = p.chunk_of(f) << p.chunk_bits;
        const double* t = p.table + 2 * w * p.row_of(base);
        double* x = p.s + 2 * base;
        uint64_t j = 0;
        for (; j + 2 <= w; j += 2) {
            const __m256d a = _mm256_loadu_pd(x + 2 * j);
            const __m256d c = _mm256_loadu_pd(t + 2 * j);
            const __m256d cr = _mm256_movedup_pd(c);         // (fr, fr)
            const __m256d ci = _mm256_permute_pd(c, 0xF);    // (fi, fi)
            const __m256d sw = _mm256_permute_pd(a, 0x5);    // (ai, ar)
            _mm256_storeu_pd(x + 2 * j, _mm256_fmaddsub_pd(a, cr, _mm256_mul_pd(sw, ci)));
        }
        for (; j < w; ++j) {
            const double ar = x[2 * j], ai = x[2 * j + 1], fr = t[2 * j], fi = t[2 * j + 1];
            x[2 * j] = ar * fr - ai * fi;
            x[2 * j + 1] = ar * fi + ai * fr;
        }
    }
}

__attribute__((target("avx2,fma"))) void pass_wide(const DiagonalPass<float>& p, uint64_t b, uint64_t e) {
    const uint64_t w = uint64_t(1) << p.chunk_bits;
    for (uint64_t f = b; f < e; ++f) {
        const uint64_t base = p.chunk_of(f) << p.chunk_bits;
        const float* t = p.table + 2 * w * p.row_of(base);
        float* x = p.s + 2 * base;
        uint64_t j = 0;
        for (; j + 4 <= w; j += 4) {
            const __m256 a = _mm256_loadu_ps(x + 2 * j);
            const __m256 c = _mm256_loadu_ps(t + 2 * j);
            const __m256 cr = _mm256_moveldup_ps(c);
            const __m256 ci = _mm256_movehdup_ps(c);
            const __m256 sw = _mm256_permute_ps(a, 0xB1);
            _mm256_storeu_ps(x + 2 * j, _mm256_fmaddsub_ps(a, cr, _mm256_mul_ps(sw, ci)));
        }
        for (; j < w; ++j) {
            const float ar = x[2 * j], ai = x[2 * j + 1], fr = t[2 * j], fi = t[2 * j + 1];
            x[2 * j] = ar * fr - ai * fi;
            x[2 * j + 1] = ar * fi + ai * fr;
        }
    }
}

} // namespace

template <class T>
void diagonal_k(const uint64_t* targets, unsigned k, const amp<T>* d, uint64_t cmask, amp<T>* state, uint64_t dim) {
    if (dim == 0) return;
    std::vector<uint64_t> t(targets, targets + k);
    std::vector<amp<T>> diag(d, d + (size_t(1) << k));
    // A control bit that is also a target selects no amplitude.
    for (uint64_t q : t)
        if ((cmask >> q) & 1u) return;
    // Targets that only act where their bit is 1 become controls.
    for (unsigned j = 0; j < t.size();) {
        const size_t bit = size_t(1) << j;
        bool control_like = true;
        for (size_t i = 0; i < diag.size() && control_like; ++i)
            if (!(i & bit)) control_like = diag[i] == amp<T>(1);
        if (!control_like) {
            ++j;
            continue;
        }
        std::vector<amp<T>> kept;
        kept.reserve(diag.size() / 2);
        for (size_t i = 0; i < diag.size(); ++i)
            if (i & bit) kept.push_back(diag[i]);
        diag.swap(kept);
        cmask |= uint64_t(1) << t[j];
        t.erase(t.begin() + j);
    }
    if (diag.size() == 1 && diag[0] == amp<T>(1)) return;
    const unsigned n = static_cast<unsigned>(__builtin_ctzll(dim));
    const unsigned L = std::min(kChunkBits, n);
    const uint64_t w = uint64_t(1) << L;

    DiagonalPass<T> pass{};
    pass.s = reinterpret_cast<T*>(state);
    pass.chunk_bits = L;
    unsigned klo = 0;
    for (uint64_t q : t) {
        if (q < L) ++klo;
        else pass.high_targets[pass.khi++] = q;
    }
    const uint64_t low_controls = cmask & (w - 1);
    for (uint64_t c = cmask >> L; c; c &= c - 1) pass.high_controls[pass.chi++] = uint64_t(__builtin_ctzll(c));

    // Row h, column i: the entry for high target bits h and low bits i.
    std::vector<T> table(2 * (size_t(1) << pass.khi) * w);
    for (size_t h = 0; h < (size_t(1) << pass.khi); ++h)
        for (uint64_t i = 0; i < w; ++i) {
            amp<T> f(1);
            if ((i & low_controls) == low_controls) {
                size_t sub = h << klo;
                for (unsigned j = 0; j < klo; ++j) sub |= ((i >> t[j]) & 1u) << j;
                f = diag[sub];
            }
            table[2 * (h * w + i)] = f.real();
            table[2 * (h * w + i) + 1] = f.imag();
        }
    pass.table = table.data();

    const uint64_t chunks = (dim >> L) >> pass.chi;
    const int threads = detail::threads_for_items(chunks * w / 2);
    if (::Vantrel3::detail::avx2_kernels_enabled())
        detail::parallel_for(chunks, threads, [&](uint64_t b, uint64_t e) { pass_wide(pass, b, e); });
    else
        detail::parallel_for(chunks, threads, [&](uint64_t b, uint64_t e) { pass_portable(pass, b, e); });
}

template void diagonal_k<double>(const uint64_t*, unsigned, const amp<double>*, uint64_t, amp<double>*, uint64_t);
template void diagonal_k<float>(const uint64_t*, unsigned, const amp<float>*, uint64_t, amp<float>*, uint64_t);

} // namespace CPUKernels
} // namespace Vantrel3
