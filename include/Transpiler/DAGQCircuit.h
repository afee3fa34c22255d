#pragma once
// The working form of a circuit inside the transpiler: the gates of a flat
// circuit as nodes in circuit order, each linked to the previous gate on each
// of its qubits. Passes read the graph, replace and remove nodes in place,
// recompute the edges with build(), and record the chosen qubit layout here.
//
// Nodes live in a std::list so that edits in the middle keep every other
// node's address; edges are plain pointers; m_node_table gives constant-time
// access by node number (null for removed nodes).
#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class DAGNode {
public:
    size_t index = 0;
    QGate gate;
    std::vector<DAGNode*> pre_nodes;
    std::vector<DAGNode*> post_nodes;

    DAGNode() = default;
    DAGNode(size_t i, QGate g) : index(i), gate(std::move(g)) {}

    // Unlink the first entry of this node's own list whose node has `index`;
    // the other end of the edge is left alone.
    void remove_pre_node(size_t index);
    void remove_post_node(size_t index);
    // Remove this node from its neighbours' lists (its own lists stay).
    void remove_edges();
};

// One maximal block of gates on one qubit pair (collect_2q_blocks).
struct Block2q {
    std::vector<size_t> qubits; // of the block's first two-qubit gate, controls first
    std::vector<size_t> nodes;  // each after its predecessors within the block
};

class DAGQCircuit {
public:
    std::vector<QGate> m_measure_gates;
    std::list<DAGNode> m_nodes;
    std::vector<DAGNode*> m_node_table;
    size_t m_next_index = 0;
    QCircuit m_circuit;
    bool m_circuit_dirty = true;
    std::unordered_map<int, int> m_mapping; // logical qubit -> physical qubit
    bool m_is_mapped = false;

    DAGQCircuit();
    DAGQCircuit(const DAGQCircuit& other);
    DAGQCircuit(DAGQCircuit&& other) noexcept;
    DAGQCircuit& operator=(const DAGQCircuit& other);
    DAGQCircuit& operator=(DAGQCircuit&& other) noexcept;
    ~DAGQCircuit();

    // --- Construction and conversion
    // Gates and measurements (as Measure gates, the classical bit as the one
    // parameter) become nodes. Kraus nodes and QIF/QWHILE sub-programs cannot
    // travel through the graph: they are refused with an error naming the
    // kind instead of being dropped. With check_controls, a gate with more
    // than 5 controls is refused.
    void from_qprog(const QProg& prog, bool unused = false, bool check_controls = false);
    // The circuit's flat gates; BARRIER and the kinds above it are dropped.
    void from_circuit(const QCircuit& circuit, bool only_double_gates = false);
    // Recomputes every edge from the node list.
    void build();
    QProg to_qprog() const;
    QCircuit& circuit();
    std::vector<QGate> gates() const;
    std::vector<QGate> gate_list() const;

    // --- Editing (no edges computed)
    template <class G> void append(G&& gate);
    void insert(size_t index, const std::vector<QGate>& gates);
    void batch_insert(std::map<size_t, std::vector<QGate>>& inserts);
    // Removes nodes without relinking: build() must run before edges are read.
    void remove_vertexs_need_build(const std::vector<size_t>& indices);
    void reallocate_index();
    // Removes one node and bridges its predecessors to its successors.
    void remove_vertex(DAGNode* node);
    void remove_vertex(size_t index);
    void remove_back();
    void clear();

    // --- Edge primitives
    void add_edge(DAGNode* from, DAGNode* to);
    void add_edge(size_t from, size_t to);
    void remove_edge(DAGNode* from, DAGNode* to);
    void remove_edge(size_t from, size_t to);

    // --- Queries (edges as the last build() left them)
    std::vector<size_t> in_neighbors(size_t index) const;
    std::vector<size_t> out_neighbors(size_t index) const;
    size_t in_degree(size_t index) const;
    size_t out_degree(size_t index) const;
    std::vector<std::vector<size_t>> in_edges(size_t index) const;
    std::vector<std::vector<size_t>> out_edges(size_t index) const;
    std::vector<std::pair<int, int>> edges() const;
    std::vector<int> nodes() const;
    size_t get_num_gates() const { return m_nodes.size(); }
    std::vector<QGate> two_qubit_gates() const;
    std::vector<int> two_qubit_gate_nodes() const;
    std::vector<QGate> get_initial_front_layer_gates() const;
    std::vector<std::list<int>> to_qubits_dag() const;
    std::vector<std::vector<int>> layers() const;
    int64_t get_depth() const;
    // One longest dependency chain, first node to last; linear time. Among
    // chains of equal length the one ending at the lowest node number wins,
    // then the first predecessor (in pre_nodes order) at each step back.
    std::vector<int> longest_path() const;
    std::vector<std::vector<int>> collect_runs(const std::set<GateType>& kinds) const;
    std::vector<std::vector<int>> collect_runs(bool one_qubit) const;
    std::vector<Block2q> collect_2q_blocks() const;

    // True between remove_vertexs_need_build and the next build(): edges may
    // then point at destroyed nodes and must not be read.
    bool edges_stale() const { return m_edges_stale; }

private:
    bool m_edges_stale = false;
    void require_fresh_edges(const char* who) const;
    DAGNode* node_at(size_t index) const;
    DAGNode& push_node(QGate gate);
    void copy_from(const DAGQCircuit& other);
};

template <class G> void DAGQCircuit::append(G&& gate) {
    push_node(QGate(std::forward<G>(gate)));
}

extern template void DAGQCircuit::append<QGate>(QGate&&);
extern template void DAGQCircuit::append<QGate&>(QGate&);
extern template void DAGQCircuit::append<const QGate&>(const QGate&);

} // namespace Vantrel3
