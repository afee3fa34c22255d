#pragma once
// The state-vector back end on the host processor, in double and single
// precision. It implements the back-end contract of StateBackend.h: the
// simulated state hands it prepared gates, which go straight to the kernels of
// CPUKernels.h and CPUAvx2.h. The per-gate entries (_X, _CNOT,
// apply_single_gate, ...) remain for direct callers: each checks its
// arguments, then prepares its gate and applies it (they are defined with the
// machines, in NamedEntries/CPUEntries.cpp).
//
// Bit q of an amplitude index is qubit q. Public operations check qubit
// indices and matrix sizes and throw std::runtime_error before changing
// anything.
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/Backend/StateBackend.h"

namespace Vantrel3 {

namespace sweep {
struct Op;  // an operation of the blocked sweep (StepSweep.h)
}

// The per-gate entries below name a gate kind; the state itself runs prepared
// gates (StateBackend.h) and needs nothing of the program model.
namespace gate_kinds {
enum GateType : int32_t;
}
using gate_kinds::GateType;

// Conjugate transpose of a square row-major matrix in place; nothing when
// dagger is false or the matrix is empty. Throws "Matrix size is not a
// perfect square." (matrix unchanged) for any other non-square count.
void conjugate_transpose_in_place(std::vector<std::complex<double>>& matrix, bool dagger);

template <class T> class QStateCPU {
public:
    using amplitude_type = std::complex<T>;
    using gate_matrix = std::vector<std::complex<double>>;

    QStateCPU();
    explicit QStateCPU(size_t n);
    QStateCPU(const QStateCPU&) = default;
    QStateCPU(QStateCPU&&) noexcept = default;
    QStateCPU& operator=(const QStateCPU&) = default;
    QStateCPU& operator=(QStateCPU&&) noexcept = default;
    ~QStateCPU() = default;

    using real_type = T;

    // ---- the back-end contract (see StateBackend.h for each operation)
    size_t held_qubits() const;
    void restart(size_t n);
    void set_zero(size_t n);
    // Makes the zero state that restart(n) would make anew (a state of
    // another length and no held initial state), so that restart finds the
    // memory in place; otherwise nothing. A run calls it on a spare worker
    // while it prepares the program. A failed allocation changes nothing:
    // restart tries again, and reports it.
    void make_room_for(size_t n) noexcept;
    void apply(const PreparedGate<T>& gate);
    double squared_norm() const;
    double expectation(const PreparedPauliTerm& term) const;
    std::complex<double> pauli_inner(const QStateCPU& ket, const PreparedPauliTerm& term) const;
    void add_pauli_term(const QStateCPU& in, const PreparedPauliTerm& term, std::complex<double> coef);
    std::complex<double> inner_product(const QStateCPU& other) const;

    // ---- this back end's own roads for the contract's many-step operations
    // (StateBackend.h: run_steps, add_pauli_sum, pauli_expectations,
    // inner_product with a thread count, adopt_amplitudes); defined in
    // QStateCPURuns.cpp. The blocked sweep and
    // the grouped expectations exist in double precision; the float state
    // takes the contract's plain road for those.
    void run_steps(QStateCPU* second, std::span<const RunStep<T>> steps,
                   std::vector<std::complex<double>>& overlaps, int threads)
        requires std::same_as<T, double>;
    // Steps turned into the sweep's operations once (they point into the
    // steps, which must outlive them).
    struct prepared_steps {
        std::shared_ptr<const std::vector<sweep::Op>> ops;
    };
    static prepared_steps prepare_steps(std::span<const RunStep<T>> steps)
        requires std::same_as<T, double>;
    void run_steps(QStateCPU* second, const prepared_steps& steps, std::vector<std::complex<double>>& overlaps,
                   int threads)
        requires std::same_as<T, double>;
    void add_pauli_sum(const QStateCPU& in, const std::vector<PreparedPauliTerm>& terms, int threads);
    std::complex<double> inner_product(const QStateCPU& other, int threads) const;
    std::vector<double> pauli_expectations(const std::vector<PreparedPauliTerm>& terms, int threads) const
        requires std::same_as<T, double>;
    void adopt_amplitudes(std::vector<std::complex<double>>&& amplitudes)
        requires std::same_as<T, double>;

    // ---- accessors
    size_t qubits_num() const { return m_qubits_num; }
    void set_qubits_num(size_t n) { m_qubits_num = n; }
    // A setter despite its name: unitary-accumulation mode on or off. In that
    // mode apply() and the dispatching entries (apply_single_gate,
    // apply_double_gate, apply_gate, apply_control_gate and their controlled
    // forms) multiply the held matrix on the right by the gate; the kernel
    // entries (_X ... _five_qubit_gate) act on the held amplitudes as on a state.
    void is_calc_unitary(bool on) { m_calc_unitary = on; }
    void disable_holding_init_state() { m_holding_init_state = false; }
    std::vector<std::complex<T>>& current_state() { return m_state; }
    // Double: moves the amplitudes out (the object is left without any).
    // Float: a widened copy; the object keeps its amplitudes.
    std::vector<std::complex<double>> get_state_vector();
    std::vector<std::complex<T>> convert(const gate_matrix& m) const;
    // Transpose of a square row-major matrix (no conjugation).
    static gate_matrix vectorize_matrix(const gate_matrix& m);

    // ---- thread rule and index helpers
    static int _omp_thread_num(size_t n);
    static long _insert(long i, size_t q);
    static long _insert(long i, size_t a, size_t b);
    static long _insert(long i, size_t q0, size_t q1, size_t q2);
    static long _insert(long i, size_t q0, size_t q1, size_t q2, size_t q3);
    static long _insert(long i, size_t q0, size_t q1, size_t q2, size_t q3, size_t q4);
    static long _insert(long i, std::vector<size_t>& qubits);
    static long _insert(std::vector<size_t>& qubits, int count, long i);
    // Throws "Error: init_state state." unless |1 - sum |v|^2| <= 1e-10.
    static void _verify_state(const std::vector<std::complex<double>>& v);

    // ---- one-qubit gates
    void apply_single_gate(size_t q, gate_matrix& matrix, bool dagger, GateType type);
    void apply_single_gate_with_control(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger, GateType type);
    void _X(size_t q);
    void _X(size_t q, const std::vector<size_t>& controls);
    void _Y(size_t q);
    void _Y(size_t q, const std::vector<size_t>& controls);
    void _Z(size_t q);
    void _Z(size_t q, const std::vector<size_t>& controls);
    void _S(size_t q, bool dagger);
    void _S(size_t q, bool dagger, const std::vector<size_t>& controls);
    void _H(size_t q, gate_matrix& matrix);
    void _H(size_t q, gate_matrix& matrix, const std::vector<size_t>& controls);
    void _U1(size_t q, gate_matrix& matrix, bool dagger);
    void _U1(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _P(size_t q, gate_matrix& matrix, bool dagger);
    void _P(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _RZ(size_t q, gate_matrix& matrix, bool dagger);
    void _RZ(size_t q, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void U1(size_t q, double angle, bool dagger);
    void P(size_t q, double angle, bool dagger);

    // ---- two-qubit gates (dedicated kernels: q0 is the high bit of the matrix index)
    void apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, GateType type);
    void apply_double_gate_with_control(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                        gate_matrix& matrix, bool dagger, GateType type);
    void _CNOT(size_t q0, size_t q1);
    void _CNOT(size_t q0, size_t q1, const std::vector<size_t>& controls);
    void _CZ(size_t q0, size_t q1);
    void _CZ(size_t q0, size_t q1, const std::vector<size_t>& controls);
    void _SWAP(size_t q0, size_t q1);
    void _SWAP(size_t q0, size_t q1, const std::vector<size_t>& controls);
    void _CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _CP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _CR(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _CU(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _iSWAP(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);
    void _iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _iSWAP_theta(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, const std::vector<size_t>& controls);

    // ---- general matrices (q0 is the low bit of the 4x4 index here)
    void _single_qubit_normal_unitary(size_t q, gate_matrix& matrix, bool dagger);
    void _single_qubit_normal_unitary(size_t q, const std::vector<size_t>& controls, gate_matrix& matrix,
                                      bool dagger);
    void _double_qubit_normal_unitary(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    void _double_qubit_normal_unitary(size_t q0, size_t q1, const std::vector<size_t>& controls,
                                      gate_matrix& matrix, bool dagger);

    // ---- k-qubit gates: bit j of the matrix index is the j-th target in the
    // caller's order; on return the target list is ascending.
    void apply_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger);
    void apply_control_gate(std::vector<size_t>& targets, const std::vector<size_t>& controls,
                            gate_matrix& matrix, bool dagger);
    // Bit j of the matrix index is the j-th smallest target; the list is sorted in place.
    void _three_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                           const std::vector<size_t>& controls);
    void _four_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                          const std::vector<size_t>& controls);
    void _five_qubit_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                          const std::vector<size_t>& controls);

    // ---- unitary-accumulation mode (m_state holds a matrix, row index in the high half)
    void single_qubit_gate_fusion(size_t q, gate_matrix& matrix);
    void double_qubit_gate_fusion(size_t a, size_t b, gate_matrix& matrix);
    void triple_qubit_gate_fusion(size_t a, size_t b, gate_matrix& matrix);

    // ---- initialisation, measurement, probabilities
    void init_state();
    void init_state(size_t n, const std::vector<std::complex<double>>& state);
    void init_matrix_state(size_t n, const std::vector<std::complex<double>>& state);
    // Measures qubit q with one draw from `stream` (a run's own).
    bool apply_measure(size_t q, SampleStream& stream);
    // Direct calls outside a run: each call draws from a stream of its own,
    // seeded from the general engine.
    bool apply_measure(size_t q);
    std::vector<size_t> apply_measure(std::vector<size_t> qubits);
    void reset(size_t q);
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    double get_expectation_value(std::vector<size_t> qubits, gate_matrix& matrix);
    // ||K psi||^2 for each listed Kraus operator K on the listed qubits (bit j
    // of a matrix index is qubits[j]), weighed from the qubits' reduced
    // density matrix in one read of the state, which is left untouched. Empty
    // when the qubits are too many for that (the caller weighs on a copy).
    std::vector<double> branch_weights(const std::vector<size_t>& qubits,
                                       const std::vector<gate_matrix>& matrices) const;

    // Fields, in this order. The machines write m_qubits_num directly before
    // re-initialising.
    size_t m_qubits_num = 0;
    bool m_calc_unitary = false;
    bool m_holding_init_state = false;
    std::vector<std::complex<T>> m_state;
    std::vector<std::complex<T>> m_init_state;

private:
    uint64_t dim_checked_(const char* function) const;
    void check_qubit_(size_t q, const char* function) const;
    uint64_t control_mask_(const std::vector<size_t>& controls, const char* function) const;
    void check_pair_(size_t q0, size_t q1, const char* function) const;
    static void check_matrix_(const gate_matrix& m, size_t entries, const char* function);
    void check_targets_(const std::vector<size_t>& targets, const char* function) const;
    void fixed_gate_(unsigned k, std::vector<size_t>& targets, gate_matrix& matrix, bool dagger,
                     const std::vector<size_t>& controls, const char* function);
};

extern template class QStateCPU<double>;
extern template class QStateCPU<float>;

} // namespace Vantrel3
