#pragma once
// Gate functors of the GPU back end: host objects loaded with a gate's
// qubits and matrix, which then launch their kernel over a range of groups.
// Each device keeps three: KernelFun, which runs any body chosen per gate
// (the prepared gates), and the measurement's MeasureFun and NormlizeFun. A
// functor never goes to the device itself: its launch passes the plain
// gate_params (GateBodies.h).
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "GPU/CudaRuntime.h"
#include "GPU/GPUGatesWrapper.h"
#include "GPU/GateBodies.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN

// Starts the kernel of `kind` over groups [begin, end) on the stream and
// checks the launch (cudaGetLastError). Nothing happens for an empty range.
void launch_gate(kernel_kind kind, const gate_params& p, bool split, uint64_t begin, uint64_t end,
                 stream_handle stream);

// Sum of |A(base of g)|^2 over groups [begin, end) of a one-target gate.
double exec_measure(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream);

// Sum of ||K v_g||^2 over groups [begin, end) of the gate loaded in p.
double exec_branch_weight(const gate_params& p, bool split, uint64_t begin, uint64_t end, stream_handle stream);

// The Pauli-string passes over one device's chunk (`count` amplitudes from
// global index `first`), reading the other state through `other`.
std::complex<double> exec_pauli_overlap(const amplitude* own, uint64_t first, uint64_t count, StateAccess other,
                                        uint64_t x, uint64_t z, uint64_t projector, stream_handle stream);
void exec_pauli_add(amplitude* own, uint64_t first, uint64_t count, StateAccess in, uint64_t x, uint64_t z,
                    uint64_t projector, std::complex<double> factor, stream_handle stream);

VANTREL3_GPU_NS_END
} // namespace QCuda

VANTREL3_GPU_NS_BEGIN

class BaseGateFun {
public:
    using matrix_type = std::vector<std::complex<double>>;
    virtual ~BaseGateFun() = default;

    // Loads the (row-major) matrix into the device's matrix buffer, its
    // conjugate transpose when dagger is set; the caller's vector is kept.
    virtual void set_matrix(const matrix_type& matrix, bool dagger, QCuda::stream_handle stream);
    // qubits: the controls, then the last `count` entries as targets.
    virtual void set_qubits(const std::vector<size_t>& qubits, size_t count, QCuda::stream_handle stream);
    // targets; controls followed by the targets (the last targets.size()
    // entries are not controls).
    virtual void set_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                            QCuda::stream_handle stream);
    virtual QCuda::kernel_kind kind() const = 0;
    // Whether the kernel reads the matrix (the others copy none).
    virtual bool uses_matrix() const { return true; }

    // Single device: the amplitudes themselves. Split state: the chunk list.
    void set_ptr(QCuda::amplitude* amplitudes, QCuda::amplitude* matrix);
    void set_ptr(const QCuda::device_data_ptr* chunks, QCuda::amplitude* matrix);
    void set_qubit_num(size_t n) { m_qubit_num = n; }

    void launch(uint64_t begin, uint64_t end, QCuda::stream_handle stream) const;
    const QCuda::gate_params& params() const { return m_params; }
    bool split() const { return m_params.chunks != nullptr; }

protected:
    void set_targets(const size_t* targets, size_t count);
    QCuda::gate_params m_params;
    QCuda::amplitude* m_matrix_buffer = nullptr;
    size_t m_qubit_num = 0;
};

class SingleGateFun : public BaseGateFun {
public:
    QCuda::kernel_kind kind() const override { return QCuda::kernel_kind::single; }
};

// Probability of outcome 0 of one qubit.
class MeasureFun : public SingleGateFun {
public:
    bool uses_matrix() const override { return false; }
};

// Collapse of one qubit after a measurement.
class NormlizeFun : public SingleGateFun {
public:
    NormlizeFun() = default;
    NormlizeFun(double factor, bool outcome) { set_measure_out(factor, outcome); }
    void set_measure_out(double factor, bool outcome) {
        m_params.factor = factor;
        m_params.outcome = outcome ? 1u : 0u;
    }
    QCuda::kernel_kind kind() const override { return QCuda::kernel_kind::normalize; }
    bool uses_matrix() const override { return false; }
};

// The functor of the back-end contract's prepared gates: any body, chosen
// per gate. Targets are given in the roles the body reads (for the named
// two-qubit bodies the first one is the control of CNOT and CU; for the
// dense bodies target j is bit j of a matrix row).
class KernelFun : public BaseGateFun {
public:
    void load(QCuda::kernel_kind kind, bool uses_matrix, const size_t* targets, size_t count, uint64_t control_mask);
    QCuda::kernel_kind kind() const override { return m_kind; }
    bool uses_matrix() const override { return m_uses_matrix; }

private:
    QCuda::kernel_kind m_kind = QCuda::kernel_kind::single;
    bool m_uses_matrix = true;
};

VANTREL3_GPU_NS_END
