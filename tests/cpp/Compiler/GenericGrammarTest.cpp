/*
 * Drives single grammar rules of the statement parser with token lists written by hand, so no text
 * scanner is involved. parser_over loads the tokens and brings the first one into place, the test
 * calls one parse method, and the fields of the returned node are checked. Failing input goes
 * through error_of, which silences the output and hands back the message for comparison. The last
 * test leaves the parser out and sends hand-built statements through accept to two visitors.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Compiler/TarvikIRParser.h"
#include "TestHelpers.h"

using namespace compiler_test;
using namespace CompilerParser;

namespace {

std::shared_ptr<CompilerTarvikIR::IRQProgNodeCollectorParser> parser_over(std::vector<Token> tokens) {
    // The second argument, a call tree in the expression tests, may be null for the rules used
    // here.
    auto parser = std::make_shared<CompilerTarvikIR::IRQProgNodeCollectorParser>(kind_table(), nullptr);
    parser->set_scanner(std::make_shared<ListScanner>(std::move(tokens)));
    // The first scan does not yet make the first token current; the second does, and the parse
    // methods expect to start there.
    parser->scan();
    parser->scan();
    return parser;
}

// The value travels in the token's third field, so the text can stay empty.
Token num_tok(int64_t v) { return tok(K::IntegerLiteral, "", v); }
Token id(const char* name) { return tok(K::Identifier, name); }

std::string error_of(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Returned when f does not throw, so a comparison with an expected message fails and shows
    // why.
    std::string message = "<no exception>";
    try {
        f();
    } catch (const std::exception& e) {
        message = e.what();
    }
    // Both captures are ended after the catch, on the throwing path too, so that the next call can
    // start new ones.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return message;
}

struct CountingVisitor : DefaultInstVisitor {
    int barriers = 0;
    void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override { ++barriers; }
};

} // namespace

TEST(GenericGrammar, GateCallsWithModifiersArgumentsAndOperands) {
    // Spells inv @ pow(2) @ ctrl @ rz(1,) q[3], r; and so covers three modifiers in source order
    // and a trailing comma that adds no second parameter.
    auto p = parser_over({tok(K::InvModifier), tok(K::At), tok(K::PowModifier), tok(K::LParen), num_tok(2),
                          tok(K::RParen), tok(K::At), tok(K::CtrlModifier), tok(K::At), id("rz"), tok(K::LParen),
                          num_tok(1), tok(K::Comma), tok(K::RParen), id("q"), tok(K::LBracket), num_tok(3),
                          tok(K::RBracket), tok(K::Comma), id("r"), tok(K::Semicolon)});
    auto call = p->parseGateCallStatement();
    EXPECT_EQ(call->name, "rz");
    ASSERT_EQ(call->modifiers.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<InvGateModifier>(call->modifiers[0]));
    auto pow = std::dynamic_pointer_cast<PowGateModifier>(call->modifiers[1]);
    ASSERT_TRUE(pow);
    EXPECT_EQ(pow->exponent->getSInt(), 2);
    auto ctrl = std::dynamic_pointer_cast<CtrlGateModifier>(call->modifiers[2]);
    ASSERT_TRUE(ctrl);
    EXPECT_TRUE(ctrl->flag);
    // A ctrl without a bracketed number leaves count empty instead of storing 1.
    EXPECT_FALSE(ctrl->count);
    EXPECT_EQ(call->params.size(), 1u);
    ASSERT_EQ(call->operands.size(), 2u);
    EXPECT_EQ(call->operands[0]->index->getUInt(), 3u);
    // An operand without brackets has a null index, so check it before reading a value.
    EXPECT_FALSE(call->operands[1]->index);

    // gphase may stand without operands, whereas h without any is refused below.
    auto phase = parser_over({tok(K::GPhase), tok(K::Semicolon)})->parseGateCallStatement();
    EXPECT_EQ(phase->name, "gphase");
    EXPECT_TRUE(phase->operands.empty());
    EXPECT_EQ(error_of([] { parser_over({id("h"), tok(K::Semicolon)})->parseGateCallStatement(); }),
              "Expected gate operands");
    EXPECT_EQ(error_of([] {
                  parser_over({id("h"), tok(K::LBracket), num_tok(1), tok(K::RBracket)})->parseGateCallStatement();
              }),
              "Designator not yet supported for gate call statements");
    EXPECT_EQ(error_of([] { parser_over({id("h")})->parseGateModifier(); }), "Expected gate modifier");
}

TEST(GenericGrammar, AssignmentsMeasuresResetsAndBarriers) {
    auto a = parser_over({id("x"), tok(K::LBracket), num_tok(1), tok(K::RBracket), tok(K::PlusEquals), num_tok(4),
                          tok(K::Semicolon)})
                 ->parseAssignmentStatement();
    // The += form is stored as operator 1 with the bare right side, 4; plain assignment and the
    // measure arrow below use 0.
    EXPECT_EQ(a->op, 1);
    EXPECT_EQ(a->target->name, "x");
    EXPECT_EQ(a->value->getSInt(), 4);
    // A measurement with an arrow comes back as an assignment: c[1] is the target and the
    // measurement of q[0] is the value. That is why value->getUInt() gives 0, the qubit's index.
    auto m = std::dynamic_pointer_cast<AssignmentStatement>(
        parser_over({tok(K::MeasureKeyword), id("q"), tok(K::LBracket), num_tok(0), tok(K::RBracket), tok(K::Arrow),
                     id("c"), tok(K::LBracket), num_tok(1), tok(K::RBracket), tok(K::Semicolon)})
            ->parseMeasureStatement());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->op, 0);
    EXPECT_EQ(m->index->getUInt(), 1u);
    EXPECT_EQ(m->value->getUInt(), 0u);
    EXPECT_FALSE(m->value->getBool());
    auto r = parser_over({tok(K::ResetKeyword), id("q"), tok(K::Semicolon)})->parseResetStatement();
    EXPECT_EQ(r->operand->identifier, "q");
    EXPECT_TRUE(parser_over({tok(K::BarrierKeyword), tok(K::Semicolon)})->parseBarrierStatement()->operands.empty());
    // A trailing comma is accepted and adds no empty operand.
    EXPECT_EQ(parser_over({tok(K::BarrierKeyword), id("q"), tok(K::Comma), tok(K::Semicolon)})
                  ->parseBarrierStatement()
                  ->operands.size(),
              1u);
    EXPECT_EQ(error_of([] {
                  parser_over({id("x"), tok(K::LBracket), num_tok(1), tok(K::RBracket), tok(K::LBracket)})
                      ->parseAssignmentStatement();
              }),
              "Multidimensional indexing not supported yet.");
    EXPECT_EQ(error_of([] { parser_over({id("x"), tok(K::Equals), tok(K::LBracket)})->parseAssignmentStatement(); }),
              "Array expressions not supported yet");
    EXPECT_EQ(error_of([] { parser_over({id("x"), tok(K::Plus)})->parseAssignmentStatement(); }),
              "Expected assignment operator");
}

TEST(GenericGrammar, DefinitionsIfStatementsAndBlocks) {
    auto opaque = parser_over({tok(K::OpaqueKeyword), id("g"), id("a"), tok(K::Comma), id("b"), tok(K::Semicolon)})
                      ->parseOpaqueGateDefinition();
    EXPECT_TRUE(opaque->opaque);
    // Without a bracketed list params is still a valid object with no identifiers, so it can be
    // read without a null check.
    ASSERT_TRUE(opaque->params);
    EXPECT_TRUE(opaque->params->identifiers.empty());
    EXPECT_EQ(opaque->qubits->identifiers.size(), 2u);
    // Spells gate g(t) a { h a; barrier a; }, whose body holds two statements, a gate call and a
    // barrier.
    auto def = parser_over({tok(K::GateKeyword), id("g"), tok(K::LParen), id("t"), tok(K::RParen), id("a"),
                            tok(K::LBrace), id("h"), id("a"), tok(K::Semicolon), tok(K::BarrierKeyword), id("a"),
                            tok(K::Semicolon), tok(K::RBrace)})
                   ->parseGateDefinition();
    EXPECT_FALSE(def->opaque);
    EXPECT_EQ(def->body.size(), 2u);
    // A token that starts no quantum statement ends the body with an error.
    EXPECT_NE(error_of([] {
                  parser_over({tok(K::GateKeyword), id("g"), id("a"), tok(K::LBrace), num_tok(1)})
                      ->parseGateDefinition();
              }).find("Expected a gate call"),
              std::string::npos);
    auto v = parser_over({tok(K::VersionKeyword), tok(K::FloatLiteral), tok(K::Semicolon)})->parseVersionDeclaration();
    // The literal token was made without a value, so the version reads as 0.
    EXPECT_EQ(v->version, 0.0);

    auto parser = parser_over({tok(K::IfKeyword), tok(K::LParen), num_tok(1), tok(K::RParen), tok(K::LBrace),
                               tok(K::RBrace)});
    auto branch = parser->parseIfStatement();
    EXPECT_TRUE(branch->thenBody.empty());
    EXPECT_TRUE(branch->elseBody.empty());
    // The text includes the numeric token kinds 58 and 116, which shift if the kinds are
    // renumbered.
    EXPECT_EQ(error_of([] { parser_over({tok(K::IfKeyword), num_tok(1)})->parseIfStatement(); }),
              "Expected '(', got 'Integer_Literal'. after if keyword.\nExpected(int) '58', got(int) '116'.");
    EXPECT_NE(error_of([] { parser_over({tok(K::LBrace)})->parseBlockOrStatement(); }).find("Expected '}'"),
              std::string::npos);
    // A token that starts no declaration gives an empty result here, not an exception.
    EXPECT_FALSE(parser_over({id("x")})->parseDeclaration(true));
}

TEST(StatementTree, VisitorDispatch) {
    auto debug = std::make_shared<DebugInfo>();
    CountingVisitor visitor;
    std::vector<std::shared_ptr<Statement>> statements = {
        std::make_shared<BarrierStatement>(debug, std::vector<std::shared_ptr<GateOperand>>{}),
        std::make_shared<ResetStatement>(debug, nullptr),
        std::make_shared<VersionDeclaration>(debug, 3.0),
        std::make_shared<IfStatement>(debug, nullptr, std::vector<std::shared_ptr<Statement>>{},
                                      std::vector<std::shared_ptr<Statement>>{}),
        std::make_shared<GateDeclaration>(debug, "g", nullptr, nullptr,
                                          std::vector<std::shared_ptr<QuantumStatement>>{
                                              std::make_shared<BarrierStatement>(
                                                  debug, std::vector<std::shared_ptr<GateOperand>>{})},
                                          false),
    };
    for (auto& s : statements) s->accept(&visitor);
    // Two barriers exist, but the one inside the gate body is not counted: accept on a gate
    // declaration does not walk into its body with this visitor.
    EXPECT_EQ(visitor.barriers, 1);
    DefaultInstVisitor nothing;
    for (auto& s : statements) s->accept(&nothing);
    // accept needs a shared_ptr that owns the statement, and an object on the stack has none,
    // hence bad_weak_ptr.
    ResetStatement on_stack(debug, nullptr);
    EXPECT_THROW(on_stack.accept(&visitor), std::bad_weak_ptr);
}
