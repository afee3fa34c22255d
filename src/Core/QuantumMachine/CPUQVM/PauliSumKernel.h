#pragma once
// A sum of Pauli strings applied to a state vector in one pass over the
// output: the co-state of the adjoint estimator and the Pauli evolution.
#include <complex>
#include <cstddef>
#include <cstdint>

namespace Vantrel3 {
namespace CPUKernels {

// One string of the sum: (P v)_i = (-1)^popcount(i & z) v_(i ^ x) where the
// bits of `projector` of i ^ x are 1 (0 elsewhere), times `factor` (which
// carries the coefficient and the phase (-i)^(Y count)).
struct PauliString {
    uint64_t x = 0;
    uint64_t z = 0;
    uint64_t projector = 0;
    std::complex<double> factor = 1.0;
};

// out_i += factor_m (P_m in)_i for m = 0 .. count-1, added to each out_i in
// that order (the same sums as one pass per string). `team` workers (0: half
// the team above 512 amplitudes), each on whole blocks of the output.
template <class T>
void add_pauli_sum(const PauliString* strings, size_t count, const std::complex<T>* in, std::complex<T>* out,
                   uint64_t dim, int team = 0);

} // namespace CPUKernels
} // namespace Vantrel3
