#pragma once
// State-vector kernels: plain functions over qubit positions, a state pointer
// and a dimension. They know nothing of gates, circuits or machines; the CPU
// state turns gates into matrices and masks and calls them.
//
// Argument order, for every kernel: qubit positions, control mask, gate data
// (matrix entries already in the state's precision, dagger already applied),
// state pointer, dimension (number of amplitudes, 2^n).
//
// Preconditions, checked by the callers and not here: every position and
// control bit below n; the positions of one kernel distinct; matrices of the
// size the kernel reads. Bit q of an amplitude index is qubit q.
// A control bit that is also a target bit selects no amplitude: the kernel
// leaves the state as it is.
//
// Threads: a loop runs on the calling thread up to a floor of items (pairs,
// groups or amplitudes; 512 or more, measured per loop shape), above it on
// the library's parallel-for (src/Core/Utilities/ParallelFor.h): chunks
// shared out among omp_get_max_threads() workers, or the calling thread
// alone while a team costs more than the loop's work (a busy machine).
// Results do not depend on the choice. Each gate kernel exists twice, compiled for the
// baseline processor and for AVX2+FMA; the wider copy runs only when the
// processor and the operating system support it (see CPUAvx2.h).
#include <complex>
#include <cstddef>
#include <cstdint>

namespace Vantrel3 {
namespace CPUKernels {

template <class T> using amp = std::complex<T>;

// Thread count for a loop of `items` iterations.
int threads_for(uint64_t items);

// ---- one qubit: pairs (a0 with bit q = 0, a1 = a0 | 2^q)
template <class T> void pauli_x(uint64_t q, uint64_t cmask, amp<T>* state, uint64_t dim);
template <class T> void pauli_y(uint64_t q, uint64_t cmask, amp<T>* state, uint64_t dim);
template <class T> void pauli_z(uint64_t q, uint64_t cmask, amp<T>* state, uint64_t dim);
// a1 *= i, or -i when dagger.
template <class T> void phase_s(uint64_t q, bool dagger, uint64_t cmask, amp<T>* state, uint64_t dim);
// ((a0 + a1) h, (a0 - a1) h) with h the nearest value of sqrt(1/2) in T.
template <class T> void hadamard(uint64_t q, uint64_t cmask, amp<T>* state, uint64_t dim);
// a1 *= phase.
template <class T> void phase_one(uint64_t q, amp<T> phase, uint64_t cmask, amp<T>* state, uint64_t dim);
// a0 *= d0, a1 *= d1.
template <class T>
void diagonal_one(uint64_t q, amp<T> d0, amp<T> d1, uint64_t cmask, amp<T>* state, uint64_t dim);
// (a0, a1) <- m (a0, a1), m row-major 2x2.
template <class T> void matrix_one(uint64_t q, const amp<T>* m, uint64_t cmask, amp<T>* state, uint64_t dim);
// Measurement collapse: keeps the half with bit q = outcome, scaled; zeroes the other.
template <class T> void collapse(uint64_t q, bool outcome, T scale, amp<T>* state, uint64_t dim);

// ---- two qubits: groups of four. `hi` is the high bit of the member index
// and `lo` the low bit: members x0 = base, x1 = base|2^lo, x2 = base|2^hi,
// x3 = base|2^lo|2^hi (so for CNOT hi is the control).
template <class T> void cnot(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* state, uint64_t dim);
template <class T> void cz(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* state, uint64_t dim);
template <class T> void swap_qubits(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* state, uint64_t dim);
// x3 *= phase.
template <class T>
void phase_both(uint64_t hi, uint64_t lo, amp<T> phase, uint64_t cmask, amp<T>* state, uint64_t dim);
// (x2, x3) <- b (x2, x3), b row-major 2x2.
template <class T>
void controlled_block(uint64_t hi, uint64_t lo, const amp<T>* b, uint64_t cmask, amp<T>* state, uint64_t dim);
// x1 <- m12 x2, x2 <- m21 x1.
template <class T>
void exchange_with_phases(uint64_t hi, uint64_t lo, amp<T> m12, amp<T> m21, uint64_t cmask, amp<T>* state,
                          uint64_t dim);
// (x1, x2) <- b (x1, x2), b = (m11, m12, m21, m22).
template <class T>
void middle_block(uint64_t hi, uint64_t lo, const amp<T>* b, uint64_t cmask, amp<T>* state, uint64_t dim);
// Dense 4x4, row-major; bit 0 of the member index is `bit0`, bit 1 is `bit1`.
template <class T>
void matrix_two(uint64_t bit0, uint64_t bit1, const amp<T>* m, uint64_t cmask, amp<T>* state, uint64_t dim);

// ---- k qubits: dense 2^k x 2^k row-major; `targets` ascending and distinct,
// bit j of the member index is targets[j]. Where the AVX2 kernels are enabled,
// k = 2 .. 5 (and matrix_two) run the tiled AVX2 product of CPUAvx2.cpp,
// except with a control among the qubits that vary inside one vector of
// amplitudes (0 and 1 in double, 0 to 2 in float) that is not a target; the
// portable loops are fixed-size for k = 3, 4, 5.
template <class T>
void matrix_k(const uint64_t* targets, unsigned k, const amp<T>* m, uint64_t cmask, amp<T>* state, uint64_t dim);

// ---- whole-state passes
// Sum of |a|^2 over the amplitudes whose bit q is 0 (float weights are
// formed in float and added in double).
template <class T> double weight_of_zero(uint64_t q, const amp<T>* state, uint64_t dim);
// Sum of |a|^2 in index order on the calling thread.
template <class T> double squared_norm_serial(const amp<T>* state, uint64_t dim);
// table[o(i)] += |a_i|^2, bit j of o(i) being bit qubits[j] of i. A strictly
// ascending list runs on all threads; any other list on the calling thread.
// The result's bits depend on the state and the list alone, not on the team.
template <class T>
void outcome_table(const uint64_t* qubits, unsigned k, double* table, const amp<T>* state, uint64_t dim);
// ---- Pauli strings and overlaps. A string is (x, z): (P v)_i =
// (-1)^popcount(i & z) v_(i ^ x), the phase (-i)^(Y count) left to the
// caller. These reductions add per-thread partial sums in thread order, so a
// result does not depend on scheduling.
// sum_i conj(bra_i) (P Pi ket)_i, Pi the projector on the bits of `projector` being 1.
template <class T>
std::complex<double> pauli_overlap(uint64_t x, uint64_t z, uint64_t projector, const amp<T>* bra, const amp<T>* ket,
                                   uint64_t dim);
// out_i += factor * (P Pi in)_i.
template <class T>
void add_pauli(uint64_t x, uint64_t z, uint64_t projector, std::complex<double> factor, const amp<T>* in, amp<T>* out,
               uint64_t dim);
// Strings that share one flip mask x (and so the amplitude pairs they read),
// summed in one pass: z[m], phase[m] = (-i)^(Y count) and the slot terms[m]
// of member m; pivot is the highest bit of x.
struct PauliGroup {
    uint64_t x;
    size_t pivot;
    const uint64_t* z;
    const std::complex<double>* phase;
    const size_t* terms;
    size_t count;
};
// values[terms[m]] = <s|P_m|s> for every member of every group (other slots
// untouched), in one parallel region on `team` workers: each takes the same
// contiguous share of every group's loop, partial sums added in worker order.
void pauli_group_expectations(const PauliGroup* groups, size_t ngroups, size_t nslots, const amp<double>* s,
                              uint64_t dim, int team, double* values);
// sum_i conj(a_i) b_i.
template <class T> std::complex<double> inner_product(const amp<T>* a, const amp<T>* b, uint64_t dim);

// dst[i] = 0 for i < count, on the team.
template <class T> void zero_amplitudes(amp<T>* dst, uint64_t count);
// Brings fresh memory [p, p + bytes) in before it is first written: asks for
// huge pages where the system grants them on request, then faults the pages
// in on the team (one write of zero per page), so that the single-threaded
// initialisation that follows finds them present. Small ranges are left alone.
void first_touch(void* p, size_t bytes);
// dst[i] = src[i] for i < count.
template <class T> void copy_amplitudes(amp<T>* dst, const amp<T>* src, uint64_t count);
// dst[i] = src[i] narrowed to float.
void narrow(amp<float>* dst, const amp<double>* src, uint64_t count);
// Squared norm on the default team, partial sums combined by compare-and-swap.
double squared_norm_parallel(const amp<double>* v, uint64_t count);

// ---- Kraus branches (KrausKernels.cpp)
// Largest qubit count of a reduced density matrix.
constexpr unsigned kMaxRdmQubits = 5;
// rho (2^k x 2^k, row-major) of the listed qubits, k <= kMaxRdmQubits:
// rho[a][b] = sum over the other bits of state[i|a] conj(state[i|b]), bit j of
// a and b being qubits[j] (distinct, any order). Partial sums are added in
// worker order.
template <class T>
void reduced_density_matrix(const uint64_t* qubits, unsigned k, const amp<T>* state, uint64_t dim,
                            std::complex<double>* rho);
// ||K psi||^2 = Tr(K rho K^dagger) for a d x d row-major K over the qubits of rho.
double branch_weight(const std::complex<double>* kraus, const std::complex<double>* rho, size_t d);

// ---- diagonal over k targets (DiagonalKernel.cpp): amplitude i is
// multiplied by d[s], bit j of s being bit targets[j] of i; `targets`
// ascending and distinct, d of 2^k entries, any k. One pass over the touched
// amplitudes; a target whose entries are exactly 1 wherever its bit is 0 is
// run as a control.
template <class T>
void diagonal_k(const uint64_t* targets, unsigned k, const amp<T>* d, uint64_t cmask, amp<T>* state, uint64_t dim);

} // namespace CPUKernels
} // namespace Vantrel3
