/*
 * Evaluates expression trees on demand. A getter asks its child nodes for their values and
 * combines them, so the getter called, rather than the type of the operands, usually decides the
 * arithmetic: 7 / 2 is 3.5 through getFP() and 3 through getSInt(). Some operators switch getter
 * on the way down, such as Mod, which works on integers even for a floating-point result. Results
 * are not stored, so each call walks the tree again. Operations without a meaning in the requested
 * type throw std::runtime_error.
 */
#include "Compiler/Statement/Expression.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace CompilerParser {

namespace {

// The messages come in pairs that differ only in the trailing newline. Of the division pair,
// getSInt() throws kDivZeroSigned, while getFP() and getUInt() throw kDivZero, so code that
// compares the text must expect both.
const char* const kInvalid = "Statement | The expression is not valid or not be supported. Exit. \n";
const char* const kInvalidFP = "Statement | The expression is not valid or not be supported. Exit. ";
const char* const kDivZeroSigned = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
const char* const kDivZero = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";

// Marked noreturn so that getters may end with this call instead of a return value.
[[noreturn]] void invalid() { throw std::runtime_error(kInvalid); }

// Wrapping signed arithmetic without undefined behaviour.
int64_t wrap_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// Also used for negation as wrap_sub(0, x), where the smallest 64-bit value maps to itself.
int64_t wrap_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// The count is reduced modulo 64, because shifting by 64 or more is undefined: 64 shifts by 0 and
// -1 shifts by 63. Going through unsigned also lets negative values be shifted.
int64_t shift_left(int64_t a, int64_t count) { return static_cast<int64_t>(static_cast<uint64_t>(a) << (count & 63)); }
// Shifts the signed value, so the sign is kept: -8 shifted by 1 is -4.
int64_t shift_right(int64_t a, int64_t count) { return a >> (count & 63); }

// Arguments outside a function's domain do not throw. Ln or Sqrt of -1 gives NaN, which the
// integer getters then turn into 0.
double apply_function(UnaryOperator op, double x) {
    switch (op) {
    case Sin: return std::sin(x);
    case Cos: return std::cos(x);
    case Tan: return std::tan(x);
    case Exp: return std::exp(x);
    case Ln: return std::log(x);
    case Sqrt: return std::sqrt(x);
    default: invalid();
    }
}

// Relies on the functions being contiguous in the enum from Sin to Sqrt. A new function has to lie
// in that range and also get a case in apply_function().
bool is_function(UnaryOperator op) { return op >= Sin && op <= Sqrt; }

// Called while the base class is initialised, before the operand pointers are moved into the
// members. A null operand is thus refused at construction, and the binary and unary getters can
// dereference their operands without a test.
std::size_t checked_depth(const std::shared_ptr<Expression>& child) {
    if (!child) throw std::invalid_argument("CompilerParser | expression node without operand");
    return child->depth();
}

} // namespace

// Truncates toward zero, so -2.7 gives -2, and clamps at the ends of the range, because casting a
// double that does not fit is undefined.
int64_t fp_to_sint(double value) {
    // NaN has to be handled first, since it compares false with both bounds and would reach the
    // cast.
    if (std::isnan(value)) return 0;
    // The bound is 2^63, which a double holds exactly; the largest int64_t is one less and has no
    // exact double. Hence >= rather than >.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

uint64_t fp_to_uint(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    // Values in the upper half do not fit the signed conversion, so 2^63 is subtracted first and
    // put back as the top bit.
    if (value >= 9223372036854775808.0)
        return static_cast<uint64_t>(static_cast<int64_t>(value - 9223372036854775808.0)) | (uint64_t{1} << 63);
    // Negative values wrap instead of becoming 0: -1.0 gives 18446744073709551615.
    return static_cast<uint64_t>(fp_to_sint(value));
}

// ---- Constant

double Constant::getFP() const {
    // The flags must agree with the alternative stored in value, because std::get throws
    // std::bad_variant_access on a mismatch.
    if (isFP) return std::get<double>(value);
    return static_cast<double>(std::get<int64_t>(value));
}

bool Constant::getBool() const {
    // Tested before isFP, so a constant flagged as bool is read as bool whatever its other flags
    // are.
    if (isBool) return std::get<bool>(value);
    if (isFP) return std::get<double>(value) != 0.0;
    return std::get<int64_t>(value) != 0;
}

int64_t Constant::getSInt() const {
    if (isFP) return fp_to_sint(std::get<double>(value));
    return std::get<int64_t>(value);
}

uint64_t Constant::getUInt() const {
    if (isFP) return fp_to_uint(std::get<double>(value));
    // A negative integer keeps its bit pattern, so -1 becomes 18446744073709551615.
    return static_cast<uint64_t>(std::get<int64_t>(value));
}

// Differs from getFP() for unsigned constants. With -1 stored and isSigned false, getFP() gives
// -1.0, while this gives about 1.8e19.
double Constant::asFP() const {
    if (isFP) return getFP();
    if (isSigned) return static_cast<double>(getSInt());
    return static_cast<double>(getUInt());
}

// ---- BinaryExpression

BinaryExpression::BinaryExpression(BinaryOperator op, std::shared_ptr<Expression> left,
                                   std::shared_ptr<Expression> right)
    : Expression(1 + std::max(checked_depth(left), checked_depth(right))), op(op), left(std::move(left)),
      right(std::move(right)) {}

// In most cases the left value is stored before the right is computed, since C++ does not fix the
// order of operands. This decides which side's failure surfaces first; Power and Div take the
// right side first.
double BinaryExpression::getFP() const {
    switch (op) {
    case Power: {
        const double r = right->getFP();
        const double l = left->getFP();
        return std::pow(l, r);
    }
    case Add: { const double l = left->getFP(); return l + right->getFP(); }
    case Sub: { const double l = left->getFP(); return l - right->getFP(); }
    case Mul: { const double l = left->getFP(); return l * right->getFP(); }
    case Div: {
        const double r = right->getFP();
        // Checked before the left side is evaluated, so a zero divisor wins over a failure on the
        // left. Negative zero is caught as well.
        if (r == 0.0) throw std::runtime_error(kDivZero);
        return left->getFP() / r;
    }
    case Mod: {
        // Both sides are truncated before the remainder is taken, so 7.9 mod 4 gives 3.0.
        const int64_t l = left->getSInt();
        const int64_t r = right->getSInt();
        if (r == 0) throw std::runtime_error(kDivZero);
        // The remainder by -1 is 0 by definition, and computing it for the smallest int64_t would
        // overflow.
        return r == -1 ? 0.0 : static_cast<double>(l % r);
    }
    case ShiftLeft: { const int64_t l = left->getSInt(); return static_cast<double>(shift_left(l, right->getSInt())); }
    case ShiftRight: { const int64_t l = left->getSInt(); return static_cast<double>(shift_right(l, right->getSInt())); }
    case Less: { const double l = left->getFP(); return l < right->getFP() ? 1.0 : 0.0; }
    case LessEqual: { const double l = left->getFP(); return l <= right->getFP() ? 1.0 : 0.0; }
    case Greater: { const double l = left->getFP(); return l > right->getFP() ? 1.0 : 0.0; }
    case GreaterEqual: { const double l = left->getFP(); return l >= right->getFP() ? 1.0 : 0.0; }
    // Exact comparison without a tolerance: 0.1 + 0.2 does not equal 0.3. With NaN on either side
    // Equal gives 0.0 and NotEqual gives 1.0.
    case Equal: { const double l = left->getFP(); return l == right->getFP() ? 1.0 : 0.0; }
    case NotEqual: { const double l = left->getFP(); return l != right->getFP() ? 1.0 : 0.0; }
    case BitAnd: { const int64_t l = left->getSInt(); return static_cast<double>(l & right->getSInt()); }
    case BitXor: { const int64_t l = left->getSInt(); return static_cast<double>(l ^ right->getSInt()); }
    case BitOr: { const int64_t l = left->getSInt(); return static_cast<double>(l | right->getSInt()); }
    case LogicalAnd:
        // A deciding left side skips the right one along with its failures. Truth is taken from
        // getSInt(), so a constant 0.5 truncates to 0 and counts as false here.
        if (left->getSInt() == 0) return 0.0;
        return right->getSInt() != 0 ? 1.0 : 0.0;
    case LogicalOr:
        if (left->getSInt() != 0) return 1.0;
        return right->getSInt() != 0 ? 1.0 : 0.0;
    }
    throw std::runtime_error(kInvalidFP);
}

// Operands are converted before the operator applies, so with constants 2.5 * 2 is 2 * 2 = 4, not
// 5. Sums and products wrap at 64 bits.
int64_t BinaryExpression::getSInt() const {
    switch (op) {
    case Power: {
        const int64_t r = right->getSInt();
        const int64_t l = left->getSInt();
        // Computed in double, so large results are rounded and those beyond the range are clamped.
        // 2 to the power -1 is 0.5 and truncates to 0.
        return fp_to_sint(std::pow(static_cast<double>(l), static_cast<double>(r)));
    }
    case Add: { const int64_t l = left->getSInt(); return wrap_add(l, right->getSInt()); }
    case Sub: { const int64_t l = left->getSInt(); return wrap_sub(l, right->getSInt()); }
    case Mul: { const int64_t l = left->getSInt(); return wrap_mul(l, right->getSInt()); }
    case Div: {
        const int64_t r = right->getSInt();
        if (r == 0) throw std::runtime_error(kDivZeroSigned);
        const int64_t l = left->getSInt();
        // Dividing the smallest int64_t by -1 overflows; the wrapping negation returns that same
        // value instead.
        if (r == -1) return wrap_sub(0, l);
        return l / r;
    }
    case Mod: {
        const int64_t l = left->getSInt();
        const int64_t r = right->getSInt();
        if (r == 0) throw std::runtime_error(kDivZeroSigned);
        // The sign follows the left side: -7 mod 3 is -1.
        return r == -1 ? 0 : l % r;
    }
    case ShiftLeft: { const int64_t l = left->getSInt(); return shift_left(l, right->getSInt()); }
    case ShiftRight: { const int64_t l = left->getSInt(); return shift_right(l, right->getSInt()); }
    case Less: { const int64_t l = left->getSInt(); return l < right->getSInt() ? 1 : 0; }
    case LessEqual: { const int64_t l = left->getSInt(); return l <= right->getSInt() ? 1 : 0; }
    case Greater: { const int64_t l = left->getSInt(); return l > right->getSInt() ? 1 : 0; }
    case GreaterEqual: { const int64_t l = left->getSInt(); return l >= right->getSInt() ? 1 : 0; }
    case Equal: { const int64_t l = left->getSInt(); return l == right->getSInt() ? 1 : 0; }
    case NotEqual: { const int64_t l = left->getSInt(); return l != right->getSInt() ? 1 : 0; }
    case BitAnd: { const int64_t l = left->getSInt(); return l & right->getSInt(); }
    case BitXor: { const int64_t l = left->getSInt(); return l ^ right->getSInt(); }
    case BitOr: { const int64_t l = left->getSInt(); return l | right->getSInt(); }
    case LogicalAnd:
        // Truth comes from getBool() here, so a constant 0.5 counts as true, and an operand that
        // has no boolean form throws.
        if (!left->getBool()) return 0;
        return right->getBool() ? 1 : 0;
    case LogicalOr:
        if (left->getBool()) return 1;
        return right->getBool() ? 1 : 0;
    }
    invalid();
}

// Arithmetic is modulo 2^64, so 2 - 3 gives 18446744073709551615. Comparisons see the same values,
// which makes -1 greater than 1. LogicalAnd and LogicalOr have no case and end in invalid().
uint64_t BinaryExpression::getUInt() const {
    switch (op) {
    case Power: {
        const uint64_t r = right->getUInt();
        const uint64_t l = left->getUInt();
        return fp_to_uint(std::pow(static_cast<double>(l), static_cast<double>(r)));
    }
    case Add: { const uint64_t l = left->getUInt(); return l + right->getUInt(); }
    case Sub: { const uint64_t l = left->getUInt(); return l - right->getUInt(); }
    case Mul: { const uint64_t l = left->getUInt(); return l * right->getUInt(); }
    case Div: {
        const uint64_t r = right->getUInt();
        if (r == 0) throw std::runtime_error(kDivZero);
        return left->getUInt() / r;
    }
    case Mod: {
        const uint64_t l = left->getUInt();
        const uint64_t r = right->getUInt();
        if (r == 0) throw std::runtime_error(kDivZero);
        return l % r;
    }
    case ShiftLeft: { const uint64_t l = left->getUInt(); return l << (right->getUInt() & 63); }
    // Fills with zeros from the top, unlike the sign-keeping shift in getSInt().
    case ShiftRight: { const uint64_t l = left->getUInt(); return l >> (right->getUInt() & 63); }
    case Less: { const uint64_t l = left->getUInt(); return l < right->getUInt() ? 1 : 0; }
    case LessEqual: { const uint64_t l = left->getUInt(); return l <= right->getUInt() ? 1 : 0; }
    case Greater: { const uint64_t l = left->getUInt(); return l > right->getUInt() ? 1 : 0; }
    case GreaterEqual: { const uint64_t l = left->getUInt(); return l >= right->getUInt() ? 1 : 0; }
    case Equal: { const uint64_t l = left->getUInt(); return l == right->getUInt() ? 1 : 0; }
    case NotEqual: { const uint64_t l = left->getUInt(); return l != right->getUInt() ? 1 : 0; }
    case BitAnd: { const uint64_t l = left->getUInt(); return l & right->getUInt(); }
    case BitXor: { const uint64_t l = left->getUInt(); return l ^ right->getUInt(); }
    case BitOr: { const uint64_t l = left->getUInt(); return l | right->getUInt(); }
    default: break;
    }
    invalid();
}

// Supports equality and the two logical operators; others, including Less and Add, throw. A
// comparison such as a < b has to be read through one of the numeric getters.
bool BinaryExpression::getBool() const {
    switch (op) {
    // Compares truth values, not numbers: the constants 2 and 3 are both true and so equal here,
    // while getSInt() yields 0 for them.
    case Equal: { const bool l = left->getBool(); return l == right->getBool(); }
    case NotEqual: { const bool l = left->getBool(); return l != right->getBool(); }
    case LogicalAnd:
        if (!left->getBool()) return false;
        return right->getBool();
    case LogicalOr:
        if (left->getBool()) return true;
        return right->getBool();
    default: break;
    }
    invalid();
}

// ---- UnaryExpression

UnaryExpression::UnaryExpression(std::shared_ptr<Expression> operand, UnaryOperator op)
    : Expression(1 + checked_depth(operand)), operand(std::move(operand)), op(op) {}

double UnaryExpression::getFP() const {
    switch (op) {
    // Works on the truncated integer, so the complement of 5.7 is that of 5, which is -6.0.
    case BitNot: return static_cast<double>(~operand->getSInt());
    case LogicalNot: return operand->getBool() ? 0.0 : 1.0;
    // Subtracting from 0.0 gives positive zero for a zero operand, where a plain minus would give
    // -0.0.
    case Negate: return 0.0 - operand->getFP();
    default:
        if (is_function(op)) return apply_function(op, operand->getFP());
    }
    invalid();
}

int64_t UnaryExpression::getSInt() const {
    switch (op) {
    case BitNot: return ~operand->getSInt();
    case LogicalNot: return operand->getBool() ? 0 : 1;
    case Negate: return wrap_sub(0, operand->getSInt());
    default:
        // The argument is truncated before the call and the result after it: Sqrt of 2.9 becomes
        // the root of 2, about 1.41, and returns 1.
        if (is_function(op)) return fp_to_sint(apply_function(op, static_cast<double>(operand->getSInt())));
    }
    invalid();
}

uint64_t UnaryExpression::getUInt() const {
    switch (op) {
    case BitNot: return ~operand->getUInt();
    case LogicalNot: return operand->getBool() ? 0 : 1;
    // Wraps like unsigned subtraction, so negating 1 gives 18446744073709551615.
    case Negate: return uint64_t{0} - operand->getUInt();
    default:
        if (is_function(op)) return fp_to_uint(apply_function(op, static_cast<double>(operand->getUInt())));
    }
    invalid();
}

bool UnaryExpression::getBool() const {
    if (op == LogicalNot) return !operand->getBool();
    // These take their truth from the floating-point result, so Sin of 0.5, about 0.48, is true
    // although getSInt() gives 0 for it.
    if (op == BitNot || op == Negate || is_function(op)) return getFP() != 0.0;
    invalid();
}

// ---- Identifiers

namespace {
// Prints the name to stdout before throwing, because the exception text carries only the getter.
[[noreturn]] void identifier_failure(const std::string& name, const char* getter) {
    std::cout << "current identifier:" << name << "\n";
    std::cout << "Error: <Pos>:Statement >IdentifierExpression > " << getter << "\n";
    throw std::runtime_error(std::string("Error: <Pos>:IdentifierExpression ") + getter);
}

[[noreturn]] void identifier_list_failure(const char* getter) {
    std::cout << "Error: <Pos>:Statement >IdentifierList > " << getter << "\n";
    throw std::runtime_error(std::string("Error: <Pos>:IdentifierList ") + getter);
}
} // namespace

double IdentifierExpression::getFP() const {
    // The only name with a value, in these two spellings; others have to be replaced before
    // evaluation.
    if (name == "pi" || name == "PI") return 3.141592653589793;
    identifier_failure(name, "getFP");
}
bool IdentifierExpression::getBool() const { identifier_failure(name, "getBool"); }
// Applies to pi as well, so an operator that reads integers, such as Mod, fails on pi even when
// evaluated through getFP().
int64_t IdentifierExpression::getSInt() const { identifier_failure(name, "getSInt"); }
uint64_t IdentifierExpression::getUInt() const { identifier_failure(name, "getUInt"); }

// A list has no single value, so its four getters all throw.
double IdentifierList::getFP() const { identifier_list_failure("getFP"); }
bool IdentifierList::getBool() const { identifier_list_failure("getBool"); }
int64_t IdentifierList::getSInt() const { identifier_list_failure("getSInt"); }
uint64_t IdentifierList::getUInt() const { identifier_list_failure("getUInt"); }

// ---- Measure and declaration expressions

MeasureExpression::MeasureExpression(std::shared_ptr<GateOperand> operand)
    : Expression(1 + (operand && operand->index ? operand->index->depth() : 0)), operand(std::move(operand)) {}

// Yields the operand's index, not a measurement outcome: for index 3 the result is 3.0. The
// constructor accepts a missing operand or index, so each getter has to test for both.
double MeasureExpression::getFP() const {
    if (!operand || !operand->index) invalid();
    return operand->index->getFP();
}
int64_t MeasureExpression::getSInt() const {
    if (!operand || !operand->index) invalid();
    return operand->index->getSInt();
}
uint64_t MeasureExpression::getUInt() const {
    if (!operand || !operand->index) invalid();
    return operand->index->getUInt();
}

// The four getters forward to the wrapped expression, so its conversion rules and exceptions apply
// unchanged; without an expression they throw.
double DeclarationExpression::getFP() const {
    if (!expression) invalid();
    return expression->getFP();
}
bool DeclarationExpression::getBool() const {
    if (!expression) invalid();
    return expression->getBool();
}
int64_t DeclarationExpression::getSInt() const {
    if (!expression) invalid();
    return expression->getSInt();
}
uint64_t DeclarationExpression::getUInt() const {
    if (!expression) invalid();
    return expression->getUInt();
}

} // namespace CompilerParser
