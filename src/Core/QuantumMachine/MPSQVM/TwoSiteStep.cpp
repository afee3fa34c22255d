#include "Core/QuantumMachine/MPSQVM/TwoSiteStep.h"

#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Core/Utilities/Tools.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <complex>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace Vantrel3::detail {

namespace {

using cd = std::complex<double>;

// Buffers this large are mapped on their own: freed, they go back to the
// system at once. Smaller ones come from malloc.
constexpr size_t kMapBytes = size_t(1) << 20;
// After steps this large, destroying the scratch asks malloc to return its
// free memory: the chain's tensors of such steps went to its arenas.
constexpr size_t kTrimAfterBytes = size_t(16) << 20;

// A buffer of T whose contents need not survive growth.
template <class T> class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { free(); }

    // At least n elements (contents undefined after growth).
    T* sized(size_t n) {
        m_used = std::max(m_used, n);
        if (n <= m_capacity) return m_data;
        free();
        // Grown by a quarter at least: a bond that creeps up one by one
        // does not map a new buffer at every step.
        const size_t want = std::max(n, m_capacity + m_capacity / 4);
        if (want > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = want * sizeof(T);
        void* p = nullptr;
        if (bytes >= kMapBytes) {
            p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            m_mapped = true;
        } else {
            p = std::malloc(bytes);
            if (p == nullptr) throw std::bad_alloc();
            m_mapped = false;
        }
        m_data = static_cast<T*>(p);
        m_capacity = want;
        return m_data;
    }
    T* data() { return m_data; }
    size_t bytes() const { return m_capacity * sizeof(T); }
    // Most bytes asked for since the last forget_use().
    size_t used_bytes() const { return m_used * sizeof(T); }
    void forget_use() { m_used = 0; }
    void free() {
        if (m_data == nullptr) return;
        if (m_mapped)
            munmap(m_data, m_capacity * sizeof(T));
        else
            std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }

private:
    T* m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
    bool m_mapped = false;
};

// Buffers of one step at a time.
struct StepWorkspace {
    Buffer<cd> a, b, w, u, vt, work;
    Buffer<double> s, rwork, scale_left, scale_right;
    Buffer<int> iwork;

    size_t bytes() const {
        return a.bytes() + b.bytes() + w.bytes() + u.bytes() + vt.bytes() + work.bytes() + s.bytes() +
               rwork.bytes() + scale_left.bytes() + scale_right.bytes() + iwork.bytes();
    }
    // What the steps since the last forget_use() asked for.
    size_t used_bytes() const {
        return a.used_bytes() + b.used_bytes() + w.used_bytes() + u.used_bytes() + vt.used_bytes() +
               work.used_bytes() + s.used_bytes() + rwork.used_bytes() + scale_left.used_bytes() +
               scale_right.used_bytes() + iwork.used_bytes();
    }
    void forget_use() {
        for (Buffer<cd>* x : {&a, &b, &w, &u, &vt, &work}) x->forget_use();
        for (Buffer<double>* x : {&s, &rwork, &scale_left, &scale_right}) x->forget_use();
        iwork.forget_use();
    }
};

template <class T> T* sized(Buffer<T>& v, size_t n) { return v.sized(n); }

bool is_chain_end(const Eigen::VectorXd& l) { return l.size() == 1 && l[0] == 1.0; }

bool is_identity4(const MPSMatrix& M) {
    for (Eigen::Index i = 0; i < 4; ++i)
        for (Eigen::Index j = 0; j < 4; ++j) {
            const cd m = M(i, j);
            if (i == j) {
                if (std::norm(m - 1.0) > 1e-24 * std::min(std::norm(m), 1.0)) return false;
            } else if (std::norm(m) > 1e-24) {
                return false;
            }
        }
    return true;
}

// The block W (row-major, rows s*chiL + a, columns t*chiR + b) of the two
// sites with all three bonds' singular values in, M applied.
void build_block(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right,
                 const Eigen::VectorXd& outer_left, const Eigen::VectorXd& outer_right, const MPSMatrix& M,
                 bool swapped, StepWorkspace& ws) {
    const Eigen::Index chiL = left.matrices[0].rows(), chi = left.matrices[0].cols();
    const Eigen::Index chiR = right.matrices[0].cols();
    const bool endL = is_chain_end(outer_left), endR = is_chain_end(outer_right), endM = is_chain_end(lambda);
    // A = [lL G0 lam; lL G1 lam] (2chiL x chi), B = [G0 lR, G1 lR] (chi x 2chiR).
    cd* A = sized(ws.a, size_t(2 * chiL * chi));
    cd* B = sized(ws.b, size_t(2 * chiR * chi));
    for (Eigen::Index s = 0; s < 2; ++s) {
        const MPSMatrix& g = left.matrices[size_t(s)];
        for (Eigen::Index a = 0; a < chiL; ++a) {
            const double la = endL ? 1.0 : outer_left[a];
            cd* row = A + (s * chiL + a) * chi;
            for (Eigen::Index k = 0; k < chi; ++k) row[k] = g(a, k) * (la * (endM ? 1.0 : lambda[k]));
        }
    }
    for (Eigen::Index k = 0; k < chi; ++k)
        for (Eigen::Index t = 0; t < 2; ++t) {
            const MPSMatrix& g = right.matrices[size_t(t)];
            cd* row = B + k * 2 * chiR + t * chiR;
            for (Eigen::Index b = 0; b < chiR; ++b) row[b] = g(k, b) * (endR ? 1.0 : outer_right[b]);
        }
    const Eigen::Index rows = 2 * chiL, cols = 2 * chiR;
    cd* W = sized(ws.w, size_t(rows * cols));
    // Row-major W = A B is, read column-major, W^T = B^T A^T.
    lapack::zgemm(int(cols), int(rows), int(chi), B, int(cols), A, int(chi), W, int(cols));
    if (is_identity4(M)) return;
    cd m[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Swapped: the right site is the high bit of M's index.
            const int si = swapped ? ((i & 1) << 1 | i >> 1) : i, sj = swapped ? ((j & 1) << 1 | j >> 1) : j;
            m[i][j] = M(si, sj);
        }
    for (Eigen::Index a = 0; a < chiL; ++a) {
        cd* r0 = W + a * cols;
        cd* r1 = W + (chiL + a) * cols;
        for (Eigen::Index b = 0; b < chiR; ++b) {
            const cd t0 = r0[b], t1 = r0[chiR + b], t2 = r1[b], t3 = r1[chiR + b];
            r0[b] = m[0][0] * t0 + m[0][1] * t1 + m[0][2] * t2 + m[0][3] * t3;
            r0[chiR + b] = m[1][0] * t0 + m[1][1] * t1 + m[1][2] * t2 + m[1][3] * t3;
            r1[b] = m[2][0] * t0 + m[2][1] * t1 + m[2][2] * t2 + m[2][3] * t3;
            r1[chiR + b] = m[3][0] * t0 + m[3][1] * t1 + m[3][2] * t2 + m[3][3] * t3;
        }
    }
}

bool has_nan(const cd* p, size_t n) {
    const double* d = reinterpret_cast<const double*>(p);
    for (size_t i = 0; i < 2 * n; ++i)
        if (std::isnan(d[i])) return true;
    return false;
}

// Thin SVD of the workspace's block, W = U diag(S) Vh, with U row-major
// rows x kmin in ws.vt, Vh row-major kmin x cols in ws.u, S in ws.s. The
// block is destroyed. False when LAPACK is missing or reports failure.
bool lapack_split(Eigen::Index rows, Eigen::Index cols, StepWorkspace& ws) {
    if (!lapack::available()) return false;
    if (rows > std::numeric_limits<int>::max() / 4 || cols > std::numeric_limits<int>::max() / 4) return false;
    // Read column-major, the row-major block is W^T = Ua S Va^H, so
    // W = conj(Va) S Ua^T: U's row-major memory is that of Va^H, Vh's that of Ua.
    const int m = int(cols), n = int(rows), k = std::min(m, n);
    double* s = sized(ws.s, size_t(k));
    cd* ua = sized(ws.u, size_t(m) * size_t(k));
    cd* vta = sized(ws.vt, size_t(k) * size_t(n));
    double* rwork = sized(ws.rwork, size_t(lapack::zgesdd_rwork_size(m, n)));
    int* iwork = sized(ws.iwork, size_t(8) * size_t(k));
    cd query;
    if (lapack::zgesdd(m, n, ws.w.data(), m, s, ua, m, vta, k, &query, -1, rwork, iwork) != 0) return false;
    // The size comes back as a double; round up, as newer LAPACKs do themselves.
    const double wanted = std::ceil(query.real());
    if (!(wanted < double(std::numeric_limits<int>::max()))) return false;
    const int lwork = std::max(1, int(wanted));
    cd* work = sized(ws.work, size_t(lwork));
    return lapack::zgesdd(m, n, ws.w.data(), m, s, ua, m, vta, k, work, lwork, rwork, iwork) == 0;
}

void step_with(StepWorkspace& ws, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right,
               const Eigen::VectorXd& outer_left, const Eigen::VectorXd& outer_right, const MPSMatrix& M, bool swapped,
               double& dropped) {
    const Eigen::Index chiL = left.matrices[0].rows(), chiR = right.matrices[0].cols();
    const Eigen::Index rows = 2 * chiL, cols = 2 * chiR, kmin = std::min(rows, cols);
    build_block(left, lambda, right, outer_left, outer_right, M, swapped, ws);
    bool ok = lapack_split(rows, cols, ws);
    if (!ok) {
        // No LAPACK, or it did not converge: Eigen's SVD on a fresh block.
        build_block(left, lambda, right, outer_left, outer_right, M, swapped, ws);
        MPSMatrix U, V;
        Eigen::VectorXd S;
        ok = mps_thin_svd(Eigen::Map<const MPSMatrix>(ws.w.data(), rows, cols), U, S, V);
        if (ok) {
            Eigen::Map<MPSMatrix>(sized(ws.vt, size_t(rows * kmin)), rows, kmin) = U.leftCols(kmin);
            Eigen::Map<MPSMatrix>(sized(ws.u, size_t(kmin * cols)), kmin, cols) = V.leftCols(kmin).adjoint();
            Eigen::Map<Eigen::VectorXd>(sized(ws.s, size_t(kmin)), kmin) = S.head(kmin);
        }
    }
    const double* s = ws.s.data();
    Eigen::Index r = 0;
    if (ok) {
        for (Eigen::Index i = 0; i < kmin; ++i)
            if (std::isnan(s[i])) ok = false;
        ok = ok && !has_nan(ws.vt.data(), size_t(rows * kmin)) && !has_nan(ws.u.data(), size_t(kmin * cols));
        while (ok && r < kmin && s[r] > kMPSTruncationThreshold) ++r;
    }
    if (!ok || r == 0) VANTREL3_THROW_IN("decompose", "svd  error");

    // Divide the outer bonds back out of the new sites.
    const bool endL = is_chain_end(outer_left), endR = is_chain_end(outer_right);
    double* invL = sized(ws.scale_left, size_t(chiL));
    double* invR = sized(ws.scale_right, size_t(chiR));
    for (Eigen::Index a = 0; a < chiL; ++a) invL[a] = endL ? 1.0 : 1.0 / outer_left[a];
    for (Eigen::Index b = 0; b < chiR; ++b) invR[b] = endR ? 1.0 : 1.0 / outer_right[b];
    const cd* U = ws.vt.data();
    const cd* Vh = ws.u.data();
    // The new sites and bond are built beside the old ones and moved in only
    // when all of them exist: Eigen frees a matrix's storage before it
    // allocates the new size, so a resize that runs out of memory would leave
    // the chain holding freed storage. An allocation that fails here leaves
    // the chain as it was.
    MPSMatrix g[2] = {MPSMatrix(chiL, r), MPSMatrix(chiL, r)};
    MPSMatrix h[2] = {MPSMatrix(r, chiR), MPSMatrix(r, chiR)};
    Eigen::VectorXd kept = Eigen::Map<const Eigen::VectorXd>(s, r);
    for (Eigen::Index t = 0; t < 2; ++t) {
        for (Eigen::Index a = 0; a < chiL; ++a) {
            const cd* src = U + (t * chiL + a) * kmin;
            for (Eigen::Index c = 0; c < r; ++c) g[t](a, c) = src[c] * invL[a];
        }
        for (Eigen::Index c = 0; c < r; ++c) {
            const cd* src = Vh + c * cols + t * chiR;
            for (Eigen::Index b = 0; b < chiR; ++b) h[t](c, b) = src[b] * invR[b];
        }
    }
    double tail = 0.0;
    for (Eigen::Index i = r; i < kmin; ++i) tail += s[i] * s[i];
    dropped = tail;
    for (size_t t = 0; t < 2; ++t) {
        left.matrices[t] = std::move(g[t]);
        right.matrices[t] = std::move(h[t]);
    }
    lambda = std::move(kept);
}

} // namespace

struct StepScratch::Impl {
    std::mutex lock;
    std::vector<std::unique_ptr<StepWorkspace>> idle;
    size_t run_need = 0;   // most bytes one step held since the run began
    size_t most_need = 0;  // most bytes one step ever held
    size_t busy = 0;       // workspaces in use now
    size_t run_busy = 0;   // most in use at once since the run began

    ~Impl() {
        idle.clear();
        if (most_need >= kTrimAfterBytes) malloc_trim(0);
    }

    // A workspace for one step; room for it among the idle ones is kept,
    // so that giving it back cannot fail.
    std::unique_ptr<StepWorkspace> take() {
        {
            std::lock_guard<std::mutex> hold(lock);
            idle.reserve(idle.size() + busy + 1);
            run_busy = std::max(run_busy, ++busy);
            if (!idle.empty()) {
                std::unique_ptr<StepWorkspace> ws = std::move(idle.back());
                idle.pop_back();
                return ws;
            }
        }
        try {
            return std::make_unique<StepWorkspace>();
        } catch (...) {
            drop();
            throw;
        }
    }

    void drop() {
        std::lock_guard<std::mutex> hold(lock);
        --busy;
    }

    void give(std::unique_ptr<StepWorkspace> ws) {
        const size_t bytes = ws->used_bytes();
        ws->forget_use();
        std::lock_guard<std::mutex> hold(lock);
        run_need = std::max(run_need, bytes);
        most_need = std::max(most_need, bytes);
        --busy;
        idle.push_back(std::move(ws));  // room kept by take()
    }

    size_t held() {
        std::lock_guard<std::mutex> hold(lock);
        size_t total = 0;
        for (const auto& ws : idle) total += ws->bytes();
        return total;
    }
};

StepScratch::StepScratch() = default;
StepScratch::~StepScratch() { delete m.load(std::memory_order_acquire); }
StepScratch::StepScratch(const StepScratch&) {}
StepScratch& StepScratch::operator=(const StepScratch& other) {
    // A chain copied over another keeps its own workspaces.
    (void)other;
    return *this;
}
StepScratch::StepScratch(StepScratch&& other) noexcept
    : m(other.m.exchange(nullptr, std::memory_order_acq_rel)) {}
StepScratch& StepScratch::operator=(StepScratch&& other) noexcept {
    if (this != &other) delete m.exchange(other.m.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_acq_rel);
    return *this;
}

StepScratch::Impl& StepScratch::impl() const {
    Impl* p = m.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    Impl* made = new Impl;
    if (m.compare_exchange_strong(p, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
    delete made;
    return *p;
}

void StepScratch::release() {
    Impl* p = m.load(std::memory_order_acquire);
    if (p == nullptr) return;
    std::vector<std::unique_ptr<StepWorkspace>> gone;
    std::lock_guard<std::mutex> hold(p->lock);
    gone.swap(p->idle);
}

void StepScratch::end_of_run() {
    Impl* p = m.load(std::memory_order_acquire);
    if (p == nullptr) return;
    std::vector<std::unique_ptr<StepWorkspace>> gone;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        // What the run needed stays, for the next run of the same circuit:
        // as many workspaces as its steps used at once, none much larger
        // than its largest step. The rest (a large run before a small one,
        // a team's workspaces after a run on one thread) goes.
        const size_t fits = 2 * p->run_need + (size_t(4) << 20);
        std::vector<std::unique_ptr<StepWorkspace>> kept;
        for (auto& ws : p->idle)
            if (kept.size() < p->run_busy && ws->bytes() <= fits)
                kept.push_back(std::move(ws));
            else
                gone.push_back(std::move(ws));
        p->idle.swap(kept);
        p->run_need = 0;
        p->run_busy = p->busy;
    }
}

size_t StepScratch::held_bytes() const {
    Impl* p = m.load(std::memory_order_acquire);
    return p == nullptr ? 0 : p->held();
}

void two_site_step(StepScratch& scratch, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right,
                   const Eigen::VectorXd& outer_left, const Eigen::VectorXd& outer_right, const MPSMatrix& M,
                   bool swapped, double& dropped) {
    StepScratch::Impl& pool = scratch.impl();
    std::unique_ptr<StepWorkspace> ws;
    try {
        ws = pool.take();
        step_with(*ws, left, lambda, right, outer_left, outer_right, M, swapped, dropped);
    } catch (const std::bad_alloc&) {
        // Out of memory: this step's buffers and the idle ones go, so that
        // the caller can go on (a smaller chain, another machine) with what
        // is left.
        if (ws) {
            ws.reset();
            pool.drop();
        }
        scratch.release();
        throw;
    } catch (...) {
        if (ws) pool.give(std::move(ws));
        throw;
    }
    pool.give(std::move(ws));
}

} // namespace Vantrel3::detail
