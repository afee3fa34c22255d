/*
 * Holds a circuit as an ordered list of gate nodes linked by dependency edges. from_qprog() and
 * from_circuit() fill the list in program order without edges, and build() then derives the edges
 * from the last node seen on each qubit; layers, paths, runs and blocks are read from them. Nodes
 * sit in a std::list so that the raw pointers in edges and in the index table survive insertions
 * and removals of other nodes, and a removed node leaves a null slot in the table. Bulk removal
 * leaves the edges stale, and queries that check for this throw until build() has run. A flat
 * QCircuit is cached behind a dirty flag.
 */
#include "Transpiler/DAGQCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace Vantrel3 {

namespace {

constexpr size_t k_initial_table = 5000;

// Edge computation reads qubit numbers as 32-bit ints; a number that does not
// fit would wrap (to -1, "no qubit", among others) and silently lose edges.
void check_qubit_range(const QGate& gate) {
    // INT32_MAX itself still passes; controls and targets are both checked, since either can
    // supply the qubit an edge is built on.
    for (size_t q : gate.m_control_qubits)
        if (q > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw std::runtime_error(fmt::format("DAGQCircuit: qubit {} of gate {} does not fit the graph's qubit numbers", q, gate.name()));
    for (size_t q : gate.m_target_qubits)
        if (q > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw std::runtime_error(fmt::format("DAGQCircuit: qubit {} of gate {} does not fit the graph's qubit numbers", q, gate.name()));
}

const char* program_kind_name(int kind) {
    switch (kind) {
    case QIF: return "QIF";
    case QWHILE: return "QWHILE";
    case QELSE: return "QELSE";
    case QELSEIF: return "QELSEIF";
    case QENDIF: return "QENDIF";
    default: return "QProg";
    }
}

} // namespace

// ---------------------------------------------------------------- DAGNode

void DAGNode::remove_pre_node(size_t idx) {
    // Removes the first matching entry on this side only; the other node still lists this one, so
    // a caller that wants the edge gone must update both ends.
    auto it = std::find_if(pre_nodes.begin(), pre_nodes.end(), [idx](DAGNode* n) { return n->index == idx; });
    if (it != pre_nodes.end()) pre_nodes.erase(it);
}

void DAGNode::remove_post_node(size_t idx) {
    auto it = std::find_if(post_nodes.begin(), post_nodes.end(), [idx](DAGNode* n) { return n->index == idx; });
    if (it != post_nodes.end()) post_nodes.erase(it);
}

// Neighbours hold raw pointers to this node, so it has to be unlinked from them before it is
// destroyed. Its own two lists are left filled.
void DAGNode::remove_edges() {
    for (DAGNode* p : pre_nodes) std::erase(p->post_nodes, this);
    for (DAGNode* s : post_nodes) std::erase(s->pre_nodes, this);
}

// ---------------------------------------------------------------- lifecycle

DAGQCircuit::DAGQCircuit() { m_node_table.reserve(k_initial_table); }

// Copying takes two passes, because an edge can only be redirected once its target exists: the
// first creates the nodes under their old indices, the second maps each neighbour pointer through
// the new table. Stale edges are refused up front, as they may point at destroyed nodes.
void DAGQCircuit::copy_from(const DAGQCircuit& other) {
    other.require_fresh_edges("DAGQCircuit copy");
    m_nodes.clear();
    // Slots of removed nodes stay null, so an index means the same node in the copy as in the
    // source.
    m_node_table.assign(other.m_next_index, nullptr);
    m_next_index = other.m_next_index;
    for (const DAGNode& n : other.m_nodes) {
        m_nodes.emplace_back(n.index, n.gate);
        m_node_table[n.index] = &m_nodes.back();
    }
    // Both lists have the same order, so src moves in step with the new nodes.
    auto src = other.m_nodes.begin();
    for (DAGNode& n : m_nodes) {
        n.pre_nodes.reserve(src->pre_nodes.size());
        n.post_nodes.reserve(src->post_nodes.size());
        for (DAGNode* p : src->pre_nodes) n.pre_nodes.push_back(m_node_table[p->index]);
        for (DAGNode* s : src->post_nodes) n.post_nodes.push_back(m_node_table[s->index]);
        ++src;
    }
    m_mapping = other.m_mapping;
    m_circuit = other.m_circuit;
    m_circuit_dirty = other.m_circuit_dirty;
    m_edges_stale = false;
}

DAGQCircuit::DAGQCircuit(const DAGQCircuit& other) { copy_from(other); }

// Moving a std::list keeps its elements at their addresses, so the table and the edge pointers
// stay valid without any rewriting. The source is reset to an empty graph whose numbering starts
// at 0.
DAGQCircuit::DAGQCircuit(DAGQCircuit&& other) noexcept
    : m_measure_gates(std::move(other.m_measure_gates)), m_nodes(std::move(other.m_nodes)),
      m_node_table(std::move(other.m_node_table)), m_next_index(other.m_next_index),
      m_circuit(std::move(other.m_circuit)), m_circuit_dirty(other.m_circuit_dirty),
      m_mapping(std::move(other.m_mapping)), m_is_mapped(other.m_is_mapped), m_edges_stale(other.m_edges_stale) {
    other.m_nodes.clear();
    other.m_node_table.clear();
    other.m_mapping.clear();
    other.m_next_index = 0;
    other.m_circuit_dirty = true;
    other.m_edges_stale = false;
}

DAGQCircuit& DAGQCircuit::operator=(const DAGQCircuit& other) {
    if (this != &other) {
        // The copy is built first, so an exception from it, for example on stale edges, leaves the
        // target unchanged. The measurement record and mapped flag are assigned separately,
        // because neither copy_from() nor the move assignment carries them.
        DAGQCircuit copy(other);
        copy.m_measure_gates = other.m_measure_gates;
        *this = std::move(copy);
        m_measure_gates = other.m_measure_gates;
        m_is_mapped = other.m_is_mapped;
    }
    return *this;
}

// The target keeps its own measurement record and mapped flag.
DAGQCircuit& DAGQCircuit::operator=(DAGQCircuit&& other) noexcept {
    if (this == &other) return *this;
    m_nodes = std::move(other.m_nodes);
    m_node_table = std::move(other.m_node_table);
    m_next_index = other.m_next_index;
    m_circuit = std::move(other.m_circuit);
    m_circuit_dirty = other.m_circuit_dirty;
    m_mapping = std::move(other.m_mapping);
    m_edges_stale = other.m_edges_stale;
    other.m_nodes.clear();
    other.m_node_table.clear();
    other.m_mapping.clear();
    other.m_edges_stale = false;
    return *this;
}

DAGQCircuit::~DAGQCircuit() = default;

void DAGQCircuit::require_fresh_edges(const char* who) const {
    if (m_edges_stale)
        throw std::logic_error(std::string(who) +
                               ": the graph's edges were left stale by remove_vertexs_need_build; call build() first");
}

// Turns an index into a node and throws both for an index past the table and for one whose node
// was removed.
DAGNode* DAGQCircuit::node_at(size_t index) const {
    if (index >= m_node_table.size() || m_node_table[index] == nullptr)
        throw std::runtime_error(fmt::format("DAGQCircuit: node {} is not in the graph", index));
    return m_node_table[index];
}

// The new node's index must equal its slot in the table, so the counter and the table grow
// together. Edges are left to build() or add_edge().
DAGNode& DAGQCircuit::push_node(QGate gate) {
    m_nodes.emplace_back(m_next_index++, std::move(gate));
    m_node_table.push_back(&m_nodes.back());
    return m_nodes.back();
}

template void DAGQCircuit::append<QGate>(QGate&&);
template void DAGQCircuit::append<QGate&>(QGate&);
template void DAGQCircuit::append<const QGate&>(const QGate&);

// ---------------------------------------------------------------- conversion

void DAGQCircuit::from_qprog(const QProg& prog, bool, bool check_controls) {
    clear();
    std::vector<QGate> collected;
    // Only a plain program is flattened. Any other kind is wrapped whole as a single operation, so
    // it reaches the QProg branch below and throws with its kind in the message, such as QIF.
    std::vector<QProgOperation> flat = prog.kind == PLAIN ? prog.flatten_operations()
                                                          : std::vector<QProgOperation>{prog};
    // Gates are gathered here first and become nodes after the loop, so a program refused half-way
    // leaves the graph without nodes.
    collected.reserve(flat.size());
    for (auto& op : flat) {
        if (auto* g = std::get_if<QGate>(&op)) {
            // Five controls pass and six throw, and only when the caller asks for the check.
            if (check_controls && g->m_control_qubits.size() > 5)
                throw std::runtime_error("Your circuit contains control gates with more than 5 qubits.");
            check_qubit_range(*g);
            collected.push_back(std::move(*g));
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            // The classical bit index is stored as a double in the first parameter, because a node
            // holds nothing but a gate; to_qprog() reads it back from there.
            QGate mg(GateType::Measure, {m->get_qubit()}, {static_cast<double>(m->get_cbit().index)});
            check_qubit_range(mg);
            m_measure_gates.push_back(mg);
            collected.push_back(std::move(mg));
        } else if (std::holds_alternative<Karus>(op)) {
            throw std::runtime_error("DAGQCircuit::from_qprog: a Karus node cannot be transpiled");
        } else if (const auto* p = std::get_if<QProg>(&op)) {
            throw std::runtime_error(fmt::format(
                "DAGQCircuit::from_qprog: a {} node cannot be transpiled as one graph", program_kind_name(p->kind)));
        } else if (const auto* c = std::get_if<QCircuit>(&op)) {
            for (const auto& g : c->gate_operations(false)) {
                check_qubit_range(g);
                collected.push_back(g);
            }
        }
    }
    m_node_table.reserve(collected.size());
    for (auto& g : collected) push_node(std::move(g));
}

void DAGQCircuit::from_circuit(const QCircuit& circuit, bool only_double_gates) {
    clear();
    std::vector<QGate> gates = circuit.gate_operations(only_double_gates);
    m_node_table.reserve(gates.size());
    for (auto& g : gates) {
        // Directive kinds are dropped here, whereas from_qprog() keeps them as nodes that later
        // cut the graph into sections.
        if (is_directive_gate(g.gate_type())) continue;
        check_qubit_range(g);
        push_node(std::move(g));
    }
}

void DAGQCircuit::build() {
    // Old edges are dropped without being followed, so this also works when they are stale, and
    // build() can be repeated.
    for (DAGNode& n : m_nodes) {
        n.pre_nodes.clear();
        n.post_nodes.clear();
    }
    m_edges_stale = false;
    // last[q] is the index of the latest node on qubit q, or -1 for none. For H on 0, CNOT on 0
    // and 1, then H on 1, as nodes 0, 1 and 2, the edges are 0 to 1 and 1 to 2. The table starts
    // with 100 qubits and cover() extends it.
    std::vector<int32_t> last(100, -1);
    auto cover = [&last](int32_t q) {
        if (q >= 0 && static_cast<size_t>(q) >= last.size()) last.resize(static_cast<size_t>(q) + 1, -1);
    };
    for (DAGNode& n : m_nodes) {
        const QGate& g = n.gate;
        // The range is checked again because insert() and batch_insert() add gates without
        // checking it.
        check_qubit_range(g);
        const size_t count = g.qubits_num();
        const int32_t self = static_cast<int32_t>(n.index);
        if (!is_directive_gate(g.gate_type()) && count == 1) {
            // A one-qubit gate may hold its qubit in either list, so the control list is looked at
            // first.
            const int32_t q = static_cast<int32_t>(g.m_control_qubits.empty() ? g.m_target_qubits[0] : g.m_control_qubits[0]);
            cover(q);
            if (last[q] != -1) add_edge(static_cast<size_t>(last[q]), n.index);
            last[q] = self;
        } else if (!is_directive_gate(g.gate_type()) && count == 2) {
            const int32_t q0 = static_cast<int32_t>(g.m_target_qubits[0]);
            const int32_t q1 = static_cast<int32_t>(g.m_control_qubits.empty() ? g.m_target_qubits[1] : g.m_control_qubits[0]);
            cover(q0);
            cover(q1);
            const int32_t a = last[q0];
            const int32_t b = last[q1];
            if (a != -1) add_edge(static_cast<size_t>(a), n.index);
            // When the same node was last on both qubits, as with two CNOTs in a row on one pair,
            // a single edge is enough; a second would double the predecessor count.
            if (b != -1 && b != a) add_edge(static_cast<size_t>(b), n.index);
            last[q0] = self;
            last[q1] = self;
        } else if (!is_directive_gate(g.gate_type()) && count == 0) {
            throw std::runtime_error("DAGQCircuit::build:  Only supports single and double gate");
        } else {
            // Barriers, measurements, wide gates: everything after is cut from
            // everything before (independent sections).
            for (size_t q : g.qubits()) cover(static_cast<int32_t>(q));
            // This node gets no edges of its own, and the gates after it start as sources. The
            // order across the cut is kept only by the list position.
            std::fill(last.begin(), last.end(), -1);
        }
    }
}

QProg DAGQCircuit::to_qprog() const {
    QProg prog;
    prog.ops.reserve(m_nodes.size());
    for (const DAGNode& n : m_nodes) {
        if (n.gate.gate_type() == GateType::Measure) {
            // Reverses the encoding made in from_qprog(); a Measure without a parameter is written
            // to classical bit 0.
            const size_t c = static_cast<size_t>(n.gate.m_parameters.empty() ? 0.0 : n.gate.m_parameters[0]);
            prog << QMeasure(n.gate.m_target_qubits.at(0), c);
        } else {
            prog << n.gate;
        }
    }
    return prog;
}

// The flat circuit is rebuilt in list order only when the dirty flag is set. The caller gets a
// reference to the cache itself, so the next rebuild overwrites its contents.
QCircuit& DAGQCircuit::circuit() {
    if (m_circuit_dirty) {
        m_circuit = QCircuit();
        m_circuit.operations.reserve(m_nodes.size());
        for (const DAGNode& n : m_nodes) m_circuit << n.gate;
        m_circuit_dirty = false;
    }
    return m_circuit;
}

std::vector<QGate> DAGQCircuit::gates() const { return gate_list(); }

// Returns copies, so a pass can rewrite the gates freely and touch the graph only once it has
// succeeded.
std::vector<QGate> DAGQCircuit::gate_list() const {
    std::vector<QGate> out;
    out.reserve(m_nodes.size());
    for (const DAGNode& n : m_nodes) out.push_back(n.gate);
    return out;
}

// ---------------------------------------------------------------- editing

void DAGQCircuit::insert(size_t index, const std::vector<QGate>& gates) {
    // New nodes go directly behind the node with this index, which may not be the last one. They
    // take fresh indices, so index order and list order part: inserting two gates behind 0 in 0,
    // 1, 2 gives 0, 3, 4, 1, 2. No edges are made for them.
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [index](const DAGNode& n) { return n.index == index; });
    if (it == m_nodes.end() || std::next(it) == m_nodes.end())
        throw std::runtime_error("DAGQCircuit::insert: index out of range");
    auto pos = std::next(it);
    for (const QGate& g : gates) {
        auto added = m_nodes.emplace(pos, m_next_index++, g);
        m_node_table.push_back(&*added);
    }
}

void DAGQCircuit::batch_insert(std::map<size_t, std::vector<QGate>>& inserts) {
    if (inserts.empty()) {
        m_circuit_dirty = true;
        return;
    }
    // Only nodes present before the call are compared; one walk usually
    // matches every key, a key met before a smaller one needs another walk.
    std::vector<std::pair<size_t, const std::vector<QGate>*>> left;
    for (auto& [k, v] : inserts) left.emplace_back(k, &v);
    size_t done = 0;
    std::vector<bool> is_done(left.size(), false);
    // Walk the list once, remembering the position of every keyed node.
    std::unordered_map<size_t, std::list<DAGNode>::iterator> where;
    where.reserve(left.size());
    // List iterators stay valid while other nodes are inserted, so all positions can be collected
    // before the first insertion.
    for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
        if (inserts.count(it->index)) where.emplace(it->index, it);
    for (size_t i = 0; i < left.size(); ++i) {
        auto w = where.find(left[i].first);
        if (w == where.end()) continue;
        // Emplacing before the fixed successor keeps the gates of a key in order. One gate each
        // for keys 0 and 1 in the list 0, 1, 2 gives 0, 3, 1, 4, 2.
        auto pos = std::next(w->second);
        for (const QGate& g : *left[i].second) {
            auto added = m_nodes.emplace(pos, m_next_index++, g);
            m_node_table.push_back(&*added);
        }
        is_done[i] = true;
        ++done;
    }
    if (done != left.size()) throw std::runtime_error("DAGQCircuit::insert: index out of range");
    m_circuit_dirty = true;
}

void DAGQCircuit::remove_vertexs_need_build(const std::vector<size_t>& indices) {
    // Every index is checked before the first node is erased, so a throw leaves the graph
    // unchanged. A node removed earlier has a null slot and is refused.
    for (size_t idx : indices) {
        const int32_t as_int = static_cast<int32_t>(idx);
        if (static_cast<size_t>(static_cast<uint32_t>(as_int)) >= m_next_index || idx >= m_node_table.size() ||
            m_node_table[idx] == nullptr)
            throw std::runtime_error("DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    }
    std::vector<size_t> sorted(indices);
    std::sort(sorted.begin(), sorted.end());
    // Repeated indices count once; an empty request leaves the edges fresh.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty()) {
        m_circuit_dirty = true;
        return;
    }
    // Marking the nodes first lets one walk over the list remove them all, without a search per
    // index.
    std::vector<bool> doomed(m_node_table.size(), false);
    for (size_t idx : sorted) doomed[idx] = true;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (doomed[it->index]) {
            m_node_table[it->index] = nullptr;
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    m_circuit_dirty = true;
    // The remaining nodes were not unlinked from the erased ones, so their edge lists may hold
    // dangling pointers until build() clears them.
    m_edges_stale = true;
}

// Closes the gaps left by removals and renumbers in list order: 0, 3, 1 becomes 0, 1, 2. Edges are
// pointers and stay valid, but indices kept by a caller do not.
void DAGQCircuit::reallocate_index() {
    m_next_index = 0;
    m_node_table.clear();
    m_node_table.reserve(m_nodes.size());
    for (DAGNode& n : m_nodes) {
        n.index = m_next_index++;
        m_node_table.push_back(&n);
    }
}

// Before the node goes, its predecessors are joined to its successors wherever they share a qubit,
// so the dependency through it is not lost. Removing the CNOT from H on 0, CNOT on 0 and 1, X on 0
// leaves an edge from H to X.
void DAGQCircuit::remove_vertex(DAGNode* v) {
    require_fresh_edges("DAGQCircuit::remove_vertex");
    std::vector<DAGNode*> preds(v->pre_nodes);
    std::vector<DAGNode*> succs(v->post_nodes);
    // Predecessors are taken from the highest index down and successors from the lowest up, so the
    // closest pair claims a shared qubit first. seen then keeps pairs further apart from adding an
    // edge for that qubit.
    std::sort(preds.begin(), preds.end(), [](DAGNode* a, DAGNode* b) { return a->index > b->index; });
    std::sort(succs.begin(), succs.end(), [](DAGNode* a, DAGNode* b) { return a->index < b->index; });
    std::set<int> seen;
    for (DAGNode* p : preds) {
        const std::vector<size_t> pq = p->gate.qubits();
        for (DAGNode* s : succs) {
            bool inserted = false;
            for (size_t q : s->gate.qubits()) {
                if (std::find(pq.begin(), pq.end(), q) == pq.end()) continue;
                if (seen.insert(static_cast<int>(q)).second) inserted = true;
            }
            if (inserted && std::find(p->post_nodes.begin(), p->post_nodes.end(), s) == p->post_nodes.end())
                add_edge(p, s);
        }
    }
    // Unlinking comes after the bridging and before the erase, which would otherwise leave
    // neighbours with dangling pointers.
    v->remove_edges();
    m_node_table[v->index] = nullptr;
    auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [v](const DAGNode& n) { return &n == v; });
    if (it != m_nodes.end()) m_nodes.erase(it);
    m_circuit_dirty = true;
}

void DAGQCircuit::remove_vertex(size_t index) { remove_vertex(node_at(index)); }

void DAGQCircuit::remove_back() {
    if (m_nodes.empty()) return;
    DAGNode& last = m_nodes.back();
    // A last node with edges (not what append builds) is detached first, so
    // no neighbour keeps a pointer to it.
    last.remove_edges();
    // The slot is nulled and not popped, so the table keeps the length of the index counter and
    // the next node still lands in its own slot.
    m_node_table[last.index] = nullptr;
    m_nodes.pop_back();
}

void DAGQCircuit::clear() {
    m_node_table.clear();
    m_nodes.clear();
    m_circuit_dirty = true;
    // The counter returns to 0 together with the emptied table, which keeps index and slot equal
    // for the next node.
    m_next_index = 0;
    m_edges_stale = false;
}

// ---------------------------------------------------------------- edges

void DAGQCircuit::add_edge(DAGNode* from, DAGNode* to) {
    // Each edge is recorded at both ends, and repeats are not filtered out, so callers that could
    // add one twice test for it first.
    from->post_nodes.push_back(to);
    to->pre_nodes.push_back(from);
}

void DAGQCircuit::add_edge(size_t from, size_t to) { add_edge(node_at(from), node_at(to)); }

void DAGQCircuit::remove_edge(DAGNode* from, DAGNode* to) {
    // Clears all entries for the pair, including repeated ones, at both ends.
    std::erase(from->post_nodes, to);
    std::erase(to->pre_nodes, from);
}

void DAGQCircuit::remove_edge(size_t from, size_t to) { remove_edge(node_at(from), node_at(to)); }

// ---------------------------------------------------------------- queries

std::vector<size_t> DAGQCircuit::in_neighbors(size_t index) const {
    require_fresh_edges("DAGQCircuit::in_neighbors");
    std::vector<size_t> out;
    for (DAGNode* p : node_at(index)->pre_nodes) out.push_back(p->index);
    return out;
}

std::vector<size_t> DAGQCircuit::out_neighbors(size_t index) const {
    require_fresh_edges("DAGQCircuit::out_neighbors");
    std::vector<size_t> out;
    out.reserve(64);
    for (DAGNode* s : node_at(index)->post_nodes) out.push_back(s->index);
    return out;
}

size_t DAGQCircuit::in_degree(size_t index) const { return node_at(index)->pre_nodes.size(); }
size_t DAGQCircuit::out_degree(size_t index) const { return node_at(index)->post_nodes.size(); }

std::vector<std::vector<size_t>> DAGQCircuit::in_edges(size_t index) const {
    std::vector<std::vector<size_t>> out;
    for (size_t p : in_neighbors(index)) out.push_back({p, index});
    return out;
}

std::vector<std::vector<size_t>> DAGQCircuit::out_edges(size_t index) const {
    std::vector<std::vector<size_t>> out;
    for (size_t s : out_neighbors(index)) out.push_back({index, s});
    return out;
}

std::vector<std::pair<int, int>> DAGQCircuit::edges() const {
    require_fresh_edges("DAGQCircuit::edges");
    std::vector<std::pair<int, int>> out;
    for (const DAGNode& n : m_nodes)
        for (DAGNode* s : n.post_nodes) out.emplace_back(static_cast<int>(n.index), static_cast<int>(s->index));
    return out;
}

std::vector<int> DAGQCircuit::nodes() const {
    std::vector<int> out;
    out.reserve(m_nodes.size());
    for (const DAGNode& n : m_nodes) out.push_back(static_cast<int>(n.index));
    return out;
}

std::vector<QGate> DAGQCircuit::two_qubit_gates() const {
    std::vector<QGate> out;
    // The qubit count is the only test here; the gate kind is not looked at.
    for (const DAGNode& n : m_nodes)
        if (n.gate.qubits_num() == 2) out.push_back(n.gate);
    return out;
}

std::vector<int> DAGQCircuit::two_qubit_gate_nodes() const {
    std::vector<int> out;
    for (const DAGNode& n : m_nodes)
        if (n.gate.qubits_num() == 2) out.push_back(static_cast<int>(n.index));
    return out;
}

// Sources include the gates that directly follow a cut made by build(), not just those at the
// start of the circuit.
std::vector<QGate> DAGQCircuit::get_initial_front_layer_gates() const {
    require_fresh_edges("DAGQCircuit::get_initial_front_layer_gates");
    std::vector<QGate> out;
    for (const DAGNode& n : m_nodes)
        if (n.pre_nodes.empty()) out.push_back(n.gate);
    return out;
}

// Reads the gates and not the edges, so it also works while the edges are stale. H on 0 as node 0
// and CNOT on 0 and 1 as node 1 give {0, 1} for qubit 0 and {1} for qubit 1. A qubit number
// without gates below the highest one gets an empty list.
std::vector<std::list<int>> DAGQCircuit::to_qubits_dag() const {
    std::vector<std::list<int>> out;
    for (const DAGNode& n : m_nodes) {
        for (size_t q : n.gate.qubits()) {
            if (q >= out.size()) out.resize(q + 1);
            out[q].push_back(static_cast<int>(n.index));
        }
    }
    return out;
}

// Kahn's rounds without copying the graph: a node joins the next front when
// its last remaining predecessor leaves, in the same order as removing the
// front's nodes from a copy one by one would give.
std::vector<std::vector<int>> DAGQCircuit::layers() const {
    require_fresh_edges("DAGQCircuit::layers");
    std::vector<std::vector<int>> result;
    // Indexed by node index, so it has the table's length and slots of removed nodes stay 0.
    std::vector<size_t> remaining(m_node_table.size(), 0);
    std::vector<int> front;
    for (const DAGNode& n : m_nodes) {
        remaining[n.index] = n.pre_nodes.size();
        if (n.pre_nodes.empty()) front.push_back(static_cast<int>(n.index));
    }
    while (!front.empty()) {
        result.push_back(front);
        std::vector<int> next;
        for (int i : front) {
            for (DAGNode* s : m_node_table[static_cast<size_t>(i)]->post_nodes) {
                // A count of 1 means that i is the last predecessor left, so the test must come
                // before the loop below lowers the counts.
                if (remaining[s->index] == 1) next.push_back(static_cast<int>(s->index));
            }
            for (DAGNode* s : m_node_table[static_cast<size_t>(i)]->post_nodes)
                if (remaining[s->index] > 0) --remaining[s->index];
        }
        front = std::move(next);
    }
    return result;
}

// Sections cut apart by build() are layered side by side, so a section of two layers followed by
// one of three gives a depth of 3, not 5.
int64_t DAGQCircuit::get_depth() const { return static_cast<int64_t>(layers().size()); }

std::vector<int> DAGQCircuit::longest_path() const {
    require_fresh_edges("DAGQCircuit::longest_path");
    // height[v]: nodes on the longest chain from a source up to v. List order
    // is a topological order for edges made by build() and remove_vertex; an
    // explicit stack covers edges added by hand in any order.
    std::vector<int64_t> height(m_node_table.size(), 0);
    std::vector<DAGNode*> stack;
    for (const DAGNode& start : m_nodes) {
        if (height[start.index] != 0) continue;
        stack.push_back(const_cast<DAGNode*>(&start));
        while (!stack.empty()) {
            DAGNode* v = stack.back();
            bool ready = true;
            for (DAGNode* p : v->pre_nodes)
                if (height[p->index] == 0) {
                    ready = false;
                    stack.push_back(p);
                }
            if (!ready) continue;
            stack.pop_back();
            // A node can be pushed by several successors before it is finished; later copies are
            // dropped here.
            if (height[v->index] != 0) continue;
            int64_t best = 0;
            for (DAGNode* p : v->pre_nodes) best = std::max(best, height[p->index]);
            height[v->index] = best + 1;
        }
    }
    DAGNode* end = nullptr;
    // The scan runs by index with a strict comparison, so among equally high ends the lowest index
    // wins. An empty graph leaves end null and the path empty.
    for (size_t i = 0; i < m_node_table.size(); ++i) {
        DAGNode* n = m_node_table[i];
        if (n && (!end || height[i] > height[end->index])) end = n;
    }
    std::vector<int> path;
    // Walks back from the end through a predecessor exactly one lower, down to height 1. The
    // indices come out last node first, hence the reverse afterwards.
    for (DAGNode* v = end; v;) {
        path.push_back(static_cast<int>(v->index));
        DAGNode* next = nullptr;
        for (DAGNode* p : v->pre_nodes)
            if (height[p->index] == height[v->index] - 1) {
                next = p;
                break;
            }
        v = next;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

namespace {
// Follows a chain while the current node has exactly one successor and that successor passes
// in_run. For one-qubit runs, H and X on qubit 0 before a CNOT give {H, X}; the later start at X
// finds only visited nodes, and its empty run is dropped.
template <class Pred>
std::vector<std::vector<int>> runs_of(const std::list<DAGNode>& nodes, size_t table_size, Pred in_run) {
    std::vector<std::vector<int>> result;
    std::vector<bool> visited(table_size, false);
    for (const DAGNode& start : nodes) {
        if (!in_run(start.gate)) continue;
        std::vector<int> run;
        const DAGNode* d = &start;
        while (true) {
            if (!visited[d->index]) {
                run.push_back(static_cast<int>(d->index));
                visited[d->index] = true;
            }
            if (d->post_nodes.size() != 1) break;
            d = d->post_nodes[0];
            if (!in_run(d->gate)) break;
        }
        if (!run.empty()) result.push_back(std::move(run));
    }
    return result;
}
} // namespace

std::vector<std::vector<int>> DAGQCircuit::collect_runs(const std::set<GateType>& kinds) const {
    require_fresh_edges("DAGQCircuit::collect_runs");
    return runs_of(m_nodes, m_node_table.size(), [&kinds](const QGate& g) { return kinds.count(g.gate_type()) > 0; });
}

// With false this collects everything that is not a one-qubit gate, not just the two-qubit gates.
std::vector<std::vector<int>> DAGQCircuit::collect_runs(bool one_qubit) const {
    require_fresh_edges("DAGQCircuit::collect_runs");
    return runs_of(m_nodes, m_node_table.size(), [one_qubit](const QGate& g) { return (g.qubits_num() == 1) == one_qubit; });
}

std::vector<Block2q> DAGQCircuit::collect_2q_blocks() const {
    require_fresh_edges("DAGQCircuit::collect_2q_blocks");
    std::vector<Block2q> result;
    // The marks are shared by all blocks, so a node belongs to one block at most. Each block grows
    // from the first unvisited two-qubit gate in list order, first backwards and then forwards.
    std::vector<bool> visited(m_node_table.size(), false);
    std::deque<const DAGNode*> queue;
    std::vector<size_t> block;
    block.reserve(32);
    for (const DAGNode& w : m_nodes) {
        if (is_directive_gate(w.gate.gate_type())) {
            visited[w.index] = true;
            continue;
        }
        if (visited[w.index] || w.gate.qubits_num() != 2) continue;
        const std::vector<size_t> pair = w.gate.qubits();
        block.clear();
        // Backward: one-qubit predecessors only.
        queue.push_back(&w);
        while (!queue.empty()) {
            const DAGNode* x = queue.front();
            queue.pop_front();
            if (!visited[x->index]) {
                block.push_back(x->index);
                visited[x->index] = true;
            }
            for (DAGNode* p : x->pre_nodes) {
                if (is_directive_gate(p->gate.gate_type())) {
                    visited[p->index] = true;
                    continue;
                }
                if (!visited[p->index] && p->gate.qubits_num() == 1) queue.push_back(p);
            }
        }
        // The backward walk starts at w and moves to earlier gates, so the reversal puts them in
        // front and w last, ready for the forward walk to append to.
        std::reverse(block.begin(), block.end());
        // Forward: one-qubit successors, and two-qubit successors on the same
        // pair whose predecessors are all in the block already.
        queue.push_back(&w);
        while (!queue.empty()) {
            const DAGNode* x = queue.front();
            queue.pop_front();
            if (!visited[x->index]) {
                block.push_back(x->index);
                visited[x->index] = true;
            }
            for (DAGNode* s : x->post_nodes) {
                if (is_directive_gate(s->gate.gate_type())) {
                    visited[s->index] = true;
                    continue;
                }
                const size_t nq = s->gate.qubits_num();
                if (nq == 1) {
                    queue.push_back(s);
                } else if (nq != 2) {
                    // build() gives gates wider than two qubits no edges, so one can be met here
                    // only through edges added in another way.
                    throw std::runtime_error("collect_2q_blocks not support more then 2q gate.");
                } else if (x->post_nodes.size() == 1) {
                    // A two-qubit successor is considered only from a node with no other
                    // successor. In CNOT, H on 0, CNOT, the first CNOT leads to both others, so
                    // the second one joins through H, once H is in the block.
                    bool on_pair = true;
                    for (size_t q : s->gate.qubits())
                        if (q != pair[0] && q != pair[1]) on_pair = false;
                    // Without this test a gate could enter the block ahead of one it depends on,
                    // or while depending on a gate outside it.
                    bool preds_in = on_pair;
                    for (DAGNode* p : s->pre_nodes)
                        if (preds_in && std::find(block.begin(), block.end(), p->index) == block.end()) preds_in = false;
                    if (preds_in) queue.push_back(s);
                }
            }
        }
        if (!block.empty()) result.push_back(Block2q{pair, block});
    }
    return result;
}

} // namespace Vantrel3
