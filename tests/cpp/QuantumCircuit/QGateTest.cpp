/*
 * Pins the behaviour of the gate value type, its factories, the name-based builder and the text
 * output. Gates are built through the constructor, a factory, implement or create_gate, then read
 * back through accessors, so the tests fix which list a qubit lands in and in what order. Refusals
 * are compared by their full message, and several are also looked up in captured stderr, because
 * the failing call logs there too. Tests build their own gates; the print options read at the end
 * are state shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"

using namespace Vantrel3;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Qs = std::vector<size_t>;
using Ps = std::vector<double>;

} // namespace

// The first list holds targets and the second controls, while qubits() returns controls ahead of
// targets: target 1 with controls 5 and 6 reads back as 5, 6, 1. Code that indexes qubits()
// depends on that order.
TEST(QGate, ConstructedFromKind) {
    QGate x(GateType::X, {2}, {});
    EXPECT_EQ(x.name(), "X");
    EXPECT_EQ(x.gate_type(), GateType::X);
    EXPECT_EQ(x.m_operation_type, 0);
    EXPECT_FALSE(x.is_dagger());
    EXPECT_TRUE(x.control_qubits().empty());
    EXPECT_TRUE(x.m_reserved_qubits.empty());
    EXPECT_EQ(x.qubits(), Qs({2}));
    EXPECT_EQ(x.qubits_num(), 1u);
    EXPECT_EQ(x.m_matrix.size(), 0);

    QGate rx(GateType::RX, {1}, {5, 6}, {0.25});
    EXPECT_EQ(rx.qubits(), Qs({5, 6, 1}));
    EXPECT_EQ(rx.qubits_num(), 3u);
    EXPECT_EQ(rx.parameters(), Ps({0.25}));

    // A default gate is a valid object with the undefined kind and no qubits, so its name reads as
    // a placeholder instead of raising an error.
    QGate none;
    EXPECT_EQ(none.name(), "unknown");
    EXPECT_EQ(none.gate_type(), GateType::GATE_UNDEFINED);
    EXPECT_EQ(none.qubits_num(), 0u);
}

TEST(QGate, KindsWithoutNameAreRefused) {
    // These values convert to the enum but have no entry in the name map, so construction fails in
    // the lookup. The expected text is the wording libstdc++ gives std::map::at; another standard
    // library may word it differently.
    for (int v : {14, 40, 47, 54, 59}) {
        try {
            QGate g(static_cast<GateType>(v), {0}, {});
            // FAIL() returns from the test body, so the kinds after the first accepted one are not
            // tried.
            FAIL() << "kind " << v << " was accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "map::at") << v;
        }
    }
}

TEST(QGate, DaggerOperations) {
    QGate s = S(3);
    EXPECT_TRUE(s.dagger().is_dagger());
    EXPECT_FALSE(s.is_dagger()) << "dagger() must not change the gate";
    EXPECT_EQ(s.dagger().dagger(), s);
    // set_dagger assigns the flag and does not flip it, so two calls with true still leave it set.
    // dagger_in_place flips it, which is why one call afterwards clears it.
    s.set_dagger(true).set_dagger(true);
    EXPECT_TRUE(s.is_dagger());
    s.dagger_in_place();
    EXPECT_FALSE(s.is_dagger());
}

TEST(QGate, OracleShapeMustBeExactlyTwoToTheN) {
    Eigen::MatrixXcd m4 = Eigen::MatrixXcd::Identity(4, 4);
    m4(0, 1) = {0.0, 1.0};
    QGate o(m4, {0, 1});  // not unitary: QOracle would refuse it
    EXPECT_EQ(o.name(), "ORACLE");
    EXPECT_EQ(o.gate_type(), GateType::ORACLE);
    EXPECT_EQ(o.target_qubits(), Qs({0, 1}));
    EXPECT_TRUE(o.parameters().empty());
    EXPECT_EQ(o.m_matrix, m4);

    struct Case {
        Eigen::Index rows, cols;
        Qs qubits;
    };
    // 6x6 and 7x7 on two qubits would pass a test on the integer part of
    // log2 and leave the kernels reading past the matrix.
    const Case bad[] = {{4, 4, {0}}, {4, 4, {0, 1, 2}}, {4, 8, {0, 1}}, {8, 4, {0, 1}},
                        {6, 6, {0, 1}}, {7, 7, {0, 1}}, {5, 4, {0, 1}}, {0, 0, {0}}};
    // For n qubits both sides must equal 2 to the n. A 4x4 matrix therefore fails on one qubit
    // (needs 2) and on three (needs 8), and 4x8, 8x4 and 5x4 show that rows and columns are each
    // checked. log2 of 6 is about 2.58 and of 7 about 2.81; both truncate to 2, the qubit count
    // given.
    for (const auto& c : bad) {
        // GoogleTest permits one stderr capture at a time, so the matching GetCapturedStderr has
        // to run before the next pass starts another.
        CaptureStderr();
        std::string text = exact_error_text([&] { QGate(Eigen::MatrixXcd::Zero(c.rows, c.cols), c.qubits); });
        std::string err = GetCapturedStderr();
        EXPECT_EQ(text, "Oracle gate arg error.") << c.rows << "x" << c.cols << " on " << c.qubits.size();
        EXPECT_NE(err.find("QGate Oracle gate arg error."), std::string::npos) << err;
    }
}

TEST(QGate, ControlWithOneQubit) {
    // The gate starts with controls 3 and 4 so that control(1) can show replacement: the returned
    // gate holds only 1, while x keeps 3 and 4. Asking for control 2 fails because 2 is the
    // target.
    QGate x = X(2).control_in_place({3, 4});
    EXPECT_EQ(x.control(1).control_qubits(), Qs({1})) << "earlier controls are dropped";
    EXPECT_EQ(x.control_qubits(), Qs({3, 4}));
    EXPECT_EQ(exact_error_text([&] { (void)x.control(2); }), "Control error!!!!");

    // Accepted for kinds that refuse a control list.
    EXPECT_EQ(BARRIER({0, 1}).control(5).control_qubits(), Qs({5}));
    // A gate without targets has no first target to compare with.
    QGate empty_barrier(GateType::BARRIER, {}, {});
    EXPECT_EQ(empty_barrier.control(0).control_qubits(), Qs({0}));
}

TEST(QGate, ControlListsAndAddedControls) {
    QGate x = X(2);
    // Adding skips a qubit that is already a control: 3 added twice stays one entry, and 3, 3, 4
    // becomes 3, 4. Passing a whole list to control() does no such merging, so 4, 4, 1 keeps its
    // repeat.
    EXPECT_EQ(x.add_control(3).add_control(3).control_qubits(), Qs({3}));
    EXPECT_EQ(QGate(x).add_control_in_place(Qs{3, 3, 4}).control_qubits(), Qs({3, 4}));
    EXPECT_EQ(x.control(Qs{4, 4, 1}).control_qubits(), Qs({4, 4, 1})) << "lists are taken unchanged";
    QGate y = x;
    y.control_in_place({7});
    y.clear_control();
    EXPECT_TRUE(y.control_qubits().empty());
}

TEST(QGate, KindsAbove54RefuseControls) {
    const QGate refusing[] = {BARRIER({0}), QGate(GateType::Measure, {0}, {}), create_gate("ECHO", {0}, {}),
                              create_gate("IDLE", {0}, {40.0})};
    for (const QGate& g : refusing) {
        const std::string expected = "Gate " + g.name() + " not support control.";
        // The working copy is needed because the table is const and because the untouched original
        // serves as the reference for the equality check below.
        QGate copy = g;
        // Qs{1} selects the overload that takes a list. A bare 1 would select the one-qubit
        // overload, which accepts these kinds, as the barrier with control 5 in the previous tests
        // shows.
        EXPECT_EQ(exact_error_text([&] { (void)copy.control(Qs{1}); }), expected);
        EXPECT_EQ(exact_error_text([&] { copy.control_in_place({1}); }), expected);
        EXPECT_EQ(exact_error_text([&] { (void)copy.add_control(1); }), expected);
        EXPECT_EQ(copy, g) << "a refused control leaves the gate unchanged";
        // The in-place add does not refuse these kinds, unlike the three calls above, so the gate
        // ends up with control 1. It must come after the equality check, since it changes the
        // copy.
        copy.add_control_in_place(1);
        EXPECT_EQ(copy.control_qubits(), Qs({1})) << g.name();
    }
    // Writing the field directly skips the constructor, which does its own name lookup. With value
    // 60 the call ends in std::out_of_range, and only that type is checked here, not a message.
    QGate beyond = X(0);
    beyond.m_gate_type = static_cast<GateType>(60);
    EXPECT_THROW((void)beyond.add_control(1), std::out_of_range);
}

TEST(QGate, CopiesAreDeepAndMovesEmptyTheSource) {
    QGate o = QOracle({1}, Eigen::MatrixXcd::Identity(2, 2));
    QGate copy = o;
    // Writes go to the copy and reads to the original, so a matrix or qubit list shared between
    // the two would show up as 5 or 7 in o.
    copy.m_matrix(0, 0) = 5.0;
    copy.m_target_qubits[0] = 7;
    EXPECT_EQ(o.m_matrix(0, 0), std::complex<double>(1.0));
    EXPECT_EQ(o.target_qubits(), Qs({1}));

    QGate moved(std::move(o));
    EXPECT_EQ(moved.name(), "ORACLE");
    EXPECT_EQ(moved.m_matrix.rows(), 2);
    // The language only promises that a moved-from string is valid, not that it is empty. The gate
    // is held to the stricter rule, so a change to its move operations must keep the source's name
    // and matrix empty.
    EXPECT_TRUE(o.name().empty());
    EXPECT_EQ(o.m_matrix.size(), 0);

    QGate target = X(0);
    // Move assignment is checked apart from move construction because it also has to replace the
    // kind, name and matrix the target already held.
    target = std::move(moved);
    EXPECT_EQ(target.gate_type(), GateType::ORACLE);
    EXPECT_TRUE(moved.name().empty());
    EXPECT_EQ(moved.m_matrix.size(), 0);
}

TEST(Implement, RefusesTargetThatIsAControl) {
    CaptureStderr();
    std::string text = exact_error_text([] { implement(GateType::CNOT, {0, 1}, {1}, {}); });
    std::string err = GetCapturedStderr();
    EXPECT_EQ(text, "You have set same control and target qubit 1");
    EXPECT_NE(err.find(" implement You have set same control and target qubit 1\n"), std::string::npos) << err;

    // Both qubits clash here, and the message names 2, the first in the target list, although 3
    // comes first among the controls. The scan order is thus part of the expected text.
    EXPECT_EQ(exact_error_text([] { implement(GateType::X, {2, 3}, {3, 2}, {}); }),
              "You have set same control and target qubit 2");
}

// CY is an enum value without an entry in the name map. The lookup error passes through implement,
// which writes its text to stderr and raises an error with the same message, so the cause stays
// readable to the caller.
TEST(Implement, KindWithoutNameBecomesRuntimeError) {
    CaptureStderr();
    std::string text = exact_error_text([] { implement(GateType::CY, {0}, {1}, {}); });
    std::string err = GetCapturedStderr();
    EXPECT_EQ(text, "map::at");
    EXPECT_NE(err.find(" implement map::at\n"), std::string::npos) << err;
}

TEST(GateFactories, KindsQubitsAndParameterOrder) {
    struct Case {
        QGate gate;
        GateType type;
        Qs targets;
        Ps params;
    };
    // Two-qubit factories put both qubits in the target list and leave the controls empty: CNOT(2,
    // 5) has targets 2, 5 and no control. Code that looks for a CNOT's control in control_qubits()
    // would find nothing.
    const Case cases[] = {
        {I(1), GateType::I, {1}, {}},
        {X(2), GateType::X, {2}, {}},
        {Y(3), GateType::Y, {3}, {}},
        {Z(4), GateType::Z, {4}, {}},
        {H(5), GateType::H, {5}, {}},
        {S(6), GateType::S, {6}, {}},
        {T(7), GateType::T, {7}, {}},
        {X1(8), GateType::X1, {8}, {}},
        {P(0, 0.5), GateType::P, {0}, {0.5}},
        {U1(0, 0.5), GateType::U1, {0}, {0.5}},
        {RX(1, 0.1), GateType::RX, {1}, {0.1}},
        {RY(1, 0.2), GateType::RY, {1}, {0.2}},
        {RZ(1, 0.3), GateType::RZ, {1}, {0.3}},
        {RPhi(2, 0.1, 0.2), GateType::RPHI, {2}, {0.1, 0.2}},
        {U3(2, 1, 2, 3), GateType::U3, {2}, {1, 2, 3}},
        {U4(0, 1, 2, 3, 4), GateType::U4, {0}, {1, 2, 3, 4}},
        {CNOT(2, 5), GateType::CNOT, {2, 5}, {}},
        {CZ(1, 0), GateType::CZ, {1, 0}, {}},
        {SWAP(3, 4), GateType::SWAP, {3, 4}, {}},
        {BARRIER({0, 1, 2}), GateType::BARRIER, {0, 1, 2}, {}},
    };
    for (const auto& c : cases) {
        // Adds the gate's name to failure messages from this pass, since the checks are the same
        // for the whole table.
        SCOPED_TRACE(c.gate.name());
        EXPECT_EQ(c.gate.gate_type(), c.type);
        EXPECT_EQ(c.gate.name(), gate_type_name_map.at(c.type));
        EXPECT_EQ(c.gate.target_qubits(), c.targets);
        EXPECT_TRUE(c.gate.control_qubits().empty());
        EXPECT_EQ(c.gate.parameters(), c.params);
        EXPECT_FALSE(c.gate.is_dagger());
    }
}

TEST(CreateGate, BuildsEveryTableEntry) {
    struct Case {
        std::string name;
        Qs qubits;
        Ps params;
        GateType type;
        Qs targets;
        Qs controls;
        Ps expected_params;
    };
    // The lists are deliberately longer than most entries need, which shows that create_gate uses
    // the leading values and drops the rest: U2 keeps 0.1 and 0.2 of the four parameters, and H
    // with qubits 3 and 5 acts on 3 alone.
    const Qs q3{4, 7, 9};
    const Ps p4{0.1, 0.2, 0.3, 0.4};
    // Some words build a different kind with real controls. CRX on 4, 7 becomes RX on target 7
    // with control 4, and TOFFOLI on 0, 1, 2 becomes X on 2 with controls 0 and 1. CNOT, CZ, CP
    // and CU keep their own kind and both qubits as targets.
    const std::vector<Case> cases = {
        {"ECHO", q3, p4, GateType::ECHO, {4}, {}, {}},
        {"IDLE", q3, p4, GateType::IDLE, {4}, {}, {0.1}},
        {"H", {3, 5}, {1.0}, GateType::H, {3}, {}, {}},
        {"T", q3, {}, GateType::T, {4}, {}, {}},
        {"S", q3, {}, GateType::S, {4}, {}, {}},
        {"X", q3, {}, GateType::X, {4}, {}, {}},
        {"Y", q3, {}, GateType::Y, {4}, {}, {}},
        {"Z", q3, {}, GateType::Z, {4}, {}, {}},
        {"I", q3, {}, GateType::I, {4}, {}, {}},
        {"X1", q3, {}, GateType::X1, {4}, {}, {}},
        {"Y1", q3, {}, GateType::Y1, {4}, {}, {}},
        {"Z1", q3, {}, GateType::Z1, {4}, {}, {}},
        {"P", q3, p4, GateType::P, {4}, {}, {0.1}},
        {"RX", q3, p4, GateType::RX, {4}, {}, {0.1}},
        {"RY", q3, p4, GateType::RY, {4}, {}, {0.1}},
        {"RZ", q3, p4, GateType::RZ, {4}, {}, {0.1}},
        {"CRX", {4, 7}, {0.5}, GateType::RX, {7}, {4}, {0.5}},
        {"CRY", {4, 7}, {0.5}, GateType::RY, {7}, {4}, {0.5}},
        {"CRZ", {4, 7}, {0.5}, GateType::RZ, {7}, {4}, {0.5}},
        {"U1", q3, p4, GateType::U1, {4}, {}, {0.1}},
        {"U2", q3, p4, GateType::U2, {4}, {}, {0.1, 0.2}},
        {"RPHI", q3, p4, GateType::RPHI, {4}, {}, {0.1, 0.2}},
        {"U3", q3, p4, GateType::U3, {4}, {}, {0.1, 0.2, 0.3}},
        {"U4", q3, p4, GateType::U4, {4}, {}, p4},
        {"CZ", q3, p4, GateType::CZ, {4, 7}, {}, {}},
        {"MS", q3, {}, GateType::MS, {4, 7}, {}, {}},
        {"CNOT", q3, {}, GateType::CNOT, {4, 7}, {}, {}},
        {"SWAP", q3, {}, GateType::SWAP, {4, 7}, {}, {}},
        {"ISWAP", q3, {}, GateType::ISWAP, {4, 7}, {}, {}},
        {"SQISWAP", q3, {}, GateType::SQISWAP, {4, 7}, {}, {}},
        {"CP", q3, p4, GateType::CP, {4, 7}, {}, {0.1}},
        {"CU", q3, p4, GateType::CU, {4, 7}, {}, p4},
        {"RXX", q3, p4, GateType::RXX, {4, 7}, {}, {0.1}},
        {"RYY", q3, p4, GateType::RYY, {4, 7}, {}, {0.1}},
        {"RZZ", q3, p4, GateType::RZZ, {4, 7}, {}, {0.1}},
        {"RZX", q3, p4, GateType::RZX, {4, 7}, {}, {0.1}},
        {"TOFFOLI", {0, 1, 2}, {}, GateType::X, {2}, {0, 1}, {}},
    };
    // The count guards this list against lost rows, so adding a gate word means adding a row and
    // raising the number.
    EXPECT_EQ(cases.size(), 37u) << "one case per name of the table";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QGate g = create_gate(c.name, c.qubits, c.params);
        EXPECT_EQ(g.gate_type(), c.type);
        EXPECT_EQ(g.name(), gate_type_name_map.at(c.type));
        EXPECT_EQ(g.target_qubits(), c.targets);
        EXPECT_EQ(g.control_qubits(), c.controls);
        EXPECT_EQ(g.parameters(), c.expected_params);
        EXPECT_FALSE(g.is_dagger());
    }
}

TEST(CreateGate, UnknownNamesAreRefusedByName) {
    // Case matters, and names the kind tables know but the gate words lack
    // are refused as well.
    for (std::string name : {"rx", "RPhi", "P0", "P11", "ORACLE", "BARRIER", "Measure", "GATE_NOP", "FOO", ""}) {
        CaptureStderr();
        std::string text = exact_error_text([&] { (void)create_gate(name, {3}, {0.1, 0.2}); });
        std::string err = GetCapturedStderr();
        EXPECT_EQ(text, "Unknown gate name: " + name);
        EXPECT_NE(err.find(" create_gate Unknown gate name: " + name + "\n"), std::string::npos) << err;
    }
}

TEST(CreateGate, ShortListsAreRefused) {
    struct Case {
        std::string name;
        Qs qubits;
        Ps params;
        std::string message;
    };
    // Too few values are an error, whereas surplus ones are dropped. The message states the needed
    // and the given count, and for CRX the needed qubits include the control.
    const Case cases[] = {
        {"H", {}, {}, "Gate H needs 1 qubit(s), but 0 given."},
        {"CNOT", {0}, {}, "Gate CNOT needs 2 qubit(s), but 1 given."},
        {"CRX", {0}, {0.1}, "Gate CRX needs 2 qubit(s), but 1 given."},
        {"TOFFOLI", {0, 1}, {}, "Gate TOFFOLI needs 3 qubit(s), but 2 given."},
        {"RX", {0}, {}, "Gate RX needs 1 parameter(s), but 0 given."},
        {"U4", {0}, {1, 2, 3}, "Gate U4 needs 4 parameter(s), but 3 given."},
        {"CU", {0, 1}, {1, 2, 3}, "Gate CU needs 4 parameter(s), but 3 given."},
        {"IDLE", {0}, {}, "Gate IDLE needs 1 parameter(s), but 0 given."},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        EXPECT_EQ(exact_error_text([&] { (void)create_gate(c.name, c.qubits, c.params); }), c.message);
        // The captured text is discarded; the call is here to end the capture so the next pass can
        // begin one.
        GetCapturedStderr();
    }
}

// TOFFOLI on 0, 1, 1 splits into controls 0, 1 and target 1, so it meets the same clash check as
// implement.
TEST(CreateGate, RepeatedQubitInToffoliFails) {
    CaptureStderr();
    EXPECT_EQ(exact_error_text([] { (void)create_gate("TOFFOLI", {0, 1, 1}, {}); }),
              "You have set same control and target qubit 1");
    GetCapturedStderr();
    // The controlled rotations do not compare control and target.
    QGate crx = create_gate("CRX", {3, 3}, {0.5});
    EXPECT_EQ(crx.qubits(), Qs({3, 3}));
}

TEST(GateText, StatementsWithWrappers) {
    struct Case {
        QGate gate;
        unsigned precision;
        std::string text;
        size_t max_qubit;
    };
    const double pi = std::acos(-1.0);
    // The precision is the number of digits after the decimal point: pi/2 prints as 1.57079633
    // with 8 and as 2 with 0, and -0.5 as -0.500 with 3. A controlled dagger nests the DAGGER
    // block inside the CONTROL block. Control qubits count toward the maximum, so X on 0
    // controlled by 5 reports 5.
    const Case cases[] = {
        {H(0), 8, "H q[0]\n", 0},
        {CNOT(0, 1), 8, "CNOT q[0],q[1]\n", 1},
        {create_gate("CP", {0, 1}, {pi / 2}), 8, "CR q[0],q[1],(1.57079633)\n", 1},
        {RPhi(2, pi / 2, -pi / 2), 8, "RPhi q[2],(1.57079633,-1.57079633)\n", 2},
        {RX(1, pi / 2), 0, "RX q[1],(2)\n", 1},
        {RX(1, pi / 4).dagger(), 8, "DAGGER\nRX q[1],(0.78539816)\nENDDAGGER\n", 1},
        {X(2).control(Qs{0}), 8, "CONTROL q[0]\nX q[2]\nENDCONTROL\n", 2},
        {X(0).control(Qs{5}), 8, "CONTROL q[5]\nX q[0]\nENDCONTROL\n", 5},
        {U1(3, -0.5).control(Qs{1, 2}).dagger(), 3,
         "CONTROL q[1],q[2]\nDAGGER\nU1 q[3],(-0.500)\nENDDAGGER\nENDCONTROL\n", 3},
        {BARRIER({0, 4}), 8, "BARRIER q[0],q[4]\n", 4},
        {QOracle({1, 0}, Eigen::MatrixXcd::Identity(4, 4)), 8, "ORACLE q[1],q[0]\n", 1},
    };
    for (const auto& c : cases) {
        // Reset for each case because ir_str raises the caller's counter and never lowers it; a
        // value left from an earlier case would hide a smaller one.
        size_t max_qubit = 0;
        EXPECT_EQ(c.gate.ir_str(max_qubit, c.precision), c.text);
        EXPECT_EQ(max_qubit, c.max_qubit) << c.text;
    }
    size_t high = 9;
    (void)H(2).ir_str(high, 8);
    EXPECT_EQ(high, 9u) << "the counter only rises";
}

// These options are shared by the process, so the expected values hold only if no test that ran
// earlier in the same process has changed them.
TEST(PrintOptions, DefaultsOfAFreshProcess) {
    EXPECT_EQ(VantrelOptions::cout_options.size(), 3u);
    EXPECT_EQ(VantrelOptions::cout_options.at("precision"), 8);
    EXPECT_EQ(VantrelOptions::cout_options.at("param_show"), 1);
    EXPECT_EQ(VantrelOptions::cout_options.at("linewidth"), 120);
}
