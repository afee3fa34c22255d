// Gate kernels and the host side of the functors. With nvcc the bodies of
// GateBodies.h run as device kernels (one thread per group, a grid-stride
// loop over 64-bit group numbers); the host build runs the same bodies in a
// loop, through the fake runtime's launch.
#include "GPU/FunGates.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <thrust/for_each.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>
#ifdef __CUDACC__
#include <thrust/system/cuda/execution_policy.h>
#else
#include <thrust/system/cpp/execution_policy.h>
#endif

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

namespace {

constexpr unsigned block_size = 256;
constexpr uint64_t max_grid = 65535;

unsigned grid_for(uint64_t groups) {
    return static_cast<unsigned>(std::min<uint64_t>((groups + block_size - 1) / block_size, max_grid));
}

#ifdef __CUDACC__
template <class Body>
__global__ void exec_gate_kernel(gate_params p, uint64_t begin, uint64_t end) {
    const SingleAccess a{p.amplitudes};
    const uint64_t stride = uint64_t(gridDim.x) * blockDim.x;
    for (uint64_t g = begin + uint64_t(blockIdx.x) * blockDim.x + threadIdx.x; g < end; g += stride)
        run_group<Body>(p, a, g);
}

template <class Body>
__global__ void exec_gate_kernel_multi(gate_params p, uint64_t begin, uint64_t end) {
    const ChunkAccess a{p.chunks};
    const uint64_t stride = uint64_t(gridDim.x) * blockDim.x;
    for (uint64_t g = begin + uint64_t(blockIdx.x) * blockDim.x + threadIdx.x; g < end; g += stride)
        run_group<Body>(p, a, g);
}

template <class Body>
void launch_body(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream) {
    const unsigned grid = grid_for(end - begin);
    auto s = static_cast<cudaStream_t>(stream);
    if (split) exec_gate_kernel_multi<Body><<<grid, block_size, 0, s>>>(p, begin, end);
    else exec_gate_kernel<Body><<<grid, block_size, 0, s>>>(p, begin, end);
    check(runtime().get_last_error());
}
#else
template <class Body, class A>
void run_range(const gate_params& p, const A& a, uint64_t begin, uint64_t end) {
    for (uint64_t g = begin; g < end; ++g) run_group<Body>(p, a, g);
}

template <class Body>
void launch_body(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream) {
    const char* name = split ? "exec_gate_kernel_multi" : "exec_gate_kernel";
    runtime().host_launch(name, grid_for(end - begin), block_size, stream, [&] {
        if (split) run_range<Body>(p, ChunkAccess{p.chunks}, begin, end);
        else run_range<Body>(p, SingleAccess{p.amplitudes}, begin, end);
    });
    check(runtime().get_last_error());
}
#endif

} // namespace

void launch_gate(kernel_kind kind, const gate_params& p, bool split, uint64_t begin, uint64_t end,
                 stream_handle stream) {
    if (begin >= end) return;
    using namespace bodies;
    switch (kind) {
    case kernel_kind::x: return launch_body<XBody>(p, split, begin, end, stream);
    case kernel_kind::y: return launch_body<YBody>(p, split, begin, end, stream);
    case kernel_kind::z: return launch_body<ZBody>(p, split, begin, end, stream);
    case kernel_kind::s: return launch_body<SBody>(p, split, begin, end, stream);
    case kernel_kind::h: return launch_body<HBody>(p, split, begin, end, stream);
    case kernel_kind::u1: return launch_body<U1Body>(p, split, begin, end, stream);
    case kernel_kind::rz: return launch_body<RZBody>(p, split, begin, end, stream);
    case kernel_kind::single: return launch_body<SingleBody>(p, split, begin, end, stream);
    case kernel_kind::cnot: return launch_body<CNOTBody>(p, split, begin, end, stream);
    case kernel_kind::cz: return launch_body<CZBody>(p, split, begin, end, stream);
    case kernel_kind::cp: return launch_body<CPBody>(p, split, begin, end, stream);
    case kernel_kind::cu: return launch_body<CUBody>(p, split, begin, end, stream);
    case kernel_kind::swap: return launch_body<SWAPBody>(p, split, begin, end, stream);
    case kernel_kind::iswap: return launch_body<ISWAPBody>(p, split, begin, end, stream);
    case kernel_kind::iswap_theta: return launch_body<ISWAPThetaBody>(p, split, begin, end, stream);
    case kernel_kind::double_gate: return launch_body<DoubleBody>(p, split, begin, end, stream);
    case kernel_kind::oracle: return launch_body<OracleBody>(p, split, begin, end, stream);
    case kernel_kind::normalize: return launch_body<NormalizeBody>(p, split, begin, end, stream);
    }
    throw std::runtime_error("gate type");
}

namespace {
// Thrust's algorithms on the device's stream (the host build: on the host).
#ifdef __CUDACC__
auto on_stream(stream_handle stream) { return thrust::cuda::par.on(static_cast<cudaStream_t>(stream)); }
#else
auto on_stream(stream_handle) { return thrust::cpp::par; }
#endif
} // namespace

double exec_measure(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream) {
    if (begin >= end) return 0.0;
    const ZeroProbability f{p, split};
    return thrust::transform_reduce(on_stream(stream), thrust::counting_iterator<uint64_t>(begin),
                                    thrust::counting_iterator<uint64_t>(end), f, 0.0, thrust::plus<double>());
}

double exec_branch_weight(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream) {
    if (begin >= end) return 0.0;
    const BranchWeight f{p, split};
    return thrust::transform_reduce(on_stream(stream), thrust::counting_iterator<uint64_t>(begin),
                                    thrust::counting_iterator<uint64_t>(end), f, 0.0, thrust::plus<double>());
}

std::complex<double> exec_pauli_overlap(const amplitude* own, uint64_t first, uint64_t count, StateAccess other,
                                        uint64_t x, uint64_t z, uint64_t projector, stream_handle stream) {
    if (count == 0) return 0.0;
    const PauliOverlapTerm f{own, first, other, x, z, projector};
    const amplitude sum = thrust::transform_reduce(
        on_stream(stream), thrust::counting_iterator<uint64_t>(first), thrust::counting_iterator<uint64_t>(first + count),
        f, amplitude(0.0, 0.0), thrust::plus<amplitude>());
    return {sum.real(), sum.imag()};
}

void exec_pauli_add(amplitude* own, uint64_t first, uint64_t count, StateAccess in, uint64_t x, uint64_t z,
                    uint64_t projector, std::complex<double> factor, stream_handle stream) {
    if (count == 0) return;
    const PauliAddTerm f{own, first, in, x, z, projector, amplitude(factor.real(), factor.imag())};
    thrust::for_each(on_stream(stream), thrust::counting_iterator<uint64_t>(first),
                     thrust::counting_iterator<uint64_t>(first + count), f);
}

VANTREL3_GPU_NS_END
} // namespace QCuda

VANTREL3_GPU_NS_BEGIN

void BaseGateFun::set_targets(const size_t* targets, size_t count) {
    m_params.target_count = static_cast<uint32_t>(count);
    for (size_t j = 0; j < count; ++j) m_params.targets[j] = static_cast<uint32_t>(targets[j]);
    std::copy(m_params.targets, m_params.targets + count, m_params.sorted_targets);
    std::sort(m_params.sorted_targets, m_params.sorted_targets + count);
    m_params.target_bit0 = count > 0 ? uint64_t(1) << targets[0] : 0;
    m_params.target_bit1 = count > 1 ? uint64_t(1) << targets[1] : 0;
}

void BaseGateFun::set_qubits(const std::vector<size_t>& qubits, size_t count, QCuda::stream_handle) {
    if (count == 0 || count > QCuda::max_gate_targets || count > qubits.size())
        throw std::runtime_error("Error: a GPU gate needs 1 to " + std::to_string(QCuda::max_gate_targets) +
                                 " targets, not " + std::to_string(count) + ".");
    set_targets(qubits.data() + (qubits.size() - count), count);
    uint64_t mask = 0;
    for (size_t i = 0; i + count < qubits.size(); ++i) mask |= uint64_t(1) << qubits[i];
    m_params.control_mask = mask;
}

void BaseGateFun::set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                             QCuda::stream_handle) {
    const size_t k = targets.size();
    if (k == 0 || k > QCuda::max_gate_targets)
        throw std::runtime_error("Error: a GPU gate needs 1 to " + std::to_string(QCuda::max_gate_targets) +
                                 " targets, not " + std::to_string(k) + ".");
    set_targets(targets.data(), k);
    uint64_t mask = 0;
    for (size_t i = 0; i + k < controls.size(); ++i) mask |= uint64_t(1) << controls[i];
    m_params.control_mask = mask;
}

void BaseGateFun::set_matrix(const matrix_type& matrix, bool dagger, QCuda::stream_handle stream) {
    m_params.dagger = dagger ? 1u : 0u;
    if (!uses_matrix()) return;
    const size_t d = size_t(1) << m_params.target_count;
    if (matrix.size() != d * d)
        throw std::runtime_error("Error: a gate on " + std::to_string(m_params.target_count) + " qubits needs a " +
                                 std::to_string(d * d) + "-entry matrix, not " + std::to_string(matrix.size()) +
                                 ".");
    std::vector<QCuda::amplitude> m(matrix.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) {
            const std::complex<double> v = dagger ? std::conj(matrix[c * d + r]) : matrix[r * d + c];
            m[r * d + c] = QCuda::amplitude(v.real(), v.imag());
        }
    QCuda::check(QCuda::runtime().memcpy_async(m_matrix_buffer, m.data(), m.size() * sizeof(QCuda::amplitude),
                                               QCuda::copy_kind::host_to_device, stream));
    // The copy is staged from pageable memory: `m` may go once the call returns,
    // but the host build's fake copies at once anyway.
    m_params.matrix = m_matrix_buffer;
}

void KernelFun::load(QCuda::kernel_kind kind, bool uses_matrix, const size_t* targets, size_t count,
                     uint64_t control_mask) {
    if (count == 0 || count > QCuda::max_gate_targets)
        throw std::runtime_error("Error: the GPU back end applies gates on 1 to " +
                                 std::to_string(QCuda::max_gate_targets) + " target qubits, not " +
                                 std::to_string(count) + ".");
    m_kind = kind;
    m_uses_matrix = uses_matrix;
    set_targets(targets, count);
    m_params.control_mask = control_mask;
}

void BaseGateFun::set_ptr(QCuda::amplitude* amplitudes, QCuda::amplitude* matrix) {
    m_params.amplitudes = amplitudes;
    m_params.chunks = nullptr;
    m_matrix_buffer = matrix;
    m_params.matrix = matrix;
}

void BaseGateFun::set_ptr(const QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix) {
    m_params.amplitudes = nullptr;
    m_params.chunks = chunks;
    m_matrix_buffer = matrix;
    m_params.matrix = matrix;
}

void BaseGateFun::launch(uint64_t begin, uint64_t end, QCuda::stream_handle stream) const {
    QCuda::launch_gate(kind(), m_params, split(), begin, end, stream);
}

VANTREL3_GPU_NS_END
