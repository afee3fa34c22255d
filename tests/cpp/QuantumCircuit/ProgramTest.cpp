/*
 * Checks how a quantum program is built, copied, flattened, layered and remapped. The tests
 * assemble programs from gates, circuits, Kraus nodes, measurements and nested programs, then
 * mostly compare their structure through outline(), a one-line text rendering. State the text
 * leaves out, such as names, registers and circuit controls, is read from the object itself. QIF
 * and QWHILE programs are operations like the others: their bodies are nested programs, and their
 * conditions are stored beside the operation list. Tests of refused remaps also compare the
 * outline before and after, so a failed call must leave the program as it was.
 */
#include <gtest/gtest.h>

#include "CircuitTestUtil.h"
#include "Compiler/QProgNodes.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "TestSupport.h"

using namespace Vantrel3;
using circuit_test::describe;
using circuit_test::plain;
using circuit_test::qif;
using Strings = std::vector<std::string>;
using Sizes = std::vector<size_t>;

namespace {

// One line per operation: gates as in describe(), "M q->c", "K q..", and
// programs as their kind with their contents in brackets.
std::string outline(const QProgOperation& op);

// This overload and the one for a single operation call each other, hence the declaration above.
// An empty list gives an empty string, so an empty body shows up as "prog[]".
std::string outline(const std::vector<QProgOperation>& ops) {
    std::string s;
    for (size_t i = 0; i < ops.size(); ++i) s += (i ? "; " : "") + outline(ops[i]);
    return s;
}

// The text leaves out Kraus matrices, readout errors and the control qubits of a circuit, so a
// test that cares about those has to check them separately. A program is the last alternative
// tried; std::get would throw if a new one were added to the variant without a case here.
std::string outline(const QProgOperation& op) {
    if (const auto* g = std::get_if<QGate>(&op)) return describe(*g);
    if (const auto* m = std::get_if<QMeasure>(&op)) {
        return "M " + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().index);
    }
    if (const auto* k = std::get_if<Karus>(&op)) {
        std::string s = "K";
        for (size_t q : k->qubits()) s += " " + std::to_string(q);
        return s;
    }
    if (const auto* c = std::get_if<QCircuit>(&op)) {
        std::string s = "circuit[";
        for (size_t i = 0; i < c->operations.size(); ++i) {
            // Circuit operations have their own variant type. Wrapping each one in a
            // QProgOperation lets the same function render it, including circuits inside circuits.
            s += (i ? "; " : "") + std::visit([](const auto& x) { return outline(QProgOperation(x)); }, c->operations[i]);
        }
        return s + "]";
    }
    const auto& p = std::get<QProg>(op);
    std::string s;
    switch (p.kind) {
    case QIF: s = "QIF"; break;
    case QWHILE: s = "QWHILE"; break;
    case QELSE: s = "QELSE"; break;
    case QELSEIF: s = "QELSEIF"; break;
    case QENDIF: s = "QENDIF"; break;
    default: s = "prog"; break;
    }
    if (p.branches) {
        // An else branch has a condition without bits and prints as "()", so the number of
        // bracketed conditions still matches the number of branches.
        for (const auto& c : p.branches->conditions) s += " (" + c.to_string("c") + ")";
    }
    if (p.loop_condition) s += " (" + p.loop_condition->to_string("c") + ")";
    return s + "[" + outline(p.ops) + "]";
}

std::string outline(const QProg& p) { return outline(p.ops); }

Karus kraus(std::vector<size_t> qubits) {
    // One square matrix over n qubits has 2^n times 2^n entries, which is 1 << 2n: 4 for one
    // qubit, 16 for two. The tests here look only at the qubits, so 0.5 is just a filler.
    return Karus(qubits, {std::vector<std::complex<double>>(size_t(1) << (2 * qubits.size()), 0.5)});
}

} // namespace

// ------------------------------------------------------------------ construction and caches

TEST(QProgTest, ConstructionAndNames) {
    QProg a;
    QProg b(3);
    EXPECT_EQ(a.kind, PLAIN);
    EXPECT_FALSE(a.control_flow);
    EXPECT_FALSE(a.branches.has_value());
    EXPECT_FALSE(a.loop_condition.has_value());
    EXPECT_EQ(a.name.rfind("QProg_", 0), 0u);
    // Names end in a running number, and substr(6) skips the "QProg_" in front of it. The two
    // programs must be constructed back to back: another one created in between would take a
    // number and break the difference of one.
    EXPECT_EQ(std::stoi(b.name.substr(6)), std::stoi(a.name.substr(6)) + 1);
    EXPECT_EQ(b.qubits(), (Sizes{0, 1, 2}));

    QCircuit c;
    c << H(1);
    QProg from_circuit(c);
    ASSERT_EQ(from_circuit.ops.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<QCircuit>(from_circuit.ops[0]));
    EXPECT_EQ(from_circuit.qubits(), (Sizes{1}));
}

TEST(QProgTest, AppendsEveryAlternative) {
    QCircuit c;
    // An empty circuit is still stored as an operation of its own and is not dropped on appending.
    c << QCircuitOperation(H(0)) << QCircuitOperation(QCircuit());
    ASSERT_EQ(c.operations.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<QCircuit>(c.operations[1]));

    QProg inner;
    inner << X(1);
    const std::vector<QProgOperation> ops{H(0), c, kraus({2}), QMeasure(0, 1), inner};
    QProg p;
    for (const auto& op : ops) p << op;
    EXPECT_EQ(outline(p), "H 0; circuit[H 0; circuit[]]; K 2; M 0->1; prog[X 1]");
    // Qubits are listed in order of first use, not sorted: the gate brings 0, the Kraus node 2 and
    // the inner program 1.
    EXPECT_EQ(p.qubits(), (Sizes{0, 2, 1}));
}

TEST(QProgTest, QubitCache) {
    QProg p(3);
    p << H(7);
    EXPECT_EQ(p.qubits(), (Sizes{0, 1, 2, 7}));
    // The count is the highest index plus one, not the number of distinct qubits: four qubits are
    // listed, but 7 is the highest, so the result is 8.
    EXPECT_EQ(p.qubits_num(), 8u);

    QProg q;
    q << H(4) << X(1);
    EXPECT_EQ(q.qubits(), (Sizes{4, 1}));
    EXPECT_EQ(q.qubits_num(), 5u);
    // The qubits were already read once above, so these appends check that the cached list is
    // extended. CNOT(9, 4) adds only 9 because 4 is known, and the earlier order 4, 1 is kept.
    q << CNOT(9, 4) << kraus({6}) << QMeasure(8, 0);
    EXPECT_EQ(q.qubits(), (Sizes{4, 1, 9, 6, 8}));
    EXPECT_EQ(q.qubit_register.scanned_operations, 5u);
}

TEST(QProgTest, ClassicalBitsAndMeasurements) {
    QProg p;
    EXPECT_EQ(p.cbits_num(), 0u);
    EXPECT_TRUE(p.measure_qubits().empty());
    p << QMeasure(2, 5) << QMeasure(0, 1);
    EXPECT_EQ(p.cbits(), (Sizes{5, 1}));
    EXPECT_EQ(p.cbits_num(), 6u);
    // The measurement getters return sorted numbers, unlike cbits(), which keeps the order 5, 1 in
    // which the bits were appended.
    EXPECT_EQ(p.measure_cbits(), (Sizes{1, 5}));
    EXPECT_EQ(p.measure_qubits(), (Sizes{0, 2}));

    QProg inner;
    inner << QMeasure(4, 9);
    p << inner;
    EXPECT_EQ(p.cbits(), (Sizes{5, 1, 9}));
    EXPECT_EQ(p.cbits_num(), 10u);
    // A measurement inside a nested program counts towards cbits() and qubits(), but the measure
    // getters look only at the top level. Bit 9 and qubit 4 are therefore absent here.
    EXPECT_EQ(p.measure_cbits(), (Sizes{1, 5}));
    EXPECT_EQ(p.measure_qubits(), (Sizes{0, 2}));
    EXPECT_EQ(p.get_measure_nodes().size(), 2u);
    EXPECT_EQ(p.qubits(), (Sizes{2, 0, 4}));
}

TEST(QProgTest, CopiesAreDeep) {
    QCircuit c;
    c << H(0);
    QProg inner;
    inner << c << QMeasure(0, 0);
    QProg outer;
    outer << inner << X(1);
    const std::string before = outline(outer);

    QProg copy(outer);
    // The edits below reach into each nesting level of the copy: a circuit in a program, a
    // measurement, the inner program itself and a gate. Storage shared at one of these levels
    // would show up in the original.
    auto& copied_inner = std::get<QProg>(copy.ops[0]);
    std::get<QCircuit>(copied_inner.ops[0]) << T(3);
    std::get<QMeasure>(copied_inner.ops[1]).set_read_out_error({{0.5, 0.5}, {0.5, 0.5}});
    copied_inner << Y(2);
    std::get<QGate>(copy.ops[1]).m_target_qubits[0] = 6;
    EXPECT_EQ(outline(outer), before);
    // Readout errors are not part of the outline, so the original's identity matrix is compared on
    // its own.
    EXPECT_EQ(std::get<QMeasure>(std::get<QProg>(outer.ops[0]).ops[1]).get_read_out_probs(),
              (std::vector<std::vector<double>>{{1.0, 0.0}, {0.0, 1.0}}));
    EXPECT_EQ(copy.name, outer.name);

    QProg assigned;
    assigned = outer;
    // Copy assignment is a separate path from the copy constructor and needs its own check for
    // shared nested programs.
    std::get<QProg>(assigned.ops[0]).ops.clear();
    EXPECT_EQ(outline(outer), before);
}

// ------------------------------------------------------------------ flattening

TEST(QProgTest, OperationsAndGateLists) {
    QCircuit c;
    c << H(0) << CNOT(0, 1);
    // The dagger of a sequence reverses its order and inverts each gate. H 0, CNOT 0 1 therefore
    // flattens to CNOT 0 1 + followed by H 0 +.
    c.dagger_in_place();
    QProg p;
    p << X(2) << c << QMeasure(1, 0) << kraus({3});
    EXPECT_EQ(outline(p.operations()), "X 2; CNOT 0 1 +; H 0 +; M 1->0; K 3");

    QProg g;
    g << H(0) << CNOT(0, 1) << create_gate("TOFFOLI", {0, 1, 2}, {});
    // With true, only two-qubit gates are returned: H has too few qubits and TOFFOLI too many.
    EXPECT_EQ(describe(g.gate_operations(true)), (Strings{"CNOT 0 1"}));

    // QIF and QWHILE programs stay whole in operations(), but their gates count.
    QProg branch = qif({{CBitConditionExpression({0}), plain({H(3)})}, {CBitConditionExpression(), plain({X(3)})}});
    QProg outer;
    outer << plain({Y(1), plain({Z(2)})}) << branch;
    EXPECT_EQ(outline(outer.operations()), "Y 1; Z 2; QIF (c[0]) ()[prog[H 3]; prog[X 3]]");
    EXPECT_EQ(describe(outer.gate_operations(false)), (Strings{"Y 1", "Z 2", "H 3", "X 3"}));
    // Called on a QIF itself, operations() returns the branch bodies as they are. Dissolving them
    // would lose which gates belong to which condition.
    EXPECT_EQ(outline(branch.operations()), outline(branch.ops));
}

TEST(QProgTest, ControlFlowFlagAndFlatten) {
    QProg p;
    p << plain({H(0)});
    EXPECT_FALSE(p.control_flow);
    QProg branch = qif({{CBitConditionExpression({0}), plain({H(1)})}});
    p << branch;
    // Appending a program that has the flag sets it on the receiver, while the plain program above
    // left it unset.
    EXPECT_TRUE(p.control_flow);

    QCircuit c;
    c << X(0) << Y(1);
    c.control_in_place({4});
    QProg body;
    body << c << plain({Z(2)});
    QProg with_branch = qif({{CBitConditionExpression({1}), body}});
    QProg top;
    top << c << plain({H(5), plain({T(6)})}) << with_branch;

    const QProg flat_top = top.flatten();
    EXPECT_NE(flat_top.name, top.name);
    EXPECT_TRUE(flat_top.control_flow);
    // Circuits and plain programs dissolve at each depth, also inside the QIF body. The control on
    // qubit 4 belonged to the circuit, so it has to move onto each gate, as in "X 0 c4".
    EXPECT_EQ(outline(flat_top), "X 0 c4; Y 1 c4; H 5; T 6; QIF (c[1])[prog[X 0 c4; Y 1 c4; Z 2]]");

    const QProg flat_branch = with_branch.flatten();
    // Flattening a QIF keeps its name, kind and conditions, whereas the plain program above came
    // back under a new name.
    EXPECT_EQ(flat_branch.name, with_branch.name);
    EXPECT_EQ(flat_branch.kind, QIF);
    EXPECT_TRUE(flat_branch.control_flow);
    EXPECT_EQ(flat_branch.branch_exps().size(), 1u);

    QProg gates_only;
    gates_only << c;
    const QProg flat_gates = gates_only.flatten();
    EXPECT_FALSE(flat_gates.control_flow);
    EXPECT_TRUE(flat_gates.qubit_register.qubits.empty()); // a new, empty register
    // Control qubits are listed before targets: "X 0 c4" gives 4, 0 and "Y 1 c4" then adds only 1.
    EXPECT_EQ(flat_gates.qubits(), (Sizes{4, 0, 1}));

    QProg broken;
    broken.kind = QWHILE;
    broken << H(0);
    // A loop holds its body as a nested program. Here a bare gate sits in that place, so taking it
    // out of the variant as a program throws.
    EXPECT_THROW(broken.flatten(), std::bad_variant_access);
}

// ------------------------------------------------------------------ QIF and QWHILE

TEST(QProgBranchTest, BuildingFromNodes) {
    auto node = std::make_shared<QIFNode>();
    node->kind = 1;
    node->cbits = {0};
    node->body = {H(0)};
    QIFNode elseif;
    elseif.kind = 3;
    elseif.cbits = {1, 2};
    elseif.body = {X(1), QMeasure(1, 3)};
    QIFNode otherwise;
    otherwise.kind = 2;
    otherwise.body = {};
    QIFNode ignored;
    ignored.kind = 0;
    // Kind 3 becomes an else-if and kind 2 the else. The kind 0 entry between them must vanish
    // without leaving an empty branch or shifting a condition against its body.
    node->else_branches = {elseif, ignored, otherwise};

    const QProg p = QProg::from_qprog_qifnode(node);
    EXPECT_EQ(p.kind, QIF);
    EXPECT_TRUE(p.control_flow);
    EXPECT_EQ(outline(QProgOperation(p)), "QIF (c[0]) (c[1],c[2]) ()[prog[H 0]; prog[X 1; M 1->3]; prog[]]");
    ASSERT_TRUE(p.branches.has_value());
    // The set of condition hashes exists only while branches are being added. Its absence marks
    // the QIF as finished.
    EXPECT_FALSE(p.branches->hashes.has_value()); // finished
    // Bodies built from nodes carry the flag even when they hold nothing but gates and
    // measurements.
    for (const auto& body : p.ops) EXPECT_TRUE(std::get<QProg>(body).control_flow);

    auto repeated = std::make_shared<QIFNode>(*node);
    // The copied node has its own else_branches, so this edit does not touch the first node. The
    // else-if now tests bit 0, just like the if.
    repeated->else_branches[0].cbits = {0};
    repeated->else_branches[0].kind = 3;
    repeated->cbits = {0};
    EXPECT_EQ(error_text([&] { QProg::from_qprog_qifnode(repeated); }),
              "Shouldn't use same CBitConditionExpression");
    auto reordered = std::make_shared<QIFNode>(*node);
    // The else-if tests bits 1 and 2. Conditions compare without regard to order, so 2, 1 counts
    // as the same condition.
    reordered->cbits = {2, 1};
    EXPECT_EQ(error_text([&] { QProg::from_qprog_qifnode(reordered); }),
              "Shouldn't use same CBitConditionExpression");

    auto not_qif = std::make_shared<QIFNode>();
    const QProg empty_branches = QProg::from_qprog_qifnode(not_qif);
    EXPECT_TRUE(empty_branches.branches.has_value());
    EXPECT_TRUE(empty_branches.ops.empty());
}

TEST(QProgBranchTest, LoopsAndNodeLists) {
    auto loop = std::make_shared<QWhileNode>();
    loop->cbits = {2};
    const QProg w = QProg::from_qprog_qwhilenode(loop);
    EXPECT_EQ(w.kind, QWHILE);
    EXPECT_TRUE(w.control_flow);
    // A loop without body nodes still gets one operation, an empty program. Code that takes the
    // body from ops[0] depends on it.
    ASSERT_EQ(w.ops.size(), 1u);
    EXPECT_TRUE(std::get<QProg>(w.ops[0]).control_flow);
    EXPECT_EQ(w.loop_condition->cbits, (Sizes{2}));

    auto branch = std::make_shared<QIFNode>();
    branch->kind = 1;
    branch->cbits = {0};
    branch->body = {loop};
    std::vector<QProgNodeVariant> nodes{H(0), QMeasure(0, 0), branch};
    QProg p;
    p.from_qprog_nodes(nodes);
    EXPECT_TRUE(p.control_flow);
    EXPECT_EQ(outline(p), "H 0; M 0->0; QIF (c[0])[prog[QWHILE (c[2])[prog[]]]]");
    // The flag has to be set on each level down to the loop inside the branch, not only on the
    // outermost program.
    EXPECT_TRUE(std::get<QProg>(std::get<QProg>(p.ops[2]).ops[0]).control_flow);

    QCircuit c;
    c << X(1);
    std::vector<QProgNodeVariant> gates{H(0), c};
    QProg q;
    q.from_qprog_nodes(gates);
    EXPECT_FALSE(q.control_flow);
    EXPECT_EQ(outline(q), "H 0; circuit[X 1]");

    // A null branch pointer is reported as an error, with the function name as its message, and is
    // not dereferenced.
    std::vector<QProgNodeVariant> null_node{std::shared_ptr<QIFNode>()};
    EXPECT_EQ(error_text([&] { q.from_qprog_nodes(null_node); }), "QProg::from_qprog_nodes");
}

TEST(QProgBranchTest, AddingBranches) {
    QProg p;
    EXPECT_EQ(error_text([&] { p.add_condition_branch(CBitConditionExpression({0}), QProg()); }),
              "The prog is not branch qprog, shouldn't add_condition_branch");
    EXPECT_EQ(error_text([&] { p.finished_branch(); }),
              "The prog is not branch qprog, shouldn't finished_branch()");
    EXPECT_EQ(error_text([&] { p.branch_exps(); }),
              "The prog is not branch qprog. Shouldn't use branch_exps()");
    // The refused branch must not leave its body behind in the operation list.
    EXPECT_TRUE(p.ops.empty());

    // A finished QIF rebuilds its set of conditions from the stored ones.
    QProg finished = qif({{CBitConditionExpression({0, 1}), plain({H(0)})}, {CBitConditionExpression(), plain({})}});
    EXPECT_EQ(error_text(
                  [&] { finished.add_condition_branch(CBitConditionExpression({1, 0}), plain({X(0)})); }),
              "Shouldn't use same CBitConditionExpression");
    // The else branch is stored as a condition without bits, so a second else is caught by the
    // same duplicate check.
    EXPECT_EQ(error_text(
                  [&] { finished.add_condition_branch(CBitConditionExpression(std::vector<size_t>{}), plain({})); }),
              "Shouldn't use same CBitConditionExpression");
    EXPECT_EQ(finished.ops.size(), 2u);
    // The refused calls had to rebuild the hash set to find the duplicate. It must be gone again
    // afterwards, or the QIF would no longer look finished.
    EXPECT_FALSE(finished.branches->hashes.has_value());
    // A new condition is accepted even after finishing and after the else. Conditions and bodies
    // must grow together, because they are matched by position.
    finished.add_condition_branch(CBitConditionExpression({2}), plain({Y(0)}));
    EXPECT_EQ(finished.branch_exps().size(), 3u);
    EXPECT_EQ(finished.ops.size(), 3u);
    EXPECT_EQ(error_text([&] { finished.add_condition_branch(CBitConditionExpression({2}), QProg()); }),
              "Shouldn't use same CBitConditionExpression");

    // A copy of a finished QIF behaves the same.
    QProg copy = qif({{CBitConditionExpression({4}), plain({H(0)})}});
    QProg copied(copy);
    EXPECT_THROW(copied.add_condition_branch(CBitConditionExpression({4}), QProg()), std::runtime_error);
}

// ------------------------------------------------------------------ measures and layering

TEST(QProgMeasureTest, DepthAndCounts) {
    QProg p;
    p << H(0) << CNOT(0, 1) << X(2);
    // CNOT shares qubit 0 with H and must wait for it, while X on qubit 2 fits beside H, giving
    // depth 2. With true only the two-qubit gate counts, giving 1.
    EXPECT_EQ(p.depth(false), 2u);
    EXPECT_EQ(p.depth(true), 1u);
    QProg empty;
    EXPECT_EQ(empty.depth(false), 0u);
    EXPECT_TRUE(empty.count_ops(false).empty());

    QProg counted;
    counted << H(0) << H(1) << X(2).control(std::vector<size_t>{0}) << X(3).control({0, 1}) << QMeasure(0, 0)
            << kraus({1});
    // Each added control puts one C in front of the gate name, so X with two controls counts as
    // CCX. Measurements and Kraus nodes are not counted.
    EXPECT_EQ(counted.count_ops(false), (std::unordered_map<std::string, int>{{"H", 2}, {"CX", 1}, {"CCX", 1}}));
    QProg cnot;
    cnot << CNOT(0, 1).control(std::vector<size_t>{2});
    EXPECT_EQ(cnot.count_ops(false), (std::unordered_map<std::string, int>{{"CCNOT", 1}}));

    // Gates of every branch count as one sequence.
    QProg branchy;
    branchy << qif({{CBitConditionExpression({0}), plain({H(0)})}, {CBitConditionExpression(), plain({X(0)})}});
    // Only one branch would run, yet H 0 and X 0 are placed one after the other on the same qubit,
    // so the depth is 2.
    EXPECT_EQ(branchy.depth(false), 2u);
}

TEST(QProgMeasureTest, LayersWithMarkers) {
    QProg body0 = plain({H(0)});
    QProg body1 = plain({X(1)});
    QProg body2 = plain({Y(2)});
    QProg branch = qif({{CBitConditionExpression({0}), body0},
                        {CBitConditionExpression({1}), body1},
                        {CBitConditionExpression(), body2}});
    QProg loop;
    loop.kind = QWHILE;
    loop.loop_condition = CBitConditionExpression({0});
    loop << plain({Z(0)});
    QProg p;
    p << H(5) << kraus({5}) << T(5) << branch << loop;

    std::map<std::string, int> none;
    const auto expanded = OperationHandler::expand_circuit(p.ops, none);
    // Each branch turns into a marker program with an empty body, followed by its gates, and
    // QENDIF closes the group. The Kraus node and the loop do not appear in the result.
    EXPECT_EQ(outline(expanded), "H 5; T 5; QIF (c[0])[prog[]]; H 0; QELSEIF (c[1])[prog[]]; X 1; QELSE[]; Y 2; QENDIF[]");
    for (const auto& op : expanded) {
        // Every marker covers the qubits of all branches together, not just those of its own. That
        // makes it act as a barrier between the branches when layers are formed.
        if (const auto* m = std::get_if<QProg>(&op)) EXPECT_EQ(m->qubits(), (Sizes{0, 1, 2}));
    }

    const auto layers = p.layers_of_operation({});
    Strings texts;
    for (const auto& layer : layers) texts.push_back(outline(layer));
    // The markers occupy qubits 0 to 2, so X 1 cannot move up beside H 0 although they share no
    // qubit: QELSEIF stands between them. Qubit 5 is outside the QIF, so H 5 and T 5 share layers
    // with it.
    EXPECT_EQ(texts, (Strings{"H 5; QIF (c[0])[prog[]]", "T 5; H 0", "QELSEIF (c[1])[prog[]]", "X 1", "QELSE[]", "Y 2",
                              "QENDIF[]"}));

    QProg no_branches;
    no_branches.kind = QIF;
    QProg holder;
    holder << no_branches;
    EXPECT_EQ(error_text([&] { holder.layers_of_operation({}); }),
              "The prog is not branch qprog. Shouldn't use branch_exps()");

    QProg nested_plain = plain({H(0)});
    QProg outer;
    outer << nested_plain;
    EXPECT_EQ(outline(OperationHandler::expand_circuit(outer.ops, none)), "prog[H 0]");
    // Nested plain programs are dissolved only when the "all" entry asks for it; with an empty map
    // they stay whole.
    std::map<std::string, int> all{{"all", 1}};
    EXPECT_EQ(outline(OperationHandler::expand_circuit(outer.ops, all)), "H 0");
}

// ------------------------------------------------------------------ remapping

TEST(QProgRemapTest, ByLists) {
    QProg p;
    p << H(0) << CNOT(0, 2) << QMeasure(2, 3);
    // The lists hold new numbers for the bits in use. Qubits 0 and 2 are in use, so 0 becomes 5
    // and 2 becomes 7, while classical bit 3 becomes 1.
    p.remap({5, 7}, {1});
    EXPECT_EQ(outline(p), "H 5; CNOT 5 7; M 7->1");
    // A remap by list keeps the old numbers in front of the new ones here. A remap by map takes
    // the replaced number out, as ByMaps shows.
    EXPECT_EQ(p.qubits(), (Sizes{0, 2, 5, 7}));
    EXPECT_EQ(p.qubits_num(), 8u);
    EXPECT_EQ(p.cbits(), (Sizes{3, 1}));

    QProg no_measure;
    no_measure << H(0);
    no_measure.remap({1}, {});
    EXPECT_EQ(outline(no_measure), "H 1");
}

TEST(QProgRemapTest, RefusedListsLeaveTheProgramUnchanged) {
    struct Case {
        std::vector<int> qubits, cbits;
        std::string message;
        // Bad values raise std::invalid_argument and a wrong list length raises
        // std::runtime_error. Neither type derives from the other, so the two catch blocks below
        // can tell them apart.
        bool invalid_argument;
    };
    const std::vector<Case> cases{
        {{1, 1}, {0}, "remap_qubits contains duplicate values.", true},
        {{-1, 0}, {0}, "remap_qubits contains negative values.", true},
        {{0}, {0}, "remap qubits size error.", false},
        {{0, 1}, {}, "remap cbits size error.", false},
        {{0, 1}, {-2}, "remap_cbits contains negative values.", true},
        {{0, 1}, {3, 3}, "remap_cbits contains duplicate values.", true},
        // bit 1 is tested by the QIF and keeps its number
        {{0, 1}, {1}, "remap_cbits collides with a bit that stays in use: 1", true},
    };
    for (const auto& test : cases) {
        QProg p;
        p << CNOT(0, 1) << QMeasure(0, 0) << qif({{CBitConditionExpression({1}), plain({X(1)})}});
        const std::string before = outline(p);
        std::string message;
        bool invalid = false;
        try {
            p.remap(test.qubits, test.cbits);
        } catch (const std::invalid_argument& e) {
            message = e.what();
            invalid = true;
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, test.message);
        EXPECT_EQ(invalid, test.invalid_argument) << test.message;
        // All checks have to finish before the first operation is rewritten, otherwise a list
        // refused late would leave the program half remapped.
        EXPECT_EQ(outline(p), before) << test.message;
    }
}

TEST(QProgRemapTest, ConditionsControlScopesAndKrausNodesMove) {
    QCircuit c;
    c << H(0);
    c.control_in_place({1});
    QProg loop;
    loop.kind = QWHILE;
    // The loop is put together by hand and not from a node, so kind, flag and condition have to be
    // set one by one.
    loop.control_flow = true;
    loop.loop_condition = CBitConditionExpression({1});
    loop << plain({X(2), QMeasure(2, 1)});
    QProg p;
    p << c << kraus({2}) << QMeasure(0, 0) << loop
      << qif({{CBitConditionExpression({0, 1}), plain({Y(1)})}, {CBitConditionExpression(), plain({Z(0)})}});

    QProg by_list(p);
    // List entries go to the used bits in ascending order: 0, 1, 2 become 10, 11, 12. Classical
    // bit 1 needs an entry because the loop body measures it, and the loop and QIF conditions
    // follow along.
    by_list.remap({10, 11, 12}, {20, 21});
    EXPECT_EQ(outline(by_list),
              "circuit[H 10]; K 12; M 10->20; QWHILE (c[21])[prog[X 12; M 12->21]]; "
              "QIF (c[20],c[21]) ()[prog[Y 11]; prog[Z 10]]");
    EXPECT_EQ(std::get<QCircuit>(by_list.ops[0]).control_qubits(), (Sizes{11}));

    QProg by_map(p);
    // Bits without an entry keep their number, so qubit 2 and classical bit 0 stay. That is
    // allowed because nothing else is mapped onto them.
    by_map.remap(std::map<size_t, size_t>{{0, 3}, {1, 4}}, std::map<size_t, size_t>{{1, 6}});
    EXPECT_EQ(outline(by_map),
              "circuit[H 3]; K 2; M 3->0; QWHILE (c[6])[prog[X 2; M 2->6]]; QIF (c[0],c[6]) ()[prog[Y 4]; prog[Z 3]]");
    EXPECT_EQ(std::get<QCircuit>(by_map.ops[0]).control_qubits(), (Sizes{4}));
    EXPECT_EQ(by_map.qubits_num(), 5u);
    EXPECT_EQ(by_map.cbits(), (Sizes{0, 6}));

    // The remapped conditions still refuse a repeated branch.
    QProg& remapped_qif = std::get<QProg>(by_map.ops[4]);
    // The condition on bits 0 and 1 now tests 0 and 6. The duplicate check must use the new
    // numbers, and again ignores their order.
    EXPECT_THROW(remapped_qif.add_condition_branch(CBitConditionExpression({6, 0}), QProg()), std::runtime_error);
}

TEST(QProgRemapTest, ByMaps) {
    QProg p(2);
    p << H(0) << CNOT(0, 1);
    p.remap(std::map<size_t, size_t>{{0, 3}}, {});
    EXPECT_EQ(outline(p), "H 3; CNOT 3 1");
    // Qubit 0 is taken out and its new number 3 goes to the end, so 1 now comes first.
    EXPECT_EQ(p.qubit_register.qubits, (Sizes{1, 3}));
    EXPECT_EQ(p.qubits(), (Sizes{1, 3}));
    EXPECT_GE(p.qubits_num(), 4u);

    QProg swap;
    swap << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    // Each bit must be looked up by its old number exactly once. Applying 0 to 1 and then 1 to 0
    // in turn would send both bits to 0.
    swap.remap(std::map<size_t, size_t>{{0, 1}, {1, 0}}, std::map<size_t, size_t>{{0, 1}, {1, 0}});
    EXPECT_EQ(outline(swap), "CNOT 1 0; M 1->1; M 0->0");
}

TEST(QProgRemapTest, MapsThatMergeAreRefused) {
    struct Case {
        std::map<size_t, size_t> qubits, cbits;
        std::string message;
    };
    // A map is refused when two bits would become one. Sending 0 to 1 while 1 stays would turn
    // CNOT 0 1 into CNOT 1 1; the swap above is fine because 1 moves away too.
    const std::vector<Case> cases{
        {{{0, 1}, {1, 1}}, {}, "remap map contains duplicate bits: 1"},
        {{{5, 2}, {6, 2}}, {}, "remap map contains duplicate bits: 2"}, // even keys not in use
        {{{0, 1}}, {}, "remap map collides with a bit that stays in use: 1"},
        {{{0, 4}}, {}, "remap map collides with a bit that stays in use: 4"}, // a Kraus qubit
        {{}, {{0, 2}}, "remap map collides with a bit that stays in use: 2"}, // a condition bit
    };
    for (const auto& test : cases) {
        QProg p;
        p << CNOT(0, 1) << kraus({4}) << QMeasure(0, 0) << qif({{CBitConditionExpression({2}), plain({X(1)})}});
        const std::string before = outline(p);
        EXPECT_EQ(error_text<std::invalid_argument>([&] { p.remap(test.qubits, test.cbits); }), test.message);
        EXPECT_EQ(outline(p), before);
    }
}

// ------------------------------------------------------------------ visitor base

namespace {
// Adds one letter per handler call, so the string records both which handlers ran and in what
// order.
struct CountingVisitor : AbstractHandleNodes<QProgOperation&> {
    std::string seen;
    void handle_measure_node(QProgOperation&) override { seen += "M"; }
    void handle_gate_node(QProgOperation&) override { seen += "G"; }
    void handle_circuit_node(QProgOperation&) override { seen += "C"; }
    void handle_prog_node(QProgOperation&) override { seen += "P"; }
};
} // namespace

TEST(AbstractHandleNodesTest, RoutesByNodeKind) {
    QProg p;
    p << H(0) << QCircuit() << kraus({0}) << QMeasure(0, 0) << QProg();
    CountingVisitor visitor;
    // The variant index is used directly as the node kind. The enumerators must therefore stay in
    // the same order as the alternatives of QProgOperation, or operations would reach the wrong
    // handler.
    for (auto& op : p.ops) visitor.handle_work(static_cast<QProgNodeType>(op.index()), op);
    EXPECT_EQ(visitor.seen, "GCMP"); // Kraus nodes are not routed
}
