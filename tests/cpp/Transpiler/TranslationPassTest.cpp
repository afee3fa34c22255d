// The translation pass over graphs and programs, and the fixed-basis
// pre-translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestSupport.h"
#include "TranslationTestUtil.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/MultiControlSynthesis.h"

using namespace Vantrel3;
using namespace translation_test;
using K = GateType;

namespace {

constexpr double PI = 3.141592653589793;

// Gates of many kinds on three qubits, some controlled, some daggered.
std::vector<QGate> mixed_gates(size_t count, unsigned seed) {
    // The seed fixes the list within one build. The order in which function arguments such as
    // those of U3 draw their angles is up to the compiler, so tests compare with the list itself
    // and not with stored values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ang(-PI, PI);
    // Both ends are included: 0 to 32 have their own case, and 33 falls to the default.
    std::uniform_int_distribution<int> pick(0, 33);
    std::vector<QGate> out;
    while (out.size() < count) {
        std::vector<size_t> q{0, 1, 2};
        // Shuffling three distinct indices keeps a, b and c different, so a two-qubit gate never
        // gets the same qubit twice and a control never equals its target.
        std::shuffle(q.begin(), q.end(), rng);
        const size_t a = q[0], b = q[1], c = q[2];
        QGate g;
        switch (pick(rng)) {
        case 0: g = H(a); break;
        case 1: g = X(a); break;
        case 2: g = Y(a); break;
        case 3: g = Z(a); break;
        case 4: g = S(a); break;
        case 5: g = T(a); break;
        case 6: g = RX(a, ang(rng)); break;
        case 7: g = RY(a, ang(rng)); break;
        case 8: g = RZ(a, ang(rng)); break;
        case 9: g = U1(a, ang(rng)); break;
        case 10: g = implement(K::U2, {a}, {}, {ang(rng), ang(rng)}); break;
        case 11: g = U3(a, ang(rng), ang(rng), ang(rng)); break;
        case 12: g = U4(a, ang(rng), ang(rng), ang(rng), ang(rng)); break;
        case 13: g = RPhi(a, ang(rng), ang(rng)); break;
        case 14: g = X1(a); break;
        case 15: g = implement(K::Y1, {a}, {}, {}); break;
        case 16: g = implement(K::Z1, {a}, {}, {}); break;
        case 17: g = P(a, ang(rng)); break;
        case 18: g = CNOT(a, b); break;
        case 19: g = CZ(a, b); break;
        case 20: g = implement(K::CP, {a, b}, {}, {ang(rng)}); break;
        case 21: g = implement(K::CU, {a, b}, {}, {ang(rng), ang(rng), ang(rng), ang(rng)}); break;
        case 22: g = SWAP(a, b); break;
        case 23: g = implement(K::ISWAP, {a, b}, {}, {}); break;
        case 24: g = implement(K::SQISWAP, {a, b}, {}, {}); break;
        case 25: g = implement(K::MS, {a, b}, {}, {}); break;
        case 26: g = implement(K::RXX, {a, b}, {}, {ang(rng)}); break;
        case 27: g = implement(K::RYY, {a, b}, {}, {ang(rng)}); break;
        case 28: g = implement(K::RZZ, {a, b}, {}, {ang(rng)}); break;
        case 29: g = implement(K::RZX, {a, b}, {}, {ang(rng)}); break;
        case 30: g = H(a).control({c}); break;
        case 31: g = RPhi(a, ang(rng), ang(rng)).control({b}); break;
        case 32: g = U3(a, ang(rng), ang(rng), ang(rng)).control({c}); break;
        default: g = X(a).control({b}); break;
        }
        // Daggers about one gate in four, whatever its kind, so that reversed translations are
        // exercised along with plain ones.
        if (rng() % 4 == 0) g.dagger_in_place();
        out.push_back(g);
    }
    return out;
}

// Appends in list order, which fixes the order of gates that share a qubit.
DAGQCircuit graph_of(const std::vector<QGate>& gates) {
    DAGQCircuit g;
    for (const auto& x : gates) g.append(x);
    return g;
}

// Leaves the other settings at "default", so the tests vary only the basis and the level.
TranspilationParameter parameter(std::vector<GateType> basis, int level = 1) {
    return TranspilationParameter({}, "default", "default", "default", "default", "default", "default", level,
                                  basis);
}

// Builds a measurement as a gate, the form a graph takes. The classical bit travels as a double
// parameter: 3.0 comes out as a QMeasure on bit 3, printed as "M3".
QGate measure_gate(size_t q, double cbit) { return QGate(K::Measure, {q}, {cbit}); }

// Drops measurements and other ops that are not gates, so the result can go to unitary_of.
std::vector<QGate> gates_of(const QProg& p) {
    std::vector<QGate> out;
    for (const auto& op : p.ops)
        if (const QGate* g = std::get_if<QGate>(&op)) out.push_back(*g);
    return out;
}

// Writes one token and a space per op, so a whole program can be compared as text, for example "U4
// M3 ". An op that is neither a gate nor a measurement, such as a Kraus node, becomes "?".
std::string kinds_in(const QProg& p) {
    std::string s;
    for (const auto& op : p.ops) {
        if (const QGate* g = std::get_if<QGate>(&op))
            s += translation_kind_name(g->gate_type()) + " ";
        else if (std::holds_alternative<QMeasure>(op))
            s += "M" + std::to_string(std::get<QMeasure>(op).get_cbit().index) + " ";
        else
            s += "? ";
    }
    return s;
}

// An empty list passes, so this says nothing about lost gates; the unitary checks cover those.
bool only_kinds(const std::vector<QGate>& gates, std::vector<GateType> allowed) {
    for (const auto& g : gates)
        if (std::find(allowed.begin(), allowed.end(), g.gate_type()) == allowed.end()) return false;
    return true;
}

// One const instance, built at the first call and shared by the tests of this file.
const BasicTranslationPass& pass() {
    static const BasicTranslationPass p("default", 1);
    return p;
}

} // namespace

TEST(TranslationPassTest, ControlFolding) {
    struct Case {
        QGate in;
        K kind;
        std::vector<size_t> targets, controls;
    };
    const std::vector<Case> cases{
        {X(1).control({0}), K::CNOT, {0, 1}, {}},
        {Z(0).control({2}), K::CZ, {2, 0}, {}},
        {P(1, 0.5).control({0}), K::CP, {0, 1}, {}},
        {U4(1, 1, 2, 3, 4).control({0}), K::CU, {0, 1}, {}},
        {RX(1, 0.5).control({0}), K::CRX, {1}, {0}},
        {H(1).control({0}), K::CH, {1}, {0}},
        {I(1).control({0}), K::I, {1}, {0}},
        {CNOT(0, 1), K::CNOT, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        // Folding edits the gate in place, so a copy is used and the original stays available for
        // the parameter check and the messages.
        QGate g = c.in;
        pass().handle_control(g);
        EXPECT_EQ(g.gate_type(), c.kind) << c.in.name();
        EXPECT_EQ(g.m_target_qubits, c.targets) << c.in.name();
        EXPECT_EQ(g.m_control_qubits, c.controls) << c.in.name();
        // Folding must not reorder parameters: the U4 with 1, 2, 3, 4 gives a CU with the same
        // four in the same order.
        EXPECT_EQ(g.m_parameters, c.in.m_parameters) << c.in.name();
    }
    QGate daggered = P(1, 0.5).control({0}).dagger();
    pass().handle_control(daggered);
    // The flag has to survive folding, or the inverse of a controlled P would turn into the gate
    // itself.
    EXPECT_TRUE(daggered.is_dagger());
    // Two controls and a target make three qubits, which the pass refuses.
    QGate wide = X(2).control({0, 1});
    EXPECT_EQ(error_text([&] { pass().handle_control(wide); }),
              "BasicTranslationPass only supports one and two qubit gates.");
}

TEST(TranslationPassTest, TranslatesIntoSeveralBases) {
    const auto input = mixed_gates(120, 3);
    // Computed once from the input, as it is the target for all five bases.
    const Eigen::MatrixXcd want = unitary_of(input, 3);
    const std::vector<std::vector<GateType>> bases{
        {K::CZ, K::RX, K::RZ}, {K::CNOT, K::U3}, {K::CZ, K::U3}, {K::CNOT, K::RZ, K::X1}, {K::CZ, K::U4}};
    for (const auto& basis : bases) {
        // The pass rewrites its graph in place, so each basis needs a fresh one.
        DAGQCircuit g = graph_of(input);
        pass().operate(g, parameter(basis));
        const auto out = g.gate_list();
        auto allowed = basis;
        // Measurements and barriers may remain beside the basis kinds.
        allowed.push_back(K::Measure);
        allowed.push_back(K::BARRIER);
        EXPECT_TRUE(only_kinds(out, allowed)) << kinds_of(out);
        // Rules may drop a global phase, so the comparison ignores it.
        EXPECT_TRUE(equal_up_to_phase(unitary_of(out, 3), want)) << kinds_of({out.front()});
        // Checks the links of the rewritten graph as well as its gates: the front node must still
        // have index 0 and no successors.
        EXPECT_EQ(g.m_nodes.front().index, 0u);
        EXPECT_TRUE(g.m_nodes.front().post_nodes.empty());
    }
}

TEST(TranslationPassTest, GraphEdgesAndFailures) {
    // Includes a measurement and a barrier, which must come through unchanged next to gates the
    // basis contains.
    const std::vector<QGate> gates{H(0), CNOT(0, 1), measure_gate(1, 0), BARRIER({0, 1})};
    DAGQCircuit g = graph_of(gates);
    // An empty basis means no translation, so the gate list stays the same.
    pass().operate(g, parameter({}));
    EXPECT_EQ(g.gate_list(), gates);
    // Kinds in the basis pass unchanged, in place.
    pass().operate(g, parameter({K::H, K::CNOT}));
    EXPECT_EQ(g.gate_list(), gates);
    // A daggered gate: reversed translation with toggled flags.
    DAGQCircuit d = graph_of({H(0).dagger()});
    pass().operate(d, parameter({K::RZ, K::X1}));
    // H becomes RZ X1 RZ. Its inverse needs the pieces in reverse order with each one inverted,
    // which the "+" marks show; the rule itself does not read the flag.
    EXPECT_EQ(kinds_of(d.gate_list()), "RZ+ X1+ RZ+ ");
    // Failures leave the graph as it was.
    const std::vector<QGate> bad{H(0), implement(K::TOFFOLI, {0, 1, 2}, {}, {})};
    // The failing gate comes second, after an H that can be translated, so a pass that edited the
    // graph as it went would leave a half-translated one.
    DAGQCircuit b = graph_of(bad);
    EXPECT_EQ(error_text([&] { pass().operate(b, parameter({K::CNOT, K::U3})); }),
              "gate typeTOFFOLI cannot convert to the current basic gates");
    EXPECT_EQ(b.gate_list(), bad);
    DAGQCircuit w = graph_of({X(2).control({0, 1})});
    // Pins that the call throws but not the wording, as the text is compared only with the marker
    // for no exception.
    EXPECT_NE(error_text([&] { pass().operate(w, parameter({K::CNOT, K::U3})); }), test_support::no_exception_text);
    EXPECT_EQ(w.get_num_gates(), 1u);
    // The circuit overload does no work and throws.
    EXPECT_EQ(error_text([&] { pass().operate(QCircuit(), parameter({K::CNOT})); }),
              "DAGQCircuit BasicTranslationPass::operate() has been deprecated");
}

TEST(TranslationPassTest, LongListsRunInChunksWithSerialOrder) {
    for (size_t n : {2001u}) {
        auto input = mixed_gates(n, 5);
        // Controlled RPHI goes through the two-qubit decomposer, whose
        // factors may differ from call to call: leave it out here.
        for (auto& x : input)
            if (x.gate_type() == K::RPHI && !x.m_control_qubits.empty()) x = H(0);
        // The input still has 2001 gates, because the controlled RPHI gates were replaced and not
        // removed.
        DAGQCircuit g = graph_of(input);
        pass().operate(g, parameter({K::CNOT, K::U3}));
        // The serial translation, gate by gate.
        std::vector<QGate> expected;
        // Holds for each expected gate the index of the input gate it came from, so that a
        // mismatch can name its source.
        std::vector<size_t> source;
        for (size_t i = 0; i < input.size(); ++i) {
            // Translating one gate at a time works as a reference because the pass handles gates
            // independently. The joined results give the order the chunks must reproduce.
            DAGQCircuit one = graph_of({input[i]});
            pass().operate(one, parameter({K::CNOT, K::U3}));
            for (auto& y : one.gate_list()) {
                expected.push_back(y);
                source.push_back(i);
            }
        }
        const auto got = g.gate_list();
        // Walks the common prefix before comparing sizes, so a difference is reported at its first
        // position together with the input gate behind it. A size check alone would not show where
        // the lists part.
        for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) ASSERT_EQ(got[i], expected[i]) << n << " at " << i << " from " << ::testing::PrintToString(input[source[i]]);
        ASSERT_EQ(got.size(), expected.size()) << n;
    }
}

TEST(TranslationPassTest, AChunkFailureReachesTheCallerAndKeepsTheGraph) {
    // A one-qubit oracle fails in the two-qubit decomposer, inside the last
    // of ten chunk tasks.
    std::vector<QGate> gates(2000, H(0));
    // The 2000 H gates before it are in the basis passed below and need no translation, so this
    // last gate is the one that can fail.
    gates.push_back(QOracle({1}, Eigen::MatrixXcd::Identity(2, 2)));
    DAGQCircuit g = graph_of(gates);
    // The exception must arrive at the caller as std::invalid_argument, the type raised inside the
    // task.
    EXPECT_NE(error_text<std::invalid_argument>([&] { pass().operate(g, parameter({K::CZ, K::U4, K::H})); }),
              test_support::no_exception_text);
    // A failure in one chunk must discard the results of the others, leaving all 2001 gates in
    // place.
    EXPECT_EQ(g.gate_list(), gates);
}

TEST(TranslationPassTest, ProgramForm) {
    DAGQCircuit g = graph_of({H(0), CNOT(0, 1), measure_gate(1, 3.0)});
    std::vector<GateType> basis{K::CZ, K::U3};
    QProg out;
    // This overload writes to out and leaves both the graph and the basis as they were, which the
    // checks below pin.
    pass().operate(g, out, basis);
    EXPECT_EQ(basis, (std::vector<GateType>{K::CZ, K::U3}));
    const auto gates = gates_of(out);
    EXPECT_TRUE(only_kinds(gates, {K::CZ, K::U3})) << kinds_in(out);
    // The last three characters show that the measurement stays behind the gates and keeps
    // classical bit 3.
    EXPECT_EQ(kinds_in(out).substr(kinds_in(out).size() - 3), "M3 ");
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 2), unitary_of({H(0), CNOT(0, 1)}, 2)));
    EXPECT_EQ(g.get_num_gates(), 3u);
    // An empty basis writes nothing at all. The graph form keeps its gates in that case, so a
    // caller of this form must handle it or end up with an empty program.
    std::vector<GateType> none;
    QProg untouched;
    pass().operate(g, untouched, none);
    EXPECT_TRUE(untouched.ops.empty());
}

TEST(TranslationPassTest, FixedBasisPreTranslation) {
    // Kinds of the fixed basis stay as they are.
    const std::vector<QGate> plain{H(0), CNOT(0, 1).dagger(), X(1).control({0}), U4(2, 1, 2, 3, 4)};
    DAGQCircuit g = graph_of(plain);
    pre_handle(g);
    EXPECT_EQ(g.gate_list(), plain);
    // Controlled gates outside it keep their full matrices.
    const std::vector<QGate> controlled{
        RPhi(1, 0.4, 1.1).control({0}),
        implement(K::MS, {2, 0}, {1}, {}),
        implement(K::ISWAP, {0, 2}, {1}, {}).dagger(),
        implement(K::SQISWAP, {1, 2}, {0}, {}),
        SWAP(0, 2).control({1}).dagger(),
        implement(K::RXX, {0, 1}, {2}, {0.8}),
    };
    for (const auto& x : controlled) {
        SCOPED_TRACE(::testing::PrintToString(x));
        DAGQCircuit c = graph_of({x});
        pre_handle(c);
        const auto out = c.gate_list();
        // The comparison has to be exact: a phase dropped from the inner gate would become a
        // relative phase between the two values of the control, which is a different operation.
        EXPECT_TRUE(equal_exactly(unitary_of(out, 3), unitary_of({x}, 3))) << x.name() << ": " << kinds_of(out);
        for (const auto& o : out) EXPECT_FALSE(o.gate_type() == K::RPHI || o.gate_type() == K::MS) << x.name();
    }
    // P0 has no rule. The H before it must survive the failure too, as the gate count below shows.
    DAGQCircuit bad = graph_of({H(0), implement(K::P0, {0}, {}, {})});
    EXPECT_EQ(error_text([&] { pre_handle(bad); }), "gate typeP0 cannot convert to the current basic gates");
    EXPECT_EQ(bad.get_num_gates(), 2u);
    DAGQCircuit empty;
    // An empty graph is accepted and stays empty.
    pre_handle(empty);
    EXPECT_EQ(empty.get_num_gates(), 0u);
}

// ---------------------------------------------------------------- merging

TEST(TranslationMergeTest, RunsMergeAndCut) {
    // Prepares the inputs of the merge the way a caller must: fold the controls first, then
    // collect the kinds, the count of heavy gates and the highest qubit. The gates are taken by
    // value because folding edits them.
    auto run = [](std::vector<QGate> gates, int level, std::vector<GateType> basis) {
        std::unordered_set<GateType> used;
        size_t max_q = 0, heavy = 0;
        for (auto& g : gates) {
            pass().handle_control(g);
            used.insert(g.gate_type());
            if (static_cast<int>(g.gate_type()) > 27) ++heavy;
            for (size_t q : g.qubits()) max_q = std::max(max_q, q);
        }
        QProg out;
        pass().merage_and_translation(gates, out, used, max_q, heavy, level, basis);
        return out;
    };
    // With U4 in the basis a merged run comes out as a single U4, so the printed kinds show how
    // many runs there were.
    const std::vector<GateType> u4cx{K::U4, K::CNOT};
    // Level 0 does not merge: each H is translated by itself into RZ X1 RZ, even though the pair
    // cancels.
    EXPECT_EQ(kinds_in(run({H(0), H(0)}, 0, {K::RZ, K::X1})), "RZ X1 RZ RZ X1 RZ ");
    EXPECT_EQ(kinds_in(run({H(0), H(0)}, 1, u4cx)), "");
    // The product Z * Y * X is -i times the identity. Merging ignores the global phase, so the run
    // disappears, as does RX(2 pi), which is minus the identity.
    EXPECT_EQ(kinds_in(run({X(0), Y(0), Z(0)}, 1, u4cx)), "");
    EXPECT_EQ(kinds_in(run({RX(0, 2 * PI)}, 1, u4cx)), "");
    // The CNOT closes the run on qubit 0. Merging the two X gates across it would be wrong, since
    // X does not commute with its control.
    EXPECT_EQ(kinds_in(run({X(0), CNOT(0, 1), X(0)}, 1, u4cx)), "U4 CNOT U4 ");
    // A measurement closes the run on its qubit as well, so the H is written before it.
    EXPECT_EQ(kinds_in(run({H(0), measure_gate(0, 3.0)}, 1, u4cx)), "U4 M3 ");
    EXPECT_EQ(kinds_in(run({measure_gate(0, 2.0)}, 1, {})), "M2 ");
    // Open runs come out last, in ascending qubit order.
    const QProg open = run({H(2), H(0), CNOT(1, 3)}, 1, u4cx);
    EXPECT_EQ(kinds_in(open), "CNOT U4 U4 ");
    // The gate on qubit 0 comes before the one on qubit 2, although H(2) was first in the input.
    EXPECT_EQ(gates_of(open)[1].m_target_qubits, std::vector<size_t>{0});
    // Whole programs keep their unitary at levels 0 and 1.
    const auto input = mixed_gates(150, 9);
    for (int level : {0, 1})
        for (const auto& basis : std::vector<std::vector<GateType>>{{K::CZ, K::RX, K::RZ}, {K::CNOT, K::U3}, u4cx}) {
            const QProg out = run(input, level, basis);
            const auto gates = gates_of(out);
            // No measurements are in the input, so the output may hold basis kinds alone.
            EXPECT_TRUE(only_kinds(gates, basis)) << level << ": " << kinds_in(out);
            EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 3), unitary_of(input, 3))) << level;
        }
    // Parallel chunks: 20001 H gates make 20 chunks of up to 1001 gates; each
    // odd chunk merges into one U4 gate, the even last one into nothing.
    const QProg par = run(std::vector<QGate>(20001, H(0)), 1, u4cx);
    // 19 chunks of 1001 gates use up 19019 and leave 982, an even number. Runs are not merged
    // across chunks, or the odd total of 20001 would leave one gate; changing the chunk size
    // changes this count.
    EXPECT_EQ(par.ops.size(), 19u);
    // An odd number of CZ gates equals one CZ, so a gate lost or repeated at a chunk border would
    // change the unitary.
    std::vector<QGate> heavy(2001, CZ(0, 1));
    heavy.push_back(H(0));
    const QProg cz = run(heavy, 1, {K::CNOT, K::U3});
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates_of(cz), 2), unitary_of(heavy, 2)));
}

TEST(TranslationMergeTest, OneQubitOptimizationOfPrograms) {
    QProg p;
    p << H(0) << H(0) << CNOT(0, 1) << QMeasure(0, 0);
    // Works on the program in place: the two H gates cancel, and the CNOT and the measurement
    // stay.
    pass().optimization_q1_gate(p, {K::U4, K::CNOT});
    EXPECT_EQ(kinds_in(p), "CNOT M0 ");
    QProg e;
    e << X(0) << QGate(K::ECHO, {0}, {}) << X(0);
    // ECHO cuts the run on its qubit. Without the cut the two X gates would cancel and the echo
    // would stand alone.
    pass().optimization_q1_gate(e, {K::U4});
    EXPECT_EQ(kinds_in(e), "U4 ECHO U4 ");
    // Circuits are flattened; Kraus nodes and branch programs stay in place
    // and cut the runs.
    QCircuit c;
    c << H(1) << X(0);
    QProg inner;
    inner << X(1);
    QProg k;
    // Flattened, the order is H(1), X(0), Kraus on qubit 0, X(0), X(1), X(1). The Kraus node
    // touches qubit 0 alone, so the run on qubit 1 stays open.
    k << c << Karus({0}, {{1, 0, 0, 1}}) << X(0) << inner << X(1);
    pass().optimization_q1_gate(k, {K::U4, K::CNOT});
    // X(0) is flushed before the Kraus node; H(1) X(1) X(1) merge across it.
    EXPECT_EQ(kinds_in(k), "U4 ? U4 U4 ");
    // The "?" in the text could stand for other ops, so the type is checked as well.
    EXPECT_TRUE(std::holds_alternative<Karus>(k.ops[1]));
}

TEST(TranslationMergeTest, VirtualZChipOutput) {
    // Always translates to RPHI and CZ, and switches the compensation on only when the map has
    // entries.
    auto run = [](std::vector<QGate> gates, int level, const CompensationMap& comp) {
        std::unordered_set<GateType> used;
        size_t max_q = 0;
        for (auto& g : gates) {
            pass().handle_control(g);
            used.insert(g.gate_type());
            for (size_t q : g.qubits()) max_q = std::max(max_q, q);
        }
        QProg out;
        pass().merage_and_translation(gates, out, used, max_q, 0, level, {K::RPHI, K::CZ}, comp, !comp.empty());
        return out;
    };
    const auto input = mixed_gates(80, 13);
    for (int level : {0, 1}) {
        const QProg out = run(input, level, {});
        const auto gates = gates_of(out);
        EXPECT_TRUE(only_kinds(gates, {K::RPHI, K::CZ})) << kinds_in(out);
        // The chip gates followed by one Z rotation per qubit equal the input:
        // U_out * U_in^-1 is diagonal.
        const Eigen::MatrixXcd r = unitary_of(gates, 3) * unitary_of(input, 3).adjoint();
        Eigen::MatrixXcd off = r;
        off.diagonal().setZero();
        EXPECT_LT(off.norm(), 1e-9) << level;
    }
    // H, H leave nothing and leave the phase alone.
    EXPECT_EQ(run({H(0), H(0), X(0)}, 1, {}).ops.size(), run({X(0)}, 1, {}).ops.size());
    // Besides the count, the angles must match: a phase shift left behind by the cancelled H pair
    // would show in the RPHI made from X.
    EXPECT_EQ(gates_of(run({H(0), H(0), X(0)}, 1, {})), gates_of(run({X(0)}, 1, {})));
    // Compensation shifts the phase of later rotations on the CZ's qubits.
    const QProg comp = run({CZ(0, 1), X1(0)}, 0, {{{0, 1}, {0.25, 0.5}}});
    const auto cg = gates_of(comp);
    // The last gate is compared below, so the CZ has to come first and the rotation after it.
    ASSERT_EQ(cg.front().gate_type(), K::CZ);
    const QProg plain = run({CZ(0, 1), X1(0)}, 0, {});
    // Qubit 0 is first in the pair {0, 1} and takes the first value, 0.25. The second RPHI
    // parameter drops by that amount; the 0.5 belongs to qubit 1.
    EXPECT_NEAR(cg.back().m_parameters[1] - gates_of(plain).back().m_parameters[1], -0.25, 1e-12);
}

TEST(TranslationMergeTest, ChipInstructionJson) {
    // Returns the JSON text and fills two programs: out in the requested basis and chip_out in the
    // chip's own gates.
    auto run = [](std::vector<QGate> gates, int level, const std::string& chip, QProg& out, QProg& chip_out,
                  std::vector<GateType> basis = {K::CZ, K::U3}) {
        std::unordered_set<GateType> used;
        size_t max_q = 0;
        for (auto& g : gates) {
            pass().handle_control(g);
            used.insert(g.gate_type());
            for (size_t q : g.qubits()) max_q = std::max(max_q, q);
        }
        return pass().merage_and_translation_to_json(gates, out, chip_out, used, max_q, 0, level, basis, {}, false, 30,
                                                     60, 10, 0, {}, chip);
    };
    const std::vector<QGate> bell{H(0), CNOT(0, 1), measure_gate(0, 0), measure_gate(1, 1)};
    QProg out, chip;
    const std::string json = run(bell, 1, "superconducting", out, chip);
    EXPECT_EQ(json.front(), '[');
    // The search text stops after the comma, so the number that follows is not pinned.
    EXPECT_NE(json.find("\"CZ\":[0,1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"RPhi\""), std::string::npos) << json;
    // Both measurements share one entry, with qubit 1 listed before qubit 0.
    EXPECT_NE(json.find("\"Measure\":[[1,0],"), std::string::npos) << json;
    EXPECT_TRUE(only_kinds(gates_of(out), {K::CZ, K::U3}));
    EXPECT_TRUE(only_kinds(gates_of(chip), {K::CZ, K::RPHI}));
    EXPECT_EQ(std::count_if(chip.ops.begin(), chip.ops.end(), [](auto& o) { return std::holds_alternative<QMeasure>(o); }), 2);
    QProg iout, ichip;
    const std::string ion = run(bell, 1, "ion", iout, ichip);
    // For the ion chip the entangling gate is called MS in the JSON, while the chip program,
    // checked below, still holds CZ.
    EXPECT_EQ(ion.find("\"CZ\""), std::string::npos) << ion;
    EXPECT_NE(ion.find("\"MS\""), std::string::npos) << ion;
    EXPECT_TRUE(only_kinds(gates_of(ichip), {K::CZ, K::RPHI}));
    QProg eo, ec;
    // An empty basis gives an empty string and leaves both programs empty.
    EXPECT_EQ(run(bell, 1, "superconducting", eo, ec, {}), "");
    EXPECT_TRUE(eo.ops.empty() && ec.ops.empty());
    // Level 0: one H gives one U3 and the RPHI gates of its pieces.
    QProg ho, hc;
    run({H(0)}, 0, "superconducting", ho, hc);
    EXPECT_EQ(kinds_in(ho), "U3 ");
    EXPECT_TRUE(only_kinds(gates_of(hc), {K::RPHI}));
    QProg xo, xc;
    run({H(0)}, 0, "superconducting", xo, xc, {K::X});
    // The chip gates do not depend on the requested basis: {X} gives the same list as {CZ, U3}.
    EXPECT_EQ(gates_of(xc), gates_of(hc));
}
