/*
 * Provides the token handling and the expression grammar that concrete parsers build on. scan
 * moves tokens through a window of previous, current and next on top of a stack of scanners, and
 * expect either consumes the wanted token or throws through error. Expressions descend from
 * parseExpression through comparison, term and factor to exponentiation, which returns to the top
 * for parentheses and function arguments. set_scanner has to be called before tokens are read, and
 * the window must be filled before the grammar starts.
 */
#include "Compiler/Parser.h"

#include <iostream>
#include <stdexcept>

namespace CompilerParser {

using K = Token::Kind;

Parser::Parser(std::shared_ptr<const Token::KindTable> kindNames, std::shared_ptr<DebugCallTree> callTree)
    : kind2string_(std::move(kindNames)), parser_call_tree_(std::move(callTree)) {}

// The count rises only after the test: a constructor that throws gets no destructor call, so an
// earlier increment would remain.
Parser::NestingGuard::NestingGuard(Parser& parser) : parser_(parser) {
    if (parser_.nesting_depth_ >= max_nesting_depth)
        parser_.error(parser_.current(),
                      "Nesting is too deep: at most " + std::to_string(max_nesting_depth) + " levels are supported.");
    ++parser_.nesting_depth_;
}

// Complements NestingGuard, which counts recursive calls only. A long chain such as 1+1+1 is built
// in a loop without recursion, yet its tree gains a level with each operator, so the depth has to
// be tested on the finished node.
std::shared_ptr<Expression> Parser::checked(std::shared_ptr<Expression> expression) {
    if (expression->depth() > max_expression_depth)
        error(current(), "Expression is too deeply nested: at most " + std::to_string(max_expression_depth) +
                             " levels are supported.");
    return expression;
}

// The new scanner goes on top of the stack and hides the one below until it reaches its end. Its
// window starts empty: the first scan loads the first token into next, and the second moves it to
// current.
void Parser::set_scanner(std::shared_ptr<Scanner> scanner) {
    ScannerState state;
    state.scanner = std::move(scanner);
    scanner_states_.push_back(std::move(state));
}

bool Parser::scan() {
    if (scanner_states_.empty()) throw std::runtime_error("No scanner available");
    auto& state = scanner_states_.back();
    state.previous = state.current;
    state.current = state.next;
    state.next = state.scanner ? state.scanner->next() : Token{};
    // An inner scanner that ends is removed, and the outer one continues with the window it had
    // kept. The bottom scanner stays, so its end token remains visible to the grammar. The
    // reference state is invalid after the pop and must not be used there.
    if (state.current.kind == K::Eof && scanner_states_.size() > 1) {
        scanner_states_.pop_back();
        if (include_position_) include_position_ = include_position_->parent;
        return true;
    }
    return false;
}

Token Parser::current() const {
    if (scanner_states_.empty()) throw std::runtime_error("No scanner available");
    return scanner_states_.back().current;
}

Token Parser::expect(const Token::Kind& kind, const std::optional<std::string>& message) {
    // A copy, because scan overwrites the window and the caller still needs the text or value of
    // the consumed token.
    Token token = current();
    if (token.kind == kind) {
        scan();
        return token;
    }
    const std::string got = Token::kindToString(token.kind, kind2string_);
    const std::string expected = Token::kindToString(kind, kind2string_);
    std::string text = "Expected '" + expected + "', got '" + got + "'.";
    if (message) text += " " + *message;
    text += "\nExpected(int) '" + std::to_string(kind_number(kind)) + "', got(int) '" +
            std::to_string(kind_number(token.kind)) + "'.";
    error(token, text);
}

// Does not return. Functions such as expect and exponentiation rely on this where they end without
// a return value.
void Parser::error(const Token& token, const std::string& message) {
    write_positioned_error(token.startLine, token.startCol, message);
    throw CompilerError(message, makeDebugInfo(token));
}

std::shared_ptr<DebugInfo> Parser::makeDebugInfo(const Token& token) {
    std::string file = "<input>";
    if (!scanner_states_.empty() && scanner_states_.back().sourceName) file = *scanner_states_.back().sourceName;
    return std::make_shared<DebugInfo>(DebugInfo{token.startLine, token.startCol, file, include_position_});
}

// ---- Expression grammar

std::shared_ptr<Expression> Parser::parseExpression() {
    std::shared_ptr<Expression> result;
    const K kind = current().kind;
    // A sign at the start covers the whole following term, so -a*b becomes -(a*b), while in -a+b
    // the loop below adds b to the negated a.
    if (kind == K::Minus || kind == K::ExclamationPoint || kind == K::Tilde) {
        scan();
        auto operand = term();
        const UnaryOperator op = kind == K::Minus ? Negate : kind == K::ExclamationPoint ? LogicalNot : BitNot;
        result = checked(std::make_shared<UnaryExpression>(operand, op));
    } else {
        result = comparison();
    }
    while (current().kind == K::Plus || current().kind == K::Minus) {
        const BinaryOperator op = current().kind == K::Plus ? Add : Sub;
        scan();
        auto right = comparison();
        result = checked(std::make_shared<BinaryExpression>(op, result, right));
    }
    return result;
}

// Sits below addition in the descent and so binds tighter: 1 + 2 < 3 is read as 1 + (2 < 3).
std::shared_ptr<Expression> Parser::comparison() {
    auto result = term();
    for (;;) {
        BinaryOperator op;
        switch (current().kind) {
        case K::EqualsEquals: op = Equal; break;
        case K::NotEquals: op = NotEqual; break;
        case K::LessThan: op = Less; break;
        case K::LessThanEquals: op = LessEqual; break;
        case K::GreaterThan: op = Greater; break;
        case K::GreaterThanEquals: op = GreaterEqual; break;
        default: return result;
        }
        scan();
        auto right = term();
        result = checked(std::make_shared<BinaryExpression>(op, result, right));
    }
}

std::shared_ptr<Expression> Parser::term() {
    auto result = factor();
    while (current().kind == K::Asterisk || current().kind == K::Slash) {
        const BinaryOperator op = current().kind == K::Asterisk ? Mul : Div;
        scan();
        auto right = factor();
        result = checked(std::make_shared<BinaryExpression>(op, result, right));
    }
    return result;
}

std::shared_ptr<Expression> Parser::factor() {
    auto result = exponentiation();
    // The loop groups from the left, so 2^3^2 is built as (2^3)^2.
    while (current().kind == K::Caret) {
        scan();
        auto right = exponentiation();
        result = checked(std::make_shared<BinaryExpression>(Power, result, right));
    }
    return result;
}

std::shared_ptr<Expression> Parser::exponentiation() {
    // Every recursion of the grammar (parentheses, signs, function arguments)
    // passes through here.
    NestingGuard guard(*this);
    const Token token = current();
    switch (token.kind) {
    case K::True:
        scan();
        return std::make_shared<Constant>(Constant::Value{true}, false, false, true);
    case K::False:
        scan();
        return std::make_shared<Constant>(Constant::Value{false}, false, false, true);
    case K::LParen: {
        scan();
        auto inner = parseExpression();
        expect(K::RParen);
        return inner;
    }
    // Here the minus takes just the next operand: in c*-a^b the power applies to the negated a,
    // whereas parseExpression negates all of a^b when the minus comes first.
    case K::Minus: {
        scan();
        auto operand = exponentiation();
        return checked(std::make_shared<UnaryExpression>(operand, Negate));
    }
    case K::Identifier:
        scan();
        return std::make_shared<IdentifierExpression>(token.text);
    case K::IntegerLiteral:
        scan();
        return std::make_shared<Constant>(Constant::Value{token.intValue}, token.isNegative, false, false);
    case K::FloatLiteral:
        scan();
        return std::make_shared<Constant>(Constant::Value{token.floatValue}, true, true, false);
    case K::Sin:
    case K::Cos:
    case K::Tan:
    case K::Exp:
    case K::Ln:
    case K::Sqrt: {
        // Relies on these token kinds and the matching UnaryOperator values running in the same
        // order, 114 apart. A new function needs its place in both enumerations.
        const auto op = static_cast<UnaryOperator>(kind_number(token.kind) - 114);
        scan();
        expect(K::LParen);
        auto argument = parseExpression();
        expect(K::RParen);
        return checked(std::make_shared<UnaryExpression>(argument, op));
    }
    case K::Kw_PI:
        scan();
        return std::make_shared<Constant>(Constant::Value{3.14159265359}, true, true, false);
    default:
        error(token, "Expected expression, got " + token.toString(kind2string_) + ".");
    }
}

// ---- Expression parser for custom gate parameter texts

TarvikIRExpressionParser::TarvikIRExpressionParser(std::shared_ptr<const Token::KindTable> kindNames,
                                                   std::shared_ptr<DebugCallTree> callTree)
    : Parser(kindNames, std::move(callTree)), kind_names(kindNames) {}

void TarvikIRExpressionParser::set_scanner(std::shared_ptr<Scanner> s) {
    // The grammar reads through the scanner stack of the base class, so storing the pointer here
    // is not enough; without the base call current would throw.
    scanner = s;
    Parser::set_scanner(std::move(s));
}

std::shared_ptr<Expression> TarvikIRExpressionParser::parseWholeExpression() {
    // The first token of the text reaches "current" after the window fills.
    // Every scan consumes input or reaches the end, so this loop ends.
    while (current().kind == K::None) scan();
    auto expression = parseExpression();
    // Requires the text to be used up, so 1 2 is an error and does not quietly evaluate to 1.
    if (current().kind != K::Eof)
        error(current(), "Unexpected " + current().toString(kind_names) + " after the parameter expression.");
    return expression;
}

} // namespace CompilerParser
