#include "Core/QuantumMachine/CPUQVM/StepSweep.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Stop.h"

namespace Vantrel3 {
namespace sweep {

namespace {

using cd = std::complex<double>;
using Kind = Op::Kind;

unsigned g_block_qubits = 0;  // 0: by the state's size
// The lowest qubits are always in the block: a gathered block is made of
// rows of 2^kRowQubits neighbouring amplitudes (128 bytes), not of single
// amplitudes strewn over the state.
constexpr unsigned kRowQubits = 3;


// Largest number of qubits an operation run in blocks may touch; wider gates
// run on the whole states.
constexpr unsigned kWidestBlocked = 4;

bool is_zero(cd v) { return v.real() == 0.0 && v.imag() == 0.0; }
bool is_one(cd v) { return v.real() == 1.0 && v.imag() == 0.0; }

// The kind and entries of a 2x2 matrix u on t0.
void classify_one(const cd* u, Op& op) {
    op.m[0] = u[0];
    op.m[1] = u[1];
    op.m[2] = u[2];
    op.m[3] = u[3];
    if (is_zero(u[1]) && is_zero(u[2])) op.kind = Kind::Diag2;
    else if (is_zero(u[0]) && is_zero(u[3]) && is_one(u[1]) && is_one(u[2])) op.kind = Kind::Flip2;
    else if (u[0].imag() == 0.0 && u[1].imag() == 0.0 && u[2].imag() == 0.0 && u[3].imag() == 0.0)
        op.kind = Kind::Real2;
    else op.kind = Kind::Mat2;
}

// Writes into `u` the block of a 4x4 matrix m (bit 0 of the index is the
// lower target) that acts on the other target when the target `bit` is 1,
// and returns true, when m is identity where that bit is 0 and does not mix
// the two halves.
bool controlled_block(const std::vector<cd>& m, unsigned bit, cd* u) {
    const unsigned c = 1u << bit, t = 1u << (1 - bit);
    for (unsigned r = 0; r < 4; ++r)
        for (unsigned col = 0; col < 4; ++col) {
            const cd v = m[r * 4 + col];
            const bool rc = r & c, cc = col & c;
            if (rc != cc) {
                if (!is_zero(v)) return false;
            } else if (!rc) {
                if (r == col ? !is_one(v) : !is_zero(v)) return false;
            }
        }
    const unsigned i0 = c, i1 = c | t;
    u[0] = m[i0 * 4 + i0];
    u[1] = m[i0 * 4 + i1];
    u[2] = m[i1 * 4 + i0];
    u[3] = m[i1 * 4 + i1];
    return true;
}

} // namespace

Op gate_op(const PreparedGate<double>& g) {
    if (g.kernel == GateKernel::NoKernel) throw std::runtime_error("run_steps: a prepared gate without a kernel");
    Op op;
    op.cmask = g.control_mask;
    uint64_t touched = g.control_mask;
    for (uint32_t j = 0; j < g.k; ++j) touched |= uint64_t(1) << g.qubits[j];
    op.qubits = touched;
    if (g.kernel == GateKernel::Identity) {
        op.kind = Kind::None;
        op.qubits = 0;
        return op;
    }
    if (g.k <= 2 && static_cast<unsigned>(std::popcount(touched)) <= kWidestBlocked) {
        const std::vector<cd> m = dense_matrix(g);
        if (g.k == 1) {
            op.t0 = g.qubits[0];
            classify_one(m.data(), op);
            return op;
        }
        cd u[4];
        for (unsigned bit = 0; bit < 2; ++bit) {
            if (!controlled_block(m, bit, u)) continue;
            op.t0 = g.qubits[1 - bit];
            op.cmask |= uint64_t(1) << g.qubits[bit];
            classify_one(u, op);
            return op;
        }
        op.kind = Kind::Mat4;
        op.t0 = g.qubits[0];
        op.t1 = g.qubits[1];
        std::copy(m.begin(), m.end(), op.m.begin());
        return op;
    }
    op.kind = Kind::Whole;
    op.whole = &g;
    return op;
}

Op overlap_op(char axis, uint32_t target, uint64_t projector, size_t slot) {
    Op op;
    op.kind = Kind::None;
    op.axis = axis;
    op.t0 = target;
    op.cmask = projector;
    op.slot = slot;
    op.qubits = projector | (uint64_t(1) << target);
    return op;
}

void fuse_overlaps(std::vector<Op>& ops) {
    // Compacted in place: most lists (a forward run) hold no overlap at all.
    size_t kept = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        Op& op = ops[i];
        if (op.axis != 0 && op.kind == Kind::None && i + 1 < ops.size()) {
            Op& next = ops[i + 1];
            const bool one_target = next.kind == Kind::Mat2 || next.kind == Kind::Real2 || next.kind == Kind::Diag2 ||
                                    next.kind == Kind::Flip2;
            if (one_target && next.axis == 0 && next.t0 == op.t0 && next.cmask == op.cmask) {
                next.axis = op.axis;
                next.slot = op.slot;
                continue;
            }
        }
        if (kept != i) ops[kept] = op;
        ++kept;
    }
    ops.resize(kept);
}

std::vector<Op> ops_of(std::span<const RunStep<double>> steps) {
    std::vector<Op> ops;
    ops.reserve(steps.size());
    for (const auto& s : steps)
        ops.push_back(s.overlap ? overlap_op(s.axis, s.target, s.projector, s.slot) : gate_op(s.gate));
    fuse_overlaps(ops);
    return ops;
}

void set_block_qubits_for_tests(unsigned qubits) {
    g_block_qubits = qubits == 0 ? 0 : std::max(qubits, kWidestBlocked);
}

namespace {

// i with a zero bit inserted at every set bit of `positions`, lowest first.
inline uint64_t spread(uint64_t i, uint64_t positions) {
    while (positions) {
        const uint64_t bit = positions & (~positions + 1);
        const uint64_t low = i & (bit - 1);
        i = ((i - low) << 1) | low;
        positions &= positions - 1;
    }
    return i;
}

// Bits of i placed at the set bits of `positions`, lowest first.
inline uint64_t deposit(uint64_t i, uint64_t positions) {
    uint64_t out = 0;
    while (positions && i) {
        const uint64_t bit = positions & (~positions + 1);
        if (i & 1) out |= bit;
        i >>= 1;
        positions &= positions - 1;
    }
    return out;
}

// ---- the pair loops of one block

// Overlap accumulator: sums of conj(w) v written out on real parts. For the
// letter Y the sum kept is conj(w0) v1 - conj(w1) v0, and r = -i times it.
struct Acc {
    double re = 0.0, im = 0.0;
};

inline void cmac(Acc& a, cd w, cd v, double sign) {
    a.re += sign * (w.real() * v.real() + w.imag() * v.imag());
    a.im += sign * (w.real() * v.imag() - w.imag() * v.real());
}

inline cd mul(cd a, cd b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

template <Kind K> inline void gate_scalar(const Op& op, cd& x0, cd& x1) {
    if constexpr (K == Kind::Mat2 || K == Kind::Real2) {
        const cd y0 = mul(op.m[0], x0) + mul(op.m[1], x1);
        const cd y1 = mul(op.m[2], x0) + mul(op.m[3], x1);
        x0 = y0;
        x1 = y1;
    } else if constexpr (K == Kind::Diag2) {
        x0 = mul(op.m[0], x0);
        x1 = mul(op.m[3], x1);
    } else if constexpr (K == Kind::Flip2) {
        std::swap(x0, x1);
    }
}

template <Kind K, char A, bool Two>
inline void pair_scalar(const Op& op, cd* a0, cd* a1, cd* b0, cd* b1, Acc& acc) {
    if constexpr (A == 'X') {
        cmac(acc, *b0, *a1, 1.0);
        cmac(acc, *b1, *a0, 1.0);
    } else if constexpr (A == 'Y') {
        cmac(acc, *b0, *a1, 1.0);
        cmac(acc, *b1, *a0, -1.0);
    } else if constexpr (A == 'Z') {
        cmac(acc, *b0, *a0, 1.0);
        cmac(acc, *b1, *a1, -1.0);
    }
    if constexpr (K != Kind::None) {
        gate_scalar<K>(op, *a0, *a1);
        if constexpr (Two) gate_scalar<K>(op, *b0, *b1);
    }
}

// ---- AVX2: one register holds two amplitudes; v0 holds the low members of
// two pairs, v1 their partners.
#define VANTREL3_AVX __attribute__((target("avx2,fma"), always_inline)) inline

struct Wide {
    __m256d m0r, m0i, m1r, m1i, m2r, m2i, m3r, m3i;
};

__attribute__((target("avx2,fma"))) Wide wide_of(const Op& op) {
    Wide w;
    w.m0r = _mm256_set1_pd(op.m[0].real());
    w.m0i = _mm256_set1_pd(op.m[0].imag());
    w.m1r = _mm256_set1_pd(op.m[1].real());
    w.m1i = _mm256_set1_pd(op.m[1].imag());
    w.m2r = _mm256_set1_pd(op.m[2].real());
    w.m2i = _mm256_set1_pd(op.m[2].imag());
    w.m3r = _mm256_set1_pd(op.m[3].real());
    w.m3i = _mm256_set1_pd(op.m[3].imag());
    return w;
}

VANTREL3_AVX __m256d swap_ri(__m256d v) { return _mm256_permute_pd(v, 0x5); }

template <Kind K> VANTREL3_AVX void gate_wide(const Wide& w, __m256d& x0, __m256d& x1) {
    if constexpr (K == Kind::Mat2) {
        const __m256d s0 = swap_ri(x0), s1 = swap_ri(x1);
        const __m256d r0 = _mm256_fmadd_pd(x1, w.m1r, _mm256_mul_pd(x0, w.m0r));
        const __m256d i0 = _mm256_fmadd_pd(s1, w.m1i, _mm256_mul_pd(s0, w.m0i));
        const __m256d r1 = _mm256_fmadd_pd(x1, w.m3r, _mm256_mul_pd(x0, w.m2r));
        const __m256d i1 = _mm256_fmadd_pd(s1, w.m3i, _mm256_mul_pd(s0, w.m2i));
        x0 = _mm256_addsub_pd(r0, i0);
        x1 = _mm256_addsub_pd(r1, i1);
    } else if constexpr (K == Kind::Real2) {
        const __m256d y0 = _mm256_fmadd_pd(x1, w.m1r, _mm256_mul_pd(x0, w.m0r));
        const __m256d y1 = _mm256_fmadd_pd(x1, w.m3r, _mm256_mul_pd(x0, w.m2r));
        x0 = y0;
        x1 = y1;
    } else if constexpr (K == Kind::Diag2) {
        x0 = _mm256_addsub_pd(_mm256_mul_pd(x0, w.m0r), _mm256_mul_pd(swap_ri(x0), w.m0i));
        x1 = _mm256_addsub_pd(_mm256_mul_pd(x1, w.m3r), _mm256_mul_pd(swap_ri(x1), w.m3i));
    } else if constexpr (K == Kind::Flip2) {
        std::swap(x0, x1);
    }
}

// re: sum of every lane of w*v; im: lanes 0 and 2 minus lanes 1 and 3 of w*swap(v).
struct WideAcc {
    __m256d re, im;
};

template <char A> VANTREL3_AVX void overlap_wide(WideAcc& acc, __m256d v0, __m256d v1, __m256d w0, __m256d w1) {
    if constexpr (A == 'X') {
        acc.re = _mm256_fmadd_pd(w0, v1, acc.re);
        acc.im = _mm256_fmadd_pd(w0, swap_ri(v1), acc.im);
        acc.re = _mm256_fmadd_pd(w1, v0, acc.re);
        acc.im = _mm256_fmadd_pd(w1, swap_ri(v0), acc.im);
    } else if constexpr (A == 'Y') {
        acc.re = _mm256_fmadd_pd(w0, v1, acc.re);
        acc.im = _mm256_fmadd_pd(w0, swap_ri(v1), acc.im);
        acc.re = _mm256_fnmadd_pd(w1, v0, acc.re);
        acc.im = _mm256_fnmadd_pd(w1, swap_ri(v0), acc.im);
    } else if constexpr (A == 'Z') {
        acc.re = _mm256_fmadd_pd(w0, v0, acc.re);
        acc.im = _mm256_fmadd_pd(w0, swap_ri(v0), acc.im);
        acc.re = _mm256_fnmadd_pd(w1, v1, acc.re);
        acc.im = _mm256_fnmadd_pd(w1, swap_ri(v1), acc.im);
    }
}

__attribute__((target("avx2,fma"))) void fold(const WideAcc& w, Acc& acc) {
    alignas(32) double r[4], i[4];
    _mm256_store_pd(r, w.re);
    _mm256_store_pd(i, w.im);
    acc.re += (r[0] + r[1]) + (r[2] + r[3]);
    acc.im += (i[0] - i[1]) + (i[2] - i[3]);
}

// Pairs (k + j, k + j + d) for j < len, len even: the partner is d away.
template <Kind K, char A, bool Two>
__attribute__((target("avx2,fma"))) void strided_wide(const Wide& w, cd* s, cd* t, uint64_t k, uint64_t d,
                                                     uint64_t len, WideAcc& acc) {
    double* a0 = reinterpret_cast<double*>(s + k);
    double* a1 = reinterpret_cast<double*>(s + k + d);
    double* b0 = Two || A ? reinterpret_cast<double*>(t + k) : nullptr;
    double* b1 = Two || A ? reinterpret_cast<double*>(t + k + d) : nullptr;
    for (uint64_t j = 0; j < 2 * len; j += 4) {
        __m256d v0 = _mm256_loadu_pd(a0 + j), v1 = _mm256_loadu_pd(a1 + j);
        __m256d w0, w1;
        if constexpr (Two || A != 0) {
            w0 = _mm256_loadu_pd(b0 + j);
            w1 = _mm256_loadu_pd(b1 + j);
        }
        if constexpr (A != 0) overlap_wide<A>(acc, v0, v1, w0, w1);
        if constexpr (K != Kind::None) {
            gate_wide<K>(w, v0, v1);
            _mm256_storeu_pd(a0 + j, v0);
            _mm256_storeu_pd(a1 + j, v1);
            if constexpr (Two) {
                gate_wide<K>(w, w0, w1);
                _mm256_storeu_pd(b0 + j, w0);
                _mm256_storeu_pd(b1 + j, w1);
            }
        }
    }
}

// Adjacent pairs (k + 2j, k + 2j + 1) for j < len, len even (target 0).
template <Kind K, char A, bool Two>
__attribute__((target("avx2,fma"))) void adjacent_wide(const Wide& w, cd* s, cd* t, uint64_t k, uint64_t len,
                                                      WideAcc& acc) {
    double* a = reinterpret_cast<double*>(s + k);
    double* b = Two || A ? reinterpret_cast<double*>(t + k) : nullptr;
    for (uint64_t j = 0; j < 4 * len; j += 8) {
        const __m256d x = _mm256_loadu_pd(a + j), y = _mm256_loadu_pd(a + j + 4);
        __m256d v0 = _mm256_permute2f128_pd(x, y, 0x20), v1 = _mm256_permute2f128_pd(x, y, 0x31);
        __m256d w0, w1;
        if constexpr (Two || A != 0) {
            const __m256d p = _mm256_loadu_pd(b + j), q = _mm256_loadu_pd(b + j + 4);
            w0 = _mm256_permute2f128_pd(p, q, 0x20);
            w1 = _mm256_permute2f128_pd(p, q, 0x31);
        }
        if constexpr (A != 0) overlap_wide<A>(acc, v0, v1, w0, w1);
        if constexpr (K != Kind::None) {
            gate_wide<K>(w, v0, v1);
            _mm256_storeu_pd(a + j, _mm256_permute2f128_pd(v0, v1, 0x20));
            _mm256_storeu_pd(a + j + 4, _mm256_permute2f128_pd(v0, v1, 0x31));
            if constexpr (Two) {
                gate_wide<K>(w, w0, w1);
                _mm256_storeu_pd(b + j, _mm256_permute2f128_pd(w0, w1, 0x20));
                _mm256_storeu_pd(b + j + 4, _mm256_permute2f128_pd(w0, w1, 0x31));
            }
        }
    }
}

// The wide loops over a block; false when the runs are too short for them
// (the caller takes the scalar loop).
template <Kind K, char A, bool Two>
__attribute__((target("avx2,fma"))) bool pairs_wide(const Op& op, cd* s, cd* t, uint64_t dim, Acc& acc) {
    const uint64_t d = uint64_t(1) << op.t0;
    const uint64_t cm = op.cmask;
    const Wide w = wide_of(op);
    WideAcc wa{_mm256_setzero_pd(), _mm256_setzero_pd()};
    if (op.t0 == 0) {
        // Runs of adjacent pairs up to the lowest control bit.
        const uint64_t run = cm ? (uint64_t(1) << std::countr_zero(cm)) : dim;
        if (run < 4) return false;
        const uint64_t amps = dim >> std::popcount(cm);
        for (uint64_t c = 0; c < amps; c += run) adjacent_wide<K, A, Two>(w, s, t, spread(c, cm) | cm, run / 2, wa);
    } else {
        const uint64_t inserted = d | cm;
        const uint64_t run = uint64_t(1) << std::countr_zero(inserted);
        if (run < 2) return false;
        const uint64_t items = dim >> std::popcount(inserted);
        for (uint64_t c = 0; c < items; c += run) strided_wide<K, A, Two>(w, s, t, spread(c, inserted) | cm, d, run, wa);
    }
    fold(wa, acc);
    return true;
}

// One one-target operation over a block of `dim` amplitudes (local
// positions); returns the overlap when there is one.
template <Kind K, char A, bool Two>
cd pairs_in_block(const Op& op, cd* s, cd* t, uint64_t dim, bool wide) {
    Acc acc;
    if (!wide || !pairs_wide<K, A, Two>(op, s, t, dim, acc)) {
        const uint64_t d = uint64_t(1) << op.t0;
        const uint64_t cm = op.cmask;
        const uint64_t inserted = d | cm;
        const uint64_t items = dim >> std::popcount(inserted);
        for (uint64_t c = 0; c < items; ++c) {
            const uint64_t k = spread(c, inserted) | cm;
            pair_scalar<K, A, Two>(op, s + k, s + k + d, t ? t + k : nullptr, t ? t + k + d : nullptr, acc);
        }
    }
    if constexpr (A == 'Y') return {acc.im, -acc.re};
    return {acc.re, acc.im};
}

// A 4x4 matrix on (t0, t1) of one state.
void mat4_in_block(const Op& op, cd* s, uint64_t dim) {
    const uint64_t b0 = uint64_t(1) << op.t0, b1 = uint64_t(1) << op.t1;
    const uint64_t inserted = b0 | b1 | op.cmask;
    const uint64_t items = dim >> std::popcount(inserted);
    for (uint64_t c = 0; c < items; ++c) {
        const uint64_t k = spread(c, inserted) | op.cmask;
        const uint64_t idx[4] = {k, k | b0, k | b1, k | b0 | b1};
        cd x[4], y[4];
        for (int r = 0; r < 4; ++r) x[r] = s[idx[r]];
        for (int r = 0; r < 4; ++r) {
            cd v = 0.0;
            for (int col = 0; col < 4; ++col) v += mul(op.m[r * 4 + col], x[col]);
            y[r] = v;
        }
        for (int r = 0; r < 4; ++r) s[idx[r]] = y[r];
    }
}

template <Kind K, bool Two> cd by_axis(const Op& op, cd* s, cd* t, uint64_t dim, bool wide) {
    switch (op.axis) {
    case 'X': return pairs_in_block<K, 'X', Two>(op, s, t, dim, wide);
    case 'Y': return pairs_in_block<K, 'Y', Two>(op, s, t, dim, wide);
    case 'Z': return pairs_in_block<K, 'Z', Two>(op, s, t, dim, wide);
    default: return pairs_in_block<K, 0, Two>(op, s, t, dim, wide);
    }
}

template <bool Two> cd apply_in_block(const Op& op, cd* s, cd* t, uint64_t dim, bool wide) {
    switch (op.kind) {
    case Kind::None: return by_axis<Kind::None, Two>(op, s, t, dim, wide);
    case Kind::Mat2: return by_axis<Kind::Mat2, Two>(op, s, t, dim, wide);
    case Kind::Real2: return by_axis<Kind::Real2, Two>(op, s, t, dim, wide);
    case Kind::Diag2: return by_axis<Kind::Diag2, Two>(op, s, t, dim, wide);
    case Kind::Flip2: return by_axis<Kind::Flip2, Two>(op, s, t, dim, wide);
    case Kind::Mat4:
        mat4_in_block(op, s, dim);
        if constexpr (Two) mat4_in_block(op, t, dim);
        return 0.0;
    case Kind::Whole: break;
    }
    return 0.0;
}

// Rows are short (8 amplitudes and up): a plain loop, not a library call per row.
// Copies of a fixed size are inlined; a loop would become a memmove call.
inline void copy_row(const cd* __restrict from, cd* __restrict to, uint64_t len) {
    uint64_t i = 0;
    for (; i + 8 <= len; i += 8) __builtin_memcpy(to + i, from + i, 8 * sizeof(cd));
    for (; i < len; ++i) to[i] = from[i];
}

// Local position of every qubit of L (sorted), and masks mapped onto them.
struct LocalMap {
    uint8_t pos[64] = {};
    uint64_t map(uint64_t mask) const {
        uint64_t out = 0;
        while (mask) {
            out |= uint64_t(1) << pos[std::countr_zero(mask)];
            mask &= mask - 1;
        }
        return out;
    }
};

// The loop body of a run, as the parallel-for's running means know it.
struct SweepRun {};

// One run: the operations `taken` over every block of qubits `local`.
void run_blocked(const std::vector<Op>& ops, const std::vector<size_t>& taken, uint64_t local, unsigned n,
                 unsigned block, cd* first, cd* second, std::vector<cd>& values, int threads) {
    LocalMap lm;
    {
        uint64_t l = local;
        unsigned p = 0;
        while (l) {
            lm.pos[std::countr_zero(l)] = static_cast<uint8_t>(p++);
            l &= l - 1;
        }
    }
    std::vector<Op> local_ops;
    local_ops.reserve(taken.size());
    std::vector<size_t> slots;
    for (size_t i : taken) {
        Op op;
        const Op& g = ops[i];
        op.kind = g.kind;
        op.t0 = lm.pos[g.t0];
        op.t1 = lm.pos[g.t1];
        op.cmask = lm.map(g.cmask);
        op.m = g.m;
        op.axis = g.axis;
        if (op.kind == Kind::Mat4 && op.t0 > op.t1) {
            // Keep t0 the lower position; swap bits 0 and 1 of the matrix index.
            std::swap(op.t0, op.t1);
            auto sw = [](unsigned x) { return ((x & 1u) << 1) | ((x >> 1) & 1u); };
            for (unsigned r = 0; r < 4; ++r)
                for (unsigned c = 0; c < 4; ++c) op.m[sw(r) * 4 + sw(c)] = g.m[r * 4 + c];
        }
        if (op.axis) {
            op.slot = slots.size();
            slots.push_back(g.slot);
        }
        local_ops.push_back(op);
    }
    const uint64_t dim = uint64_t(1) << block;
    const uint64_t full = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    const uint64_t outer = full & ~local;
    const uint64_t chunks = uint64_t(1) << (n - block);
    const unsigned low = static_cast<unsigned>(std::countr_one(local));
    const bool in_place = low >= block;
    const uint64_t row_len = uint64_t(1) << std::min(low, block);
    const uint64_t rows = dim / row_len;
    std::vector<uint64_t> row_offset(rows);
    const uint64_t high_local = local & ~(row_len - 1);
    for (uint64_t r = 0; r < rows; ++r) row_offset[r] = deposit(r, high_local);
    const size_t nslots = slots.size();
    std::vector<cd> partial(chunks * nslots, 0.0);
    const bool wide = detail::avx2_kernels_enabled();
    // Work in amplitude-operations: the library's parallel-for weighs it
    // against what a parallel region costs on this machine now.
    const uint64_t work = (uint64_t(1) << n) * local_ops.size() * (second ? 2 : 1);
    const int team = threads == 1 ? 1 : omp_get_max_threads();
    // One scratch pair per thread of the team (the region's workers are its
    // pool's threads, numbered below the team size; alone, the caller uses one pair).
    const size_t pairs = in_place ? 0 : static_cast<size_t>(std::max(1, omp_get_max_threads()));
    std::vector<cd> scratch(pairs * 2 * dim);
    const bool two = second != nullptr;

    // Blocks are handed out by the library's chunked loop: a worker that the
    // system deschedules holds up one block, not a share of the run.
    parallel::detail::share_chunks<SweepRun>(work, chunks, team, [&](uint64_t c) {
        const size_t worker =
            in_place ? 0 : std::min(static_cast<size_t>(std::max(0, parallel::worker_index())), pairs - 1);
        cd* bs = in_place ? nullptr : scratch.data() + worker * 2 * dim;
        cd* bt = in_place ? nullptr : bs + dim;
        const uint64_t base = deposit(c, outer);
        cd* s = first + base;
        cd* t = two ? second + base : nullptr;
        if (!in_place) {
            for (uint64_t r = 0; r < rows; ++r) {
                copy_row(first + base + row_offset[r], bs + r * row_len, row_len);
                if (two) copy_row(second + base + row_offset[r], bt + r * row_len, row_len);
            }
            s = bs;
            t = two ? bt : nullptr;
        }
        cd* out = partial.data() + c * nslots;
        for (const Op& op : local_ops) {
            const cd r = two ? apply_in_block<true>(op, s, t, dim, wide) : apply_in_block<false>(op, s, t, dim, wide);
            if (op.axis) out[op.slot] = r;
        }
        if (!in_place) {
            for (uint64_t r = 0; r < rows; ++r) {
                copy_row(bs + r * row_len, first + base + row_offset[r], row_len);
                if (two) copy_row(bt + r * row_len, second + base + row_offset[r], row_len);
            }
        }
    });
    for (size_t j = 0; j < nslots; ++j) {
        cd sum = 0.0;
        for (uint64_t c = 0; c < chunks; ++c) sum += partial[c * nslots + j];
        values[slots[j]] = sum;
    }
}

} // namespace

void run(const std::vector<Op>& ops, QStateCPU<double>& first, QStateCPU<double>* second,
         std::vector<std::complex<double>>& values, int threads) {
    const unsigned n = static_cast<unsigned>(first.held_qubits());
    if (second != nullptr && second->held_qubits() != n)
        throw std::runtime_error("run_steps: the two states hold different numbers of qubits");
    if (n >= 64) throw std::runtime_error("run_steps: a state of 64 qubits or more");
    for (const Op& op : ops)
        if (op.axis != 0 && (second == nullptr || op.slot >= values.size()))
            throw std::runtime_error("run_steps: an overlap without a second state or a place for its value");
    const unsigned wanted = g_block_qubits != 0 ? g_block_qubits : n >= kLargeState ? kLargeBlockQubits : kBlockQubits;
    const unsigned block = std::min(wanted, n);
    const uint64_t full = (uint64_t(1) << n) - 1;

    std::vector<size_t> remaining;
    remaining.reserve(ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind != Kind::None || ops[i].axis != 0) remaining.push_back(i);
    std::vector<size_t> taken, rest;
    while (!remaining.empty()) {
        check_stop();  // between runs of gates
        const Op& head = ops[remaining.front()];
        if (head.kind == Kind::Whole) {
            first.apply(*head.whole);
            if (second) second->apply(*head.whole);
            remaining.erase(remaining.begin());
            continue;
        }
        // Greedy run: take every operation that no skipped one before it
        // shares a qubit with, while the qubits fit one block.
        if (static_cast<unsigned>(std::popcount(head.qubits)) > block)
            throw std::runtime_error("run_steps: an operation on more qubits than a block holds");
        // The first operation always fits (its qubits are at most
        // kWidestBlocked); the row qubits join it as far as the block allows.
        uint64_t local = head.qubits, blocked = 0;
        for (unsigned b = 0; b < kRowQubits && static_cast<unsigned>(std::popcount(local)) < block; ++b)
            local |= uint64_t(1) << b;
        taken.clear();
        rest.clear();
        size_t i = 0;
        for (; i < remaining.size(); ++i) {
            const Op& op = ops[remaining[i]];
            const uint64_t q = op.qubits;
            if ((q & blocked) || op.kind == Kind::Whole ||
                static_cast<unsigned>(std::popcount(local | q)) > block) {
                blocked |= q;
                rest.push_back(remaining[i]);
                if ((blocked & full) == full) {
                    ++i;
                    break;
                }
                continue;
            }
            local |= q;
            taken.push_back(remaining[i]);
        }
        rest.insert(rest.end(), remaining.begin() + static_cast<std::ptrdiff_t>(i), remaining.end());
        // Fill the block with the lowest free qubits: long contiguous rows.
        for (unsigned b = 0; static_cast<unsigned>(std::popcount(local)) < block; ++b) local |= uint64_t(1) << b;
        run_blocked(ops, taken, local, n, block, first.current_state().data(),
                    second ? second->current_state().data() : nullptr, values, threads);
        remaining.swap(rest);
    }
}

} // namespace sweep
} // namespace Vantrel3
