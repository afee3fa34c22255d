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
// The library is not linked: it is opened on the first call (beside this
// library, else where the build found it, else by the loader's search), so
// that loading this library starts no thread and maps no BLAS buffer.
// OpenBLAS starts a thread pool when it is loaded, sized by the CPUs the
// loading thread may run on; it is loaded from a thread held to one CPU for
// that moment, so its pool starts empty (no environment variable is
// changed: setenv races with getenv in other threads).
//
// Threads: a call made inside one of the library's parallel regions (steps
// of a layer running side by side, one per thread) runs on its thread alone,
// since a BLAS team on top of the pool would fight it for the cores. A large
// call made outside a region (a lone step, a query) uses the calling
// thread's OpenMP team size as BLAS threads while that is measured faster
// than one thread (on a machine busy with other work it is not: OpenBLAS's
// threads spin while they wait for each other), and only when it would run
// 0.2 s or more on one thread: after a call, OpenBLAS's threads spin about
// 0.1 s before they sleep, and take those cores from the pool's next
// regions. OpenBLAS's thread count is global to the process, so only one
// call at a time runs with a team, and only while no other call is in
// progress; other calls wait for it to end, and a lone call that finds
// another one in progress runs on one thread.
#include <complex>
#include <cstddef>
#include <new>
#include <string>

namespace Vantrel3::detail::lapack {

// False when the library was built without LAPACK or the BLAS library
// cannot be opened (the chain then uses Eigen's decompositions).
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

// Test hook: while on, a large call outside the parallel regions tries the
// team whatever other work takes of the CPUs and however soon it would end on
// one thread (real runs keep away from OpenBLAS's spinning threads on a busy
// machine and for calls too short to pay for them; a test of the team's use
// must not depend on what else the machine is doing or on how fast it is).
void always_try_team_for_tests(bool on);

// What zgemm and zgesdd throw when the address space has no room for the
// buffer OpenBLAS would map for the call (OpenBLAS ends the process when
// that mapping fails): how much was needed and how much was free.
class OutOfMemory : public std::bad_alloc {
public:
    OutOfMemory(size_t needed, size_t free);
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

} // namespace Vantrel3::detail::lapack
