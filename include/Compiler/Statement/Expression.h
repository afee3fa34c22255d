#pragma once
// Expression trees of the IR reader: immutable nodes held by shared pointers,
// evaluated on demand as floating, truth, signed or unsigned values. Each form
// has its own rules per operator (division by zero, logical operators), so the
// forms are not derived from one another.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace CompilerParser {

class Expression {
public:
    virtual ~Expression() = default;
    virtual std::string getName() = 0;
    virtual double getFP() const = 0;
    virtual bool getBool() const = 0;
    virtual int64_t getSInt() const = 0;
    virtual uint64_t getUInt() const = 0;

    // Height of the tree below and including this node. Parsers cap it, so
    // evaluation and destruction (both recursive) stay within the stack.
    std::size_t depth() const { return depth_; }

protected:
    explicit Expression(std::size_t depth = 1) : depth_(depth) {}

private:
    std::size_t depth_;
};

enum BinaryOperator : int32_t {
    Power = 0,
    Add = 1,
    Sub = 2,
    Mul = 3,
    Div = 4,
    Mod = 5,
    ShiftLeft = 6,
    ShiftRight = 7,
    Less = 8,
    LessEqual = 9,
    Greater = 10,
    GreaterEqual = 11,
    Equal = 12,
    NotEqual = 13,
    BitAnd = 14,
    BitXor = 15,
    BitOr = 16,
    LogicalAnd = 17,
    LogicalOr = 18,
};

enum UnaryOperator : int32_t {
    BitNot = 0,
    LogicalNot = 1,
    Negate = 2,
    Sin = 4,
    Cos = 5,
    Tan = 6,
    Exp = 7,
    Ln = 8,
    Sqrt = 9,
};

class Constant : public Expression {
public:
    using Value = std::variant<int64_t, double, bool>;

    Constant(Value value, bool isSigned, bool isFP, bool isBool)
        : value(value), isSigned(isSigned), isFP(isFP), isBool(isBool) {}

    std::string getName() override { return "Constant"; }
    double getFP() const override;
    bool getBool() const override;
    int64_t getSInt() const override;
    uint64_t getUInt() const override;
    virtual double asFP() const;

    const Value value;
    const bool isSigned;
    const bool isFP;
    const bool isBool;
};

class BinaryExpression : public Expression, public std::enable_shared_from_this<BinaryExpression> {
public:
    BinaryExpression(BinaryOperator op, std::shared_ptr<Expression> left, std::shared_ptr<Expression> right);

    std::string getName() override { return "BinaryExpr"; }
    double getFP() const override;
    bool getBool() const override;
    int64_t getSInt() const override;
    uint64_t getUInt() const override;

    const BinaryOperator op;
    const std::shared_ptr<Expression> left;
    const std::shared_ptr<Expression> right;
};

class UnaryExpression : public Expression, public std::enable_shared_from_this<UnaryExpression> {
public:
    UnaryExpression(std::shared_ptr<Expression> operand, UnaryOperator op);

    std::string getName() override { return "UnaryExpr"; }
    double getFP() const override;
    bool getBool() const override;
    int64_t getSInt() const override;
    uint64_t getUInt() const override;

    const std::shared_ptr<Expression> operand;
    const UnaryOperator op;
};

class IdentifierExpression : public Expression, public std::enable_shared_from_this<IdentifierExpression> {
public:
    explicit IdentifierExpression(std::string name) : name(std::move(name)) {}

    std::string getName() override { return "IdentifierExpr (" + name + ")"; }
    double getFP() const override;
    bool getBool() const override;
    int64_t getSInt() const override;
    uint64_t getUInt() const override;

    const std::string name;
};

class IdentifierList : public Expression, public std::enable_shared_from_this<IdentifierList> {
public:
    explicit IdentifierList(std::vector<std::shared_ptr<IdentifierExpression>> identifiers = {})
        : identifiers(std::move(identifiers)) {}

    std::string getName() override { return "IdentifierList"; }
    double getFP() const override;
    bool getBool() const override;
    int64_t getSInt() const override;
    uint64_t getUInt() const override;

    const std::vector<std::shared_ptr<IdentifierExpression>> identifiers;
};

// A qubit or register operand: a name and an optional index expression.
struct GateOperand {
    std::string identifier;
    std::shared_ptr<Expression> index;
};

class MeasureExpression : public Expression, public std::enable_shared_from_this<MeasureExpression> {
public:
    explicit MeasureExpression(std::shared_ptr<GateOperand> operand);

    std::string getName() override { return operand ? operand->identifier : std::string(); }
    double getFP() const override;
    bool getBool() const override { return false; }
    int64_t getSInt() const override;
    uint64_t getUInt() const override;

    const std::shared_ptr<GateOperand> operand;
};

class DeclarationExpression {
public:
    explicit DeclarationExpression(std::shared_ptr<Expression> expression) : expression(std::move(expression)) {}
    virtual double getFP() const;
    virtual bool getBool() const;
    virtual int64_t getSInt() const;
    virtual uint64_t getUInt() const;
    virtual ~DeclarationExpression() = default;

    const std::shared_ptr<Expression> expression;
};

// Conversions used by every getter: truncation toward zero, saturating at the
// ends of the integer range; NaN converts to 0.
int64_t fp_to_sint(double value);
uint64_t fp_to_uint(double value);

} // namespace CompilerParser
