// The circuit dependency graph: edges, edits, queries.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Transpiler/DAGQCircuit.h"

using namespace Vantrel3;

namespace {

DAGQCircuit built(const std::vector<QGate>& gates) {
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    dag.build();
    return dag;
}

QGate measure(size_t q, size_t c) { return QGate(GateType::Measure, {q}, {double(c)}); }

std::vector<size_t> pre(const DAGQCircuit& d, size_t i) { return d.in_neighbors(i); }
std::vector<size_t> post(const DAGQCircuit& d, size_t i) { return d.out_neighbors(i); }

} // namespace

TEST(DagCircuit, BuildLinksThePreviousGateOnEachQubit) {
    // Two CNOTs on one pair share one edge; a CNOT feeds both later gates.
    auto d = built({CNOT(0, 1), CNOT(0, 1), H(0), X(1)});
    EXPECT_EQ(post(d, 0), (std::vector<size_t>{1}));
    EXPECT_EQ(post(d, 1), (std::vector<size_t>{2, 3}));
    // Barriers, measurements and wide gates cut the graph.
    for (const QGate& cut : {measure(0, 0), BARRIER({0, 1}), QGate(GateType::TOFFOLI, {0, 1, 2}, {})}) {
        auto c = built({H(0), cut, H(0), CNOT(0, 1)});
        EXPECT_TRUE(c.edges().size() == 1) << cut.name(); // only H(0) -> CNOT after the cut
        EXPECT_EQ(pre(c, 3), (std::vector<size_t>{2})) << cut.name();
    }
    // Qubits beyond the first table size, and one-control codes by both qubits.
    auto far = built({H(250), X(250)});
    EXPECT_EQ(far.edges().size(), 1u);
    auto ctl = built({H(3), X(0).control(3), H(0)});
    EXPECT_EQ(pre(ctl, 1), (std::vector<size_t>{0}));
    EXPECT_EQ(post(ctl, 1), (std::vector<size_t>{2}));
}

TEST(DagCircuit, QubitsBeyondThirtyTwoBitsAreRefused) {
    DAGQCircuit d;
    d.append(H(size_t(1) << 33));
    EXPECT_NE(error_text([&] { d.build(); }).find("does not fit"), std::string::npos);
    QProg p;
    p << H(0) << X(std::numeric_limits<size_t>::max());
    DAGQCircuit e;
    EXPECT_NE(error_text([&] { e.from_qprog(p, false, false); }).find("does not fit"), std::string::npos);
}

TEST(DagCircuit, ProgramsInAndOut) {
    QProg p;
    QCircuit c;
    c << H(0) << CNOT(0, 1);
    p << c << QMeasure(1, 3) << BARRIER({0, 1}) << X(0).control(1);
    DAGQCircuit d;
    d.from_qprog(p, false, false);
    ASSERT_EQ(d.get_num_gates(), 5u);
    EXPECT_EQ(d.m_measure_gates.size(), 1u);
    QProg back = d.to_qprog();
    ASSERT_EQ(back.ops.size(), 5u);
    const auto& m = std::get<QMeasure>(back.ops[2]);
    EXPECT_EQ(m.get_qubit(), 1u);
    EXPECT_EQ(m.get_cbit().index, 3u);
    // from_circuit drops barriers; more than 5 controls are refused when asked.
    DAGQCircuit dc;
    QCircuit cc;
    cc << H(0) << BARRIER({0}) << X(1);
    dc.from_circuit(cc, false);
    EXPECT_EQ(dc.get_num_gates(), 2u);
    QProg wide;
    wide << X(0).control({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(error_text([&] { dc.from_qprog(wide, false, true); }),
              "Your circuit contains control gates with more than 5 qubits.");
    dc.from_qprog(wide, false, false);
    EXPECT_EQ(dc.get_num_gates(), 1u);
}

TEST(DagCircuit, ControlFlowAndKrausAreRefusedNotDropped) {
    QProg body;
    body << X(0);
    QProg withif;
    withif << H(0) << QMeasure(0, 0);
    QProg branch;
    branch.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    branch.kind = QIF;
    branch.control_flow = true;
    branch.add_condition_branch(CBitConditionExpression({0}), body);
    branch.finished_branch();
    withif << branch;
    DAGQCircuit d;
    EXPECT_NE(error_text([&] { d.from_qprog(withif); }).find("QIF"), std::string::npos);
    QProg kraus;
    kraus << Karus({0}, {{1.0, 0.0, 0.0, 1.0}});
    EXPECT_NE(error_text([&] { d.from_qprog(kraus); }).find("Karus"), std::string::npos);
}

TEST(DagCircuit, InsertionAndBatchInsertion) {
    auto d = built({H(0), X(0), Z(0)});
    EXPECT_EQ(error_text([&] { d.insert(2, {Y(0)}); }), "DAGQCircuit::insert: index out of range");
    EXPECT_EQ(error_text([&] { d.insert(7, {Y(0)}); }), "DAGQCircuit::insert: index out of range");
    d.insert(0, {Y(0), S(0)});
    EXPECT_EQ(d.nodes(), (std::vector<int>{0, 3, 4, 1, 2}));
    // Keys {2, 0}: gates go right after their anchors, the last node included.
    std::map<size_t, std::vector<QGate>> ins{{2, {T(0)}}, {0, {H(1)}}};
    d.batch_insert(ins);
    EXPECT_EQ(d.nodes(), (std::vector<int>{0, 5, 3, 4, 1, 2, 6}));
    std::map<size_t, std::vector<QGate>> bad{{42, {T(0)}}};
    EXPECT_EQ(error_text([&] { d.batch_insert(bad); }), "DAGQCircuit::insert: index out of range");
}

TEST(DagCircuit, RemovalWithAndWithoutRelinking) {
    // remove_vertex bridges H(0) to T(0) only.
    auto d = built({H(0), CNOT(0, 1), X(1), T(0)});
    d.remove_vertex(size_t(1));
    EXPECT_EQ(d.edges(), (std::vector<std::pair<int, int>>{{0, 3}}));
    // Validation happens before anything is removed; repeats count once.
    auto e = built({H(0), X(0), Y(0), Z(0)});
    EXPECT_EQ(error_text([&] { e.remove_vertexs_need_build({1, 9}); }),
              "DAGQCircuit::remove_vertexs_need_build: vertex not found.");
    EXPECT_EQ(e.get_num_gates(), 4u);
    e.remove_vertexs_need_build({2, 2});
    EXPECT_EQ(e.get_num_gates(), 3u);
    // Edges may point at the removed node now: reading them is refused until build().
    EXPECT_TRUE(e.edges_stale());
    EXPECT_THROW(e.edges(), std::logic_error);
    EXPECT_THROW(e.layers(), std::logic_error);
    EXPECT_THROW(DAGQCircuit copy(e), std::logic_error);
    e.build();
    EXPECT_EQ(e.edges(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 3}}));
    e.reallocate_index();
    EXPECT_EQ(e.nodes(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(e.m_next_index, 3u);
    EXPECT_EQ(e.edges(), (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

TEST(DagCircuit, CopiesShareNothingAndCacheIsRebuiltAfterEdits) {
    auto d = built({H(0), CNOT(0, 1), X(1)});
    d.remove_vertex(size_t(0));
    d.m_mapping = {{0, 1}};
    DAGQCircuit c(d);
    EXPECT_EQ(c.nodes(), d.nodes());
    EXPECT_EQ(c.edges(), d.edges());
    EXPECT_EQ(c.m_node_table[0], nullptr);
    c.remove_vertex(size_t(2));
    EXPECT_EQ(d.get_num_gates(), 2u);
    EXPECT_EQ(c.get_num_gates(), 1u);
    // circuit(): the same cached object until an edit marks it stale.
    const std::string name = d.circuit().name;
    EXPECT_EQ(d.circuit().name, name);
    d.append(H(0));
    EXPECT_EQ(d.circuit().name, name);
    d.remove_vertex(size_t(1));
    EXPECT_NE(d.circuit().name, name);
}

TEST(DagCircuit, LayersDepthAndLongestPath) {
    auto d = built({H(0), H(1), CNOT(0, 1), X(0)});
    EXPECT_EQ(d.layers(), (std::vector<std::vector<int>>{{0, 1}, {2}, {3}}));
    EXPECT_EQ(d.get_depth(), 3);
    EXPECT_EQ(built({H(0), measure(0, 0), H(0)}).layers().size(), 1u);
    EXPECT_EQ(DAGQCircuit().get_depth(), 0);
    // X(2) first; the chain H(0) -> CNOT -> X(1) is the longest.
    auto l = built({X(2), H(0), CNOT(0, 1), X(1)});
    EXPECT_EQ(l.longest_path(), (std::vector<int>{1, 2, 3}));
    // Two chains of equal length: the one ending at the lower number wins.
    auto t = built({H(0), X(0), H(1), X(1)});
    EXPECT_EQ(t.longest_path(), (std::vector<int>{0, 1}));
    // Through a CNOT with two predecessors, the first one linked wins: the
    // gate on its first listed qubit.
    EXPECT_EQ(built({H(0), H(1), CNOT(1, 0)}).longest_path(), (std::vector<int>{1, 2}));
    EXPECT_EQ(built({H(0), H(1), CNOT(0, 1)}).longest_path(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(DAGQCircuit().longest_path().empty());
}

TEST(DagCircuit, LongestPathIsLinearOnWideLadders) {
    // A ladder of CNOTs: exponentially many chains for a walk without memo.
    DAGQCircuit d;
    for (int i = 0; i < 400; ++i) {
        d.append(CNOT(0, 1));
        d.append(H(0));
        d.append(H(1));
    }
    d.build();
    EXPECT_EQ(d.longest_path().size(), 800u);
}

TEST(DagCircuit, RunsAndTwoQubitBlocks) {
    auto r = built({H(0), X(0), CNOT(0, 1), H(0)});
    EXPECT_EQ(r.collect_runs(std::set<GateType>{GateType::H, GateType::X}),
              (std::vector<std::vector<int>>{{0, 1}, {3}}));
    auto one = built({H(0), T(0), H(1)});
    EXPECT_EQ(one.collect_runs(true), (std::vector<std::vector<int>>{{0, 1}, {2}}));
    EXPECT_EQ(built({CNOT(0, 1), CNOT(0, 1)}).collect_runs(false), (std::vector<std::vector<int>>{{0, 1}}));

    auto b = built({H(0), CNOT(0, 1), T(1), CNOT(0, 1), CNOT(1, 2)});
    auto blocks = b.collect_2q_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].qubits, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(blocks[0].nodes, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(blocks[1].nodes, (std::vector<size_t>{4}));
    auto c = built({CNOT(0, 1), H(0), CNOT(0, 1)});
    ASSERT_EQ(c.collect_2q_blocks().size(), 1u);
    EXPECT_EQ(c.collect_2q_blocks()[0].nodes, (std::vector<size_t>{0, 1, 2}));
    EXPECT_TRUE(built({H(0), X(1)}).collect_2q_blocks().empty());
    auto q = built({CNOT(0, 3)}).to_qubits_dag();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_TRUE(q[1].empty() && q[2].empty());
    EXPECT_EQ(q[3], (std::list<int>{0}));
}
