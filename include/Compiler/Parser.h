#pragma once
// The parser base of the IR reader: a stack of scanner states, each with a
// window of three tokens (previous, current, next), the token operations every
// grammar is written with, the expression grammar, and the virtual parse
// operations that the two parsers implement.
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/DebugCallTree.h"
#include "Compiler/Scanner.h"
#include "Compiler/Statement/Expression.h"
#include "Compiler/Statement/Statement.h"
#include "Compiler/Token.h"

namespace CompilerParser {

class Parser {
public:
    struct ScannerState {
        std::shared_ptr<Scanner> scanner;
        Token previous;
        Token current;
        Token next;
        std::optional<std::string> sourceName;
    };

    // Deepest nesting of parentheses, prefix signs, expression trees and
    // statement blocks that a reading accepts; deeper input is refused with a
    // positioned error instead of exhausting the stack.
    static constexpr std::size_t max_nesting_depth = 200;
    // Tallest expression tree accepted. A chain such as 1+1+...+1 nests its
    // nodes without nesting the grammar; evaluation walks it recursively.
    static constexpr std::size_t max_expression_depth = 1000;

    Parser(std::shared_ptr<const Token::KindTable> kindNames, std::shared_ptr<DebugCallTree> callTree);
    virtual ~Parser() = default;

    virtual std::shared_ptr<VersionDeclaration> parseVersionDeclaration() = 0;
    virtual std::vector<std::shared_ptr<Statement>> parseProgram() = 0;
    virtual std::shared_ptr<Statement> parseStatement() = 0;
    virtual std::shared_ptr<QuantumStatement> parseQuantumStatement() = 0;
    virtual void parseInclude() = 0;
    virtual std::shared_ptr<AssignmentStatement> parseAssignmentStatement() = 0;
    virtual std::shared_ptr<Statement> parseMeasureStatement() = 0;
    virtual std::shared_ptr<ResetStatement> parseResetStatement() = 0;
    virtual std::shared_ptr<BarrierStatement> parseBarrierStatement() = 0;
    virtual std::shared_ptr<Statement> parseDeclaration(bool) = 0;
    virtual std::shared_ptr<GateDeclaration> parseGateDefinition() = 0;
    virtual std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() = 0;
    virtual std::shared_ptr<GateCallStatement> parseGateCallStatement() = 0;
    virtual std::shared_ptr<GateModifier> parseGateModifier() = 0;
    virtual std::shared_ptr<GateOperand> parseGateOperand() = 0;
    virtual std::shared_ptr<DeclarationExpression> parseDeclarationExpression() { return nullptr; }
    virtual std::shared_ptr<MeasureExpression> parseMeasureExpression() { return nullptr; }
    virtual std::shared_ptr<IdentifierList> parseIdentifierList() = 0;
    virtual std::shared_ptr<Expression> parseTypeDesignator() = 0;
    virtual std::shared_ptr<IfStatement> parseIfStatement() = 0;
    virtual std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() = 0;

    void set_scanner(std::shared_ptr<Scanner> scanner);
    bool scan();
    Token current() const;
    Token expect(const Token::Kind& kind, const std::optional<std::string>& message = std::nullopt);
    [[noreturn]] void error(const Token& token, const std::string& message);
    std::shared_ptr<DebugInfo> makeDebugInfo(const Token& token);

    std::shared_ptr<Expression> parseExpression();
    std::shared_ptr<Expression> comparison();
    std::shared_ptr<Expression> term();
    std::shared_ptr<Expression> factor();
    std::shared_ptr<Expression> exponentiation();

protected:
    // Counts one level of nesting for its lifetime; refuses the level beyond
    // max_nesting_depth with a positioned error at the current token.
    class NestingGuard {
    public:
        explicit NestingGuard(Parser& parser);
        ~NestingGuard() { --parser_.nesting_depth_; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;

    private:
        Parser& parser_;
    };

    // Refuses a tree taller than max_expression_depth; returns it otherwise.
    std::shared_ptr<Expression> checked(std::shared_ptr<Expression> expression);

    std::deque<ScannerState> scanner_states_;
    std::shared_ptr<DebugInfo> include_position_;
    std::shared_ptr<const Token::KindTable> kind2string_;
    std::shared_ptr<DebugCallTree> parser_call_tree_;
    std::size_t nesting_depth_ = 0;
};

// Evaluates the parameter texts of custom gate bodies: the expression grammar
// over a scanner of its own; every statement-level operation is empty.
class TarvikIRExpressionParser : public Parser {
public:
    TarvikIRExpressionParser(std::shared_ptr<const Token::KindTable> kindNames, std::shared_ptr<DebugCallTree> callTree);

    std::shared_ptr<VersionDeclaration> parseVersionDeclaration() override { return nullptr; }
    std::vector<std::shared_ptr<Statement>> parseProgram() override { return {}; }
    std::shared_ptr<Statement> parseStatement() override { return nullptr; }
    std::shared_ptr<QuantumStatement> parseQuantumStatement() override { return nullptr; }
    void parseInclude() override {}
    std::shared_ptr<AssignmentStatement> parseAssignmentStatement() override { return nullptr; }
    std::shared_ptr<Statement> parseMeasureStatement() override { return nullptr; }
    std::shared_ptr<ResetStatement> parseResetStatement() override { return nullptr; }
    std::shared_ptr<BarrierStatement> parseBarrierStatement() override { return nullptr; }
    std::shared_ptr<Statement> parseDeclaration(bool) override { return nullptr; }
    std::shared_ptr<GateDeclaration> parseGateDefinition() override { return nullptr; }
    std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() override { return nullptr; }
    std::shared_ptr<GateCallStatement> parseGateCallStatement() override { return nullptr; }
    std::shared_ptr<GateModifier> parseGateModifier() override { return nullptr; }
    std::shared_ptr<GateOperand> parseGateOperand() override { return nullptr; }
    std::shared_ptr<IdentifierList> parseIdentifierList() override { return nullptr; }
    std::shared_ptr<Expression> parseTypeDesignator() override { return nullptr; }
    std::shared_ptr<IfStatement> parseIfStatement() override { return nullptr; }
    std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() override { return {}; }

    void set_scanner(std::shared_ptr<Scanner> scanner);

    std::shared_ptr<Expression> parseExpression() { return Parser::parseExpression(); }
    std::shared_ptr<Expression> comparison() { return Parser::comparison(); }
    std::shared_ptr<Expression> term() { return Parser::term(); }
    std::shared_ptr<Expression> factor() { return Parser::factor(); }
    std::shared_ptr<Expression> exponentiation() { return Parser::exponentiation(); }

    // Reads the whole text as one expression: the expression must be followed
    // by the end of the text, else a positioned error names the first token
    // left over.
    std::shared_ptr<Expression> parseWholeExpression();

    std::shared_ptr<Scanner> scanner;
    std::shared_ptr<const Token::KindTable> kind_names;
};

} // namespace CompilerParser
