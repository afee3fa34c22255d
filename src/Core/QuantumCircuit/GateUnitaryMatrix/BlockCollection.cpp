// Regrouping of a program's gates into matrix gates on small blocks.
//
// Measurements, Kraus nodes and QIF/QWHILE programs stay where they are: each
// becomes a closed block of its own that no gate joins, acting on its qubits
// (a QIF or QWHILE program on every qubit), so gates never move across them
// on a shared qubit. Blocks are only ever extended when that cannot close a
// dependency cycle, which keeps an emission order that respects every qubit.
#include "Core/QuantumCircuit/GateUnitaryMatrix/BlockCollection.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <variant>

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

struct Item {
    bool is_gate = false;
    const QProgOperation* op = nullptr; // the gate, or the operation kept in place
    Eigen::MatrixXcd matrix;            // gates: matrix(true), built once
    std::vector<int> qubits;            // gates: controls then targets
    std::vector<int> layer_list;
    int layer = 0;
    const QGate& gate() const { return std::get<QGate>(*op); }
};

struct Block {
    bool closed = false;
    std::vector<int> items;
    std::unordered_set<int> qubits;
    std::set<int> succ;
};

void check_no_duplicates(const std::vector<size_t>& qubits) {
    for (size_t i = 1; i < qubits.size(); ++i) {
        if (qubits[i] == qubits[i - 1]) {
            detail::write_error_line(__FILE__, __LINE__, "Oracle", "the QOracle qubit_vector has duplicate members");
            throw std::invalid_argument("the QOracle qubit_vector has duplicate members");
        }
    }
}

} // namespace

namespace {

// The block's matrix from its gates made local (qubits ascending and free of
// duplicates); `local` holds every gate of the block in order. With
// `known_unitary` every gate is a kind whose matrix is unitary by
// construction, so only finiteness is left to check.
QGate oracle_of(const std::vector<detail::LocalGate>& local, const std::vector<size_t>& qubits,
                bool known_unitary = false) {
    const size_t m = qubits.size();
    const long long d = 1LL << m;
    const size_t D = static_cast<size_t>(d);
    // Row-major while the gates go in: a gate mixes whole rows.
    std::vector<cd> rows(D * D, cd(0));
    for (size_t i = 0; i < D; ++i) rows[i * D + i] = 1.0;
    // Each column is the image of one basis state; columns are independent.
    // From 64 columns on (a block of six qubits) the team shares them out.
    const uint64_t columns = static_cast<uint64_t>(d);
    parallel::parallel_for(columns, columns >= 64 ? omp_get_max_threads() : 1, [&](uint64_t b, uint64_t e) {
        for (const auto& g : local) detail::apply_local_gate_to_rows(g, rows.data(), D, size_t(b), size_t(e));
    });
    Eigen::MatrixXcd u(d, d);
    for (size_t i = 0; i < D; ++i)
        for (size_t c = 0; c < D; ++c) u(Eigen::Index(i), Eigen::Index(c)) = rows[i * D + c];

    if (m == 1) return detail::block_gate(qubits, u);
    // What QOracle insists on, checked once.
    if (!u.allFinite() || (!known_unitary && !detail::is_unitary(u, 1e-6))) throw std::invalid_argument("Non-unitary matrix for QOracle-gate.");
    return QGate(u, qubits);
}

// Sorts the block's qubits and refuses lists no matrix can be built over.
void check_block_qubits(std::vector<size_t>& qubits) {
    if (qubits.empty()) VANTREL3_THROW("a block needs at least one qubit");
    if (qubits.size() > 20) VANTREL3_THROW("a block of " << qubits.size() << " qubits is too wide for a matrix");
    std::sort(qubits.begin(), qubits.end());
    check_no_duplicates(qubits);
}

} // namespace

QGate generate_operation_oracle(std::vector<QGate> block, std::vector<size_t>& qubits) {
    check_block_qubits(qubits);
    // Everything that can fail happens here, before the parallel loop.
    std::vector<detail::LocalGate> local;
    local.reserve(block.size());
    for (const QGate& g : block) local.push_back(detail::make_local_gate(g, qubits));
    return oracle_of(local, qubits);
}

void get_circuit_state(std::vector<cd>& state, const std::vector<QGate>& gates, const std::vector<size_t>& qubits,
                       const std::unordered_map<int, int>& position) {
    if (static_cast<double>(state.size()) != std::pow(2.0, static_cast<double>(qubits.size())))
        throw std::runtime_error("init_state.size() != std::pow(2, qubits.size())");
    std::vector<detail::LocalGate> local;
    for (const QGate& g : gates) {
        if (g.qubits_num() > 2) throw std::runtime_error("get_circuit_state not support circuits with more than two qubits");
        detail::LocalGate lg;
        lg.matrix = g.matrix(true);
        std::vector<size_t> qs = g.qubits();
        for (size_t q : qs) {
            auto it = position.find(static_cast<int>(q));
            if (it == position.end() || it->second < 0 || static_cast<size_t>(it->second) >= qubits.size())
                VANTREL3_THROW("qubit " << q << " of gate " << g.name() << " has no position in the state");
            lg.positions.push_back(static_cast<size_t>(it->second));
        }
        std::sort(lg.positions.begin(), lg.positions.end());
        if (std::adjacent_find(lg.positions.begin(), lg.positions.end()) != lg.positions.end())
            VANTREL3_THROW("gate " << g.name() << " has two qubits at one position");
        if (lg.matrix.rows() != (Eigen::Index(1) << lg.positions.size()))
            VANTREL3_THROW("gate " << g.name() << " has a matrix that does not fit its qubits");
        local.push_back(std::move(lg));
    }
    for (const auto& g : local) detail::apply_local_gate(g, state.data(), state.size());
}

QCircuit QProg::to_circuit() const {
    QCircuit circuit;
    for (const QGate& g : gate_operations(false)) circuit << g;
    circuit.qubit_register.cache_valid = false;
    return circuit;
}

QProg QProg::collect_nq_blocks(int n) const {
    if (n < 1) VANTREL3_THROW("QProg::collect_nq_blocks needs blocks of at least one qubit, not " << n);
    // A QIF or QWHILE program keeps its control flow: nothing to collect at its top.
    if (kind != PLAIN) return *this;

    // 1. Items in program order: gates, and the operations that stay in place.
    std::vector<Item> items;
    std::set<int> all_qubits;
    std::vector<size_t> pq = qubits();
    for (size_t q : pq) all_qubits.insert(static_cast<int>(q));
    std::vector<size_t> whole_program; // items acting on every qubit
    const std::vector<QProgOperation> program_ops = operations();
    for (const QProgOperation& op : program_ops) {
        Item it;
        it.op = &op;
        if (const auto* g = std::get_if<QGate>(&op)) {
            // Directives leave the list, except a gate of the Measure kind, which stays.
            const GateType k = g->gate_type();
            if (is_directive_gate(k) && k != GateType::Measure) continue;
            if (g->qubits_num() > 2)
                VANTREL3_THROW("QProg::collect_nq_blocks not support circuits with more than two qubits");
            it.is_gate = true;
            for (size_t q : g->qubits()) it.qubits.push_back(static_cast<int>(q));
            if (g->qubits_num() == 1) {
                it.layer_list = {static_cast<int>(g->m_target_qubits.at(0))};
            } else if (g->qubits_num() == 2) {
                it.layer_list = g->m_control_qubits.empty()
                                    ? std::vector<int>{int(g->m_target_qubits[0]), int(g->m_target_qubits[1])}
                                    : std::vector<int>{int(g->m_target_qubits[0]), int(g->m_control_qubits[0])};
            }
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            it.qubits = {static_cast<int>(m->get_qubit())};
        } else if (const auto* kr = std::get_if<Karus>(&op)) {
            for (size_t q : kr->qubits()) it.qubits.push_back(static_cast<int>(q));
        } else {
            whole_program.push_back(items.size());
        }
        for (int q : it.qubits) all_qubits.insert(q);
        if (!it.is_gate) it.layer_list = it.qubits;
        items.push_back(std::move(it));
    }
    for (size_t i : whole_program) {
        items[i].qubits.assign(all_qubits.begin(), all_qubits.end());
        items[i].layer_list = items[i].qubits;
    }

    // 2. Every gate's matrix first, so that no error can arise later.
    for (Item& it : items)
        if (it.is_gate) it.matrix = it.gate().matrix(true);

    const int count = static_cast<int>(items.size());
    // 3. Layers (an item without qubits orders against everything) and the
    // per-qubit sequences.
    std::unordered_map<int, int> last_layer;
    int top_layer = -1;
    std::vector<std::vector<int>> layers;
    std::unordered_map<int, std::vector<int>> sequence;
    std::vector<std::unordered_map<int, int>> index_in_seq(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Item& it = items[static_cast<size_t>(i)];
        int layer = 0;
        if (it.layer_list.empty()) {
            layer = top_layer + 1;
        } else {
            for (int q : it.layer_list) {
                auto f = last_layer.find(q);
                if (f != last_layer.end()) layer = std::max(layer, f->second + 1);
            }
        }
        for (int q : it.layer_list) last_layer[q] = layer;
        if (it.layer_list.empty())
            for (auto& [q, l] : last_layer) l = layer;
        it.layer = layer;
        top_layer = std::max(top_layer, layer);
        if (static_cast<int>(layers.size()) <= layer) layers.resize(static_cast<size_t>(layer) + 1);
        layers[static_cast<size_t>(layer)].push_back(i);
        for (int q : it.qubits) {
            index_in_seq[static_cast<size_t>(i)][q] = static_cast<int>(sequence[q].size());
            sequence[q].push_back(i);
        }
    }

    // 4. Block assignment.
    std::vector<Block> blocks;
    std::vector<int> block_of(static_cast<size_t>(count), -1);
    std::vector<int> last_closed_chain; // fixed items keep their classical order
    auto pred_block = [&](int i, int q) -> int {
        const int idx = index_in_seq[static_cast<size_t>(i)].at(q);
        if (idx == 0) return -1;
        return block_of[static_cast<size_t>(sequence[q][static_cast<size_t>(idx - 1)])];
    };
    auto reaches = [&](int from, const std::vector<int>& targets) {
        std::vector<char> seen(blocks.size(), 0);
        std::vector<int> stack{from};
        seen[static_cast<size_t>(from)] = 1;
        while (!stack.empty()) {
            const int b = stack.back();
            stack.pop_back();
            for (int t : targets)
                if (t == b && b != from) return true;
            for (int s : blocks[static_cast<size_t>(b)].succ)
                if (!seen[static_cast<size_t>(s)]) {
                    seen[static_cast<size_t>(s)] = 1;
                    stack.push_back(s);
                }
        }
        return false;
    };
    // Joining `b` adds edges from the gate's predecessor blocks to `b`; it is
    // refused when `b` already leads to one of them.
    auto can_join = [&](int i, int b) {
        if (b < 0 || blocks[static_cast<size_t>(b)].closed) return false;
        std::vector<int> preds;
        for (int q : items[static_cast<size_t>(i)].qubits) {
            const int p = pred_block(i, q);
            if (p >= 0 && p != b) preds.push_back(p);
        }
        return preds.empty() || !reaches(b, preds);
    };
    auto place = [&](int i, int b) {
        Block& blk = blocks[static_cast<size_t>(b)];
        blk.items.push_back(i);
        for (int q : items[static_cast<size_t>(i)].qubits) blk.qubits.insert(q);
        block_of[static_cast<size_t>(i)] = b;
        for (int q : items[static_cast<size_t>(i)].qubits) {
            const int p = pred_block(i, q);
            if (p >= 0 && p != b) blocks[static_cast<size_t>(p)].succ.insert(b);
        }
    };
    auto new_block = [&](int i, bool closed) {
        blocks.emplace_back();
        blocks.back().closed = closed;
        place(i, static_cast<int>(blocks.size()) - 1);
        return static_cast<int>(blocks.size()) - 1;
    };
    auto first_layer = [&](int b) {
        return items[static_cast<size_t>(blocks[static_cast<size_t>(b)].items.front())].layer;
    };
    auto new_qubits = [&](int i, int b) {
        int k = 0;
        for (int q : items[static_cast<size_t>(i)].qubits)
            if (!blocks[static_cast<size_t>(b)].qubits.count(q)) ++k;
        return k;
    };

    for (const auto& layer : layers) {
        for (size_t li = 0; li < layer.size(); ++li) {
            const int i = layer[li];
            const Item& it = items[static_cast<size_t>(i)];
            if (!it.is_gate) {
                const int b = new_block(i, true);
                if (!last_closed_chain.empty()) {
                    const int prev = last_closed_chain.back();
                    if (prev != b) blocks[static_cast<size_t>(prev)].succ.insert(b);
                }
                last_closed_chain.push_back(b);
                continue;
            }
            const int nq = static_cast<int>(it.qubits.size());
            int joined = -1;
            int bound = 0;
            const int b0 = nq > 0 ? pred_block(i, it.qubits[0]) : -1;
            const int b1 = nq > 1 ? pred_block(i, it.qubits[1]) : -1;
            if (b0 < 0 && b1 < 0) {
                bound = 0;
            } else if (b0 < 0 || b1 < 0) {
                const int b = b0 >= 0 ? b0 : b1;
                const int size = static_cast<int>(blocks[static_cast<size_t>(b)].qubits.size());
                if (size + new_qubits(i, b) <= n && can_join(i, b)) joined = b;
            } else if (b0 == b1) {
                if (can_join(i, b0)) joined = b0;
                else bound = std::max(blocks[static_cast<size_t>(b0)].items.front(), 0);
            } else {
                const int f0 = blocks[static_cast<size_t>(b0)].items.front();
                const int f1 = blocks[static_cast<size_t>(b1)].items.front();
                bound = std::max(f0, f1);
                const int l0 = items[static_cast<size_t>(f0)].layer, l1 = items[static_cast<size_t>(f1)].layer;
                if (l0 != l1) {
                    const int chosen = l0 < l1 ? b1 : b0;
                    const Block& c = blocks[static_cast<size_t>(chosen)];
                    const bool both_in = c.qubits.count(it.qubits[0]) && c.qubits.count(it.qubits[1]);
                    if (static_cast<int>(c.qubits.size()) < n && !both_in && can_join(i, chosen)) joined = chosen;
                }
            }
            if (joined < 0 && li > 0) {
                // Neighbour rule: share the block of the previous gate of this layer.
                const int bp = block_of[static_cast<size_t>(layer[li - 1])];
                const Block& p = blocks[static_cast<size_t>(bp)];
                bool disjoint = true;
                for (int q : it.qubits) disjoint = disjoint && !p.qubits.count(q);
                if (!p.closed && first_layer(bp) >= bound && disjoint &&
                    static_cast<int>(p.qubits.size()) != n + 1 &&
                    static_cast<int>(p.qubits.size()) + nq <= n && can_join(i, bp))
                    joined = bp;
            }
            if (joined >= 0) place(i, joined);
            else new_block(i, false);
        }
    }

    // 5. Emission in dependency order; among ready blocks the one that starts
    // earliest in the program goes first.
    std::vector<int> indegree(blocks.size(), 0);
    for (const Block& b : blocks)
        for (int s : b.succ) ++indegree[static_cast<size_t>(s)];
    using Entry = std::pair<int, int>; // (first item, block)
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (indegree[b] == 0) ready.emplace(blocks[b].items.front(), static_cast<int>(b));

    QProg result;
    size_t emitted = 0;
    while (!ready.empty()) {
        const int b = ready.top().second;
        ready.pop();
        ++emitted;
        const Block& blk = blocks[static_cast<size_t>(b)];
        if (blk.closed) {
            result.append(*items[static_cast<size_t>(blk.items.front())].op);
        } else {
            // generate_operation_oracle on the block's gates, with the
            // matrices built above.
            std::vector<size_t> qs;
            for (int q : blk.qubits) qs.push_back(static_cast<size_t>(q));
            check_block_qubits(qs);
            std::vector<detail::LocalGate> local;
            local.reserve(blk.items.size());
            bool known_unitary = true;
            for (int i : blk.items) {
                Item& it = items[static_cast<size_t>(i)];
                const GateType kind = it.gate().gate_type();
                // An ORACLE's matrix is the user's own and never checked.
                known_unitary = known_unitary && kind != GateType::ORACLE && gate_has(kind, kUnitary);
                local.push_back(detail::make_local_gate(std::move(it.matrix), it.gate(), qs));
            }
            result << oracle_of(local, qs, known_unitary);
        }
        for (int s : blk.succ)
            if (--indegree[static_cast<size_t>(s)] == 0) ready.emplace(blocks[static_cast<size_t>(s)].items.front(), s);
    }
    if (emitted != blocks.size()) VANTREL3_THROW("block dependencies form a cycle");
    return result;
}

} // namespace Vantrel3
