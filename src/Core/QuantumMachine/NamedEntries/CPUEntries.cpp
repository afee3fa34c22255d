// The named per-gate entries of the CPU state (_X ... _iSWAP_theta, the
// apply_*_gate dispatchers, the general and k-qubit matrices). Each one checks
// its arguments, writes into the caller's matrix the edits a caller sees
// (dagger conjugations, the transposition of unitary-accumulation mode, the
// reordering of apply_gate), then prepares the gate and hands it to the
// state's apply(). The state's own code sees prepared gates only.
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/NamedEntries.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;

// Shared empty list that the overloads without controls pass on, so that a plain gate and a
// controlled gate run through one body and one set of checks.
const std::vector<size_t> kNoControls;

// Conjugation negates the imaginary part alone, so 0.6+0.8i becomes 0.6-0.8i, and applying it
// twice gives the value back.
cd conj_of(cd z) { return {z.real(), -z.imag()}; }

// The entries act on the held amplitudes as on a state, in unitary-accumulation
// mode too: the dispatching entries, which answer for that mode, have already
// transposed the caller's matrix. apply() would transpose once more.
template <class T> class AsState {
public:
    // The flag is read into saved_ in the initialiser list, before the body clears it. Saving
    // after the clear would lose the mode.
    explicit AsState(QStateCPU<T>& s) : s_(s), saved_(s.m_calc_unitary) { s.m_calc_unitary = false; }
    // Restoring in the destructor also covers an exception from preparing or applying the gate, so
    // a failed gate cannot leave the state switched out of unitary-accumulation mode. The saved
    // value is written back rather than true, which keeps a state that was not in that mode as it
    // was.
    ~AsState() { s_.m_calc_unitary = saved_; }
    // A copied guard would write the flag back a second time, possibly after the mode had been
    // changed again, so the guard is tied to one scope.
    AsState(const AsState&) = delete;
    AsState& operator=(const AsState&) = delete;

private:
    // Held by reference: the state has to outlive the guard, which the run functions below ensure
    // by making the guard a local variable.
    QStateCPU<T>& s_;
    bool saved_;
};

// Shared last step of the entries that name a gate kind. They have checked their arguments by now
// and have mostly folded the dagger into the matrix, passing false here; _S is the one that passes
// its flag on. The matrix is null for kinds fully described by their name, such as X or CNOT.
template <class T>
void run_kind(QStateCPU<T>& s, GateType kind, std::initializer_list<size_t> targets, const cd* matrix, bool dagger,
              const std::vector<size_t>& controls) {
    // The guard must be alive during the whole call below, because apply() is what reads the mode.
    // A named temporary that ended earlier would bring the second transposition back.
    AsState<T> mode(s);
    named_entry::apply_kind(s, kind, targets, matrix, dagger, controls);
}

// Shared last step of the entries that take a full matrix. Bit j of the matrix index belongs to
// targets[j] as the list stands here, so a caller that reorders the list has to settle the matrix
// order first.
template <class T>
void run_dense(QStateCPU<T>& s, const std::vector<size_t>& targets, const cd* matrix, bool dagger,
               const std::vector<size_t>& controls) {
    AsState<T> mode(s);
    named_entry::apply_dense(s, targets, matrix, dagger, controls);
}

// Rewrites a matrix whose index bit a belongs to targets[a] so that bit j
// belongs to the j-th smallest target, and sorts the list: on return the
// caller's pair (targets, matrix) still names the same gate.
void to_ascending_order(std::vector<size_t>& targets, cvec& matrix) {
    // A sorted list, which includes an empty one or a single target, already has the wanted bit
    // order, and the matrix is left untouched without a copy.
    if (std::is_sorted(targets.begin(), targets.end())) return;
    const size_t k = targets.size();
    std::vector<size_t> order(k);  // order[j]: position in the caller's list of the j-th smallest
    std::iota(order.begin(), order.end(), size_t(0));
    // Positions are sorted instead of the targets themselves, as the permutation is needed for the
    // matrix. Targets {5, 2, 7} give order {1, 0, 2}: the smallest qubit, 2, sits at position 1 of
    // the caller's list. The comparison reads targets, so that list must stay unsorted until the
    // permutation is complete.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    const size_t D = size_t(1) << k;
    std::vector<size_t> from(D);  // sorted index -> caller's index
    // Each set bit j of the sorted index L moves to bit order[j] of the caller's index. For
    // targets {5, 2}, order is {1, 0}, so L = 1 (only qubit 2 set) becomes 2, and the whole table
    // is {0, 2, 1, 3}.
    for (size_t L = 0; L < D; ++L) {
        size_t o = 0;
        for (size_t j = 0; j < k; ++j)
            if ((L >> j) & 1u) o |= size_t(1) << order[j];
        from[L] = o;
    }
    // A separate buffer is needed because entries trade places: writing into the matrix itself
    // would overwrite values that later iterations still have to read.
    cvec out(matrix.size());
    // Rows and columns take the same permutation, since both indices are made of the same qubits.
    // With the table {0, 2, 1, 3}, entry (1, 2), stored at 6, is read from entry (2, 1), stored at
    // 9. Permuting only one side would give a different operator.
    for (size_t r = 0; r < D; ++r)
        for (size_t c = 0; c < D; ++c) out[r * D + c] = matrix[from[r] * D + from[c]];
    // Swapping hands the new storage to the caller's matrix without copying the entries again.
    matrix.swap(out);
    // The list is sorted last, so that it changes together with the matrix; one changed without
    // the other would no longer describe the same gate.
    std::sort(targets.begin(), targets.end());
}

} // namespace

// ---------------------------------------------------------------- one qubit

template <class T>
void QStateCPU<T>::apply_single_gate(size_t q, gate_matrix& matrix, bool dagger, GateType type) {
    apply_single_gate_with_control(q, kNoControls, matrix, dagger, type);
}

// Dispatches a one-qubit gate by its type, or, in unitary-accumulation mode, sends the caller's
// matrix to the general entry whatever the type is. In that mode even an X or an identity needs a
// valid four-entry matrix, whereas outside it those kinds do not read the matrix.
template <class T>
void QStateCPU<T>::apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls,
                                                  gate_matrix& matrix, bool dagger, GateType type) {
    // The reported name follows the control list, not the entry that was called: an empty list
    // given to the controlled entry is reported under the plain name.
    const char* fn = controls.empty() ? "apply_single_gate" : "apply_single_gate_with_control";
    // The checks come before the matrix is edited or the gate applied, so a call rejected here
    // leaves the caller's matrix as it was.
    dim_checked_(fn);
    check_qubit_(q, fn);
    control_mask_(controls, fn);
    if (m_calc_unitary) {
        // The held matrix is multiplied on the right, so every gate acts through its transpose.
        check_matrix_(matrix, 4, fn);
        // The transposition is written into the caller's matrix and stays there after the call.
        // Taking it before the dagger is sound, because the conjugate transpose of a transpose
        // equals the transpose of the conjugate transpose; both are the plain conjugate.
        matrix = vectorize_matrix(matrix);
        _single_qubit_normal_unitary(q, controls, matrix, dagger);
        return;
    }
    // The kind's kernel comes from the gate table; unknown kinds throw there,
    // before anything changes. Each kernel has its named entry, which edits
    // the caller's matrix as that entry does.
    switch (gate_kernel(type, 1)) {
    // The dagger is dropped for X, Y, Z and H because these gates are their own inverses.
    case GateKernel::PauliX: _X(q, controls); return;
    case GateKernel::PauliY: _Y(q, controls); return;
    case GateKernel::PauliZ: _Z(q, controls); return;
    case GateKernel::Hadamard: _H(q, matrix, controls); return;
    // S has no matrix in which the dagger could be recorded, and its inverse differs from it (-i
    // instead of i on the set state), so the flag itself is passed on.
    case GateKernel::PhaseS: _S(q, dagger, controls); return;
    case GateKernel::Phase: _U1(q, matrix, dagger, controls); return;
    case GateKernel::Diagonal: _RZ(q, matrix, dagger, controls); return;
    case GateKernel::Dense: _single_qubit_normal_unitary(q, controls, matrix, dagger); return;
    // The identity leaves the amplitudes alone and returns without checking the matrix's size.
    case GateKernel::Identity: return;
    // Reached when the table knows the type but gives a kernel that has no case above; the message
    // carries the type's numeric value.
    default: throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
    }
}

template <class T> void QStateCPU<T>::_X(size_t q) { _X(q, kNoControls); }
// The entry repeats the checks under its own name because it can also be called directly. When the
// dispatcher calls it, the same arguments are simply checked twice.
template <class T> void QStateCPU<T>::_X(size_t q, const std::vector<size_t>& controls) {
    dim_checked_("_X");
    check_qubit_(q, "_X");
    control_mask_(controls, "_X");
    run_kind(*this, GateType::X, {q}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_Y(size_t q) { _Y(q, kNoControls); }
// Y differs from its transpose by a sign, so it matters that a direct call acts on the held
// amplitudes as on a plain state. The dispatcher's unitary-accumulation path does not come here;
// it sends the transposed matrix through the general entry.
template <class T> void QStateCPU<T>::_Y(size_t q, const std::vector<size_t>& controls) {
    dim_checked_("_Y");
    check_qubit_(q, "_Y");
    control_mask_(controls, "_Y");
    run_kind(*this, GateType::Y, {q}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_Z(size_t q) { _Z(q, kNoControls); }
template <class T> void QStateCPU<T>::_Z(size_t q, const std::vector<size_t>& controls) {
    dim_checked_("_Z");
    check_qubit_(q, "_Z");
    control_mask_(controls, "_Z");
    run_kind(*this, GateType::Z, {q}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_S(size_t q, bool dagger) { _S(q, dagger, kNoControls); }
// The only one-qubit entry here that leaves the dagger to the preparation step, since there is no
// caller's matrix to conjugate.
template <class T> void QStateCPU<T>::_S(size_t q, bool dagger, const std::vector<size_t>& controls) {
    dim_checked_("_S");
    check_qubit_(q, "_S");
    control_mask_(controls, "_S");
    run_kind(*this, GateType::S, {q}, nullptr, dagger, controls);
}
template <class T> void QStateCPU<T>::_H(size_t q, gate_matrix& matrix) { _H(q, matrix, kNoControls); }
// The matrix parameter is unnamed because it is not read: its size is not checked and its contents
// stay unchanged. It keeps the signature in line with the entries that do take a matrix.
template <class T> void QStateCPU<T>::_H(size_t q, gate_matrix&, const std::vector<size_t>& controls) {
    dim_checked_("_H");
    check_qubit_(q, "_H");
    control_mask_(controls, "_H");
    run_kind(*this, GateType::H, {q}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_U1(size_t q, gate_matrix& matrix, bool dagger) {
    _U1(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_U1(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    dim_checked_("_U1");
    check_qubit_(q, "_U1");
    control_mask_(controls, "_U1");
    // The size check has to precede the dagger edit, which indexes entry 3 directly.
    check_matrix_(matrix, 4, "_U1");
    // Only the lower diagonal entry carries the phase, so conjugating it gives the inverse of
    // diag(1, e^(i angle)). The edit stays in the caller's matrix: passing the same object again
    // with dagger set conjugates it back and applies the original phase.
    if (dagger) matrix[3] = conj_of(matrix[3]);
    // The dagger argument is false because the matrix already holds the inverse; passing the flag
    // on as well would cancel it.
    run_kind(*this, GateType::U1, {q}, matrix.data(), false, controls);
}
template <class T> void QStateCPU<T>::_P(size_t q, gate_matrix& matrix, bool dagger) {
    _U1(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_P(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    // A second name for the same phase gate, so a rejected argument is reported under _U1.
    _U1(q, matrix, dagger, controls);
}
template <class T> void QStateCPU<T>::_RZ(size_t q, gate_matrix& matrix, bool dagger) {
    _RZ(q, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_RZ(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    dim_checked_("_RZ");
    check_qubit_(q, "_RZ");
    control_mask_(controls, "_RZ");
    check_matrix_(matrix, 4, "_RZ");
    // Both diagonal entries can carry a phase here, unlike in _U1, so both are conjugated. For
    // diag(e^(-ia), e^(ia)) this exchanges the two phases, which is the inverse rotation. Entries
    // 1 and 2 are left alone, as the gate is taken to be diagonal.
    if (dagger) {
        matrix[0] = conj_of(matrix[0]);
        matrix[3] = conj_of(matrix[3]);
    }
    run_kind(*this, GateType::RZ, {q}, matrix.data(), false, controls);
}
template <class T> void QStateCPU<T>::U1(size_t q, double angle, bool dagger) {
    // The matrix is a local built from an angle in radians, so the dagger edit does not reach the
    // caller. An angle of pi/2 puts i in the last entry up to rounding, and with dagger set _U1
    // turns it into -i.
    gate_matrix m = {1.0, 0.0, 0.0, cd(std::cos(angle), std::sin(angle))};
    _U1(q, m, dagger);
}
template <class T> void QStateCPU<T>::P(size_t q, double angle, bool dagger) { U1(q, angle, dagger); }

template <class T> void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, gate_matrix& matrix, bool dagger) {
    _single_qubit_normal_unitary(q, kNoControls, matrix, dagger);
}
// Applies an arbitrary 2x2 matrix, and is also where the dispatcher sends every one-qubit gate in
// unitary-accumulation mode. It expects that transposition to be done already and does none
// itself.
template <class T>
void QStateCPU<T>::_single_qubit_normal_unitary(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                                bool dagger) {
    const char* fn = "_single_qubit_normal_unitary";
    dim_checked_(fn);
    check_qubit_(q, fn);
    control_mask_(controls, fn);
    check_matrix_(matrix, 4, fn);
    // For a row-major matrix [a, b, c, d] the dagger gives [a*, c*, b*, d*], left in the caller's
    // matrix. The call below therefore passes false for the flag.
    conjugate_transpose_in_place(matrix, dagger);
    run_dense(*this, {q}, matrix.data(), false, controls);
}

// ---------------------------------------------------------------- two qubits

template <class T>
void QStateCPU<T>::apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, GateType type) {
    apply_double_gate_with_control(q0, q1, kNoControls, matrix, dagger, type);
}

// Dispatches a two-qubit gate by type outside unitary-accumulation mode. Inside it, only CNOT is
// told apart, and other types go through the general entry with the transposed matrix.
template <class T>
void QStateCPU<T>::apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                  gate_matrix& matrix, bool dagger, GateType type) {
    const char* fn = controls.empty() ? "apply_double_gate" : "apply_double_gate_with_control";
    dim_checked_(fn);
    check_pair_(q0, q1, fn);
    control_mask_(controls, fn);
    if (m_calc_unitary) {
        // CNOT is a real symmetric matrix, equal to its own transpose and its own inverse, so the
        // dedicated entry gives the right result in this mode too. The caller's matrix is neither
        // checked nor changed on this path.
        if (type == GateType::CNOT) {
            _CNOT(q0, q1, controls);
            return;
        }
        check_matrix_(matrix, 16, fn);
        matrix = vectorize_matrix(matrix);
        // From here on q0 is the low bit of the matrix index, since the general entry is used for
        // types that would otherwise reach a dedicated entry.
        _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger);
        return;
    }
    // The dedicated entries take q0 as the high bit of the matrix index, the
    // general one (every dense kind) as the low bit.
    switch (gate_kernel(type, 2)) {
    // Index 2, binary 10, means q0 set and q1 clear to the dedicated entries, but q1 set and q0
    // clear to the general one. Moving a kind from one group to the other therefore needs its
    // matrix reordered or its qubits exchanged.
    case GateKernel::CNOT: _CNOT(q0, q1, controls); return;
    case GateKernel::CZ: _CZ(q0, q1, controls); return;
    case GateKernel::Swap: _SWAP(q0, q1, controls); return;
    case GateKernel::ControlledBlock: _CU(q0, q1, matrix, dagger, controls); return;
    case GateKernel::ControlledPhase: _CP(q0, q1, matrix, dagger, controls); return;
    case GateKernel::Exchange: _iSWAP(q0, q1, matrix, dagger, controls); return;
    case GateKernel::MiddleBlock: _iSWAP_theta(q0, q1, matrix, dagger, controls); return;
    case GateKernel::Dense: _double_qubit_normal_unitary(q0, q1, controls, matrix, dagger); return;
    // A type whose kernel has no two-qubit case ends here, before the state or the caller's matrix
    // has been changed.
    default: throw std::runtime_error("Error: gate type: " + std::to_string(static_cast<int>(type)));
    }
}

// The dedicated two-qubit entries give q0 the gate's first role: they run the
// kind whose first target is the control (CNOT, CU), the matrix high bit first.
template <class T> void QStateCPU<T>::_CNOT(size_t q0, size_t q1) { _CNOT(q0, q1, kNoControls); }
// q0 is the control and q1 the target, so exchanging the arguments gives a different gate. The
// extra controls come on top of q0: the flip of q1 needs q0 and those controls set.
template <class T> void QStateCPU<T>::_CNOT(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    dim_checked_("_CNOT");
    check_pair_(q0, q1, "_CNOT");
    control_mask_(controls, "_CNOT");
    run_kind(*this, GateType::CNOT, {q0, q1}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_CZ(size_t q0, size_t q1) { _CZ(q0, q1, kNoControls); }
// CZ only changes the sign where both qubits are set, so the order of q0 and q1 does not affect
// the result.
template <class T> void QStateCPU<T>::_CZ(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    dim_checked_("_CZ");
    check_pair_(q0, q1, "_CZ");
    control_mask_(controls, "_CZ");
    run_kind(*this, GateType::CZ, {q0, q1}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_SWAP(size_t q0, size_t q1) { _SWAP(q0, q1, kNoControls); }
// Exchanging two qubits is symmetric and its own inverse, which is why there is neither a dagger
// nor a role for the argument order.
template <class T> void QStateCPU<T>::_SWAP(size_t q0, size_t q1, const std::vector<size_t>& controls) {
    dim_checked_("_SWAP");
    check_pair_(q0, q1, "_SWAP");
    control_mask_(controls, "_SWAP");
    run_kind(*this, GateType::SWAP, {q0, q1}, nullptr, false, controls);
}
template <class T> void QStateCPU<T>::_CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    dim_checked_("_CP");
    check_pair_(q0, q1, "_CP");
    control_mask_(controls, "_CP");
    check_matrix_(matrix, 16, "_CP");
    // Entry 15 is row 3, column 3 of the 4x4 matrix, the phase taken when both qubits are set. It
    // is the only entry that the inverse of a controlled phase changes.
    if (dagger) matrix[15] = conj_of(matrix[15]);
    run_kind(*this, GateType::CP, {q0, q1}, matrix.data(), false, controls);
}
template <class T> void QStateCPU<T>::_CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    // Same gate as _CP under another name; errors are reported as _CP, and the dagger edit reaches
    // the caller's matrix in the same way.
    _CP(q0, q1, matrix, dagger, controls);
}
template <class T> void QStateCPU<T>::_CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _CU(q0, q1, matrix, dagger, kNoControls);
}
// Applies a 2x2 block to q1 where q0 is set. As q0 is the high index bit, that block is rows and
// columns 2 and 3, stored at 10, 11, 14 and 15.
template <class T>
void QStateCPU<T>::_CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls) {
    dim_checked_("_CU");
    check_pair_(q0, q1, "_CU");
    control_mask_(controls, "_CU");
    check_matrix_(matrix, 16, "_CU");
    if (dagger) {
        // The lower-right block's conjugate transpose; the rest is not read.
        matrix[10] = conj_of(matrix[10]);
        matrix[15] = conj_of(matrix[15]);
        // Both off-diagonal entries are saved before either is written, because each one's new
        // value comes from the other. With i at 11 and 0 at 14, the result is 0 at 11 and -i at
        // 14; without the copies, entry 14 would be computed from the value just written to 11.
        const cd m23 = matrix[11], m32 = matrix[14];
        matrix[11] = conj_of(m32);
        matrix[14] = conj_of(m23);
    }
    run_kind(*this, GateType::CU, {q0, q1}, matrix.data(), false, controls);
}
template <class T> void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _iSWAP(q0, q1, matrix, dagger, kNoControls);
}
template <class T>
void QStateCPU<T>::_iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger,
                          const std::vector<size_t>& controls) {
    dim_checked_("_iSWAP");
    check_pair_(q0, q1, "_iSWAP");
    control_mask_(controls, "_iSWAP");
    check_matrix_(matrix, 16, "_iSWAP");
    // Entries 6 and 9 are (1, 2) and (2, 1), the amplitudes that pass between the two states with
    // exactly one qubit set. They are set to -i outright, not conjugated, so a repeated call with
    // the same matrix and dagger set applies the inverse again, in contrast to _iSWAP_theta.
    if (dagger) matrix[6] = matrix[9] = cd(0.0, -1.0);
    run_kind(*this, GateType::ISWAP, {q0, q1}, matrix.data(), false, controls);
}
template <class T> void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _iSWAP_theta(q0, q1, matrix, dagger, kNoControls);
}
// Applies the middle block of the matrix, rows and columns 1 and 2, under the SQISWAP kind; the
// angle is not a parameter but is contained in the entries.
template <class T>
void QStateCPU<T>::_iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger,
                                const std::vector<size_t>& controls) {
    dim_checked_("_iSWAP_theta");
    check_pair_(q0, q1, "_iSWAP_theta");
    control_mask_(controls, "_iSWAP_theta");
    check_matrix_(matrix, 16, "_iSWAP_theta");
    // Only the off-diagonal pair is conjugated, without being exchanged, and entries 5 and 10 stay
    // as they are. This equals the conjugate transpose when 6 and 9 are equal and 5 and 10 are
    // real, as in a block with cos on the diagonal and i sin beside it.
    if (dagger) {
        matrix[6] = conj_of(matrix[6]);
        matrix[9] = conj_of(matrix[9]);
    }
    run_kind(*this, GateType::SQISWAP, {q0, q1}, matrix.data(), false, controls);
}

template <class T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, gate_matrix& matrix, bool dagger) {
    _double_qubit_normal_unitary(q0, q1, kNoControls, matrix, dagger);
}
// Applies an arbitrary 4x4 matrix, in the bit order opposite to that of the dedicated two-qubit
// entries. The list {q0, q1} is passed on unsorted, so q0 may be larger than q1 without the matrix
// being reordered.
template <class T>
void QStateCPU<T>::_double_qubit_normal_unitary(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                                gate_matrix& matrix, bool dagger) {
    const char* fn = "_double_qubit_normal_unitary";
    dim_checked_(fn);
    check_pair_(q0, q1, fn);
    control_mask_(controls, fn);
    check_matrix_(matrix, 16, fn);
    // The whole matrix is conjugated and transposed in the caller's storage, since no structure
    // can be assumed here; the flag is then used up and false is passed on.
    conjugate_transpose_in_place(matrix, dagger);
    // q0 is the low bit of the matrix index here.
    run_dense(*this, {q0, q1}, matrix.data(), false, controls);
}

// ---------------------------------------------------------------- k qubits

template <class T>
void QStateCPU<T>::apply_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger) {
    const char* fn = "apply_gate";
    dim_checked_(fn);
    check_targets_(targets, fn);
    // This must come before the size is computed below. A k-qubit matrix has 4^k entries: k = 31
    // shifts by 62, which fits a 64-bit size_t, while k = 32 would shift by 64, which is
    // undefined.
    if (targets.size() > 31) VANTREL3_THROW_IN(fn, "a dense matrix over " << targets.size() << " qubits is too large");
    const size_t k = targets.size();
    check_matrix_(matrix, size_t(1) << (2 * k), fn);
    // Transposing before or after the reordering gives the same matrix, because the reordering
    // applies one permutation to both rows and columns.
    if (m_calc_unitary) matrix = vectorize_matrix(matrix);
    // Sorts the caller's list and rearranges the caller's matrix to match. Both remain changed
    // after the call, but still describe one gate, so they can be passed in again together.
    to_ascending_order(targets, matrix);
    // The AVX2 road of three to five targets takes the dagger in the caller's
    // matrix; every other road leaves the caller's matrix as it is.
    if (k >= 3 && k <= 5 && detail::avx2_kernels_enabled()) {
        conjugate_transpose_in_place(matrix, dagger);
        dagger = false;
    }
    // For one, two or more than five targets, or without the AVX2 kernels, dagger may still be
    // true here and is left to the preparation.
    run_dense(*this, targets, matrix.data(), dagger, kNoControls);
}

// Controlled counterpart of apply_gate. The dagger goes to the preparation for every target count,
// so the caller's matrix is not conjugated, though it can still be transposed and reordered.
template <class T>
void QStateCPU<T>::apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                      gate_matrix& matrix, bool dagger) {
    const char* fn = "apply_control_gate";
    dim_checked_(fn);
    check_targets_(targets, fn);
    if (targets.size() > 31) VANTREL3_THROW_IN(fn, "a dense matrix over " << targets.size() << " qubits is too large");
    control_mask_(controls, fn);
    const size_t k = targets.size();
    check_matrix_(matrix, size_t(1) << (2 * k), fn);
    if (m_calc_unitary) matrix = vectorize_matrix(matrix);
    // Only the targets are reordered with the matrix. Controls have no bit in the matrix index,
    // and their order is settled later, when the gate is prepared.
    to_ascending_order(targets, matrix);
    run_dense(*this, targets, matrix.data(), dagger, controls);
}

// Common body of the three-, four- and five-qubit entries. Unlike apply_gate, it sorts the targets
// without permuting the matrix: targets {4, 1, 2} become {1, 2, 4}, and index bit 0 means qubit 1
// however the list was written. A matrix laid out for an unsorted list belongs in apply_gate
// instead.
template <class T>
void QStateCPU<T>::fixed_gate_(unsigned k, std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                               const std::vector<size_t>& controls, const char* function) {
    dim_checked_(function);
    // Checked before the matrix size, which is worked out from k and not from the list. With k
    // between 3 and 5 that size is 64, 256 or 1024, so the shift needs no limit of its own.
    if (targets.size() != k) VANTREL3_THROW_IN(function, "expected " << k << " target qubits, got " << targets.size());
    check_targets_(targets, function);
    control_mask_(controls, function);
    check_matrix_(matrix, size_t(1) << (2 * k), function);
    // Bit j of the matrix index is the j-th smallest target, whatever the list's order.
    std::sort(targets.begin(), targets.end());
    run_dense(*this, targets, matrix.data(), dagger, controls);
}

template <class T>
void QStateCPU<T>::_three_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                                     const std::vector<size_t>& controls) {
    // The entry passes its own name down so that errors raised in the shared body point to the
    // function that was called.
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

// ---------------------------------------------------------------- expectation of a general gate

template <class T> double QStateCPU<T>::get_expectation_value(std::vector<size_t> qubits, gate_matrix& matrix) {
    // Rejects other qubit counts at once, so the branches below can treat "not one" as "two".
    if (qubits.size() != 1 && qubits.size() != 2) VANTREL3_THROW("get_expectation_value error");
    if (!m_calc_unitary) {
        // The checks of the gate entries a copy would run, then the weight
        // from the reduced density matrix: no copy of the state.
        if (qubits.size() == 1) {
            // The names given to the checks are those of the gate entries, so bad arguments
            // produce the error texts that applying the gate would.
            dim_checked_("apply_single_gate");
            check_qubit_(qubits[0], "apply_single_gate");
            check_matrix_(matrix, 4, "_single_qubit_normal_unitary");
        } else {
            dim_checked_("apply_double_gate");
            check_pair_(qubits[0], qubits[1], "apply_double_gate");
            check_matrix_(matrix, 16, "_double_qubit_normal_unitary");
        }
        // One matrix is passed in, so its weight is the first and only result wanted; at() throws
        // rather than reading past the end if the list comes back empty.
        return branch_weights(qubits, {matrix}).at(0);
    }
    // In unitary-accumulation mode the gate is applied to a copy, so this state's amplitudes stay
    // unchanged at the cost of duplicating them.
    QStateCPU<T> copy(*this);
    if (qubits.size() == 1)
        copy.apply_single_gate(qubits[0], matrix, false, GateType::U4);
    else
        copy.apply_double_gate(qubits[0], qubits[1], matrix, false, GateType::ORACLE);
    // The result is the squared norm after applying M, that is <M'M> with M' the conjugate
    // transpose, which equals <M> when M is a projector. For an equal superposition, diag(1, 0)
    // gives 0.5, whereas diag(2, 0) gives 2 and not 1.
    return copy.squared_norm();
}

// Explicit instantiation of the members defined here (the class itself is
// instantiated with the rest of its members in QStateCPU.cpp).
#define VANTREL3_CPU_ENTRIES(T)                                                                                      \
    template void QStateCPU<T>::apply_single_gate(size_t, gate_matrix&, bool, GateType);                            \
    template void QStateCPU<T>::apply_single_gate_with_control(size_t, const std::vector<size_t>&, gate_matrix&,    \
                                                               bool, GateType);                                     \
    template void QStateCPU<T>::_X(size_t);                                                                         \
    template void QStateCPU<T>::_X(size_t, const std::vector<size_t>&);                                             \
    template void QStateCPU<T>::_Y(size_t);                                                                         \
    template void QStateCPU<T>::_Y(size_t, const std::vector<size_t>&);                                             \
    template void QStateCPU<T>::_Z(size_t);                                                                         \
    template void QStateCPU<T>::_Z(size_t, const std::vector<size_t>&);                                             \
    template void QStateCPU<T>::_S(size_t, bool);                                                                   \
    template void QStateCPU<T>::_S(size_t, bool, const std::vector<size_t>&);                                       \
    template void QStateCPU<T>::_H(size_t, gate_matrix&);                                                           \
    template void QStateCPU<T>::_H(size_t, gate_matrix&, const std::vector<size_t>&);                               \
    template void QStateCPU<T>::_U1(size_t, gate_matrix&, bool);                                                    \
    template void QStateCPU<T>::_U1(size_t, gate_matrix&, bool, const std::vector<size_t>&);                        \
    template void QStateCPU<T>::_P(size_t, gate_matrix&, bool);                                                     \
    template void QStateCPU<T>::_P(size_t, gate_matrix&, bool, const std::vector<size_t>&);                         \
    template void QStateCPU<T>::_RZ(size_t, gate_matrix&, bool);                                                    \
    template void QStateCPU<T>::_RZ(size_t, gate_matrix&, bool, const std::vector<size_t>&);                        \
    template void QStateCPU<T>::U1(size_t, double, bool);                                                           \
    template void QStateCPU<T>::P(size_t, double, bool);                                                            \
    template void QStateCPU<T>::_single_qubit_normal_unitary(size_t, gate_matrix&, bool);                           \
    template void QStateCPU<T>::_single_qubit_normal_unitary(size_t, const std::vector<size_t>&, gate_matrix&,      \
                                                             bool);                                                 \
    template void QStateCPU<T>::apply_double_gate(size_t, size_t, gate_matrix&, bool, GateType);                    \
    template void QStateCPU<T>::apply_double_gate_with_control(size_t, size_t, const std::vector<size_t>&,          \
                                                               gate_matrix&, bool, GateType);                       \
    template void QStateCPU<T>::_CNOT(size_t, size_t);                                                              \
    template void QStateCPU<T>::_CNOT(size_t, size_t, const std::vector<size_t>&);                                  \
    template void QStateCPU<T>::_CZ(size_t, size_t);                                                                \
    template void QStateCPU<T>::_CZ(size_t, size_t, const std::vector<size_t>&);                                    \
    template void QStateCPU<T>::_SWAP(size_t, size_t);                                                              \
    template void QStateCPU<T>::_SWAP(size_t, size_t, const std::vector<size_t>&);                                  \
    template void QStateCPU<T>::_CP(size_t, size_t, gate_matrix&, bool);                                            \
    template void QStateCPU<T>::_CP(size_t, size_t, gate_matrix&, bool, const std::vector<size_t>&);                \
    template void QStateCPU<T>::_CR(size_t, size_t, gate_matrix&, bool);                                            \
    template void QStateCPU<T>::_CR(size_t, size_t, gate_matrix&, bool, const std::vector<size_t>&);                \
    template void QStateCPU<T>::_CU(size_t, size_t, gate_matrix&, bool);                                           \
    template void QStateCPU<T>::_CU(size_t, size_t, gate_matrix&, bool, const std::vector<size_t>&);                \
    template void QStateCPU<T>::_iSWAP(size_t, size_t, gate_matrix&, bool);                                         \
    template void QStateCPU<T>::_iSWAP(size_t, size_t, gate_matrix&, bool, const std::vector<size_t>&);             \
    template void QStateCPU<T>::_iSWAP_theta(size_t, size_t, gate_matrix&, bool);                                   \
    template void QStateCPU<T>::_iSWAP_theta(size_t, size_t, gate_matrix&, bool, const std::vector<size_t>&);       \
    template void QStateCPU<T>::_double_qubit_normal_unitary(size_t, size_t, gate_matrix&, bool);                   \
    template void QStateCPU<T>::_double_qubit_normal_unitary(size_t, size_t, const std::vector<size_t>&,            \
                                                             gate_matrix&, bool);                                   \
    template void QStateCPU<T>::apply_gate(std::vector<size_t>&, gate_matrix&, bool);                               \
    template void QStateCPU<T>::apply_control_gate(std::vector<size_t>&, const std::vector<size_t>&, gate_matrix&,  \
                                                   bool);                                                           \
    template void QStateCPU<T>::_three_qubit_gate(std::vector<size_t>&, gate_matrix&, bool,                         \
                                                  const std::vector<size_t>&);                                      \
    template void QStateCPU<T>::_four_qubit_gate(std::vector<size_t>&, gate_matrix&, bool,                          \
                                                 const std::vector<size_t>&);                                       \
    template void QStateCPU<T>::_five_qubit_gate(std::vector<size_t>&, gate_matrix&, bool,                          \
                                                 const std::vector<size_t>&);                                       \
    template void QStateCPU<T>::fixed_gate_(unsigned, std::vector<size_t>&, gate_matrix&, bool,                     \
                                            const std::vector<size_t>&, const char*);                               \
    template double QStateCPU<T>::get_expectation_value(std::vector<size_t>, gate_matrix&);
// The definitions are visible only in this source, so other sources link against these
// instantiations. A new entry or overload has to be added to the list above, or its callers
// elsewhere will fail to link. Gate matrices stay in double precision for the float state too; the
// conversion belongs to the preparation.
VANTREL3_CPU_ENTRIES(double)
VANTREL3_CPU_ENTRIES(float)
#undef VANTREL3_CPU_ENTRIES

} // namespace Vantrel3
