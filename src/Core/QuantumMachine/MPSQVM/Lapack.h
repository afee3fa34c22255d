#pragma once
// The two LAPACK/BLAS routines of the chain, column-major as in Fortran.
//
// They come from the OpenBLAS of the scipy-openblas32 wheel, which the
// install script sets up: Debian's OpenBLAS 0.3.21 reads out of bounds in
// its AVX-512 complex matrix-vector kernel (zgemv_n on SkylakeX and newer)
// inside zgesdd's bidiagonalisation once blocks reach a few thousand rows,
// and its OpenMP build cannot be used after fork. The wheel's build is
// pthreads-based and prefixes its symbols, so it never clashes with another
// BLAS in the process (numpy's, a user's).
//
// The BLAS runs on the calling thread only: the chain's parallelism is the
// library's pool running independent steps together, and a BLAS team of its
// own on top would fight the pool for the cores (on a loaded machine a
// threaded 512 x 512 SVD took a hundred times longer than on one thread).
#include <complex>

namespace Vantrel3::detail::lapack {

// False when the library was built without LAPACK (the chain then uses
// Eigen's decompositions).
bool available();

// C = A B, A m x k (leading dimension lda), B k x n (ldb), C m x n (ldc).
void zgemm(int m, int n, int k, const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
           std::complex<double>* c, int ldc);

// Thin divide-and-conquer SVD (jobz 'S') of the m x n matrix a, which is
// destroyed: a = u diag(s) vt, u m x min(m, n) (ldu), vt min(m, n) x n
// (ldvt). rwork and iwork as LAPACK asks for jobz 'S'. lwork -1 is a
// workspace query, the size written to work[0]. Returns LAPACK's info (0 on
// success), or -1000 without LAPACK.
int zgesdd(int m, int n, std::complex<double>* a, int lda, double* s, std::complex<double>* u, int ldu,
           std::complex<double>* vt, int ldvt, std::complex<double>* work, int lwork, double* rwork, int* iwork);

// rwork entries zgesdd needs for jobz 'S' on an m x n matrix.
inline long zgesdd_rwork_size(long m, long n) {
    const long k = m < n ? m : n, mx = m < n ? n : m;
    const long a = 5 * k + 7, b = 2 * mx + 2 * k + 1;
    return k * (a > b ? a : b);
}

} // namespace Vantrel3::detail::lapack
