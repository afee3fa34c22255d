// Layout and SABRE routing: every two-qubit gate on a coupled pair, and the
// routed program computing what the original did.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "TestSupport.h"
#include "TranspileReference.h"
#include "Transpiler/DefaultPasses.h"
#include "Transpiler/LayoutPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/Transpiler.h"

using namespace Vantrel3;
namespace tr = transpile_reference;
using Edges = std::vector<std::vector<int>>;

namespace {

// Only the topology and the heuristic vary between tests. The level is fixed at 1 and the basis
// list is empty, so a test that needs another level or basis goes through Transpiler::transpile
// instead.
TranspilationParameter param(const Edges& edges, const std::string& heuristic = "default") {
    return TranspilationParameter(edges, "default", "default", heuristic, "default", "default", "default", 1, {});
}

// Does not call build() itself, so a test that compares edges, such as the scheduling one, calls
// it first.
DAGQCircuit graph_of(const QProg& p) {
    DAGQCircuit d;
    d.from_qprog(p);
    return d;
}

// Width of the physical register: the highest index plus one, not the number of distinct qubits.
// Edges {0,1} and {5,6} give 7, and an empty list gives 1. State comparison needs this width
// because a routed program may use any chip index.
size_t chip_size(const Edges& edges) {
    int m = 0;
    for (const auto& e : edges) m = std::max({m, e[0], e[1]});
    return size_t(m) + 1;
}

// Fixed seed and a deterministic race while a test runs.
struct Deterministic {
    // Both settings are made through free functions rather than on a pass object, so they reach
    // passes built before this guard, including the file-level ones. Hold it in a named local: a
    // temporary would restore the defaults at the end of its own statement.
    Deterministic() {
        detail::set_routing_seed_for_testing(1234u);
        detail::set_routing_deterministic_for_testing(true);
    }
    // Puts back the defaults, not the values found at construction, so an inner guard would switch
    // off an outer one. Running in a destructor, it also covers a test that leaves early through a
    // failed ASSERT.
    ~Deterministic() {
        detail::set_routing_seed_for_testing(std::nullopt);
        detail::set_routing_deterministic_for_testing(false);
    }
};

// Shared by the tests as const objects: layouts and gates live in the graph passed to operate. A
// test that has to change a pass member, such as m_skip, builds its own pass.
const RoutingPass routing("default", 1);
const LayoutPass layout("default", 1);

} // namespace

TEST(LayoutPass, EmbedsInteractionGraphs) {
    Deterministic fixed;
    QProg p;
    p << CNOT(0, 1) << CNOT(1, 2);
    auto d = graph_of(p);
    layout.operate(d, param({{0, 1}, {1, 2}}));
    EXPECT_TRUE(d.m_is_mapped);
    // The interaction graph 0-1-2 is the chip itself, so each qubit can stay at its own index.
    EXPECT_EQ(d.m_mapping, (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // A triangle does not embed into a line; an idle qubit index blocks any layout.
    for (const QProg& q : {QProg() << CNOT(0, 1) << CNOT(1, 2) << CNOT(0, 2), QProg() << CNOT(0, 2)}) {
        auto e = graph_of(q);
        layout.operate(e, param({{0, 1}, {1, 2}}));
        EXPECT_FALSE(e.m_is_mapped);
        EXPECT_TRUE(e.m_mapping.empty());
    }
    // A given mapping and an empty topology are left alone.
    auto given = graph_of(p);
    // One entry for a three-qubit program is deliberately incomplete: a recomputed layout would
    // hold three entries, so a size of 1 shows that the given one was kept.
    given.m_mapping = {{0, 2}};
    layout.operate(given, param({{0, 1}, {1, 2}}));
    EXPECT_EQ(given.m_mapping.size(), 1u);
    auto none = graph_of(p);
    layout.operate(none, param({}));
    EXPECT_TRUE(none.m_mapping.empty());
    // With extended edges the triangle fits the line.
    SabrePreLayout pre;
    pre.m_coupling_graph = param({{0, 1}, {1, 2}}).coupling_graph;
    // With distance 2 allowed, nodes 0 and 2 of the line count as neighbours, which supplies the
    // third side of the triangle.
    pre.m_max_extra_distance = 2;
    auto tri = graph_of(QProg() << CNOT(0, 1) << CNOT(1, 2) << CNOT(0, 2));
    EXPECT_EQ(pre.run(tri), (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    pre.m_coupling_graph = param({{0, 1}, {1, 2}, {2, 3}}).coupling_graph;
    // On the four-node line only pairs up to two steps apart are joined: (0,2) and (1,3) are
    // added, while (0,3), three steps apart, stays out.
    EXPECT_EQ(pre.add_extra_edges(2).m_adj_mat, (Edges{{1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2}}));
}

TEST(RoutingPass, HelpersFollowTheirContracts) {
    // Qubit 0 takes the first entry, 3. Qubit 5 lies beyond the two entries and keeps its index.
    EXPECT_EQ(remap_qgate(CNOT(0, 5), {3, 2}).target_qubits(), (std::vector<size_t>{3, 5}));
    // One-qubit gates are collected at the two-qubit gate that follows them: gates 0 and 1 are
    // listed under gate 2. Gate 4 has no later two-qubit gate, so it appears in no list.
    EXPECT_EQ(get_precessor_single_gates_map({{0}, {1}, {0, 1}, {}, {1}}),
              (std::vector<std::vector<size_t>>{{}, {}, {0, 1}, {}, {}}));
    // The path search works on the distance matrix, not on adjacency lists. A path includes both
    // ends, a node's path to itself is that single node, and nodes in separate components give an
    // empty path.
    const Edges dist = param({{0, 1}, {1, 2}, {2, 3}}).coupling_graph.m_dist_mat;
    EXPECT_EQ(dijkstra(dist, 0, 3), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(dijkstra(dist, 2, 2), (std::vector<int>{2}));
    const Edges split = param({{0, 1}, {2, 3}}).coupling_graph.m_dist_mat;
    EXPECT_TRUE(dijkstra(split, 0, 3).empty());
    // Each entry is two qubits and a gate index. The result has one list per qubit up to the
    // highest index, holding partner and gate index in program order: qubit 2 meets partner 0 in
    // gate 0, then partner 1 in gate 1.
    std::vector<std::vector<size_t>> entries{{0, 2, 0}, {2, 1, 1}};
    auto lists = routing.get_q2_gates_layers_list(entries);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[2], (std::list<std::pair<int, int>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(error_text([&] { routing.operate(QCircuit(), param({{0, 1}})); }),
              "RoutingPass::operate(const QCircuit& circuit, const TranspilationParameter& param): this function is "
              "deprecated");
}

TEST(RoutingPass, OneTrialOnALine) {
    // CNOT(0,2) on the line 0-1-2 from {0:0, 2:2}: SWAP(2,1) then CNOT(0,1).
    Deterministic fixed;
    auto p = param({{0, 1}, {1, 2}});
    std::vector<QGate> gates{CNOT(0, 2)};
    std::unordered_map<int, int> lay{{0, 0}, {2, 2}};
    std::atomic<bool> stop{false};
    std::vector<std::vector<size_t>> entries{{0, 2, 0}};
    auto out = routing.sabre_mapping(gates, {{0, 2}}, {0, 2}, {1}, routing.get_q2_gates_layers_list(entries), {},
                                     p.coupling_graph, lay, stop, "default", false);
    const auto g = out.gate_list();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].gate_type(), GateType::SWAP);
    // Swapping 0 with 1 would bring the pair together just as well, so this also pins which of two
    // equally good candidates is taken.
    EXPECT_EQ(g[0].target_qubits(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(g[1].target_qubits(), (std::vector<size_t>{0, 1}));
    // The layout is both input and output. The SWAP moves logical 2 from physical 2 to 1, and
    // index 1, absent from the starting layout, receives the freed place 2.
    EXPECT_EQ(lay, (std::unordered_map<int, int>{{0, 0}, {1, 2}, {2, 1}}));
    // A stop flag already set returns an empty graph.
    std::unordered_map<int, int> lay2{{0, 0}, {2, 2}};
    stop = true;
    EXPECT_EQ(routing.sabre_mapping(gates, {{0, 2}}, {0, 2}, {1}, routing.get_q2_gates_layers_list(entries), {},
                                    p.coupling_graph, lay2, stop, "default", false)
                  .get_num_gates(),
              0u);
}

TEST(RoutingPass, CoursesAndRefusals) {
    Deterministic fixed;
    // Course 1: a layout from the layout pass relabels, barriers included.
    QProg p;
    p << CNOT(0, 1) << BARRIER({0, 1}) << H(1);
    auto d = graph_of(p);
    // With m_is_mapped set, the mapping is applied as it stands: CNOT(0,1) becomes (2,1), already
    // an edge, and the count of three shows that no SWAP was added.
    d.m_mapping = {{0, 2}, {1, 1}};
    d.m_is_mapped = true;
    routing.operate(d, param({{0, 1}, {1, 2}}));
    ASSERT_EQ(d.get_num_gates(), 3u);
    EXPECT_EQ(d.gate_list()[0].target_qubits(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(d.gate_list()[1].gate_type(), GateType::BARRIER);
    // ... and names a logical qubit the layout does not place.
    auto e = graph_of(p);
    e.m_mapping = {{0, 2}};
    e.m_is_mapped = true;
    EXPECT_EQ(error_text([&] { routing.operate(e, param({{0, 1}, {1, 2}})); }),
              "RoutingPass: logical qubit 1 has no place in the layout");
    // The refusal must leave the graph as it was, not half relabelled.
    EXPECT_EQ(e.get_num_gates(), 3u);
    // Range, width and a caller's layout that cannot bring partners together.
    QProg five;
    for (size_t q = 0; q + 1 < 5; ++q) five << CNOT(q, q + 1);
    auto f = graph_of(five);
    // The range reported is 4 although the edges name six qubits and reach index 6: the separate
    // pair (5,6) does not help a connected five-qubit program.
    EXPECT_EQ(error_text([&] { routing.operate(f, param({{0, 1}, {1, 2}, {2, 3}, {5, 6}})); }),
              "Your circuit contains 5 qubits that exceed the topology's range 4");
    auto t = graph_of(QProg() << QGate(GateType::TOFFOLI, {0, 1, 2}, {}));
    EXPECT_EQ(error_text([&] { routing.operate(t, param({{0, 1}, {1, 2}})); }),
              "You must send single/double quantum gates into this pass");
    auto apart = graph_of(QProg() << CNOT(0, 1));
    // Here m_is_mapped is not set, so the mapping is a starting point for routing. Physical 0 and
    // 3 lie in different components, and no sequence of SWAPs can join them.
    apart.m_mapping = {{0, 0}, {1, 3}};
    EXPECT_NE(error_text([&] { routing.operate(apart, param({{0, 1}, {2, 3}})); }).find("no path joins"),
              std::string::npos);
    EXPECT_EQ(apart.gate_list()[0].target_qubits(), (std::vector<size_t>{0, 1}));
    auto unplaced = graph_of(QProg() << CNOT(0, 1));
    unplaced.m_mapping = {{0, 0}};
    EXPECT_EQ(error_text([&] { routing.operate(unplaced, param({{0, 1}, {1, 2}})); }),
              "RoutingPass: logical qubit 1 has no place in the layout");
    // Skip flag and empty topology leave the graph alone.
    RoutingPass skipping("default", 1);
    skipping.m_skip = true;
    auto s = graph_of(five);
    // Two chip qubits are too few for this five-qubit program, so a pass that ignored the flag
    // would throw here.
    skipping.operate(s, param({{0, 1}}));
    routing.operate(s, param({}));
    EXPECT_EQ(s.gate_list()[0].target_qubits(), (std::vector<size_t>{0, 1}));
}

TEST(RoutingPass, EmptyCircuitMapsEveryNodeToItself) {
    DAGQCircuit empty;
    routing.operate(empty, param({{0, 1}, {1, 2}}));
    EXPECT_EQ(empty.get_num_gates(), 0u);
    EXPECT_EQ(empty.m_mapping, (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(RoutingPass, RoutedProgramsComputeTheSame) {
    // Lines, grids and heavy-hex, every heuristic, with barriers and
    // mid-circuit measurements: gates on edges, same outcomes and states.
    Deterministic fixed;
    const std::vector<std::pair<std::string, Edges>> chips = {
        {"line", generate_topology(6, "linear")},
        {"grid", generate_topology(4, "square")},
        {"heavy-hex", tr::heavy_hex(2, 5)},
    };
    unsigned seed = 11;
    for (const auto& [name, edges] : chips) {
        for (const std::string heuristic : {"default", "lookahead", "decay"}) {
            // The seed is raised before each use, so each of the nine chip and heuristic pairs
            // gets its own program, from seeds 12 to 20.
            QProg p = tr::random_program(6, 40, ++seed, 3);
            p << BARRIER({0, 2, 4}) << CNOT(0, 5) << CNOT(4, 1) << H(2);
            auto d = graph_of(p);
            routing.operate(d, param(edges, heuristic));
            const QProg out = d.to_qprog();
            const std::string what = name + "/" + heuristic;
            EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(out, edges)) << what;
            size_t barriers = 0;
            // The program's single barrier must come through exactly once, neither dropped nor
            // repeated when SWAPs are inserted around it.
            for (const auto& g : out.gate_operations(false)) barriers += g.gate_type() == GateType::BARRIER;
            EXPECT_EQ(barriers, 1u) << what;
            // The mapping is read after routing, because SWAPs move logical qubits and the
            // comparison has to know where each one ended.
            tr::expect_equivalent(p, 6, out, chip_size(edges), d.m_mapping, what);
        }
    }
}

TEST(RoutingPass, RacingTrialsGiveAValidRouting) {
    // The two trials on their own threads: whichever wins, the result holds.
    const Edges grid = generate_topology(4, "square");
    // No Deterministic guard here, on purpose: the winner may differ between runs, so only
    // validity and equivalence are checked, never particular gates.
    for (unsigned seed = 40; seed < 43; ++seed) {
        const QProg p = tr::random_program(7, 50, seed, 2);
        auto d = graph_of(p);
        routing.operate(d, param(grid, "decay"));
        EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(d.to_qprog(), grid));
        tr::expect_equivalent(p, 7, d.to_qprog(), 9, d.m_mapping, "race");
    }
}

TEST(Transpiler, ProgramEntryOnChips) {
    Deterministic fixed;
    Transpiler t;
    const Edges hex = tr::heavy_hex(2, 5);
    for (int level : {0, 1, 2}) {
        const QProg p = tr::random_program(5, 40, 100 + unsigned(level), 2);
        DAGQCircuit d;
        d.from_qprog(p);
        const std::vector<std::string> s{"default", "default", level == 2 ? "decay" : "default",
                                         "default", "default", "default"};
        // This form rewrites the graph in place and leaves the final mapping in it, which the
        // equivalence check needs. The third string is the routing heuristic.
        t.transpile(d, hex, s[0], s[1], s[2], s[3], s[4], s[5], level, {});
        const QProg out = d.to_qprog();
        EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(out, hex)) << level;
        tr::expect_equivalent(p, 5, out, 12, d.m_mapping, "level " + std::to_string(level));
        // This form returns only a program, without the final mapping, so just the placement on
        // edges is checked.
        const QProg via_entry = t.transpile(p, hex, {}, level, {});
        EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(via_entry, hex)) << level;
    }
}

TEST(Transpiler, EntryChecks) {
    Transpiler t;
    QProg p;
    p << CNOT(0, 5);
    const Edges line{{0, 1}, {1, 5}};
    EXPECT_EQ(error_text([&] { t.transpile(p, line, {}, 1, {"CZ", "Foo"}); }), "Foo not supported by the basic_gates");
    // The program uses two qubits, 0 and 5, so this entry expects two mapping entries. The next
    // two cases have the right size and so reach the later checks.
    EXPECT_EQ(error_text([&] { t.transpile(p, line, {{0, 0}}, 1, {}); }), "Error: init_mapping.size() != prog.qubits_num()");
    EXPECT_EQ(error_text([&] { t.transpile(p, line, {{0, 0}, {5, 9}}, 1, {}); }),
              "The physical qubit 9 in init_mapping  are not in the chip_topology");
    EXPECT_EQ(error_text([&] { t.transpile(p, line, {{0, 0}, {3, 1}}, 1, {}); }),
              "The logic qubit 3 in init_mapping are not in the prog");
    EXPECT_NE(error_text([&] { t.transpile(p, Edges{{0}}, {}, 1, {}); }).find("every edge needs two"), std::string::npos);
    // The chip entry counts qubits up to the highest index.
    ChipBackend chip;
    chip.chip_topology = line;
    // The highest index is 5, so this entry expects six entries and refuses the two-entry mapping
    // that the topology form accepts below.
    EXPECT_EQ(error_text([&] { t.transpile(p, chip, {{0, 0}, {5, 1}}, 1); }),
              "Error: init_mapping.size() != prog.qubits_num()");
    std::unordered_map<int, int> six;
    for (int i = 0; i < 6; ++i) six[i] = i == 5 ? 9 : i;
    EXPECT_EQ(error_text([&] { t.transpile(p, chip, six, 1); }), "The qubits in init_mapping  are not in the chip_topology");
    // Levels outside 0..2 pass the driver and are refused by the optimisation pass.
    EXPECT_EQ(error_text([&] { t.transpile(p, line, {}, 3, {}); }), "optimization_level only supports 0,1,2");
    // A caller's mapping is routed from: the result sits on the chip.
    Deterministic fixed;
    const QProg routed = t.transpile(p, line, {{0, 0}, {5, 1}}, 1, {"CZ", "U3"});
    EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(routed, line));
}

TEST(Transpiler, DefaultPassesAndRoutingPerCall) {
    DefaultTranspilationPasses holder;
    auto a = holder.get_transpilation_passes();
    auto b = holder.get_transpilation_passes();
    ASSERT_EQ(a.size(), b.size());
    // Addresses are compared: each call hands out references to the same pass objects, so a member
    // changed during one call would be seen by the next.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(&a[i].get(), &b[i].get());
    // An empty topology does not route; the next call with a topology does,
    // and the pass object carries nothing over.
    Transpiler t;
    QProg p;
    p << CNOT(0, 2);
    const QProg unrouted = t.transpile(p, {}, {}, 1, {});
    EXPECT_EQ(std::get<QGate>(unrouted.ops.at(0)).target_qubits(), (std::vector<size_t>{0, 2}));
    // Level 0 still routes: the optimisation level does not decide whether gates are placed on
    // edges.
    const QProg routed = t.transpile(p, {{0, 1}, {1, 2}}, {}, 0, {});
    EXPECT_TRUE(tr::all_two_qubit_gates_on_edges(routed, {{0, 1}, {1, 2}}));
    EXPECT_FALSE(DefaultTranspilationPasses::m_routing_pass.m_skip);
}

TEST(Transpiler, ConcurrentCallsWithDifferentTopologies) {
    Transpiler t;
    const Edges line = generate_topology(6, "linear");
    std::vector<std::thread> threads;
    // Ints rather than bools: elements of std::vector<bool> may share a byte, so writing them from
    // different threads would be a data race. Each thread writes only its own element, and the
    // check waits for the joins.
    std::vector<int> ok(4, 0);
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            const QProg p = tr::random_program(5, 30, 200 + unsigned(k));
            const QProg out = t.transpile(p, k % 2 ? line : Edges{}, {}, 1, {});
            ok[size_t(k)] = k % 2 ? tr::all_two_qubit_gates_on_edges(out, line) : 1;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok, (std::vector<int>{1, 1, 1, 1}));
}

TEST(Transpiler, ControlFlowKeepsItsStructure) {
    // Without a topology every plain segment and every body is optimised on
    // its own; the QIF node and the trailing segment survive.
    QProg body;
    body << H(1) << H(1) << X(0);
    QProg qif;
    qif.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    qif.kind = QIF;
    qif.control_flow = true;
    qif.add_condition_branch(CBitConditionExpression({0}), body);
    qif.finished_branch();
    QProg p;
    // The branch and the Karus operation divide the plain gates into three segments. T(0) comes
    // after the last divider, so it is lost unless the final segment is also written out when the
    // loop over operations ends.
    p << H(0) << QMeasure(0, 0) << qif << X(1) << X(1) << Karus({1}, {{1.0, 0.0, 0.0, 1.0}}) << T(0);
    Transpiler t;
    const QProg out = t.transpile(p, {}, {}, 1, {});
    EXPECT_TRUE(out.control_flow);
    size_t programs = 0, kraus = 0, trailing = 0;
    for (const auto& op : out.ops) {
        programs += std::holds_alternative<QProg>(op);
        kraus += std::holds_alternative<Karus>(op);
    }
    trailing = std::holds_alternative<QGate>(out.ops.back());
    EXPECT_EQ(programs, 1u);
    EXPECT_EQ(kraus, 1u);
    EXPECT_EQ(trailing, 1u);
    // With a topology the program is refused, naming the kind.
    EXPECT_NE(error_text([&] { t.transpile(p, {{0, 1}}, {}, 1, {}); }).find("QIF"), std::string::npos);
}

TEST(LayoutPass, ExtraEdgesAreCountedAndMinimised) {
    Deterministic fixed;
    SabrePreLayout pre;
    pre.m_coupling_graph = param({{0, 1}, {1, 2}, {2, 3}}).coupling_graph;
    // Path 0-1-2 laid out as 0->0, 1->2, 2->3 needs the extra edge (0, 2).
    const std::vector<std::set<int>> path{{1}, {0, 2}, {1}};
    const std::unordered_map<int, int> stretched{{0, 0}, {1, 2}, {2, 3}};
    // Logical pair (0,1) sits on physical 0 and 2, which are not coupled. Pair (1,2) sits on 2 and
    // 3, a real edge, and is not reported.
    EXPECT_EQ(pre.get_extra_edges_used(path, stretched), (std::set<std::pair<int, int>>{{0, 2}}));
    const auto better = pre.minimize_extra_edges(path, stretched);
    EXPECT_TRUE(pre.get_extra_edges_used(path, better).empty());
    EXPECT_EQ(*pre.find_layout(path, {{0, 1}, {1, 2}}, {}, {}), (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // A line has no cycle, so the triangle has no embedding and the result is empty. Test the
    // result before dereferencing it.
    EXPECT_FALSE(pre.find_layout(std::vector<std::set<int>>{{1, 2}, {0, 2}, {0, 1}}, {{0, 1}, {1, 2}}, {}, {}));
}

TEST(RoutingPass, CostFunctionsAndExtendedSet) {
    const auto p = param({{0, 1}, {1, 2}, {2, 3}});
    const auto& dist = p.coupling_graph.m_dist_mat;
    // Front pair on 0 and 2: swapping 2 with 1 brings them together.
    std::vector<int> partner{2, -1, 0, -1};
    std::vector<double> decay(4, 1.0);
    // The cost is the change in distance: the pair goes from 2 apart to 1 apart, so 1 - 2 = -1.
    // Lower is better.
    EXPECT_DOUBLE_EQ(routing.basic_cost_function(2, 1, dist, partner, decay), -1.0);
    std::vector<ScoredSWAP> cands;
    routing.get_gate_swap_candidate_list(partner, p.coupling_graph.m_adj_mat, cands);
    ASSERT_EQ(cands.size(), 3u); // from 2: (2,1), (2,3); from 0: (0,1)
    EXPECT_EQ(cands[0].q1, 2);
    EXPECT_EQ(cands[2].q1, 0);
    std::vector<std::vector<int>> extended(4);
    std::vector<std::list<std::pair<int, int>>> none(4);
    EXPECT_EQ(routing.get_extended_set(none, {0, 1, 2, 3}, partner, dist, extended, std::vector<size_t>(4)),
              (std::pair<int, int>{0, 0}));
    // One front gate with total distance 2 and no extended gates: the SWAP lowers the total to 1,
    // and 1 / 1 = 1.0. An extended size of zero must add nothing rather than divide by zero.
    EXPECT_DOUBLE_EQ(routing.lookahead_cost_function(2, 1, 1, 0, 2, 0, dist, partner, extended), 1.0);
    decay[1] = 1.5;
    // The factor 1.5 on qubit 1 scales the look-ahead cost of 1.0 to 1.5, which makes SWAPs on
    // that qubit less attractive until the factors are reset to 1.
    EXPECT_DOUBLE_EQ(routing.decay_cost_function(2, 1, 1, 0, 2, 0, dist, partner, extended, decay), 1.5);
    routing.reset_qubit_decay(decay);
    EXPECT_EQ(decay, std::vector<double>(4, 1.0));
}

TEST(SchedulingPass, LeavesGraphsAloneAndReadsCircuits) {
    SchedulingPass s("default", 1);
    QProg p;
    p << H(0) << CNOT(0, 1);
    auto d = graph_of(p);
    d.build();
    const auto edges = d.edges();
    s.operate(d, param({}));
    EXPECT_EQ(d.edges(), edges);
    QCircuit c;
    c << H(0) << BARRIER({0, 1}) << CNOT(0, 1);
    // Three operations go in and two gates are counted: the barrier is not among them.
    EXPECT_EQ(s.operate(c, param({})).get_num_gates(), 2u);
}
