/*
 * Holds a quantum state of n qubits as 2^n amplitudes and runs gates, measurements, resets and
 * Pauli sums on it by passing the raw buffer to the CPUKernels loops. An initialiser has to size
 * m_state to the qubit count first; the fusion, measurement and table methods check that through
 * dim_checked_ before a kernel runs, while apply takes the prepared gate and the buffer as they
 * come. A start state given by the caller is kept beside the working one, so that init_state and
 * restart can return to it. The same buffer can also hold a flattened matrix, on which gates act
 * through their transposes to accumulate a unitary.
 */
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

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
    // Visits only the entries above the diagonal: a full double loop would swap each pair twice
    // and undo the transpose. Diagonal entries need just the conjugation done above.
    for (size_t r = 0; r + 1 < d; ++r)
        for (size_t c = r + 1; c < d; ++c) std::swap(m[r * d + c], m[c * d + r]);
}

// v = |0...0> over dim amplitudes. A held state of that length is zeroed on
// the team. A new one has its pages brought in on the team (as huge pages
// where the system grants them) before the vector writes its zeros: faulting a
// large state in on one thread cost a quarter of a 24-qubit QFT. The old state
// is replaced only once the new one exists, so a failed allocation keeps it.
template <class T> void zero_state(std::vector<std::complex<T>>& v, size_t dim) {
    if (v.size() == dim) {
        K::zero_amplitudes<T>(v.data(), dim);
    } else {
        std::vector<std::complex<T>> fresh;
        fresh.reserve(dim);
        K::first_touch(fresh.data(), dim * sizeof(std::complex<T>));
        fresh.resize(dim);
        v.swap(fresh);
    }
    // Both branches leave dim zeros behind, so this one write completes the state. dim is a power
    // of two in the callers here, hence at least 1.
    v[0] = std::complex<T>(1);
}

} // namespace

// Works in place, and leaves the matrix as it is when dagger is false or there are no entries. The
// dimension comes from the entry count: 16 entries give d = 4, while 8 give d = 2 after
// truncation, and 2 * 2 != 8 throws before anything is changed.
void conjugate_transpose_in_place(std::vector<std::complex<double>>& matrix, bool dagger) {
    if (!dagger || matrix.empty()) return;
    const size_t n = matrix.size();
    const size_t d = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
    if (d * d != n) throw std::runtime_error("Matrix size is not a perfect square.");
    adjoint_square(matrix, d);
}

// ---------------------------------------------------------------- basics

template <class T> QStateCPU<T>::QStateCPU() = default;
// Records the count only and allocates no amplitudes, so dim_checked_ refuses gates and
// measurements until an initialiser has run.
template <class T> QStateCPU<T>::QStateCPU(size_t n) : m_qubits_num(n) {}

// The double engine gives its buffer away: m_state is empty afterwards and must be initialised
// again before further use. The float engine widens into a new vector and keeps its state.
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

// Returns the plain transpose, without conjugation. The input must be square and row-major, since
// d is the truncated root of the entry count.
template <class T> typename QStateCPU<T>::gate_matrix QStateCPU<T>::vectorize_matrix(const gate_matrix& m) {
    const size_t d = static_cast<size_t>(std::sqrt(static_cast<double>(m.size())));
    gate_matrix out(m.size());
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < d; ++j) out[i * d + j] = m[j * d + i];
    return out;
}

template <class T> int QStateCPU<T>::_omp_thread_num(size_t n) { return K::threads_for(n); }

namespace {
// Opens a zero bit at position q: bits below q stay and the rest move up one place. For i = 5
// (101) and q = 1, the low bit 1 stays and 4 becomes 8, giving 9 (1001).
uint64_t insert_one(uint64_t i, uint64_t q) {
    if (q >= 64) return i;  // a zero above bit 63 leaves the index as it is
    const uint64_t low = (uint64_t(1) << q) - 1;
    return (i & low) | ((i & ~low) << 1);
}
// Positions refer to the final index, so they must ascend. For i = 1, positions 0 then 1 give 2
// and then 4, with both bits clear; the order 1 then 0 would end at 2, with bit 1 set.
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
// Accepts the two positions in either order; the overloads with three to five positions do not
// sort and need them ascending.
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
// Sorts the caller's vector in place, so its order is changed after the call. A caller whose qubit
// order carries meaning must pass a copy.
template <class T> long QStateCPU<T>::_insert(long i, std::vector<size_t>& qubits) {
    std::sort(qubits.begin(), qubits.end());
    return static_cast<long>(insert_sorted(static_cast<uint64_t>(i), qubits.data(), qubits.size()));
}
// Uses the first count positions, which must already ascend. A negative count inserts nothing, and
// one beyond the vector is cut to its size.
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
    // The limit is tested first because shifting by 64 or more is undefined. With 3 qubits the
    // state must hold exactly 8 amplitudes.
    if (m_qubits_num > kMaxQubits || m_state.size() != (size_t(1) << m_qubits_num))
        VANTREL3_THROW_IN(function, "the state holds " << m_state.size() << " amplitudes, not 2^" << m_qubits_num
                                                       << "; initialise it first");
    return m_state.size();
}

template <class T> void QStateCPU<T>::check_qubit_(size_t q, const char* function) const {
    if (q >= m_qubits_num)
        VANTREL3_THROW_IN(function, "qubit " << q << " is out of range for " << m_qubits_num << " qubits");
}

// Builds one bit per control: controls 0 and 3 give 1 + 8 = 9. A repeated control sets the same
// bit again, and an empty list gives 0, meaning no controls. The range check also keeps the shift
// in bounds.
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
    // Sorting a copy puts repeated targets side by side, so comparing neighbours finds them.
    std::vector<size_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    for (size_t j = 0; j < sorted.size(); ++j) {
        check_qubit_(sorted[j], function);
        if (j && sorted[j] == sorted[j - 1]) VANTREL3_THROW_IN(function, "repeated target qubit " << sorted[j]);
    }
}

// ---------------------------------------------------------------- unitary accumulation

template <class T> void QStateCPU<T>::single_qubit_gate_fusion(size_t q, gate_matrix& matrix) {
    const char* fn = "single_qubit_gate_fusion";
    const uint64_t dim = dim_checked_(fn);
    check_qubit_(q, fn);
    check_matrix_(matrix, 4, fn);
    // Read row by row, a flattened matrix U has its column number in the low index bits. Applying
    // the transpose of M to those bits gives sum over c' of U(r, c') M(c', c), which is the
    // product U M.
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
    // Orders the positions only; the matrix entries are not rearranged, so the matrix is read with
    // the smaller position first.
    if (b < a) std::swap(a, b);
    double_qubit_gate_fusion(a, b, matrix);
}

// ---------------------------------------------------------------- initialisation

template <class T> void QStateCPU<T>::init_state() {
    if (!m_holding_init_state) {
        if (m_qubits_num > kMaxQubits) VANTREL3_THROW("too many qubits: " << m_qubits_num);
        zero_state(m_state, size_t(1) << m_qubits_num);
        return;
    }
    // A held start state decides the size: its length must be a power of two, which s & (s - 1)
    // tests (8 & 7 = 0, 6 & 5 = 4). The qubit count may grow to match it, but a held state smaller
    // than the current count is refused.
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
    // An empty vector asks for |0...0> and ends the use of any held start state. The count and
    // flag change only after zero_state succeeds.
    if (state.empty()) {
        zero_state(m_state, dim);
        m_qubits_num = n;
        m_holding_init_state = false;
        return;
    }
    // Both buffers are complete before any member changes, so a failed allocation leaves the old
    // state usable. Two copies are needed because gates overwrite m_state while m_init_state must
    // stay as given for the next init_state().
    std::vector<std::complex<T>> held = convert(state);
    std::vector<std::complex<T>> current(dim);
    K::copy_amplitudes<T>(current.data(), held.data(), dim);
    m_init_state = std::move(held);
    m_state = std::move(current);
    m_qubits_num = n;
    m_holding_init_state = true;
}

// Sets the flattened identity. Here n counts row and column bits together, so the matrix side is
// 2^(n/2): n = 4 gives 16 entries, d = 4 and ones at 0, 5, 10 and 15. A non-empty state argument
// makes the call do nothing.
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
    SampleStream once(draw_stream_seed(RandomEngine::General));
    return apply_measure(q, once);
}

// The weight of outcome 1 is taken as 1 - p0, so the state must be normalised. A number is drawn
// even when the outcome is certain, which keeps the stream's position independent of the state.
template <class T> bool QStateCPU<T>::apply_measure(size_t q, SampleStream& stream) {
    const uint64_t dim = dim_checked_("apply_measure");
    check_qubit_(q, "apply_measure");
    const double p0 = K::weight_of_zero<T>(q, m_state.data(), dim);
    const double r = stream.uniform();
    // A certain outcome (p0 exactly 0 or 1) is taken as such whatever the draw,
    // so the collapse never divides by zero.
    bool outcome;
    if (p0 <= 0.0)
        outcome = true;
    else if (p0 >= 1.0)
        outcome = false;
    else
        outcome = p0 < r;
    // Brings the surviving half back to norm 1. With p0 = 0.25 and a draw of 0.6 the outcome is 1
    // and the scale is 1 / sqrt(0.75), about 1.155.
    const double scale = outcome ? 1.0 / std::sqrt(1.0 - p0) : 1.0 / std::sqrt(p0);
    K::collapse<T>(q, outcome, static_cast<T>(scale), m_state.data(), dim);
    return outcome;
}

template <class T> std::vector<size_t> QStateCPU<T>::apply_measure(std::vector<size_t> qubits) {
    // All indices are checked before the first collapse, so a bad one leaves the state untouched.
    for (size_t q : qubits) check_qubit_(q, "apply_measure");
    std::vector<size_t> out;
    out.reserve(qubits.size());
    // One stream for the whole list.
    SampleStream once(draw_stream_seed(RandomEngine::General));
    // Each qubit is measured on the state collapsed by those before it, which gives the
    // correlations of a joint measurement. Results follow the order of the request.
    for (size_t q : qubits) out.push_back(apply_measure(q, once) ? 1 : 0);
    return out;
}

// Measures and then flips a 1 to 0. The collapse also reaches qubits entangled with q, and the
// measurement uses up a random seed.
template <class T> void QStateCPU<T>::reset(size_t q) {
    if (apply_measure(q)) _X(q);
}

template <class T> void QStateCPU<T>::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    const uint64_t dim = dim_checked_("pmeasure");
    for (size_t q : qubits) check_qubit_(q, "pmeasure");
    // Keeps the table no larger than the state, and the shift below in range: the state check has
    // already limited the qubit count to 62.
    if (qubits.size() > m_qubits_num)
        VANTREL3_THROW("a table over " << qubits.size() << " qubits is larger than the state of " << m_qubits_num);
    probs.resize(size_t(1) << qubits.size(), 0.0);
    std::vector<uint64_t> q(qubits.begin(), qubits.end());
    K::outcome_table<T>(q.data(), unsigned(q.size()), probs.data(), m_state.data(), dim);
}

// Weighs all branches from one reduced density matrix instead of applying each to a copy of the
// state. Qubits must be distinct and in range, and each matrix must hold d * d entries, with bit j
// of its indices standing for qubits[j].
template <class T>
std::vector<double> QStateCPU<T>::branch_weights(const std::vector<size_t>& qubits,
                                                 const std::vector<gate_matrix>& matrices) const {
    const size_t k = qubits.size();
    // An empty result means the weights were not computed, so the caller has to test for it before
    // indexing.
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

// ---------------------------------------------------------------- the back-end contract

template <class T> size_t QStateCPU<T>::held_qubits() const {
    // Derived from the buffer, not from m_qubits_num: 8 amplitudes have bit width 4 and give 3. An
    // empty buffer and a single amplitude both give 0.
    return m_state.empty() ? 0 : static_cast<size_t>(std::bit_width(m_state.size()) - 1);
}

// With a held start state this returns to that state, so the final count may exceed n, and a held
// state of fewer than n qubits throws.
template <class T> void QStateCPU<T>::restart(size_t n) {
    m_qubits_num = n;
    init_state();
}

// Allocates ahead of a restart, on a best-effort basis: a failure is swallowed and the old state
// stays. Success discards the old amplitudes but leaves m_qubits_num alone, so a restart with n
// must follow before checked methods work. A held start state skips it, as that state sets the
// size.
template <class T> void QStateCPU<T>::make_room_for(size_t n) noexcept {
    if (m_holding_init_state || n > kMaxQubits || m_state.size() == (size_t(1) << n)) return;
    try {
        zero_state(m_state, size_t(1) << n);
    } catch (...) {
    }
}

// Every amplitude is 0, so this is no normalised state but an empty accumulator, such as
// add_pauli_term can add into.
template <class T> void QStateCPU<T>::set_zero(size_t n) {
    if (n > kMaxQubits) VANTREL3_THROW("too many qubits: " << n);
    m_qubits_num = n;
    m_state.assign(size_t(1) << n, std::complex<T>(0));
}

// Checks neither qubit ranges nor the state's size, so the gate must have been prepared for this
// state.
template <class T> void QStateCPU<T>::apply(const PreparedGate<T>& g) {
    using F = GateKernel;
    std::complex<T>* s = m_state.data();
    const uint64_t dim = m_state.size();
    const uint64_t cm = g.control_mask;
    const uint64_t q = g.qubits[0];
    if (g.kernel == F::NoKernel) VANTREL3_THROW("a prepared gate without a kernel");
    // The special kernels are bypassed here because a transpose can differ from its gate: Y
    // becomes -Y. The control mask needs no change, since transposing a controlled gate just
    // transposes its block.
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
    // Two-qubit kernels give the gate's first target the first role (`hi`);
    // at() reads the prepared matrix by role.
    const uint64_t hi = g.k == 2 ? g.gate_target(0) : 0, lo = g.k == 2 ? g.gate_target(1) : 0;
    auto at = [&](size_t r, size_t c) { return g.m[g.role_index(r) * 4 + g.role_index(c)]; };
    switch (g.kernel) {
    case F::NoKernel: case F::Identity: return;
    case F::PauliX: K::pauli_x<T>(q, cm, s, dim); return;
    case F::PauliY: K::pauli_y<T>(q, cm, s, dim); return;
    case F::PauliZ: K::pauli_z<T>(q, cm, s, dim); return;
    case F::Hadamard: K::hadamard<T>(q, cm, s, dim); return;
    // The sign of the imaginary part tells S (entry i) from its adjoint (entry -i).
    case F::PhaseS: K::phase_s<T>(q, g.m[3].imag() < 0, cm, s, dim); return;
    case F::Phase: K::phase_one<T>(q, g.m[3], cm, s, dim); return;
    case F::Diagonal: K::diagonal_one<T>(q, g.m[0], g.m[3], cm, s, dim); return;
    case F::CNOT: K::cnot<T>(hi, lo, cm, s, dim); return;
    case F::CZ: K::cz<T>(hi, lo, cm, s, dim); return;
    case F::Swap: K::swap_qubits<T>(hi, lo, cm, s, dim); return;
    // Entry 15 is row 3, column 3, where both qubits are 1. Exchanging the roles leaves it in
    // place, so at() is not needed.
    case F::ControlledPhase: K::phase_both<T>(hi, lo, g.m[15], cm, s, dim); return;
    case F::ControlledBlock: {
        // Only these four entries reach the kernel, so the choice of this kernel must already
        // account for the other twelve.
        const std::complex<T> block[4] = {at(2, 2), at(2, 3), at(3, 2), at(3, 3)};
        K::controlled_block<T>(hi, lo, block, cm, s, dim);
        return;
    }
    case F::Exchange: K::exchange_with_phases<T>(hi, lo, at(1, 2), at(2, 1), cm, s, dim); return;
    case F::MiddleBlock: {
        // Role indices 1 and 2 are the two cases where the qubits differ.
        const std::complex<T> block[4] = {at(1, 1), at(1, 2), at(2, 1), at(2, 2)};
        K::middle_block<T>(hi, lo, block, cm, s, dim);
        return;
    }
    case F::DiagonalBlock: {
        const size_t d = size_t(1) << g.k;
        const std::complex<T>* m = g.matrix();
        std::vector<std::complex<T>> diag(d);
        // Diagonal entries lie d + 1 apart: 0, 5, 10 and 15 for two qubits.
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
            // Qubits and matrix are both passed in stored order, so no role mapping is applied.
            K::matrix_two<T>(g.qubits[0], g.qubits[1], g.m.data(), cm, s, dim);
            return;
        }
        break;
    }
    // Three targets and more: the k-qubit product (AVX2 where enabled).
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

// Leaves out the term's coefficient and projector, which the caller must handle. A Pauli string is
// Hermitian, so the dropped imaginary part is only rounding. The value is not divided by the norm.
template <class T> double QStateCPU<T>::expectation(const PreparedPauliTerm& term) const {
    return (y_phase(term.y_count) * K::pauli_overlap<T>(term.x, term.z, 0, m_state.data(), m_state.data(),
                                                         m_state.size()))
        .real();
}

// Computes <this| P |ket>, with this state conjugated. The projector is applied but the
// coefficient is not.
template <class T>
std::complex<double> QStateCPU<T>::pauli_inner(const QStateCPU& ket, const PreparedPauliTerm& term) const {
    if (ket.m_state.size() != m_state.size()) VANTREL3_THROW("states of " << m_state.size() << " and " << ket.m_state.size() << " amplitudes");
    return y_phase(term.y_count) *
           K::pauli_overlap<T>(term.x, term.z, term.projector, m_state.data(), ket.m_state.data(), m_state.size());
}

template <class T>
void QStateCPU<T>::add_pauli_term(const QStateCPU& in, const PreparedPauliTerm& term, std::complex<double> coef) {
    // The kernel reads in[i ^ x] while writing out[i]. On a shared buffer with x = 1, index 1
    // would read the already changed amplitude 0.
    if (in.m_state.size() != m_state.size() || &in == this)
        VANTREL3_THROW("add_pauli_term needs two distinct states of one size");
    std::complex<double> p = coef;
    p *= y_phase(term.y_count);
    // Unlike expectation and pauli_inner, this multiplies in the term's own coefficient, so coef
    // must not contain it.
    K::add_pauli<T>(term.x, term.z, term.projector, term.coefficient * p, in.m_state.data(), m_state.data(), m_state.size());
}

// Conjugates this state, so exchanging the two states gives the complex conjugate.
template <class T> std::complex<double> QStateCPU<T>::inner_product(const QStateCPU& other) const {
    if (other.m_state.size() != m_state.size()) VANTREL3_THROW("states of " << m_state.size() << " and " << other.m_state.size() << " amplitudes");
    return K::inner_product<T>(m_state.data(), other.m_state.data(), m_state.size());
}

// The member definitions are in a source file, so other units can link only against the types
// instantiated here. The assertions stop the build if either one no longer meets the back-end
// contract.
template class QStateCPU<double>;
static_assert(StateBackend<QStateCPU<double>>);
template class QStateCPU<float>;
static_assert(StateBackend<QStateCPU<float>>);

} // namespace Vantrel3
