/*
 * Keeps a quantum state on the devices behind m_device and turns prepared gates into kernel
 * launches on it. The host side holds only the starting amplitudes a caller supplied, which
 * restart loads again; gates, measurements and resets change the device state alone. Pauli
 * operations pass a term's x and z to the device manager and fold the phase of its Y letters into
 * a scalar, so no kernel needs a Y case of its own.
 */
#include "GPU/QStateGPU.h"

#include <stdexcept>

#include "Core/Utilities/Tools.h"
#include "GPU/GPUGatesWrapper.h"

VANTREL3_GPU_NS_BEGIN

using Vantrel3::GateKernel;
using kind = QCuda::kernel_kind;

namespace {

// (-i)^k: the phase of k Y letters.
std::complex<double> y_phase(uint32_t k) {
    // The powers repeat with period four, so a table gives exact values with no rounding: k = 6
    // leaves 2 and yields -1.
    switch (k % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, -1.0};
    case 2: return {-1.0, 0.0};
    default: return {0.0, 1.0};
    }
}

// A 4x4 matrix over the sorted targets (bit j is the j-th smallest) in the
// named two-qubit bodies' convention: the gate's first target is bit 1.
QStateGPU::gate_matrix role_matrix(const Vantrel3::PreparedGate<double>& g) {
    QStateGPU::gate_matrix m(g.m.begin(), g.m.end());
    // The first target is already the larger qubit, hence bit 1, and the matrix fits as it stands.
    if (g.gate_target(0) == g.target(1)) return m;
    // Exchanges indices 1 and 2 and keeps 0 and 3. Rows and columns must move together: the
    // element at row 1, column 3 (m[7]) lands at row 2, column 3 (out[11]).
    auto swap_bits = [](size_t i) { return ((i & 1u) << 1) | ((i >> 1) & 1u); };
    QStateGPU::gate_matrix out(16);
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) out[swap_bits(r) * 4 + swap_bits(c)] = m[r * 4 + c];
    return out;
}

} // namespace

QStateGPU::QStateGPU() : m_device(std::make_unique<DeviceQPU>()) {}

QStateGPU::~QStateGPU() = default;

QStateGPU::QStateGPU(const QStateGPU& other)
    : m_host_state(other.m_host_state), m_qubit_num(other.m_qubit_num), m_user_state(other.m_user_state),
      m_device(std::make_unique<DeviceQPU>()) {
    // A source without a device state, or one that was moved from and has no m_device, yields a
    // copy that holds no device state either.
    if (other.m_device && other.m_device->has_state()) {
        // Allocate alike (a state of the same width), then copy on the devices.
        m_device->set_zero(other.m_device->qubits());
        m_device->copy_state_from(*other.m_device);
    }
}

QStateGPU& QStateGPU::operator=(const QStateGPU& other) {
    if (this != &other) {
        // Copying into a temporary first means that a failed allocation or transfer throws before
        // this object has changed.
        QStateGPU copy(other);
        *this = std::move(copy);
    }
    return *this;
}

QStateGPU::QStateGPU(QStateGPU&& other) noexcept = default;
QStateGPU& QStateGPU::operator=(QStateGPU&& other) noexcept = default;

size_t QStateGPU::held_qubits() const { return m_device && m_device->has_state() ? m_device->qubits() : 0; }

void QStateGPU::init_state(size_t n, const gate_matrix& amplitudes) {
    if (amplitudes.empty()) {
        m_device->init_state(n, {});
        m_qubit_num = n;
        m_user_state = false;
        m_host_state.clear();
        return;
    }
    // The width is tested first because shifting a 64-bit value by 64 or more is undefined. For n
    // = 3 exactly 8 amplitudes are accepted.
    if (n >= 64 || amplitudes.size() != (size_t(1) << n)) throw std::runtime_error("Error: init_state size.");
    // The device is loaded before the host fields change, so if it throws they still describe the
    // previous start.
    m_device->init_state(n, amplitudes);
    m_qubit_num = n;
    m_host_state = amplitudes;
    m_user_state = true;
}

// Leaves m_host_state and m_user_state alone, so a later restart still returns to the caller's
// amplitudes.
void QStateGPU::set_zero(size_t n) { m_device->set_zero(n); }

// With 8 amplitudes held, n = 2 passes (4 <= 8) and the whole held state is loaded, while n = 4
// throws (16 > 8).
void QStateGPU::restart(size_t n) {
    // A held state spans at least the run's qubits, as on the CPU.
    if (m_user_state && (size_t(1) << n) > m_host_state.size()) VANTREL3_THROW("init_state qubits num error.");
    if (m_user_state) m_device->init_state(0, m_host_state);
    else m_device->init_state(n, {});
}

void QStateGPU::apply(const Vantrel3::PreparedGate<double>& g) {
    const gate_matrix none;
    const std::vector<size_t> sorted(g.qubits.begin(), g.qubits.begin() + g.k);
    auto one = [&](kind k, bool matrix) {
        m_device->exec_kernel(k, sorted, g.control_mask, matrix ? gate_matrix(g.m.begin(), g.m.begin() + 4) : none);
    };
    // The named two-qubit bodies read the gate's first target as the control.
    const std::vector<size_t> roles =
        g.k == 2 ? std::vector<size_t>{g.gate_target(0), g.gate_target(1)} : std::vector<size_t>{};
    // Unlike the sorted list in one, the qubits go in role order here, so role_matrix must bring
    // the matrix into the same order.
    auto two = [&](kind k, bool matrix) {
        m_device->exec_kernel(k, roles, g.control_mask, matrix ? role_matrix(g) : none);
    };
    switch (g.kernel) {
    case GateKernel::Identity: return;
    case GateKernel::PauliX: return one(kind::x, false);
    case GateKernel::PauliY: return one(kind::y, false);
    case GateKernel::PauliZ: return one(kind::z, false);
    case GateKernel::Hadamard: return one(kind::h, false);
    // Both phase kinds share one body because the matrix carries the actual phase.
    case GateKernel::PhaseS:
    case GateKernel::Phase: return one(kind::u1, true);
    case GateKernel::Diagonal: return one(kind::rz, true);
    case GateKernel::CNOT: return two(kind::cnot, false);
    case GateKernel::CZ: return two(kind::cz, false);
    case GateKernel::Swap: return two(kind::swap, false);
    case GateKernel::ControlledPhase: return two(kind::cp, true);
    case GateKernel::ControlledBlock: return two(kind::cu, true);
    case GateKernel::Exchange: return two(kind::iswap, true);
    case GateKernel::MiddleBlock: return two(kind::iswap_theta, true);
    case GateKernel::DiagonalBlock:
    case GateKernel::Dense:
        // The dense matrix over the sorted targets: one body per width.
        if (g.k == 1) return one(kind::single, true);
        // Dense bodies take sorted targets, the order g.m is already in, so role_matrix must not
        // be applied here.
        if (g.k == 2)
            return m_device->exec_kernel(kind::double_gate, sorted, g.control_mask, gate_matrix(g.m.begin(), g.m.end()));
        {
            // A gate on k targets has 2^k rows and columns, so 2^(2k) entries: 64 for k = 3.
            const size_t entries = size_t(1) << (2 * g.k);
            const std::complex<double>* m = g.matrix();
            return m_device->exec_kernel(kind::oracle, sorted, g.control_mask, gate_matrix(m, m + entries));
        }
    case GateKernel::NoKernel: break;
    }
    throw std::runtime_error("gate type");
}

bool QStateGPU::apply_measure(size_t q, Vantrel3::SampleStream& stream) {
    // The draw is taken before the device is asked, as the other back ends
    // take it before they collapse: one draw per measurement either way.
    return m_device->qubit_measure(q, stream.uniform());
}

bool QStateGPU::apply_measure(size_t q) { return m_device->qubit_measure(q); }

void QStateGPU::apply_reset(size_t q) { m_device->reset(q); }

void QStateGPU::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    m_device->probs_measure(qubits, probs);
}

double QStateGPU::squared_norm() const { return m_device->squared_norm(); }

// A Pauli string is Hermitian, so its expectation is real and the dropped imaginary part is only
// rounding. The term's coefficient is not applied here.
double QStateGPU::expectation(const Vantrel3::PreparedPauliTerm& term) const {
    return (y_phase(term.y_count) * m_device->pauli_overlap(*m_device, term.x, term.z, 0)).real();
}

// Two different states can have a complex overlap, so unlike expectation this keeps both parts.
// The coefficient is again left out.
std::complex<double> QStateGPU::pauli_inner(const QStateGPU& ket, const Vantrel3::PreparedPauliTerm& term) const {
    return y_phase(term.y_count) * m_device->pauli_overlap(*ket.m_device, term.x, term.z, term.projector);
}

void QStateGPU::add_pauli_term(const QStateGPU& in, const Vantrel3::PreparedPauliTerm& term,
                               std::complex<double> coef) {
    // All scalars are merged into one factor: coefficient 2, coef 0.5 and a single Y give -i.
    m_device->add_pauli(*in.m_device, term.x, term.z, term.projector, term.coefficient * coef * y_phase(term.y_count));
}

std::complex<double> QStateGPU::inner_product(const QStateGPU& other) const {
    // With x and z both 0 the string is the identity, which leaves the plain inner product.
    return m_device->pauli_overlap(*other.m_device, 0, 0, 0);
}

std::vector<std::complex<double>> QStateGPU::get_state_vector() const {
    gate_matrix out;
    m_device->get_qstate(out);
    return out;
}

VANTREL3_GPU_NS_END
