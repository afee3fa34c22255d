// The unrolling pass: gates on three or more qubits into exact one- and
// two-qubit networks.
#include "Transpiler/InitPass.h"

#include <algorithm>
#include <map>

#include "Transpiler/GateChecks.h"
#include "Transpiler/MultiControlSynthesis.h"
#include "UnrollSynthesis.h"

namespace Vantrel3 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double PI_2 = 1.5707963267948966;
using Gates = std::vector<QGate>;

void append(Gates& out, Gates more) {
    for (auto& g : more) out.push_back(std::move(g));
}

// Used to turn the first target of a two-qubit gate into one more control, which leaves a
// controlled one-qubit gate on the second target.
std::vector<size_t> plus(std::vector<size_t> c, size_t q) {
    c.push_back(q);
    return c;
}

// Copies the parts, so the same network may be listed more than once, as in A, B, A.
Gates concat(std::initializer_list<const Gates*> parts) {
    Gates out;
    for (const Gates* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

int count(const std::vector<size_t>& c) { return static_cast<int>(c.size()); }

Gates with_dagger_rule(Gates r, bool dagger) {
    apply_dagger_rule(r, dagger);
    return r;
}

// One gate of a two-qubit synthesis on the targets, with the controls C
// added exactly: one-qubit gates by their unitary, two-qubit gates as the CZ
// (or CNOT) they are.
void controlled_copy(const QGate& k, const std::vector<size_t>& C, bool rotations_direct, Gates& out) {
    // For a one-qubit gate q[0] is the target; for a two-qubit gate it joins the controls and q[1]
    // is the target.
    const auto q = k.qubits();
    if (q.size() == 1) {
        const GateType kind = k.gate_type();
        if (rotations_direct && (kind == GateType::RX || kind == GateType::RY || kind == GateType::RZ))
            append(out, mcsu2_real_diagonal(k.control(C), count(C), C, q[0]));
        else
            append(out, single_unitary_syn(k.control(C), C, q[0]));
        return;
    }
    const std::vector<size_t> C2 = plus(C, q[0]);
    const size_t u = q[1];
    // Without rotations_direct, a two-qubit gate is taken to be a CZ whatever its kind, so the
    // caller must pass a list with no other two-qubit kind. With it, anything but a CZ is taken as
    // a CNOT controlled by q[0].
    if (!rotations_direct || k.gate_type() == GateType::CZ)
        append(out, u1_p_syn(P(u, PI).control(C2), C2, u));
    else
        append(out, x_syn(X(u).control(C2), C2, u));
}

} // namespace

// Gates on at most two qubits and barriers come back unchanged once the checks pass. Wider gates
// are chosen by kind: controlled one-qubit forms first, then the two-body gates, then those known
// only by their matrix.
Gates unroll_gate(const QGate& g) {
    detail::check_gate_for_transpile(g, "unroll");
    detail::check_unrolled_size(g, detail::unrolled_size_graph(g), "unroll");
    if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) return {g};
    const std::vector<size_t> C = g.m_control_qubits;
    const std::vector<size_t>& T = g.m_target_qubits;
    const bool dg = g.is_dagger();
    const size_t t0 = T.at(0);
    // Read through a lambda because at(1) throws for kinds with a single target; it runs only in
    // the cases that have two.
    auto t1 = [&] { return T.at(1); };
    switch (g.gate_type()) {
    case GateType::X: return x_syn(g, C, t0);
    case GateType::Z: return u1_p_syn(P(t0, PI), C, t0);
    case GateType::P: return u1_p_syn(g, C, t0);
    case GateType::RX:
    case GateType::RY:
    case GateType::RZ: return with_dagger_rule(mcsu2_real_diagonal(g, count(C), C, t0), dg);
    case GateType::CNOT: {
        // With extra control 3 and targets 0 and 1, C1 becomes 3, 0 and the gate is an X on 1
        // under both.
        const auto C1 = plus(C, t0);
        return x_syn(X(t1()).control(C1), C1, t1());
    }
    case GateType::CZ: {
        const auto C1 = plus(C, t0);
        return u1_p_syn(P(t1(), PI).control(C1), C1, t1());
    }
    case GateType::CP: {
        const auto C1 = plus(C, t0);
        // The P built here from the parameter carries no dagger, so the gate's own flag is applied
        // to the finished network. CNOT and CZ are their own inverses and need no such step.
        return with_dagger_rule(u1_p_syn(P(t1(), g.m_parameters.at(0)).control(C1), C1, t1()), dg);
    }
    case GateType::CU: {
        const auto C1 = plus(C, t0);
        const auto& p = g.m_parameters;
        QGate u4 = implement(GateType::U4, {t1()}, {}, {p.at(0), p.at(1), p.at(2), p.at(3)});
        return with_dagger_rule(single_unitary_syn(u4.control(C1), C1, t1()), dg);
    }
    default: break;
    }
    const bool two_body = g.gate_type() == GateType::SWAP || g.gate_type() == GateType::RZZ ||
                          g.gate_type() == GateType::RZX || g.gate_type() == GateType::RXX ||
                          g.gate_type() == GateType::RYY;
    if (two_body) {
        const size_t a = t0, b = t1();
        const auto Ca = plus(C, a), Cb = plus(C, b);
        // A is the CNOT from a to b, and each piece below carries the controls C as well. With a
        // control at 0 no piece acts and the network is the identity.
        const Gates A = x_syn(X(b).control(Ca), Ca, b);
        if (g.gate_type() == GateType::SWAP) {
            const Gates B = x_syn(X(a).control(Cb), Cb, a);
            // With a = 1 and b = 0, A gives 1, 1, then B gives 0, 1, and the last A changes
            // nothing: the values are swapped.
            return with_dagger_rule(concat({&A, &B, &A}), dg);
        }
        // Between two copies of A, the RZ on b sees the parity of a and b. For 1, 1 the first A
        // sets b to 0, so the phase is that of equal bits, and the second A restores b.
        const Gates Z = mcsu2_real_diagonal(RZ(b, g.m_parameters.at(0)).control(C), count(C), C, b);
        if (g.gate_type() == GateType::RZZ) return with_dagger_rule(concat({&A, &Z, &A}), dg);
        if (g.gate_type() == GateType::RZX) {
            // H around the core turns the Z acting on b into an X; RXX does the same on both
            // targets.
            const Gates H1 = single_unitary_syn(H(b).control(C), C, b);
            return with_dagger_rule(concat({&H1, &A, &Z, &A, &H1}), dg);
        }
        if (g.gate_type() == GateType::RXX) {
            const Gates H0 = single_unitary_syn(H(a).control(C), C, a);
            const Gates H1 = single_unitary_syn(H(b).control(C), C, b);
            return with_dagger_rule(concat({&H0, &H1, &A, &Z, &A, &H0, &H1}), dg);
        }
        // A quarter turn about X before the core and its inverse after it turn the Z on each
        // target into a Y.
        const Gates V0 = mcsu2_real_diagonal(RX(a, PI_2).control(C), count(C), C, a);
        const Gates V1 = mcsu2_real_diagonal(RX(b, PI_2).control(C), count(C), C, b);
        const Gates W0 = mcsu2_real_diagonal(RX(a, -PI_2).control(C), count(C), C, a);
        const Gates W1 = mcsu2_real_diagonal(RX(b, -PI_2).control(C), count(C), C, b);
        return with_dagger_rule(concat({&V0, &V1, &A, &Z, &A, &W0, &W1}), dg);
    }
    if (g.gate_type() == GateType::TOFFOLI) {
        if (C.empty()) {
            const auto q = g.qubits();
            return toffoli_network(q.at(0), q.at(1), q.at(2));
        }
        return detail::linear_depth_gates(g);
    }
    if (g.gate_type() == GateType::ORACLE) {
        if (C.empty()) {
            // The matrix is in ascending qubit order, so the qubits are sorted to match.
            // matrix(true) has the dagger applied already, which is why no dagger rule follows
            // here.
            auto q = g.qubits();
            std::sort(q.begin(), q.end());
            return detail::shannon_gates(g.matrix(true), q);
        }
        if (T.size() == 1) return single_unitary_syn(g, C, t0);
        std::vector<size_t> sorted = T;
        std::sort(sorted.begin(), sorted.end());
        Gates out;
        // The targets' matrix is split without regard to the controls, then each resulting gate
        // gets the controls. A product of gates under the same controls equals the controlled
        // product.
        for (const auto& k : detail::shannon_gates(g.matrix_expanded(), sorted)) controlled_copy(k, C, true, out);
        return with_dagger_rule(std::move(out), dg);
    }
    if (T.size() == 1) return single_unitary_syn(g, C, t0);
    // The targets' matrix is in ascending qubit order: bit 0 is the lower target.
    std::vector<size_t> sorted_targets = T;
    std::sort(sorted_targets.begin(), sorted_targets.end());
    Gates out;
    // Passing false makes controlled_copy read the two-qubit gates of this basis as CZ.
    for (const auto& k : detail::two_qubit_basis_gates(g.matrix_expanded(), sorted_targets))
        controlled_copy(k, C, false, out);
    return with_dagger_rule(std::move(out), dg);
}

void unroll_quantum_circuit(DAGQCircuit& graph) {
    // Checks and syntheses finish before the first edit; the loop fills local containers only, so
    // a rejected gate leaves the graph as it was.
    detail::check_graph_for_transpile(graph, "unroll");
    detail::check_unrolled_sizes(graph, "unroll");
    std::map<size_t, std::vector<QGate>> replacements;
    std::vector<size_t> removed;
    for (const DAGNode& n : graph.m_nodes) {
        if (n.gate.qubits_num() <= 2 || n.gate.gate_type() == GateType::BARRIER) continue;
        replacements[n.index] = unroll_gate(n.gate);
        removed.push_back(n.index);
    }
    // Replacements are keyed by the index of the node they stand for, so they go in while the old
    // nodes still exist. Removal comes next, then renumbering and the rebuild.
    graph.batch_insert(replacements);
    graph.remove_vertexs_need_build(removed);
    graph.reallocate_index();
    graph.build();
}

// The circuit form picks networks by fewer rules than unroll_gate: a plain TOFFOLI, an ORACLE, and
// linear_depth_gates for the rest. The same gate may therefore unroll differently here than in the
// graph form. Sizes are checked for the whole list before any synthesis.
QCircuit unroll_quantum_circuit(const QCircuit& circuit) {
    QCircuit result = circuit;
    result.clear();
    std::vector<QGate> work = circuit.gate_operations(false);
    detail::check_gates_for_transpile(work, "unroll");
    for (const auto& g : work) detail::check_unrolled_size(g, detail::unrolled_size_circuit(g), "unroll");
    std::vector<QGate> out;
    out.reserve(work.size());
    for (const auto& g : work) {
        if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) {
            out.push_back(g);
            continue;
        }
        std::vector<QGate> r;
        if (g.gate_type() == GateType::TOFFOLI && g.m_control_qubits.empty()) {
            const auto q = g.qubits();
            r = toffoli_network(q.at(0), q.at(1), q.at(2));
        } else if (g.gate_type() == GateType::ORACLE) {
            // The qubit list includes the controls and the matrix covers them too, so no separate
            // step adds them.
            auto q = g.qubits();
            std::sort(q.begin(), q.end());
            r = detail::shannon_gates(g.matrix(true), q);
        } else {
            r = detail::linear_depth_gates(g);
        }
        for (auto& x : r) out.push_back(std::move(x));
    }
    for (const auto& g : out) result << g;
    return result;
}

void InitPass::operate(DAGQCircuit& graph, const TranspilationParameter&) const { unroll_quantum_circuit(graph); }

// Unrolls first and builds the graph from the result, so the graph does not need editing
// afterwards.
DAGQCircuit InitPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    DAGQCircuit graph;
    graph.from_circuit(unroll_quantum_circuit(circuit), false);
    return graph;
}

} // namespace Vantrel3
