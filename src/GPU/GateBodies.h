#pragma once
// What one thread of a gate kernel does to one group of amplitudes, written
// once for both builds: nvcc compiles it for the devices, the host compiler
// for the tests (Thrust's CPP system). A kernel receives a plain parameter
// struct by value, never an object with virtual functions.
//
// A gate on k targets splits the 2^N amplitudes into 2^(N-k) groups; group g
// has the base index made by inserting a 0 bit at each target position
// (ascending) into g, and its members set any subset of the target bits.
// Groups whose base lacks a control bit are left alone.
#include <cstddef>
#include <cstdint>

#include <thrust/complex.h>

#include "GPU/GPUNamespace.h"

#ifdef __CUDACC__
#define VANTREL3_HD __host__ __device__
#else
#define VANTREL3_HD
#endif

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

using amplitude = thrust::complex<double>;

// Gates on more targets are refused: their matrix would not fit the
// device's 1024-entry matrix buffer.
inline constexpr unsigned max_gate_targets = 5;

// One device's share of a split state, read by device code: four 64-bit
// words, linked through `next` inside the array of the device that reads it.
struct device_data_ptr {
    uint64_t count = 0;       // amplitudes in the chunk
    uint64_t offset = 0;      // global index of its first amplitude
    amplitude* data = nullptr;
    device_data_ptr* next = nullptr;
};
static_assert(sizeof(device_data_ptr) == 32);

// Everything a launch needs, by value.
struct gate_params {
    uint64_t control_mask = 0;
    uint64_t target_bit0 = 0; // 2^t of the (first) target
    uint64_t target_bit1 = 0; // 2^t of the second target of a two-qubit gate
    uint32_t target_count = 0;
    uint32_t dagger = 0;
    uint32_t targets[max_gate_targets] = {};        // list order: target j is bit j of a matrix row
    uint32_t sorted_targets[max_gate_targets] = {}; // ascending: where the base index gets its 0 bits
    amplitude* amplitudes = nullptr;          // the whole state, when it is on one device
    const device_data_ptr* chunks = nullptr;  // the chunk list, when the state is split
    const amplitude* matrix = nullptr;        // row-major, dagger already applied
    double factor = 0.0;                      // collapse: multiplier of the kept amplitudes
    uint32_t outcome = 0;                     // collapse: the measured value
};

inline constexpr double kSqrt2 = 0.7071067811865476;

// Base index of group i: a 0 bit inserted at each of the k sorted positions.
VANTREL3_HD inline uint64_t insert_zero_bits(uint64_t i, const uint32_t* sorted, uint32_t k) {
    for (uint32_t j = 0; j < k; ++j) {
        const uint64_t low = (uint64_t(1) << sorted[j]) - 1;
        i = ((i & ~low) << 1) | (i & low);
    }
    return i;
}

struct SingleAccess {
    amplitude* data;
    VANTREL3_HD amplitude& operator()(uint64_t i) const { return data[i]; }
};

// Amplitude i of a split state: walk the chunk list.
struct ChunkAccess {
    const device_data_ptr* first;
    VANTREL3_HD amplitude& operator()(uint64_t i) const {
        const device_data_ptr* c = first;
        while (i >= c->count) {
            i -= c->count;
            c = c->next;
        }
        return c->data[i];
    }
};

namespace bodies {

#define VANTREL3_BODY(Name) \
    struct Name {           \
        template <class A>  \
        VANTREL3_HD static void apply(const gate_params& p, const A& a, uint64_t b)

VANTREL3_BODY(XBody) {
    const uint64_t t = p.target_bit0;
    const amplitude x = a(b);
    a(b) = a(b | t);
    a(b | t) = x;
}
};
VANTREL3_BODY(YBody) {
    const uint64_t t = p.target_bit0;
    const amplitude a0 = a(b), a1 = a(b | t);
    a(b) = amplitude(a1.imag(), -a1.real());
    a(b | t) = amplitude(-a0.imag(), a0.real());
}
};
VANTREL3_BODY(ZBody) { a(b | p.target_bit0) = -a(b | p.target_bit0); }
};
VANTREL3_BODY(SBody) {
    const amplitude a1 = a(b | p.target_bit0);
    a(b | p.target_bit0) = p.dagger ? amplitude(a1.imag(), -a1.real()) : amplitude(-a1.imag(), a1.real());
}
};
VANTREL3_BODY(HBody) {
    const uint64_t t = p.target_bit0;
    const amplitude a0 = a(b), a1 = a(b | t);
    const double r = kSqrt2; // a value: device code cannot bind a host constant by reference
    a(b) = r * (a0 + a1);
    a(b | t) = r * (a0 - a1);
}
};
VANTREL3_BODY(U1Body) { a(b | p.target_bit0) = p.matrix[3] * a(b | p.target_bit0); }
};
VANTREL3_BODY(RZBody) {
    a(b) = p.matrix[0] * a(b);
    a(b | p.target_bit0) = p.matrix[3] * a(b | p.target_bit0);
}
};
VANTREL3_BODY(SingleBody) {
    const uint64_t t = p.target_bit0;
    const amplitude a0 = a(b), a1 = a(b | t);
    const amplitude* m = p.matrix;
    a(b) = m[0] * a0 + m[1] * a1;
    a(b | t) = m[2] * a0 + m[3] * a1;
}
};
// Specialised two-qubit bodies: the first target is bit 1 of a matrix row.
VANTREL3_BODY(CNOTBody) {
    const uint64_t i0 = b | p.target_bit0, i1 = b | p.target_bit0 | p.target_bit1;
    const amplitude x = a(i0);
    a(i0) = a(i1);
    a(i1) = x;
}
};
VANTREL3_BODY(CZBody) {
    const uint64_t i = b | p.target_bit0 | p.target_bit1;
    a(i) = -a(i);
}
};
VANTREL3_BODY(CPBody) {
    const uint64_t i = b | p.target_bit0 | p.target_bit1;
    a(i) = p.matrix[15] * a(i);
}
};
VANTREL3_BODY(CUBody) {
    const uint64_t i0 = b | p.target_bit0, i1 = b | p.target_bit0 | p.target_bit1;
    const amplitude x = a(i0), y = a(i1);
    const amplitude* m = p.matrix;
    a(i0) = m[10] * x + m[11] * y;
    a(i1) = m[14] * x + m[15] * y;
}
};
VANTREL3_BODY(SWAPBody) {
    const uint64_t i0 = b | p.target_bit0, i1 = b | p.target_bit1;
    const amplitude x = a(i0);
    a(i0) = a(i1);
    a(i1) = x;
}
};
VANTREL3_BODY(ISWAPBody) {
    const uint64_t i0 = b | p.target_bit0, i1 = b | p.target_bit1;
    const amplitude x = a(i1), y = a(i0);
    a(i1) = p.matrix[6] * y;
    a(i0) = p.matrix[9] * x;
}
};
VANTREL3_BODY(ISWAPThetaBody) {
    const uint64_t i0 = b | p.target_bit0, i1 = b | p.target_bit1;
    const amplitude x = a(i1), y = a(i0);
    const amplitude* m = p.matrix;
    a(i1) = m[5] * x + m[6] * y;
    a(i0) = m[9] * x + m[10] * y;
}
};
// The general two-qubit body: the first target is bit 0 of a matrix row.
VANTREL3_BODY(DoubleBody) {
    const uint64_t idx[4] = {b, b | p.target_bit0, b | p.target_bit1, b | p.target_bit0 | p.target_bit1};
    amplitude v[4];
    for (int r = 0; r < 4; ++r) v[r] = a(idx[r]);
    const amplitude* m = p.matrix;
    for (int r = 0; r < 4; ++r) a(idx[r]) = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3] * v[3];
}
};
// k targets: bit j of a matrix row is the j-th target of the list.
VANTREL3_BODY(OracleBody) {
    const uint32_t k = p.target_count;
    const uint32_t d = 1u << k;
    uint64_t idx[1u << max_gate_targets];
    amplitude v[1u << max_gate_targets];
    for (uint32_t r = 0; r < d; ++r) {
        uint64_t i = b;
        for (uint32_t j = 0; j < k; ++j)
            if ((r >> j) & 1u) i |= uint64_t(1) << p.targets[j];
        idx[r] = i;
        v[r] = a(i);
    }
    for (uint32_t r = 0; r < d; ++r) {
        amplitude s(0.0, 0.0);
        for (uint32_t c = 0; c < d; ++c) s += p.matrix[r * d + c] * v[c];
        a(idx[r]) = s;
    }
}
};
// Collapse after a measurement: the other outcome's amplitudes become 0,
// the kept ones are scaled by `factor`.
VANTREL3_BODY(NormalizeBody) {
    const uint64_t t = p.target_bit0;
    if (p.outcome) {
        a(b) = amplitude(0.0, 0.0);
        a(b | t) = p.factor * a(b | t);
    } else {
        a(b) = p.factor * a(b);
        a(b | t) = amplitude(0.0, 0.0);
    }
}
};
#undef VANTREL3_BODY

} // namespace bodies

// One group: the base index, the control test, the body.
template <class Body, class A>
VANTREL3_HD inline void run_group(const gate_params& p, const A& a, uint64_t g) {
    const uint64_t b = insert_zero_bits(g, p.sorted_targets, p.target_count);
    if ((b & p.control_mask) != p.control_mask) return;
    Body::apply(p, a, b);
}

// Odd number of set bits (a Pauli string's sign at an index).
VANTREL3_HD inline bool odd_parity(uint64_t v) {
#ifdef __CUDA_ARCH__
    return (__popcll(v) & 1) != 0;
#else
    return __builtin_parityll(v) != 0;
#endif
}

// Amplitude i of a whole state from a device that sees all of it: through
// the chunk list when the state is split, directly when it is on one device.
struct StateAccess {
    const device_data_ptr* chunks = nullptr;
    amplitude* data = nullptr;
    VANTREL3_HD amplitude& operator()(uint64_t i) const { return chunks ? ChunkAccess{chunks}(i) : data[i]; }
};

// conj(a_i) (-1)^popcount(i & z) b_(i ^ x), where i ^ x holds every projector
// bit: summed over i, the overlap <a| P Pi |b> without the Y phase. `own` is
// the chunk of a that starts at global index `first`.
struct PauliOverlapTerm {
    const amplitude* own;
    uint64_t first;
    StateAccess ket;
    uint64_t x, z, projector;
    VANTREL3_HD amplitude operator()(uint64_t i) const {
        const uint64_t j = i ^ x;
        if ((j & projector) != projector) return amplitude(0.0, 0.0);
        const amplitude v = thrust::conj(own[i - first]) * ket(j);
        return odd_parity(i & z) ? -v : v;
    }
};

// a_i += factor (-1)^popcount(i & z) b_(i ^ x), where i ^ x holds every
// projector bit; each index is written by its own thread only.
struct PauliAddTerm {
    amplitude* own;
    uint64_t first;
    StateAccess in;
    uint64_t x, z, projector;
    amplitude factor;
    VANTREL3_HD void operator()(uint64_t i) const {
        const uint64_t j = i ^ x;
        if ((j & projector) != projector) return;
        const amplitude v = factor * in(j);
        own[i - first] += odd_parity(i & z) ? -v : v;
    }
};

// ||K v||^2 of group g's amplitudes v, K the loaded matrix (bit j of a row
// is the j-th listed target): summed over all groups, the squared norm the
// state would have after K.
struct BranchWeight {
    gate_params p;
    bool split;
    VANTREL3_HD double operator()(uint64_t g) const {
        const uint64_t b = insert_zero_bits(g, p.sorted_targets, p.target_count);
        const uint32_t k = p.target_count;
        const uint32_t d = 1u << k;
        amplitude v[1u << max_gate_targets];
        for (uint32_t r = 0; r < d; ++r) {
            uint64_t i = b;
            for (uint32_t j = 0; j < k; ++j)
                if ((r >> j) & 1u) i |= uint64_t(1) << p.targets[j];
            v[r] = split ? ChunkAccess{p.chunks}(i) : SingleAccess{p.amplitudes}(i);
        }
        double sum = 0.0;
        for (uint32_t r = 0; r < d; ++r) {
            amplitude s(0.0, 0.0);
            for (uint32_t c = 0; c < d; ++c) s += p.matrix[r * d + c] * v[c];
            sum += s.real() * s.real() + s.imag() * s.imag();
        }
        return sum;
    }
};

// |amplitude|^2 of the base index of group g: summed over all groups of a
// one-target gate, the probability that the target reads 0.
struct ZeroProbability {
    gate_params p;
    bool split;
    VANTREL3_HD double operator()(uint64_t g) const {
        const uint64_t b = insert_zero_bits(g, p.sorted_targets, p.target_count);
        const amplitude v = split ? ChunkAccess{p.chunks}(b) : SingleAccess{p.amplitudes}(b);
        return v.real() * v.real() + v.imag() * v.imag();
    }
};

VANTREL3_GPU_NS_END
} // namespace QCuda
