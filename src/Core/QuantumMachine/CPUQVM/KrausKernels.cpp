// Reduced density matrices of a few qubits: the weights of Kraus branches
// without applying any branch to a copy of the state. For a Kraus operator K
// on qubits Q, ||K psi||^2 = Tr(K rho_Q K^dagger), with rho_Q the reduced
// density matrix of Q, so one read of the state weighs every branch.
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Core/Utilities/ParallelFor.h"

namespace Vantrel3 {
namespace CPUKernels {

namespace {

// Partial matrices of the workers, added in worker order so that a result
// does not depend on scheduling. part(t, begin, end, out) fills out (d*d).
template <class F>
void ordered_matrix_sum(uint64_t items, int team, size_t entries, std::complex<double>* rho, F&& part) {
    const size_t workers = static_cast<size_t>(std::max(team, 1));
    std::vector<std::complex<double>> partial(workers * entries, 0.0);
    parallel::run_workers(team, [&](int t, int nt) {
        const uint64_t w = static_cast<uint64_t>(t), n = static_cast<uint64_t>(nt);
        const uint64_t q = items / n, r = items % n;
        const uint64_t begin = w * q + std::min(w, r);
        const uint64_t end = begin + q + (w < r ? 1 : 0);
        part(begin, end, partial.data() + static_cast<size_t>(t) * entries);
    });
    std::fill(rho, rho + entries, std::complex<double>(0.0));
    for (size_t t = 0; t < workers; ++t)
        for (size_t e = 0; e < entries; ++e) rho[e] += partial[t * entries + e];
}

// One qubit: rho = [[sum |a0|^2, sum a0 conj(a1)], [.., sum |a1|^2]].
template <class T>
void one_qubit_rdm(uint64_t q, const amp<T>* s, uint64_t dim, std::complex<double>* rho) {
    const uint64_t half = dim / 2, bit = uint64_t(1) << q, low = bit - 1;
    ordered_matrix_sum(half, parallel::threads_for_items(half), 4, rho,
                       [&](uint64_t b, uint64_t e, std::complex<double>* out) {
                           // Plain arithmetic keeps the complex NaN recovery out of the loop.
                           double p0 = 0.0, p1 = 0.0, cr = 0.0, ci = 0.0;
                           for (uint64_t u = b; u < e; ++u) {
                               const uint64_t i0 = ((u & ~low) << 1) | (u & low);
                               const double ar = s[i0].real(), ai = s[i0].imag();
                               const double br = s[i0 | bit].real(), bi = s[i0 | bit].imag();
                               p0 += ar * ar + ai * ai;
                               p1 += br * br + bi * bi;
                               cr += ar * br + ai * bi;  // a conj(b)
                               ci += ai * br - ar * bi;
                           }
                           out[0] = p0;
                           out[1] = {cr, ci};
                           out[2] = {cr, -ci};
                           out[3] = p1;
                       });
}

// Two qubits: the four amplitudes of a group and the ten independent
// entries of their outer product in plain doubles (the compiler keeps them
// in registers); bit 0 of a member index is qubits[0], bit 1 qubits[1].
template <class T>
void two_qubit_rdm(uint64_t q0, uint64_t q1, const amp<T>* s, uint64_t dim, std::complex<double>* rho) {
    const uint64_t lo = std::min(q0, q1), hi = std::max(q0, q1);
    const uint64_t low_mask = (uint64_t(1) << lo) - 1, mid_mask = (uint64_t(1) << hi) - 1;
    const uint64_t b0 = uint64_t(1) << q0, b1 = uint64_t(1) << q1;
    const uint64_t quarter = dim / 4;
    ordered_matrix_sum(quarter, parallel::threads_for_items(quarter), 16, rho,
                       [&](uint64_t b, uint64_t e, std::complex<double>* out) {
                           // Named accumulators: d_a = sum |v_a|^2, (r|i)ac = sum v_a conj(v_c).
                           double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
                           double r01 = 0, i01 = 0, r02 = 0, i02 = 0, r03 = 0, i03 = 0;
                           double r12 = 0, i12 = 0, r13 = 0, i13 = 0, r23 = 0, i23 = 0;
                           const T* x = reinterpret_cast<const T*>(s);
                           // Below bit lo the members of consecutive groups are
                           // consecutive amplitudes: runs of 2^lo vectorise.
                           const uint64_t run = uint64_t(1) << lo;
                           for (uint64_t u0 = b; u0 < e;) {
                               const uint64_t stop = std::min(e, (u0 | (run - 1)) + 1);
                               uint64_t i0 = ((u0 & ~low_mask) << 1) | (u0 & low_mask);
                               i0 = ((i0 & ~mid_mask) << 1) | (i0 & mid_mask);
                               const uint64_t count = stop - u0;
                               const T* x0 = x + 2 * i0;
                               const T* x1 = x + 2 * (i0 | b0);
                               const T* x2 = x + 2 * (i0 | b1);
                               const T* x3 = x + 2 * (i0 | b0 | b1);
#pragma omp simd reduction(+ : d0, d1, d2, d3, r01, i01, r02, i02, r03, i03, r12, i12, r13, i13, r23, i23)
                               for (uint64_t j = 0; j < count; ++j) {
                                   const double a0 = x0[2 * j], m0 = x0[2 * j + 1];
                                   const double a1 = x1[2 * j], m1 = x1[2 * j + 1];
                                   const double a2 = x2[2 * j], m2 = x2[2 * j + 1];
                                   const double a3 = x3[2 * j], m3 = x3[2 * j + 1];
                                   d0 += a0 * a0 + m0 * m0;
                                   d1 += a1 * a1 + m1 * m1;
                                   d2 += a2 * a2 + m2 * m2;
                                   d3 += a3 * a3 + m3 * m3;
                                   r01 += a0 * a1 + m0 * m1;
                                   i01 += m0 * a1 - a0 * m1;
                                   r02 += a0 * a2 + m0 * m2;
                                   i02 += m0 * a2 - a0 * m2;
                                   r03 += a0 * a3 + m0 * m3;
                                   i03 += m0 * a3 - a0 * m3;
                                   r12 += a1 * a2 + m1 * m2;
                                   i12 += m1 * a2 - a1 * m2;
                                   r13 += a1 * a3 + m1 * m3;
                                   i13 += m1 * a3 - a1 * m3;
                                   r23 += a2 * a3 + m2 * m3;
                                   i23 += m2 * a3 - a2 * m3;
                               }
                               u0 = stop;
                           }
                           const double d[4] = {d0, d1, d2, d3};
                           const double re[6] = {r01, r02, r03, r12, r13, r23};
                           const double im[6] = {i01, i02, i03, i12, i13, i23};
                           int p = 0;
                           for (int a = 0; a < 4; ++a) {
                               out[a * 4 + a] = d[a];
                               for (int c = a + 1; c < 4; ++c, ++p) {
                                   out[a * 4 + c] = {re[p], im[p]};
                                   out[c * 4 + a] = {re[p], -im[p]};
                               }
                           }
                       });
}

// Any k up to kMaxRdmQubits: gather the 2^k amplitudes of a group, add the
// upper triangle of their outer product, mirror at the end.
template <class T>
void general_rdm(const uint64_t* qubits, unsigned k, const amp<T>* s, uint64_t dim, std::complex<double>* rho) {
    const size_t d = size_t(1) << k;
    std::array<uint64_t, kMaxRdmQubits> sorted{};
    for (unsigned j = 0; j < k && j < kMaxRdmQubits; ++j) {
        // Insertion into the ascending prefix (at most five entries).
        unsigned at = j;
        for (; at > 0 && sorted[at - 1] > qubits[j]; --at) sorted[at] = sorted[at - 1];
        sorted[at] = qubits[j];
    }
    std::array<uint64_t, size_t(1) << kMaxRdmQubits> offset{};
    for (size_t a = 0; a < d; ++a)
        for (unsigned j = 0; j < k; ++j)
            if ((a >> j) & 1u) offset[a] |= uint64_t(1) << qubits[j];
    const uint64_t groups = dim >> k;
    ordered_matrix_sum(groups, parallel::threads_for_items(dim), d * d, rho,
                       [&](uint64_t b, uint64_t e, std::complex<double>* out) {
                           std::array<std::complex<double>, size_t(1) << kMaxRdmQubits> v;
                           for (uint64_t g = b; g < e; ++g) {
                               uint64_t base = g;
                               for (unsigned j = 0; j < k; ++j) {
                                   const uint64_t low = (uint64_t(1) << sorted[j]) - 1;
                                   base = ((base & ~low) << 1) | (base & low);
                               }
                               for (size_t a = 0; a < d; ++a) {
                                   const amp<T> x = s[base | offset[a]];
                                   v[a] = {double(x.real()), double(x.imag())};
                               }
                               for (size_t a = 0; a < d; ++a) {
                                   const double ar = v[a].real(), ai = v[a].imag();
                                   for (size_t c = a; c < d; ++c) {
                                       const double br = v[c].real(), bi = v[c].imag();
                                       out[a * d + c] += std::complex<double>(ar * br + ai * bi, ai * br - ar * bi);
                                   }
                               }
                           }
                       });
    for (size_t a = 0; a < d; ++a)
        for (size_t c = 0; c < a; ++c) rho[a * d + c] = std::conj(rho[c * d + a]);
}

} // namespace

template <class T>
void reduced_density_matrix(const uint64_t* qubits, unsigned k, const amp<T>* state, uint64_t dim,
                            std::complex<double>* rho) {
    if (k == 1) one_qubit_rdm<T>(qubits[0], state, dim, rho);
    else if (k == 2) two_qubit_rdm<T>(qubits[0], qubits[1], state, dim, rho);
    else general_rdm<T>(qubits, k, state, dim, rho);
}

double branch_weight(const std::complex<double>* kraus, const std::complex<double>* rho, size_t d) {
    // Tr(K rho K^dagger) = sum_r sum_a,b K_ra rho_ab conj(K_rb).
    double sum = 0.0;
    for (size_t r = 0; r < d; ++r) {
        const std::complex<double>* row = kraus + r * d;
        for (size_t a = 0; a < d; ++a) {
            if (row[a] == std::complex<double>(0.0)) continue;
            std::complex<double> acc = 0.0;
            for (size_t b = 0; b < d; ++b) acc += rho[a * d + b] * std::conj(row[b]);
            sum += (row[a] * acc).real();
        }
    }
    return sum;
}

template void reduced_density_matrix<double>(const uint64_t*, unsigned, const amp<double>*, uint64_t,
                                             std::complex<double>*);
template void reduced_density_matrix<float>(const uint64_t*, unsigned, const amp<float>*, uint64_t,
                                            std::complex<double>*);

} // namespace CPUKernels
} // namespace Vantrel3
