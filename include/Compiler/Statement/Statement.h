/*
 * Models each parsed statement form as its own node class, with const fields set once in the
 * constructor and child nodes held by shared pointers. A caller that holds only a Statement goes
 * through accept(), whose counterpart in InstVisitor is a visit method taking the concrete type,
 * so no casts are needed. Gate modifiers form a separate hierarchy without accept() and are
 * reached through the gate call that holds them. The constructors store what they get without
 * checking it, so counts, null pointers and ranges are the concern of whoever builds or reads the
 * tree.
 */
#pragma once
// Statement trees of the general statement grammar and their visitor. The
// TarvikIR reader does not build them; they are the parser library's public
// statement model, walked through accept() and an InstVisitor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Compiler/Statement/Expression.h"
#include "Compiler/Token.h"

namespace CompilerParser {

// Declared ahead because the dependency is circular: accept() names the visitor, and the visitor's
// methods name the statement classes.
class InstVisitor;

class Statement {
public:
    // Inside the initializer the name debugInfo means the parameter, which is empty after the
    // move. The derived constructors reuse field names in the same way, so code added to a
    // constructor body must read this->field, not the moved-from parameter.
    explicit Statement(std::shared_ptr<DebugInfo> debugInfo) : debugInfo(std::move(debugInfo)) {}
    virtual ~Statement() = default;
    virtual void accept(InstVisitor* visitor) = 0;

    // The const fixes the pointer, not the object behind it; a DebugInfo shared by several nodes
    // stays common to them all.
    const std::shared_ptr<DebugInfo> debugInfo;
};

// Marks the statements that may stand in a gate body. It leaves accept() pure, so it cannot be
// instantiated itself.
class QuantumStatement : public Statement {
public:
    using Statement::Statement;
};

// The virtual destructor also makes the type polymorphic, so a reader of a modifier list can tell
// the kinds apart with a dynamic cast.
class GateModifier : public std::enable_shared_from_this<GateModifier> {
public:
    virtual ~GateModifier() = default;
};

class InvGateModifier : public GateModifier, public std::enable_shared_from_this<InvGateModifier> {};

class PowGateModifier : public GateModifier, public std::enable_shared_from_this<PowGateModifier> {
public:
    // The exponent stays an unevaluated expression, and the getter chosen decides the result: a
    // constant 0.5 reads as 0.5 through getFP() but truncates to 0 through getSInt().
    explicit PowGateModifier(std::shared_ptr<Expression> exponent) : exponent(std::move(exponent)) {}
    const std::shared_ptr<Expression> exponent;
};

class CtrlGateModifier : public GateModifier, public std::enable_shared_from_this<CtrlGateModifier> {
public:
    CtrlGateModifier(bool flag, std::shared_ptr<Expression> count) : flag(flag), count(std::move(count)) {}
    const bool flag;
    const std::shared_ptr<Expression> count;
};

class GateDeclaration : public Statement, public std::enable_shared_from_this<GateDeclaration> {
public:
    GateDeclaration(std::shared_ptr<DebugInfo> debugInfo, std::string name, std::shared_ptr<IdentifierList> params,
                    std::shared_ptr<IdentifierList> qubits, std::vector<std::shared_ptr<QuantumStatement>> body,
                    bool opaque)
        : Statement(std::move(debugInfo)), name(std::move(name)), params(std::move(params)),
          qubits(std::move(qubits)), body(std::move(body)), opaque(opaque) {}
    void accept(InstVisitor* visitor) override;

    const std::string name;
    const std::shared_ptr<IdentifierList> params;
    const std::shared_ptr<IdentifierList> qubits;
    // The element type admits gate calls, barriers and resets, but rejects assignments, if
    // statements and nested gate declarations at compile time.
    const std::vector<std::shared_ptr<QuantumStatement>> body;
    // Held independently of body: an empty body does not by itself imply that this is set.
    const bool opaque;
};

class VersionDeclaration : public Statement, public std::enable_shared_from_this<VersionDeclaration> {
public:
    VersionDeclaration(std::shared_ptr<DebugInfo> debugInfo, double version)
        : Statement(std::move(debugInfo)), version(version) {}
    void accept(InstVisitor* visitor) override;

    // Being a double, it cannot keep trailing zeros: 2.10 and 2.1 give the same value.
    const double version;
};

class GateCallStatement : public QuantumStatement, public std::enable_shared_from_this<GateCallStatement> {
public:
    GateCallStatement(std::shared_ptr<DebugInfo> debugInfo, std::string name,
                      std::vector<std::shared_ptr<GateModifier>> modifiers,
                      std::vector<std::shared_ptr<Expression>> params,
                      std::vector<std::shared_ptr<GateOperand>> operands)
        : QuantumStatement(std::move(debugInfo)), name(std::move(name)), modifiers(std::move(modifiers)),
          params(std::move(params)), operands(std::move(operands)) {}
    void accept(InstVisitor* visitor) override;

    // Plain text, not a link to a GateDeclaration; matching a call to its definition is a separate
    // lookup by name.
    const std::string name;
    const std::vector<std::shared_ptr<GateModifier>> modifiers;
    const std::vector<std::shared_ptr<Expression>> params;
    const std::vector<std::shared_ptr<GateOperand>> operands;
};

class AssignmentStatement : public Statement, public std::enable_shared_from_this<AssignmentStatement> {
public:
    AssignmentStatement(std::shared_ptr<DebugInfo> debugInfo, int32_t op, std::shared_ptr<IdentifierExpression> target,
                        std::shared_ptr<Expression> index, std::shared_ptr<DeclarationExpression> value)
        : Statement(std::move(debugInfo)), op(op), target(std::move(target)), index(std::move(index)),
          value(std::move(value)) {}
    void accept(InstVisitor* visitor) override;

    // A bare integer rather than an enum, so the compiler does not check that it is a known
    // operator.
    const int32_t op;
    const std::shared_ptr<IdentifierExpression> target;
    const std::shared_ptr<Expression> index;
    const std::shared_ptr<DeclarationExpression> value;
};

class BarrierStatement : public QuantumStatement, public std::enable_shared_from_this<BarrierStatement> {
public:
    BarrierStatement(std::shared_ptr<DebugInfo> debugInfo, std::vector<std::shared_ptr<GateOperand>> operands)
        : QuantumStatement(std::move(debugInfo)), operands(std::move(operands)) {}
    void accept(InstVisitor* visitor) override;

    const std::vector<std::shared_ptr<GateOperand>> operands;
};

class ResetStatement : public QuantumStatement, public std::enable_shared_from_this<ResetStatement> {
public:
    ResetStatement(std::shared_ptr<DebugInfo> debugInfo, std::shared_ptr<GateOperand> operand)
        : QuantumStatement(std::move(debugInfo)), operand(std::move(operand)) {}
    void accept(InstVisitor* visitor) override;

    const std::shared_ptr<GateOperand> operand;
};

class IfStatement : public Statement, public std::enable_shared_from_this<IfStatement> {
public:
    IfStatement(std::shared_ptr<DebugInfo> debugInfo, std::shared_ptr<Expression> condition,
                std::vector<std::shared_ptr<Statement>> thenBody, std::vector<std::shared_ptr<Statement>> elseBody)
        : Statement(std::move(debugInfo)), condition(std::move(condition)), thenBody(std::move(thenBody)),
          elseBody(std::move(elseBody)) {}
    void accept(InstVisitor* visitor) override;

    const std::shared_ptr<Expression> condition;
    const std::vector<std::shared_ptr<Statement>> thenBody;
    // An empty vector stands both for a missing else and for an else with no statements; the node
    // cannot tell them apart.
    const std::vector<std::shared_ptr<Statement>> elseBody;
};

// Nodes arrive as shared pointers by value, so a visitor may keep one beyond the call. Every
// method is pure: adding one breaks each concrete visitor until it is implemented there.
class InstVisitor {
public:
    virtual ~InstVisitor() = default;
    virtual void visitGateStatement(std::shared_ptr<GateDeclaration> statement) = 0;
    virtual void visitVersionDeclaration(std::shared_ptr<VersionDeclaration> statement) = 0;
    virtual void visitGateCallStatement(std::shared_ptr<GateCallStatement> statement) = 0;
    virtual void visitAssignmentStatement(std::shared_ptr<AssignmentStatement> statement) = 0;
    virtual void visitBarrierStatement(std::shared_ptr<BarrierStatement> statement) = 0;
    virtual void visitResetStatement(std::shared_ptr<ResetStatement> statement) = 0;
    virtual void visitIfStatement(std::shared_ptr<IfStatement> statement) = 0;
};

// Base for visitors that care about a few statement kinds and override just those. A new method in
// InstVisitor needs an empty override here too, or this class turns abstract. The empty bodies do
// not walk into gate or if bodies.
class DefaultInstVisitor : public InstVisitor {
public:
    void visitGateStatement(std::shared_ptr<GateDeclaration>) override {}
    void visitVersionDeclaration(std::shared_ptr<VersionDeclaration>) override {}
    void visitGateCallStatement(std::shared_ptr<GateCallStatement>) override {}
    void visitAssignmentStatement(std::shared_ptr<AssignmentStatement>) override {}
    void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override {}
    void visitResetStatement(std::shared_ptr<ResetStatement>) override {}
    void visitIfStatement(std::shared_ptr<IfStatement>) override {}
};

} // namespace CompilerParser
