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
#include <string>
#include <vector>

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

    // The gate entry: a body on targets in the roles it reads (checked above:
    // distinct, inside the state), the controls as a mask, and a row-major
    // matrix in the body's convention (none for the bodies that read none).
    void exec_kernel(QCuda::kernel_kind kind, const std::vector<size_t>& targets, uint64_t control_mask, const matrix_type& matrix);
    // Refuses a gate request before anything runs: no state, a target count
    // outside 1..5, a matrix of the wrong size (when checked), a repeated
    // qubit or one outside the state. `all_qubits` lists controls and targets.
    void check_gate(const matrix_type& matrix, const std::vector<size_t>& all_qubits, size_t target_count,
                    bool check_matrix) const;
    // n qubits, every amplitude 0.
    void set_zero(size_t n);
    // Loads 2^m amplitudes as they are (no norm check: accumulators).
    void load(const matrix_type& amplitudes);
    double squared_norm();
    // Makes this state a copy of `other`'s: device to device when both are
    // laid out alike, through the host otherwise.
    void copy_state_from(DeviceQPU& other);
    bool has_state() const { return !device_states.empty(); }

    // Measures qubit q against the uniform draw `u` in [0, 1) the caller took.
    bool qubit_measure(size_t q, double u);
    // The same for a direct call: `u` from a stream of its own, seeded from
    // the general engine.
    bool qubit_measure(size_t q);
    void reset(size_t q);
    // Probabilities of the 2^k outcomes of the listed qubits (the first
    // listed qubit is bit 0 of an outcome); probs is overwritten.
    void probs_measure(const std::vector<size_t>& qubits, std::vector<double>& probs);
    void get_qstate(matrix_type& out);

    // Pauli strings over the devices. (P v)_i = (-1)^popcount(i & z) v_(i ^ x),
    // restricted to the i ^ x that have every bit of `projector`; the phase of
    // the Y letters is the caller's. `other` may be laid out differently (or
    // be this state).
    // sum_i conj(a_i) (P other)_i.
    std::complex<double> pauli_overlap(DeviceQPU& other, uint64_t x, uint64_t z, uint64_t projector);
    // a_i += factor (P in)_i; `in` is another state of the same size.
    void add_pauli(DeviceQPU& in, uint64_t x, uint64_t z, uint64_t projector, std::complex<double> factor);
    // ||K psi||^2 for a 2^k x 2^k matrix K on the listed qubits (bit j of its
    // index is qubits[j]); the state is left as it is.
    double branch_weight(const std::vector<size_t>& qubits, const matrix_type& matrix);

    // Diagnostic print on standard output: the label, then every amplitude in
    // index order as "(re,im)", one a line. The vector is not read (it names
    // the device buffer a caller had in hand).
    void device_debug(const std::string& label);
    template <class DeviceVector> void device_debug(const std::string& label, DeviceVector&) { device_debug(label); }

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
    void synchronize_all();
    bool same_layout(const DeviceQPU& other) const;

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
