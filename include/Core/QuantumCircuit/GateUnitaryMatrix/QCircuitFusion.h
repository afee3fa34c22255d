#pragma once
// Gate fusion: rewrites a program or circuit into an equivalent, shorter
// sequence of matrix gates (U4 for one qubit, ORACLE for two to five).
//
// Two phases: run merging (programs of at most 17 qubits) merges, around every
// uncontrolled one- then two-qubit gate, the gates that can be moved next to
// it and stay on its qubits; block fusion then cuts every run of gates into
// contiguous blocks of at most five qubits by a dynamic programme over a
// per-block cost.
//
// Measurements, Kraus nodes, QIF/QWHILE programs and gates without a matrix
// (BARRIER, ECHO, IDLE) stay in their place: they cut the runs on their
// qubits (QIF and QWHILE on every qubit) and no gate is merged across them.
// The bodies of QIF and QWHILE programs are fused on their own. A fusion that
// fails leaves the program as it was.
#include <array>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class OCircuitFusion {
public:
    // Cost of a gate left alone, and base of the cost of blocks of five or
    // more qubits.
    double base = 1.8;
    // Entry n-1, when positive, replaces the cost of a block of n qubits.
    std::array<double, 64> cost_cache;

    OCircuitFusion();

    void fusion(QProg& prog);
    void fusion(QCircuit& circuit);
    // Block fusion alone.
    void multi_bit_gate_fusion(QProg& prog);

    // Run merging over an operation list around uncontrolled k-qubit gates.
    // Merged positions are left as GATE_NOP gates.
    void fusion_gate(std::vector<QProgOperation>& ops, size_t k) const;
    // True when the gate escapes the set (then its qubits leave the set).
    bool exclude_escaped_qubits(std::vector<size_t>& set, const QGate& gate) const;
    // Appends the gate's qubits (controls, then targets) the list lacks.
    void add_optimize_qubits(std::vector<size_t>& list, const QGate& gate) const;
    // Cost of a block over n distinct qubits.
    double block_cost(size_t n) const;
    double distance_cost(const std::vector<QGate>& gates, int from, int to) const;
    // Block fusion of a gate list; fused positions other than a block's last
    // become GATE_NOP. True when at least one block was formed.
    bool aggreate(std::vector<QGate>& gates) const;
    void append_fusion_gate(std::vector<QGate>& gates, int key, const std::vector<size_t>& block) const;
    // The matrix gate of the gates in list order, on their qubits.
    QGate generate_operation1(const std::vector<QGate>& block) const;

private:
    void fuse_plain(QProg& prog, bool merge_runs);
};

} // namespace Vantrel3
