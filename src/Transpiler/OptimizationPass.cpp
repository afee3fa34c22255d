/*
 * Shortens circuits held as a gate graph. Level 1 cancels adjacent CNOT pairs and fuses runs of
 * one-qubit gates; level 2 repeatedly folds blocks on two qubits into a single matrix until no
 * block changes. Cancellation and block collection follow graph edges, so the graph has to be
 * built first, and the block and commutation rewrites build it again after removing nodes. Passes
 * that work on the gate list compute their result in full and only then refill the graph.
 * Commutation-based cancelling and the decomposition of oracles are separate entry points that the
 * level switch does not call.
 */
#include "Transpiler/OptimizationPass.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <complex>
#include <exception>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "Transpiler/UnitaryConversions.h"

#include <fmt/format.h>

namespace Vantrel3 {

namespace {

using Removal = std::set<int, std::greater<int>>;

// Runs of one kind, cut into groups of equal key (consecutive members).
template <class Key>
std::vector<std::vector<int>> grouped_runs(const DAGQCircuit& dag, GateType kind, Key key) {
    std::vector<std::vector<int>> groups;
    for (const auto& run : dag.collect_runs(std::set<GateType>{kind})) {
        std::vector<int> group;
        for (int idx : run) {
            // Only neighbours are compared, so a run with keys A A B A yields three groups and no
            // pair is formed across the B.
            if (!group.empty() && key(dag.m_node_table[group.back()]->gate) != key(dag.m_node_table[idx]->gate)) {
                groups.push_back(std::move(group));
                group.clear();
            }
            group.push_back(idx);
        }
        if (!group.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

template <class Key> void cancel_pairs(DAGQCircuit& dag, GateType kind, Key key) {
    Removal removal;
    for (const auto& group : grouped_runs(dag, kind, key)) {
        // An even group cancels whole; an odd one keeps its first gate, so five equal CNOTs leave
        // one. This holds only for kinds that are their own inverse.
        const size_t first = group.size() % 2 == 0 ? 0 : 1;
        for (size_t i = first; i < group.size(); ++i) removal.insert(group[i]);
    }
    // The set runs from the highest index down, so a removal that moves later entries cannot
    // invalidate the indices still to come.
    for (int idx : removal) dag.remove_vertex(static_cast<size_t>(idx));
}

// Rotations about one axis on one qubit add their angles, so the first gate of a group takes the
// sum and the rest go. The sum is not reduced modulo 2π, and a gate whose angle comes to 0 stays.
void merge_angles(DAGQCircuit& dag, GateType kind) {
    Removal removal;
    for (const auto& group : grouped_runs(dag, kind, [](const QGate& g) { return g.qubits().at(0); })) {
        if (group.size() < 2) continue;
        QGate& head = dag.m_node_table[group[0]]->gate;
        double sum = head.m_parameters.at(0);
        for (size_t i = 1; i < group.size(); ++i) {
            sum += dag.m_node_table[group[i]]->gate.m_parameters.at(0);
            removal.insert(group[i]);
        }
        head.m_parameters = {sum};
    }
    for (int idx : removal) dag.remove_vertex(static_cast<size_t>(idx));
}

size_t highest_qubit(const std::vector<QGate>& gates) {
    size_t h = 0;
    for (const auto& g : gates)
        for (size_t q : g.qubits()) h = std::max(h, q);
    return h;
}

// The one-qubit merge over a gate list; `drop_identity` drops runs whose
// product is the identity up to a global phase.
std::vector<QGate> merge_runs(const std::vector<QGate>& gates, size_t highest, bool drop_identity) {
    std::vector<Eigen::Matrix2cd> acc(highest + 1, Eigen::Matrix2cd::Identity());
    std::vector<bool> pending(highest + 1, false);
    std::vector<QGate> out;
    out.reserve(gates.size());
    auto close = [&](size_t u) {
        if (!pending[u]) return;
        const bool identity =
            drop_identity && Utils::matrix_distance_squared(Eigen::MatrixXcd::Identity(2, 2), acc[u]) < 1e-12;
        if (!identity) out.push_back(unitary_to_u4(u, acc[u]));
        acc[u].setIdentity();
        pending[u] = false;
    };
    for (const QGate& g : gates) {
        const std::vector<size_t> qs = g.qubits();
        for (size_t q : qs)
            if (q > highest)
                throw std::runtime_error("merge_q1_gate: qubit " + std::to_string(q) + " beyond the highest qubit " +
                                         std::to_string(highest));
        if (qs.size() == 1 && !is_directive_gate(g.gate_type())) {
            const Eigen::Matrix2cd m = g.matrix(true);
            // Later gates multiply from the left: H then T accumulates as T·H.
            acc[qs[0]] = m * acc[qs[0]];
            pending[qs[0]] = true;
            continue;
        }
        for (size_t u : qs) close(u);
        out.push_back(g);
    }
    for (size_t u = 0; u <= highest; ++u) close(u);
    return out;
}

void refill(DAGQCircuit& dag, std::vector<QGate>&& gates) {
    dag.clear();
    dag.m_node_table.reserve(gates.size());
    for (auto& g : gates) dag.append(std::move(g));
}

// A global phase counts here: -I misses by a norm of 2√2 and is kept as a gate.
bool is_identity_exactly(const Eigen::Matrix2cd& m) { return (m - Eigen::Matrix2cd::Identity()).norm() < 1e-12; }

} // namespace

OptimizationPass::OptimizationPass(const std::string& name, int value)
    : TranspilationPass(name, value), m_is_pre(name == "pre") {}

void OptimizationPass::operate(DAGQCircuit& dag, const TranspilationParameter& param) const {
    const int level = param.optimization_level;
    switch (level) {
    case 0: return;
    case 1:
        // The driver hands over graphs without edges (fresh from a program,
        // or routed); cancellation follows edges, so link them first.
        dag.build();
        remove_cx(dag);
        merge_q1_gate(dag);
        return;
    case 2:
        // The pre pass skips the build and so relies on receiving a linked graph. The other one
        // links it, or leaves a mapped graph with an empty mapping untouched.
        if (!m_is_pre) {
            if (dag.m_is_mapped && dag.m_mapping.empty()) return;
            dag.build();
        }
        // The loop ends because a rewritten block held at least two two-qubit gates and gets back
        // at most one, so a round that returns true lowers their number.
        while (unitary_synthesis(dag)) {
        }
        return;
    default: throw std::runtime_error("optimization_level only supports 0,1,2");
    }
}

DAGQCircuit OptimizationPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error("OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is "
                             "an unimplemented function");
}

void OptimizationPass::remove_cx(DAGQCircuit& dag) const {
    // The key is the ordered pair of qubits, so CNOT(0, 1) followed by CNOT(1, 0) is not
    // cancelled.
    cancel_pairs(dag, GateType::CNOT, [](const QGate& g) {
        const auto q = g.qubits();
        return std::make_pair(q.at(0), q.at(1));
    });
}

void OptimizationPass::remove_h(DAGQCircuit& dag) const {
    cancel_pairs(dag, GateType::H, [](const QGate& g) { return g.qubits().at(0); });
}

void OptimizationPass::merge_rx(DAGQCircuit& dag) const { merge_angles(dag, GateType::RX); }
void OptimizationPass::merge_ry(DAGQCircuit& dag) const { merge_angles(dag, GateType::RY); }
void OptimizationPass::merge_rz(DAGQCircuit& dag) const { merge_angles(dag, GateType::RZ); }

void OptimizationPass::merge_q1_gate(DAGQCircuit& dag) const {
    std::vector<QGate> gates = dag.gate_list();
    if (gates.empty()) return;
    // Built before the graph is emptied: an error leaves the graph as it was.
    std::vector<QGate> merged = merge_runs(gates, highest_qubit(gates), true);
    refill(dag, std::move(merged));
}

// Unlike the graph overload, this one keeps runs that multiply to the identity as U4 gates.
std::vector<QGate> OptimizationPass::merge_q1_gate(std::vector<QGate>& gates, size_t highest) const {
    return merge_runs(gates, highest, false);
}

// ---------------------------------------------------------------- level 2

bool is_tensor_product(const Eigen::Matrix4cd& u) {
    Eigen::Matrix4cd r;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const int col = 2 * i + j;
            r(0, col) = u(2 * i, 2 * j);
            r(1, col) = u(2 * i, 2 * j + 1);
            r(2, col) = u(2 * i + 1, 2 * j);
            r(3, col) = u(2 * i + 1, 2 * j + 1);
        }
    Eigen::JacobiSVD<Eigen::Matrix4cd> svd(r);
    const auto& s = svd.singularValues();
    int big = 0;
    for (int k = 0; k < s.size(); ++k)
        if (s(k) > 1e-6) ++big;
    return big == 1;
}

namespace {

// A(i,j) = sqrt(det U_ij) fixes each factor entry up to its sign only; the
// sign is the one that reproduces U_ij.  For an exact product the wrong sign
// misses by 2|A(i,j)| and the right one by rounding, so the relative test
// settles it; for a near-product neither sign matches U_ij to rounding, and
// the nearer one is taken instead of flipping blindly.
void fix_signs(const Eigen::Matrix4cd& u, Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const Eigen::Matrix2cd m = u.block<2, 2>(2 * i, 2 * j);
            const Eigen::Matrix2cd ab = a(i, j) * b;
            const double diff = (m - ab).squaredNorm();
            if (diff <= 1e-20 * std::min(m.squaredNorm(), ab.squaredNorm())) continue;
            if ((m + ab).squaredNorm() < diff) a(i, j) = -a(i, j);
        }
}

} // namespace

// Each block equals A(i,j)·B, so with det B taken as 1 the root of its determinant is A(i,j) up to
// sign. B then comes from one block divided by its root, and fix_signs settles the remaining signs
// against u.
void decomposeTensorProduct(const Eigen::Matrix4cd& u, Eigen::Matrix2cd& a, Eigen::Matrix2cd& b) {
    auto block = [&u](int i, int j) { return Eigen::Matrix2cd(u.block<2, 2>(2 * i, 2 * j)); };
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const Eigen::Matrix2cd m = block(i, j);
            a(i, j) = std::sqrt(m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1));
        }
    // The first row of block (0, 0) is A(0,0) times a row of B. For a unitary B that row cannot
    // vanish, so if the product does, A(0,0) is 0 and block (0, 1) has to be the source.
    const bool first = std::norm(u(0, 0)) > 1e-10 || std::norm(u(0, 1)) > 1e-10;
    const int si = 0, sj = first ? 0 : 1;
    b = block(si, sj) / a(si, sj);
    const Eigen::Matrix2cd a0 = a;
    fix_signs(u, a, b);
    // An exact product is reproduced to the relative precision of the sign
    // test (the block's squared norm is 4); those factors stand as they are.
    const double residual = (u - Utils::tensor_product(a, b)).squaredNorm();
    if (residual <= 4e-20) return;
    // A near-product: when the source block is small, dividing by its small
    // determinant root magnifies the block's deviation from a product into B.
    // B from the largest block does not; it is oriented so that the source
    // block still carries its principal root, and the closer pair is kept.
    int bi = 0, bj = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            if (std::abs(a0(i, j)) > std::abs(a0(bi, bj))) bi = i, bj = j;
    // Restarts from the principal roots, since fix_signs may have flipped entries of a to suit the
    // first b.
    Eigen::Matrix2cd a2 = a0;
    Eigen::Matrix2cd b2 = block(bi, bj) / a0(bi, bj);
    if ((block(si, sj) + a0(si, sj) * b2).squaredNorm() < (block(si, sj) - a0(si, sj) * b2).squaredNorm()) b2 = -b2;
    fix_signs(u, a2, b2);
    if ((u - Utils::tensor_product(a2, b2)).squaredNorm() < residual) {
        a = a2;
        b = b2;
    }
}

// Folds one block into a 4x4 matrix and stores its replacement. It only reads the graph and writes
// only results[i] and changed[i], which lets several threads run it on different blocks at once.
// Returning without setting changed[i] leaves the block alone, as happens with a directive inside
// or fewer than two two-qubit gates.
void task(const DAGQCircuit& dag, const Block2q& block, int i, std::vector<QCircuit>& results,
          std::vector<unsigned char>& changed) {
    int two = 0;
    for (size_t idx : block.nodes) {
        const QGate& g = dag.m_node_table[idx]->gate;
        if (is_directive_gate(g.gate_type())) return;
        if (g.qubits_num() == 2) ++two;
    }
    if (two < 2) return;
    std::vector<size_t> pair = block.qubits;
    std::sort(pair.begin(), pair.end());
    const size_t lo = pair[0], hi = pair[1];
    Eigen::Matrix4cd u = Eigen::Matrix4cd::Identity();
    const Eigen::Matrix2cd id = Eigen::Matrix2cd::Identity();
    for (size_t idx : block.nodes) {
        const QGate& g = dag.m_node_table[idx]->gate;
        const Eigen::MatrixXcd m = g.matrix(true);
        if (g.qubits_num() == 1) {
            const size_t q = g.qubits()[0];
            Eigen::Matrix4cd k;
            // The higher qubit is the left tensor factor, so on qubits 3 and 5 a gate on 3 becomes
            // I⊗m. The two-qubit matrices have to use this same order for the product to be right.
            if (q == lo) k = Utils::tensor_product(id, m);
            else if (q == hi) k = Utils::tensor_product(m, id);
            else throw std::runtime_error("unitary_synthesis error");
            u = k * u;
        } else {
            u = Eigen::Matrix4cd(m) * u;
        }
    }
    QCircuit& out = results[static_cast<size_t>(i)];
    // A block of two equal CNOTs gives the identity here: a and b are both trivial and nothing is
    // emitted, yet the block counts as changed so that its nodes are removed.
    if (is_tensor_product(u)) {
        Eigen::Matrix2cd a, b;
        decomposeTensorProduct(u, a, b);
        // A factor that is a phase times the identity is dropped, its phase
        // moved onto the other factor: the block's global phase is kept, so
        // a state computed through the rewritten circuit equals the original.
        const bool a_trivial = Utils::matrix_distance_squared(a, id) < 1e-12;
        const bool b_trivial = Utils::matrix_distance_squared(b, id) < 1e-12;
        if (a_trivial && !b_trivial) {
            b = b * a(0, 0);
            a = id;
        } else if (b_trivial && !a_trivial) {
            a = a * b(0, 0);
            b = id;
        } else if (a_trivial && b_trivial) {
            b = id * (a(0, 0) * b(0, 0));
            a = id;
        }
        if (!is_identity_exactly(a)) out << unitary_to_u4(hi, a);
        if (!is_identity_exactly(b)) out << unitary_to_u4(lo, b);
    } else {
        out << QOracle({lo, hi}, Eigen::MatrixXcd(u));
    }
    changed[static_cast<size_t>(i)] = 1;
}

bool OptimizationPass::unitary_synthesis(DAGQCircuit& dag) const {
    const std::vector<Block2q> blocks = dag.collect_2q_blocks();
    const size_t n = blocks.size();
    std::vector<QCircuit> results(n);
    // One byte per flag: a vector<bool> packs flags into shared words, and workers writing
    // neighbouring flags would race.
    std::vector<unsigned char> changed(n, 0);
    if (n < 1000) {
        for (size_t i = 0; i < n; ++i) task(dag, blocks[i], static_cast<int>(i), results, changed);
    } else {
        // Four equal shares plus the remainder: n = 1003 gives c = 250, and blocks 1000, 1001 and
        // 1002 go to workers 0, 1 and 2.
        const size_t c = n / 4;
        std::vector<std::exception_ptr> errors(4);
        std::vector<std::thread> workers;
        workers.reserve(4);
        for (size_t k = 0; k < 4; ++k) {
            std::vector<int> mine;
            for (size_t i = k * c; i < (k + 1) * c; ++i) mine.push_back(static_cast<int>(i));
            if (4 * c + k < n) mine.push_back(static_cast<int>(4 * c + k));
            workers.emplace_back([&, k, mine = std::move(mine)] {
                // An exception leaving a thread function would end the process, so each worker
                // stores its own. The first stored one is rethrown after all have been joined,
                // with the graph still unmodified.
                try {
                    for (int i : mine) task(dag, blocks[static_cast<size_t>(i)], i, results, changed);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            });
        }
        for (auto& w : workers) w.join();
        for (auto& e : errors)
            if (e) std::rethrow_exception(e);
    }
    if (std::none_of(changed.begin(), changed.end(), [](unsigned char f) { return f != 0; })) return false;
    std::map<size_t, std::vector<QGate>> replacements;
    std::vector<size_t> removal;
    for (size_t i = 0; i < n; ++i) {
        if (!changed[i]) continue;
        // The anchor ends up on the block's last two-qubit node, which lies on both wires, while a
        // leading one-qubit node lies on one only. A changed block has such a node, so the front
        // is just a starting value.
        size_t anchor = blocks[i].nodes.front();
        for (size_t idx : blocks[i].nodes)
            if (dag.m_node_table[idx]->gate.qubits_num() == 2) anchor = idx;
        auto gates = results[i].gate_operations(false);
        if (!gates.empty()) {
            auto& slot = replacements[anchor];
            slot.insert(slot.end(), gates.begin(), gates.end());
        }
        removal.insert(removal.end(), blocks[i].nodes.begin(), blocks[i].nodes.end());
    }
    // Insertion comes first because its anchors are among the nodes about to be removed.
    dag.batch_insert(replacements);
    dag.remove_vertexs_need_build(removal);
    dag.build();
    dag.reallocate_index();
    return true;
}

void OptimizationPass::decompose_oracle(DAGQCircuit& dag) const {
    std::vector<QGate> gates = dag.gate_list();
    if (gates.empty()) return;
    const TwoQubitBasisDecomposer& decomposer = TwoQubitBasisDecomposer::getInstance();
    // Built in full before the graph is emptied: a decomposer error leaves
    // the graph as it was.
    std::vector<QGate> out;
    out.reserve(gates.size());
    for (QGate& g : gates) {
        if (g.gate_type() != GateType::ORACLE) {
            out.push_back(std::move(g));
            continue;
        }
        for (auto& part : decomposer.decompose(g.matrix(false), g.qubits()).gate_operations(false))
            out.push_back(std::move(part));
    }
    refill(dag, std::move(out));
}

// ---------------------------------------------------------------- commutation

std::string block_index_map_key(std::string name, int node, int wire) {
    // Node 3 with name H on wire 1 gives H3qubit_wire1. The wire is part of the key because a
    // two-qubit gate sits in one block per wire.
    return fmt::format("{}{}qubit_wire{}", name, node, wire);
}

std::string cancellation_map_key(QGate& gate, int, int block, int other_block) {
    // Gates share a key only if name, qubits in listed order and blocks agree. The name H on qubit
    // 2 in block 0 gives Hq2,0,-1, where -1 stands in for the second wire's block.
    std::string key = gate.name();
    for (size_t q : gate.qubits()) key += fmt::format("q{}", q);
    return key + fmt::format(",{},{}", block, other_block);
}

bool OptimizationPass::check_commutation(DAGQCircuit& dag, int first, int second, int) const {
    const QGate& a = dag.m_node_table.at(static_cast<size_t>(first))->gate;
    const QGate& b = dag.m_node_table.at(static_cast<size_t>(second))->gate;
    const std::vector<size_t> qa = a.qubits();
    const std::vector<size_t> qb = b.qubits();
    if (qa.empty()) return true;
    bool shared = false;
    for (size_t x : qa)
        if (std::find(qb.begin(), qb.end(), x) != qb.end()) shared = true;
    if (!shared) return true;
    const Eigen::Matrix2cd id = Eigen::Matrix2cd::Identity();
    Eigen::MatrixXcd x, y;
    if (qa.size() == 2 && qb.size() == 2) {
        for (size_t q : qa)
            if (std::find(qb.begin(), qb.end(), q) == qb.end()) return false;
        x = a.matrix(true);
        y = b.matrix(true);
    } else if (qa.size() == 2 && qb.size() == 1) {
        const size_t lo = std::min(qa[0], qa[1]);
        x = a.matrix(true);
        y = qb[0] == lo ? Eigen::MatrixXcd(Utils::tensor_product(id, b.matrix(true)))
                        : Eigen::MatrixXcd(Utils::tensor_product(b.matrix(true), id));
    } else if (qa.size() == 1 && qb.size() == 2) {
        const size_t lo = std::min(qb[0], qb[1]);
        x = qa[0] == lo ? Eigen::MatrixXcd(Utils::tensor_product(id, a.matrix(true)))
                        : Eigen::MatrixXcd(Utils::tensor_product(a.matrix(true), id));
        y = b.matrix(true);
    } else if (qa.size() == 1 && qb.size() == 1) {
        x = a.matrix(true);
        y = b.matrix(true);
    } else {
        throw std::runtime_error("OptimizationPass::check_commutation only supports single and double gate");
    }
    return Utils::matrix_distance_squared(x * y, y * x) < 1e-8;
}

namespace {
// A kind not listed here ends the current block on its wire, so nothing is cancelled across it.
bool eligible(GateType t) {
    switch (static_cast<int>(t)) {
    case GateType::H: case GateType::X: case GateType::Y: case GateType::Z: case kUnnamedKind: case GateType::T:
    case GateType::S: case GateType::CNOT: case GateType::CZ: case GateType::P: case GateType::U1:
    case GateType::RX: case GateType::RY: case GateType::RZ: return true;
    default: return false;
    }
}
// These kinds take part in the commutation test but are left out of the cancelling groups.
bool rotation(GateType t) {
    return t == GateType::U1 || t == GateType::RX || t == GateType::RY || t == GateType::RZ;
}
} // namespace

// Cuts each wire into blocks of mutually commuting gates, groups gates by name, qubits and blocks,
// then removes pairs that multiply to the identity. Within a block the gates can be reordered on
// that wire, so a pair can be brought together whatever lies between. Returns whether anything was
// removed.
bool OptimizationPass::commutation_cancel(DAGQCircuit& dag) const {
    const std::vector<std::list<int>> wires = dag.to_qubits_dag();
    std::vector<std::vector<std::vector<int>>> blocks(wires.size());
    std::unordered_map<std::string, int> block_index;
    for (size_t w = 0; w < wires.size(); ++w) {
        std::vector<int> current;
        auto close = [&] {
            blocks[w].push_back(current);
            current.clear();
        };
        for (int m : wires[w]) {
            const QGate& g = dag.m_node_table[static_cast<size_t>(m)]->gate;
            if (!eligible(g.gate_type())) {
                // This may push an empty block; it still takes an index, so numbering by
                // blocks[w].size() stays consistent.
                close();
                continue;
            }
            // A gate joins the block only when it commutes with every member:
            // testing the last member alone lets a gate that commutes with
            // its neighbour but not with an earlier member slip in between a
            // cancelling pair.
            bool joins = !current.empty();
            for (int member : current)
                if (!check_commutation(dag, member, m, static_cast<int>(w))) {
                    joins = false;
                    break;
                }
            if (!current.empty() && !joins) close();
            current.push_back(m);
            // The current block is not pushed yet, so the count of finished blocks is the index it
            // will get. That is why this has to follow the close() above.
            block_index[block_index_map_key(g.name(), m, static_cast<int>(w))] = static_cast<int>(blocks[w].size());
        }
        if (!current.empty()) close();
    }
    std::unordered_map<std::string, std::vector<int>> cancellation;
    std::vector<std::string> order; // keys in first-seen order: removals do not depend on hashing
    for (size_t w = 0; w < blocks.size(); ++w) {
        for (size_t b = 0; b < blocks[w].size(); ++b) {
            for (int node : blocks[w][b]) {
                QGate& g = dag.m_node_table[static_cast<size_t>(node)]->gate;
                const std::vector<size_t> qs = g.qubits();
                std::string key;
                if (qs.size() == 1) {
                    key = cancellation_map_key(g, node, static_cast<int>(b), -1);
                } else if (qs.size() == 2) {
                    // A two-qubit gate appears on both of its wires but is counted from its first
                    // qubit only. Otherwise node 5 could enter a group twice and cancel against
                    // itself.
                    if (qs[0] != w) continue;
                    const int other = block_index.at(block_index_map_key(g.name(), node, static_cast<int>(qs[1])));
                    key = cancellation_map_key(g, node, static_cast<int>(b), other);
                } else {
                    throw std::runtime_error("commutation_cancel: only support 1q_gate and 2q_gate");
                }
                if (rotation(g.gate_type())) continue;
                auto [it, fresh] = cancellation.try_emplace(key);
                if (fresh) order.push_back(key);
                it->second.push_back(node);
            }
        }
    }
    // Only pairs whose product is exactly the identity go: self-inverse gates
    // pair with any equal gate, T, S, P and kind 14 only with their inverse.
    std::vector<size_t> removal;
    for (const auto& key : order) {
        const std::vector<int>& group = cancellation[key];
        std::vector<bool> taken(group.size(), false);
        // Pairs are taken from the back, so of an odd group of equal
        // self-inverse gates the first stays.
        for (size_t i = group.size(); i-- > 0;) {
            if (taken[i]) continue;
            const Eigen::MatrixXcd mi = dag.m_node_table[static_cast<size_t>(group[i])]->gate.matrix(true);
            for (size_t j = i; j-- > 0;) {
                if (taken[j]) continue;
                const Eigen::MatrixXcd mj = dag.m_node_table[static_cast<size_t>(group[j])]->gate.matrix(true);
                // If the product of two unitaries is I, each is the other's inverse, so the order
                // of mi and mj does not matter.
                if ((mi * mj - Eigen::MatrixXcd::Identity(mi.rows(), mi.cols())).norm() < 1e-10) {
                    taken[i] = taken[j] = true;
                    break;
                }
            }
        }
        for (size_t i = 0; i < group.size(); ++i)
            if (taken[i]) removal.push_back(static_cast<size_t>(group[i]));
    }
    if (removal.empty()) return false;
    dag.remove_vertexs_need_build(removal);
    dag.build();
    return true;
}

} // namespace Vantrel3

namespace Utils {
// x acts on the high bit of the index and y on the low one: r(2, 1) is x(1, 0)·y(0, 1). The
// callers above depend on this when they put the higher qubit on the left.
Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& x, const Eigen::Matrix2cd& y) {
    Eigen::Matrix4cd r;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int l = 0; l < 2; ++l) r(2 * i + k, 2 * j + l) = x(i, j) * y(k, l);
    return r;
}
} // namespace Utils
