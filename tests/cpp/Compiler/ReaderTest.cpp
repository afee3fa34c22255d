/*
 * Feeds short TarvikIR texts to the reader and checks the nodes, programs and messages that come
 * out. Accepted texts mostly go through read_nodes or read_gates, which look at the collector's
 * node list before a QProg is built from it; refused texts go through fail_of, which runs
 * ir_to_qprog and records the exception together with what was printed. Messages are largely
 * compared character by character, spelling and token numbers included, so rewording one or
 * renumbering the token kinds breaks these tests. Google Test allows one capture per stream at a
 * time, so a test must end its own stderr capture before it calls fail_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using namespace Vantrel3;
using CompilerParser::CompilerError;

namespace {

// Serves the expected values alone; the PI and pi in the test texts are resolved by the reader, so
// a wrong constant there shows up against this one.
constexpr double kPi = 3.141592653589793;

// The nodes of the outer block after reading `text`.
std::vector<QProgNodeVariant> read_nodes(const std::string& text) {
    // No parse call follows the construction: the nodes are ready as soon as the reader exists.
    // The reader is a local, so the list has to leave as a value and not as a reference into
    // node_collector.
    CompilerTarvikIR::IRQProgNodeCollector reader(std::make_shared<std::istringstream>(text),
                                                  std::make_shared<DebugCallTree>(), true);
    return reader.parser->node_collector.get_nodes();
}

// Suits only texts whose outer statements all become gates. std::get throws
// std::bad_variant_access on a measurement, circuit, QIF or QWHILE node, which fails the calling
// test; use read_nodes for those.
std::vector<QGate> read_gates(const std::string& text) {
    std::vector<QGate> gates;
    for (auto& node : read_nodes(text)) gates.push_back(std::get<QGate>(node));
    return gates;
}

// What one attempt to read a text left behind. A CompilerError sets positioned and fills line and
// column; with any other outcome these keep their defaults of false and 0.
struct Outcome {
    std::string what;
    std::string err;
    bool positioned = false;
    size_t line = 0, column = 0;
};

// Runs the whole path from text to QProg and turns whatever happens into data, so that a table of
// cases can compare it. Nothing is rethrown: each handler stores a text and falls through to the
// code that ends the captures.
Outcome fail_of(const std::string& text) {
    Outcome out;
    // Both captures start before the try and end after it. If an exception could skip the end, the
    // next CaptureStderr in the process would abort with a fatal error from Google Test.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    try {
        VantrelCompiler::ir_to_qprog(text);
        // A text that is accepted by mistake leaves this marker, so the failed comparison says
        // what happened instead of showing an empty string.
        out.what = "<no exception>";
    } catch (const CompilerError& e) {
        // Handlers are tried from top to bottom, so CompilerError has to come before
        // std::runtime_error: were it derived from that type, the general handler would take it
        // and positioned would stay false.
        out.what = e.what();
        out.positioned = true;
        out.line = e.position()->line;
        out.column = e.position()->column;
    } catch (const std::runtime_error& e) {
        out.what = e.what();
    } catch (...) {
        out.what = "<not a runtime_error>";
    }
    // Standard output is captured only to be dropped. Asking for the text of a token kind that has
    // none prints a debug line there before it throws, as the "// i 0" case does.
    testing::internal::GetCapturedStdout();
    out.err = testing::internal::GetCapturedStderr();
    return out;
}

std::string positioned(size_t line, size_t column, const std::string& message) {
    return "Error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message + "\n";
}

} // namespace

// Pins how a keyword splits its operands. CNOT q[2],q[0] keeps both qubits as targets {2, 0} in
// written order and has no controls, while CRX q[1],q[0] becomes a plain RX on target 0 with
// control 1, and TOFFOLI becomes an X on its last operand. Two spellings can share a type: RPhi
// with RPHI, CR with CP.
TEST(TarvikIRReader, EveryGateKeyword) {
    struct Case {
        const char* statement;
        GateType type;
        std::vector<size_t> targets;
        std::vector<size_t> controls;
        std::vector<double> params;
    } cases[] = {
        {"ECHO q[1]", GateType::ECHO, {1}, {}, {}},
        {"H q[1]", GateType::H, {1}, {}, {}},
        {"X q[1]", GateType::X, {1}, {}, {}},
        {"T q[1]", GateType::T, {1}, {}, {}},
        {"S q[1]", GateType::S, {1}, {}, {}},
        {"Y q[1]", GateType::Y, {1}, {}, {}},
        {"Z q[1]", GateType::Z, {1}, {}, {}},
        {"X1 q[1]", GateType::X1, {1}, {}, {}},
        {"Y1 q[1]", GateType::Y1, {1}, {}, {}},
        {"Z1 q[1]", GateType::Z1, {1}, {}, {}},
        {"I q[1]", GateType::I, {1}, {}, {}},
        {"P q[0],(0.5)", GateType::P, {0}, {}, {0.5}},
        {"RX q[0],(0.5)", GateType::RX, {0}, {}, {0.5}},
        {"RY q[0],(0.5)", GateType::RY, {0}, {}, {0.5}},
        {"RZ q[0],(0.5)", GateType::RZ, {0}, {}, {0.5}},
        {"U1 q[0],(0.5)", GateType::U1, {0}, {}, {0.5}},
        {"IDLE q[0],(3)", GateType::IDLE, {0}, {}, {3}},
        {"U2 q[0],(0.1,0.2)", GateType::U2, {0}, {}, {0.1, 0.2}},
        {"RPhi q[0],(0.1,0.2)", GateType::RPHI, {0}, {}, {0.1, 0.2}},
        {"RPHI q[0],(0.1,0.2)", GateType::RPHI, {0}, {}, {0.1, 0.2}},
        {"U3 q[0],(1,2,3)", GateType::U3, {0}, {}, {1, 2, 3}},
        {"U4 q[0],(1,2,3,4)", GateType::U4, {0}, {}, {1, 2, 3, 4}},
        {"CNOT q[2],q[0]", GateType::CNOT, {2, 0}, {}, {}},
        {"CZ q[0],q[1]", GateType::CZ, {0, 1}, {}, {}},
        {"ISWAP q[0],q[1]", GateType::ISWAP, {0, 1}, {}, {}},
        {"SQISWAP q[0],q[1]", GateType::SQISWAP, {0, 1}, {}, {}},
        {"SWAP q[0],q[1]", GateType::SWAP, {0, 1}, {}, {}},
        {"CRX q[1],q[0],(0.3)", GateType::RX, {0}, {1}, {0.3}},
        {"CRY q[1],q[0],(0.3)", GateType::RY, {0}, {1}, {0.3}},
        {"CRZ q[1],q[0],(0.3)", GateType::RZ, {0}, {1}, {0.3}},
        {"CR q[0],q[1],(0.3)", GateType::CP, {0, 1}, {}, {0.3}},
        {"CP q[0],q[1],(0.3)", GateType::CP, {0, 1}, {}, {0.3}},
        {"RXX q[0],q[1],(0.3)", GateType::RXX, {0, 1}, {}, {0.3}},
        {"RYY q[0],q[1],(0.3)", GateType::RYY, {0, 1}, {}, {0.3}},
        {"RZZ q[0],q[1],(0.3)", GateType::RZZ, {0, 1}, {}, {0.3}},
        {"RZX q[0],q[1],(0.3)", GateType::RZX, {0, 1}, {}, {0.3}},
        {"CU q[0],q[1],(1,2,3,4)", GateType::CU, {0, 1}, {}, {1, 2, 3, 4}},
        {"TOFFOLI q[0],q[1],q[2]", GateType::X, {2}, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        // Three qubits cover the highest index used in the table, q[2]. The statement is appended
        // to the failure output because the rows share the same checks.
        auto gates = read_gates(std::string("QINIT 3\n") + c.statement + "\n");
        // Must be an ASSERT, since the lines below index gates[0] and would read past the end of
        // an empty list.
        ASSERT_EQ(gates.size(), 1u) << c.statement;
        EXPECT_EQ(gates[0].gate_type(), c.type) << c.statement;
        EXPECT_EQ(gates[0].target_qubits(), c.targets) << c.statement;
        EXPECT_EQ(gates[0].control_qubits(), c.controls) << c.statement;
        // Exact comparison works because a literal that is passed through without arithmetic gives
        // the same double in the reader and in the table; an integer such as the 3 of IDLE arrives
        // as 3.0.
        EXPECT_EQ(gates[0].parameters(), c.params) << c.statement;
    }
}

// A bare register name stands for all its qubits, but what it expands to depends on the statement:
// one gate per qubit for H and RX, a single node for BARRIER, and one measurement per pair for
// MEASURE q,c.
TEST(TarvikIRReader, BareRegistersAndOperandLists) {
    EXPECT_EQ(read_gates("QINIT 3\nH q").size(), 3u);
    // The statement follows QINIT on the same line, so a line break is not needed to separate
    // statements. Both expanded gates carry the one parameter given.
    auto rx = read_gates("QINIT 2 RX q,(0.5)");
    ASSERT_EQ(rx.size(), 2u);
    EXPECT_EQ(rx[1].target_qubits(), (std::vector<size_t>{1}));
    EXPECT_EQ(rx[1].parameters(), (std::vector<double>{0.5}));
    // Operands expand from left to right without removing repeats: q[1] gives the first gate and q
    // three more, four in all, so qubit 1 gets two.
    auto list = read_gates("QINIT 3\nH q[1],q");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].target_qubits(), (std::vector<size_t>{1}));
    // Without QINIT the register holds no qubits, so the bare name expands to nothing and no error
    // is raised; an indexed qubit that was not allocated is refused instead.
    EXPECT_TRUE(read_nodes("H q").empty());
    auto barrier = read_gates("QINIT 3\nBARRIER q\nBARRIER q[2],q[0],q[2]\nBARRIER q,q[1]");
    ASSERT_EQ(barrier.size(), 3u);
    EXPECT_EQ(barrier[0].target_qubits(), (std::vector<size_t>{0, 1, 2}));
    // Repeated qubits stay in a barrier as written, unlike the controls of a CONTROL block, where
    // a repeat is dropped.
    EXPECT_EQ(barrier[1].target_qubits(), (std::vector<size_t>{2, 0, 2}));
    // Next to an indexed operand the bare q adds nothing: the barrier covers qubit 1 and not the
    // whole register.
    EXPECT_EQ(barrier[2].target_qubits(), (std::vector<size_t>{1}));
    auto measures = read_nodes("QINIT 2\nCREG 2\nMEASURE q,c\nMEASURE q[1],c[0]");
    // MEASURE q,c pairs the two registers into two nodes, and the indexed form adds a third.
    // read_nodes is needed here because QMeasure is not a QGate.
    ASSERT_EQ(measures.size(), 3u);
    EXPECT_EQ(std::get<QMeasure>(measures[1]).get_qubit(), 1u);
    EXPECT_EQ(std::get<QMeasure>(measures[2]).get_qubit(), 1u);
}

TEST(TarvikIRReader, ExpressionsInParametersAndIndices) {
    // The values fix an unusual grammar. Powers group from the left, so 2^3^2 is 8^2 = 64. The
    // value 2 for "1 + 2 < 3" is what 1 + (2 < 3) gives with true as 1, where C would yield 0. In
    // "- 2 ^ 2" the detached minus negates the power, giving -4, while in "-2 ^ 2" the sign
    // belongs to the literal, giving 4. In "2--1" the first minus subtracts and the second signs
    // the literal, giving 3.
    struct Case {
        const char* param;
        double value;
    } cases[] = {{"1 + 2 * 3", 7},      {"2^3^2", 64},         {"(1 + 2) * 3", 9}, {"PI/2", 1.570796326795},
                 {"pi/2", kPi / 2},     {"-PI/2", -1.570796326795}, {"1 + 2 < 3", 2}, {"8 / 2 / 2", 2},
                 {"- 2 ^ 2", -4},       {"-2 ^ 2", 4},         {"0.5 - 1", -0.5},  {"2 * - 3", -6},
                 // A minus right after an operand subtracts, with or without spaces.
                 {"2-1", 1},            {"PI-1", kPi - 1},     {"(2)-1", 1},       {"2 -1", 1},
                 {"0.5-0.25", 0.25},    {"2*-3", -6},          {"(-1)", -1},       {"2--1", 3}};
    for (const auto& c : cases) {
        auto gates = read_gates(std::string("QINIT 1\nRZ q[0],(") + c.param + ")");
        ASSERT_EQ(gates.size(), 1u) << c.param;
        // The tolerance is needed by the rounded entries: 1.570796326795 is about 1e-13 away from
        // pi/2, which passes 1e-12 but would fail an exact comparison.
        EXPECT_NEAR(gates[0].parameters()[0], c.value, 1e-12) << c.param;
    }
    // Indices go through the same arithmetic: (7 - 1) / 2 - 1 is 2. What counts is the result and
    // not the literal's form, so 4.0/2 is accepted as 2 while 1/2 is refused elsewhere as 0.5.
    auto indexed = read_gates("QINIT 4\nH q[1+2]\nH q[(7 - 1) / 2 - 1]\nH q[3-1]\nH q[4.0/2]");
    EXPECT_EQ(indexed[0].target_qubits(), (std::vector<size_t>{3}));
    EXPECT_EQ(indexed[1].target_qubits(), (std::vector<size_t>{2}));
    EXPECT_EQ(indexed[2].target_qubits(), (std::vector<size_t>{2}));
    EXPECT_EQ(indexed[3].target_qubits(), (std::vector<size_t>{2}));
}

// Both block forms, braces and keyword pairs, lead to the same QCircuit node. A block counts as
// one outer node whatever it holds, so the four blocks in this text give four nodes.
TEST(TarvikIRReader, DaggerAndControlBlocks) {
    auto nodes = read_nodes("QINIT 3\nDAGGER\nH q[0]\nCNOT q[0],q[1]\nENDDAGGER\nDAGGER { H q[0] }\n"
                            "CONTROL q[2],q[0],q[2] { H q[1] }\nCONTROL 2,q[1]\nDAGGER\nH q[0]\nENDDAGGER\nENDCONTROL");
    ASSERT_EQ(nodes.size(), 4u);
    const auto& first = std::get<QCircuit>(nodes[0]);
    EXPECT_EQ(first.operations.size(), 2u);
    EXPECT_TRUE(first.is_dagger(0));
    EXPECT_EQ(std::get<QCircuit>(nodes[1]).operations.size(), 1u);
    // The third operand repeats q[2] and is dropped; the first appearance decides the order, hence
    // {2, 0} and not a sorted list.
    EXPECT_EQ(std::get<QCircuit>(nodes[2]).control_qubits(), (std::vector<size_t>{2, 0}));
    const auto& nested = std::get<QCircuit>(nodes[3]);
    // The bare number 2 in the CONTROL list names the same qubit as q[2] would.
    EXPECT_EQ(nested.control_qubits(), (std::vector<size_t>{2, 1}));
    ASSERT_EQ(nested.operations.size(), 1u);
    // The inner DAGGER stays a circuit of its own inside the controlled one, so control and dagger
    // are held on different levels and are not merged.
    EXPECT_TRUE(std::get<QCircuit>(nested.operations[0]).is_dagger(0));
}

// The conditional nodes are held by shared_ptr, and the references taken below point into them, so
// nodes has to outlive them all. Branches after the first do not nest: they sit side by side in
// else_branches of the QIF node.
TEST(TarvikIRReader, QifAndQwhileBlocks) {
    auto nodes = read_nodes("QINIT 2\nCREG 4\nH q[0]\nQIF c[0], c[2]\nX q[1]\nQELSEIF c[1]\nY q[1]\nQELSEIF c[3]\n"
                            "QELSE\nZ q[1]\nQINIT 2\nQENDIF\n"
                            "QWHILE c[1], c[3]\nH q[0]\nMEASURE q[0],c[1]\nQIF c[0]\nQWHILE c[1]\nX q[0]\nQENDWHILE\n"
                            "QENDIF\nQENDWHILE\nQIF c[1], c, c[1] QENDIF");
    ASSERT_EQ(nodes.size(), 4u);
    // The first alternative of the variant is the gate, here from H q[0].
    EXPECT_EQ(nodes[0].index(), 0u);
    const auto& qif = *std::get<std::shared_ptr<QIFNode>>(nodes[1]);
    // The kind numbers seen here are 1 for QIF, 3 for QELSEIF and 2 for QELSE. They do not follow
    // the order in which the branches appear.
    EXPECT_EQ(qif.kind, 1);
    EXPECT_EQ(qif.cbits, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(qif.body.size(), 1u);
    ASSERT_EQ(qif.else_branches.size(), 3u);
    EXPECT_EQ(qif.else_branches[0].kind, 3);
    EXPECT_EQ(qif.else_branches[1].kind, 3);
    // A branch without statements is kept, with its condition, and does not vanish; otherwise the
    // QELSE would move up to index 1.
    EXPECT_TRUE(qif.else_branches[1].body.empty());
    EXPECT_EQ(qif.else_branches[2].kind, 2);
    EXPECT_TRUE(qif.else_branches[2].cbits.empty());
    // The QELSE body holds Z q[1] and a QINIT 2, yet counts one node: QINIT inside a block is
    // accepted and produces no node.
    EXPECT_EQ(qif.else_branches[2].body.size(), 1u);
    const auto& loop = *std::get<std::shared_ptr<QWhileNode>>(nodes[2]);
    EXPECT_EQ(loop.cbits, (std::vector<size_t>{1, 3}));
    ASSERT_EQ(loop.body.size(), 3u);
    const auto& inner_if = *std::get<std::shared_ptr<QIFNode>>(loop.body[2]);
    ASSERT_EQ(inner_if.body.size(), 1u);
    EXPECT_EQ(std::get<std::shared_ptr<QWhileNode>>(inner_if.body[0])->body.size(), 1u);
    // A bare c among indexed bits adds nothing, while the repeated c[1] is kept twice. A bare c as
    // the sole operand is an error instead, because no bit is then named.
    EXPECT_EQ(std::get<std::shared_ptr<QIFNode>>(nodes[3])->cbits, (std::vector<size_t>{1, 1}));
}

// Goes one step further than the node tests and checks the QProg that is built from the nodes.
TEST(TarvikIRReader, ProgramFromTextHasTheStatements) {
    QProg prog = VantrelCompiler::ir_to_qprog("QINIT 5\nCREG 1\nH q[1]");
    EXPECT_EQ(prog.qubits(), (std::vector<size_t>{1}));
    // The count follows the qubits in use and not QINIT: with q[1] alone it is 2, the index plus
    // one, although five were declared.
    EXPECT_EQ(prog.qubits_num(), 2u);
    QProg branches = VantrelCompiler::ir_to_qprog(
        "QINIT 1\nCREG 2\nQIF c[0]\nX q[0]\nQELSEIF c[1]\nY q[0]\nQELSE\nZ q[0]\nQENDIF\nQWHILE c[0]\nQENDWHILE");
    ASSERT_EQ(branches.ops.size(), 2u);
    const auto& qif = std::get<QProg>(branches.ops[0]);
    EXPECT_EQ(qif.kind, QProgKind::QIF);
    // QELSE takes an entry in conditions as well, though it has no bits to test, so QIF, QELSEIF
    // and QELSE make three.
    EXPECT_EQ(qif.branches->conditions.size(), 3u);
    const auto& loop = std::get<QProg>(branches.ops[1]);
    EXPECT_EQ(loop.kind, QProgKind::QWHILE);
    // The loop in the text is empty, yet its program has one op, so this size must not be read as
    // the number of statements in the loop.
    EXPECT_EQ(loop.ops.size(), 1u);
    EXPECT_TRUE(branches.control_flow);
}

// A statement without effect must warn and be skipped, not stop the reading: the H that follows
// the include on the same line still becomes the single node. Each warning carries the position
// where its statement starts.
TEST(TarvikIRReader, NoEffectStatementsWarn) {
    testing::internal::CaptureStderr();
    auto nodes = read_nodes("QINIT 1\nCREG 2\nc[1] = 2*PI\ninclude \"lib.ir\"; H q[0]");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning at line 3, column 1: the classical assignment has no effect; it is ignored.\n"
                   "Warning at line 4, column 1: include is not supported; nothing is included.\n");
    EXPECT_EQ(nodes.size(), 1u);
}

TEST(TarvikIRReader, EmptyTextsFilesAndFlag) {
    // No text at all, declarations with a remark, and a lone comment all yield zero nodes, and a
    // program without nodes is refused rather than returned empty.
    for (const char* text : {"", "QINIT 2\nCREG 2\n// nothing else\n", "/* only a comment */"}) {
        auto out = fail_of(text);
        EXPECT_EQ(out.what, "Constructed a empty QProg object.\n") << text;
    }
    const std::string missing = "/nonexistent/dir/prog.ir";
    try {
        VantrelCompiler::ir_file_to_qprog(missing);
        FAIL();
    } catch (const std::runtime_error& e) {
        // Only the path is looked for, so the rest of the message can change without breaking this
        // test.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    // The process id keeps test processes that run at the same time from writing to and removing
    // each other's file.
    const std::string path = testing::TempDir() + "tarvikir_reader_test_" + std::to_string(getpid()) + ".ir";
    {
        // The stream lives in its own scope so that its destructor flushes and closes the file
        // before the reader opens it.
        std::ofstream out(path);
        out << "QINIT 2\nCNOT q[0],q[1]\n";
    }
    EXPECT_EQ(VantrelCompiler::ir_file_to_qprog(path).ops.size(), 1u);
    std::remove(path.c_str());
    // Same construction as in read_nodes but with the last argument false, which must not change
    // the nodes or the qubit count.
    CompilerTarvikIR::IRQProgNodeCollector reader(std::make_shared<std::istringstream>("QINIT 1 H q[0]"),
                                                  std::make_shared<DebugCallTree>(), false);
    EXPECT_EQ(reader.parser->node_collector.get_nodes().size(), 1u);
    EXPECT_EQ(reader.parser->node_collector.get_qubits_size(), 1u);
}

TEST(TarvikIRReader, MalformedInputGivesTheExactErrors) {
    // Shared by the cases where a stray q starts a statement. This report goes both into the
    // exception and, unchanged, to standard error, but without a position.
    const std::string report_q = "Error:\n\t<Expected> TarvikIR Statement\n\t<Problem> The string is invalid tarvikir "
                                 "string.It's q\n\t<Result> Exit.\n";
    // The numbers after Expected(int) and got(int) are the enum values of the token kinds, so
    // inserting a kind in the enum shifts them. Order of checks matters too: the CR row has no
    // closing parenthesis but reports the equal qubits, since that check comes before the
    // parameter is complete. A block closer is matched against the innermost open block only, so
    // ENDCONTROL inside DAGGER is refused even though the keyword is valid.
    struct Case {
        std::string text;
        std::string what;
        // Empty when the error is thrown without being printed. Where there is a position, a bad
        // index points at the start of its expression (column 5 in "H q[-1]") but an oversized
        // condition bit at its bracket (column 11 in "QIF c[1],c[4254967297]"). A block left open
        // is reported at the end of the text, one column past the last character or at column 1
        // after a final newline.
        std::string err; // standard error, exactly
    } cases[] = {
        {"QINIT 3.0", "Expected 'Integer_Literal', got 'FloatLiteral'.\nExpected(int) '116', got(int) '117'.",
         positioned(1, 7, "Expected 'Integer_Literal', got 'FloatLiteral'.\nExpected(int) '116', got(int) '117'.")},
        {"QINIT -3", "QINIT total must not be negative.", positioned(1, 7, "QINIT total must not be negative.")},
        {"CREG -1", "CREG total must not be negative.", positioned(1, 6, "CREG total must not be negative.")},
        {"QINIT 99999999", "QINIT total 99999999 exceeds the supported maximum 65536.",
         positioned(1, 7, "QINIT total 99999999 exceeds the supported maximum 65536.")},
        {"QINIT 2\nH q[2]", "too little qubits is allocated", ""},
        {"QINIT 2\nH q[-1]", "An index must be non-negative and below 2^63; the expression gives -1.",
         positioned(2, 5, "An index must be non-negative and below 2^63; the expression gives -1.")},
        {"QINIT 2\nX q[0 - 1]", "An index must be non-negative and below 2^63; the expression gives -1.",
         positioned(2, 5, "An index must be non-negative and below 2^63; the expression gives -1.")},
        {"QINIT 2\nX q[2^64]", "An index must be non-negative and below 2^63; the expression gives 1.8446744073709552e+19.",
         positioned(2, 5, "An index must be non-negative and below 2^63; the expression gives 1.8446744073709552e+19.")},
        // Condition bits beyond CREG are read, but not beyond the largest register.
        {"QINIT 1\nCREG 2\nQIF c[1],c[4254967297]\nH q[0]\nQENDIF",
         "Condition bit c[4254967297] is beyond the supported maximum of 65536 classical bits.",
         positioned(3, 11, "Condition bit c[4254967297] is beyond the supported maximum of 65536 classical bits.")},
        {"QINIT 1\nCREG 2\nQWHILE c[65536]\nH q[0]\nQENDWHILE",
         "Condition bit c[65536] is beyond the supported maximum of 65536 classical bits.",
         positioned(3, 9, "Condition bit c[65536] is beyond the supported maximum of 65536 classical bits.")},
        {"QINIT 4\nH q[2.5]", "An index must be an integer; the expression gives 2.5.",
         positioned(2, 5, "An index must be an integer; the expression gives 2.5.")},
        {"QINIT 2\nX q[1/2]", "An index must be an integer; the expression gives 0.5.",
         positioned(2, 5, "An index must be an integer; the expression gives 0.5.")},
        {"QINIT 2\nCREG 2\nMEASURE q[0],c[3/2]", "An index must be an integer; the expression gives 1.5.",
         positioned(3, 16, "An index must be an integer; the expression gives 1.5.")},
        // A parameter the writer could not write back.
        {"QINIT 1\nRX q[0],(1e308*10)", "A gate parameter must be a finite number; the expression gives inf.",
         positioned(2, 10, "A gate parameter must be a finite number; the expression gives inf.")},
        {"QINIT 2\nU3 q[1],(1,0*(1e308*10),2)", "A gate parameter must be a finite number; the expression gives nan.",
         positioned(2, 12, "A gate parameter must be a finite number; the expression gives nan.")},
        {"QINIT 2\nCNOT q[1],q[1]",
         "parse_double_gate_without_parameter: qbit idxs of double gate should be different. Here, there are "
         "same.Exit.",
         ""},
        {"QINIT 2\nCR q[0],q[0],(0.5", "qbit idxs of double gate should be different. Here, there are same.Exit.", ""},
        {"QINIT 3\nTOFFOLI q[0],q[1],q[0]", "qbit idxs of triple gate should be different. Here, there are same.", ""},
        {"QINIT 2\nU3 q[0],(1,2)", "Expected ',', got ')'.\nExpected(int) '64', got(int) '59'.",
         positioned(2, 13, "Expected ',', got ')'.\nExpected(int) '64', got(int) '59'.")},
        {"QINIT 2\nCNOT q,q[1]", "Expected '[', got ','.\nExpected(int) '54', got(int) '64'.",
         positioned(2, 7, "Expected '[', got ','.\nExpected(int) '54', got(int) '64'.")},
        {"QINIT 2\nH q[0] q[1]", report_q, report_q},
        {"QINIT 2\nISWAPTHETA q[0],q[1],(1)",
         "BuildQProg | QProgNodeCollector | add_qgate |ISWAPTHETA is not supported by QGate. exit.\n", ""},
        {"QINIT 1\nENDDAGGER", "Unexpected 'ENDDAGGER': no open block ends here.",
         positioned(2, 1, "Unexpected 'ENDDAGGER': no open block ends here.")},
        {"QINIT 1\nH q[0] }", "Unexpected '}': no open block ends here.",
         positioned(2, 8, "Unexpected '}': no open block ends here.")},
        {"QINIT 1\nDAGGER\nH q[0]\n", "Error: IRQProgNodeCollectorParser::parse_dagger_statement.",
         positioned(4, 1, "Error: IRQProgNodeCollectorParser::parse_dagger_statement.")},
        {"QINIT 1\nDAGGER\nH q[0]\nENDCONTROL\nENDDAGGER", "Unexpected 'ENDCONTROL': no open block ends here.",
         positioned(4, 1, "Unexpected 'ENDCONTROL': no open block ends here.")},
        {"QINIT 1\nDAGGER {\nH q[0]\nQENDIF }", "Unexpected 'QENDIF': no open block ends here.",
         positioned(4, 1, "Unexpected 'QENDIF': no open block ends here.")},
        {"QINIT 1\nCONTROL 0\nH q[0]", "Expected 'ENDCONTROL', got 'EOF'.\nExpected(int) '178', got(int) '62'.",
         positioned(3, 7, "Expected 'ENDCONTROL', got 'EOF'.\nExpected(int) '178', got(int) '62'.")},
        {"QINIT 2\nCONTROL q[5]\nH q[0]\nENDCONTROL", "too little qubits is allocated", ""},
        {"QINIT 1\nCREG 1\nQIF c\nH q[0]\nQENDIF", "A condition must name at least one classical bit, as in c[0].",
         positioned(3, 5, "A condition must name at least one classical bit, as in c[0].")},
        {"QINIT 1\nCREG 1\nQWHILE c\nQENDWHILE", "A condition must name at least one classical bit, as in c[0].",
         positioned(3, 8, "A condition must name at least one classical bit, as in c[0].")},
        {"QINIT 1\nCREG 1\nQIF c[0]\nH q[0]\n", "Expected 'QENDIF', got 'EOF'.\nExpected(int) '182', got(int) '62'.",
         positioned(5, 1, "Expected 'QENDIF', got 'EOF'.\nExpected(int) '182', got(int) '62'.")},
        {"QINIT 1\nCREG 1\nQWHILE c[0]\nQELSE\nQENDWHILE", "Unexpected 'QELSE': no open block ends here.",
         positioned(4, 1, "Unexpected 'QELSE': no open block ends here.")},
        {"QINIT 1\nCREG 1\nQIF c[0]\nQENDWHILE\nQENDIF", "Unexpected 'QENDWHILE': no open block ends here.",
         positioned(4, 1, "Unexpected 'QENDWHILE': no open block ends here.")},
        {"QINIT 1\nCREG 1\nQIF c[0]\nQELSE\nQELSEIF c[0]\nQENDIF", "Unexpected 'QELSEIF': no open block ends here.",
         positioned(5, 1, "Unexpected 'QELSEIF': no open block ends here.")},
        {"QINIT 1\nCREG 1\nDAGGER\nQIF c[0]\nH q[0]\nQENDIF\nENDDAGGER",
         "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n", ""},
        {"QINIT 2\nCREG 3\nMEASURE q,c",
         "Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they are different.", ""},
        {"QINIT 1\nCREG 1\nMEASURE q[1],c[0]", "add_measure_literal too little qubits is allocated", ""},
        {"QINIT 1\nCREG 1\nMEASURE q[0],c[1]", "add_measure_literal too little cbits is allocated", ""},
        {"QINIT 1\nRESET q[0]\nH q[0]",
         "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
         "future.Now, it doesn't work.Exit.\n",
         "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
         "future.Now, it doesn't work.Exit.\n"},
        {"// i 0\nQINIT 1",
         "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is 124", ""},
        {"QINIT 1\nRX q[0],(1e999)", "Float literal out of range: 1e999",
         positioned(2, 10, "Float literal out of range: 1e999")},
        {"include 5", "Expected 'StringLiteral', got 'Integer_Literal'.\nExpected(int) '115', got(int) '116'.",
         positioned(1, 9, "Expected 'StringLiteral', got 'Integer_Literal'.\nExpected(int) '115', got(int) '116'.")},
        {"QINIT 1\nRX q[0],(foo)", "Error: <Pos>:IdentifierExpression getFP", ""},
        {"QINIT 1\nNOT q[0]",
         "Error:\n\t<Expected> TarvikIR Statement\n\t<Problem> The string is invalid tarvikir string.It's NOT\n\t<Result> "
         "Exit.\n",
         "Error:\n\t<Expected> TarvikIR Statement\n\t<Problem> The string is invalid tarvikir string.It's NOT\n\t<Result> "
         "Exit.\n"},
    };
    for (const auto& c : cases) {
        const Outcome out = fail_of(c.text);
        EXPECT_EQ(out.what, c.what) << c.text;
        EXPECT_EQ(out.err, c.err) << c.text;
        // rfind with start 0 is a test for a prefix. It ties the exception type to the output: a
        // line that begins with a position must come from a CompilerError, while printed reports
        // without one, such as that for RESET, must not.
        EXPECT_EQ(out.positioned, !c.err.empty() && c.err.rfind("Error at line", 0) == 0) << c.text;
    }
}

// Builds four kinds of nesting 400 levels deep: blocks, parentheses, minus signs and loops. Three
// of the texts are never closed, so the depth limit has to strike before the end of the text is
// reached; otherwise the message would be about a missing closer.
TEST(TarvikIRReader, DeepNestingIsRefused) {
    std::string blocks = "QINIT 1\n";
    for (int i = 0; i < 400; ++i) blocks += "DAGGER\n";
    std::string parens = "QINIT 1\nRX q[0],(" + std::string(400, '(') + "1";
    std::string signs = "QINIT 1\nRX q[0],(" + std::string(400, '-') + "1)";
    std::string loops = "QINIT 1\nCREG 1\n";
    for (int i = 0; i < 400; ++i) loops += "QWHILE c[0]\n";
    for (const auto& text : {blocks, parens, signs, loops}) {
        const Outcome out = fail_of(text);
        EXPECT_TRUE(out.positioned);
        // The limit itself is not spelled out here, so it can change as long as it stays below
        // 400.
        EXPECT_NE(out.what.find("levels are supported"), std::string::npos) << out.what;
    }
}

// The same stray character is treated differently by place: before QINIT it is printed and
// skipped, while later, at the start of a statement, its None token is refused. The 36 in the
// message is the character code of the dollar sign.
TEST(TarvikIRReader, NoneTokensIncludesAndOtherStarts) {
    testing::internal::CaptureStderr();
    auto skipped = read_nodes("$ QINIT 1\nH q[0]");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error at line 1, column 1: Unknown character '36'\n");
    EXPECT_EQ(skipped.size(), 1u);
    // Fills a token's text into the fixed report. Words such as PI and tarvikir have kinds of
    // their own and appear bare, while an unknown name appears as "Identifier (foo)".
    const auto report = [](const std::string& token) {
        return "Error:\n\t<Expected> TarvikIR Statement\n\t<Problem> The string is invalid tarvikir string.It's " +
               token + "\n\t<Result> Exit.\n";
    };
    EXPECT_EQ(fail_of("QINIT 1\n$ H q[0]").what, report("None"));
    EXPECT_EQ(fail_of("QINIT 1\nPI").what, report("PI"));
    EXPECT_EQ(fail_of("QINIT 1\n, H q[0]").what, report(","));
    EXPECT_EQ(fail_of("tarvikir 1.0").what, report("tarvikir"));
    EXPECT_EQ(fail_of("QINIT 1\nfoo q[0]").what, report("Identifier (foo)"));
    // After an include at the top level, QINIT is no longer taken as a declaration and is refused,
    // while CREG is still accepted there, as the reading below shows.
    EXPECT_EQ(fail_of("include \"a\";\nQINIT 2\nH q[0]").what, report("QINIT"));
    // Opened only now because fail_of captures standard error itself. The include warning is
    // collected to keep the test output quiet and is not checked.
    testing::internal::CaptureStderr();
    auto creg = read_nodes("QINIT 1\ninclude \"a\";\nCREG 2\nMEASURE q[0],c[1]");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(creg.size(), 1u);
}

TEST(TarvikIRReader, BlockStatementDispatchAndUnusedHelpers) {
    CompilerTarvikIR::TarvikIRTokenHelper helper;
    // Fills kind2string, so it has to run before the table is handed to the parser and the
    // scanner.
    helper.prepare_token_class();
    CompilerTarvikIR::IRQProgNodeCollectorParser parser(helper.kind2string, nullptr);
    parser.set_scanner(std::make_shared<CompilerTarvikIR::TarvikIRScanner>(
        std::make_shared<std::istringstream>("H 1 + 2"), helper.kind2string, nullptr));
    // The parser looks one token ahead, so two scans are needed after set_scanner before H is the
    // current token.
    parser.scan();
    parser.scan();
    EXPECT_TRUE(parser.try_parse_block_statement());
    // The dispatch accepted H without consuming it: the current token is unchanged, and the test
    // has to step over it by hand before the parameter.
    EXPECT_EQ(parser.current().kind, CompilerParser::Token::Kind::Kw_H);
    parser.scan();
    // The result is the largest finite double and not 3, the value of 1 + 2. The expression is
    // consumed all the same, which is why the next dispatch meets EOF.
    EXPECT_EQ(parser.parse_param(), 1.7976931348623157e308);
    try {
        parser.try_parse_block_statement();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Now, don't supprot:EOF Exit.\n");
    }
}

// Compares readings on four threads with one made beforehand on a single thread. Any state shared
// between readers, such as the gate defined by QGATE in this text, could show up as a different
// program or as an error text.
TEST(TarvikIRReader, ReadingsOnSeveralThreadsAreIndependent) {
    const std::string text = "QINIT 2\nCREG 2\nQGATE G a,b,(t)\nH a\nRX b,(1 - t)\nENDQGATE\nG q[0],q[1],(0.25)\n"
                             "QIF c[0]\nDAGGER { CNOT q[0],q[1] }\nQENDIF\nMEASURE q,c\n";
    const std::string expected = VantrelCompiler::ir_to_qprog(text).tarvikir();
    // Sized before the threads start and never resized, so each worker writes its own element and
    // no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < results.size(); ++t)
        workers.emplace_back([&, t] {
            // Nothing may escape a thread: failures are recorded as text.
            try {
                // The passes overwrite the same slot, so a wrong text from an early pass can be
                // replaced by a later one; an exception ends the loop and its message stays.
                for (int i = 0; i < 20; ++i) results[t] = VantrelCompiler::ir_to_qprog(text).tarvikir();
            } catch (const std::exception& e) {
                results[t] = e.what();
            }
        });
    // The join comes before the comparison because the workers write into results by reference
    // until they end.
    for (auto& w : workers) w.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}
