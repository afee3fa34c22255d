#include "Core/QuantumMachine/MPSQVM/Lapack.h"

#include <Eigen/Core>

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

namespace Vantrel3::detail::lapack {

using cd = std::complex<double>;

#ifdef VANTREL3_HAVE_LAPACK
extern "C" {
void scipy_zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const cd* alpha,
                  const cd* a, const int* lda, const cd* b, const int* ldb, const cd* beta, cd* c, const int* ldc);
void scipy_zgesdd_(const char* jobz, const int* m, const int* n, cd* a, const int* lda, double* s, cd* u,
                   const int* ldu, cd* vt, const int* ldvt, cd* work, const int* lwork, double* rwork, int* iwork,
                   int* info);
void scipy_openblas_set_num_threads(int);
}

namespace {
// Once per process, before the first call: the BLAS keeps to the calling
// thread (see the header).
void serial_blas() {
    static std::once_flag once;
    std::call_once(once, [] { scipy_openblas_set_num_threads(1); });
}

// OpenBLAS works in buffers of its own, 32 MiB each, one per call in
// progress, mapped when more calls run at once than ever before and kept.
// When that mapping fails it gives up and the process crashes. So a call that
// may need a new buffer first checks that the address space has room for
// one, and reports a full one as std::bad_alloc, like any allocation of the
// library. The check asks for three buffers' worth: other threads map
// memory meanwhile (a new thread's stack and malloc arena take 72 MiB).
constexpr size_t kBufferBytes = size_t(96) << 20;
std::atomic<int> g_calls{0};    // calls in progress
std::atomic<int> g_buffers{0};  // most calls ever in progress at once

bool room_for_buffer() {
    void* p = mmap(nullptr, kBufferBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, kBufferBytes);
    return true;
}

std::mutex g_growth;  // held by a call that may map a new buffer, to its end

class Call {
public:
    Call() {
        serial_blas();
        const int now = g_calls.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (now <= g_buffers.load(std::memory_order_acquire)) return;
        // Two such calls checking at once would both count the same free
        // space: one at a time, each holding the room it found until its
        // buffer is mapped, which happens inside the call.
        m_growth = std::unique_lock<std::mutex>(g_growth);
        if (!room_for_buffer()) {
            m_growth.unlock();
            g_calls.fetch_sub(1, std::memory_order_acq_rel);
            throw std::bad_alloc();
        }
        int most = g_buffers.load(std::memory_order_acquire);
        while (now > most && !g_buffers.compare_exchange_weak(most, now, std::memory_order_acq_rel)) {
        }
    }
    ~Call() { g_calls.fetch_sub(1, std::memory_order_acq_rel); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    std::unique_lock<std::mutex> m_growth;
};
} // namespace

bool available() { return true; }

void zgemm(int m, int n, int k, const cd* a, int lda, const cd* b, int ldb, cd* c, int ldc) {
    const Call call;
    const cd one(1.0, 0.0), zero(0.0, 0.0);
    scipy_zgemm_("N", "N", &m, &n, &k, &one, a, &lda, b, &ldb, &zero, c, &ldc);
}

int zgesdd(int m, int n, cd* a, int lda, double* s, cd* u, int ldu, cd* vt, int ldvt, cd* work, int lwork,
           double* rwork, int* iwork) {
    const Call call;
    const char jobz = 'S';
    int info = 0;
    scipy_zgesdd_(&jobz, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, rwork, iwork, &info);
    return info;
}
#else
bool available() { return false; }

void zgemm(int m, int n, int k, const cd* a, int lda, const cd* b, int ldb, cd* c, int ldc) {
    using Map = Eigen::Map<const Eigen::MatrixXcd, 0, Eigen::OuterStride<>>;
    Eigen::Map<Eigen::MatrixXcd, 0, Eigen::OuterStride<>>(c, m, n, Eigen::OuterStride<>(ldc)).noalias() =
        Map(a, m, k, Eigen::OuterStride<>(lda)) * Map(b, k, n, Eigen::OuterStride<>(ldb));
}

int zgesdd(int, int, cd*, int, double*, cd*, int, cd*, int, cd*, int, double*, int*) { return -1000; }
#endif

} // namespace Vantrel3::detail::lapack
