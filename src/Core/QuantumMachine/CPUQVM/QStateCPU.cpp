#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/Utilities/Tools.h"

#include <bit>

namespace Vantrel3 {

namespace K = CPUKernels;

namespace {

using cvec = std::vector<std::complex<double>>;

// States are indexed with 64-bit integers; 2^n must also fit a vector.
constexpr size_t kMaxQubits = 62;

std::complex<double> conj_of(std::complex<double> z) { return {z.real(), -z.imag()}; }

// Conjugate transpose of a d x d row-major matrix, in place (d*d == m.size()).
void adjoint_square(cvec& m, size_t d) {
    for (auto& z : m) z = conj_of(z);
    for (size_t r = 0; r + 1 < d; ++r)
        for (size_t c = r + 1; c < d; ++c) std::swap(m[r * d + c], m[c * d + r]);
}

} // namespace

void conjugate_transpose_in_place(std::vector<std::complex<double>>& matrix, bool dagger) {
    if (!dagger || matrix.empty()) return;
    const size_t n = matrix.size();
    const size_t d = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
    if (d * d != n) throw std::runtime_error("Matrix size is not a perfect square.");
    adjoint_square(matrix, d);
}

// ---------------------------------------------------------------- basics

template <class T> QStateCPU<T>::QStateCPU() = default;
template <class T> QStateCPU<T>::QStateCPU(size_t n) : m_qubits_num(n) {}

template <class T> std::vector<std::complex<double>> QStateCPU<T>::get_state_vector() {
    if constexpr (std::is_same_v<T, double>) {
        return std::move(m_state);
    } else {
        std::vector<std::complex<double>> out(m_state.size());
        for (size_t i = 0; i < m_state.size(); ++i) out[i] = {m_state[i].real(), m_state[i].imag()};
        return out;
    }
}

template <class T> std::vector<std::complex<T>> QStateCPU<T>::convert(const gate_matrix& m) const {
    if constexpr (std::is_same_v<T, double>) {
        return m;
    } else {
        std::vector<std::complex<float>> out(m.size());
        K::narrow(out.data(), m.data(), m.size());
        return out;
    }
}

template <class T> typename QStateCPU<T>::gate_matrix QStateCPU<T>::vectorize_matrix(const gate_matrix& m) {
    const size_t d = static_cast<size_t>(std::sqrt(static_cast<double>(m.size())));
    gate_matrix out(m.size());
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j) out[i * d + j] = m[j * d + i];
    return out;
}

template <class T> int QStateCPU<T>::_omp_thread_num(size_t n) { return K::threads_for(n); }

namespace {
uint64_t insert_one(uint64_t i, uint64_t q) {
    if (q >= 64) return i;  // a zero above bit 63 leaves the index as it is
    const uint64_t low = (uint64_t(1) << q) - 1;
    return (i & low) | ((i & ~low) << 1);
}
uint64_t insert_sorted(uint64_t i, const size_t* q, size_t count) {
    for (size_t j = 0; j < count; ++j) i = insert_one(i, q[j]);
    return i;
}
} // namespace

template <class T> long QStateCPU<T>::_insert(long i, size_t q) {
    const uint64_t v = static_cast<uint64_t>(i);
    if (q < 64 && v < (uint64_t(1) << q)) return i;
    return static_cast<long>(insert_one(v, q));
}
template <class T> long QStateCPU<T>::_insert(long i, size_t a, size_t b) {
    const size_t q[2] = {std::min(a, b), std::max(a, b)};
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), q, 2));
}
template <class T> long QStateCPU<T>::_insert(long i, size_t q0, size_t q1, size_t q2) {
    const size_t q[3] = {q0, q1, q2};
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), q, 3));
}
template <class T> long QStateCPU<T>::_insert(long i, size_t q0, size_t q1, size_t q2, size_t q3) {
    const size_t q[4] = {q0, q1, q2, q3};
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), q, 4));
}
template <class T> long QStateCPU<T>::_insert(long i, size_t q0, size_t q1, size_t q2, size_t q3, size_t q4) {
    const size_t q[5] = {q0, q1, q2, q3, q4};
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), q, 5));
}
template <class T> long QStateCPU<T>::_insert(long i, std::vector<size_t>& qubits) {
    std::sort(qubits.begin(), qubits.end());
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), qubits.data(), qubits.size()));
}
template <class T> long QStateCPU<T>::_insert(std::vector<size_t>& qubits, int count, long i) {
    const size_t c = count < 0 ? 0 : std::min(static_cast<size_t>(count), qubits.size());
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), qubits.data(), c));
}

template <class T> void QStateCPU<T>::_verify_state(const std::vector<std::complex<double>>& v) {
    const double sum = K::squared_norm_parallel(v.data(), v.size());
    if (std::abs(1.0 - sum) > 1e-10) throw std::runtime_error("Error: init_state state.");
}

// ---------------------------------------------------------------- checks

template <class T> uint64_t QStateCPU<T>::dim_checked_(const char* function) const {
    if (m_qubits_num > kMaxQubits || m_state.size() != (size_t(1) << m_qubits_num))
        VANTREL3_THROW_IN(function, "the state holds " << m_state.size() << " amplitudes, not 2^" << m_qubits_num
                                                       << "; initialise it first");
    return m_state.size();
}

template <class T> void QStateCPU<T>::check_qubit_(size_t q, const char* function) const {
    if (q >= m_qubits_num)
        VANTREL3_THROW_IN(function, "qubit " << q << " is out of range for " << m_qubits_num << " qubits");
}

template <class T>
uint64_t QStateCPU<T>::control_mask_(const std::vector<size_t>& controls, const char* function) const {
    uint64_t mask = 0;
    for (size_t c : controls) {
        if (c >= m_qubits_num)
            VANTREL3_THROW_IN(function, "control qubit " << c << " is out of range for " << m_qubits_num << " qubits");
        mask |= uint64_t(1) << c;
    }
    return mask;
}

template <class T> void QStateCPU<T>::check_pair_(size_t q0, size_t q1, const char* function) const {
    check_qubit_(q0, function);
    check_qubit_(q1, function);
    if (q0 == q1) VANTREL3_THROW_IN(function, "the two qubits of a two-qubit gate are both " << q0);
}

template <class T> void QStateCPU<T>::check_matrix_(const gate_matrix& m, size_t entries, const char* function) {
    if (m.size() != entries)
        VANTREL3_THROW_IN(function, "gate matrix has " << m.size() << " entries, expected " << entries);
}

template <class T> void QStateCPU<T>::check_targets_(const std::vector<size_t>& targets, const char* function) const {
    if (targets.empty()) VANTREL3_THROW_IN(function, "a gate needs at least one target qubit");
    std::vector<size_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    for (size_t j = 0; j < sorted.size(); ++j) {
        check_qubit_(sorted[j], function);
        if (j && sorted[j] == sorted[j - 1]) VANTREL3_THROW_IN(function, "repeated target qubit " << sorted[j]);
    }
}

template <class T>
std::vector<std::complex<T>> QStateCPU<T>::private_matrix_(const gate_matrix& m, bool dagger) const {
    if (!dagger) return convert(m);
    gate_matrix copy = m;
    adjoint_square(copy, static_cast<size_t>(std::sqrt(static_cast<double>(m.size()))));
    return convert(copy);
}

// ---------------------------------------------------------------- one qubit

namespace {
const std::vector<size_t> kNoControls;
}

template <class T>
void QStateCPU<T>::apply_single_gate(size_t q, gate_matrix& matrix, bool dagger, GateType type) {
    apply_single_gate_with_control(q, kNoControls, matrix, dagger, type);
}

template <class T>
void QStateCPU<T>::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls,
                                                  gate_matrix& matrix, bool dagger, GateType type) {
    const char* fn = controls.empty() ? "apply_single_gate" : "apply_single_gate_with_control";
    dim_checked_(fn);
    check_qubit_(q, fn);
    control_mask_(controls, fn);
    if (m_calc_unitary) {
        // The held matrix is multiplied on the right, so every gate acts through its transpose.
        check_matrix_(matrix, 4, fn);
        matrix = vectorize_matrix(matrix);
        _single_qubit_normal_unitary(q, controls, matrix, dagger);
        return;
    }
    // The kind's kernel comes from the one mapping of the gate preparation
    // (the gate table); unknown kinds throw there, before anything changes.
    switch (gate_kernel(type, 1)) {
    case GateKernel::PauliX: _X(q, controls); return;
    case GateKernel::PauliY: _Y(q, controls); return;
    case GateKernel::PauliZ: _Z(q, controls); return;
    case GateKernel::Hadamard: _H(q, matrix, controls); return;
    case GateKernel::PhaseS: _S(q, dagger, controls); return;
    case GateKernel::Phase: _U1(q, matrix, dagger, controls); return;
    case GateKernel::Diagonal: _RZ(q, matrix, dagger, controls); return;
    case GateKernel::Dense: _single_qubit_normal_unitary(q, controls, matrix, dagger); return;
    case GateKernel::Identity: return;
    default: throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
    }
}

template <class T> void QStateCPU<T>::_X(size_t q) { _X(q, kNoControls); }
template <class T> void QStateCPU<T>::_X(size_t q, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_X");
    check_qubit_(q, "_X");
    K::pauli_x<T>(q, control_mask_(controls, "_X"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_Y(size_t q) { _Y(q, kNoControls); }
template <class T> void QStateCPU<T>::_Y(size_t q, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_Y");
    check_qubit_(q, "_Y");
    K::pauli_y<T>(q, control_mask_(controls, "_Y"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_Z(size_t q) { _Z(q, kNoControls); }
template <class T> void QStateCPU<T>::_Z(size_t q, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_Z");
    check_qubit_(q, "_Z");
    K::pauli_z<T>(q, control_mask_(controls, "_Z"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_S(size_t q, bool dagger) { _S(q, dagger, kNoControls); }
template <class T> void QStateCPU<T>::_S(size_t q, bool dagger, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_S");
    check_qubit_(q, "_S");
    K::phase_s<T>(q, dagger, control_mask_(controls, "_S"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_H(size_t q, gate_matrix& matrix) { _H(q, matrix, kNoControls); }
template <class T> void QStateCPU<T>::_H(size_t q, gate_matrix&, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_H");
    check_qubit_(q, "_H");
    K::hadamard<T>(q, control_mask_(controls, "_H"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_U1(size_t q, gate_matrix& matrix, bool dagger) {
    _U1(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_U1(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_U1");
    check_qubit_(q, "_U1");
    const uint64_t mask = control_mask_(controls, "_U1");
    check_matrix_(matrix, 4, "_U1");
    if (dagger) matrix[3] = conj_of(matrix[3]);
    const auto m = convert(matrix);
    K::phase_one<T>(q, m[3], mask, m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_P(size_t q, gate_matrix& matrix, bool dagger) {
    _U1(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_P(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    _U1(q, matrix, dagger, controls);
}
template <class T> void QStateCPU<T>::_RZ(size_t q, gate_matrix& matrix, bool dagger) {
    _RZ(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_RZ(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_RZ");
    check_qubit_(q, "_RZ");
    const uint64_t mask = control_mask_(controls, "_RZ");
    check_matrix_(matrix, 4, "_RZ");
    if (dagger) {
        matrix[0] = conj_of(matrix[0]);
        matrix[3] = conj_of(matrix[3]);
    }
    const auto m = convert(matrix);
    K::diagonal_one<T>(q, m[0], m[3], mask, m_state.data(), dim);
}
template <class T> void QStateCPU<T>::U1(size_t q, double angle, bool dagger) {
    gate_matrix m = {1.0, 0.0, 0.0, std::complex<double>(std::cos(angle), std::sin(angle))};
    _U1(q, m, dagger);
}
template <class T> void QStateCPU<T>::P(size_t q, double angle, bool dagger) { U1(q, angle, dagger); }

template <class T> void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, gate_matrix& matrix, bool dagger) {
    _single_qubit_normal_unitary(q, kNoControls, matrix, dagger);
}
template <class T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                                bool dagger) {
    const char* fn = "_single_qubit_normal_unitary";
    const uint64_t dim = dim_checked_(fn);
    check_qubit_(q, fn);
    const uint64_t mask = control_mask_(controls, fn);
    check_matrix_(matrix, 4, fn);
    if (dagger) adjoint_square(matrix, 2);
    const auto m = convert(matrix);
    K::matrix_one<T>(q, m.data(), mask, m_state.data(), dim);
}

// ---------------------------------------------------------------- two qubits

template <class T>
void QStateCPU<T>::apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, GateType type) {
    apply_double_gate_with_control(q0, q1, kNoControls, matrix, dagger, type);
}

template <class T>
void QStateCPU<T>::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                  gate_matrix& matrix, bool dagger, GateType type) {
    const char* fn = controls.empty() ? "apply_double_gate" : "apply_double_gate_with_control";
    dim_checked_(fn);
    check_pair_(q0, q1, fn);
    control_mask_(controls, fn);
    if (m_calc_unitary) {
        if (type == GateType::CNOT) {
            _CNOT(q0, q1, controls);
            return;
        }
        check_matrix_(matrix, 16, fn);
        matrix = vectorize_matrix(matrix);
        _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger);
        return;
    }
    switch (gate_kernel(type, 2)) {
    case GateKernel::CNOT: _CNOT(q0, q1, controls); return;
    case GateKernel::CZ: _CZ(q0, q1, controls); return;
    case GateKernel::Swap: _SWAP(q0, q1, controls); return;
    case GateKernel::ControlledBlock: _CU(q0, q1, matrix, dagger, controls); return;
    case GateKernel::ControlledPhase: _CP(q0, q1, matrix, dagger, controls); return;
    case GateKernel::Exchange: _iSWAP(q0, q1, matrix, dagger, controls); return;
    case GateKernel::MiddleBlock: _iSWAP_theta(q0, q1, matrix, dagger, controls); return;
    case GateKernel::Dense: _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger); return;
    default: throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
    }
}

template <class T> void QStateCPU<T>::_CNOT(size_t q0, size_t q1) { _CNOT(q0, q1, kNoControls); }
template <class T> void QStateCPU<T>::_CNOT(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_CNOT");
    check_pair_(q0, q1, "_CNOT");
    K::cnot<T>(q0, q1, control_mask_(controls, "_CNOT"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_CZ(size_t q0, size_t q1) { _CZ(q0, q1, kNoControls); }
template <class T> void QStateCPU<T>::_CZ(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_CZ");
    check_pair_(q0, q1, "_CZ");
    K::cz<T>(q0, q1, control_mask_(controls, "_CZ"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_SWAP(size_t q0, size_t q1) { _SWAP(q0, q1, kNoControls); }
template <class T> void QStateCPU<T>::_SWAP(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_SWAP");
    check_pair_(q0, q1, "_SWAP");
    K::swap_qubits<T>(q0, q1, control_mask_(controls, "_SWAP"), m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_CP");
    check_pair_(q0, q1, "_CP");
    const uint64_t mask = control_mask_(controls, "_CP");
    check_matrix_(matrix, 16, "_CP");
    if (dagger) matrix[15] = conj_of(matrix[15]);
    const auto m = convert(matrix);
    K::phase_both<T>(q0, q1, m[15], mask, m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    _CP(q0, q1, matrix, dagger, controls);
}
template <class T> void QStateCPU<T>::_CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CU(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_CU");
    check_pair_(q0, q1, "_CU");
    const uint64_t mask = control_mask_(controls, "_CU");
    check_matrix_(matrix, 16, "_CU");
    if (dagger) {
        matrix[10] = conj_of(matrix[10]);
        matrix[15] = conj_of(matrix[15]);
        const auto m23 = matrix[11], m32 = matrix[14];
        matrix[11] = conj_of(m32);
        matrix[14] = conj_of(m23);
    }
    const auto m = convert(matrix);
    const std::complex<T> block[4] = {m[10], m[11], m[14], m[15]};
    K::controlled_block<T>(q0, q1, block, mask, m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _iSWAP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger,
                          const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_iSWAP");
    check_pair_(q0, q1, "_iSWAP");
    const uint64_t mask = control_mask_(controls, "_iSWAP");
    check_matrix_(matrix, 16, "_iSWAP");
    if (dagger) matrix[6] = matrix[9] = std::complex<double>(0.0, -1.0);
    const auto m = convert(matrix);
    K::exchange_with_phases<T>(q0, q1, m[6], m[9], mask, m_state.data(), dim);
}
template <class T> void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _iSWAP_theta(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger,
                                const std::vector<size_t>& controls) {
    const uint64_t dim = dim_checked_("_iSWAP_theta");
    check_pair_(q0, q1, "_iSWAP_theta");
    const uint64_t mask = control_mask_(controls, "_iSWAP_theta");
    check_matrix_(matrix, 16, "_iSWAP_theta");
    if (dagger) {
        matrix[6] = conj_of(matrix[6]);
        matrix[9] = conj_of(matrix[9]);
    }
    const auto m = convert(matrix);
    const std::complex<T> block[4] = {m[5], m[6], m[9], m[10]};
    K::middle_block<T>(q0, q1, block, mask, m_state.data(), dim);
}

template <class T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _double_qubit_normal_unitary(q0, q1, kNoControls, matrix, dagger);
}
template <class T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                gate_matrix& matrix, bool dagger) {
    const char* fn = "_double_qubit_normal_unitary";
    const uint64_t dim = dim_checked_(fn);
    check_pair_(q0, q1, fn);
    const uint64_t mask = control_mask_(controls, fn);
    check_matrix_(matrix, 16, fn);
    if (dagger) adjoint_square(matrix, 4);
    const auto m = convert(matrix);
    K::matrix_two<T>(q0, q1, m.data(), mask, m_state.data(), dim);
}

// ---------------------------------------------------------------- k qubits

namespace {
// Rewrites a matrix whose index bit a belongs to targets[a] so that bit j
// belongs to the j-th smallest target, and sorts the list.
void to_ascending_order(std::vector<size_t>& targets, cvec& matrix) {
    if (std::is_sorted(targets.begin(), targets.end())) return;
    const size_t k = targets.size();
    std::vector<size_t> order(k);  // order[j]: position in the caller's list of the j-th smallest
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    const size_t D = size_t(1) << k;
    std::vector<size_t> from(D);  // sorted index -> caller's index
    for (size_t L = 0; L < D; ++L) {
        size_t o = 0;
        for (size_t j = 0; j < k; ++j)
            if ((L >> j) & 1u) o |= size_t(1) << order[j];
        from[L] = o;
    }
    cvec out(matrix.size());
    for (size_t r = 0; r < D; ++r)
        for (size_t c = 0; c < D; ++c) out[r * D + c] = matrix[from[r] * D + from[c]];
    matrix.swap(out);
    std::sort(targets.begin(), targets.end());
}
} // namespace

template <class T>
void QStateCPU<T>::apply_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger) {
    const char* fn = "apply_gate";
    dim_checked_(fn);
    check_targets_(targets, fn);
    if (targets.size() > 31) VANTREL3_THROW_IN(fn, "a dense matrix over " << targets.size() << " qubits is too large");
    const size_t k = targets.size();
    check_matrix_(matrix, size_t(1) << (2 * k), fn);
    if (m_calc_unitary) matrix = vectorize_matrix(matrix);
    to_ascending_order(targets, matrix);
    if (k >= 3 && k <= 5) {
        if (detail::avx2_kernels_enabled()) {
            avx2_gate_(targets, matrix, dagger);
            return;
        }
        fixed_gate_(unsigned(k), targets, matrix, dagger, kNoControls, fn);
        return;
    }
    generic_gate_(targets, matrix, dagger, 0);
}

template <class T>
void QStateCPU<T>::apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                      gate_matrix& matrix, bool dagger) {
    const char* fn = "apply_control_gate";
    dim_checked_(fn);
    check_targets_(targets, fn);
    if (targets.size() > 31) VANTREL3_THROW_IN(fn, "a dense matrix over " << targets.size() << " qubits is too large");
    const uint64_t mask = control_mask_(controls, fn);
    const size_t k = targets.size();
    check_matrix_(matrix, size_t(1) << (2 * k), fn);
    if (m_calc_unitary) matrix = vectorize_matrix(matrix);
    to_ascending_order(targets, matrix);
    if (k >= 3 && k <= 5) {
        fixed_gate_(unsigned(k), targets, matrix, dagger, controls, fn);
        return;
    }
    generic_gate_(targets, matrix, dagger, mask);
}

template <class T> void QStateCPU<T>::avx2_gate_(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger) {
    conjugate_transpose_in_place(matrix, dagger);
    using Avx = CPUAvx2<std::vector<std::complex<T>>, T>;
    switch (targets.size()) {
    case 3: Avx::_three_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, kNoControls); break;
    case 4: Avx::_four_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, kNoControls); break;
    default: Avx::_five_qubit_gate_simd(m_state, targets, matrix, dagger, m_qubits_num, kNoControls); break;
    }
}

template <class T>
void QStateCPU<T>::fixed_gate_(unsigned k, std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                               const std::vector<size_t>& controls, const char* function) {
    const uint64_t dim = dim_checked_(function);
    if (targets.size() != k) VANTREL3_THROW_IN(function, "expected " << k << " target qubits, got " << targets.size());
    check_targets_(targets, function);
    const uint64_t mask = control_mask_(controls, function);
    check_matrix_(matrix, size_t(1) << (2 * k), function);
    std::sort(targets.begin(), targets.end());
    const auto m = private_matrix_(matrix, dagger);
    std::vector<uint64_t> t(targets.begin(), targets.end());
    K::matrix_k<T>(t.data(), k, m.data(), mask, m_state.data(), dim);
}

template <class T>
void QStateCPU<T>::generic_gate_(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger, uint64_t cmask) {
    std::sort(targets.begin(), targets.end());
    const auto m = private_matrix_(matrix, dagger);
    std::vector<uint64_t> t(targets.begin(), targets.end());
    K::matrix_k<T>(t.data(), unsigned(t.size()), m.data(), cmask, m_state.data(), m_state.size());
}

template <class T>
void QStateCPU<T>::_three_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                                     const std::vector<size_t>& controls) {
    fixed_gate_(3, targets, matrix, dagger, controls, "_three_qubit_gate");
}
template <class T>
void QStateCPU<T>::_four_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
    fixed_gate_(4, targets, matrix, dagger, controls, "_four_qubit_gate");
}
template <class T>
void QStateCPU<T>::_five_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                                    const std::vector<size_t>& controls) {
    fixed_gate_(5, targets, matrix, dagger, controls, "_five_qubit_gate");
}

// ---------------------------------------------------------------- unitary accumulation

template <class T> void QStateCPU<T>::single_qubit_gate_fusion(size_t q, gate_matrix& matrix) {
    const char* fn = "single_qubit_gate_fusion";
    const uint64_t dim = dim_checked_(fn);
    check_qubit_(q, fn);
    check_matrix_(matrix, 4, fn);
    const auto m = convert(vectorize_matrix(matrix));
    K::matrix_one<T>(q, m.data(), 0, m_state.data(), dim);
}

template <class T> void QStateCPU<T>::double_qubit_gate_fusion(size_t a, size_t b, gate_matrix& matrix) {
    const char* fn = "double_qubit_gate_fusion";
    const uint64_t dim = dim_checked_(fn);
    check_pair_(a, b, fn);
    check_matrix_(matrix, 16, fn);
    const auto m = convert(vectorize_matrix(matrix));
    K::matrix_two<T>(a, b, m.data(), 0, m_state.data(), dim);
}

template <class T> void QStateCPU<T>::triple_qubit_gate_fusion(size_t a, size_t b, gate_matrix& matrix) {
    if (b < a) std::swap(a, b);
    double_qubit_gate_fusion(a, b, matrix);
}

// ---------------------------------------------------------------- initialisation

template <class T> void QStateCPU<T>::init_state() {
    if (!m_holding_init_state) {
        if (m_qubits_num > kMaxQubits) VANTREL3_THROW("too many qubits: " << m_qubits_num);
        m_state.assign(size_t(1) << m_qubits_num, std::complex<T>(0));
        m_state[0] = std::complex<T>(1);
        return;
    }
    const size_t s = m_init_state.size();
    if (s == 0 || (s & (s - 1)) != 0) VANTREL3_THROW("the held initial state has " << s << " amplitudes");
    const size_t q = static_cast<size_t>(std::log2(static_cast<double>(s)));
    if (q < m_qubits_num) VANTREL3_THROW("init_state qubits num error.");
    m_state.resize(s);
    m_qubits_num = q;
    K::copy_amplitudes<T>(m_state.data(), m_init_state.data(), s);
}

template <class T> void QStateCPU<T>::init_state(size_t n, const std::vector<std::complex<double>>& state) {
    if (n > kMaxQubits) VANTREL3_THROW("too many qubits: " << n);
    const size_t dim = size_t(1) << n;
    // A state of the wrong length is refused before any field changes, so the
    // held state and the qubit count stay as they were.
    if (!state.empty() && state.size() != dim) throw std::runtime_error("Error: init_state size.");
    if (state.empty()) {
        m_state.assign(dim, std::complex<T>(0));
        m_state[0] = std::complex<T>(1);
        m_qubits_num = n;
        m_holding_init_state = false;
        return;
    }
    std::vector<std::complex<T>> held = convert(state);
    std::vector<std::complex<T>> current(dim);
    K::copy_amplitudes<T>(current.data(), held.data(), dim);
    m_init_state = std::move(held);
    m_state = std::move(current);
    m_qubits_num = n;
    m_holding_init_state = true;
}

template <class T>
void QStateCPU<T>::init_matrix_state(size_t n, const std::vector<std::complex<double>>& state) {
    if (!state.empty()) return;
    if (n > kMaxQubits) VANTREL3_THROW("too many qubits: " << n);
    m_qubits_num = n;
    m_state.assign(size_t(1) << n, std::complex<T>(0));
    const int d = static_cast<int>(std::sqrt(std::pow(2.0, static_cast<double>(n))));
    for (int i = 0; i < d; ++i) m_state[size_t(i) * size_t(d + 1)] = std::complex<T>(1);
}

// ---------------------------------------------------------------- measurement

template <class T> bool QStateCPU<T>::apply_measure(size_t q) {
    const uint64_t dim = dim_checked_("apply_measure");
    check_qubit_(q, "apply_measure");
    const double p0 = K::weight_of_zero<T>(q, m_state.data(), dim);
    const double r = random_generator19937(0.0, 1.0);
    // A certain outcome (p0 exactly 0 or 1) is taken as such whatever the draw,
    // so the collapse never divides by zero.
    bool outcome;
    if (p0 <= 0.0)
        outcome = true;
    else if (p0 >= 1.0)
        outcome = false;
    else
        outcome = p0 < r;
    const double scale = outcome ? 1.0 / std::sqrt(1.0 - p0) : 1.0 / std::sqrt(p0);
    K::collapse<T>(q, outcome, static_cast<T>(scale), m_state.data(), dim);
    return outcome;
}

template <class T> std::vector<size_t> QStateCPU<T>::apply_measure(std::vector<size_t> qubits) {
    for (size_t q : qubits) check_qubit_(q, "apply_measure");
    std::vector<size_t> out;
    out.reserve(qubits.size());
    for (size_t q : qubits) out.push_back(apply_measure(q) ? 1 : 0);
    return out;
}

template <class T> void QStateCPU<T>::reset(size_t q) {
    if (apply_measure(q)) _X(q);
}

template <class T> void QStateCPU<T>::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    const uint64_t dim = dim_checked_("pmeasure");
    for (size_t q : qubits) check_qubit_(q, "pmeasure");
    if (qubits.size() > m_qubits_num)
        VANTREL3_THROW("a table over " << qubits.size() << " qubits is larger than the state of " << m_qubits_num);
    probs.resize(size_t(1) << qubits.size(), 0.0);
    std::vector<uint64_t> q(qubits.begin(), qubits.end());
    K::outcome_table<T>(q.data(), unsigned(q.size()), probs.data(), m_state.data(), dim);
}

template <class T>
std::vector<double> QStateCPU<T>::branch_weights(const std::vector<size_t>& qubits,
                                                 const std::vector<gate_matrix>& matrices) const {
    const size_t k = qubits.size();
    if (k == 0 || k > K::kMaxRdmQubits || m_state.size() < (size_t(1) << k)) return {};
    const size_t d = size_t(1) << k;
    std::vector<uint64_t> q(qubits.begin(), qubits.end());
    std::vector<std::complex<double>> rho(d * d);
    K::reduced_density_matrix<T>(q.data(), unsigned(k), m_state.data(), m_state.size(), rho.data());
    std::vector<double> weights;
    weights.reserve(matrices.size());
    for (const auto& m : matrices) weights.push_back(K::branch_weight(m.data(), rho.data(), d));
    return weights;
}

template <class T> double QStateCPU<T>::get_expectation_value(std::vector<size_t> qubits, gate_matrix& matrix) {
    if (qubits.size() != 1 && qubits.size() != 2) VANTREL3_THROW("get_expectation_value error");
    if (!m_calc_unitary) {
        // The checks of the gate entries a copy would run, then the weight
        // from the reduced density matrix: no copy of the state.
        if (qubits.size() == 1) {
            dim_checked_("apply_single_gate");
            check_qubit_(qubits[0], "apply_single_gate");
            check_matrix_(matrix, 4, "_single_qubit_normal_unitary");
        } else {
            dim_checked_("apply_double_gate");
            check_pair_(qubits[0], qubits[1], "apply_double_gate");
            check_matrix_(matrix, 16, "_double_qubit_normal_unitary");
        }
        return branch_weights(qubits, {matrix}).at(0);
    }
    QStateCPU<T> copy(*this);
    if (qubits.size() == 1)
        copy.apply_single_gate(qubits[0], matrix, false, GateType::U4);
    else
        copy.apply_double_gate(qubits[0], qubits[1], matrix, false, GateType::ORACLE);
    return K::squared_norm_serial<T>(copy.m_state.data(), copy.m_state.size());
}

// ---------------------------------------------------------------- the back-end contract

template <class T> size_t QStateCPU<T>::held_qubits() const {
    return m_state.empty() ? 0 : static_cast<size_t>(std::bit_width(m_state.size()) - 1);
}

template <class T> void QStateCPU<T>::restart(size_t n) {
    m_qubits_num = n;
    init_state();
}

template <class T> void QStateCPU<T>::set_zero(size_t n) {
    if (n > kMaxQubits) VANTREL3_THROW("too many qubits: " << n);
    m_qubits_num = n;
    m_state.assign(size_t(1) << n, std::complex<T>(0));
}

template <class T> void QStateCPU<T>::apply(const PreparedGate<T>& g) {
    using F = GateKernel;
    std::complex<T>* s = m_state.data();
    const uint64_t dim = m_state.size();
    const uint64_t cm = g.control_mask;
    const uint64_t q = g.qubits[0];
    if (g.kernel == F::NoKernel) VANTREL3_THROW("a prepared gate without a kernel");
    if (m_calc_unitary && g.kernel != F::Identity) {
        // The held matrix is multiplied on the right, so every gate acts through its transpose.
        const auto m = dense_matrix(g);
        const size_t d = size_t(1) << g.k;
        std::vector<std::complex<T>> t(m.size());
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c) t[r * d + c] = m[c * d + r];
        if (g.k == 1) K::matrix_one<T>(q, t.data(), cm, s, dim);
        else if (g.k == 2) K::matrix_two<T>(g.qubits[0], g.qubits[1], t.data(), cm, s, dim);
        else {
            std::vector<uint64_t> tq(g.qubits.begin(), g.qubits.begin() + g.k);
            K::matrix_k<T>(tq.data(), g.k, t.data(), cm, s, dim);
        }
        return;
    }
    // Two-qubit kernels take the gate's first target as `hi`; ki maps a kernel
    // member index (bit 1 = hi, bit 0 = lo) to the index over sorted targets.
    uint64_t hi = 0, lo = 0;
    bool hi_is_upper = true;
    if (g.k == 2) {
        hi_is_upper = g.order[1] == 0;
        hi = hi_is_upper ? g.qubits[1] : g.qubits[0];
        lo = hi_is_upper ? g.qubits[0] : g.qubits[1];
    }
    auto ki = [hi_is_upper](size_t local) { return hi_is_upper ? local : ((local & 1u) << 1) | (local >> 1); };
    auto at = [&](size_t r, size_t c) { return g.m[ki(r) * 4 + ki(c)]; };
    switch (g.kernel) {
    case F::NoKernel: case F::Identity: return;
    case F::PauliX: K::pauli_x<T>(q, cm, s, dim); return;
    case F::PauliY: K::pauli_y<T>(q, cm, s, dim); return;
    case F::PauliZ: K::pauli_z<T>(q, cm, s, dim); return;
    case F::Hadamard: K::hadamard<T>(q, cm, s, dim); return;
    case F::PhaseS: K::phase_s<T>(q, g.m[3].imag() < 0, cm, s, dim); return;
    case F::Phase: K::phase_one<T>(q, g.m[3], cm, s, dim); return;
    case F::Diagonal: K::diagonal_one<T>(q, g.m[0], g.m[3], cm, s, dim); return;
    case F::CNOT: K::cnot<T>(hi, lo, cm, s, dim); return;
    case F::CZ: K::cz<T>(hi, lo, cm, s, dim); return;
    case F::Swap: K::swap_qubits<T>(hi, lo, cm, s, dim); return;
    case F::ControlledPhase: K::phase_both<T>(hi, lo, g.m[15], cm, s, dim); return;
    case F::ControlledBlock: {
        const std::complex<T> block[4] = {at(2, 2), at(2, 3), at(3, 2), at(3, 3)};
        K::controlled_block<T>(hi, lo, block, cm, s, dim);
        return;
    }
    case F::Exchange: K::exchange_with_phases<T>(hi, lo, at(1, 2), at(2, 1), cm, s, dim); return;
    case F::MiddleBlock: {
        const std::complex<T> block[4] = {at(1, 1), at(1, 2), at(2, 1), at(2, 2)};
        K::middle_block<T>(hi, lo, block, cm, s, dim);
        return;
    }
    case F::DiagonalBlock: {
        const size_t d = size_t(1) << g.k;
        const std::complex<T>* m = g.matrix();
        std::vector<std::complex<T>> diag(d);
        for (size_t i = 0; i < d; ++i) diag[i] = m[i * (d + 1)];
        uint64_t tq[PreparedGate<T>::max_qubits];
        for (size_t j = 0; j < g.k; ++j) tq[j] = g.qubits[j];
        K::diagonal_k<T>(tq, g.k, diag.data(), cm, s, dim);
        return;
    }
    case F::Dense:
        if (g.k == 1) {
            K::matrix_one<T>(q, g.m.data(), cm, s, dim);
            return;
        }
        if (g.k == 2) {
            K::matrix_two<T>(g.qubits[0], g.qubits[1], g.m.data(), cm, s, dim);
            return;
        }
        break;
    }
    if (g.k >= 3 && g.k <= 5 && g.c == 0 && detail::avx2_kernels_enabled()) {
        std::vector<size_t> targets(g.qubits.begin(), g.qubits.begin() + g.k);
        gate_matrix wide(g.wide.size());
        for (size_t i = 0; i < wide.size(); ++i) wide[i] = {g.wide[i].real(), g.wide[i].imag()};
        avx2_gate_(targets, wide, false);
        return;
    }
    uint64_t tq[PreparedGate<T>::max_qubits];
    for (size_t j = 0; j < g.k; ++j) tq[j] = g.qubits[j];
    K::matrix_k<T>(tq, g.k, g.matrix(), cm, s, dim);
}

template <class T> double QStateCPU<T>::squared_norm() const {
    return K::squared_norm_serial<T>(m_state.data(), m_state.size());
}

namespace {
// (-i)^k.
std::complex<double> y_phase(uint32_t k) {
    switch (k % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, -1.0};
    case 2: return {-1.0, 0.0};
    default: return {0.0, 1.0};
    }
}
} // namespace

template <class T> double QStateCPU<T>::expectation(const PreparedPauliTerm& term) const {
    return (y_phase(term.y_count) * K::pauli_overlap<T>(term.x, term.z, 0, m_state.data(), m_state.data(),
                                                         m_state.size()))
        .real();
}

template <class T>
std::complex<double> QStateCPU<T>::pauli_inner(const QStateCPU& ket, const PreparedPauliTerm& term) const {
    if (ket.m_state.size() != m_state.size()) VANTREL3_THROW("states of " << m_state.size() << " and " << ket.m_state.size() << " amplitudes");
    return y_phase(term.y_count) *
           K::pauli_overlap<T>(term.x, term.z, term.projector, m_state.data(), ket.m_state.data(), m_state.size());
}

template <class T>
void QStateCPU<T>::add_pauli_term(const QStateCPU& in, const PreparedPauliTerm& term, std::complex<double> coef) {
    if (in.m_state.size() != m_state.size() || &in == this)
        VANTREL3_THROW("add_pauli_term needs two distinct states of one size");
    std::complex<double> p = coef;
    p *= y_phase(term.y_count);
    K::add_pauli<T>(term.x, term.z, term.projector, term.coefficient * p, in.m_state.data(), m_state.data(), m_state.size());
}

template <class T> std::complex<double> QStateCPU<T>::inner_product(const QStateCPU& other) const {
    if (other.m_state.size() != m_state.size()) VANTREL3_THROW("states of " << m_state.size() << " and " << other.m_state.size() << " amplitudes");
    return K::inner_product<T>(m_state.data(), other.m_state.data(), m_state.size());
}

template class QStateCPU<double>;
static_assert(StateBackend<QStateCPU<double>>);
template class QStateCPU<float>;
static_assert(StateBackend<QStateCPU<float>>);

} // namespace Vantrel3
