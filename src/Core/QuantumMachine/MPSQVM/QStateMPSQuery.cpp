// Expectation values, measurement, probabilities, amplitudes, the reduced
// density matrix and the overlaps of the matrix-product state.
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Stop.h"
#include "Core/Utilities/Tools.h"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace {


// Reads numbers out of a chain of site tensors (gammas) joined by bond singular values (lambdas),
// and can add a Pauli term to the state, which rebuilds the chain. Overlaps and Pauli expectations
// go through sandwich_, which needs both chains in the same site order. Reduced densities and
// pmeasure work on a copy in which the listed qubits are moved next to each other, then contract
// that block. The full vector and pmeasure share a split contraction that hands out slabs to
// several threads. Sampling only reads the chain, while apply_measure_ collapses it. Queries call
// flush_ or settle_ before they read tensors.
void check_vector_limit(size_t qubits, const char* function) {
    if (qubits > kMPSStateVectorQubitLimit)
        VANTREL3_THROW_IN(function, "a table over " << qubits << " qubits is past the limit of "
                                                    << kMPSStateVectorQubitLimit << " qubits");
}

MPSMatrix pauli_matrix(char letter) {
    using C = std::complex<double>;
    MPSMatrix M(2, 2);
    switch (letter) {
    case 'X': M << 0, 1, 1, 0; break;
    // The comma initializer fills row by row, so this is [[0, -i], [i, 0]].
    case 'Y': M << 0, C(0, -1), C(0, 1), 0; break;
    case 'Z': M << 1, 0, 0, -1; break;
    // Any letter other than X, Y and Z, 'I' included, gives the identity.
    default: M << 1, 0, 0, 1; break;
    }
    return M;
}

// The letters of a prepared term by qubit: its list, or its masks when the
// list is empty.
std::vector<std::pair<size_t, char>> term_letters(const PreparedPauliTerm& term) {
    std::vector<std::pair<size_t, char>> out;
    if (!term.letters.empty()) {
        for (const auto& [q, c] : term.letters) out.emplace_back(q, c);
        return out;
    }
    // The masks hold one bit per qubit, so they reach qubits 0 to 63 only; a term on a higher
    // qubit has to come as a list.
    for (size_t q = 0; q < 64; ++q) {
        const bool x = (term.x >> q) & 1u, z = (term.z >> q) & 1u;
        // A qubit set in both masks is a Y. With x = 0b011 and z = 0b110 the result is X on qubit
        // 0, Y on qubit 1 and Z on qubit 2.
        if (x || z) out.emplace_back(q, x && z ? 'Y' : (x ? 'X' : 'Z'));
    }
    return out;
}

// Gives one operator per qubit, indexed by qubit and not by site. An entry left empty stands for
// the identity, and the contractions skip it. The term's coefficient is not folded in; a caller
// that wants it has to multiply it in itself.
std::vector<MPSMatrix> term_operators(const PreparedPauliTerm& term, size_t n, bool with_projector) {
    std::vector<MPSMatrix> ops(n);
    if (with_projector)
        for (size_t q = 0; q < 64; ++q)
            if ((term.projector >> q) & 1u) {
                if (q >= n) throw std::invalid_argument("QStateMPS: a projector on a qubit outside the state");
                // A set projector bit keeps only the part of the state where the qubit is 1, the
                // matrix |1><1|.
                ops[q] = MPSMatrix::Zero(2, 2);
                ops[q](1, 1) = 1.0;
            }
    for (const auto& [q, c] : term_letters(term)) {
        if (q >= n) throw std::invalid_argument("QStateMPS: a Pauli letter on a qubit outside the state");
        const MPSMatrix P = pauli_matrix(c);
        // The letter multiplies from the left, so the projector acts on the ket first. X on a
        // projected qubit becomes X|1><1| = |0><1|; the other order would give |1><0|.
        ops[q] = ops[q].size() == 0 ? P : MPSMatrix(P * ops[q]);
    }
    return ops;
}

} // namespace

// ---------------------------------------------------------------- overlaps

QStateMPS QStateMPS::sorted_copy_() const {
    flush_();
    QStateMPS c;
    // The swaps run on the copy, so this chain keeps its own site order.
    c.init_state(*this);
    if (!c.is_sorted_order_()) c.move_all_qubits_to_sorted_ordering();
    return c;
}

// Entry t of order is the qubit wanted at site t. For a chain holding 0, 1, 2 and the order 2, 0,
// 1, qubit 2 moves down by the swaps (2,1) and (1,0); that leaves 2, 0, 1, and qubit 0 needs no
// swap. The last site is never visited, because the one qubit left over must already be there.
QStateMPS QStateMPS::copy_in_order_(const std::vector<size_t>& order) const {
    flush_();
    QStateMPS c;
    c.init_state(*this);
    // Site by site from the left, the qubit that belongs there comes down to
    // it; the qubits already placed are not touched again.
    for (size_t t = 0; t + 1 < c.m_qubits_num; ++t)
        for (size_t s = c.site_of_qubit[order[t]]; s > t; --s) c.swap_qubits_location(s, s - 1);
    return c;
}

// Computes <bra|O|ket>, conjugating the bra. Both chains must hold the same qubit at each site:
// the operators are looked up through the ket's order alone, and nothing here checks the bra's.
// The contraction does not rely on canonical form, so it also holds for states that are not
// normalized.
std::complex<double> QStateMPS::sandwich_(const QStateMPS& bra, const QStateMPS& ket,
                                          const std::vector<MPSMatrix>& op_of_qubit) {
    const size_t n = ket.m_qubits_num;
    // E: bra bond x ket bond, contracted from the left end.
    MPSMatrix E = MPSMatrix::Ones(1, 1);
    for (size_t s = 0; s < n; ++s) {
        std::array<MPSMatrix, 2> k{ket.gammas[s].matrices[0], ket.gammas[s].matrices[1]};
        std::array<MPSMatrix, 2> b{bra.gammas[s].matrices[0], bra.gammas[s].matrices[1]};
        if (s + 1 < n) {
            // Each bond's singular values go into the tensor on its left, so they count once per
            // chain. The last site has no bond to its right.
            for (auto& m : k) m = m * ket.lambdas[s].asDiagonal();
            for (auto& m : b) m = m * bra.lambdas[s].asDiagonal();
        }
        const MPSMatrix& O = op_of_qubit[ket.qubit_of_site[s]];
        if (O.size() != 0) {
            // Both new matrices need both old ones, so they are built in a separate array before k
            // is replaced.
            std::array<MPSMatrix, 2> ok{O(0, 0) * k[0] + O(0, 1) * k[1], O(1, 0) * k[0] + O(1, 1) * k[1]};
            k = std::move(ok);
        }
        // Sums over the site's value 0 and 1 while moving E one bond to the right. For one qubit
        // with amplitudes a and b and the operator Z, k is (a, -b) and E ends as |a|^2 - |b|^2.
        E = b[0].adjoint() * E * k[0] + b[1].adjoint() * E * k[1];
    }
    return E(0, 0);
}

// This state is the conjugated side, so swapping the two states conjugates the result.
std::complex<double> QStateMPS::inner_product(const QStateMPS& other) const {
    flush_();
    other.flush_();
    if (other.m_qubits_num != m_qubits_num)
        throw std::invalid_argument("QStateMPS inner_product: states of " + std::to_string(m_qubits_num) + " and " +
                                    std::to_string(other.m_qubits_num) + " qubits");
    // Empty matrices mean the identity on every qubit.
    const std::vector<MPSMatrix> none(m_qubits_num);
    if (qubit_of_site == other.qubit_of_site) return sandwich_(*this, other, none);
    // Only the other chain moves, into this one's order: sorting both would
    // move this chain too, through an order in which its bonds may be far
    // larger than in the one its gates left it in.
    return sandwich_(*this, other.copy_in_order_(qubit_of_site), none);
}

double QStateMPS::squared_norm() const {
    flush_();
    // With no qubits there is no tensor to contract: an existing chain counts as the scalar 1, and
    // a state without one as 0.
    if (m_qubits_num == 0) return m_has_chain ? 1.0 : 0.0;
    return sandwich_(*this, *this, std::vector<MPSMatrix>(m_qubits_num)).real();
}

// Neither the term's coefficient nor its projector mask enters the value; only the Pauli letters
// do.
double QStateMPS::expectation(const PreparedPauliTerm& term) const {
    flush_();
    return sandwich_(*this, *this, term_operators(term, m_qubits_num, false)).real();
}

std::complex<double> QStateMPS::pauli_inner(const QStateMPS& ket, const PreparedPauliTerm& term) const {
    flush_();
    ket.flush_();
    if (ket.m_qubits_num != m_qubits_num) throw std::invalid_argument("QStateMPS pauli_inner: states of different sizes");
    // The operators act on ket, projector first and then the letters, and the term's coefficient
    // is left out. They are indexed by qubit, so they stay valid for the reordered copy below.
    const auto ops = term_operators(term, m_qubits_num, true);
    if (qubit_of_site == ket.qubit_of_site) return sandwich_(*this, ket, ops);
    return sandwich_(*this, ket.copy_in_order_(qubit_of_site), ops);
}

// Turns tensors with the singular values already absorbed into the gamma and lambda form. It needs
// at least one site and sets only gammas, lambdas and the discarded weight; the caller fills in
// the qubit order and the qubit count. The first sweep is what makes the second one right: with
// everything to the right an isometry, the SVD at a bond yields the Schmidt values of the whole
// state, so cutting small ones drops just that much weight.
void QStateMPS::build_from_plain_(std::vector<MPS_Tensor> A) {
    const size_t n = A.size();
    // Right to left: every site but the first becomes a right isometry.
    for (size_t s = n; s-- > 1;) {
        const Eigen::Index r = A[s].matrices[0].rows(), c = A[s].matrices[0].cols();
        MPSMatrix M(r, 2 * c);
        M.leftCols(c) = A[s].matrices[0];
        M.rightCols(c) = A[s].matrices[1];
        Eigen::HouseholderQR<MPSMatrix> qr(M.adjoint()); // M^H = Q R, M = R^H Q^H
        // The bond can shrink here without loss. A last site with r = 8 and c = 1 gives k = 2, so
        // its left bond falls from 8 to 2.
        const Eigen::Index k = std::min(r, 2 * c);
        // Applying the reflectors to a thin identity forms only the k columns needed, not the full
        // square Q.
        const MPSMatrix Q = qr.householderQ() * MPSMatrix::Identity(2 * c, k);
        const MPSMatrix R = qr.matrixQR().topRows(k).template triangularView<Eigen::Upper>();
        const MPSMatrix Qh = Q.adjoint();
        A[s].matrices = {Qh.leftCols(c), Qh.rightCols(c)};
        const MPSMatrix Rh = R.adjoint(); // r x k
        // The left neighbour takes over R^H, which leaves the product of the chain unchanged. It
        // also narrows that neighbour's right bond, so its c on the next pass is this k.
        for (auto& m : A[s - 1].matrices) m = m * Rh;
    }
    // Left to right: split off the Schmidt values bond by bond.
    std::vector<MPS_Tensor> g(n);
    std::vector<Eigen::VectorXd> l;
    double dropped_total = 0.0;
    // The carry is the current site's tensor with everything left over from the sites before it
    // multiplied in.
    MPS_Tensor carry = A[0];
    for (size_t s = 0; s + 1 < n; ++s) {
        const Eigen::Index r = carry.matrices[0].rows(), c = carry.matrices[0].cols();
        // The site's value joins the left bond as the row index, value 0 in the upper half and
        // value 1 in the lower, so the SVD cuts the bond to the right.
        MPSMatrix W(2 * r, c);
        W.topRows(r) = carry.matrices[0];
        W.bottomRows(r) = carry.matrices[1];
        MPSMatrix u, v;
        Eigen::VectorXd S;
        if (!detail::mps_thin_svd(W, u, S, v)) VANTREL3_THROW("svd  error");
        Eigen::Index k = 0;
        while (k < S.size() && S[k] > kMPSTruncationThreshold) ++k;
        // The weight lost at a bond is the sum of the squares of the values dropped. Counting k
        // from the front relies on S being in descending order.
        dropped_total += S.tail(S.size() - k).squaredNorm();
        MPSMatrix U, SVh;
        // Nothing is left above the threshold, as when a sum cancels to zero. The bond keeps width
        // 1 with zero tensors, and its singular value is set to 1 so that the next site can still
        // be divided by it.
        if (k == 0) {
            U = MPSMatrix::Zero(2 * r, 1);
            S = Eigen::VectorXd::Ones(1);
            SVh = MPSMatrix::Zero(1, c);
        } else {
            U = u.leftCols(k);
            S = S.head(k).eval();
            SVh = S.asDiagonal() * v.leftCols(k).adjoint();
        }
        MPS_Tensor t(U.topRows(r), U.bottomRows(r));
        // U still contains the singular values of the bond on its left, so they are divided out to
        // leave the bare gamma. This has to come before S is pushed, while l.back() is still the
        // left bond.
        if (s > 0) t.handle_gamma_by_lambda(l.back(), false, false);
        g[s] = std::move(t);
        l.push_back(S);
        carry.matrices = {SVh * A[s + 1].matrices[0], SVh * A[s + 1].matrices[1]};
    }
    // The last site has no SVD of its own, but its carry holds the final bond's values in the same
    // way. A single site has no bond and passes through unchanged.
    if (n > 1) carry.handle_gamma_by_lambda(l.back(), false, false);
    g[n - 1] = std::move(carry);
    gammas = std::move(g);
    lambdas = std::move(l);
    // Added to the weight already recorded, not set, so a caller must give the object its earlier
    // total first.
    m_discarded_weight += dropped_total;
}

// Replaces this state by itself plus coef * term.coefficient * P|in>, where P is the projector
// followed by the letters. The result is not normalized. Bond widths add up in the direct sum and
// are cut down again by build_from_plain_.
void QStateMPS::add_pauli_term(const QStateMPS& in, const PreparedPauliTerm& term, std::complex<double> coef) {
    flush_();
    if (in.m_qubits_num != m_qubits_num || m_qubits_num == 0)
        throw std::invalid_argument("QStateMPS add_pauli_term: states of different sizes");
    // Both chains are brought to sorted order, so that their sites match and ops, which is indexed
    // by qubit, can be read by site. The copies also let in be this same state.
    QStateMPS a = sorted_copy_();
    QStateMPS b = in.sorted_copy_();
    const auto ops = term_operators(term, m_qubits_num, true);
    const std::complex<double> factor = coef * term.coefficient;
    const size_t n = m_qubits_num;
    // Plain tensors (singular values absorbed to the right); the sum is the
    // direct sum of the two chains' bonds.
    std::vector<MPS_Tensor> plain(n);
    for (size_t s = 0; s < n; ++s) {
        MPS_Tensor ta = a.gammas[s], tb = b.gammas[s];
        if (s + 1 < n) {
            ta.handle_gamma_by_lambda(a.lambdas[s], true, true);
            tb.handle_gamma_by_lambda(b.lambdas[s], true, true);
        }
        const MPSMatrix& O = ops[s];
        // The operator acts on the added state only; the tensors of this state stay as they are.
        if (O.size() != 0) {
            MPS_Tensor o = tb;
            o.matrices[0] = O(0, 0) * tb.matrices[0] + O(0, 1) * tb.matrices[1];
            o.matrices[1] = O(1, 0) * tb.matrices[0] + O(1, 1) * tb.matrices[1];
            tb = std::move(o);
        }
        // The factor goes in at one site only. The state is a product over sites, so scaling each
        // of them would raise the factor to the power n.
        if (s == 0)
            for (auto& m : tb.matrices) m *= factor;
        const Eigen::Index ra = ta.matrices[0].rows(), ca = ta.matrices[0].cols();
        const Eigen::Index rb = tb.matrices[0].rows(), cb = tb.matrices[0].cols();
        MPS_Tensor t;
        for (int x = 0; x < 2; ++x) {
            MPSMatrix m;
            if (n == 1) {
                // A single qubit has no bond to widen, so the amplitudes are simply added.
                m = ta.matrices[x] + tb.matrices[x];
            } else if (s == 0) {
                m.resize(1, ca + cb);
                // The first site lays the two row vectors side by side and the last site stacks
                // the two columns, so the chain multiplies out to a + b with no cross terms.
                m << ta.matrices[x], tb.matrices[x];
            } else if (s + 1 == n) {
                m.resize(ra + rb, 1);
                m << ta.matrices[x], tb.matrices[x];
            } else {
                // The zero corners keep the two chains apart: bonds of width 3 and 5 become one of
                // width 8 holding two separate blocks.
                m = MPSMatrix::Zero(ra + rb, ca + cb);
                m.topLeftCorner(ra, ca) = ta.matrices[x];
                m.bottomRightCorner(rb, cb) = tb.matrices[x];
            }
            t.matrices.push_back(std::move(m));
        }
        plain[s] = std::move(t);
    }
    // The result is built in an object of its own and moved in at the end, so a failed SVD leaves
    // this state's tensors in place.
    QStateMPS sum;
    sum.m_qubits_num = n;
    sum.m_discarded_weight = m_discarded_weight;
    sum.build_from_plain_(std::move(plain));
    sum.qubit_of_site.resize(n);
    // Both copies were sorted, so site s holds qubit s and the two maps are the same.
    std::iota(sum.qubit_of_site.begin(), sum.qubit_of_site.end(), size_t(0));
    sum.site_of_qubit = sum.qubit_of_site;
    gammas = std::move(sum.gammas);
    lambdas = std::move(sum.lambdas);
    qubit_of_site = std::move(sum.qubit_of_site);
    site_of_qubit = std::move(sum.site_of_qubit);
    m_discarded_weight = sum.m_discarded_weight;
    m_pending = false;
}

// ---------------------------------------------------------------- expectation values

MPSMatrix QStateMPS::reduced_density_(const std::vector<size_t>& qubits) const {
    // The density matrix of the listed qubits, with qubits[j] in bit j of both indices, so the
    // order of the list matters. The swaps are made on a copy.
    settle_();
    const size_t k = qubits.size();
    QStateMPS c;
    c.init_state(*this);
    std::vector<size_t> sites(k), sorted, centralized;
    for (size_t j = 0; j < k; ++j) sites[j] = site_of_qubit[qubits[j]];
    c.centralize_and_sort_qubits(sites, sorted, centralized);
    const size_t first = centralized.front();
    const MPSMatrix block = c.contract_block_dense_(first, centralized.back());
    const Eigen::Index dim = Eigen::Index(1) << k;
    // What is left over after the 2^k basis values are the two outer bonds of the block, flattened
    // into the columns. The map below needs the entries of one basis value to lie together in
    // storage.
    const Eigen::Index width = block.size() / dim;
    Eigen::Map<const MPSMatrix> D(block.data(), dim, width);
    // Row r of D has the qubit at block position p in bit k-1-p; row o of P
    // has qubits[j] in bit j.
    std::vector<size_t> bit_of(k);
    // With qubits = {3, 5}, qubit 3 at first and qubit 5 at first + 1, bit_of is {1, 0}: row r =
    // 0b10, where qubit 3 is 1, moves to o = 0b01.
    for (size_t j = 0; j < k; ++j) bit_of[j] = k - 1 - (c.site_of_qubit[qubits[j]] - first);
    MPSMatrix P(dim, width);
    for (Eigen::Index r = 0; r < dim; ++r) {
        Eigen::Index o = 0;
        for (size_t j = 0; j < k; ++j) o |= ((r >> bit_of[j]) & 1) << j;
        P.row(o) = D.row(r);
    }
    // Multiplying by the adjoint sums over the outer bonds, which traces out the other qubits.
    return P * P.adjoint();
}

namespace {
// ||K psi||^2 = Tr(K rho K^dagger), never below 0.
double weight_from_density(const MPSMatrix& rho, const MPSMatrix& K) {
    // K may be any square matrix of matching size, Hermitian or not. Rounding can push a zero
    // weight slightly negative, hence the lower bound.
    return std::max(0.0, (K * rho * K.adjoint()).trace().real());
}
} // namespace

// Returns ||M psi||^2 and not <psi|M|psi>. A projector gives its probability, but M = Z on a
// normalized state gives 1. Only the first listed qubit is used.
double QStateMPS::single_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M) {
    flush_();
    if (qubits.empty()) throw std::invalid_argument("QStateMPS single_expectation_value: no qubit listed");
    check_qubit_(qubits[0], "single_expectation_value");
    if (M.rows() != 2 || M.cols() != 2)
        throw std::invalid_argument("QStateMPS single_expectation_value: the matrix is not 2x2");
    return weight_from_density(reduced_density_({qubits[0]}), M);
}

// As for one qubit, this is ||M psi||^2. qubits[0] is the low bit of the matrix index, so row 2 *
// b + a stands for qubits[0] = a and qubits[1] = b, and swapping the two qubits changes the result
// unless M is symmetric under it.
double QStateMPS::double_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M) {
    flush_();
    if (qubits.size() < 2) throw std::invalid_argument("QStateMPS double_expectation_value: two qubits needed");
    check_qubit_(qubits[0], "double_expectation_value");
    check_qubit_(qubits[1], "double_expectation_value");
    if (qubits[0] == qubits[1]) throw std::invalid_argument("insert error");
    if (M.rows() != 4 || M.cols() != 4)
        throw std::invalid_argument("QStateMPS double_expectation_value: the matrix is not 4x4");
    return weight_from_density(reduced_density_({qubits[0], qubits[1]}), M);
}

double QStateMPS::get_expectation_value(const std::vector<size_t>& qubits, const MPSMatrix& M) {
    flush_();
    if (qubits.size() == 1) return single_expectation_value(qubits, M);
    if (qubits.size() == 2) return double_expectation_value(qubits, M);
    VANTREL3_THROW("expectation_value param error");
}

double QStateMPS::get_expectation_value(std::vector<size_t> qubits, gate_matrix& list) {
    flush_();
    if (qubits.size() != 1 && qubits.size() != 2) VANTREL3_THROW("expectation_value param error");
    const Eigen::Index d = Eigen::Index(1) << qubits.size();
    // One qubit needs 4 entries and two need 16. The size is checked first because the map reads d
    // * d entries without looking at the length of the list.
    if (list.size() != size_t(d * d))
        throw std::invalid_argument("QStateMPS get_expectation_value: " + std::to_string(list.size()) +
                                    " entries do not make a " + std::to_string(d) + "x" + std::to_string(d) +
                                    " matrix");
    return get_expectation_value(qubits, MPSMatrix(Eigen::Map<const MPSMatrix>(list.data(), d, d)));
}

std::vector<double> QStateMPS::branch_weights(const std::vector<size_t>& qubits,
                                              const std::vector<gate_matrix>& matrices) const {
    flush_();
    const size_t k = qubits.size();
    // An empty result tells the caller that no weights were computed, either for an empty list or
    // for more qubits than a density matrix is built for. This comes before the check for distinct
    // qubits, so such a list is not examined further.
    if (k == 0 || k > kMPSDensityQubitLimit) return {};
    check_distinct_(qubits, "branch_weights");
    const Eigen::Index d = Eigen::Index(1) << k;
    for (const auto& m : matrices)
        if (m.size() != size_t(d * d))
            throw std::invalid_argument("QStateMPS branch_weights: an operator of " + std::to_string(m.size()) +
                                        " entries on " + std::to_string(k) + " qubits");
    // One density matrix serves all the operators, so the costly contraction runs once however
    // many there are.
    const MPSMatrix rho = reduced_density_(qubits);
    std::vector<double> weights;
    weights.reserve(matrices.size());
    for (const auto& m : matrices) weights.push_back(weight_from_density(rho, Eigen::Map<const MPSMatrix>(m.data(), d, d)));
    return weights;
}

// The listed sites come first and the gaps after them, as the letter routine expects. Listed sites
// 2 and 5 give sites = {2, 5, 3, 4}, letters "ZZ" and two identities.
std::complex<double> QStateMPS::expectation_value_pauli(const std::vector<size_t>& qubits) const {
    flush_();
    check_distinct_(qubits, "expectation_value_pauli");
    // Z on every listed qubit, I on the sites between them.
    std::vector<size_t> sites;
    for (size_t q : qubits) sites.push_back(site_of_qubit[q]);
    const size_t first = *std::min_element(sites.begin(), sites.end());
    const size_t last = *std::max_element(sites.begin(), sites.end());
    const std::string letters(sites.size(), 'Z');
    size_t identities = 0;
    for (size_t s = first; s <= last; ++s)
        if (std::find(sites.begin(), sites.end(), s) == sites.end()) {
            sites.push_back(s);
            ++identities;
        }
    return expectation_value_pauli_letters(sites, letters, first, last, identities);
}

// Contracts only the run first..last; the sites must be a permutation of it, with the identity
// sites at the end. The letters are read backwards: "XZ" on sites {2, 5} puts Z on site 2 and X on
// site 5.
std::complex<double> QStateMPS::expectation_value_pauli_letters(const std::vector<size_t>& sites,
                                                                const std::string& letters, size_t first,
                                                                size_t last, size_t identities) const {
    settle_();
    std::string L(letters.rbegin(), letters.rend());
    L.append(identities, 'I');
    if (L.size() != sites.size() || first > last || last >= m_qubits_num || sites.size() != last - first + 1)
        throw std::invalid_argument("QStateMPS expectation_value_pauli_internal: the sites do not cover the run");
    std::string of_site(sites.size(), 'I');
    // Together with the length check, refusing repeats and sites outside the run proves that every
    // site of the run is covered exactly once.
    std::vector<bool> seen(sites.size(), false);
    for (size_t k = 0; k < sites.size(); ++k) {
        if (sites[k] < first || sites[k] > last || seen[sites[k] - first])
            throw std::invalid_argument("QStateMPS expectation_value_pauli_internal: the sites do not cover the run");
        seen[sites[k] - first] = true;
        of_site[sites[k] - first] = L[k];
    }
    MPSMatrix E;
    for (size_t s = first; s <= last; ++s) {
        MPS_Tensor T = gammas[s];
        // Each site takes the singular values on its left, and only the last one also those on its
        // right, so each bond counts once. Everything outside the run then reduces to the
        // identity, which holds only while the chain is canonical.
        if (s > 0) T.handle_gamma_by_lambda(lambdas[s - 1], false, true);
        if (s == last && s + 1 < m_qubits_num) T.handle_gamma_by_lambda(lambdas[s], true, true);
        MPS_Tensor A;
        // The bra side is taken before the letter is applied, so the operator acts on the ket
        // alone.
        A.matrices = {T.matrices[0].adjoint(), T.matrices[1].adjoint()};
        T.apply_pauli_letter(of_site[s - first]);
        if (s == first) {
            MPS_Tensor::contract_2_dimensions(A, T, E);
        } else {
            MPS_Tensor B;
            B.matrices = {E * T.matrices[0], E * T.matrices[1]};
            MPS_Tensor::contract_2_dimensions(A, B, E);
        }
    }
    std::complex<double> trace = 0.0;
    // The trace joins the bra's and the ket's right bond, which closes off the sites past the run.
    for (Eigen::Index k = 0; k < std::min(E.rows(), E.cols()); ++k) trace += E(k, k);
    return trace;
}

// ---------------------------------------------------------------- measurement

bool QStateMPS::apply_measure_(size_t qubit, bool keep_undo, SampleStream& stream) {
    settle_();
    const size_t s = site_of_qubit[qubit];
    const double e = expectation_value_pauli_letters({s}, "Z", s, s, 0).real();
    // For a normalized state <Z> = p0 - p1 and p0 + p1 = 1, so p0 = (1 + <Z>) / 2. The clamp
    // removes rounding beyond the ends, which would otherwise reach the square roots below.
    const double p0 = std::clamp((e + 1.0) * 0.5, 0.0, 1.0);
    const double u = stream.uniform();
    // With p0 = 0.3, a draw of 0.25 gives 0 and a draw of 0.3 gives 1. For draws in [0, 1) the
    // chosen outcome has a nonzero probability, so the scale factors below stay finite.
    const bool one = !(p0 > u);
    MPSMatrix M = MPSMatrix::Zero(2, 2);
    if (one) M(1, 1) = 1.0 / std::sqrt(1.0 - p0);
    else M(0, 0) = 1.0 / std::sqrt(p0);
    // Without the undo copy, a failure in the sweep leaves the chain partly updated; the caller
    // accepts that in exchange for not copying every tensor.
    if (!keep_undo) {
        gammas[s].apply_matrix(M, false);
        // Projecting one site changes the Schmidt values of other bonds too, so the chain has to
        // be swept from s before it can be read as canonical again.
        sweep_from_(s, s);
        return one;
    }
    // The sweeps touch a run of sites around s: keep the run as it was, so a
    // failure puts it back.
    const std::vector<MPS_Tensor> g_before = gammas;
    const std::vector<Eigen::VectorXd> l_before = lambdas;
    const double w_before = m_discarded_weight;
    try {
        gammas[s].apply_matrix(M, false);
        sweep_from_(s, s);
    } catch (...) {
        // Tensors, singular values and discarded weight go back together. The random draw does
        // not: the stream has already moved on.
        gammas = g_before;
        lambdas = l_before;
        m_discarded_weight = w_before;
        throw;
    }
    return one;
}

bool QStateMPS::apply_measure(size_t qubit, SampleStream& stream) {
    check_qubit_(qubit, "apply_measure");
    return apply_measure_(qubit, true, stream);
}

bool QStateMPS::apply_measure(size_t qubit) {
    check_qubit_(qubit, "apply_measure");
    SampleStream once(draw_stream_seed(RandomEngine::General));
    return apply_measure_(qubit, true, once);
}

std::vector<size_t> QStateMPS::apply_measure(std::vector<size_t> qubits) {
    // All indices are checked before the first collapse, so a bad one leaves the state untouched.
    for (size_t q : qubits) check_qubit_(q, "apply_measure");
    std::vector<size_t> out;
    out.reserve(qubits.size());
    // One stream for the whole list.
    SampleStream once(draw_stream_seed(RandomEngine::General));
    // Each qubit is measured on the state that the earlier ones left behind. If a later
    // measurement throws, the earlier collapses remain.
    for (size_t q : qubits) out.push_back(apply_measure_(q, true, once) ? 1 : 0);
    return out;
}

namespace {
// Rounds up: if a block held 100 shots, 250 shots would need (250 + 99) / 100 = 3 blocks. A
// negative count would wrap to a huge one in the cast, so callers refuse it first.
size_t stream_blocks(int shots) { return (static_cast<size_t>(shots) + kShotsPerStream - 1) / kShotsPerStream; }
} // namespace

std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots,
                                                                      SampleStream& seeds) {
    if (shots < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    std::vector<uint64_t> block_seeds(stream_blocks(shots));
    // One seed per block is taken from the caller's stream, in block order, so the same stream
    // state gives the same samples.
    for (auto& seed : block_seeds) seed = seeds();
    return sample_blocks_(qubits, shots, block_seeds);
}

std::vector<std::vector<size_t>> QStateMPS::measure_all_noncollapsing(std::vector<size_t> qubits, int shots) {
    if (shots < 0) throw std::length_error("cannot create std::vector larger than max_size()");
    for (size_t q : qubits) check_qubit_(q, "measure_all_noncollapsing");
    return sample_blocks_(qubits, shots, draw_stream_seeds(stream_blocks(shots)));
}

// Returns one row per shot with one column per entry of qubits, in the order of the list. There
// must be one seed per block of shots, since the number of blocks is taken from the seeds.
std::vector<std::vector<size_t>> QStateMPS::sample_blocks_(const std::vector<size_t>& qubits, int shots,
                                                           const std::vector<uint64_t>& seeds) {
    for (size_t q : qubits) check_qubit_(q, "measure_all_noncollapsing");
    settle_();
    std::vector<std::vector<size_t>> out(static_cast<size_t>(shots), std::vector<size_t>(qubits.size(), 0));
    if (shots == 0 || qubits.empty()) return out;
    // Each shot samples the listed qubits site by site from left to right,
    // each outcome conditioned on those before it: the chain is canonical, so
    // the sites right of the current one contribute the identity weighted by
    // the bond's singular values, and no shot copies or changes the chain.
    std::vector<int> slot_of_site(m_qubits_num, -1);
    std::vector<size_t> measured_sites;
    for (size_t q : qubits) {
        const size_t s = site_of_qubit[q];
        // A qubit listed twice shares one slot: it is sampled once per shot, and both columns show
        // the same outcome.
        if (slot_of_site[s] < 0) {
            slot_of_site[s] = static_cast<int>(measured_sites.size());
            measured_sites.push_back(s);
        }
    }
    // Sites past the last measured one are never visited, so a shot costs less when the measured
    // sites lie near the left end.
    const size_t last = *std::max_element(measured_sites.begin(), measured_sites.end());
    std::vector<Eigen::VectorXd> weight2(last + 1); // squared singular values right of each site
    for (size_t s = 0; s <= last; ++s)
        weight2[s] = s + 1 < m_qubits_num ? Eigen::VectorXd(lambdas[s].array().square()) : Eigen::VectorXd::Ones(1);
    // The shots go in blocks of a fixed size, each drawing from a stream of
    // its own seeded in block order before the loop: the samples depend on
    // the seeds alone, whatever the team and the order in which its threads
    // take the blocks.
    const uint64_t n = static_cast<uint64_t>(shots);
    const uint64_t blocks = seeds.size();
    const int threads = static_cast<int>(std::min<uint64_t>(blocks, static_cast<uint64_t>(omp_get_max_threads())));
    const StopPoint stop = current_stop_point();  // the region rethrows a stop on this thread
    parallel::parallel_for(blocks, threads, [&](uint64_t first_block, uint64_t end_block) {
        // Scratch space for one thread's run of blocks. It needs no clearing, because every shot
        // passes all the measured sites and overwrites each slot.
        std::vector<size_t> outcome_of_slot(measured_sites.size());
        for (uint64_t block = first_block; block < end_block; ++block) {
            SampleStream stream(seeds[block]);
            // The last block may be short, so its end is capped at the number of shots.
            const uint64_t b = block * kShotsPerStream, e = std::min(n, b + kShotsPerStream);
            for (uint64_t shot = b; shot < e; ++shot) {
                stop.check();
                // While every site so far was measured the environment is the
                // outer product of one row vector v (singular values included);
                // from the first unmeasured site on it is the matrix E.
                MPSMatrix v = MPSMatrix::Ones(1, 1);
                MPSMatrix E;
                bool pure = true;
                for (size_t s = 0; s <= last; ++s) {
                    const MPSMatrix& g0 = gammas[s].matrices[0];
                    const MPSMatrix& g1 = gammas[s].matrices[1];
                    const Eigen::VectorXd& w = weight2[s];
                    if (pure && slot_of_site[s] < 0) {
                        // Summing over an unmeasured site's two values cannot be written with a
                        // single row vector, so from here on the shot uses the matrix form. That
                        // costs matrix products per site instead of vector ones, and the shot does
                        // not switch back.
                        E = v.adjoint() * v;
                        pure = false;
                    }
                    if (pure) {
                        MPSMatrix v0 = v * g0, v1 = v * g1;
                        const double p0 = (v0.row(0).cwiseAbs2().transpose().array() * w.array()).sum();
                        const double p1 = (v1.row(0).cwiseAbs2().transpose().array() * w.array()).sum();
                        const double total = p0 + p1;
                        const double u = stream.uniform();
                        // Dividing by the total makes the choice independent of small drifts in
                        // the norm. If both weights are zero the outcome is 1.
                        const bool one = !(total > 0.0 && p0 / total > u);
                        const double p = one ? p1 : p0;
                        outcome_of_slot[size_t(slot_of_site[s])] = one ? 1 : 0;
                        // The square root turns the squared weights back into singular values, so
                        // the next site's product already includes the bond between them.
                        v = (one ? v1 : v0) * w.cwiseSqrt().asDiagonal();
                        // Rescaling makes the next weights conditional on this outcome, and keeps
                        // v from shrinking toward zero over a long chain.
                        if (p > 0.0) v /= std::sqrt(p);
                        continue;
                    }
                    MPSMatrix e0 = g0.adjoint() * E * g0;
                    MPSMatrix e1 = g1.adjoint() * E * g1;
                    if (slot_of_site[s] < 0) {
                        // Both values are added and no random number is drawn, so an unmeasured
                        // site is traced out.
                        E = w.cwiseSqrt().asDiagonal() * (e0 + e1) * w.cwiseSqrt().asDiagonal();
                        continue;
                    }
                    const double p0 = std::max(0.0, (e0.diagonal().real().array() * w.array()).sum());
                    const double p1 = std::max(0.0, (e1.diagonal().real().array() * w.array()).sum());
                    const double total = p0 + p1;
                    const double u = stream.uniform();
                    const bool one = !(total > 0.0 && p0 / total > u);
                    const double p = one ? p1 : p0;
                    outcome_of_slot[size_t(slot_of_site[s])] = one ? 1 : 0;
                    // Only the chosen branch goes on. E is quadratic in the state, so it is
                    // divided by p where v is divided by its square root.
                    E = w.cwiseSqrt().asDiagonal() * (one ? e1 : e0) * w.cwiseSqrt().asDiagonal();
                    if (p > 0.0) E /= p;
                }
                // Each shot has its own row, allocated before the loop, so the threads write
                // without a lock.
                auto& row = out[shot];
                for (size_t i = 0; i < qubits.size(); ++i)
                    row[i] = outcome_of_slot[size_t(slot_of_site[site_of_qubit[qubits[i]]])];
            }
        }
    });
    return out;
}

// ---------------------------------------------------------------- probabilities and amplitudes

MPSMatrix QStateMPS::contract_right_dense_(size_t first, size_t last) const {
    const Eigen::Index chiR = gammas[last].matrices[0].cols();
    // R: rows on the left bond of the current site, columns (y * chiR + b).
    MPSMatrix R = MPSMatrix::Identity(chiR, chiR);
    if (last + 1 < m_qubits_num) R = R * lambdas[last].asDiagonal();
    for (size_t s = last + 1; s-- > first;) {
        MPSMatrix inner = s < last ? MPSMatrix(lambdas[s].asDiagonal() * R) : R;
        // The old R is freed before the products are formed, and inner before the wider R is
        // allocated, to keep the memory peak down; R doubles its columns at each site.
        R.resize(0, 0);
        const MPSMatrix R0 = gammas[s].matrices[0] * inner;
        const MPSMatrix R1 = gammas[s].matrices[1] * inner;
        inner.resize(0, 0);
        R.resize(R0.rows(), 2 * R0.cols());
        R.leftCols(R0.cols()) = R0;
        R.rightCols(R1.cols()) = R1;
    }
    return R;
}

// Picks the cheapest place to cut the block in two. For 20 sites with all bonds of width 1 and one
// thread, ten sites on the left cost 3 * 2048 + 2 * 1024 = 8192, against 8704 for nine. A result
// equal to last means there is no right piece.
size_t QStateMPS::block_split_(size_t first, size_t last) const {
    const double chiL = double(gammas[first].matrices[0].rows());
    const double chiR = double(gammas[last].matrices[0].cols());
    const double threads = double(std::max(1, omp_get_max_threads()));
    // Split after site s: the left piece holds 2^(s-first+1) * chiL rows of
    // the bond's width, the right piece that width times 2^(last-s) * chiR
    // columns, and each thread a slab of 2^(s-first+1) * chiL * chiR
    // amplitudes. Building a piece briefly takes about three times its size.
    size_t split = last;
    double best = 0.0;
    for (size_t s = first; s <= last; ++s) {
        const double bond = s < last ? double(lambdas[s].size()) : chiR;
        // The sizes are worked out in double, since the power of two times the bond widths could
        // overflow an integer.
        const double left = std::ldexp(chiL * bond, int(s - first + 1));
        const double right = s < last ? std::ldexp(bond * chiR, int(last - s)) : 0.0;
        const double slab = std::ldexp(chiL * chiR, int(s - first + 1));
        const double cost = 3.0 * (left + right) + threads * 2.0 * slab;
        if (s == first || cost < best) {
            best = cost;
            split = s;
        }
    }
    return split;
}

// Calls emit(y, S) once for each value y of the sites after split. Row x * chiL + a of S belongs
// to value x of the sites up to split, and its columns are the right outer bond. Several threads
// may call emit at once and in any order, so it must write only to places that belong to y. S is
// reused for the next slab and must not be kept.
template <class F>
void QStateMPS::for_each_block_slab_(size_t first, size_t last, size_t split, F&& emit) const {
    const MPSMatrix L = contract_block_dense_(first, split);
    // There is no right piece, so the left one is the whole block and y is 0.
    if (split == last) {
        emit(uint64_t(0), L);
        return;
    }
    const MPSMatrix R = contract_right_dense_(split + 1, last);
    const Eigen::Index chiR = gammas[last].matrices[0].cols();
    const uint64_t slabs = uint64_t(R.cols() / chiR);
    // The number of multiplications in all the slab products together, used to decide how many
    // threads are worth starting.
    const uint64_t work = uint64_t(L.size()) * uint64_t(R.cols());
    // Each y writes its own run of the output (for a chain in qubit order the
    // sites first..split are the low bits), so the threads do not share lines.
    parallel::parallel_for(slabs, parallel::threads_for_items(std::max(work, slabs)), [&](uint64_t b, uint64_t e) {
        MPSMatrix S;
        for (uint64_t y = b; y < e; ++y) {
            S.noalias() = L * R.middleCols(Eigen::Index(y) * chiR, chiR);
            emit(y, static_cast<const MPSMatrix&>(S));
        }
    });
}

namespace {
// Output index of a block index whose bit i moves to bit to[i]: eight bits at a time.
class BitMap {
public:
    // Holds one table of 256 entries per started byte, so ten bits take two. With to = {2, 0}, the
    // byte values 1, 2 and 3 map to 4, 1 and 5.
    explicit BitMap(const std::vector<size_t>& to) : m_table((to.size() + 7) / 8) {
        for (size_t c = 0; c < m_table.size(); ++c)
            for (size_t v = 0; v < 256; ++v) {
                uint64_t o = 0;
                for (size_t b = 0; b < 8; ++b)
                    if (c * 8 + b < to.size() && ((v >> b) & 1u)) o |= uint64_t(1) << to[c * 8 + b];
                m_table[c][v] = o;
            }
    }
    uint64_t operator()(uint64_t r) const {
        uint64_t o = 0;
        // The bytes' results can be joined with OR because every bit has a target of its own.
        for (size_t c = 0; c < m_table.size(); ++c) o |= m_table[c][(r >> (8 * c)) & 0xffu];
        return o;
    }

private:
    std::vector<std::array<uint64_t, 256>> m_table;
};

// Where the bits of x (the values of the left piece) and of y (the right
// piece) land: `to` maps a bit of the block index x * 2^right + y.
std::vector<uint64_t> left_offsets(const std::vector<size_t>& to, size_t right) {
    // The lowest right bits belong to y, so the bits of x start at position right in the table.
    const std::vector<size_t> high(to.begin() + std::ptrdiff_t(right), to.end());
    const BitMap map(high);
    std::vector<uint64_t> out(uint64_t(1) << high.size());
    for (uint64_t x = 0; x < out.size(); ++x) out[x] = map(x);
    return out;
}
} // namespace

// Bit q of the output index is the value of qubit q, whatever order the chain is in.
std::vector<std::complex<double>> QStateMPS::get_state_vector() const {
    flush_();
    const size_t n = m_qubits_num;
    if (n == 0) return m_has_chain ? std::vector<std::complex<double>>{1.0} : std::vector<std::complex<double>>{};
    // Refused before anything is contracted or allocated, since the vector doubles with every
    // qubit.
    check_vector_limit(n, "get_state_vector");
    // Bit i of the chain index is the value of the qubit at site n-1-i.
    std::vector<size_t> to(n);
    for (size_t i = 0; i < n; ++i) to[i] = qubit_of_site[n - 1 - i];
    const size_t split = block_split_(0, n - 1);
    const size_t right = n - 1 - split;
    const std::vector<uint64_t> at_x = left_offsets(to, right);
    const BitMap at_y(std::vector<size_t>(to.begin(), to.begin() + std::ptrdiff_t(right)));
    // The amplitudes go straight into place, a slab at a time: at the limit
    // the run holds the one vector, not a contracted copy beside it.
    std::vector<std::complex<double>> out(size_t(1) << n);
    for_each_block_slab_(0, n - 1, split, [&](uint64_t y, const MPSMatrix& S) {
        // For three qubits in order, to = {2, 1, 0}. With split = 0, y = 1 means qubit 2 is 1 and
        // gives base 4; x = 1 gives 1, so the amplitude goes to index 5.
        const uint64_t base = at_y(y);
        // The whole chain has outer bonds of width 1, so a slab is a single column with one
        // amplitude per x.
        for (size_t x = 0; x < at_x.size(); ++x) out[base | at_x[x]] = S(Eigen::Index(x), 0);
    });
    return out;
}

// Bit j of the index into probs is the value of qubits[j]. The state is not collapsed, and the
// values add up to its squared norm, since nothing is normalized here.
void QStateMPS::pmeasure(std::vector<size_t>& qubits, std::vector<double>& probs) {
    check_distinct_(qubits, "pmeasure");
    const size_t k = qubits.size();
    // The limit applies to the listed qubits only; the chain itself may be longer.
    check_vector_limit(k, "pmeasure");
    settle_();
    QStateMPS c;
    c.init_state(*this);
    std::vector<size_t> sites(k), sorted, centralized;
    for (size_t j = 0; j < k; ++j) sites[j] = site_of_qubit[qubits[j]];
    c.centralize_and_sort_qubits(sites, sorted, centralized);
    const size_t first = centralized.front(), last = centralized.back();
    // Bit i of the block index is the site last-i; qubits[j] goes to bit j.
    std::vector<size_t> to(k);
    for (size_t j = 0; j < k; ++j) to[last - c.site_of_qubit[qubits[j]]] = j;
    const size_t split = c.block_split_(first, last);
    const size_t right = last - split;
    const std::vector<uint64_t> at_x = left_offsets(to, right);
    const BitMap at_y(std::vector<size_t>(to.begin(), to.begin() + std::ptrdiff_t(right)));
    const Eigen::Index chiL = c.gammas[first].matrices[0].rows();
    std::vector<double> out(size_t(1) << k, 0.0);
    c.for_each_block_slab_(first, last, split, [&](uint64_t y, const MPSMatrix& S) {
        // The chiL rows of one x and all the columns run over the two outer bonds, so their
        // squared norm sums the weight over the rest of the chain.
        const uint64_t base = at_y(y);
        for (size_t x = 0; x < at_x.size(); ++x)
            out[base | at_x[x]] = S.middleRows(Eigen::Index(x) * chiL, chiL).squaredNorm();
    });
    // The caller's vector is replaced only once the table is complete.
    probs = std::move(out);
}

std::complex<double> QStateMPS::pmeasure_bin_index(std::string bits) {
    flush_();
    return pmeasure_bin_subset({bits}).front();
}

// Each string selects one matrix per site, so an amplitude is a row vector pushed through the
// chain. No table over all basis states is built, and the vector limit does not apply.
std::vector<std::complex<double>> QStateMPS::pmeasure_bin_subset(const std::vector<std::string>& list) {
    flush_();
    const size_t n = m_qubits_num;
    // All lengths are checked before any amplitude is computed; the characters are checked only as
    // the contraction reaches them.
    for (const auto& b : list)
        if (b.size() != n) throw std::runtime_error("pmeasure_bin_index str size error");
    std::vector<std::complex<double>> out;
    out.reserve(list.size());
    for (const auto& b : list) {
        MPSMatrix R = MPSMatrix::Ones(1, 1);
        for (size_t s = 0; s < n; ++s) {
            // The leftmost character belongs to the highest qubit: for three qubits, "100" means
            // qubit 2 is 1.
            const char c = b[n - 1 - qubit_of_site[s]];
            if (c != '0' && c != '1') throw std::runtime_error("pmeasure_bin_index str error");
            R = R * gammas[s].matrices[c == '1' ? 1 : 0];
            if (s + 1 < n) R = R * lambdas[s].asDiagonal();
        }
        out.push_back(R(0, 0));
    }
    return out;
}

// Reads an unsigned number the way a C++ literal is written: "31", "0x1F" and "037" are all 31,
// and "1'000" is 1000. A leading plus is allowed, while a minus sign or a space is refused.
unsigned __int128 parse_basis_index(const std::string& text) {
    using U = unsigned __int128;
    auto refuse = [&]() -> U { throw std::invalid_argument("basis index \"" + text + "\" is not a number"); };
    size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    unsigned base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        // A bare "0x" passes this point but has no digit after it, so the final check refuses it.
        i += 2;
    } else if (i + 1 < text.size() && text[i] == '0') {
        base = 8;
        ++i;
    }
    bool digits = base == 8; // the octal prefix is itself the digit 0
    U value = 0;
    const U max = ~U(0);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // A separator counts only between digits: it needs a digit before it and another character
        // after it that is not a separator. Otherwise it falls through and is refused.
        if (c == '\'' && digits && i + 1 < text.size() && text[i + 1] != '\'') continue;
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return refuse();
        if (d >= base) return refuse();
        // Tested before the multiplication, because an unsigned overflow would wrap without
        // notice. The test is exact: value * base + d fits just when value <= (max - d) / base.
        if (value > (max - d) / base) throw std::invalid_argument("basis index \"" + text + "\" is past 2^128 - 1");
        value = value * base + d;
        digits = true;
    }
    // Catches the empty string and a lone plus sign.
    if (!digits) return refuse();
    return value;
}

std::complex<double> QStateMPS::pmeasure_dec_index(std::string text) { return pmeasure_dec_subset({text}).front(); }

std::vector<std::complex<double>> QStateMPS::pmeasure_dec_subset(const std::vector<std::string>& list) {
    flush_();
    flush_();
    std::vector<std::string> bits;
    bits.reserve(list.size());
    for (const auto& t : list) {
        const unsigned __int128 v = parse_basis_index(t);
        // Shifting a 128-bit value by 128 or more is undefined, so the test is skipped for such
        // chains; any index that was parsed fits them anyway.
        if (m_qubits_num < 128 && (v >> m_qubits_num) != 0)
            throw std::invalid_argument("basis index " + t + " is not below 2^" + std::to_string(m_qubits_num));
        bits.push_back(convert_integer_to_binary(v, static_cast<int>(m_qubits_num)));
    }
    return pmeasure_bin_subset(bits);
}

// ---------------------------------------------------------------- density matrix

MPSMatrix QStateMPS::density_matrix(const std::vector<size_t>& qubits) {
    check_distinct_(qubits, "density_matrix");
    const size_t k = qubits.size();
    // At 14 qubits the matrix is 16384 by 16384, which is 4 GiB of complex doubles, and each
    // further qubit takes four times as much.
    if (k > 14) VANTREL3_THROW("a density matrix over " << k << " qubits is past the limit of 14 qubits");
    settle_();
    QStateMPS c;
    c.init_state(*this);
    std::vector<size_t> sites(k), sorted, centralized;
    for (size_t j = 0; j < k; ++j) sites[j] = site_of_qubit[qubits[j]];
    c.centralize_and_sort_qubits(sites, sorted, centralized);
    const size_t first = centralized.front();
    const MPSMatrix block = c.contract_block_dense_(first, centralized.back());
    const Eigen::Index dim = Eigen::Index(1) << k;
    const Eigen::Index width = block.size() / dim;
    Eigen::Map<const MPSMatrix> D(block.data(), dim, width);
    // Row r of D has the qubit at block position p in bit k-1-p; the result
    // puts the lowest-numbered listed qubit in the highest bit, whatever the
    // chain's order.
    std::vector<size_t> sorted_qubits = qubits;
    std::sort(sorted_qubits.begin(), sorted_qubits.end());
    std::vector<size_t> bit_to(k);
    for (size_t p = 0; p < k; ++p) {
        const size_t q = c.qubit_of_site[first + p];
        const size_t rank = size_t(std::lower_bound(sorted_qubits.begin(), sorted_qubits.end(), q) - sorted_qubits.begin());
        // For qubits {7, 2} with 7 at first and 2 at first + 1, qubit 7 has rank 1 and bit_to
        // becomes {1, 0}. Row r = 0b10, where qubit 7 is 1, then moves to o = 0b01, with qubit 2
        // in the high bit.
        bit_to[k - 1 - p] = k - 1 - rank;
    }
    MPSMatrix P(dim, width);
    for (Eigen::Index r = 0; r < dim; ++r) {
        Eigen::Index o = 0;
        for (size_t b = 0; b < k; ++b) o |= ((r >> b) & 1) << bit_to[b];
        P.row(o) = D.row(r);
    }
    // The remaining columns are the block's outer bonds; summing over them traces out the qubits
    // that were not listed.
    return P * P.adjoint();
}

} // namespace Vantrel3
