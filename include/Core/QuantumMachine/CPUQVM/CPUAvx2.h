#pragma once
// AVX2 kernels for dense three-, four- and five-qubit gates, and the
// processor test that admits them. The kernels are compiled per function for
// AVX2+FMA, so the library itself loads on any x86-64.
#include <complex>
#include <cstddef>
#include <vector>

namespace Vantrel3 {

// True when the processor reports AVX2 and FMA and the operating system has
// enabled the 256-bit register state (OSXSAVE, XGETBV). Computed once.
bool is_supported_avx2();

// True when the processor also reports AVX-512 Foundation and the operating
// system has enabled the 512-bit register state. The dense products of
// CPUKernels then run on 512-bit vectors. Computed once.
bool is_supported_avx512();

namespace detail {
// Test hook: with true, every kernel takes its portable path even where AVX2
// is available, so tests can check both paths against each other.
void force_portable_kernels(bool force);
bool portable_kernels_forced();
// is_supported_avx2() and not forced portable.
bool avx2_kernels_enabled();
// Test and benchmark hook: with true, the kernels stop at 256-bit vectors
// even where AVX-512 is available.
void limit_kernels_to_avx2(bool limit);
// avx2_kernels_enabled(), is_supported_avx512() and not limited to AVX2.
bool avx512_kernels_enabled();
} // namespace detail

// The two handles through which the kernels read and write the amplitude
// array (interleaved real and imaginary parts): the first half of a run of
// amplitudes goes through RealStat, the second half through ImagStat. Both
// point at the first amplitude.
template <class T> struct RealStat {
    T* m_data = nullptr;
};
template <class T> struct ImagStat {
    T* m_data = nullptr;
};

// The kernels apply a 2^N x 2^N row-major matrix (interleaved complex entries)
// to every group of the batch that starts at `base`; `targets` ascending.
// Double: calc1 when qubits 0 and 1 are targets, calc2 when one of them is,
// calc3 when none is. Float: calc1 to calc4 for 3, 2, 1 or 0 targets among
// qubits 0 to 2.
template <int N>
void _qoracle_internal_calc1_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int N>
void _qoracle_internal_calc2_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int N>
void _qoracle_internal_calc3_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag);
template <int N>
void _qoracle_internal_calc1_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int N>
void _qoracle_internal_calc2_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int N>
void _qoracle_internal_calc3_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);
template <int N>
void _qoracle_internal_calc4_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag);

// Entries over an amplitude container (std::vector<std::complex<T>>). The
// matrix is already conjugate-transposed by the caller when dagger is set;
// the dagger flag is not read. The target list is sorted in place. Controls:
// the OR of 2^q over all entries but the last N, tested on the first group of
// each batch (exact for controls above the qubits a batch spans).
template <class Container, class T> class CPUAvx2 {
public:
    static void _three_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                       std::vector<std::complex<double>>& matrix, bool dagger, size_t n,
                                       std::vector<size_t> const& controls);
    static void _four_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                      std::vector<std::complex<double>>& matrix, bool dagger, size_t n,
                                      std::vector<size_t> const& controls);
    static void _five_qubit_gate_simd(Container& state, std::vector<size_t>& targets,
                                      std::vector<std::complex<double>>& matrix, bool dagger, size_t n,
                                      std::vector<size_t> const& controls);

    // i with a zero bit inserted at each of the first `count` (ascending) positions.
    static long _insert(std::vector<size_t>& positions, int count, long i);
    // omp_get_max_threads() when count > 512, else 1.
    static int _omp_thread_num(size_t count);
};

extern template class CPUAvx2<std::vector<std::complex<double>>, double>;
extern template class CPUAvx2<std::vector<std::complex<float>>, float>;

} // namespace Vantrel3
