// Sites, site order and gates of the matrix-product state.
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"

#include "Core/Utilities/ParallelFor.h"
#include "Core/QuantumMachine/MPSQVM/TwoSiteStep.h"
#include "Core/Utilities/Tools.h"

#include <Eigen/SVD>

#include <algorithm>
#include <omp.h>
#include <bit>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace {

const Eigen::VectorXd& chain_end() {
    static const Eigen::VectorXd one = Eigen::VectorXd::Ones(1);
    return one;
}

// The identity, except the last d x d block, which is g.
MPSMatrix widen(const MPSMatrix& g, size_t qubits) {
    const Eigen::Index D = Eigen::Index(1) << qubits;
    if (g.rows() == D) return g;
    MPSMatrix W = MPSMatrix::Identity(D, D);
    W.bottomRightCorner(g.rows(), g.cols()) = g;
    return W;
}

// The 4x4 matrix of the same two-qubit operator with its two qubits listed
// the other way round: the two bits of the row and column index exchanged.
MPSMatrix exchange_bits(const MPSMatrix& M) {
    constexpr Eigen::Index other[4] = {0, 2, 1, 3};
    MPSMatrix out(4, 4);
    for (Eigen::Index i = 0; i < 4; ++i)
        for (Eigen::Index j = 0; j < 4; ++j) out(i, j) = M(other[i], other[j]);
    return out;
}

bool is_unitary(const MPSMatrix& M) {
    const MPSMatrix P = M.adjoint() * M;
    return (P - MPSMatrix::Identity(M.rows(), M.cols())).cwiseAbs().maxCoeff() <= 1e-10;
}

// The prepared gate's matrix over its sorted targets (bit j = targets[j]).
MPSMatrix matrix_of(const PreparedGate<double>& g) {
    const std::vector<std::complex<double>> m = dense_matrix(g);
    const Eigen::Index d = Eigen::Index(1) << g.k;
    return Eigen::Map<const MPSMatrix>(m.data(), d, d);
}

Eigen::Index kept(const Eigen::VectorXd& S) {
    Eigen::Index r = 0;
    while (r < S.size() && S[r] > kMPSTruncationThreshold) ++r;
    return r;
}

// Thin SVD of W with truncation. A block without any kept value (an
// operator that left the state no weight) has no chain form: it fails with
// `what` ("svd  error" for a two-site step, "svd error" for a block split),
// reported as `function`, before the caller changes anything.
void truncated_svd(const MPSMatrix& W, MPSMatrix& U, Eigen::VectorXd& S, MPSMatrix& Vh, double& dropped,
                   const char* function, const char* what) {
    MPSMatrix u, v;
    Eigen::VectorXd s;
    const bool ok = detail::mps_thin_svd(W, u, s, v);
    const Eigen::Index r = ok ? kept(s) : 0;
    if (r == 0) VANTREL3_THROW_IN(function, what);
    dropped = s.tail(s.size() - r).squaredNorm();
    U = u.leftCols(r);
    S = s.head(r);
    Vh = v.leftCols(r).adjoint();
}

} // namespace

// ---------------------------------------------------------------- checks

void QStateMPS::check_qubit_(size_t q, const char* function) const {
    if (q >= m_qubits_num)
        throw std::invalid_argument(std::string("QStateMPS ") + function + ": qubit " + std::to_string(q) +
                                    " is outside the state of " + std::to_string(m_qubits_num) + " qubits");
}

void QStateMPS::check_distinct_(const std::vector<size_t>& qubits, const char* function) const {
    if (qubits.empty()) throw std::invalid_argument(std::string("QStateMPS ") + function + ": no qubit listed");
    for (size_t q : qubits) check_qubit_(q, function);
    std::vector<size_t> s = qubits;
    std::sort(s.begin(), s.end());
    if (std::adjacent_find(s.begin(), s.end()) != s.end())
        throw std::invalid_argument(std::string("QStateMPS ") + function + ": a qubit is listed twice");
}

bool QStateMPS::is_sorted_order_() const {
    for (size_t i = 0; i + 1 < site_of_qubit.size(); ++i)
        if (site_of_qubit[i] + 1 != site_of_qubit[i + 1]) return false;
    return true;
}

size_t QStateMPS::max_bond_dimension() const {
    flush_();
    size_t d = m_qubits_num > 0 ? 1 : 0;
    for (const auto& l : lambdas) d = std::max(d, static_cast<size_t>(l.size()));
    return d;
}

// ---------------------------------------------------------------- building

void QStateMPS::build_zero_(size_t n) {
    if (n > kMPSMaxQubits) VANTREL3_THROW("too many qubits: " << n);
    if (n == 0) {
        adopt_chain_({}, {}, {}, 0.0);
        return;
    }
    MPSMatrix one(1, 1), zero(1, 1);
    one(0, 0) = 1.0;
    zero(0, 0) = 0.0;
    std::vector<MPS_Tensor> g(n, MPS_Tensor(one, zero));
    std::vector<Eigen::VectorXd> l(n - 1, chain_end());
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    adopt_chain_(std::move(g), std::move(l), std::move(order), 0.0);
}

void QStateMPS::adopt_chain_(std::vector<MPS_Tensor> g, std::vector<Eigen::VectorXd> l, std::vector<size_t> order,
                             double discarded) {
    site_of_qubit.assign(order.size(), 0);
    for (size_t site = 0; site < order.size(); ++site) site_of_qubit[order[site]] = site;
    m_qubits_num = g.size();
    gammas = std::move(g);
    lambdas = std::move(l);
    qubit_of_site = std::move(order);
    m_discarded_weight = discarded;
    m_pending = false;
    m_steps.clear();
    m_has_chain = true;
}

void QStateMPS::build_from_vector_(size_t n, const std::vector<std::complex<double>>& v) {
    Eigen::Map<const MPSMatrix> row(v.data(), 1, static_cast<Eigen::Index>(v.size()));
    QStateMPS built;
    built.init_matrix_state(n, row);
    // The split puts the most significant bit of the index, qubit n-1, at site 0.
    std::reverse(built.qubit_of_site.begin(), built.qubit_of_site.end());
    adopt_chain_(std::move(built.gammas), std::move(built.lambdas), std::move(built.qubit_of_site),
                 built.m_discarded_weight);
}

void QStateMPS::init_state(size_t n, const std::vector<std::complex<double>>& amplitudes) {
    if (amplitudes.empty()) {
        // A run over no qubits starts through restart(0); asked for directly,
        // a state of zero qubits is a mistake.
        if (n == 0) throw std::invalid_argument("QStateMPS init_state: a state of zero qubits");
        build_zero_(n);
        held_state.clear();
        has_held_state = false;
        return;
    }
    if (n == 0 || n > 63 || amplitudes.size() != (size_t(1) << n))
        throw std::invalid_argument("QStateMPS init_state: " + std::to_string(amplitudes.size()) +
                                    " amplitudes do not span " + std::to_string(n) + " qubits");
    double norm = 0.0;
    for (const auto& a : amplitudes) norm += std::norm(a);
    if (std::abs(norm - 1.0) > 1e-6) VANTREL3_THROW("state error");
    std::vector<std::complex<double>> held = amplitudes;
    build_from_vector_(n, amplitudes);
    held_state = std::move(held);
    has_held_state = true;
}

void QStateMPS::set_zero(size_t n) {
    if (n == 0) throw std::invalid_argument("QStateMPS set_zero: a chain of zero sites holds no zero state");
    build_zero_(n);
    gammas[0].matrices[0](0, 0) = 0.0;
}

void QStateMPS::restart(size_t n) {
    if (!has_held_state) {
        build_zero_(n);
        return;
    }
    const size_t held = static_cast<size_t>(std::bit_width(held_state.size()) - 1);
    if (held < n)
        throw std::invalid_argument("QStateMPS init_state: the held state spans " + std::to_string(held) +
                                    " qubits, fewer than " + std::to_string(n));
    build_from_vector_(held, held_state);
}

void QStateMPS::init_state() { restart(m_requested_qubits); }

void QStateMPS::init_state(size_t, size_t, size_t n) {
    if (has_held_state && held_state.size() != (n < 64 ? size_t(1) << n : 0))
        throw std::invalid_argument("QStateMPS init_state: the held state of " + std::to_string(held_state.size()) +
                                    " amplitudes does not span " + std::to_string(n) + " qubits");
    restart(n);
}

void QStateMPS::init_state(const QStateMPS& other) {
    if (&other == this) return;
    other.flush_();
    m_steps.clear();
    m_qubits_num = other.m_qubits_num;
    gammas = other.gammas;
    lambdas = other.lambdas;
    qubit_of_site = other.qubit_of_site;
    site_of_qubit = other.site_of_qubit;
    m_discarded_weight = other.m_discarded_weight;
    m_has_chain = other.m_has_chain;
    m_pending = other.m_pending;
    m_pending_first = other.m_pending_first;
    m_pending_last = other.m_pending_last;
}

void QStateMPS::init_matrix_state(size_t n, const MPSMatrix& m) {
    if (n == 0) throw std::invalid_argument("QStateMPS init_matrix_state: zero sites");
    if (n >= 63 || m.cols() % (Eigen::Index(1) << n) != 0)
        throw std::invalid_argument("QStateMPS init_matrix_state: " + std::to_string(m.cols()) +
                                    " columns do not hold 2^" + std::to_string(n) + " blocks");
    std::vector<MPS_Tensor> g;
    std::vector<Eigen::VectorXd> l;
    double dropped_total = 0.0;
    MPSMatrix A = m;
    for (size_t i = 0; i + 1 < n; ++i) {
        const Eigen::Index r = A.rows(), c = A.cols() / 2;
        MPSMatrix B(2 * r, c);
        B.topRows(r) = A.leftCols(c);
        B.bottomRows(r) = A.rightCols(c);
        MPSMatrix U, Vh;
        Eigen::VectorXd S;
        double dropped = 0.0;
        truncated_svd(B, U, S, Vh, dropped, "init_matrix_state", "svd error");
        dropped_total += dropped;
        MPS_Tensor t(U.topRows(r), U.bottomRows(r));
        if (i > 0) t.handle_gamma_by_lambda(l.back(), false, false);
        g.push_back(std::move(t));
        l.push_back(S);
        // The remainder diag(S) V^H carries the rest of the chain.
        A = S.asDiagonal() * Vh;
    }
    const Eigen::Index w = A.cols();
    MPS_Tensor last(A.leftCols(w / 2), A.rightCols(w / 2));
    if (n > 1) last.handle_gamma_by_lambda(l.back(), false, false);
    g.push_back(std::move(last));
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    adopt_chain_(std::move(g), std::move(l), std::move(order), dropped_total);
}

MPSMatrix QStateMPS::mul_v_by_s(const MPSMatrix& v, const Eigen::VectorXd& s) {
    if (s.size() == 1 && s[0] == 1.0) return v;
    MPSMatrix out(v.rows(), v.cols());
    const uint64_t rows = static_cast<uint64_t>(v.rows());
    parallel::parallel_for(rows, parallel::threads_for_items(rows * static_cast<uint64_t>(v.cols())),
                           [&](uint64_t b, uint64_t e) {
                               const Eigen::Index r0 = Eigen::Index(b), nr = Eigen::Index(e - b);
                               out.middleRows(r0, nr) = v.middleRows(r0, nr) * s.head(v.cols()).asDiagonal();
                           });
    return out;
}

MPS_Tensor QStateMPS::convert_qstate_to_mps_form(size_t first, size_t last) const {
    flush_();
    if (first > last || last >= m_qubits_num)
        throw std::invalid_argument("QStateMPS convert_qstate_to_mps_form: sites " + std::to_string(first) + ".." +
                                    std::to_string(last) + " are not a run of the chain");
    MPS_Tensor T = gammas[first];
    T.handle_gamma_by_lambda(first > 0 ? lambdas[first - 1] : chain_end(), false, true);
    for (size_t s = first + 1; s <= last; ++s) T = MPS_Tensor::contract(T, lambdas[s - 1], gammas[s]);
    T.handle_gamma_by_lambda(last + 1 == m_qubits_num ? chain_end() : lambdas[last], true, true);
    return T;
}

MPSMatrix QStateMPS::contract_block_dense_(size_t first, size_t last) const {
    const Eigen::VectorXd& left = first > 0 ? lambdas[first - 1] : chain_end();
    const Eigen::Index chiL = gammas[first].matrices[0].rows();
    // P: rows (r * chiL + a), r the values of the sites so far.
    MPSMatrix P(chiL, chiL);
    P.setZero();
    for (Eigen::Index a = 0; a < chiL; ++a) P(a, a) = left.size() == 1 && left[0] == 1.0 ? 1.0 : left[a];
    Eigen::Index blocks = 1;
    for (size_t s = first; s <= last; ++s) {
        if (s > first) P = P * lambdas[s - 1].asDiagonal();
        const MPSMatrix Q0 = P * gammas[s].matrices[0];
        const MPSMatrix Q1 = P * gammas[s].matrices[1];
        MPSMatrix next(2 * P.rows(), Q0.cols());
        for (Eigen::Index r = 0; r < blocks; ++r) {
            next.middleRows((2 * r) * chiL, chiL) = Q0.middleRows(r * chiL, chiL);
            next.middleRows((2 * r + 1) * chiL, chiL) = Q1.middleRows(r * chiL, chiL);
        }
        P = std::move(next);
        blocks *= 2;
    }
    if (last + 1 < m_qubits_num) P = P * lambdas[last].asDiagonal();
    return P;
}

// ---------------------------------------------------------------- two-site step and moves

void QStateMPS::update_pair_(size_t L, const MPSMatrix& M, bool swapped) {
    m_discarded_weight += step_pair_(L, M, swapped);
}

double QStateMPS::step_pair_(size_t L, const MPSMatrix& M, bool swapped) {
    const size_t R = L + 1;
    const Eigen::VectorXd& lL = L == 0 ? chain_end() : lambdas[L - 1];
    const Eigen::VectorXd& lR = R + 1 == m_qubits_num ? chain_end() : lambdas[R];
    double dropped = 0.0;
    detail::two_site_step(m_scratch, gammas[L], lambdas[L], gammas[R], lL, lR, M, swapped, dropped);
    return dropped;
}

namespace {
// Time of a two-site step per unit of rows * columns * min(rows, columns) of
// its block (a 256 x 256 block takes about 20 ms to decompose): the expected
// time of a batch alone, weighed against the team's measured overhead.
constexpr double kStepNsPerUnit = 1.2;
} // namespace

bool QStateMPS::defer_pair_(size_t q0, size_t q1, const MPSMatrix& M) {
    if (m_pending || omp_get_max_threads() < 2) return false;
    const size_t s0 = site_of_qubit[q0], s1 = site_of_qubit[q1];
    if (s0 + 1 != s1 && s1 + 1 != s0) return false;
    if (!is_unitary(M)) return false;
    const size_t L = std::min(s0, s1);
    for (const PendingStep& st : m_steps)
        if (st.left + 1 >= L && st.left <= L + 1) {
            flush_();
            break;
        }
    m_steps.push_back({L, M, s1 < s0});
    return true;
}

void QStateMPS::flush_() const {
    if (m_steps.empty()) return;
    auto* self = const_cast<QStateMPS*>(this);
    std::vector<PendingStep> steps = std::move(self->m_steps);
    self->m_steps.clear();
    std::vector<double> dropped(steps.size(), 0.0);
    auto run = [&](uint64_t i) { dropped[i] = self->step_pair_(steps[i].left, steps[i].M, steps[i].swapped); };
    // Work of the batch, in multiply-adds of its decompositions: a team pays
    // once the steps take tens of microseconds. Each step is one chunk, and
    // workers that finish early take the steps left to a late one, so a
    // descheduled worker holds nobody up for long.
    std::vector<double> cost(steps.size());
    double work = 0.0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const double r = 2.0 * double(gammas[steps[i].left].matrices[0].rows());
        const double c = 2.0 * double(gammas[steps[i].left + 1].matrices[0].cols());
        cost[i] = r * c * std::min(r, c);
        work += cost[i];
    }
    const size_t count = steps.size();
    const int workers = static_cast<int>(std::min<size_t>(count, size_t(omp_get_max_threads())));
    // The team pays when the batch alone takes clearly longer than its share
    // plus the overhead the library's regions have measured lately (large on
    // a machine whose cores are busy with other work).
    const double alone_ns = work * kStepNsPerUnit;
    parallel::detail::TeamPrice& price = parallel::detail::team_price();
    const double overhead = price.overhead_ns.load(std::memory_order_relaxed);
    if (workers > 1 && parallel::detail::team_margin * (overhead + alone_ns / workers) < alone_ns) {
        // Worker t starts on its own run of chunks [t*C/W, (t+1)*C/W). The
        // steps are dealt to the runs largest first, so every run ends on
        // small steps and the team finishes close together.
        std::vector<size_t> by_cost(count);
        std::iota(by_cost.begin(), by_cost.end(), size_t(0));
        std::stable_sort(by_cost.begin(), by_cost.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
        const size_t w = size_t(workers);
        std::vector<size_t> order(count), filled(w, 0);
        size_t next = 0;
        while (next < count)
            for (size_t t = 0; t < w && next < count; ++t) {
                const size_t begin = t * count / w, end = (t + 1) * count / w;
                if (begin + filled[t] < end) order[begin + filled[t]++] = by_cost[next++];
            }
        const int64_t t0 = parallel::detail::now_ns();
        const parallel::detail::RegionWork done =
            parallel::detail::run_chunks(count, workers, [&](uint64_t c) { run(order[c]); });
        const double wall = double(parallel::detail::now_ns() - t0);
        parallel::detail::blend(price.overhead_ns, std::max(0.0, wall - done.busy / done.workers),
                                parallel::detail::overhead_weight);
    } else {
        for (size_t i = 0; i < count; ++i) run(i);
    }
    for (double d : dropped) self->m_discarded_weight += d;
}

void QStateMPS::swap_qubits_location(size_t site_a, size_t site_b) {
    if (site_a == site_b) return;
    settle_();
    if (site_a >= m_qubits_num || site_b >= m_qubits_num)
        throw std::invalid_argument("QStateMPS swap_qubits_location: site outside the chain");
    const size_t lo = std::min(site_a, site_b), hi = std::max(site_a, site_b);
    if (hi == lo + 1) {
        // Two qubits entangled with nothing (every bond around them of
        // dimension 1) hold 1x1 tensors: the decomposition of their block is
        // known in closed form, so the swap needs none. The block's weight
        // goes to the bond and each moved tensor is scaled as the split
        // would leave it (unit norm with the outer bond divided out), which
        // keeps the chain canonical: merely exchanging the tensors would let
        // rounding in the bonds grow from gate to gate. Qubits that a
        // circuit has not entangled yet (and chains of product states) move
        // through each other this way.
        const bool alone = lambdas[lo].size() == 1 && (lo == 0 || lambdas[lo - 1].size() == 1) &&
                           (hi + 1 == m_qubits_num || lambdas[hi].size() == 1);
        const double l = lo == 0 ? 1.0 : lambdas[lo - 1][0];
        const double r = hi + 1 == m_qubits_num ? 1.0 : lambdas[hi][0];
        auto norm_of = [&](size_t site) {
            return alone ? std::sqrt(gammas[site].matrices[0].squaredNorm() + gammas[site].matrices[1].squaredNorm())
                         : 0.0;
        };
        const double na = norm_of(lo), nb = norm_of(hi);
        const double weight = l * lambdas[lo][0] * r * na * nb;
        if (alone && weight > kMPSTruncationThreshold && std::isfinite(weight)) {
            std::swap(gammas[lo], gammas[hi]);
            for (auto& m : gammas[lo].matrices) m /= nb * l;
            for (auto& m : gammas[hi].matrices) m /= na * r;
            lambdas[lo][0] = weight;
        } else {
            MPSMatrix swap = MPSMatrix::Zero(4, 4);
            swap(0, 0) = swap(3, 3) = swap(1, 2) = swap(2, 1) = 1.0;
            update_pair_(lo, swap, false);
        }
        std::swap(qubit_of_site[lo], qubit_of_site[hi]);
        site_of_qubit[qubit_of_site[lo]] = lo;
        site_of_qubit[qubit_of_site[hi]] = hi;
        return;
    }
    for (size_t s = lo; s < hi; ++s) swap_qubits_location(s, s + 1);
    for (size_t s = hi - 1; s > lo; --s) swap_qubits_location(s, s - 1);
}

void QStateMPS::change_qubits_location(size_t from, size_t to) {
    if (from < to)
        for (size_t s = from; s < to; ++s) swap_qubits_location(s, s + 1);
    else
        for (size_t s = from; s > to; --s) swap_qubits_location(s, s - 1);
}

void QStateMPS::centralize_and_sort_qubits(const std::vector<size_t>& sites, std::vector<size_t>& sorted,
                                           std::vector<size_t>& centralized) {
    sorted = sites;
    std::sort(sorted.begin(), sorted.end());
    const size_t k = sorted.size();
    if (k == 0) {
        centralized.clear();
        return;
    }
    const size_t m = (k - 1) / 2;
    const size_t centre = sorted[m];
    centralized.resize(k);
    for (size_t j = 0; j < k; ++j) centralized[j] = centre - m + j;
    for (size_t j = m; j < k; ++j) change_qubits_location(sorted[j], centralized[j]);
    for (size_t j = m; j-- > 0;) change_qubits_location(sorted[j], centralized[j]);
}

void QStateMPS::move_qubits_to_right_end(const std::vector<size_t>& sites, std::vector<size_t>& positions,
                                         std::vector<size_t>& site_contents) {
    if (sites.empty()) return;
    const size_t top = *std::max_element(sites.begin(), sites.end());
    size_t placed = 0;
    for (size_t i = sites.size(); i-- > 0;) {
        auto it = std::find(site_contents.begin(), site_contents.end(), sites[i]);
        if (it != site_contents.end()) {
            size_t j = static_cast<size_t>(it - site_contents.begin());
            while (j < top - placed) {
                swap_qubits_location(j, j + 1);
                std::swap(site_contents[j], site_contents[j + 1]);
                ++j;
            }
        }
        ++placed;
    }
    positions.resize(sites.size());
    for (size_t i = 0; i < sites.size(); ++i) positions[i] = top - sites.size() + 1 + i;
}

void QStateMPS::move_all_qubits_to_sorted_ordering() {
    for (size_t t = 0; t + 1 < m_qubits_num; ++t) {
        const size_t j = site_of_qubit[t];
        for (size_t s = j; s > t; --s) swap_qubits_location(s, s - 1);
    }
}

// ---------------------------------------------------------------- gates

void QStateMPS::sweep_from_(size_t first, size_t last) {
    for (size_t i = last; i + 1 < m_qubits_num && lambdas[i].size() > 1; ++i)
        update_pair_(i, MPSMatrix::Identity(4, 4), false);
    for (size_t j = first; j > 0 && lambdas[j - 1].size() > 1; --j)
        update_pair_(j - 1, MPSMatrix::Identity(4, 4), false);
}

void QStateMPS::mark_pending_(size_t first, size_t last) {
    m_pending = true;
    m_pending_first = first;
    m_pending_last = last;
}

void QStateMPS::settle_() const {
    flush_();
    if (!m_pending) return;
    // The re-split changes the chain's layout of the same state only.
    auto* self = const_cast<QStateMPS*>(this);
    self->m_pending = false;
    self->sweep_from_(m_pending_first, m_pending_last);
}

void QStateMPS::execute_one_qubit_gate(size_t qubit, const MPSMatrix& M) {
    settle_();
    const size_t s = site_of_qubit[qubit];
    if (is_unitary(M)) {
        gammas[s].apply_matrix(M, false);
        return;
    }
    // The chain is canonical, so the weight left is that of this site with
    // its bonds' singular values. Without any, the re-split of the bonds
    // (and every later two-site step) would have nothing to keep: refuse the
    // operator now, with the text that split would give, and change nothing.
    MPS_Tensor t = gammas[s];
    t.apply_matrix(M, false);
    MPS_Tensor w = t;
    w.handle_gamma_by_lambda(s > 0 ? lambdas[s - 1] : chain_end(), false, true);
    w.handle_gamma_by_lambda(s + 1 < m_qubits_num ? lambdas[s] : chain_end(), true, true);
    double weight = 0.0;
    for (const auto& m : w.matrices) weight += m.squaredNorm();
    if (!(std::sqrt(weight) > kMPSTruncationThreshold)) VANTREL3_THROW_IN("decompose", "svd  error");
    gammas[s] = std::move(t);
    mark_pending_(s, s);
}

void QStateMPS::execute_two_qubit_gate(size_t q0, size_t q1, const MPSMatrix& M) {
    settle_();
    const size_t s0 = site_of_qubit[q0], s1 = site_of_qubit[q1];
    size_t L;
    bool swapped;
    if (s1 > s0) {
        if (s1 > s0 + 1) change_qubits_location(s1, s0 + 1);
        L = s0;
        swapped = false;
    } else {
        if (s1 + 1 < s0) change_qubits_location(s1, s0 - 1);
        L = s0 - 1;
        swapped = true;
    }
    update_pair_(L, M, swapped);
    if (!is_unitary(M)) mark_pending_(L, L + 1);
}

void QStateMPS::execute_multi_qubit_gate(const std::vector<size_t>& qubits, const MPSMatrix& M) {
    const size_t h = qubits.size();
    if (h == 1) {
        execute_one_qubit_gate(qubits[0], M);
        return;
    }
    if (h == 2) {
        execute_two_qubit_gate(qubits[0], qubits[1], M);
        return;
    }
    settle_();
    std::vector<size_t> sites(h);
    for (size_t j = 0; j < h; ++j) sites[j] = site_of_qubit[qubits[j]];
    std::vector<size_t> positions = sites;
    bool consecutive = true;
    for (size_t j = 0; j + 1 < h; ++j) consecutive = consecutive && sites[j] + 1 == sites[j + 1];
    if (!consecutive) {
        std::vector<size_t> contents(m_qubits_num);
        std::iota(contents.begin(), contents.end(), size_t(0));
        move_qubits_to_right_end(sites, positions, contents);
    }
    const size_t first = positions[0], last = first + h - 1;
    MPS_Tensor T = convert_qstate_to_mps_form(first, last);
    T.apply_matrix(M, false);
    const Eigen::Index rows = T.matrices[0].rows(), cols = T.matrices[0].cols();
    MPSMatrix B(rows, cols * Eigen::Index(T.matrices.size()));
    for (size_t e = 0; e < T.matrices.size(); ++e) B.middleCols(Eigen::Index(e) * cols, cols) = T.matrices[e];
    QStateMPS fresh;
    fresh.init_matrix_state(h, B);
    if (h == m_qubits_num) {
        gammas = std::move(fresh.gammas);
        lambdas = std::move(fresh.lambdas);
    } else {
        for (size_t j = 0; j < h; ++j) gammas[first + j] = std::move(fresh.gammas[j]);
        for (size_t j = 0; j + 1 < h; ++j) lambdas[first + j] = std::move(fresh.lambdas[j]);
        if (first > 0) gammas[first].handle_gamma_by_lambda(lambdas[first - 1], false, false);
        if (last + 1 < m_qubits_num) gammas[last].handle_gamma_by_lambda(lambdas[last], true, false);
    }
    m_discarded_weight += fresh.m_discarded_weight;
    if (!is_unitary(M)) mark_pending_(first, last);
}

void QStateMPS::apply(const PreparedGate<double>& gate) {
    if (gate.kernel == GateKernel::Identity || gate.kernel == GateKernel::NoKernel || gate.k == 0) return;
    if (gate.k + gate.c > 20) throw std::invalid_argument("QStateMPS apply: too many qubits in one gate");
    for (uint32_t i = 0; i < gate.k + gate.c; ++i) check_qubit_(gate.qubits[i], "apply");
    if (gate.k == 1 && gate.c == 0) {
        settle_();
        const size_t s = site_of_qubit[gate.qubits[0]];
        switch (gate.kernel) {
        case GateKernel::PauliX: gammas[s].apply_pauli_letter('X'); return;
        case GateKernel::PauliY: gammas[s].apply_pauli_letter('Y'); return;
        case GateKernel::PauliZ: gammas[s].apply_pauli_letter('Z'); return;
        default: execute_one_qubit_gate(gate.qubits[0], matrix_of(gate)); return;
        }
    }
    // Controls first, then the targets from the highest (the matrix's most
    // significant bit) down.
    std::vector<size_t> list;
    for (uint32_t j = 0; j < gate.c; ++j) list.push_back(gate.control(j));
    for (uint32_t j = gate.k; j-- > 0;) list.push_back(gate.target(j));
    MPSMatrix M = widen(matrix_of(gate), list.size());
    if (list.size() == 2) {
        // The first qubit the gate names keeps its site and the other comes
        // to it: the control of a controlled gate, the first target of a
        // two-target one (the matrix above is over the targets high to low).
        if (gate.k == 2 && gate.gate_target(0) != list[0]) {
            std::swap(list[0], list[1]);
            M = exchange_bits(M);
        }
        if (defer_pair_(list[0], list[1], M)) return;
    }
    execute_multi_qubit_gate(list, M);
}

void QStateMPS::reset(size_t qubit) {
    check_qubit_(qubit, "reset");
    settle_();
    if (apply_measure(qubit)) gammas[site_of_qubit[qubit]].apply_pauli_letter('X');
}

} // namespace Vantrel3
