// The general statement grammar of the parser library: statement trees for
// versions, assignments, measurements, resets, barriers, gate definitions,
// gate calls with modifiers and if statements. TarvikIR text does not use it.
#include "Compiler/TarvikIRParser.h"

namespace CompilerTarvikIR {

using namespace CompilerParser;
using K = Token::Kind;

// Consumes no token and returns null, so a caller that loops over statements has to notice for
// itself that the position has not moved.
std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseDeclaration(bool) { return nullptr; }

// The version has to arrive as a float literal token; an integer literal is rejected by expect.
std::shared_ptr<VersionDeclaration> IRQProgNodeCollectorParser::parseVersionDeclaration() {
    const Token t = expect(K::VersionKeyword);
    const Token f = expect(K::FloatLiteral);
    expect(K::Semicolon);
    return std::make_shared<VersionDeclaration>(makeDebugInfo(t), f.floatValue);
}

std::shared_ptr<Expression> IRQProgNodeCollectorParser::parseTypeDesignator() {
    expect(K::LBracket);
    auto e = parseExpression();
    expect(K::RBracket);
    return e;
}

// The index stays null for a bare name such as q and is set for q[2]. Only one index is read: the
// second bracket of q[0][1] is left for the calling statement, which accepts only its own
// separators there and reports an error.
std::shared_ptr<GateOperand> IRQProgNodeCollectorParser::parseGateOperand() {
    const Token t = expect(K::Identifier);
    auto operand = std::make_shared<GateOperand>();
    operand->identifier = t.text;
    if (current().kind == K::LBracket) {
        scan();
        operand->index = parseExpression();
        expect(K::RBracket);
    }
    return operand;
}

// Needs at least one name, and another after each comma, so neither an empty list nor a trailing
// comma passes. That is why empty parentheses in a gate definition are an error, while leaving the
// parentheses out is fine.
std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parseIdentifierList() {
    std::vector<std::shared_ptr<IdentifierExpression>> names;
    names.push_back(std::make_shared<IdentifierExpression>(expect(K::Identifier).text));
    while (current().kind == K::Comma) {
        scan();
        names.push_back(std::make_shared<IdentifierExpression>(expect(K::Identifier).text));
    }
    return std::make_shared<IdentifierList>(std::move(names));
}

std::shared_ptr<MeasureExpression> IRQProgNodeCollectorParser::parseMeasureExpression() {
    expect(K::MeasureKeyword);
    return std::make_shared<MeasureExpression>(parseGateOperand());
}

// A measurement is accepted only as the entire right-hand side. It is tested for here because the
// expression grammar has no case for the measure keyword, so it cannot stand inside a larger
// expression.
std::shared_ptr<DeclarationExpression> IRQProgNodeCollectorParser::parseDeclarationExpression() {
    std::shared_ptr<Expression> e;
    if (current().kind == K::MeasureKeyword)
        e = parseMeasureExpression();
    else if (current().kind == K::LBracket)
        error(current(), "Array expressions not supported yet");
    else
        e = parseExpression();
    return std::make_shared<DeclarationExpression>(e);
}

// Reads a target with at most one index, an operator and a value. For a[1] += 2; the result holds
// the target a, the index 1, operator code 1 and the value 2; without brackets the index stays
// null.
std::shared_ptr<AssignmentStatement> IRQProgNodeCollectorParser::parseAssignmentStatement() {
    const Token t = expect(K::Identifier);
    auto target = std::make_shared<IdentifierExpression>(t.text);
    std::shared_ptr<Expression> index;
    if (current().kind == K::LBracket) {
        scan();
        index = parseExpression();
        expect(K::RBracket);
    }
    // Tested before the operator, so that a[0][1] gets this message and not the one about a
    // missing assignment operator.
    if (current().kind == K::LBracket) error(current(), "Multidimensional indexing not supported yet.");
    int32_t op;
    // The codes are part of the statement tree, and parseMeasureStatement writes 0 for plain
    // assignment directly, so renumbering has to cover that place as well. The default branch
    // leaves op unset, which works only because error throws.
    switch (current().kind) {
    case K::Equals: op = 0; break;
    case K::PlusEquals: op = 1; break;
    case K::MinusEquals: op = 2; break;
    case K::AsteriskEquals: op = 3; break;
    case K::SlashEquals: op = 4; break;
    case K::AmpersandEquals: op = 5; break;
    case K::PipeEquals: op = 6; break;
    case K::TildeEquals: op = 7; break;
    case K::CaretEquals: op = 8; break;
    case K::LeftShiftEquals: op = 9; break;
    case K::RightShiftEquals: op = 10; break;
    case K::PercentEquals: op = 11; break;
    case K::DoubleAsteriskEquals: op = 12; break;
    default: error(current(), "Expected assignment operator");
    }
    // The operator is consumed only now, since the switch above reads it as the current token.
    scan();
    auto value = parseDeclarationExpression();
    expect(K::Semicolon);
    return std::make_shared<AssignmentStatement>(makeDebugInfo(t), op, target, index, value);
}

// The arrow form is stored as a plain assignment: measure q[0] -> c[0]; gives the same tree as
// c[0] = measure q[0]; with operator code 0 and the measurement wrapped in a
// DeclarationExpression. Code that handles assignments therefore covers both spellings. Only the
// debug position differs, pointing at the measure keyword here.
std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseMeasureStatement() {
    const Token t = expect(K::MeasureKeyword);
    auto operand = parseGateOperand();
    expect(K::Arrow);
    auto target = std::make_shared<IdentifierExpression>(expect(K::Identifier).text);
    std::shared_ptr<Expression> index;
    if (current().kind == K::LBracket) {
        scan();
        index = parseExpression();
        expect(K::RBracket);
    }
    expect(K::Semicolon);
    auto value = std::make_shared<DeclarationExpression>(std::make_shared<MeasureExpression>(operand));
    return std::make_shared<AssignmentStatement>(makeDebugInfo(t), 0, target, index, value);
}

std::shared_ptr<ResetStatement> IRQProgNodeCollectorParser::parseResetStatement() {
    const Token t = expect(K::ResetKeyword);
    auto operand = parseGateOperand();
    expect(K::Semicolon);
    return std::make_shared<ResetStatement>(makeDebugInfo(t), operand);
}

std::shared_ptr<BarrierStatement> IRQProgNodeCollectorParser::parseBarrierStatement() {
    const Token t = expect(K::BarrierKeyword);
    std::vector<std::shared_ptr<GateOperand>> operands;
    for (;;) {
        // Testing for the semicolon first lets a barrier without operands through, which gives an
        // empty list.
        if (current().kind == K::Semicolon) {
            expect(K::Semicolon);
            break;
        }
        operands.push_back(parseGateOperand());
        if (current().kind != K::Semicolon) expect(K::Comma);
    }
    return std::make_shared<BarrierStatement>(makeDebugInfo(t), std::move(operands));
}

// Reads one modifier without the @ behind it, which parseGateCallStatement consumes. The kind is
// copied first because scan replaces the current token.
std::shared_ptr<GateModifier> IRQProgNodeCollectorParser::parseGateModifier() {
    const K kind = current().kind;
    if (kind == K::InvModifier) {
        scan();
        return std::make_shared<InvGateModifier>();
    }
    if (kind == K::PowModifier) {
        scan();
        expect(K::LParen);
        auto e = parseExpression();
        expect(K::RParen);
        return std::make_shared<PowGateModifier>(e);
    }
    if (kind == K::CtrlModifier || kind == K::NegCtrlModifier) {
        // Both control forms share one node type and differ only in this flag. The count stays
        // null when no parentheses follow, which keeps an omitted count distinct from an explicit
        // 1.
        const bool flag = kind == K::CtrlModifier;
        scan();
        std::shared_ptr<Expression> count;
        if (current().kind == K::LParen) {
            scan();
            count = parseExpression();
            expect(K::RParen);
        }
        return std::make_shared<CtrlGateModifier>(flag, count);
    }
    error(current(), "Expected gate modifier");
}

// Reads modifiers, name, parameters and operands in that order. For g(0.5) q[0], q[1]; this yields
// no modifiers, the name g, one parameter and two operands. The first token is kept for the debug
// position, so a modified call is located at its first modifier.
std::shared_ptr<GateCallStatement> IRQProgNodeCollectorParser::parseGateCallStatement() {
    const Token t0 = current();
    std::vector<std::shared_ptr<GateModifier>> modifiers;
    auto is_modifier = [](K k) {
        return k == K::InvModifier || k == K::PowModifier || k == K::CtrlModifier || k == K::NegCtrlModifier;
    };
    while (is_modifier(current().kind)) {
        modifiers.push_back(parseGateModifier());
        expect(K::At);
    }
    std::string name;
    bool global_phase = false;
    // These two names have token kinds of their own, so expecting an identifier would reject them;
    // the name is filled in as text instead.
    if (current().kind == K::GPhase) {
        scan();
        name = "gphase";
        global_phase = true;
    } else if (current().kind == K::GateNameS) {
        scan();
        name = "s";
    } else {
        name = expect(K::Identifier).text;
    }
    std::vector<std::shared_ptr<Expression>> params;
    if (current().kind == K::LParen) {
        scan();
        // Empty parentheses give an empty list. Text that ends before the closing parenthesis
        // cannot keep the loop running, because parseExpression or the expected comma fails at the
        // end of input.
        while (current().kind != K::RParen) {
            params.push_back(parseExpression());
            if (current().kind != K::RParen) expect(K::Comma);
        }
        expect(K::RParen);
    }
    if (current().kind == K::LBracket) error(current(), "Designator not yet supported for gate call statements");
    std::vector<std::shared_ptr<GateOperand>> operands;
    while (current().kind != K::Semicolon) {
        operands.push_back(parseGateOperand());
        if (current().kind != K::Semicolon) expect(K::Comma);
    }
    // Only a global phase may act on no operand. The test runs before the semicolon is consumed,
    // so the error is placed at that semicolon.
    if (!global_phase && operands.empty()) error(current(), "Expected gate operands");
    expect(K::Semicolon);
    return std::make_shared<GateCallStatement>(makeDebugInfo(t0), name, std::move(modifiers), std::move(params),
                                               std::move(operands));
}

// Same header as parseGateDefinition, but ended by a semicolon in place of a body. The final true
// marks the declaration as opaque, which tells it apart from a gate defined with an empty body.
std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseOpaqueGateDefinition() {
    const Token t = expect(K::OpaqueKeyword);
    const Token n = expect(K::Identifier);
    std::shared_ptr<IdentifierList> params;
    if (current().kind == K::LParen) {
        scan();
        params = parseIdentifierList();
        expect(K::RParen);
    } else {
        // An empty list rather than null, so readers of the declaration need no separate case for
        // a gate without parameters.
        params = std::make_shared<IdentifierList>();
    }
    auto qubits = parseIdentifierList();
    expect(K::Semicolon);
    return std::make_shared<GateDeclaration>(makeDebugInfo(t), n.text, params, qubits,
                                             std::vector<std::shared_ptr<QuantumStatement>>{}, true);
}

std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseGateDefinition() {
    // The guard uses the same counter as exponentiation, so nested statements and the parentheses
    // inside them count towards one limit.
    NestingGuard guard(*this);
    const Token t = expect(K::GateKeyword);
    const Token n = expect(K::Identifier);
    std::shared_ptr<IdentifierList> params;
    if (current().kind == K::LParen) {
        scan();
        params = parseIdentifierList();
        expect(K::RParen);
    } else {
        params = std::make_shared<IdentifierList>();
    }
    auto qubits = parseIdentifierList();
    expect(K::LBrace);
    std::vector<std::shared_ptr<QuantumStatement>> body;
    for (;;) {
        if (current().kind == K::RBrace) {
            expect(K::RBrace);
            break;
        }
        auto statement = parseQuantumStatement();
        // A token that starts no quantum statement would be offered again for
        // ever; the body ends with an error there instead.
        if (!statement) error(current(), "Expected a gate call, reset or barrier in the gate body, got " +
                                             current().toString(kind_names) + ".");
        body.push_back(statement);
    }
    return std::make_shared<GateDeclaration>(makeDebugInfo(t), n.text, params, qubits, std::move(body), false);
}

// Returns a list in both forms: a lone statement gives one element, and an empty pair of braces
// gives none.
std::vector<std::shared_ptr<Statement>> IRQProgNodeCollectorParser::parseBlockOrStatement() {
    NestingGuard guard(*this);
    if (current().kind != K::LBrace) {
        const Token before = current();
        auto statement = parseStatement();
        // parseStatement may return without consuming anything. Comparing the position as well as
        // the kind is needed because two equal tokens can follow each other: in ;; the kind stays
        // the same while the column moves on.
        if (before.kind == current().kind && before.startLine == current().startLine &&
            before.startCol == current().startCol)
            error(current(), "Expected a statement, got " + current().toString(kind_names) + ".");
        return {statement};
    }
    scan();
    std::vector<std::shared_ptr<Statement>> statements;
    for (;;) {
        // The end of input is sent to expect as well, which fails there and reports the missing
        // closing brace instead of handing the token to parseStatement.
        if (current().kind == K::Eof || current().kind == K::RBrace) {
            expect(K::RBrace);
            break;
        }
        const Token before = current();
        statements.push_back(parseStatement());
        if (before.kind == current().kind && before.startLine == current().startLine &&
            before.startCol == current().startCol)
            error(current(), "Unexpected " + current().toString(kind_names) + " inside the block.");
    }
    return statements;
}

// An else goes to the nearest if, because an inner call looks for one before it returns to the
// outer call. Without an else the list stays empty, just as it does for an else with empty braces.
std::shared_ptr<IfStatement> IRQProgNodeCollectorParser::parseIfStatement() {
    NestingGuard guard(*this);
    const Token t = expect(K::IfKeyword);
    expect(K::LParen, std::string("after if keyword."));
    auto condition = parseExpression();
    expect(K::RParen, std::string("after if condition."));
    auto then_body = parseBlockOrStatement();
    std::vector<std::shared_ptr<Statement>> else_body;
    if (current().kind == K::ElseKeyword) {
        expect(K::ElseKeyword);
        else_body = parseBlockOrStatement();
    }
    return std::make_shared<IfStatement>(makeDebugInfo(t), condition, std::move(then_body), std::move(else_body));
}

} // namespace CompilerTarvikIR
