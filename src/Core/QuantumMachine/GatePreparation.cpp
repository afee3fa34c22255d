// Gate kinds to kernel families, and the preparation of gates for the back ends.
#include "Core/QuantumMachine/GatePreparation.h"

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

[[noreturn]] void unknown_kind(GateType kind) {
    throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(kind)));
}

// Two-qubit named kinds give the gate's first target the high matrix bit.
bool first_target_high(KernelFamily f) {
    switch (f) {
    case KernelFamily::CNOT: case KernelFamily::CZ: case KernelFamily::Swap: case KernelFamily::ControlledPhase:
    case KernelFamily::ControlledBlock: case KernelFamily::Exchange: case KernelFamily::MiddleBlock:
        return true;
    default:
        return false;
    }
}

// Families whose kernels read no matrix entry.
bool needs_matrix(KernelFamily f) {
    switch (f) {
    case KernelFamily::Nothing: case KernelFamily::PauliX: case KernelFamily::PauliY: case KernelFamily::PauliZ:
    case KernelFamily::Hadamard: case KernelFamily::PhaseS: case KernelFamily::CNOT: case KernelFamily::CZ:
    case KernelFamily::Swap:
        return false;
    default:
        return true;
    }
}

// Sorted targets, the permutation, the controls and their mask.
template <class T>
void fill_qubits(const size_t* targets, size_t k, const std::vector<size_t>& controls, PreparedGate<T>& out) {
    if (k + controls.size() > PreparedGate<T>::max_qubits)
        VANTREL3_THROW("a gate on " << k + controls.size() << " qubits is more than a prepared gate holds");
    out.k = static_cast<uint32_t>(k);
    out.c = static_cast<uint32_t>(controls.size());
    std::array<uint8_t, PreparedGate<T>::max_qubits> pos;
    std::iota(pos.begin(), pos.begin() + k, uint8_t(0));
    std::sort(pos.begin(), pos.begin() + k, [&](uint8_t a, uint8_t b) { return targets[a] < targets[b]; });
    for (size_t j = 0; j < k; ++j) {
        out.order[j] = pos[j];
        out.qubits[j] = static_cast<uint32_t>(targets[pos[j]]);
    }
    out.control_mask = 0;
    for (size_t j = 0; j < controls.size(); ++j) {
        out.qubits[k + j] = static_cast<uint32_t>(controls[j]);
        if (controls[j] < 64) out.control_mask |= uint64_t(1) << controls[j];
    }
}

// Index over the sorted targets of an index whose bit j belongs to the gate's
// own j-th target (or, with `high_first`, whose highest bit belongs to its
// first target).
template <class T> size_t sorted_index(const PreparedGate<T>& g, size_t own, bool high_first) {
    size_t out = 0;
    for (size_t j = 0; j < g.k; ++j) {
        const size_t own_bit = high_first ? g.k - 1 - g.order[j] : g.order[j];
        if ((own >> own_bit) & 1u) out |= size_t(1) << j;
    }
    return out;
}

// Writes the gate's matrix (in its own convention) over the sorted targets,
// in T, conjugate-transposed when dagger is set.
template <class T>
void fill_matrix(const cd* matrix, bool dagger, bool high_first, PreparedGate<T>& out) {
    const size_t d = size_t(1) << out.k;
    std::complex<T>* dst;
    if (out.k <= 2) {
        dst = out.m.data();
        out.wide.clear();
    } else {
        out.wide.resize(d * d);
        dst = out.wide.data();
    }
    bool identity = true;
    for (size_t j = 0; j < out.k && identity; ++j)
        identity = (high_first ? out.k - 1 - out.order[j] : out.order[j]) == j;
    std::array<size_t, 4> small;
    std::vector<size_t> big;
    size_t* map = small.data();
    if (!identity) {
        if (d > small.size()) {
            big.resize(d);
            map = big.data();
        }
        for (size_t i = 0; i < d; ++i) map[i] = sorted_index(out, i, high_first);
    }
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) {
            const cd v = dagger ? std::conj(matrix[c * d + r]) : matrix[r * d + c];
            const size_t rr = identity ? r : map[r], cc = identity ? c : map[c];
            dst[rr * d + cc] = std::complex<T>(static_cast<T>(v.real()), static_cast<T>(v.imag()));
        }
}

// Matrices of the kinds without parameters, built once.
const std::vector<cd>& fixed_matrix(GateType kind) {
    static std::once_flag once;
    static std::array<std::vector<cd>, 64> table;
    std::call_once(once, [] {
        for (GateType t : {GateType::P0, GateType::P1, GateType::X1, GateType::Y1, GateType::Z1, GateType::T,
                           GateType::P00, GateType::P11, GateType::MS, GateType::ISWAP, GateType::SQISWAP}) {
            const Eigen::MatrixXcd m = get_unitary_matrix(t, {});
            auto& v = table[static_cast<size_t>(t)];
            v.resize(static_cast<size_t>(m.size()));
            for (Eigen::Index r = 0; r < m.rows(); ++r)
                for (Eigen::Index c = 0; c < m.cols(); ++c) v[static_cast<size_t>(r * m.cols() + c)] = m(r, c);
        }
    });
    return table[static_cast<size_t>(kind)];
}

// The matrix of a gate in its own convention into `buf`, without Eigen for
// the fixed kinds and the common rotations; false when the kind needs the
// general road.
bool quick_matrix(const QGate& gate, std::array<cd, 16>& buf) {
    const GateType kind = gate.gate_type();
    const auto& p = gate.m_parameters;
    auto one = [&](cd a, cd b, cd c, cd d) { buf = {a, b, c, d}; };
    switch (kind) {
    case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1: case GateType::Z1: case GateType::T:
    case GateType::P00: case GateType::P11: case GateType::MS: case GateType::ISWAP: case GateType::SQISWAP: {
        const auto& m = fixed_matrix(kind);
        std::copy(m.begin(), m.end(), buf.begin());
        return true;
    }
    default: break;
    }
    if (kind == GateType::U3 && p.size() == 3) {
        const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
        const cd el = std::polar(1.0, p[2]), ep = std::polar(1.0, p[1]), epl = std::polar(1.0, p[1] + p[2]);
        one(c, -el * s, ep * s, epl * c);
        return true;
    }
    if (p.size() != 1) return false;
    const double theta = p[0];
    switch (kind) {
    case GateType::P: case GateType::U1: one(1, 0, 0, cd(std::cos(theta), std::sin(theta))); return true;
    case GateType::RX: {
        const double c = std::cos(theta / 2), s = std::sin(theta / 2);
        one(c, cd(0, -s), cd(0, -s), c);
        return true;
    }
    case GateType::RY: {
        const double c = std::cos(theta / 2), s = std::sin(theta / 2);
        one(c, -s, s, c);
        return true;
    }
    case GateType::RZ: {
        const double c = std::cos(theta / 2), s = std::sin(theta / 2);
        one(cd(c, -s), 0, 0, cd(c, s));
        return true;
    }
    case GateType::CP:
        buf.fill(0);
        buf[0] = buf[5] = buf[10] = 1;
        buf[15] = cd(std::cos(theta), std::sin(theta));
        return true;
    case GateType::RZZ:
        buf.fill(0);
        buf[0] = buf[15] = std::exp(cd(0, -theta / 2));
        buf[5] = buf[10] = std::exp(cd(0, theta / 2));
        return true;
    default: return false;
    }
}

} // namespace

bool gate_changes_state(GateType kind) { return !(kind > GateType::CU3); }

KernelFamily kernel_family(GateType kind, size_t targets) {
    using F = KernelFamily;
    if (targets == 1) {
        switch (kind) {
        case GateType::X: return F::PauliX;
        case GateType::Y: return F::PauliY;
        case GateType::Z: return F::PauliZ;
        case GateType::H: return F::Hadamard;
        case GateType::S: return F::PhaseS;
        case GateType::T: case GateType::U1: case GateType::P: return F::Phase;
        case GateType::Z1: case GateType::RZ: return F::Diagonal;
        case GateType::P0: case GateType::P1: case GateType::X1: case GateType::Y1: case GateType::RX: case GateType::RY:
        case GateType::RPHI: case GateType::U2: case GateType::U3: case GateType::U4: case GateType::ORACLE:
            return F::Dense1;
        case GateType::I: case GateType::BARRIER: case GateType::ECHO: return F::Nothing;
        default: unknown_kind(kind);
        }
    }
    if (targets == 2) {
        switch (kind) {
        case GateType::CNOT: return F::CNOT;
        case GateType::CZ: return F::CZ;
        case GateType::SWAP: return F::Swap;
        case GateType::CU: return F::ControlledBlock;
        case GateType::CP: return F::ControlledPhase;
        case GateType::ISWAP: return F::Exchange;
        case GateType::SQISWAP: return F::MiddleBlock;
        case GateType::P00: case GateType::P11: case GateType::MS: case GateType::RYY: case GateType::RXX:
        case GateType::RZZ: case GateType::RZX: case GateType::ORACLE:
            return F::Dense2;
        default: unknown_kind(kind);
        }
    }
    if (targets == 0) VANTREL3_THROW("gate.qubits_num() == 0.");
    return F::DenseK;
}

template <class T>
void prepare_kind(GateType kind, const size_t* targets, size_t k, const std::complex<double>* matrix, bool dagger,
                  const std::vector<size_t>& controls, PreparedGate<T>& out) {
    const KernelFamily family = kernel_family(kind, k);
    out.family = family;
    fill_qubits(targets, k, controls, out);
    if (family == KernelFamily::PhaseS) {
        out.m[0] = 1;
        out.m[1] = out.m[2] = 0;
        out.m[3] = std::complex<T>(0, dagger ? -1 : 1);
        return;
    }
    if (!needs_matrix(family)) return;
    if (matrix == nullptr) VANTREL3_THROW("the gate kind " << static_cast<int>(kind) << " needs a matrix");
    fill_matrix(matrix, dagger, first_target_high(family), out);
}

template <class T>
void prepare_dense(const std::vector<size_t>& targets, const std::complex<double>* matrix, bool dagger,
                   const std::vector<size_t>& controls, PreparedGate<T>& out) {
    if (targets.empty()) VANTREL3_THROW("gate.qubits_num() == 0.");
    out.family = KernelFamily::DenseK;
    fill_qubits(targets.data(), targets.size(), controls, out);
    fill_matrix(matrix, dagger, false, out);
}

template <class T>
void prepare_gate(const QGate& gate, bool dagger, const std::vector<size_t>& controls, size_t held_qubits,
                  PreparedGate<T>& out) {
    const std::vector<size_t>& targets = gate.m_target_qubits;
    detail::check_gate_qubits(targets, controls);
    detail::check_qubits_in_state(targets, held_qubits);
    detail::check_qubits_in_state(controls, held_qubits);
    const GateType kind = gate.gate_type();
    const size_t k = targets.size();
    std::array<cd, 16> buf;
    if (k > 0 && k <= 2 && quick_matrix(gate, buf)) {
        prepare_kind(kind, targets.data(), k, buf.data(), dagger, controls, out);
        return;
    }
    KernelFamily family;
    try {
        family = kernel_family(kind, k);
    } catch (const std::runtime_error&) {
        // A kind with no matrix at all reports that first.
        if (k > 0) (void)gate.matrix(false);
        throw;
    }
    if (!needs_matrix(family)) {
        prepare_kind(kind, targets.data(), k, nullptr, dagger, controls, out);
        return;
    }
    const std::vector<cd> m = detail::gate_matrix_row_major(gate, k);
    prepare_kind(kind, targets.data(), k, m.data(), dagger, controls, out);
}

#define VANTREL3_PREPARE(T)                                                                                         \
    template void prepare_kind<T>(GateType, const size_t*, size_t, const std::complex<double>*, bool,                \
                                  const std::vector<size_t>&, PreparedGate<T>&);                                    \
    template void prepare_dense<T>(const std::vector<size_t>&, const std::complex<double>*, bool,                   \
                                   const std::vector<size_t>&, PreparedGate<T>&);                                   \
    template void prepare_gate<T>(const QGate&, bool, const std::vector<size_t>&, size_t, PreparedGate<T>&);
VANTREL3_PREPARE(double)
VANTREL3_PREPARE(float)
#undef VANTREL3_PREPARE

template <class T> std::vector<std::complex<T>> dense_matrix(const PreparedGate<T>& g) {
    using F = KernelFamily;
    using C = std::complex<T>;
    const size_t d = size_t(1) << g.k;
    std::vector<C> m(d * d, C(0));
    auto diag = [&] { for (size_t i = 0; i < d; ++i) m[i * d + i] = 1; };
    const T h = static_cast<T>(std::sqrt(0.5));
    switch (g.family) {
    case F::Nothing: diag(); break;
    case F::PauliX: m = {0, 1, 1, 0}; break;
    case F::PauliY: m = {0, C(0, -1), C(0, 1), 0}; break;
    case F::PauliZ: m = {1, 0, 0, -1}; break;
    case F::Hadamard: m = {h, h, h, -h}; break;
    case F::PhaseS: case F::Phase: m = {1, 0, 0, g.m[3]}; break;
    case F::Diagonal: m = {g.m[0], 0, 0, g.m[3]}; break;
    case F::CNOT: case F::CZ: case F::Swap: {
        // Sorted index of the member with the gate's first target (c) and second target (t) set.
        const size_t cbit = g.order[0] == 0 ? 1 : 2, tbit = 3 - cbit;
        diag();
        if (g.family == F::CZ) m[15] = -1;
        else if (g.family == F::Swap) {
            m[5] = m[10] = 0;
            m[1 * 4 + 2] = m[2 * 4 + 1] = 1;
        } else {
            m[cbit * d + cbit] = m[3 * d + 3] = 0;
            m[cbit * d + 3] = m[3 * d + cbit] = 1;
        }
        (void)tbit;
        break;
    }
    case F::ControlledPhase:
        diag();
        m[15] = g.m[15];
        break;
    case F::Exchange:
        m[0] = m[15] = 1;
        m[1 * 4 + 2] = g.m[1 * 4 + 2];
        m[2 * 4 + 1] = g.m[2 * 4 + 1];
        break;
    case F::MiddleBlock:
        m[0] = m[15] = 1;
        for (size_t r : {1, 2})
            for (size_t c : {1, 2}) m[r * 4 + c] = g.m[r * 4 + c];
        break;
    default: {
        const C* src = g.matrix();
        std::copy(src, src + d * d, m.begin());
    }
    }
    return m;
}
template std::vector<std::complex<double>> dense_matrix(const PreparedGate<double>&);
template std::vector<std::complex<float>> dense_matrix(const PreparedGate<float>&);

} // namespace Vantrel3
