#pragma once
// DeviceQPU: the device side of one GPU state vector. It reserves devices in
// the table shared by all processes (DeviceReservation.h), splits the 2^n
// amplitudes over them by their free memory (only over devices that reach
// one another by peer access), keeps one record per device with its chunk,
// buffers, stream and gate functors, dispatches gates to every device, and
// measures, collapses, reads and copies the state.
//
// This header stays free of Thrust: the per-device records are defined in
// GPUGatesWrapper.cu.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "GPU/GPUNamespace.h"

namespace QCuda {
VANTREL3_GPU_NS_BEGIN
struct device_state;

struct device_status {
    int device_id = 0;
    size_t free_memory = 0;
    size_t total_memory = 0;
};

// Which kernel body a launch runs (GateBodies.h).
enum class kernel_kind {
    x, y, z, s, h, u1, rz, single, cnot, cz, cp, cu, swap, iswap, iswap_theta, double_gate, oracle, normalize
};

// Where a device's chunk lies (tests, diagnostics).
struct chunk_info {
    int device_id;
    size_t first_index;
    size_t amplitude_count;
};
VANTREL3_GPU_NS_END
} // namespace QCuda

VANTREL3_GPU_NS_BEGIN

class DeviceQPU {
public:
    using matrix_type = std::vector<std::complex<double>>;

    // Counts the devices; throws the runtime's text when that fails (no
    // driver, no device). Nothing is attached or reserved yet.
    DeviceQPU();
    virtual ~DeviceQPU();
    DeviceQPU(const DeviceQPU&) = delete;
    DeviceQPU& operator=(const DeviceQPU&) = delete;

    int device_count();

    // Prepares an n-qubit |0...0> (empty state) or the given amplitudes,
    // which must number 2^m (m >= 1) and have unit norm; returns true once
    // the functors are ready.
    bool init_state(size_t n, const matrix_type& state);

    // One gate on every device: qubits are the controls followed by the
    // last target_count entries, the targets.
    void exec_gate(Vantrel3::GateType type, const matrix_type& matrix, const std::vector<size_t>& qubits,
                   size_t target_count, bool dagger);
    // A matrix on `targets` with controls; `controls` ends with the targets.
    void exec_gate(Vantrel3::GateType type, const matrix_type& matrix, const std::vector<size_t>& targets,
                   const std::vector<size_t>& controls, bool dagger);

    // The back-end contract's entry: a body on targets in the roles it reads
    // (checked above: distinct, inside the state), the controls as a mask,
    // and a row-major matrix in the body's convention (none for the bodies
    // that read none).
    void exec_kernel(QCuda::kernel_kind kind, const std::vector<size_t>& targets, uint64_t control_mask, const matrix_type& matrix);
    // n qubits, every amplitude 0.
    void set_zero(size_t n);
    // Loads 2^m amplitudes as they are (no norm check: accumulators).
    void load(const matrix_type& amplitudes);
    double squared_norm();
    // Makes this state a copy of `other`'s: device to device when both are
    // laid out alike, through the host otherwise.
    void copy_state_from(DeviceQPU& other);
    bool has_state() const { return !device_states.empty(); }

    bool qubit_measure(size_t q);
    void reset(size_t q);
    // Probabilities of the 2^k outcomes of the listed qubits (the first
    // listed qubit is bit 0 of an outcome); probs is overwritten.
    void probs_measure(const std::vector<size_t>& qubits, std::vector<double>& probs);
    void get_qstate(matrix_type& out);

    size_t qubits() const { return qubit_num; }
    std::vector<QCuda::chunk_info> chunk_layout() const;
    // The devices this manager holds in the shared table, in chunk order.
    const std::vector<int>& reserved_devices() const { return m_reserved; }

    // Free memory left on every device (bytes); settable for tests.
    size_t memory_reserve = 314572800;
    // Most amplitudes one device takes (to split a state that would fit one).
    size_t max_device_amplitudes = SIZE_MAX;

private:
    // Devices, buffers and functors for m qubits, every amplitude 0.
    void prepare(size_t m);
    void write_amplitudes(const matrix_type& amplitudes);
    bool device_data_alloc(size_t n);
    void device_data_unalloc();
    void device_data_init();
    bool init();
    void device_links();
    void device_unlink();
    void release_reservations();
    void check_gate(const matrix_type& matrix, const std::vector<size_t>& all_qubits, size_t target_count,
                    bool check_matrix) const;
    void synchronize_all();

    size_t qubit_num = 0;
    size_t qubit_buffer_size = 64;
    size_t matrix_buffer_size = 1024;
    bool functors_ready = false;
    int device_num = 0;
    size_t amplitude_num = 0;
    std::vector<QCuda::device_state*> device_states;
    std::vector<QCuda::device_status> device_statuses;
    std::vector<int> m_reserved;                      // ids held in the table, one hold each
    std::vector<std::pair<int, int>> m_linked;        // peer links this manager enabled
    bool m_attached = false;
};

VANTREL3_GPU_NS_END
