// Pauli strings and overlaps on state vectors: the loops of the Pauli
// expectation values, the Pauli evolution and the adjoint estimator.
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "Core/Utilities/ParallelFor.h"
#include "Core/QuantumMachine/CPUQVM/PauliSumKernel.h"

namespace Vantrel3 {
namespace CPUKernels {

namespace {

// Half the team above 512 amplitudes: these passes read two states and are
// bound by memory, and the adjoint sweep alternates them with gate kernels.
int team_for(uint64_t dim) { return parallel::half_threads_for_items(dim); }

// f(begin, end) -> complex partial over [0, items); partials added in worker order.
template <class F> std::complex<double> ordered_sum(uint64_t items, int team, F&& f) {
    std::vector<std::complex<double>> part(static_cast<size_t>(team > 0 ? team : 1), 0.0);
    parallel::run_workers(team, [&](int t, int nt) {
        const uint64_t w = static_cast<uint64_t>(t), n = static_cast<uint64_t>(nt);
        const uint64_t q = items / n, r = items % n;
        const uint64_t begin = w * q + std::min(w, r);
        const uint64_t end = begin + q + (w < r ? 1 : 0);
        part[static_cast<size_t>(t)] = f(begin, end);
    });
    std::complex<double> sum = 0.0;
    for (const auto& p : part) sum += p;
    return sum;
}

inline double sign_of(uint64_t i, uint64_t z) { return __builtin_parityll(i & z) ? -1.0 : 1.0; }

} // namespace

namespace {

// Parity of the set bits, as 1.0 or -1.0 (the xor fold the compiler emits
// needs no popcount instruction).
inline double parity_sign(uint64_t v) { return __builtin_parityll(v) ? -1.0 : 1.0; }

// sum over the pairs (k with bit `pivot` 0, j = k ^ x) of
// conj(bra_k) s(k) ket_j + conj(bra_j) s(j) ket_k, each term only where its
// ket index has the projector bits. x != 0.
template <class T, bool Signed, bool Projected>
std::complex<double> overlap_pairs(uint64_t x, uint64_t z, uint64_t projector, uint64_t pivot, const amp<T>* bra,
                                   const amp<T>* ket, uint64_t b, uint64_t e) {
    const uint64_t low = (uint64_t(1) << pivot) - 1;
    double re = 0.0, im = 0.0;
    for (uint64_t u = b; u < e; ++u) {
        const uint64_t k = ((u & ~low) << 1) | (u & low);
        const uint64_t j = k ^ x;
        const double sk = Signed ? parity_sign(k & z) : 1.0;
        const double sj = Signed ? parity_sign(j & z) : 1.0;
        const bool take_j = !Projected || (j & projector) == projector;
        const bool take_k = !Projected || (k & projector) == projector;
        const double akr = bra[k].real(), aki = bra[k].imag(), ajr = bra[j].real(), aji = bra[j].imag();
        const double bkr = ket[k].real(), bki = ket[k].imag(), bjr = ket[j].real(), bji = ket[j].imag();
        if (take_j) {
            re += sk * (akr * bjr + aki * bji);
            im += sk * (akr * bji - aki * bjr);
        }
        if (take_k) {
            re += sj * (ajr * bkr + aji * bki);
            im += sj * (ajr * bki - aji * bkr);
        }
    }
    return {re, im};
}

} // namespace

template <class T>
std::complex<double> pauli_overlap(uint64_t x, uint64_t z, uint64_t projector, const amp<T>* bra, const amp<T>* ket,
                                   uint64_t dim) {
    if (x == 0) {
        return ordered_sum(dim, team_for(dim), [&](uint64_t b, uint64_t e) {
            // Plain arithmetic: the complex product of the standard type carries
            // the NaN/Inf recovery into the innermost loop.
            double re = 0.0, im = 0.0;
            for (uint64_t i = b; i < e; ++i) {
                if ((i & projector) != projector) continue;
                const double s = parity_sign(i & z);
                const double ar = bra[i].real(), ai = bra[i].imag();
                const double br = ket[i].real(), bi = ket[i].imag();
                re += s * (ar * br + ai * bi);
                im += s * (ar * bi - ai * br);
            }
            return std::complex<double>(re, im);
        });
    }
    const uint64_t pivot = static_cast<uint64_t>(63 - std::countl_zero(x));
    const bool projected = projector != 0, signed_ = z != 0;
    return ordered_sum(dim / 2, team_for(dim), [&](uint64_t b, uint64_t e) {
        if (projected)
            return signed_ ? overlap_pairs<T, true, true>(x, z, projector, pivot, bra, ket, b, e)
                           : overlap_pairs<T, false, true>(x, z, projector, pivot, bra, ket, b, e);
        return signed_ ? overlap_pairs<T, true, false>(x, z, projector, pivot, bra, ket, b, e)
                       : overlap_pairs<T, false, false>(x, z, projector, pivot, bra, ket, b, e);
    });
}

template <class T>
void add_pauli(uint64_t x, uint64_t z, uint64_t projector, std::complex<double> factor, const amp<T>* in, amp<T>* out,
               uint64_t dim) {
    parallel::parallel_for(dim, team_for(dim), [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            if (((i ^ x) & projector) != projector) continue;
            const std::complex<double> v(in[i ^ x].real(), in[i ^ x].imag());
            const std::complex<double> add = sign_of(i, z) * factor * v;
            out[i] += amp<T>(static_cast<T>(add.real()), static_cast<T>(add.imag()));
        }
    });
}

template <class T>
void add_pauli_sum(const PauliString* strings, size_t count, const amp<T>* in, amp<T>* out, uint64_t dim,
                   int team) {
    if (dim == 0 || count == 0) return;
    // Blocks of the output small enough to stay in the first-level cache
    // while every string adds to them; the input block a string reads is
    // the output block moved by the string's high flip bits.
    const uint64_t block = std::min<uint64_t>(dim, 2048);
    const uint64_t blocks = dim / block;
    parallel::parallel_for(blocks, team > 0 ? team : team_for(dim), [&](uint64_t b, uint64_t e) {
        for (uint64_t blk = b; blk < e; ++blk) {
            const uint64_t lo = blk * block, hi = lo + block;
            for (size_t m = 0; m < count; ++m) {
                const PauliString& s = strings[m];
                const double fr = s.factor.real(), fi = s.factor.imag();
                // Products written out on real parts: the library's complex
                // product checks every result for NaN and keeps the loop scalar.
                for (uint64_t i = lo; i < hi; ++i) {
                    if (((i ^ s.x) & s.projector) != s.projector) continue;
                    const double sg = sign_of(i, s.z);
                    const double vr = in[i ^ s.x].real(), vi = in[i ^ s.x].imag();
                    const double ar = sg * fr, ai = sg * fi;
                    out[i] += amp<T>(static_cast<T>(ar * vr - ai * vi), static_cast<T>(ar * vi + ai * vr));
                }
            }
        }
    });
}

template <class T> std::complex<double> inner_product(const amp<T>* a, const amp<T>* b, uint64_t dim) {
    return ordered_sum(dim, team_for(dim), [&](uint64_t lo, uint64_t hi) {
        double re = 0.0, im = 0.0;
        for (uint64_t i = lo; i < hi; ++i) {
            const double ar = a[i].real(), ai = a[i].imag(), br = b[i].real(), bi = b[i].imag();
            re += ar * br + ai * bi;
            im += ar * bi - ai * br;
        }
        return std::complex<double>(re, im);
    });
}

namespace {

// Number of indices a group's loop runs over: every amplitude for a
// diagonal group, every amplitude pair otherwise.
int64_t group_count(PauliGroup const& g, int64_t size) { return g.x == 0 ? size : (size < 2 ? 0 : size / 2); }

inline int sign_bit(uint64_t index, uint64_t mask) { return (std::popcount(index & mask) & 1) ? -1 : 1; }

// Adds the contributions of loop indices [begin, end) of the group to acc
// (one entry per member). Reads the state only.
void group_block(std::complex<double> const* s, PauliGroup const& g, int64_t begin, int64_t end, double* acc) {
    const size_t G = g.count;
    if (g.x == 0) {
        if (G == 1) {
            const uint64_t z = g.z[0];
            double a0 = 0.0;
            for (int64_t k = begin; k < end; ++k) a0 += sign_bit(static_cast<uint64_t>(k), z) * std::norm(s[k]);
            acc[0] += a0;
            return;
        }
        for (int64_t k = begin; k < end; ++k) {
            const double w = std::norm(s[k]);
            for (size_t m = 0; m < G; ++m) acc[m] += sign_bit(static_cast<uint64_t>(k), g.z[m]) * w;
        }
        return;
    }
    const uint64_t high = ~((uint64_t{2} << g.pivot) - 1);
    const uint64_t low = (uint64_t{1} << g.pivot) - 1;
    if (G == 1) {
        const uint64_t z = g.z[0];
        const std::complex<double> p = g.phase[0];
        double a0 = 0.0;
        for (int64_t i = begin; i < end; ++i) {
            const uint64_t u = static_cast<uint64_t>(i);
            const uint64_t k = ((u << 1) & high) | (u & low);
            const uint64_t j = k ^ g.x;
            const std::complex<double> a = std::conj(s[k]) * s[j];
            a0 += sign_bit(k, z) * (p * a).real() + sign_bit(j, z) * (p * std::conj(a)).real();
        }
        acc[0] += a0;
        return;
    }
    for (int64_t i = begin; i < end; ++i) {
        const uint64_t u = static_cast<uint64_t>(i);
        const uint64_t k = ((u << 1) & high) | (u & low);
        const uint64_t j = k ^ g.x;
        const std::complex<double> a = std::conj(s[k]) * s[j];
        for (size_t m = 0; m < G; ++m)
            acc[m] += sign_bit(k, g.z[m]) * (g.phase[m] * a).real() +
                      sign_bit(j, g.z[m]) * (g.phase[m] * std::conj(a)).real();
    }
}

} // namespace

void pauli_group_expectations(const PauliGroup* groups, size_t ngroups, size_t nslots, const amp<double>* s,
                              uint64_t dim, int team, double* values) {
    const int64_t size = static_cast<int64_t>(dim);
    const int nthreads = team > 1 ? team : 1;
    std::vector<double> partial(static_cast<size_t>(nthreads) * nslots, 0.0);
    // Scratch for each worker's sums, allocated here so nothing in the region can throw.
    size_t widest = 1;
    for (size_t g = 0; g < ngroups; ++g) widest = std::max(widest, groups[g].count);
    std::vector<double> scratch(static_cast<size_t>(nthreads) * widest, 0.0);
    parallel::run_workers(nthreads, [&](int worker, int workers) {
        const int64_t nt = workers;
        const int64_t t = worker;
        double* row = partial.data() + static_cast<size_t>(t) * nslots;
        double* acc = scratch.data() + static_cast<size_t>(t) * widest;
        for (size_t gi = 0; gi < ngroups; ++gi) {
            const PauliGroup& g = groups[gi];
            const int64_t count = group_count(g, size);
            const int64_t base = count / nt, extra = count % nt;
            const int64_t begin = t * base + std::min<int64_t>(t, extra);
            const int64_t end = begin + base + (t < extra ? 1 : 0);
            std::fill(acc, acc + g.count, 0.0);
            group_block(s, g, begin, end, acc);
            for (size_t m = 0; m < g.count; ++m) row[g.terms[m]] = acc[m];
        }
    });
    for (size_t g = 0; g < ngroups; ++g)
        for (size_t m = 0; m < groups[g].count; ++m) values[groups[g].terms[m]] = 0.0;
    for (int t = 0; t < nthreads; ++t)
        for (size_t g = 0; g < ngroups; ++g)
            for (size_t m = 0; m < groups[g].count; ++m) {
                const size_t i = groups[g].terms[m];
                values[i] += partial[static_cast<size_t>(t) * nslots + i];
            }
}

#define VANTREL3_PAULI_KERNELS_FOR(T)                                                                             \
    template std::complex<double> pauli_overlap<T>(uint64_t, uint64_t, uint64_t, const amp<T>*, const amp<T>*,    \
                                                   uint64_t);                                                     \
    template void add_pauli<T>(uint64_t, uint64_t, uint64_t, std::complex<double>, const amp<T>*, amp<T>*,         \
                               uint64_t);                                                                         \
    template std::complex<double> inner_product<T>(const amp<T>*, const amp<T>*, uint64_t);                      \
    template void add_pauli_sum<T>(const PauliString*, size_t, const amp<T>*, amp<T>*, uint64_t, int);
VANTREL3_PAULI_KERNELS_FOR(double)
VANTREL3_PAULI_KERNELS_FOR(float)
#undef VANTREL3_PAULI_KERNELS_FOR

} // namespace CPUKernels
} // namespace Vantrel3
