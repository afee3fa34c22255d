#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/QCircuitFusion.h"
#include "Reference.h"

using namespace Vantrel3;
using Eigen::MatrixXcd;

namespace {

size_t count_gates(const QProg& p) { return p.gate_operations(false).size(); }

double identity_distance_up_to_phase(const MatrixXcd& m) {
    const std::complex<double> phase = m(0, 0) / std::abs(m(0, 0));
    return (m - phase * MatrixXcd::Identity(m.rows(), m.cols())).cwiseAbs().maxCoeff();
}

} // namespace

TEST(CircuitFusion, RandomProgramsKeepTheirFinalState) {
    std::mt19937_64 rng(11);
    struct Shape { size_t qubits; size_t gates; bool wide; };
    // Up to 17 qubits both phases run; 18 and more only block fusion.
    const std::vector<Shape> shapes = {{1, 20, false}, {2, 30, false}, {3, 40, true}, {5, 60, true},
                                       {7, 80, true},  {9, 60, false}, {18, 12, false}};
    for (const auto& s : shapes) {
        SCOPED_TRACE("qubits " + std::to_string(s.qubits));
        QProg prog;
        // Qubits used from 0 upwards so the state covers them all.
        for (size_t q = 0; q < s.qubits; ++q) prog << H(q);
        for (size_t k = 0; k < s.gates; ++k) prog << reference::random_gate(s.qubits, rng, s.wide);
        const auto start = reference::random_state(s.qubits, rng);
        const auto want = reference::run(prog, start);
        const size_t before = count_gates(prog);
        QProg fused = prog;
        fused.fusion();
        const size_t after = count_gates(fused);
        EXPECT_LT(after, before);
        EXPECT_LT(reference::distance(reference::run(fused, start), want), 1e-12);
    }
}

TEST(CircuitFusion, NamedCases) {
    {
        QProg empty;
        const std::string name = empty.name;
        empty.fusion();
        EXPECT_EQ(empty.name, name) << "an empty program is left untouched";
    }
    {
        QProg p;
        p << H(0) << H(0);
        p.fusion();
        ASSERT_EQ(p.ops.size(), 1u);
        const QGate& g = std::get<QGate>(p.ops[0]);
        EXPECT_EQ(g.gate_type(), GateType::U4);
        EXPECT_LT((g.matrix(false) - MatrixXcd::Identity(2, 2)).norm(), 1e-12);
    }
    {
        // Runs merge the first three gates; block fusion joins H on 2.
        QProg p;
        p << H(0) << H(1) << CNOT(0, 1) << H(2);
        p.fusion();
        ASSERT_EQ(p.ops.size(), 1u);
        const QGate& g = std::get<QGate>(p.ops[0]);
        EXPECT_EQ(g.gate_type(), GateType::ORACLE);
        EXPECT_EQ(g.target_qubits(), (std::vector<size_t>{0, 1, 2}));
    }
    {
        // 18 qubits: no run merging, but block fusion still joins
        // consecutive gates; three gates on one qubit become one U4.
        QProg p;
        p << CNOT(17, 16) << CNOT(16, 15) << H(0) << S(0) << T(0);
        p.fusion();
        ASSERT_EQ(count_gates(p), 2u);
        EXPECT_EQ(std::get<QGate>(p.ops[0]).target_qubits(), (std::vector<size_t>{15, 16, 17}));
        EXPECT_EQ(std::get<QGate>(p.ops[1]).gate_type(), GateType::U4);
    }
    {
        // A daggered S cancels an S.
        QProg p;
        p << S(0).dagger() << S(0);
        p.fusion();
        ASSERT_EQ(p.ops.size(), 1u);
        EXPECT_LT(identity_distance_up_to_phase(std::get<QGate>(p.ops[0]).matrix(true)), 1e-12);
    }
    {
        // A gate on qubit 1 between two gates on qubit 0 does not stop the
        // merge of the qubit-0 run.
        QProg p;
        p << H(0) << CNOT(1, 2) << H(0) << CNOT(1, 2) << H(2);
        QProg q = p;
        OCircuitFusion f;
        std::vector<QProgOperation> ops = p.flatten().ops;
        f.fusion_gate(ops, 1);
        size_t nops = 0;
        for (const auto& op : ops) nops += std::get<QGate>(op).gate_type() == GateType::GATE_NOP;
        EXPECT_EQ(nops, 1u);
    }
}

TEST(CircuitFusion, MeasurementsKrausAndControlFlowStayInPlace) {
    QProg p;
    p << X(0) << H(1) << QMeasure(0, 0) << X(0) << H(1) << Karus({1}, {{1, 0, 0, 1}}) << Z(1) << S(0);
    QProg body;
    body << X(2) << X(2);
    QProg branch;
    branch.kind = QIF; // a stand-in control-flow node: only its kind matters here
    branch << body;
    p << branch << H(0) << H(0);
    p.fusion();

    // Expected: the two X on 0 do not merge across the measurement; the
    // qubit-1 gates on either side of the Kraus node stay apart; the H pair
    // after the control-flow node fuses on its own.
    std::vector<std::string> kinds;
    for (const auto& op : p.ops) {
        if (const auto* g = std::get_if<QGate>(&op)) kinds.push_back("gate" + std::to_string(g->qubits().size()));
        else if (std::holds_alternative<QMeasure>(op)) kinds.push_back("measure");
        else if (std::holds_alternative<Karus>(op)) kinds.push_back("karus");
        else kinds.push_back("prog");
    }
    // The measurement, Kraus node and program keep their relative order.
    std::vector<std::string> fixed;
    for (const auto& k : kinds)
        if (k == "measure" || k == "karus" || k == "prog") fixed.push_back(k);
    EXPECT_EQ(fixed, (std::vector<std::string>{"measure", "karus", "prog"}));
    ASSERT_EQ(kinds.back(), "gate1");
    EXPECT_EQ(kinds[kinds.size() - 2], "prog");
    // Gates on qubit 0 before and after the measurement are separate gates.
    size_t measure_at = 0;
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == "measure") measure_at = i;
    bool before0 = false, after0 = false;
    for (size_t i = 0; i < p.ops.size(); ++i) {
        const auto* g = std::get_if<QGate>(&p.ops[i]);
        if (!g) continue;
        const auto qs = g->qubits();
        if (std::find(qs.begin(), qs.end(), 0) == qs.end()) continue;
        (i < measure_at ? before0 : after0) = true;
    }
    EXPECT_TRUE(before0 && after0);
    // The body of the control-flow node was fused on its own: X X -> one U4.
    const QProg& kept = std::get<QProg>(p.ops[kinds.size() - 2]);
    EXPECT_EQ(kept.gate_operations(false).size(), 1u);
}

TEST(CircuitFusion, FailureLeavesTheProgramAsItWas) {
    QProg p;
    QGate bad = H(1);
    bad.m_gate_type = static_cast<GateType>(47); // controlled form of an unnamed kind: no matrix
    p << H(0) << H(0) << bad << CNOT(0, 1);
    const QProg copy = p;
    EXPECT_THROW(p.fusion(), std::runtime_error);
    EXPECT_EQ(p.name, copy.name);
    ASSERT_EQ(p.ops.size(), copy.ops.size());
    for (size_t i = 0; i < p.ops.size(); ++i) EXPECT_TRUE(std::get<QGate>(p.ops[i]) == std::get<QGate>(copy.ops[i]));
}

TEST(CircuitFusion, BarriersCutRunsAndStay) {
    QProg p;
    p << H(0) << BARRIER({0, 1}) << H(0) << H(1);
    p.fusion();
    ASSERT_EQ(p.ops.size(), 3u);
    EXPECT_EQ(std::get<QGate>(p.ops[1]).gate_type(), GateType::BARRIER);
}

TEST(CircuitFusion, CircuitFusionGetsAFreshCircuit) {
    QCircuit c;
    c << H(0) << CNOT(0, 1) << RZ(1, 0.3) << CNOT(0, 1) << H(0);
    const std::string name = c.name;
    const MatrixXcd want = reference::unitary(c.gate_operations(false), 2);
    c.fusion();
    EXPECT_NE(c.name, name);
    const auto gates = c.gate_operations(false);
    EXPECT_EQ(gates.size(), 1u);
    EXPECT_LT((reference::unitary(gates, 2) - want).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(CircuitFusion, BlockCostAndProgramme) {
    OCircuitFusion f;
    EXPECT_DOUBLE_EQ(f.block_cost(1), 1.0);
    EXPECT_DOUBLE_EQ(f.block_cost(3), 1.1);
    EXPECT_DOUBLE_EQ(f.block_cost(4), 3.0);
    EXPECT_NEAR(f.block_cost(5), 5.832, 1e-12);
    f.cost_cache[3] = 0.5;
    EXPECT_DOUBLE_EQ(f.block_cost(4), 0.5);
    OCircuitFusion g;
    std::vector<QGate> list{H(0), CNOT(0, 1), H(2), CNOT(2, 3), H(4), CNOT(4, 5), X(0)};
    EXPECT_NEAR(g.distance_cost(list, 0, 3), 3.0, 1e-12);
    std::vector<QGate> fused = list;
    EXPECT_TRUE(g.aggreate(fused));
    std::vector<QGate> kept;
    for (const auto& q : fused)
        if (q.gate_type() != GateType::GATE_NOP) kept.push_back(q);
    EXPECT_LT(kept.size(), list.size());
    std::mt19937_64 rng(3);
    const auto s = reference::random_state(6, rng);
    EXPECT_LT(reference::distance(reference::run(kept, s), reference::run(list, s)), 1e-12);
    std::vector<QGate> single{H(0)};
    EXPECT_FALSE(g.aggreate(single));
}
