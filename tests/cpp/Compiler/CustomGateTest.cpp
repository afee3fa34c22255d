/*
 * Feeds short TarvikIR programs with custom gate definitions to the parser and checks what it
 * collects. Calling a custom gate puts its expanded body straight into the node list, with the
 * formal qubits and parameters replaced by the call's arguments, so the tests look at ordinary
 * gates. One helper returns those gates, the other the error text of a program that must be
 * refused. Both capture console output, as expanding a call can print a trace.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using namespace Vantrel3;
using CompilerParser::CompilerError;

namespace {

// The reader's constructor does the parsing, so the nodes are ready right after it. A node that is
// not a plain gate makes std::get throw, so programs with loops need their own reader.
std::vector<QGate> read_gates(const std::string& text, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    std::vector<QGate> gates;
    try {
        CompilerTarvikIR::IRQProgNodeCollector reader(std::make_shared<std::istringstream>(text),
                                                      std::make_shared<DebugCallTree>(), true);
        for (auto& node : reader.parser->node_collector.get_nodes()) gates.push_back(std::get<QGate>(node));
    } catch (...) {
        // GoogleTest allows one stdout capture at a time, so this one must end before the
        // exception goes on, or the next capture would abort the run.
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return gates;
}

// Returns the message of a refused program. positioned is set to true for a CompilerError and
// otherwise left untouched, so the caller must start it at false.
std::string error_of(const std::string& text, bool* positioned = nullptr) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string message = "<no exception>";
    try {
        VantrelCompiler::ir_to_qprog(text);
    } catch (const CompilerError& e) {
        message = e.what();
        if (positioned) *positioned = true;
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return message;
}

} // namespace

TEST(CustomGates, DefinitionAndCall) {
    const std::string def = "QINIT 3\nQGATE G a,b,(t)\nH a\nRX b,(t*2)\nENDQGATE\n";
    for (const std::string call : {"G q[1],q[0],(0.5)", "G q[1],q[0] (0.5)"}) {
        auto gates = read_gates(def + call);
        // Here a is qubit 1, b is qubit 0 and t is 0.5, giving H on 1 and RX on 0 with 0.5 * 2 =
        // 1. The comma before the call's parameter list is optional.
        ASSERT_EQ(gates.size(), 2u) << call;
        EXPECT_EQ(gates[0].gate_type(), GateType::H);
        EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{1}));
        EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{0}));
        EXPECT_DOUBLE_EQ(gates[1].parameters()[0], 1.0);
    }
    // The comma before the parameter names may be left out.
    EXPECT_EQ(read_gates("QINIT 2\nQGATE G a,b (t)\nCP a,b,(t)\nENDQGATE\nG q[0],q[1],(0.3)").size(), 1u);
    // A bare register hands every qubit over.
    EXPECT_EQ(read_gates("QINIT 3\nQGATE G x,y,z\nTOFFOLI x,y,z\nENDQGATE\nG q").size(), 1u);
    // Two calls: nothing of the first resolution remains.
    auto twice = read_gates(def + "G q[0],q[1],(1)\nG q[2],q[0],(2)");
    ASSERT_EQ(twice.size(), 4u);
    EXPECT_EQ(twice[2].target_qubits(), (std::vector<size_t>{2}));
    EXPECT_DOUBLE_EQ(twice[3].parameters()[0], 4.0);
}

// Arguments act as values, not as loose text: t^2 with -0.5 gives 0.25 and 1 - t gives 1.5. The PI
// case expects exactly half of 3.14159265359; half of a full-precision pi would differ by far more
// than the 4 units in the last place that EXPECT_DOUBLE_EQ allows.
TEST(CustomGates, ParameterTextsKeepTheirMeaning) {
    struct Case {
        const char* body;
        const char* call;
        double value;
    } cases[] = {
        {"(1-t)", "(0.25)", 0.75},          {"(1 - t)", "(-0.5)", 1.5},       {"(t^2)", "(-0.5)", 0.25},
        {"(-t)", "(-0.5)", 0.5},           {"(2*t)", "(-3)", -6},           {"(1.2345678901234)", "(0)", 1.2345678901234},
        {"(t)", "(0.1)", 0.1},             {"(t*1e-3)", "(2)", 0.002},      {"(PI/t)", "(2)", 1.570796326795},
    };
    for (const auto& c : cases) {
        auto gates = read_gates(std::string("QINIT 1\nQGATE G a,(t)\nRZ a,") + c.body + "\nENDQGATE\nG q[0]," + c.call);
        ASSERT_EQ(gates.size(), 1u) << c.body;
        EXPECT_DOUBLE_EQ(gates[0].parameters()[0], c.value) << c.body << " with " << c.call;
    }
    // Names are replaced whole, never inside longer names or inserted values.
    auto whole = read_gates("QINIT 1\nQGATE G x,(a,ab)\nRZ x,(ab+a)\nENDQGATE\nG q[0],(2,5)");
    EXPECT_DOUBLE_EQ(whole[0].parameters()[0], 7.0);
    // The value can also be written as 1e-05, which contains the parameter's own name e; replacing
    // inside it would break the number.
    auto exponent = read_gates("QINIT 1\nQGATE G x,(e)\nRZ x,(e*2)\nENDQGATE\nG q[0],(0.00001)");
    EXPECT_DOUBLE_EQ(exponent[0].parameters()[0], 0.00002);
}

TEST(CustomGates, NestedDefinitionsExpandInPlace) {
    std::string printed;
    auto gates = read_gates("QINIT 2\nQGATE F a,b,(theta)\nH a\nRX b,(theta*2)\nENDQGATE\n"
                            "QGATE G x,y,(p)\nF y,x,(p)\nCNOT x,y\nENDQGATE\nG q[0],q[1],(0.5)",
                            &printed);
    // G passes y and x to F in swapped order, so F's a is qubit 1 and its b is qubit 0: H on 1, RX
    // on 0 with 0.5 * 2 = 1, then G's own CNOT.
    ASSERT_EQ(gates.size(), 3u);
    EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{1}));
    EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{0}));
    EXPECT_EQ(gates[2].gate_type(), GateType::CNOT);
    EXPECT_EQ(printed, "Custom Gate: F\nQbit Params: a=1\nQbit Params: b=0\nGate Params: theta=0.5\n\nGate Operations: "
                       "\n\tH 1,\nGate Operations: \n\tRX 0,1,\n");
}

TEST(CustomGates, CallInsideLoopBodyJoinsTheBody) {
    CompilerTarvikIR::IRQProgNodeCollector reader(
        std::make_shared<std::istringstream>("QINIT 2\nCREG 1\nQGATE G a,b\nH a\nX b\nCNOT a,b\nENDQGATE\n"
                                             "QWHILE c[0]\nG q[0],q[1]\nQENDWHILE"),
        std::make_shared<DebugCallTree>(), true);
    auto& nodes = reader.parser->node_collector.get_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    // The loop is the single top-level node, and the three expanded gates land in its body, just
    // as if they had been written there.
    EXPECT_EQ(std::get<std::shared_ptr<QWhileNode>>(nodes[0])->body.size(), 3u);
}

TEST(CustomGates, LaterDefinitionReplacesEarlier) {
    auto gates = read_gates("QINIT 1\nQGATE G a\nH a\nENDQGATE\nQGATE G a\nX a\nY a\nENDQGATE\nG q[0]");
    // Two gates, X and Y: the first body is dropped, not extended.
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0].gate_type(), GateType::X);
}

// Messages are compared in full. sx and H are refused differently: sx reads as an identifier and
// reaches the conflict check, while H is a token of its own and fails where a name is expected. A
// body uses the definition of an inner gate that is current at the call, so redefining F to call
// G, which calls F, makes a cycle.
TEST(CustomGates, RefusedDefinitionsAndCalls) {
    const std::string G2 = "QINIT 3\nQGATE G a,b\nCNOT a,b\nENDQGATE\n";
    const std::string G1p = "QINIT 3\nQGATE G a,(t)\nRX a,(t)\nENDQGATE\n";
    struct Case {
        std::string text;
        std::string message;
        bool positioned;
    } cases[] = {
        {"QGATE sx a\nH a\nENDQGATE",
         "IRQProgNodeCollectorParser | parse_custom_gate_definition | sx (i.e. Custom gate) conflict with built-in "
         "gates supported by TarvikIR.\n",
         false},
        {"QGATE H a\nH a\nENDQGATE", "Expected 'Identifier', got 'H'.\nExpected(int) '113', got(int) '137'.", true},
        {"QINIT 2\nQGATE G a,b\nCRX a,b,(1)\nENDQGATE",
         "IRQProgNodeCollectorParser | parse_custom_gate_operations | CRX is not a built-in gate or an existed QGATE "
         "supported by TarvikIR.\n",
         false},
        {"QINIT 2\nQGATE G a\nH a\n",
         "IRQProgNodeCollectorParser | parse_custom_gate_operations |  is not a built-in gate or an existed QGATE "
         "supported by TarvikIR.\n",
         true},
        {"QINIT 2\nQGATE G a\nH b\nENDQGATE", "IRQProgNodeCollectorParser | parse_custom_gate_operations | b is not a "
                                              "qubit parameter of G.",
         true},
        {"QINIT 2\nQGATE G a,(t)\nRX a,(t\n",
         "IRQProgNodeCollectorParser | parse_identifier_list_of_gate_params | the input ends inside a parameter list "
         "of G.",
         true},
        {G2 + "G q[0]",
         "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Qubit parameter count of G (i.e. Custom "
         "gate) mismatch.\n",
         false},
        {G2 + "G q",
         "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Qubit parameter count of G (i.e. Custom "
         "gate) mismatch.\n",
         false},
        {"QINIT 2\nQGATE G a,b\nH a\nENDQGATE\nG q[0],q[2]", "too little qubits is allocated", false},
        {G2 + "G q,q,q", "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Qubit parameter count of G "
                         "(i.e. Custom gate) mismatch.\n", false},
        {G1p + "G q[0]",
         "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Gate parameter count of G (i.e. Custom "
         "gate) mismatch.\n",
         false},
        {"QINIT 1\nQGATE G a,(s,t)\nU2 a,(s,t)\nENDQGATE\nG q[0],(1 2)",
         "Expected ',', got 'Integer_Literal'.\nExpected(int) '64', got(int) '116'.", true},
        {G2 + "G q[1],q[1]",
         "parse_double_gate_without_parameter: qbit idxs of double gate should be different. Here, there are "
         "same.Exit.",
         false},
        {"QINIT 3\nQGATE G x,y,z\nTOFFOLI x,y,z\nENDQGATE\nG q[0],q[1],q[1]",
         "qbit idxs of triple gate should be different. Here, there are same.", false},
        {"QINIT 1\nQGATE G a,(t)\nRX a,(t t)\nENDQGATE\nG q[0],(1)",
         "Unexpected ( after the parameter expression.", true},
        {"QINIT 1\nQGATE G a,(t)\nRX a,(phi)\nENDQGATE\nG q[0],(1)", "Error: <Pos>:IdentifierExpression getFP", false},
        // A gate that ends up calling itself stops with an error instead of expanding for ever.
        {"QINIT 1\nQGATE F a\nH a\nENDQGATE\nQGATE G a\nF a\nENDQGATE\nQGATE F a\nG a\nENDQGATE\nF q[0]",
         "IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | F (i.e. Custom gate) calls itself.", true},
    };
    for (const auto& c : cases) {
        bool positioned = false;
        EXPECT_EQ(error_of(c.text, &positioned), c.message) << c.text;
        EXPECT_EQ(positioned, c.positioned) << c.text;
    }
}

TEST(CustomGates, ExpansionIsBounded) {
    // Each level doubles the gate count; 2^25 gates would exhaust memory.
    std::string text = "QINIT 1\nQGATE G0 a\nH a\nENDQGATE\n";
    // G1 calls G0 twice, G2 calls G1 twice and so on, so G25 stands for 2^25 = 33,554,432 gates.
    for (int i = 1; i <= 25; ++i)
        text += "QGATE G" + std::to_string(i) + " a\nG" + std::to_string(i - 1) + " a\nG" + std::to_string(i - 1) +
                " a\nENDQGATE\n";
    text += "G25 q[0]\n";
    // The parser is assembled by hand, because the limit has to be lowered before parsing starts.
    CompilerTarvikIR::TarvikIRTokenHelper helper;
    helper.prepare_token_class();
    auto parser = std::make_shared<CompilerTarvikIR::IRQProgNodeCollectorParser>(helper.kind2string, nullptr);
    parser->custom_gate_expansion_limit = 1000;
    parser->set_scanner(std::make_shared<CompilerTarvikIR::TarvikIRScanner>(std::make_shared<std::istringstream>(text),
                                                                           helper.kind2string, nullptr));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string message;
    size_t line = 0;
    try {
        parser->parseProgram();
    } catch (const CompilerError& e) {
        message = e.what();
        line = e.position()->line;
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // The error names the outermost call, not the inner one at which the count ran over.
    EXPECT_EQ(message, "IRQProgNodeCollectorParser | G25 expands to more than 1000 gates and inner calls.");
    EXPECT_EQ(line, 105u);
    // The limit counts inner calls along with gates, and the nodes collected before the stop must
    // stay within it.
    EXPECT_LE(parser->node_collector.get_nodes().size(), 1000u);
}
