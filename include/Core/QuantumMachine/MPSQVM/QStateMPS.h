#pragma once
// The matrix-product-state back end: n qubits held as a chain of n sites, one
// MPS_Tensor per site and the singular values of every bond between
// neighbouring sites (Vidal form), truncated at kMPSTruncationThreshold.
// Two order maps say which qubit sits at which site; gates move qubits along
// the chain by neighbour swaps and leave them where they end.
//
// Bit order is the CPU back end's: bit q of an amplitude index is qubit q,
// and every gate entry reads its matrix in the CPU state's order (named at
// each entry below), so both back ends agree on every gate, Kraus operator
// and query. Inside the chain, the first qubit of an internal list is the
// most significant bit of a block's matrix index.
//
// Failures: invalid input (qubits outside the state, repeated qubits, wrong
// matrix sizes, empty lists) throws std::invalid_argument before anything
// changes; a failed decomposition or measurement leaves the represented state
// as it was. A chain cannot hold a state without weight: an operator that
// leaves none fails with "svd  error" (one or two qubits) or "svd error" (a
// block of three or more) and the state stays as it was.
//
// The named per-gate entries (apply_single_gate ... apply_control_gate, and
// the Pauli letters given as gate kinds) are defined with the other back
// ends' entries in the machines layer (NamedEntries/MPSEntries.cpp): each
// checks its input and prepares the gate; the chain itself runs prepared
// gates only.
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "Core/QuantumMachine/MPSQVM/StepScratch.h"
#include "Core/Backend/StateBackend.h"

#include <complex>
#include <cstddef>
#include <string>
#include <vector>

namespace Vantrel3 {

// Largest number of qubits whose amplitudes (or outcome table) the MPS back
// end writes out: 2^28 amplitudes are 4 GiB, and writing them out needs
// little beside them (the chain is contracted in slabs straight into place).
inline constexpr size_t kMPSStateVectorQubitLimit = 28;

// Largest number of sites of a chain: prepared gates name qubits in 32 bits,
// and the all-zero chain of this many sites already takes a few hundred MiB.
// More fails with "too many qubits: <n>", as the CPU state does.
inline constexpr size_t kMPSMaxQubits = size_t(1) << 20;

class QStateMPS {
    // Working memory of the two-site steps (not part of the state: a copy
    // starts without). Declared first, so that it goes last, after the
    // chain's tensors, and can return their freed memory to the system.
    detail::StepScratch m_scratch;

public:
    using real_type = double;
    using gate_matrix = std::vector<std::complex<double>>;

    QStateMPS() = default;

    // ---- back-end contract (StateBackend.h)
    size_t qubits_num() const { return m_qubits_num; }
    // The chain always holds its sites: the number of qubits it spans.
    size_t held_qubits() const { return m_qubits_num; }
    // Empty amplitudes: |0...0> over n qubits, the held state forgotten.
    // 2^n amplitudes: split into sites and held for later restarts; a vector
    // whose squared norm is off 1 by more than 1e-6 fails with "state error"
    // and changes nothing.
    void init_state(size_t n, const std::vector<std::complex<double>>& amplitudes);
    // All-zero amplitudes over n qubits (an accumulator for add_pauli_term).
    void set_zero(size_t n);
    // The held state (which may span more than n qubits), else |0...0>.
    void restart(size_t n);
    void apply(const PreparedGate<double>& gate);
    double squared_norm() const;
    double expectation(const PreparedPauliTerm& term) const;
    std::complex<double> pauli_inner(const QStateMPS& ket, const PreparedPauliTerm& term) const;
    void add_pauli_term(const QStateMPS& in, const PreparedPauliTerm& term, std::complex<double> coef);
    std::complex<double> inner_product(const QStateMPS& other) const;
    // Bit q of the index is qubit q; past kMPSStateVectorQubitLimit qubits it
    // is refused.
    std::vector<std::complex<double>> get_state_vector() const;

    // ---- the walker's qubit count before init_state()
    void set_qubits_num(size_t n) { m_requested_qubits = n; }

    // ---- initial states and site order
    // Builds the sites: from the held state when there is one, else the
    // all-zero state over the requested qubit count.
    void init_state();
    // Builds the all-zero state of n qubits, or the held state when there is
    // one (then n must be its qubit count).
    void init_state(size_t, size_t, size_t n);
    void init_state(const QStateMPS& other);
    // Splits m (rows x 2^n * c columns: the block's matrices side by side)
    // into n sites; "svd error" leaves this state unchanged.
    void init_matrix_state(size_t n, const MPSMatrix& m);
    static MPSMatrix mul_v_by_s(const MPSMatrix& v, const Eigen::VectorXd& s);
    MPS_Tensor convert_qstate_to_mps_form(size_t first, size_t last) const;
    void swap_qubits_location(size_t site_a, size_t site_b);
    void change_qubits_location(size_t from, size_t to);
    void centralize_and_sort_qubits(const std::vector<size_t>& sites, std::vector<size_t>& sorted,
                                    std::vector<size_t>& centralized);
    void move_qubits_to_right_end(const std::vector<size_t>& sites, std::vector<size_t>& positions,
                                  std::vector<size_t>& site_contents);
    void move_all_qubits_to_sorted_ordering();
    // Measures the qubit and flips it when the outcome is 1.
    void reset(size_t qubit);

    // ---- gates. Matrices are row-major; the dagger flag takes the conjugate
    // transpose; controls act where every control is 1. Orders, as the CPU
    // state reads them: a kind the gate table runs on the entry's targets
    // reads its matrix as the table says (CNOT, CU, CZ, CP, SWAP, ISWAP,
    // SQISWAP: q0 the high bit; RZX, ORACLE: q0 the low bit; kinds without a
    // matrix of their own, such as X or CNOT, ignore the one given); any other
    // kind, GATE_UNDEFINED by default, is a plain matrix whose bit j is the
    // j-th listed target (q0 the low bit). apply_gate and apply_control_gate:
    // bit j is targets[j].
    void apply_single_gate(size_t qubit, gate_matrix& matrix, bool dagger, GateType type);
    void apply_single_gate(size_t qubit, gate_matrix& matrix, bool dagger);
    void apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger, GateType type);
    void apply_double_gate(size_t q0, size_t q1, gate_matrix& matrix, bool dagger);
    // Appends the target to `controls` (the controls, then the targets).
    void apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger, GateType type);
    void apply_single_gate_with_control(size_t target, std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger);
    // Appends q0 and q1 to `controls`.
    void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger, GateType type);
    void apply_double_gate_with_control(size_t q0, size_t q1, std::vector<size_t>& controls, gate_matrix& matrix,
                                        bool dagger);
    void apply_gate(std::vector<size_t>& targets, gate_matrix& matrix, bool dagger);
    void apply_control_gate(const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                            gate_matrix& matrix, bool dagger);
    // Internal order: q0 is the most significant bit of M's index.
    void execute_one_qubit_gate(size_t qubit, const MPSMatrix& M);
    void execute_two_qubit_gate(size_t q0, size_t q1, const MPSMatrix& M);
    // Internal order: qubits[0] is the most significant bit of M's index.
    void execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& M);

    // ---- expectation values
    // Weight ||K psi||^2 of the operator K on one or two qubits, bit j of K's
    // index being qubits[j] (the CPU state's reading): the list form holds K
    // row by row; the matrix form takes K itself. The state is not changed.
    // A qubit count other than 1 or 2 fails with "expectation_value param
    // error", two equal qubits with "insert error". An operator without
    // weight on the state gives 0 (no chain is split).
    double get_expectation_value(std::vector<size_t> qubits, gate_matrix& list);
    double get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M);
    // The one-qubit weight of the 2x2 matrix M on qubits[0].
    double single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M);
    // The two-qubit weight of the 4x4 matrix M on qubits[0] (bit 0), qubits[1] (bit 1).
    double double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M);
    // ||K psi||^2 for each listed operator K on the listed qubits (bit j of
    // K's index is qubits[j]), all from the qubits' reduced density matrix:
    // the walker's weights of Kraus branches, no chain split. Empty past
    // kMPSDensityQubitLimit qubits.
    std::vector<double> branch_weights(const std::vector<size_t>& qubits,
                                       const std::vector<gate_matrix>& matrices) const;
    // <Z> of one qubit; for several, <Z x ... x Z> over them.
    std::complex<double> expectation_value_pauli(const std::vector<size_t>& qubits) const;
    // Pauli string over the sites first..last: letters reversed, then
    // `identities` letters I, belong to the listed sites in order. Letters
    // are I, X, Y, Z; any other fails with "illegal gate for contract_with_self".
    std::complex<double> expectation_value_pauli_internal(const std::vector<size_t>& sites,
                                                          const std::vector<GateType>& letters, size_t first,
                                                          size_t last, size_t identities) const;
    // The same with the letters 'I', 'X', 'Y', 'Z'.
    std::complex<double> expectation_value_pauli_letters(const std::vector<size_t>& sites, const std::string& letters,
                                                         size_t first, size_t last, size_t identities) const;

    // ---- measurement
    // Measures the qubit with one draw from `stream` (a run's own).
    bool apply_measure(size_t qubit, SampleStream& stream);
    // Direct calls outside a run: each call draws from a stream of its own,
    // seeded from the general engine.
    bool apply_measure(size_t qubit);
    bool measure_one_collapsing(size_t qubit) { return apply_measure(qubit); }
    bool qubit_measure(size_t qubit) { return apply_measure(qubit); }
    std::vector<size_t> apply_measure(std::vector<size_t> qubits);
    // `shots` independent samples of the listed qubits (entry i of a sample is
    // qubits[i]); the represented state is not collapsed. The seeds of the
    // blocks' streams come from `seeds` (a run's own stream).
    std::vector<std::vector<size_t>> measure_all_noncollapsing(std::vector<size_t> qubits, int shots, SampleStream& seeds);
    // Direct calls outside a run: the seeds come from the general engine,
    // under one lock per call.
    std::vector<std::vector<size_t>> measure_all_noncollapsing(std::vector<size_t> qubits, int shots);

    // ---- probabilities and amplitudes
    // probs[i]: bit j of i is qubits[j].
    void pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs);
    // n characters, qubit n-1 first.
    std::complex<double> pmeasure_bin_index(std::string bits);
    // An unsigned integer (decimal, 0x hexadecimal or 0-prefixed octal, '+'
    // and digit-separating apostrophes allowed) below 2^n; anything else is
    // refused with std::invalid_argument.
    std::complex<double> pmeasure_dec_index(std::string text);
    std::vector<std::complex<double>> pmeasure_bin_subset(const std::vector<std::string>& list);
    std::vector<std::complex<double>> pmeasure_dec_subset(const std::vector<std::string>& list);

    // ---- reduced density matrix of the listed qubits (the order of the list
    // does not matter): the lowest-numbered listed qubit is the most
    // significant bit of the row and column index, the reverse of pmeasure's
    // order. At most kMPSDensityQubitLimit qubits.
    MPSMatrix density_matrix(const std::vector<size_t>& qubits);
    static constexpr size_t kMPSDensityQubitLimit = 14;

    // Runs the gates still waiting (see flush_): a run ends with its state
    // complete.
    void run_waiting_steps() const { flush_(); }

    // The end of a run: working memory far beyond what the run needed is
    // given back (all of it goes when the state is destroyed).
    void end_of_run() { m_scratch.end_of_run(); }
    // Bytes of working memory the steps hold between runs.
    size_t scratch_bytes() const { return m_scratch.held_bytes(); }

    // True when get_state_vector can write the amplitudes out.
    bool state_vector_available() const { return m_qubits_num <= kMPSStateVectorQubitLimit; }
    // Largest bond dimension of the chain.
    size_t max_bond_dimension() const;
    // Squared weight of the singular values dropped since the sites were built.
    double discarded_weight() const {
        flush_();
        return m_discarded_weight;
    }

    // Fields. m_qubits_num is the number of sites. On more than one thread,
    // unitary gates on neighbouring sites may still be waiting (see flush_)
    // after apply(): every member function sees them done, a direct reader
    // of gammas and lambdas calls one (discarded_weight(), say) first.
    size_t m_qubits_num = 0;
    bool has_held_state = false;
    std::vector<std::complex<double>> held_state;
    std::vector<MPS_Tensor> gammas;
    std::vector<Eigen::VectorXd> lambdas;
    std::vector<size_t> qubit_of_site;
    std::vector<size_t> site_of_qubit;

private:
    void build_zero_(size_t n);
    void build_from_vector_(size_t n, const std::vector<std::complex<double>>& v);
    // Takes a finished chain (tensors, bonds, qubit of each site) as this
    // state's, canonical, with `discarded` as its truncated weight.
    void adopt_chain_(std::vector<MPS_Tensor> g, std::vector<Eigen::VectorXd> l, std::vector<size_t> order,
                      double discarded);
    // The reduced density matrix of the listed (distinct) qubits, bit j of
    // its index being qubits[j].
    MPSMatrix reduced_density_(const std::vector<size_t>& qubits) const;
    // The amplitudes of the block first..last (outer singular values in) are
    // written out in slabs: the block is split after site `split` (chosen by
    // block_split_ so that the pieces stay small), and emit(y, S) is called
    // for every value y of the sites split+1..last, S holding the amplitudes
    // with those values: S(x * chiL + a, b) for values x of the sites
    // first..split, left bond a and right bond b (in x and y the lower site
    // is the more significant bit). emit runs on several threads at once,
    // for distinct y.
    size_t block_split_(size_t first, size_t last) const;
    template <class F> void for_each_block_slab_(size_t first, size_t last, size_t split, F&& emit) const;
    // Sites first..last contracted from the right: rows on the left bond of
    // `first` (its singular values not in), columns (y * chiR + b) with the
    // right outer singular values in.
    MPSMatrix contract_right_dense_(size_t first, size_t last) const;
    void check_qubit_(size_t q, const char* function) const;
    void check_distinct_(const std::vector<size_t>& qubits, const char* function) const;
    bool is_sorted_order_() const;
    // Re-splits the bonds around sites first..last after a non-unitary
    // operator there, so that every bond holds its Schmidt values again.
    void sweep_from_(size_t first, size_t last);
    // A non-unitary operator leaves its re-split pending until something
    // needs the canonical chain (the next gate, a measurement, a local
    // query): the weight of a Kraus branch, a full contraction of a copy,
    // never pays for it.
    void mark_pending_(size_t first, size_t last);
    void settle_() const;
    // Two-site step on the neighbouring sites L, L+1 (no moves), M over
    // (site L, site L+1) unless `swapped`.
    void update_pair_(size_t L, const MPSMatrix& M, bool swapped);
    // The same, returning the weight it cut off instead of adding it up.
    double step_pair_(size_t L, const MPSMatrix& M, bool swapped);
    // A unitary gate on qubits at neighbouring sites (q0 the high bit of M's
    // index) joins the waiting steps when the team has more than one thread
    // and nothing else is pending; false leaves it to the caller.
    bool defer_pair_(size_t q0, size_t q1, const MPSMatrix& M);
    // Runs the waiting steps. They act on disjoint pairs of sites (a step
    // reads its outer bonds, which no other waiting step writes), so a layer
    // of a brickwork runs on the whole team, each step on one thread, with
    // the same result in any order.
    void flush_() const;
    // Amplitudes of the block of sites first..last with the outer singular
    // values multiplied in: row (r * chiL + a), column b, where r is the
    // block's value (site `first` the most significant bit).
    MPSMatrix contract_block_dense_(size_t first, size_t last) const;
    bool apply_measure_(size_t qubit, bool keep_undo, SampleStream& stream);
    // Samples of measure_all_noncollapsing, the blocks' seeds given.
    std::vector<std::vector<size_t>> sample_blocks_(const std::vector<size_t>& qubits, int shots,
                                                    const std::vector<uint64_t>& seeds);
    // Rebuilds the chain (Vidal form, truncated) from site tensors whose bond
    // matrices carry everything (no singular values between them).
    void build_from_plain_(std::vector<MPS_Tensor> plain);
    // Copy of this state with the qubit order sorted.
    QStateMPS sorted_copy_() const;
    // Copy of this state with qubit order[s] at site s (order lists every qubit once).
    QStateMPS copy_in_order_(const std::vector<size_t>& order) const;
    // <bra| O_0 x ... x O_n-1 |ket> for one 2x2 operator per qubit (an empty
    // matrix is the identity); both chains in the same qubit order.
    static std::complex<double> sandwich_(const QStateMPS& bra, const QStateMPS& ket,
                                          const std::vector<MPSMatrix>& op_of_qubit);
    std::vector<size_t> decode_dec_(const std::string& text) const;

    // Set once a chain (possibly of zero sites) has been built: a chain of
    // zero sites is the empty product, amplitude 1.
    bool m_has_chain = false;
    size_t m_requested_qubits = 0;
    double m_discarded_weight = 0.0;
    mutable bool m_pending = false;
    struct PendingStep {
        size_t left;
        MPSMatrix M;
        bool swapped;
    };
    mutable std::vector<PendingStep> m_steps;
    size_t m_pending_first = 0, m_pending_last = 0;
};

static_assert(StateBackend<QStateMPS>);

// width characters '0'/'1', bit width-1 first.
template <class T> std::string convert_integer_to_binary(const T& value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) {
        const T bit = i >= 128 ? T(0) : (value >> i) & T(1);
        out.push_back(bit != T(0) ? '1' : '0');
    }
    return out;
}

// Reads a basis index: decimal, "0x" hexadecimal or 0-prefixed octal, with an
// optional leading '+' and apostrophes between digits. Throws
// std::invalid_argument for anything else (an empty text, a stray character,
// a value past 2^128 - 1).
unsigned __int128 parse_basis_index(const std::string& text);

} // namespace Vantrel3
