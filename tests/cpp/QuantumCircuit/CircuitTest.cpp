/*
 * Covers circuits of nested gates: how daggers and controls are recorded, and how they show in the
 * flat gate list, the layers, the counts and the remapped qubits. A circuit keeps its operations
 * in the order they were appended and records daggers as segments and controls as scopes, both
 * counted in operations. Most checks therefore compare flat(), which resolves these records down
 * through nested circuits and writes each gate as name, qubits, "c" with its controls, and "+"
 * when daggered. Appending after a dagger or a control starts a part that the earlier record does
 * not cover, and many cases turn on that.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CircuitTestUtil.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"

using namespace Vantrel3;
using circuit_test::describe;
using circuit_test::flat;
using Strings = std::vector<std::string>;
using Sizes = std::vector<size_t>;

namespace {

// Catches only the exception type E, so an error of an unrelated type escapes and fails the test
// instead of passing as a message.
template <class E, class F> std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

// A, B, C, D of the dagger histories: distinct gates on distinct qubits.
QGate A() { return X(0); }
QGate B() { return Y(1); }
QGate C() { return Z(2); }
QGate D() { return H(3); }

// Reads the running number at the end of a generated name. A wrong prefix is reported but does not
// stop the call, so the conversion may then throw.
int counter_of(const std::string& name, const std::string& prefix) {
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    return std::stoi(name.substr(prefix.size()));
}

} // namespace

// ------------------------------------------------------------------ registers and names

TEST(QuantumRegisterTest, BuildsQubitsAndNames) {
    QuantumRegister r(3, "", {});
    EXPECT_EQ(r.qubits, (Sizes{0, 1, 2}));
    EXPECT_EQ(r.size, 3u);
    EXPECT_FALSE(r.cache_valid);
    // The two numbers are consecutive only because no other unnamed register is created in
    // between. A register of size 0 uses up a number as well.
    QuantumRegister next(0, "", {});
    EXPECT_EQ(counter_of(next.name, "QuantumRegister"), counter_of(r.name, "QuantumRegister") + 1);

    QuantumRegister given(2, "reg", {4, 7});
    EXPECT_EQ(given.name, "reg");
    EXPECT_EQ(given.qubits, (Sizes{4, 7}));

    // A given list must have as many entries as the size says, and a negative size is refused with
    // the same message.
    EXPECT_EQ(error_of<std::runtime_error>([] { QuantumRegister(3, "", {4, 7}); }), "error number of qubits provided.");
    EXPECT_EQ(error_of<std::runtime_error>([] { QuantumRegister(-1, "", {}); }), "error number of qubits provided.");
}

TEST(QuantumRegisterTest, UnnamedRegistersGetDistinctNamesAcrossThreads) {
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&names, t] {
            // Each thread writes only to its own list, so the test needs no lock and the naming
            // inside the constructor is the only thing shared.
            for (int i = 0; i < 200; ++i) names[t].push_back(QuantumRegister(1, "", {}).name);
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    // 4 threads with 200 registers each: a number handed out twice would make the set smaller than
    // 800.
    EXPECT_EQ(all.size(), 800u);
}

TEST(QCircuitTest, NamesAndDeepCopies) {
    QCircuit first;
    QCircuit second(2);
    EXPECT_EQ(counter_of(second.name, "QCircuit_"), counter_of(first.name, "QCircuit_") + 1);
    EXPECT_EQ(second.target_qubits(), (Sizes{0, 1}));

    QCircuit inner;
    inner << H(0) << CNOT(0, 1);
    QCircuit outer;
    outer << X(2) << inner;
    outer.control_in_place({5});

    QCircuit copy(outer);
    EXPECT_EQ(copy.name, outer.name);
    // The copy is changed at each level: inside the nested circuit, in a gate's qubits, and in the
    // circuit's own dagger and control records. A shallow copy at any of them would show up in
    // outer.
    std::get<QCircuit>(copy.operations[1]) << Z(1);
    std::get<QGate>(copy.operations[0]).m_target_qubits[0] = 7;
    copy.dagger_in_place();
    copy.control_in_place({6});
    EXPECT_EQ(flat(outer), (Strings{"X 2 c5", "H 0 c5", "CNOT 0 1 c5"}));
    EXPECT_EQ(outer.control_qubits(), (Sizes{5}));
    EXPECT_TRUE(outer.dagger_segments.empty());

    QCircuit assigned;
    assigned = outer;
    // Assignment has to copy nested circuits as deeply as the copy constructor does.
    std::get<QCircuit>(assigned.operations[1]).clear();
    EXPECT_EQ(flat(outer).size(), 3u);
}

// ------------------------------------------------------------------ dagger

TEST(QCircuitDaggerTest, WorkedHistories) {
    QCircuit c;
    c << A() << B() << C();
    c.dagger_in_place();
    // A segment is a length with a dagger flag, and dagger_mark is the number of operations the
    // record covers. Here one dagger covers all three.
    EXPECT_EQ(c.dagger_segments, (std::vector<std::pair<size_t, bool>>{{3, true}}));
    EXPECT_EQ(c.dagger_mark, 3u);
    EXPECT_EQ(flat(c), (Strings{"Z 2 +", "Y 1 +", "X 0 +"}));
    EXPECT_TRUE(c.is_dagger(2));
    EXPECT_FALSE(c.is_dagger(3));

    // D lies beyond the mark, so the next dagger gives it a segment of its own. That segment goes
    // to the front, and the old one flips back to undaggered: {3, true} becomes {1, true}, {3,
    // false}.
    c << D();
    c.dagger_in_place();
    EXPECT_EQ(c.dagger_segments, (std::vector<std::pair<size_t, bool>>{{1, true}, {3, false}}));
    EXPECT_EQ(c.dagger_mark, 4u);
    EXPECT_EQ(flat(c), (Strings{"H 3 +", "X 0", "Y 1", "Z 2"}));

    QCircuit longer;
    longer << A() << B();
    longer.dagger_in_place();
    longer << C();
    longer.dagger_in_place();
    EXPECT_EQ(longer.dagger_segments, (std::vector<std::pair<size_t, bool>>{{1, true}, {2, false}}));
    EXPECT_EQ(longer.dagger_mark, 3u);
    longer << D();
    // Before this call the order is C+, A, B, then D. Reversing gives D+, B+, A+, C, so the
    // segments also swap places: {1, true} for D, {2, true} for B and A, {1, false} for C.
    longer.dagger_in_place();
    EXPECT_EQ(longer.dagger_segments, (std::vector<std::pair<size_t, bool>>{{1, true}, {2, true}, {1, false}}));
    EXPECT_EQ(flat(longer), (Strings{"H 3 +", "Y 1 +", "X 0 +", "Z 2"}));
    // Positions count in the resulting order, not the order of appending: index 2 is A, although C
    // was the third gate appended.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(longer.is_dagger(i)) << i;
    EXPECT_FALSE(longer.is_dagger(3));
}

TEST(QCircuitDaggerTest, TwiceRestoresAndCopiesLeaveTheSourceAlone) {
    QCircuit empty;
    // With no operations there is nothing to cover, so no segment is recorded.
    empty.dagger_in_place();
    EXPECT_TRUE(empty.dagger_segments.empty());
    EXPECT_FALSE(empty.is_dagger(0));

    QCircuit c;
    c << A() << B() << C();
    const QCircuit d = c.dagger();
    EXPECT_EQ(flat(c), (Strings{"X 0", "Y 1", "Z 2"}));
    EXPECT_TRUE(c.dagger_segments.empty());
    EXPECT_EQ(c.dagger_mark, 0u);
    EXPECT_EQ(flat(d), (Strings{"Z 2 +", "Y 1 +", "X 0 +"}));

    c.dagger_in_place();
    c.set_dagger(false); // daggers as well
    EXPECT_EQ(flat(c), (Strings{"X 0", "Y 1", "Z 2"}));
    // The segment may remain after the second dagger; what counts is that its flag is off.
    for (const auto& segment : c.dagger_segments) EXPECT_FALSE(segment.second);
}

TEST(QCircuitDaggerTest, ClearResetsTheRecordSoLaterDaggersStayExact) {
    QCircuit c;
    c << A() << B() << C();
    c.dagger_in_place();
    c.control_in_place({5});
    const Sizes cached = c.target_qubits();
    // Segments, scopes and the mark all count operations from the front. If any of them outlived
    // the operations, it would apply to whatever is appended next.
    c.clear();
    EXPECT_TRUE(c.operations.empty());
    EXPECT_TRUE(c.dagger_segments.empty());
    EXPECT_TRUE(c.control_scopes.empty());
    EXPECT_EQ(c.dagger_mark, 0u);
    EXPECT_EQ(c.target_qubits(), cached); // the cache still lists the removed qubits

    c << D() << X(4);
    EXPECT_EQ(flat(c), (Strings{"H 3", "X 4"})); // no stale dagger or control
    c.dagger_in_place();
    EXPECT_EQ(flat(c), (Strings{"X 4 +", "H 3 +"}));
}

TEST(QCircuitDaggerTest, PartialControlScopesStayOnTheirGates) {
    // Controls given before the last append cover only the first operations.
    QCircuit c;
    c << A() << B();
    // A scope covers the operations present at the time of the call, here the first two. The later
    // control 6 covers all three, so X and Y end up with both.
    c.control_in_place({5});
    c << C();
    c.control_in_place({6});
    const Strings before{"X 0 c5,6", "Y 1 c5,6", "Z 2 c6"};
    EXPECT_EQ(flat(c), before);

    // A scope counts from the front, but the dagger moves X and Y to the back. Control 5 has to
    // travel with those two gates; left as a count of two it would land on Z and Y.
    c.dagger_in_place();
    EXPECT_EQ(flat(c), (Strings{"Z 2 c6 +", "Y 1 c5,6 +", "X 0 c5,6 +"}));
    EXPECT_EQ(c.control_qubits(), (Sizes{6})); // the control common to all gates
    c.dagger_in_place();
    EXPECT_EQ(flat(c), (Strings{"X 0 c5,6", "Y 1 c5,6", "Z 2 c6"}));

    // A scope that covers a nested circuit hands it the control as well.
    QCircuit inner;
    inner << H(0) << T(0);
    QCircuit outer;
    outer << inner;
    // The scope counts the nested circuit as one operation, yet both gates inside receive control
    // 7. X is appended later and stays uncontrolled.
    outer.control_in_place({7});
    outer << X(1);
    outer.dagger_in_place();
    EXPECT_EQ(flat(outer), (Strings{"X 1 +", "T 0 c7 +", "H 0 c7 +"}));
}

TEST(QCircuitDaggerTest, ControlsGivenAfterTheLastAppendKeepTheirScope) {
    QCircuit c;
    c << A() << B();
    c.control_in_place({5});
    c.dagger_in_place();
    // The scope covers all the operations, so reversing them cannot change which gates it reaches
    // and the record may stay as it is.
    EXPECT_EQ(c.control_scopes, (std::vector<std::pair<size_t, Sizes>>{{2, {5}}}));
    EXPECT_EQ(flat(c), (Strings{"Y 1 c5 +", "X 0 c5 +"}));
}

// ------------------------------------------------------------------ control

TEST(QCircuitControlTest, WorkedExampleAndScopes) {
    QCircuit c;
    c << A() << B();
    c.control_in_place({5});
    EXPECT_EQ(c.control_scopes, (std::vector<std::pair<size_t, Sizes>>{{2, {5}}}));
    c << C();
    // A new control joins the earlier scopes and opens one for the full length: {2, {5}} becomes
    // {2, {5, 6}}, and {3, {6}} is added for the gate appended since.
    c.add_control_in_place({6});
    EXPECT_EQ(c.control_scopes, (std::vector<std::pair<size_t, Sizes>>{{2, {5, 6}}, {3, {6}}}));
    EXPECT_EQ(flat(c), (Strings{"X 0 c5,6", "Y 1 c5,6", "Z 2 c6"}));
    EXPECT_EQ(c.control_qubits(), (Sizes{5, 6}));

    // control() works on a copy, whereas control_in_place changes the circuit itself.
    const QCircuit controlled = c.control({9});
    EXPECT_EQ(c.control_qubits(), (Sizes{5, 6}));
    EXPECT_EQ(controlled.control_qubits(), (Sizes{5, 6, 9}));
    c.clear_control();
    EXPECT_EQ(flat(c), (Strings{"X 0", "Y 1", "Z 2"}));
}

TEST(QCircuitControlTest, IllegalControlsAndEmptyCircuits) {
    // A circuit created with a size owns its qubits 0 to 2 before any gate uses them, so 2 cannot
    // serve as a control.
    QCircuit three(3);
    EXPECT_EQ(error_of<std::runtime_error>([&] { three.control_in_place({2}); }),
              "You have set an illegal control qubit 2.");

    QCircuit c;
    c << H(0);
    // A control must be new to the circuit: both a repeated control and a qubit that a gate
    // already acts on are refused.
    c.control_in_place({4});
    EXPECT_EQ(error_of<std::runtime_error>([&] { c.control_in_place({4}); }),
              "You have set an illegal control qubit 4.");
    EXPECT_EQ(error_of<std::runtime_error>([&] { c.control_in_place({0}); }),
              "You have set an illegal control qubit 0.");

    QCircuit empty;
    // On an empty circuit the scope has length 0. The qubit is listed as a control, but a gate
    // appended afterwards does not receive it.
    empty.control_in_place({5});
    EXPECT_EQ(empty.control_scopes, (std::vector<std::pair<size_t, Sizes>>{{0, {5}}}));
    EXPECT_EQ(empty.control_qubits(), (Sizes{5}));
    EXPECT_EQ(empty.qubits().front(), 5u);
    empty << H(1);
    EXPECT_EQ(flat(empty), (Strings{"H 1"}));

    QCircuit untouched;
    untouched.control_in_place({});
    EXPECT_TRUE(untouched.control_scopes.empty());
}

TEST(QCircuitTest, QubitsInOrderOfFirstUse) {
    QCircuit c;
    c << CNOT(1, 0) << H(3);
    EXPECT_EQ(c.qubits(), (Sizes{1, 0, 3}));
    EXPECT_EQ(c.target_qubits(), (Sizes{1, 0, 3}));
    // The register reaches up to the highest qubit used, 3, so its size is 4 although only three
    // qubits occur.
    EXPECT_EQ(c.qubit_register.size, 4u);
    c.control_in_place({6});
    // qubits() puts the circuit's controls ahead of its targets, while target_qubits() leaves them
    // out.
    EXPECT_EQ(c.qubits(), (Sizes{6, 1, 0, 3}));
    EXPECT_EQ(c.target_qubits(), (Sizes{1, 0, 3}));

    QCircuit inner;
    inner << X(8);
    inner.control_in_place({9});
    c << inner;
    // From the outside, a nested circuit's own control is one more qubit it acts on, so 9 joins
    // the targets of the outer circuit, ahead of 8.
    EXPECT_EQ(c.target_qubits(), (Sizes{1, 0, 3, 9, 8}));
}

// ------------------------------------------------------------------ queries

TEST(QCircuitQueryTest, EmptyCircuit) {
    QCircuit c;
    EXPECT_TRUE(c.gate_operations(false).empty());
    EXPECT_TRUE(c.layers_of_gate().empty());
    EXPECT_EQ(c.depth(false), 0u);
    EXPECT_TRUE(c.count_ops(false).empty());
    EXPECT_EQ(c.num_2q_gate(), 0);
    EXPECT_TRUE(c.layers_of_operation({}).empty());
}

TEST(QCircuitQueryTest, FlatListLayersDepthAndCounts) {
    QCircuit c;
    c << H(0) << H(1) << CNOT(0, 1);
    EXPECT_EQ(flat(c), (Strings{"H 0", "H 1", "CNOT 0 1"}));
    // The flag restricts the list to two-qubit gates; for depth it likewise counts only the layers
    // these gates form.
    EXPECT_EQ(describe(c.gate_operations(true)), (Strings{"CNOT 0 1"}));
    EXPECT_EQ(c.depth(false), 2u);
    EXPECT_EQ(c.depth(true), 1u);
    // The layers hold positions in the flat gate list, not qubits: gates 0 and 1 run side by side,
    // gate 2 waits for both.
    EXPECT_EQ(c.layers_of_gate(), (std::vector<Sizes>{{0, 1}, {2}}));
    const auto split = c.layer_of_gate_with_single_double_gates_seperated();
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].single_gates, (Sizes{0, 1}));
    EXPECT_TRUE(split[0].double_gates.empty());
    EXPECT_TRUE(split[1].single_gates.empty());
    EXPECT_EQ(split[1].double_gates, (Sizes{2}));
    EXPECT_EQ(c.num_2q_gate(), 1);
    EXPECT_EQ(c.count_ops(false), (std::unordered_map<std::string, int>{{"H", 2}, {"CNOT", 1}}));

    QCircuit counted;
    // The counting name gets one C per added control, so X with two controls is CCX, while a plain
    // CNOT keeps its own name.
    counted << X(2).control({0, 1}) << CNOT(0, 1);
    EXPECT_EQ(counted.count_ops(false), (std::unordered_map<std::string, int>{{"CCX", 1}, {"CNOT", 1}}));
    // A controlled gate lists [target, control] for the layering.
    QCircuit ctl;
    ctl << X(3).control(std::vector<size_t>{1});
    EXPECT_EQ(ctl.get_qubits_of_gates(), (std::vector<Sizes>{{3, 1}}));
}

TEST(QCircuitQueryTest, NestedDaggersAndControls) {
    QCircuit inner;
    inner << A() << B();
    inner.dagger_in_place();
    QCircuit outer;
    outer << inner;
    EXPECT_EQ(flat(outer), (Strings{"Y 1 +", "X 0 +"}));
    // The outer dagger meets gates that are already daggered: the flags cancel and the order turns
    // back to the original.
    outer.dagger_in_place();
    EXPECT_EQ(flat(outer), (Strings{"X 0", "Y 1"}));

    QCircuit controlled;
    controlled << H(0) << X(1);
    controlled.control_in_place({5});
    EXPECT_EQ(flat(controlled), (Strings{"H 0 c5", "X 1 c5"}));
    EXPECT_EQ(controlled.count_ops(false), (std::unordered_map<std::string, int>{{"CH", 1}, {"CX", 1}}));
    // The controls make these gates act on two qubits, and count_ops names them so, but
    // num_2q_gate does not count them.
    EXPECT_EQ(controlled.num_2q_gate(), 0);
    EXPECT_EQ(controlled.depth(false), 2u); // both share the control
}

TEST(QCircuitQueryTest, ThreeQubitGates) {
    QCircuit c;
    c << create_gate("TOFFOLI", {0, 1, 2}, {});
    // The pairwise layering refuses a gate on three qubits, while depth and count_ops still handle
    // it. The counts list it as CCX, the same name as X with two controls.
    EXPECT_EQ(error_of<std::runtime_error>([&] { c.get_qubits_of_gates(); }),
              "QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
    EXPECT_THROW(c.layers_of_gate(), std::runtime_error);
    EXPECT_EQ(c.depth(false), 1u);
    EXPECT_EQ(c.count_ops(false), (std::unordered_map<std::string, int>{{"CCX", 1}}));
}

TEST(QCircuitQueryTest, GreedyLayering) {
    // Each entry goes into the first layer after the last one that uses any of its qubits: {0, 1}
    // must follow {0}, {2} is free to join layer 0, and {1} must follow {0, 1}.
    EXPECT_EQ(Utils::seperate_into_different_layers(std::vector<Sizes>{{0}, {0, 1}, {2}, {1}}),
              (std::vector<Sizes>{{0, 2}, {1}, {3}}));
    // Entries without qubits appear in no layer, but the others keep their original positions, 1
    // and 3.
    EXPECT_EQ(Utils::seperate_into_different_layers(std::vector<Sizes>{{}, {4}, {}, {4}}),
              (std::vector<Sizes>{{1}, {3}}));
    EXPECT_TRUE(Utils::seperate_into_different_layers(std::vector<Sizes>{}).empty());
}

TEST(QCircuitQueryTest, LayersOfOperations) {
    // Works only for layers made of plain gates; any other operation makes std::get throw.
    auto gate_texts = [](const std::vector<std::vector<QProgOperation>>& layers) {
        std::vector<Strings> out;
        for (const auto& layer : layers) {
            Strings texts;
            for (const auto& op : layer) texts.push_back(describe(std::get<QGate>(op)));
            out.push_back(texts);
        }
        return out;
    };
    QCircuit c;
    c << H(0) << H(1) << CNOT(0, 1) << H(2);
    // H 2 is appended last but shares no qubit with the others, so it moves up into the first
    // layer.
    EXPECT_EQ(gate_texts(c.layers_of_operation({})), (std::vector<Strings>{{"H 0", "H 1", "H 2"}, {"CNOT 0 1"}}));
    QCircuit d;
    d << CNOT(0, 1) << X(1) << X(0);
    EXPECT_EQ(gate_texts(d.layers_of_operation({})), (std::vector<Strings>{{"CNOT 0 1"}, {"X 1", "X 0"}}));

    // Circuit-wide daggers and controls are applied before layering.
    QCircuit e;
    e << H(0) << X(1);
    e.control_in_place({2});
    // H and X act on different qubits but share control 2, so they cannot be in the same layer.
    EXPECT_EQ(gate_texts(e.layers_of_operation({})), (std::vector<Strings>{{"H 0 c2"}, {"X 1 c2"}}));
}

TEST(QCircuitQueryTest, ExpansionOptions) {
    QCircuit inner;
    inner << A() << B();
    inner.dagger_in_place();
    QCircuit nested_deeper;
    nested_deeper << C();
    // Appended after the dagger, so the nested Z stays undaggered behind Y+ and X+.
    inner << nested_deeper;
    QCircuit outer;
    outer << D() << inner;

    auto kinds = [](const std::vector<QProgOperation>& ops) {
        Strings out;
        for (const auto& op : ops) {
            if (const auto* g = std::get_if<QGate>(&op)) out.push_back(describe(*g));
            if (const auto* c = std::get_if<QCircuit>(&op)) out.push_back("circuit " + c->name);
        }
        return out;
    };
    // A circuit named by neither its own name nor "all" stays in one piece, and so does one whose
    // option is 0.
    std::map<std::string, int> none;
    EXPECT_EQ(kinds(OperationHandler::expand_circuit(outer.operations, none)), (Strings{"H 3", "circuit " + inner.name}));
    std::map<std::string, int> all_off{{"all", 0}};
    EXPECT_EQ(kinds(OperationHandler::expand_circuit(outer.operations, all_off)),
              (Strings{"H 3", "circuit " + inner.name}));
    std::map<std::string, int> all{{"all", 1}};
    EXPECT_EQ(kinds(OperationHandler::expand_circuit(outer.operations, all)), (Strings{"H 3", "Y 1 +", "X 0 +", "Z 2"}));
    // With the value 1, the circuits nested inside the named one are flattened too, without being
    // listed themselves.
    std::map<std::string, int> flatten_inner{{inner.name, 1}};
    EXPECT_EQ(kinds(OperationHandler::expand_circuit(outer.operations, flatten_inner)),
              (Strings{"H 3", "Y 1 +", "X 0 +", "Z 2"}));
    // With the value 2, only the named circuit is opened and the circuits inside it remain whole.
    std::map<std::string, int> one_level{{inner.name, 2}};
    EXPECT_EQ(kinds(OperationHandler::expand_circuit(outer.operations, one_level)),
              (Strings{"H 3", "Y 1 +", "X 0 +", "circuit " + nested_deeper.name}));
}

// ------------------------------------------------------------------ remapping

TEST(QCircuitRemapTest, ByList) {
    QCircuit c;
    c << H(0) << CNOT(0, 1);
    // The position in the list is the old qubit and the entry is the new one: 0 becomes 3 and 1
    // becomes 2.
    c.remap({3, 2});
    EXPECT_EQ(flat(c), (Strings{"H 3", "CNOT 3 2"}));
    // The old qubits stay listed after the remapping, with the new ones added behind them.
    EXPECT_EQ(c.qubits(), (Sizes{0, 1, 3, 2}));

    QCircuit sparse;
    sparse << H(5) << X(0);
    // With gaps in the numbering, the entries go to the used qubits in ascending order, not in
    // order of first use: 0 becomes 7 and 5 becomes 8.
    sparse.remap(std::vector<int>{7, 8});
    EXPECT_EQ(flat(sparse), (Strings{"H 8", "X 7"}));

    QCircuit three(3);
    three << H(0);
    // The list must cover the declared register of three qubits, even though only qubit 0 carries
    // a gate.
    EXPECT_EQ(error_of<std::runtime_error>([&] { three.remap({4, 5}); }), "remap qubits size error.");
    three.remap({4, 5, 6});
    EXPECT_EQ(flat(three), (Strings{"H 4"}));
}

TEST(QCircuitRemapTest, RefusedListsLeaveTheCircuitUnchanged) {
    struct Case {
        std::vector<int> list;
        const char* message;
    };
    const std::vector<Case> cases{{{3}, "remap qubits size error."},
                                  {{-1, 2}, "remap_qubits contains negative values."},
                                  {{2, 2}, "remap_qubits contains duplicate values."}};
    // If remap throws nothing, the message stays empty and the comparison below fails, so a
    // silently accepted list is caught.
    for (const auto& test : cases) {
        QCircuit c;
        c << CNOT(0, 1);
        std::string message;
        try {
            c.remap(test.list);
        } catch (const std::exception& e) {
            message = e.what();
            // The two kinds of refusal differ in exception type: bad values raise
            // std::invalid_argument, a wrong length does not.
            const bool invalid = dynamic_cast<const std::invalid_argument*>(&e) != nullptr;
            EXPECT_EQ(invalid, std::string(test.message) != "remap qubits size error.") << message;
        }
        EXPECT_EQ(message, test.message);
        EXPECT_EQ(flat(c), (Strings{"CNOT 0 1"}));
    }
}

TEST(QCircuitRemapTest, ControlScopesMoveWithTheirQubits) {
    QCircuit inner;
    inner << Z(3);
    inner.control_in_place({4});
    QCircuit c;
    c << H(0) << X(1) << inner;
    c.control_in_place({2});
    // Adds 10 to each of the five qubits in use, including the inner control 4 and the outer
    // control 2, which occur only in scopes. In the flat list a gate shows the control of its own
    // circuit before that of the enclosing one.
    c.remap({10, 11, 12, 13, 14});
    EXPECT_EQ(flat(c), (Strings{"H 10 c12", "X 11 c12", "Z 13 c14,12"}));
    EXPECT_EQ(c.control_qubits(), (Sizes{12}));

    // Only controls are mapped here, so the gates must keep their targets while the scopes on both
    // levels change.
    std::map<size_t, size_t> to_scope{{12, 20}, {14, 21}};
    c.remap(to_scope);
    EXPECT_EQ(flat(c), (Strings{"H 10 c20", "X 11 c20", "Z 13 c21,20"}));
}

TEST(QCircuitRemapTest, ByMap) {
    QCircuit inner;
    inner << X(1) << Y(0);
    QCircuit c;
    c << H(1) << X(0) << inner;
    // A qubit absent from the map stays as it is, and nested circuits are remapped with the same
    // map.
    std::map<size_t, size_t> m{{1, 4}};
    c.remap(m);
    EXPECT_EQ(flat(c), (Strings{"H 4", "X 0", "X 4", "Y 0"}));

    QCircuit swap;
    swap << CNOT(0, 1);
    // Both entries must take effect at once. Applied one after the other, 0 to 1 and then 1 to 0
    // would turn CNOT 0 1 into CNOT 0 0.
    std::map<size_t, size_t> exchange{{0, 1}, {1, 0}};
    swap.remap(exchange);
    EXPECT_EQ(flat(swap), (Strings{"CNOT 1 0"}));

    // A register qubit that no operation uses may be taken.
    QCircuit declared(3);
    declared << H(0);
    std::map<size_t, size_t> onto_declared{{0, 2}};
    declared.remap(onto_declared);
    EXPECT_EQ(flat(declared), (Strings{"H 2"}));
}

TEST(QCircuitRemapTest, MapsThatMergeQubitsAreRefused) {
    struct Case {
        std::map<size_t, size_t> map;
        const char* message;
    };
    // Two different qubits must not end up as one, whether the target is a qubit that stays in
    // place or is named twice in the map.
    const std::vector<Case> cases{
        {{{0, 1}}, "remap map collides with a bit that stays in use: 1"},
        {{{0, 2}, {1, 2}}, "remap map contains duplicate bits: 2"},
        {{{0, 5}}, "remap map collides with a bit that stays in use: 5"}, // 5 is a scope control
    };
    for (const auto& test : cases) {
        QCircuit c;
        c << CNOT(0, 1);
        c.control_in_place({5});
        EXPECT_EQ(error_of<std::invalid_argument>([&] { c.remap(test.map); }), test.message);
        // The refusal must come before the first change, or the circuit would be left half
        // remapped.
        EXPECT_EQ(flat(c), (Strings{"CNOT 0 1 c5"}));
    }
}

TEST(OperationHandlerTest, RemapTemplates) {
    QCircuit inner;
    inner << CNOT(0, 1) << H(2);
    std::vector<QCircuitOperation> ops{CNOT(0, 1), H(2), inner};
    // Called on a bare list of operations, the handler also changes the gates inside the nested
    // circuit.
    OperationHandler::remap(ops, std::map<size_t, size_t>{{0, 5}}, {});
    EXPECT_EQ(describe(std::get<QGate>(ops[0])), "CNOT 5 1");
    EXPECT_EQ(describe(std::get<QGate>(ops[1])), "H 2");
    EXPECT_EQ(flat(std::get<QCircuit>(ops[2])), (Strings{"CNOT 5 1", "H 2"}));

    std::vector<QCircuitOperation> table_ops{CNOT(0, 1), H(1)};
    // With a table, the old qubit is the index: 0 becomes 2 and 1 becomes 0. Unlike a map, a table
    // must reach each qubit in use, so qubit 3 throws on a table of three entries.
    OperationHandler::remap(table_ops, std::vector<int>{2, 0}, {});
    EXPECT_EQ(describe(std::get<QGate>(table_ops[0])), "CNOT 2 0");
    EXPECT_EQ(describe(std::get<QGate>(table_ops[1])), "H 0");
    std::vector<QCircuitOperation> beyond{H(3)};
    EXPECT_THROW(OperationHandler::remap(beyond, std::vector<int>{0, 1, 2}, {}), std::out_of_range);
}
