#pragma once
// The pass that simplifies a dependency graph in place. Level 0 leaves it
// alone, level 1 cancels adjacent CNOT pairs and merges runs of one-qubit
// gates into single U4 gates, level 2 replaces every two-qubit block holding
// two or more two-qubit gates by its unitary (two U4 gates for a product,
// else one ORACLE gate), again and again until nothing changes.
#include <Eigen/Core>

#include <string>
#include <vector>

#include "Transpiler/TranspilationPass.h"

namespace Vantrel3 {

class OptimizationPass : public TranspilationPass {
public:
    bool m_is_pre = false; // the pass that runs before layout ("pre")

    OptimizationPass(const std::string& name, int value);

    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // Always throws: the pass works on graphs only.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

    // Pair cancellation within runs of one kind on the same qubits.
    void remove_cx(DAGQCircuit& dag) const;
    void remove_h(DAGQCircuit& dag) const;
    // Runs of one rotation kind on one qubit become one rotation by the sum.
    void merge_rx(DAGQCircuit& dag) const;
    void merge_ry(DAGQCircuit& dag) const;
    void merge_rz(DAGQCircuit& dag) const;
    // Runs of one-qubit gates become one U4 gate each (runs that multiply to
    // the identity up to a global phase are dropped). Leaves no edges.
    void merge_q1_gate(DAGQCircuit& dag) const;
    // The same over a plain list; every run yields its U4 gate.
    std::vector<QGate> merge_q1_gate(std::vector<QGate>& gates, size_t highest_qubit) const;

    // Level 2: true when at least one block was replaced.
    bool unitary_synthesis(DAGQCircuit& dag) const;
    // Replaces every ORACLE gate by U4 and CZ gates of the two-qubit
    // decomposer. Leaves no edges.
    void decompose_oracle(DAGQCircuit& dag) const;

    // Commutation: whether the gates of two nodes commute (up to a global phase).
    bool check_commutation(DAGQCircuit& dag, int first, int second, int wire) const;
    // Removes gates that cancel within blocks of mutually commuting gates.
    bool commutation_cancel(DAGQCircuit& dag) const;
};

std::string block_index_map_key(std::string name, int node, int wire);
std::string cancellation_map_key(QGate& gate, int node, int block, int other_block);

// One block of unitary_synthesis: fills results[i] and sets changed[i].
struct Block2q;
void task(const DAGQCircuit& dag, const Block2q& block, int i, std::vector<QCircuit>& results,
          std::vector<unsigned char>& changed);

bool is_tensor_product(const Eigen::Matrix4cd& u);
// For a product U = A (x) B: A on the more significant bit, det(B) = 1.
void decomposeTensorProduct(const Eigen::Matrix4cd& u, Eigen::Matrix2cd& a, Eigen::Matrix2cd& b);

} // namespace Vantrel3

namespace Utils {
// Kronecker product: entry (2i+k, 2j+l) = X(i,j) Y(k,l).
Eigen::Matrix4cd tensor_product(const Eigen::Matrix2cd& x, const Eigen::Matrix2cd& y);
} // namespace Utils
