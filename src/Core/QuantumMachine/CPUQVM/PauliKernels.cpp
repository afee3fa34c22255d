// Pauli strings and overlaps on state vectors: the loops of the Pauli
// expectation values, the Pauli evolution and the adjoint estimator.
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "Core/Utilities/ParallelFor.h"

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

inline double sign_of(uint64_t i, uint64_t z) { return (std::popcount(i & z) & 1) ? -1.0 : 1.0; }

} // namespace

template <class T>
std::complex<double> pauli_overlap(uint64_t x, uint64_t z, uint64_t projector, const amp<T>* bra, const amp<T>* ket,
                                   uint64_t dim) {
    return ordered_sum(dim, team_for(dim), [&](uint64_t b, uint64_t e) {
        // Plain arithmetic: the complex product of the standard type carries
        // the NaN/Inf recovery into the innermost loop.
        double re = 0.0, im = 0.0;
        for (uint64_t i = b; i < e; ++i) {
            const uint64_t j = i ^ x;
            if ((j & projector) != projector) continue;
            const double s = sign_of(i, z);
            const double ar = bra[i].real(), ai = bra[i].imag();
            const double br = ket[j].real(), bi = ket[j].imag();
            re += s * (ar * br + ai * bi);
            im += s * (ar * bi - ai * br);
        }
        return std::complex<double>(re, im);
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

#define VANTREL3_PAULI_KERNELS_FOR(T)                                                                             \
    template std::complex<double> pauli_overlap<T>(uint64_t, uint64_t, uint64_t, const amp<T>*, const amp<T>*,    \
                                                   uint64_t);                                                     \
    template void add_pauli<T>(uint64_t, uint64_t, uint64_t, std::complex<double>, const amp<T>*, amp<T>*,         \
                               uint64_t);                                                                         \
    template std::complex<double> inner_product<T>(const amp<T>*, const amp<T>*, uint64_t);
VANTREL3_PAULI_KERNELS_FOR(double)
VANTREL3_PAULI_KERNELS_FOR(float)
#undef VANTREL3_PAULI_KERNELS_FOR

} // namespace CPUKernels
} // namespace Vantrel3
