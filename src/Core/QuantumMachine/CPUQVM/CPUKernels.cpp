#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/SimdDense.h"
#include "Core/QuantumMachine/CPUQVM/ParallelFor.h"

// Each kernel is a small struct whose run(begin, end) holds the loop over a
// block of pairs or groups; the per-amplitude work is an operation struct.
// run() is forced inline into two wrappers, one compiled for the baseline
// processor and one for AVX2+FMA, so the same body is built twice and the
// wider copy gets 256-bit vectors wherever the compiler can use them.
//
// Complex products are written out on real and imaginary parts: the library
// operator* of std::complex checks for infinities and NaN on every product,
// which keeps the loops from vectorising.
#define VANTREL3_AI __attribute__((always_inline)) inline

namespace Vantrel3 {
namespace CPUKernels {

using detail::parallel_for;
using detail::parallel_sum;

int threads_for(uint64_t items) { return detail::threads_for_items(items); }

namespace {

// ---- the two builds of every kernel body
template <class K> __attribute__((target("avx2,fma"))) void run_wide(const K& k, uint64_t b, uint64_t e) {
    k.run(b, e);
}
template <class K> void run_portable(const K& k, uint64_t b, uint64_t e) { k.run(b, e); }

// ---- when a kernel's loop goes to the team. Below its floor a loop stays on
// the calling thread; above it the parallel-for still weighs the loop
// against what a team costs at the moment (ParallelFor.h), so the floors only
// need to lie below the size where a team starts to pay on an idle machine.
// Measured with bench_thread_thresholds (alone against the whole team, 8 to
// 22 qubits, double) on the 8-core build machine while other builds kept it
// at a load of about 20: on 2 threads the team lost at every size up to
// 2^15 pairs for the one-qubit kernels and the CNOT, up to 2^15 amplitudes
// for the copy and up to 2^13 to 2^16 groups for the dense two- and
// four-qubit kernels; on 8 threads it lost at every size up to 22 qubits
// under that load (which is what the running means catch). The floors sit
// well below those points. The reductions and the dense k-qubit loops keep
// the general 512.
constexpr uint64_t pair_loop_floor = uint64_t(1) << 12;    // pairs: X, H, phases, dense 2x2, collapse
constexpr uint64_t group_loop_floor = uint64_t(1) << 11;   // groups of four: SWAP, dense 4x4, exchanges
constexpr uint64_t spread_loop_floor = uint64_t(1) << 12;  // controlled and diagonal gates (members touched)
constexpr uint64_t multi_loop_floor = parallel::team_threshold;  // dense k-qubit groups
constexpr uint64_t copy_floor = uint64_t(1) << 12;                // amplitudes copied
// Items per chunk at least: a chunk of a microsecond or more keeps the cost
// of taking it (one atomic add) out of sight.
constexpr uint64_t kernel_grain = 1024;

template <class K> void launch(const K& k, uint64_t items, uint64_t floor) {
    const int threads = detail::threads_for_items(items, floor);
    if (::Vantrel3::detail::avx2_kernels_enabled())
        parallel_for(items, threads, [&](uint64_t b, uint64_t e) { run_wide(k, b, e); }, kernel_grain);
    else
        parallel_for(items, threads, [&](uint64_t b, uint64_t e) { run_portable(k, b, e); }, kernel_grain);
}

// x <- m * x for one complex value held as (re, im) at x.
template <class T> struct C {
    T re, im;
};
template <class T> VANTREL3_AI C<T> load(const T* p) { return {p[0], p[1]}; }
template <class T> VANTREL3_AI void store(T* p, C<T> v) {
    p[0] = v.re;
    p[1] = v.im;
}
template <class T> VANTREL3_AI C<T> mul(C<T> a, C<T> b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
template <class T> VANTREL3_AI C<T> mad(C<T> acc, C<T> a, C<T> b) {
    return {acc.re + a.re * b.re - a.im * b.im, acc.im + a.re * b.im + a.im * b.re};
}
template <class T> VANTREL3_AI C<T> cc(const amp<T>& z) { return {z.real(), z.imag()}; }

// ---- pair loop (one target). Pairs run in increasing order of base; below
// bit q the pairs of a block are contiguous, so the inner loop is unit-stride.
// Ops that can take an adjacent pair (qubit 0) as one vector of four reals.
template <class Op, class T> concept AdjacentPair = requires(const Op& op, T* x) { op.adjacent(x); };

template <class T, class Op> struct PairKernel {
    T* s;
    uint64_t q;
    Op op;
    VANTREL3_AI void run(uint64_t b, uint64_t e) const {
        if (q == 0) {
            // Pairs are neighbours: one flat loop instead of runs of length one.
            // Local copies: the stores cannot be taken to change them.
            T* __restrict const x = s;
            const Op o = op;
            for (uint64_t p = b; p < e; ++p) {
                if constexpr (AdjacentPair<Op, T>)
                    o.adjacent(x + 4 * p);
                else
                    o(x + 4 * p, x + 4 * p + 2);
            }
            return;
        }
        const uint64_t d = uint64_t(1) << q;
        uint64_t p = b;
        while (p < e) {
            const uint64_t low = p & (d - 1);
            const uint64_t n = std::min(d - low, e - p);
            const uint64_t i0 = ((p - low) << 1) | low;
            T* __restrict a0 = s + 2 * i0;
            T* __restrict a1 = s + 2 * (i0 + d);
            for (uint64_t j = 0; j < n; ++j) op(a0 + 2 * j, a1 + 2 * j);
            p += n;
        }
    }
};

// Every pair on target q (controls go through pairs_where).
template <class T, class Op> void pairs(uint64_t q, amp<T>* state, uint64_t dim, Op op) {
    PairKernel<T, Op> k{reinterpret_cast<T*>(state), q, op};
    launch(k, dim / 2, pair_loop_floor);
}

// ---- group loop (two targets): x0 = base, x1 = base|2^lo, x2 = base|2^hi, x3 = both.
template <class T, class Op> struct GroupKernel {
    T* s;
    uint64_t lo_q, hi_q;
    Op op;
    VANTREL3_AI void run(uint64_t b, uint64_t e) const {
        const uint64_t small = std::min(lo_q, hi_q), big = std::max(lo_q, hi_q);
        const uint64_t d = uint64_t(1) << small;
        const uint64_t m_small = d - 1, m_big = (uint64_t(1) << (big - 1)) - 1;
        const uint64_t off1 = 2 * (uint64_t(1) << lo_q), off2 = 2 * (uint64_t(1) << hi_q);
        uint64_t g = b;
        while (g < e) {
            const uint64_t low = g & m_small;
            const uint64_t n = std::min(d - low, e - g);
            const uint64_t base =
                (g & m_small) | ((g & ~m_small & m_big) << 1) | ((g & ~m_big) << 2);
            T* __restrict x0 = s + 2 * base;
            T* __restrict x1 = x0 + off1;
            T* __restrict x2 = x0 + off2;
            T* __restrict x3 = x0 + off1 + off2;
            for (uint64_t j = 0; j < n; ++j) op(x0 + 2 * j, x1 + 2 * j, x2 + 2 * j, x3 + 2 * j);
            g += n;
        }
    }
};

// Every group on (hi, lo) (controls go through groups_where).
template <class T, class Op> void groups(uint64_t hi, uint64_t lo, amp<T>* state, uint64_t dim, Op op) {
    GroupKernel<T, Op> k{reinterpret_cast<T*>(state), lo, hi, op};
    launch(k, dim / 4, group_loop_floor);
}

// ---- loops over the members whose fixed bits are set. Bits `ones` (controls,
// and the control or diagonal bits of the gate itself) are 1 in every member
// touched, the target bits are 0 in the member's base: the loop counter runs
// over the free bits only and the fixed ones are inserted, so a gate with c
// fixed bits reads and writes 1/2^c of the state instead of testing a mask
// on every amplitude.
struct Spread {
    uint64_t pos[64];  // inserted bit positions, ascending
    unsigned m = 0;
    uint64_t ones = 0;
    // Positions = set bits of `zeros | ones`, which must not overlap.
    Spread(uint64_t zeros, uint64_t ones_) : ones(ones_) {
        uint64_t all = zeros | ones_;
        while (all) {
            pos[m++] = static_cast<uint64_t>(__builtin_ctzll(all));
            all &= all - 1;
        }
    }
    VANTREL3_AI uint64_t index(uint64_t c) const {
        for (unsigned i = 0; i < m; ++i) {
            const uint64_t low = c & ((uint64_t(1) << pos[i]) - 1);
            c = ((c - low) << 1) | low;
        }
        return c | ones;
    }
};

// M members per item: 1 (x), 2 (x, x+off1) or 4 (x, x+off1, x+off2, x+off1+off2);
// offsets in units of T.
template <class T, unsigned M, class Op> struct SpreadKernel {
    T* s;
    const Spread* sp;
    uint64_t off1, off2;
    Op op;
    VANTREL3_AI void at(T* x) const {
        if constexpr (M == 1)
            op(x);
        else if constexpr (M == 2)
            op(x, x + off1);
        else
            op(x, x + off1, x + off2, x + off1 + off2);
    }
    VANTREL3_AI void run(uint64_t b, uint64_t e) const {
        const unsigned m = sp->m;
        const uint64_t p0 = m ? sp->pos[0] : 64;
        if (p0 >= 2) {
            // Runs of 2^p0 consecutive amplitudes: unit-stride inner loop.
            const uint64_t d = uint64_t(1) << std::min<uint64_t>(p0, 63);
            uint64_t c = b;
            while (c < e) {
                const uint64_t low = c & (d - 1);
                const uint64_t n = std::min(d - low, e - c);
                T* __restrict x = s + 2 * sp->index(c);
                for (uint64_t j = 0; j < n; ++j) at(x + 2 * j);
                c += n;
            }
            return;
        }
        // The lowest inserted bit is 0 or 1: runs of w = 1 or 2 amplitudes, 2w
        // apart, up to the next inserted bit. The inner loop steps over whole
        // runs, so a run of two is one body the compiler can take as a vector.
        const uint64_t w = uint64_t(1) << p0;
        const uint64_t span = uint64_t(1) << (m >= 2 ? sp->pos[1] - 1 : 63);
        T* const base = s;
        uint64_t c = b;
        if ((c & (w - 1)) && c < e) at(base + 2 * sp->index(c++));  // a block may start inside a run
        while (e - c >= w) {
            const uint64_t low = c & (span - 1);
            const uint64_t runs = std::min(span - low, e - c) >> p0;
            T* __restrict x = base + 2 * sp->index(c);
            if (w == 1) {
                for (uint64_t r = 0; r < runs; ++r) at(x + 4 * r);
            } else {
                for (uint64_t r = 0; r < runs; ++r) {
                    at(x + 8 * r);
                    at(x + 8 * r + 2);
                }
            }
            c += runs << p0;
        }
        if (c < e) at(base + 2 * sp->index(c));  // and end inside one
    }
};

template <class T, unsigned M, class Op>
void spread_loop(uint64_t zeros, uint64_t ones, uint64_t off1, uint64_t off2, amp<T>* state, uint64_t dim, Op op) {
    const Spread sp(zeros, ones);
    SpreadKernel<T, M, Op> k{reinterpret_cast<T*>(state), &sp, 2 * off1, 2 * off2, op};
    launch(k, dim >> sp.m, spread_loop_floor);
}

// Pairs on target q among the amplitudes with every bit of `ones` set.
template <class T, class Op> void pairs_where(uint64_t q, uint64_t ones, amp<T>* state, uint64_t dim, Op op) {
    const uint64_t t = uint64_t(1) << q;
    if (ones & t) return;  // a control on the target selects no pair
    spread_loop<T, 2>(t, ones, t, 0, state, dim, op);
}

// Groups on (hi, lo) among the amplitudes with every bit of `ones` set.
template <class T, class Op>
void groups_where(uint64_t hi, uint64_t lo, uint64_t ones, amp<T>* state, uint64_t dim, Op op) {
    const uint64_t th = uint64_t(1) << hi, tl = uint64_t(1) << lo;
    if (ones & (th | tl)) return;
    spread_loop<T, 4>(th | tl, ones, tl, th, state, dim, op);
}

// Single amplitudes with every bit of `ones` set (diagonal gates that change
// only those).
template <class T, class Op> void amplitudes_where(uint64_t ones, amp<T>* state, uint64_t dim, Op op) {
    spread_loop<T, 1>(0, ones, 0, 0, state, dim, op);
}

// The pair operation on its second member only, for amplitudes_where.
template <class Op> struct OnSecond {
    Op op;
    template <class T> VANTREL3_AI void operator()(T* x) const { op(static_cast<T*>(nullptr), x); }
};
template <class Op> OnSecond<Op> on_second(Op op) { return {op}; }

// ---- operations on one pair
struct OpX {
    template <class T> VANTREL3_AI void operator()(T* a0, T* a1) const {
        const T r0 = a0[0], i0 = a0[1];
        a0[0] = a1[0];
        a0[1] = a1[1];
        a1[0] = r0;
        a1[1] = i0;
    }
};
struct OpY {
    template <class T> VANTREL3_AI void operator()(T* a0, T* a1) const {
        const T r0 = a0[0], i0 = a0[1], r1 = a1[0], i1 = a1[1];
        a0[0] = i1;
        a0[1] = -r1;
        a1[0] = -i0;
        a1[1] = r0;
    }
};
struct OpZ {
    template <class T> VANTREL3_AI void operator()(T*, T* a1) const {
        a1[0] = -a1[0];
        a1[1] = -a1[1];
    }
};
struct OpS {  // a1 *= i
    template <class T> VANTREL3_AI void operator()(T*, T* a1) const {
        const T r = a1[0], i = a1[1];
        a1[0] = -i;
        a1[1] = r;
    }
};
struct OpSdg {  // a1 *= -i
    template <class T> VANTREL3_AI void operator()(T*, T* a1) const {
        const T r = a1[0], i = a1[1];
        a1[0] = i;
        a1[1] = -r;
    }
};
// Four reals as one vector (two complex values): one 256-bit register in
// double on the AVX2 path, two 128-bit halves on the baseline one.
template <class T> struct Vec4;
template <> struct Vec4<double> {
    typedef double type __attribute__((vector_size(32)));
};
template <> struct Vec4<float> {
    typedef float type __attribute__((vector_size(16)));
};
template <class T> struct OpH {
    T h;
    VANTREL3_AI void operator()(T* a0, T* a1) const {
        const T r0 = a0[0], i0 = a0[1], r1 = a1[0], i1 = a1[1];
        a0[0] = (r0 + r1) * h;
        a0[1] = (i0 + i1) * h;
        a1[0] = (r0 - r1) * h;
        a1[1] = (i0 - i1) * h;
    }
    // (r0, i0, r1, i1) as one vector: the same sums and products lane by lane.
    VANTREL3_AI void adjacent(T* x) const {
        using V = typename Vec4<T>::type;
        V v;
        std::memcpy(&v, x, sizeof v);
        const V first = __builtin_shufflevector(v, v, 0, 1, 0, 1);
        const V second = __builtin_shufflevector(v, v, 2, 3, 2, 3);
        const V sign = {T(1), T(1), T(-1), T(-1)};
        // second * sign is exact, so first + second * sign is r0 + r1 or r0 - r1
        // rounded once, fused or not.
        const V r = (first + second * sign) * h;
        std::memcpy(x, &r, sizeof r);
    }
};
template <class T> struct OpPhase {
    C<T> p;
    VANTREL3_AI void operator()(T*, T* a1) const { store(a1, mul(p, load(a1))); }
};
template <class T> struct OpDiag {
    C<T> d0, d1;
    VANTREL3_AI void operator()(T* a0, T* a1) const {
        store(a0, mul(d0, load(a0)));
        store(a1, mul(d1, load(a1)));
    }
};
template <class T> struct OpMat2 {
    C<T> m0, m1, m2, m3;
    VANTREL3_AI void operator()(T* a0, T* a1) const {
        const C<T> x0 = load(a0), x1 = load(a1);
        store(a0, mad(mul(m0, x0), m1, x1));
        store(a1, mad(mul(m2, x0), m3, x1));
    }
};
template <class T> struct OpCollapse {
    bool outcome;
    T scale;
    VANTREL3_AI void operator()(T* a0, T* a1) const {
        T* keep = outcome ? a1 : a0;
        T* drop = outcome ? a0 : a1;
        keep[0] *= scale;
        keep[1] *= scale;
        drop[0] = T(0);
        drop[1] = T(0);
    }
};

// ---- operations on one group of four
struct OpSWAP {
    template <class T> VANTREL3_AI void operator()(T*, T* x1, T* x2, T*) const { OpX{}(x1, x2); }
};
template <class T> struct OpMiddleBlock {
    OpMat2<T> m;
    VANTREL3_AI void operator()(T*, T* x1, T* x2, T*) const { m(x1, x2); }
};
template <class T> struct OpExchange {
    C<T> m12, m21;
    VANTREL3_AI void operator()(T*, T* x1, T* x2, T*) const {
        const C<T> a = load(x1), b = load(x2);
        store(x1, mul(m12, b));
        store(x2, mul(m21, a));
    }
};
template <class T> struct OpMat4 {
    C<T> m[16];
    VANTREL3_AI void operator()(T* x0, T* x1, T* x2, T* x3) const {
        const C<T> v[4] = {load(x0), load(x1), load(x2), load(x3)};
        T* out[4] = {x0, x1, x2, x3};
        for (int r = 0; r < 4; ++r) {
            C<T> acc = mul(m[4 * r], v[0]);
            for (int c = 1; c < 4; ++c) acc = mad(acc, m[4 * r + c], v[c]);
            store(out[r], acc);
        }
    }
};

template <class T> OpMat2<T> mat2(const amp<T>* m) { return {cc(m[0]), cc(m[1]), cc(m[2]), cc(m[3])}; }

// ---- k targets: gather, multiply, scatter. N = 3, 4, 5 fixes the size at
// compile time; N = 0 is the loop for any k.
template <class T, unsigned N> struct MultiKernel {
    T* s;
    const uint64_t* targets;
    unsigned k;
    const T* m;  // interleaved, row-major
    uint64_t cmask;

    VANTREL3_AI void run(uint64_t b, uint64_t e) const {
        const unsigned kk = N ? N : k;
        const uint64_t D = uint64_t(1) << kk;
        // Per-thread tables, taken once per call.
        std::array<uint64_t, (N ? (1u << N) : 1)> offs_fixed{};
        std::array<T, (N ? (2u << N) : 1)> buf_fixed{};
        std::vector<uint64_t> offs_dyn;
        std::vector<T> buf_dyn;
        uint64_t* offs = offs_fixed.data();
        T* buf = buf_fixed.data();
        if (!N) {
            offs_dyn.assign(D, 0);
            buf_dyn.assign(2 * D, T(0));
            offs = offs_dyn.data();
            buf = buf_dyn.data();
        }
        for (uint64_t L = 0; L < D; ++L) {
            uint64_t o = 0;
            for (unsigned j = 0; j < kk; ++j)
                if ((L >> j) & 1u) o |= uint64_t(1) << targets[j];
            offs[L] = o;
        }
        for (uint64_t g = b; g < e; ++g) {
            uint64_t base = g;
            for (unsigned j = 0; j < kk; ++j) {
                const uint64_t t = targets[j];
                base = (base & ((uint64_t(1) << t) - 1)) | ((base >> t) << (t + 1));
            }
            if ((base & cmask) != cmask) continue;
            T* sb = s + 2 * base;
            for (uint64_t c = 0; c < D; ++c) {
                buf[2 * c] = sb[2 * offs[c]];
                buf[2 * c + 1] = sb[2 * offs[c] + 1];
            }
            for (uint64_t r = 0; r < D; ++r) {
                const T* row = m + 2 * D * r;
                T re = 0, im = 0;
                for (uint64_t c = 0; c < D; ++c) {
                    const T mr = row[2 * c], mi = row[2 * c + 1], br = buf[2 * c], bi = buf[2 * c + 1];
                    re += mr * br - mi * bi;
                    im += mr * bi + mi * br;
                }
                sb[2 * offs[r]] = re;
                sb[2 * offs[r] + 1] = im;
            }
        }
    }
};

template <class T, unsigned N>
void multi(const uint64_t* targets, unsigned k, const amp<T>* m, uint64_t cmask, amp<T>* state, uint64_t dim) {
    MultiKernel<T, N> kern{reinterpret_cast<T*>(state), targets, k, reinterpret_cast<const T*>(m), cmask};
    launch(kern, dim >> k, multi_loop_floor);
}

template <class T> VANTREL3_AI double weight(const amp<T>& a) {
    // Float weights are formed in float, then added in double.
    const T re = a.real(), im = a.imag();
    return static_cast<double>(re * re + im * im);
}

} // namespace

// ---- one qubit
template <class T> void pauli_x(uint64_t q, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return pairs_where<T>(q, cmask, s, dim, OpX{});
    pairs<T>(q, s, dim, OpX{});
}
template <class T> void pauli_y(uint64_t q, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return pairs_where<T>(q, cmask, s, dim, OpY{});
    pairs<T>(q, s, dim, OpY{});
}
template <class T> void pauli_z(uint64_t q, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask & (uint64_t(1) << q)) return;
    amplitudes_where<T>(cmask | (uint64_t(1) << q), s, dim, on_second(OpZ{}));
}
template <class T> void phase_s(uint64_t q, bool dagger, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask & (uint64_t(1) << q)) return;
    if (dagger)
        amplitudes_where<T>(cmask | (uint64_t(1) << q), s, dim, on_second(OpSdg{}));
    else
        amplitudes_where<T>(cmask | (uint64_t(1) << q), s, dim, on_second(OpS{}));
}
template <class T> void hadamard(uint64_t q, uint64_t cmask, amp<T>* s, uint64_t dim) {
    // The nearest value of sqrt(1/2) in each precision.
    const T h = sizeof(T) == sizeof(double) ? T(0.7071067811865476) : T(0.70710677f);
    if (cmask) return pairs_where<T>(q, cmask, s, dim, OpH<T>{h});
    pairs<T>(q, s, dim, OpH<T>{h});
}
template <class T> void phase_one(uint64_t q, amp<T> phase, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask & (uint64_t(1) << q)) return;
    amplitudes_where<T>(cmask | (uint64_t(1) << q), s, dim, on_second(OpPhase<T>{cc(phase)}));
}
template <class T>
void diagonal_one(uint64_t q, amp<T> d0, amp<T> d1, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return pairs_where<T>(q, cmask, s, dim, OpDiag<T>{cc(d0), cc(d1)});
    pairs<T>(q, s, dim, OpDiag<T>{cc(d0), cc(d1)});
}
template <class T> void matrix_one(uint64_t q, const amp<T>* m, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return pairs_where<T>(q, cmask, s, dim, mat2(m));
    pairs<T>(q, s, dim, mat2(m));
}
template <class T> void collapse(uint64_t q, bool outcome, T scale, amp<T>* s, uint64_t dim) {
    pairs<T>(q, s, dim, OpCollapse<T>{outcome, scale});
}

// ---- two qubits
template <class T> void cnot(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* s, uint64_t dim) {
    // Only the pairs on lo whose control hi is set change.
    if (cmask & (uint64_t(1) << hi)) return;
    pairs_where<T>(lo, cmask | (uint64_t(1) << hi), s, dim, OpX{});
}
template <class T> void cz(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* s, uint64_t dim) {
    const uint64_t both = (uint64_t(1) << hi) | (uint64_t(1) << lo);
    if (cmask & both) return;
    amplitudes_where<T>(cmask | both, s, dim, on_second(OpZ{}));
}
template <class T> void swap_qubits(uint64_t hi, uint64_t lo, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return groups_where<T>(hi, lo, cmask, s, dim, OpSWAP{});
    groups<T>(hi, lo, s, dim, OpSWAP{});
}
template <class T>
void phase_both(uint64_t hi, uint64_t lo, amp<T> phase, uint64_t cmask, amp<T>* s, uint64_t dim) {
    const uint64_t both = (uint64_t(1) << hi) | (uint64_t(1) << lo);
    if (cmask & both) return;
    amplitudes_where<T>(cmask | both, s, dim, on_second(OpPhase<T>{cc(phase)}));
}
template <class T>
void controlled_block(uint64_t hi, uint64_t lo, const amp<T>* b, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask & (uint64_t(1) << hi)) return;
    pairs_where<T>(lo, cmask | (uint64_t(1) << hi), s, dim, mat2(b));
}
template <class T>
void exchange_with_phases(uint64_t hi, uint64_t lo, amp<T> m12, amp<T> m21, uint64_t cmask, amp<T>* s,
                          uint64_t dim) {
    if (cmask) return groups_where<T>(hi, lo, cmask, s, dim, OpExchange<T>{cc(m12), cc(m21)});
    groups<T>(hi, lo, s, dim, OpExchange<T>{cc(m12), cc(m21)});
}
template <class T>
void middle_block(uint64_t hi, uint64_t lo, const amp<T>* b, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (cmask) return groups_where<T>(hi, lo, cmask, s, dim, OpMiddleBlock<T>{mat2(b)});
    groups<T>(hi, lo, s, dim, OpMiddleBlock<T>{mat2(b)});
}
template <class T>
void matrix_two(uint64_t bit0, uint64_t bit1, const amp<T>* m, uint64_t cmask, amp<T>* s, uint64_t dim) {
    // The dense 4x4 product is compute-bound in scalar code: where the AVX2
    // kernels are enabled the tiled dense product of the multi-qubit gates
    // takes it, with the bits of the matrix index exchanged when bit0 > bit1.
    if (::Vantrel3::detail::avx2_kernels_enabled() && bit0 != bit1) {
        const uint64_t targets[2] = {std::min(bit0, bit1), std::max(bit0, bit1)};
        amp<T> local[16];
        const int member[4] = {0, 2, 1, 3};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                local[r * 4 + c] = bit0 < bit1 ? m[r * 4 + c] : m[member[r] * 4 + member[c]];
        if (detail::simd_dense<T>(targets, 2, local, cmask, s, dim)) return;
    }
    OpMat4<T> op;
    for (int i = 0; i < 16; ++i) op.m[i] = cc(m[i]);
    if (cmask) return groups_where<T>(bit1, bit0, cmask, s, dim, op);
    groups<T>(bit1, bit0, s, dim, op);
}

// ---- k qubits
template <class T>
void matrix_k(const uint64_t* targets, unsigned k, const amp<T>* m, uint64_t cmask, amp<T>* s, uint64_t dim) {
    if (k >= 2 && k <= 5 && ::Vantrel3::detail::avx2_kernels_enabled() &&
        detail::simd_dense<T>(targets, k, m, cmask, s, dim))
        return;
    switch (k) {
    case 3: multi<T, 3>(targets, k, m, cmask, s, dim); break;
    case 4: multi<T, 4>(targets, k, m, cmask, s, dim); break;
    case 5: multi<T, 5>(targets, k, m, cmask, s, dim); break;
    default: multi<T, 0>(targets, k, m, cmask, s, dim); break;
    }
}

// ---- whole-state passes
template <class T> double weight_of_zero(uint64_t q, const amp<T>* s, uint64_t dim) {
    const uint64_t d = uint64_t(1) << q;
    return parallel_sum(dim / 2, detail::threads_for_items(dim / 2), [&](uint64_t b, uint64_t e) {
        double sum = 0.0;
        for (uint64_t p = b; p < e; ++p) {
            const uint64_t low = p & (d - 1);
            sum += weight(s[((p - low) << 1) | low]);
        }
        return sum;
    });
}

template <class T> double squared_norm_serial(const amp<T>* s, uint64_t dim) {
    double sum = 0.0;
    for (uint64_t i = 0; i < dim; ++i) sum += weight(s[i]);
    return sum;
}

// ---- probability tables. The bits of a table depend on the state and the
// qubit list alone, never on the team or on which thread ran what (an
// OpenMP critical section or atomic adds would add in the order the threads
// happen to arrive). Two ways, chosen by the state's size and the list:
// - chunks: the state is cut into chunks fixed by its size and the table's,
//   each chunk fills a table of its own in index order, and every entry adds
//   the chunks' values in chunk order. Taken where at least
//   table_chunks_least such tables fit in 1/16 of the state's amplitudes
//   (or where the state cannot be split as below).
// - parts: the state is split by the values of its highest listed qubits
//   (at most split_most_bits of them, all at or above split_from_bit), and
//   each part is walked in index order by one thread into the entries that
//   it alone feeds: every entry is the sum in index order, the bits of a
//   walk on one thread. Taken for large tables, whose highest listed qubits
//   then lie high enough for long runs of consecutive amplitudes.
constexpr uint64_t table_chunk_amplitudes = 4096, table_chunks_most = 64, table_chunks_least = 16;
constexpr uint64_t split_from_bit = 6;  // runs of at least 64 amplitudes
constexpr unsigned split_most_bits = 8, split_least_bits = 5;  // 32 to 256 parts
// Amplitudes are taken in aligned blocks of up to 2^10: the outcome of
// base + j is that of base with the outcome of j, read from a small table.
constexpr unsigned table_block_bits = 10;
// The loops' names for the parallel-for's running cost means.
template <class T> struct OutcomeParts {};
template <class T> struct OutcomeChunks {};

template <class T>
void outcome_table(const uint64_t* qubits, unsigned k, double* table, const amp<T>* s, uint64_t dim) {
    bool ascending = true;
    for (unsigned j = 1; j < k; ++j)
        if (qubits[j] <= qubits[j - 1]) ascending = false;
    if (!ascending) {
        for (uint64_t i = 0; i < dim; ++i) {
            uint64_t o = 0;
            for (unsigned j = 0; j < k; ++j) o |= ((i >> qubits[j]) & 1u) << j;
            table[o] += weight(s[i]);
        }
        return;
    }
    auto outcome = [&](uint64_t i) {
        // Ascending list: once i >> q_j is 0 every later bit is 0 as well.
        uint64_t o = 0;
        for (unsigned j = 0; j < k; ++j) {
            const uint64_t v = i >> qubits[j];
            if (v == 0) break;
            o |= (v & 1u) << j;
        }
        return o;
    };
    const int threads = detail::threads_for_items(dim);
    const uint64_t entries = uint64_t(1) << k;
    const uint64_t block = std::min<uint64_t>(dim, uint64_t(1) << table_block_bits);
    std::vector<uint64_t> low(block);
    for (uint64_t j = 0; j < block; ++j) low[j] = outcome(j);
    // Adds the weights of [base, base + count) to `into`, in index order
    // (base a multiple of count, count at most `block`).
    auto add_block = [&](double* into, uint64_t base, uint64_t count) {
        const uint64_t high = outcome(base);
        for (uint64_t j = 0; j < count; ++j) into[high | low[j]] += weight(s[base + j]);
    };
    const uint64_t chunks =
        std::clamp<uint64_t>(std::min(dim / table_chunk_amplitudes, (dim / 16) >> k), 1, table_chunks_most);
    unsigned split = 0;  // the highest `split` listed qubits split the state
    while (split < k && split < split_most_bits && qubits[k - 1 - split] >= split_from_bit) ++split;
    if (chunks < table_chunks_least && split >= split_least_bits) {
        const uint64_t parts = uint64_t(1) << split;
        const unsigned lowest = static_cast<unsigned>(qubits[k - split]);
        const uint64_t run = uint64_t(1) << lowest, per_part = dim >> split, step = std::min(run, block);
        uint64_t split_mask = 0;
        for (unsigned j = k - split; j < k; ++j) split_mask |= uint64_t(1) << qubits[j];
        parallel::detail::share_chunks<OutcomeParts<T>>(dim, parts, threads, [&](uint64_t part) {
            // The part's amplitudes: bit j of `part` on the j-th splitting qubit.
            uint64_t ones = 0;
            for (unsigned j = 0; j < split; ++j)
                if ((part >> j) & 1u) ones |= uint64_t(1) << qubits[k - split + j];
            const Spread sp(split_mask & ~ones, ones);
            for (uint64_t c = 0; c < per_part; c += run) {
                const uint64_t base = sp.index(c);
                for (uint64_t b = base; b < base + run; b += step) add_block(table, b, step);
            }
        });
        return;
    }
    // Chunks of dim / chunks amplitudes, a multiple of the block (both powers of two).
    std::unique_ptr<double[]> partial(new double[chunks * entries]);
    parallel::detail::share_chunks<OutcomeChunks<T>>(dim, chunks, threads, [&](uint64_t c) {
        double* mine = partial.get() + c * entries;
        std::fill(mine, mine + entries, 0.0);
        for (uint64_t b = c * (dim / chunks), e = b + dim / chunks; b < e; b += block) add_block(mine, b, block);
    });
    parallel_for(
        entries, detail::threads_for_items(entries * chunks),
        [&](uint64_t b, uint64_t e) {
            for (uint64_t o = b; o < e; ++o) {
                double sum = table[o];
                for (uint64_t c = 0; c < chunks; ++c) sum += partial[c * entries + o];
                table[o] = sum;
            }
        },
        kernel_grain);
}

template <class T> void copy_amplitudes(amp<T>* dst, const amp<T>* src, uint64_t count) {
    parallel_for(
        count, detail::threads_for_items(count, copy_floor),
        [&](uint64_t b, uint64_t e) {
            std::memcpy(static_cast<void*>(dst + b), static_cast<const void*>(src + b), (e - b) * sizeof(amp<T>));
        },
        kernel_grain);
}

template <class T> void zero_amplitudes(amp<T>* dst, uint64_t count) {
    parallel_for(
        count, detail::threads_for_items(count, copy_floor),
        [&](uint64_t b, uint64_t e) { std::memset(static_cast<void*>(dst + b), 0, (e - b) * sizeof(amp<T>)); },
        kernel_grain);
}

void first_touch(void* p, size_t bytes) {
    // Below a few huge pages the faults cost less than waking the team.
    constexpr size_t huge = size_t(1) << 21;
    constexpr size_t page = size_t(1) << 12;
    if (bytes < 4 * huge) return;
    char* const begin = static_cast<char*>(p);
    char* const end = begin + bytes;
#if defined(MADV_HUGEPAGE)
    // Only whole huge pages inside the range; a refusal changes nothing but speed.
    char* const hb = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(begin) + huge - 1) & ~uintptr_t(huge - 1));
    char* const he = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t(huge - 1));
    if (hb < he) (void)madvise(hb, size_t(he - hb), MADV_HUGEPAGE);
#endif
    // One write per small page: where huge pages were granted the first write
    // into each faults all of it in, and the rest find it present.
    const uint64_t pages = (bytes + page - 1) / page;
    parallel_for(
        pages, detail::threads_for_items(pages, 64),
        [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) {
                volatile char* at = begin + i * page;
                *at = 0;
            }
        },
        64);
}

void narrow(amp<float>* dst, const amp<double>* src, uint64_t count) {
    // Gate matrices are small: a team costs more than it saves below a whole state's worth.
    const int threads = count > (uint64_t(1) << 16) ? detail::threads_for_items(count) : 1;
    parallel_for(count, threads, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i)
            dst[i] = amp<float>(static_cast<float>(src[i].real()), static_cast<float>(src[i].imag()));
    });
}

double squared_norm_parallel(const amp<double>* v, uint64_t count) {
    return parallel_sum(count, count ? omp_get_max_threads() : 1, [&](uint64_t b, uint64_t e) {
        double sum = 0.0;
        for (uint64_t i = b; i < e; ++i) sum += v[i].real() * v[i].real() + v[i].imag() * v[i].imag();
        return sum;
    });
}

#define VANTREL3_KERNELS_FOR(T)                                                                        \
    template void pauli_x<T>(uint64_t, uint64_t, amp<T>*, uint64_t);                                  \
    template void pauli_y<T>(uint64_t, uint64_t, amp<T>*, uint64_t);                                  \
    template void pauli_z<T>(uint64_t, uint64_t, amp<T>*, uint64_t);                                  \
    template void phase_s<T>(uint64_t, bool, uint64_t, amp<T>*, uint64_t);                            \
    template void hadamard<T>(uint64_t, uint64_t, amp<T>*, uint64_t);                                 \
    template void phase_one<T>(uint64_t, amp<T>, uint64_t, amp<T>*, uint64_t);                        \
    template void diagonal_one<T>(uint64_t, amp<T>, amp<T>, uint64_t, amp<T>*, uint64_t);             \
    template void matrix_one<T>(uint64_t, const amp<T>*, uint64_t, amp<T>*, uint64_t);                \
    template void collapse<T>(uint64_t, bool, T, amp<T>*, uint64_t);                                  \
    template void cnot<T>(uint64_t, uint64_t, uint64_t, amp<T>*, uint64_t);                           \
    template void cz<T>(uint64_t, uint64_t, uint64_t, amp<T>*, uint64_t);                             \
    template void swap_qubits<T>(uint64_t, uint64_t, uint64_t, amp<T>*, uint64_t);                    \
    template void phase_both<T>(uint64_t, uint64_t, amp<T>, uint64_t, amp<T>*, uint64_t);             \
    template void controlled_block<T>(uint64_t, uint64_t, const amp<T>*, uint64_t, amp<T>*, uint64_t); \
    template void exchange_with_phases<T>(uint64_t, uint64_t, amp<T>, amp<T>, uint64_t, amp<T>*,      \
                                          uint64_t);                                                   \
    template void middle_block<T>(uint64_t, uint64_t, const amp<T>*, uint64_t, amp<T>*, uint64_t);     \
    template void matrix_two<T>(uint64_t, uint64_t, const amp<T>*, uint64_t, amp<T>*, uint64_t);       \
    template void matrix_k<T>(const uint64_t*, unsigned, const amp<T>*, uint64_t, amp<T>*, uint64_t);  \
    template double weight_of_zero<T>(uint64_t, const amp<T>*, uint64_t);                             \
    template double squared_norm_serial<T>(const amp<T>*, uint64_t);                                  \
    template void outcome_table<T>(const uint64_t*, unsigned, double*, const amp<T>*, uint64_t);      \
    template void copy_amplitudes<T>(amp<T>*, const amp<T>*, uint64_t);                                           \
    template void zero_amplitudes<T>(amp<T>*, uint64_t);

VANTREL3_KERNELS_FOR(double)
VANTREL3_KERNELS_FOR(float)
#undef VANTREL3_KERNELS_FOR

} // namespace CPUKernels
} // namespace Vantrel3
