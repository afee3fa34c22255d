// Gate kinds to kernel families, and the preparation of gates for the back ends.
#include "Core/QuantumMachine/GatePreparation.h"

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

[[noreturn]] void unknown_kind(GateType kind) {
    throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(kind)));
}

// Families whose kernels read no matrix entry.
bool needs_matrix(GateKernel f) {
    switch (f) {
    case GateKernel::NoKernel: case GateKernel::Identity: case GateKernel::PauliX: case GateKernel::PauliY: case GateKernel::PauliZ:
    case GateKernel::Hadamard: case GateKernel::PhaseS: case GateKernel::CNOT: case GateKernel::CZ:
    case GateKernel::Swap:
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

} // namespace

GateKernel gate_kernel(GateType kind, size_t targets) {
    if (targets == 0) VANTREL3_THROW("gate.qubits_num() == 0.");
    const GateKindInfo* info = find_gate_info(kind);
    // The one-control forms (40..54) are rewritten into their base kinds
    // before any state sees them; a kind runs on its own number of targets;
    // an identity with a parameter (IDLE's duration) is no state operation.
    if (info == nullptr || info->has(kControlledForm) || info->kernel == GateKernel::NoKernel ||
        (info->targets >= 0 && size_t(info->targets) != targets) ||
        (info->kernel == GateKernel::Identity && (targets != 1 || info->has(kParametric))))
        unknown_kind(kind);
    return info->kernel;
}

template <class T>
void prepare_kind(GateType kind, const size_t* targets, size_t k, const std::complex<double>* matrix, bool dagger,
                  const std::vector<size_t>& controls, PreparedGate<T>& out) {
    const GateKernel family = gate_kernel(kind, k);
    out.kernel = family;
    fill_qubits(targets, k, controls, out);
    if (family == GateKernel::PhaseS) {
        out.m[0] = 1;
        out.m[1] = out.m[2] = 0;
        out.m[3] = std::complex<T>(0, dagger ? -1 : 1);
        return;
    }
    if (!needs_matrix(family)) return;
    if (matrix == nullptr) VANTREL3_THROW("the gate kind " << static_cast<int>(kind) << " needs a matrix");
    fill_matrix(matrix, dagger, first_target_is_high_bit(kind, k), out);
}

template <class T>
void prepare_dense(const std::vector<size_t>& targets, const std::complex<double>* matrix, bool dagger,
                   const std::vector<size_t>& controls, PreparedGate<T>& out) {
    if (targets.empty()) VANTREL3_THROW("gate.qubits_num() == 0.");
    out.kernel = GateKernel::Dense;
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
    GateKernel kernel;
    try {
        kernel = gate_kernel(kind, k);
    } catch (const std::runtime_error&) {
        // A kind with no matrix at all reports that first.
        if (k > 0) (void)gate.matrix(false);
        throw;
    }
    if (!needs_matrix(kernel)) {
        prepare_kind(kind, targets.data(), k, nullptr, dagger, controls, out);
        return;
    }
    // The table's builder writes the matrix without Eigen; ORACLE brings its own.
    const GateKindInfo& info = gate_info(kind);
    const auto& params = gate.m_parameters;
    if (info.matrix != nullptr && info.targets == static_cast<int8_t>(k) &&
        params.size() >= static_cast<size_t>(std::max<int8_t>(info.parameters, 0))) {
        if (k <= 2) {
            std::array<cd, 16> buf;
            info.matrix(params.data(), buf.data());
            prepare_kind(kind, targets.data(), k, buf.data(), dagger, controls, out);
        } else {
            std::vector<cd> buf(size_t(1) << (2 * k));
            info.matrix(params.data(), buf.data());
            prepare_kind(kind, targets.data(), k, buf.data(), dagger, controls, out);
        }
        return;
    }
    const std::vector<cd> m = detail::gate_matrix_row_major(gate, k);
    prepare_kind(kind, targets.data(), k, m.data(), dagger, controls, out);
    // A diagonal matrix on two or more targets (fused phases) runs in one
    // pass over the state instead of a dense product.
    if (out.kernel == GateKernel::Dense && k >= 2 && detail::is_diagonal(out.matrix(), size_t(1) << k))
        out.kernel = GateKernel::DiagonalBlock;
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

} // namespace Vantrel3
