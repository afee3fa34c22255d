/*
 * Pins down two text forms of a program: TarvikIR statements and timed JSON chip instructions.
 * Most IR tests compare exact strings. Circuit text is also parsed by read_back and compared with
 * described, which lists the gates the circuit itself holds, so block nesting is checked by
 * meaning as well as by layout. The chip tests share one set of gate durations from chip(), which
 * lets every expected start time be added up by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include "CircuitTestUtil.h"
#include "Core/QuantumCircuit/QProgram.h"

using namespace Vantrel3;
using Strings = std::vector<std::string>;
using Sizes = std::vector<size_t>;

namespace {

const double pi = 3.141592653589793;

// Only E is caught, so an exception of an unrelated type escapes and fails the test. The message
// is copied into the returned string before the exception object is gone.
template <class E, class F> std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

QProg plain(std::initializer_list<QProgOperation> ops) {
    QProg p;
    for (const auto& op : ops) p.append(op);
    return p;
}

// Builds the branch node by hand. An empty argument still creates a branch list with nothing in
// it, which is a different state from setting only the kind, where no list exists and writing
// throws.
QProg qif(const std::vector<std::pair<CBitConditionExpression, QProg>>& branches) {
    QProg p;
    p.kind = QIF;
    p.control_flow = true;
    p.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    for (const auto& [condition, body] : branches) p.add_condition_branch(condition, body);
    p.finished_branch();
    return p;
}

QGate controlled(QGate g, std::vector<size_t> controls) {
    // Replaces the gate's whole control list instead of adding to it; g is a copy, so the caller's
    // gate keeps its own.
    g.m_control_qubits = std::move(controls);
    return g;
}

// The worked example: H, CNOT, a daggered RX, a controlled X, a measurement.
QProg worked_example() {
    QProg p;
    p << H(0) << CNOT(0, 1) << RX(1, pi / 4).dagger() << controlled(X(2), {0}) << QMeasure(1, 0);
    return p;
}

// Holds the statements without the QINIT and CREG headers, so the same text can be expected both
// at top level and inside a QIF block.
const char* worked_statements = "H q[0]\n"
                                "CNOT q[0],q[1]\n"
                                "DAGGER\n"
                                "RX q[1],(0.78539816)\n"
                                "ENDDAGGER\n"
                                "CONTROL q[0]\n"
                                "X q[2]\n"
                                "ENDCONTROL\n"
                                "MEASURE q[1],c[0]\n";

// Reads the gate statements and DAGGER / CONTROL blocks of a circuit's text
// the way the IR reader defines them (a DAGGER block is the dagger of the
// written sequence, a CONTROL block adds its controls to every gate in it)
// and describes the gates it finds: name, targets, sorted controls, dagger.
Strings read_back(const std::string& text) {
    struct Gate {
        std::string name;
        Sizes targets;
        std::set<size_t> controls;
        bool dagger = false;
    };
    // One open block and the gates read in it so far. The Top frame collects what stands outside
    // all blocks and becomes the result.
    struct Frame {
        enum { Top, Dagger, Control } kind;
        Sizes controls;
        std::vector<Gate> gates;
    };
    auto qubits_of = [](const std::string& s) {
        Sizes qs;
        // stoul stops at the closing bracket, so "q[12]" yields 12. Angles are not picked up
        // because they do not follow "q[".
        for (size_t pos = s.find("q["); pos != std::string::npos; pos = s.find("q[", pos + 1)) {
            qs.push_back(std::stoul(s.substr(pos + 2)));
        }
        return qs;
    };
    std::vector<Frame> stack{{Frame::Top, {}, {}}};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines have to be skipped because circuit blocks are written with an empty line
        // after their end marker.
        if (line.empty() || line.rfind("QINIT", 0) == 0 || line.rfind("CREG", 0) == 0) continue;
        if (line == "DAGGER") {
            stack.push_back({Frame::Dagger, {}, {}});
        } else if (line.rfind("CONTROL ", 0) == 0) {
            stack.push_back({Frame::Control, qubits_of(line), {}});
        } else if (line == "ENDDAGGER" || line == "ENDCONTROL") {
            // Copied before the pop, which destroys the frame on the stack.
            Frame done = stack.back();
            stack.pop_back();
            EXPECT_EQ(done.kind, line == "ENDDAGGER" ? Frame::Dagger : Frame::Control) << text;
            if (done.kind == Frame::Dagger) {
                // The dagger of A then B is B dagger then A dagger, so the order is reversed and
                // each flag flipped. Flipping, not setting, lets two nested blocks cancel.
                std::reverse(done.gates.begin(), done.gates.end());
                for (auto& g : done.gates) g.dagger = !g.dagger;
            } else {
                for (auto& g : done.gates) g.controls.insert(done.controls.begin(), done.controls.end());
            }
            // The closed block's gates join the enclosing frame, so an outer block later applies
            // to them too.
            stack.back().gates.insert(stack.back().gates.end(), done.gates.begin(), done.gates.end());
        } else {
            // Only the name and qubits are kept. Angles are left out here and in described, so
            // this comparison does not cover them.
            stack.back().gates.push_back({line.substr(0, line.find(' ')), qubits_of(line), {}, false});
        }
    }
    // Only the Top frame may remain; more would mean a block was never closed.
    EXPECT_EQ(stack.size(), 1u) << text;
    Strings out;
    for (const auto& g : stack.front().gates) {
        std::string s = g.name;
        for (size_t q : g.targets) s += " " + std::to_string(q);
        if (!g.controls.empty()) {
            s += " c";
            for (size_t q : g.controls) s += "," + std::to_string(q);
        }
        if (g.dagger) s += " +";
        out.push_back(s);
    }
    return out;
}

// The same description for the gates the circuit holds.
Strings described(const QCircuit& c) {
    Strings out;
    for (const QGate& g : c.gate_operations(false)) {
        std::string s = g.name();
        for (size_t q : g.target_qubits()) s += " " + std::to_string(q);
        const auto cs = g.control_qubits();
        // Sorted and without duplicates, like the set in read_back, so the order in which controls
        // were added cannot cause a mismatch.
        const std::set<size_t> sorted(cs.begin(), cs.end());
        if (!sorted.empty()) {
            s += " c";
            for (size_t q : sorted) s += "," + std::to_string(q);
        }
        if (g.is_dagger()) s += " +";
        out.push_back(s);
    }
    return out;
}

} // namespace

// ------------------------------------------------------------------ TarvikIR

TEST(TarvikIRTest, WorkedExample) {
    const QProg p = worked_example();
    // The headers are the highest index plus one: qubit 2 gives QINIT 3 and measured bit 0 gives
    // CREG 1.
    EXPECT_EQ(p.tarvikir(8), std::string("QINIT 3\nCREG 1\n") + worked_statements);

    const QProg wrapped = qif({{CBitConditionExpression({2, 0}), p}});
    // The condition's bits {2, 0} come out in ascending order. CREG stays 1 although c[2] is read,
    // because only measured bits count towards it.
    EXPECT_EQ(wrapped.tarvikir(8), std::string("QINIT 3\nCREG 1\nQIF c[0],c[2]\n") + worked_statements + "QENDIF\n");
    // Writing changes nothing.
    EXPECT_EQ(p.tarvikir(8), std::string("QINIT 3\nCREG 1\n") + worked_statements);
}

TEST(TarvikIRTest, HeadersAndControlFlowLayout) {
    // Even an empty program declares one qubit and one bit.
    EXPECT_EQ(QProg().tarvikir(8), "QINIT 1\nCREG 1\n");
    EXPECT_EQ(QCircuit().tarvikir(8), "QINIT 1\nCREG 1\n");

    QProg empty_loop;
    empty_loop.kind = QWHILE;
    empty_loop.loop_condition = CBitConditionExpression({1});
    // A loop without a body is left out entirely, condition included.
    EXPECT_EQ(empty_loop.tarvikir(8), "QINIT 1\nCREG 1\n");
    const QProg no_branches = qif({});
    EXPECT_EQ(no_branches.tarvikir(8), "QINIT 1\nCREG 1\n");

    QProg loop = empty_loop;
    loop << plain({H(0), QMeasure(0, 1)});
    EXPECT_EQ(loop.tarvikir(8), "QINIT 1\nCREG 2\nQWHILE c[1]\nH q[0]\nMEASURE q[0],c[1]\nQENDWHILE\n");

    // Sorting keeps duplicates, so {3, 1, 3} becomes c[1],c[3],c[3]. The branch without a
    // condition is written as QELSE.
    const QProg branches = qif({{CBitConditionExpression({3, 1, 3}), plain({H(0)})},
                                {CBitConditionExpression({4}), plain({X(1)})},
                                {CBitConditionExpression(), plain({Y(2)})}});
    EXPECT_EQ(branches.tarvikir(8), "QINIT 3\nCREG 1\n"
                                    "QIF c[1],c[3],c[3]\nH q[0]\n"
                                    "QELSEIF c[4]\nX q[1]\n"
                                    "QELSE\nY q[2]\n"
                                    "QENDIF\n");
    const QProg else_first = qif({{CBitConditionExpression(), plain({H(0)})}});
    // An unconditional branch in first place is still written as QIF, with nothing after the
    // space.
    EXPECT_EQ(else_first.tarvikir(8), "QINIT 1\nCREG 1\nQIF \nH q[0]\nQENDIF\n");

    QProg nested;
    nested << QMeasure(4, 2) << branches;
    // The branches reach only qubit 2, so QINIT 5 and CREG 3 come from the measurement of qubit 4
    // into bit 2. Sixteen characters cover both header lines and the first letter of MEASURE.
    EXPECT_EQ(nested.tarvikir(8).substr(0, 16), "QINIT 5\nCREG 3\nM");
}

TEST(TarvikIRTest, GateStatementsInPrograms) {
    QProg p;
    // The gate created as CP is written as CR. The last gate shows the nesting when both apply:
    // CONTROL outside, DAGGER inside.
    p << create_gate("CP", {0, 1}, {pi / 2}) << RPhi(2, 0.5, -pi / 2) << controlled(X(0).dagger(), {3, 4});
    EXPECT_EQ(p.tarvikir(8), "QINIT 5\nCREG 1\n"
                             "CR q[0],q[1],(1.57079633)\n"
                             "RPhi q[2],(0.50000000,-1.57079633)\n"
                             "CONTROL q[3],q[4]\nDAGGER\nX q[0]\nENDDAGGER\nENDCONTROL\n");
    QProg rounded;
    rounded << RX(0, pi / 2);
    // With zero decimals pi / 2, about 1.57, is rounded to 2 and loses its point.
    EXPECT_EQ(rounded.tarvikir(0), "QINIT 1\nCREG 1\nRX q[0],(2)\n");

    QProg counted;
    counted << controlled(X(0), {5});
    // The control on qubit 5 raises the qubit count although the only target is qubit 0.
    EXPECT_EQ(counted.tarvikir(8).substr(0, 8), "QINIT 6\n");
}

TEST(TarvikIRTest, ProgramsWriteMaterialisedCircuitGates) {
    QCircuit c;
    c << H(0) << CNOT(0, 1);
    c.dagger_in_place();
    c.control_in_place({2});
    QProg p;
    // Appending to a program resolves the circuit's dagger and control onto each gate. CNOT
    // therefore comes before H, and each gate is wrapped in blocks of its own instead of sharing
    // one pair.
    p << c;
    EXPECT_EQ(p.tarvikir(8), "QINIT 3\nCREG 1\n"
                             "CONTROL q[2]\nDAGGER\nCNOT q[0],q[1]\nENDDAGGER\nENDCONTROL\n"
                             "CONTROL q[2]\nDAGGER\nH q[0]\nENDDAGGER\nENDCONTROL\n");
}

TEST(TarvikIRTest, CircuitBlocksHoldTheOrderFromBeforeTheDagger) {
    QCircuit inner;
    inner << S(2);
    inner.dagger_in_place();
    inner.control_in_place({6});
    QCircuit outer;
    // The outer block lists H, CNOT and inner in the order they were appended, since reading a
    // DAGGER block already reverses it. Writing the reversed order would undo the dagger's effect
    // on the sequence.
    outer << H(0) << CNOT(0, 1) << inner;
    outer.dagger_in_place();
    outer.control_in_place({5});
    EXPECT_EQ(outer.tarvikir(8), "QINIT 7\nCREG 1\n"
                                 "CONTROL q[5]\nDAGGER\n"
                                 "H q[0]\nCNOT q[0],q[1]\n"
                                 "CONTROL q[6]\nDAGGER\nS q[2]\nENDDAGGER\n\nENDCONTROL\n\n"
                                 "ENDDAGGER\n\nENDCONTROL\n\n");
    EXPECT_EQ(read_back(outer.tarvikir(8)), described(outer));

    // Segments of mixed flags: D, A, B, C stored, only D daggered.
    QCircuit mixed;
    mixed << X(0) << Y(1) << Z(2);
    mixed.dagger_in_place();
    mixed << H(3);
    // The first dagger gives Z+, Y+, X+, then H is appended. This one turns that into H+, X, Y, Z.
    // The expected text holds the sequence from before it inside an outer DAGGER, which reads back
    // to the same four gates.
    mixed.dagger_in_place();
    // ir_str takes this by reference and raises it to the largest qubit it writes, here 3. It
    // writes no header lines itself.
    size_t highest = 0;
    EXPECT_EQ(mixed.ir_str(highest, 8), "DAGGER\n"
                                        "DAGGER\nZ q[2]\nENDDAGGER\n"
                                        "DAGGER\nY q[1]\nENDDAGGER\n"
                                        "DAGGER\nX q[0]\nENDDAGGER\n"
                                        "H q[3]\n"
                                        "ENDDAGGER\n\n");
    EXPECT_EQ(highest, 3u);
    EXPECT_EQ(read_back(mixed.tarvikir(8)), described(mixed));
}

TEST(TarvikIRTest, CircuitTextReadsBackAsTheSameGates) {
    // Random histories of appends, nested circuits, daggers and controls
    // (partial control scopes included).
    std::mt19937 rng(20240611);
    // Gates use qubits 0 to 4 and controls count up from 20 across all trials, so a control never
    // coincides with a target or with an earlier control.
    size_t next_control = 20;
    // A std::function is needed because the lambda calls itself.
    std::function<QCircuit(int)> random_circuit = [&](int depth) {
        QCircuit c;
        const int steps = 3 + static_cast<int>(rng() % 6);
        for (int i = 0; i < steps; ++i) {
            const unsigned pick = rng() % 10;
            const size_t q = rng() % 5;
            if (pick < 4) {
                c << (pick % 2 ? RX(q, 0.25 * (1 + q)) : T(q));
            } else if (pick < 5) {
                c << CNOT(q, (q + 1) % 5);
            } else if (pick < 6 && depth < 2) {
                // Nesting stops at depth 2. There a pick of 5 falls through to the dagger branch.
                c << random_circuit(depth + 1);
            } else if (pick < 8) {
                c.dagger_in_place();
            } else {
                c.control_in_place({next_control++});
            }
        }
        return c;
    };
    for (int trial = 0; trial < 150; ++trial) {
        const QCircuit c = random_circuit(0);
        const std::string text = c.tarvikir(8);
        // Stops at the first failing trial and prints its text, which is enough to follow the
        // mismatch.
        ASSERT_EQ(read_back(text), described(c)) << "trial " << trial << "\n" << text;
    }
}

TEST(TarvikIRTest, KrausNodesAndOracleGatesWarn) {
    QProg p;
    p << H(0) << Karus({0}, {{1, 0, 0, 1}}) << X(1);
    // Capturing must begin before the text is written, because the warning goes to stderr during
    // tarvikir.
    testing::internal::CaptureStderr();
    const std::string text = p.tarvikir(8);
    const std::string warning = testing::internal::GetCapturedStderr();
    // The Karus node leaves a comment line in its place and the statements after it are still
    // written.
    EXPECT_EQ(text, "QINIT 2\nCREG 1\nH q[0]\n// Karus\nX q[1]\n");
    EXPECT_EQ(warning, "Warrning: \n\t<Code Pos> QProg\n\t<Note> The QProg Node is Karus, it will not be show\n");

    const QGate oracle = QOracle({0, 1}, Eigen::MatrixXcd::Identity(4, 4));
    QCircuit c;
    c << oracle;
    testing::internal::CaptureStderr();
    const std::string circuit_text = c.tarvikir(8);
    const std::string circuit_warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(circuit_text, "QINIT 2\nCREG 1\nORACLE q[0],q[1]\n");
    EXPECT_EQ(circuit_warning,
              "Warrning: \n\t<Code Pos> QCircuit\n\t<Note> The QGate is ORACLE, its matrix will not be show\n");

    QProg with_oracle;
    with_oracle << oracle;
    testing::internal::CaptureStderr();
    with_oracle.tarvikir(8);
    // The same gate warns with QProg as its position when it is written from a program.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\t<Code Pos> QProg\n\t<Note> The QGate is ORACLE"),
              std::string::npos);
}

TEST(TarvikIRTest, MalformedControlFlow) {
    QProg no_list;
    no_list.kind = QIF;
    EXPECT_EQ(error_of<std::runtime_error>([&] { no_list.tarvikir(8); }),
              "The prog is not branch qprog. Shouldn't use branch_exps()");

    QProg short_qif = qif({{CBitConditionExpression({0}), plain({H(0)})}});
    // Adds a second condition without a body, so the two lists differ in length and the writer
    // must fail with out_of_range.
    short_qif.branches->conditions.push_back(CBitConditionExpression({1}));
    EXPECT_THROW(short_qif.tarvikir(8), std::out_of_range);

    QProg bad_body;
    bad_body.kind = QWHILE;
    // A loop body has to be a program operation; here the gate is appended directly, so extracting
    // the program from the variant throws.
    bad_body << H(0);
    EXPECT_THROW(bad_body.tarvikir(8), std::bad_variant_access);
}

// ------------------------------------------------------------------ chip instructions

namespace {

// The three durations are all different, so a start time in an expected string shows which kind of
// gate was waited for. Without an argument the pair table is empty.
ChipBackend chip(std::map<std::pair<size_t, size_t>, int> groups = {}) {
    ChipBackend b;
    b.pair_table = std::move(groups);
    b.echo_time = 20;
    b.single_gate_time = 30;
    b.double_gate_time = 40;
    return b;
}

QGate ms(size_t a, size_t b) { return create_gate("MS", {a, b}, {}); }
QGate idle(size_t q, double d) { return create_gate("IDLE", {q}, {d}); }
QGate echo(size_t q) { return create_gate("ECHO", {q}, {}); }

QProg chip_example() {
    QProg p;
    p << RPhi(0, pi / 2, 0) << RPhi(1, pi, pi / 2) << CZ(0, 1) << CZ(2, 3) << QMeasure(0, 0) << QMeasure(1, 1);
    return p;
}

} // namespace

TEST(ChipInstructionTest, WorkedExamples) {
    // An RPhi entry holds qubit, second angle, first angle and start, with angles in degrees. Both
    // rotations and CZ(2,3) start at 0. CZ(0,1) starts at 40, not 30, because it waits for the
    // longest of those three. It ends at 80, which is the measurement's start and total_time.
    QProg p = chip_example();
    EXPECT_EQ(p.to_instruction(chip(), 0, false),
              R"([{"RPhi":[0,0.0,90.0,0]},{"RPhi":[1,90.0,180.0,0]},{"CZ":[2,3,0]},{"CZ":[0,1,40]},)"
              R"({"Measure":[[1,0],80]}])");
    EXPECT_EQ(p.total_time, 80u);

    // With the last argument true the two rotations run one after the other, at 0 and 30. The CZ
    // gates belong to groups 1 and 2 and are separated too, at 60 and 100, so the measurement
    // moves to 140.
    QProg g = chip_example();
    EXPECT_EQ(g.to_instruction(chip({{{0, 1}, 1}, {{2, 3}, 2}}), 0, true),
              R"([{"RPhi":[0,0.0,90.0,0]},{"RPhi":[1,90.0,180.0,30]},{"CZ":[0,1,60]},{"CZ":[2,3,100]},)"
              R"({"Measure":[[1,0],140]}])");
    EXPECT_EQ(g.total_time, 140u);

    // The offset 10 is added to every qubit, including the measured ones, and leaves the times
    // alone.
    QProg shifted = chip_example();
    EXPECT_EQ(shifted.to_instruction(chip(), 10, false),
              R"([{"RPhi":[10,0.0,90.0,0]},{"RPhi":[11,90.0,180.0,0]},{"CZ":[12,13,0]},{"CZ":[10,11,40]},)"
              R"({"Measure":[[11,10],80]}])");
}

TEST(ChipInstructionTest, MeasurementsBarriersAndEmptyPrograms) {
    QProg measures;
    measures << QMeasure(0, 1) << QMeasure(2, 0) << QMeasure(1, 2);
    // All measurements merge into one final entry, listing qubits from the highest classical bit
    // down: bit 2 holds qubit 1, bit 1 qubit 0 and bit 0 qubit 2.
    EXPECT_EQ(measures.to_instruction(chip(), 0, false), R"([{"Measure":[[1,0,2],0]}])");
    EXPECT_EQ(measures.total_time, 0u);

    QProg barriers;
    barriers << BARRIER({0, 1}) << QMeasure(0, 0);
    EXPECT_EQ(barriers.to_instruction(chip(), 0, true), R"([{"Measure":[[0],0]}])");

    QProg empty;
    // The Measure entry is written even when nothing is measured.
    EXPECT_EQ(empty.to_instruction(chip(), 0, false), R"([{"Measure":[[],0]}])");
    QProg empty_barrier;
    empty_barrier << BARRIER({});
    EXPECT_EQ(empty_barrier.to_instruction(chip(), 0, true), R"([{"Measure":[[],0]}])");

    QProg aligned;
    // Qubit 2 is idle, yet the barrier holds its rotation back until the CZ ends at 40. The
    // barrier itself is not written.
    aligned << CZ(0, 1) << BARRIER({0, 1, 2}) << RPhi(2, pi / 2, 0);
    EXPECT_EQ(aligned.to_instruction(chip(), 0, false), R"([{"CZ":[0,1,0]},{"RPhi":[2,0.0,90.0,40]},{"Measure":[[],70]}])");
}

TEST(ChipInstructionTest, DurationsAndAngles) {
    QProg p;
    // Idle time 25.9 is cut to 25. Angles are wrapped to positive degrees: -90 becomes 270 and 360
    // becomes 0. The tiny negative angle ends up as 360.0, since adding 360 to it rounds to
    // exactly 360 in a double. The measurement waits for the longest duration, 30.
    p << idle(0, 25.9) << RPhi(1, -pi / 2, 2 * pi) << echo(2) << RPhi(3, -1e-300, 0);
    EXPECT_EQ(p.to_instruction(chip(), 0, false),
              R"([{"IDLE":[0,25,0]},{"RPhi":[1,0.0,270.0,0]},{"ECHO":[2,0]},{"RPhi":[3,0.0,360.0,0]},)"
              R"({"Measure":[[],30]}])");

    QProg long_idle;
    // The truncated 55 is also what the schedule uses: the rotation starts at 55 and ends at 85.
    long_idle << idle(0, 55.5) << RPhi(0, 0, 0);
    EXPECT_EQ(long_idle.to_instruction(chip(), 0, false),
              R"([{"IDLE":[0,55,0]},{"RPhi":[0,0.0,0.0,55]},{"Measure":[[],85]}])");

    // A controlled gate is placed (and written) by its first qubit, a control.
    QProg ctl;
    // Both entries name qubit 0, so they cannot overlap and start at 0 and 30.
    ctl << controlled(RPhi(1, 0, 0), {0}) << RPhi(0, 0, 0);
    EXPECT_EQ(ctl.to_instruction(chip(), 0, false),
              R"([{"RPhi":[0,0.0,0.0,0]},{"RPhi":[0,0.0,0.0,30]},{"Measure":[[],60]}])");
}

TEST(ChipInstructionTest, GroupedPacking) {
    QProg rphis;
    rphis << RPhi(0, 0, 0) << RPhi(1, 0, 0);
    EXPECT_EQ(rphis.to_instruction(chip(), 0, true),
              R"([{"RPhi":[0,0.0,0.0,0]},{"RPhi":[1,0.0,0.0,30]},{"Measure":[[],60]}])");

    QProg same_group;
    // The table key {0, 1} also matches CZ(1, 0), while the output keeps the gate's own qubit
    // order. Sharing group 1 lets both gates start at 0.
    same_group << CZ(1, 0) << CZ(2, 3);
    EXPECT_EQ(same_group.to_instruction(chip({{{0, 1}, 1}, {{2, 3}, 1}}), 0, true),
              R"([{"CZ":[1,0,0]},{"CZ":[2,3,0]},{"Measure":[[],40]}])");

    QProg mixed_kinds;
    // All three start together although their groups differ, unlike the two neighbouring CZ gates
    // of groups 1 and 2 in the worked example.
    mixed_kinds << CZ(0, 1) << ms(2, 3) << CZ(4, 5);
    EXPECT_EQ(mixed_kinds.to_instruction(chip({{{0, 1}, 1}, {{2, 3}, 2}, {{4, 5}, 3}}), 0, true),
              R"([{"CZ":[0,1,0]},{"MS":[2,3,0]},{"CZ":[4,5,0]},{"Measure":[[],40]}])");
}

TEST(ChipInstructionTest, RefusedPrograms) {
    QProg p = chip_example();
    p.to_instruction(chip(), 0, false);
    ASSERT_EQ(p.total_time, 80u);
    // The successful run above gives total_time a known value, so the check after the refusal
    // shows that a failed call leaves it at 80.
    p << H(0);
    EXPECT_EQ(error_of<std::runtime_error>([&] { p.to_instruction(chip(), 0, false); }),
              "to_instruction: The prog contains QGate other than RPHI and CZ");
    EXPECT_EQ(p.total_time, 80u);

    QProg with_qif;
    // The branch is refused although the gate inside it would be accepted on its own.
    with_qif << RPhi(0, 0, 0) << qif({{CBitConditionExpression({0}), plain({RPhi(0, 0, 0)})}});
    EXPECT_EQ(error_of<std::runtime_error>([&] { with_qif.to_instruction(chip(), 0, false); }),
              "prog_to_instruction: The input prog contains operations other than QGate and QMeasure");
    QProg with_kraus;
    with_kraus << Karus({0}, {{1, 0, 0, 1}});
    EXPECT_EQ(error_of<std::runtime_error>([&] { with_kraus.to_instruction(chip(), 0, false); }),
              "prog_to_instruction: The input prog contains operations other than QGate and QMeasure");

    // Non-finite numbers cannot be written as JSON.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last idle time, 1e12, is finite but far beyond a 32-bit integer, and it is refused as
    // well.
    for (const QGate& g : {RPhi(0, nan, 0), RPhi(0, 0, inf), idle(0, inf), idle(0, 1e12)}) {
        QProg bad;
        bad << g;
        EXPECT_THROW(bad.to_instruction(chip(), 0, false), std::runtime_error) << circuit_test::describe(g);
    }
    QProg short_rphi;
    // Built through the constructor to leave out the second angle; the missing value must lead to
    // an error.
    short_rphi << QGate(GateType::RPHI, {0}, {0.5});
    EXPECT_THROW(short_rphi.to_instruction(chip(), 0, false), std::runtime_error);
    QProg one_qubit_cz;
    one_qubit_cz << QGate(GateType::CZ, {0}, {});
    // Grouped mode is used here, where a CZ is looked up by its pair of qubits.
    EXPECT_THROW(one_qubit_cz.to_instruction(chip(), 0, true), std::runtime_error);
}
