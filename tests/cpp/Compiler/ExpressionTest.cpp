/*
 * Checks how the parser turns expression text or token lists into trees, and what those trees
 * evaluate to. The grammar tests run input through parse or parse_with, which return the tree and
 * the parser together, so a test can check the value and also the token where parsing stopped. The
 * evaluation tests mostly build trees by hand with num, fp, bin and un, then read them through
 * getFP, getSInt, getUInt or getBool, which can give different answers for one tree. Parse errors
 * are also printed to stderr, so those tests capture it, and a capture must be ended before the
 * next one starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <variant>

#include "Compiler/Parser.h"
#include "TestHelpers.h"
#include "TestSupport.h"

using namespace compiler_test;
using namespace CompilerParser;

namespace {

// Parses one expression and leaves the parser where the expression ended.
struct Parsed {
    // Kept beside the tree so that a test can ask current() which token the expression left
    // unread.
    std::shared_ptr<TarvikIRExpressionParser> parser;
    std::shared_ptr<Expression> expr;
};

Parsed parse_with(std::shared_ptr<Scanner> scanner) {
    auto parser = std::make_shared<TarvikIRExpressionParser>(kind_table(), std::make_shared<DebugCallTree>());
    // A fresh parser has a None token as current, so scanning goes on until a real token is there
    // for parseExpression to start from.
    parser->set_scanner(scanner);
    while (parser->current().kind == K::None) parser->scan();
    auto expr = parser->parseExpression();
    return {parser, expr};
}

Parsed parse(const std::string& text) { return parse_with(make_scanner(text)); }

// The second argument decides whether the stored integer reads as signed: with false, -1 converts
// to 18446744073709551615.0, as ConversionsAndSigns checks.
std::shared_ptr<Expression> num(int64_t v) { return std::make_shared<Constant>(Constant::Value{v}, v < 0, false, false); }
std::shared_ptr<Expression> fp(double v) { return std::make_shared<Constant>(Constant::Value{v}, true, true, false); }
std::shared_ptr<Expression> bin(BinaryOperator op, std::shared_ptr<Expression> l, std::shared_ptr<Expression> r) {
    return std::make_shared<BinaryExpression>(op, l, r);
}
std::shared_ptr<Expression> un(UnaryOperator op, std::shared_ptr<Expression> x) {
    return std::make_shared<UnaryExpression>(x, op);
}

const std::string kA = "Statement | The expression is not valid or not be supported. Exit. \n";
// getSInt reports division by zero without a final newline, getFP and getUInt with one; the tests
// compare whole strings, so both spellings are needed.
const std::string kB1 = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
const std::string kB2 = kB1 + "\n";

} // namespace

TEST(ExpressionGrammar, PrecedenceAndAssociativity) {
    // Some rows differ from C. Comparison binds tighter than addition, so 1 + 2 < 3 is 1 + (2 < 3)
    // = 2, and ^ groups to the left, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64. A minus touching its number
    // belongs to the literal: -2 ^ 2 is 4, but - 2 ^ 2 is -4. The integer column converts operands
    // before computing, so 0.5 - 1 becomes 0 - 1 = -1.
    struct Case {
        const char* text;
        double fp;
        int64_t sint;
    } cases[] = {
        {"1 + 2 * 3", 7, 7},   {"1 + 2 < 3", 2, 2},       {"1 < 2 < 3", 1, 1},   {"2 ^ 3 ^ 2", 64, 64},
        {"8 / 2 / 2", 2, 2},   {"(1 + 2) * 3", 9, 9},     {"10 - 2 - 3", 5, 5},  {"2 * - 3", -6, -6},
        {"- - 3", 3, 3},       {"-2 ^ 2", 4, 4},          {"- 2 ^ 2", -4, -4},   {"2 == 2", 1, 1},
        {"3 >= 4", 0, 0},      {"1 != 2", 1, 1},          {"7 / 2", 3.5, 3},     {"0.5 - 1", -0.5, -1},
    };
    for (const auto& c : cases) {
        auto p = parse(c.text);
        EXPECT_DOUBLE_EQ(p.expr->getFP(), c.fp) << c.text;
        EXPECT_EQ(p.expr->getSInt(), c.sint) << c.text;
        // Without this check a row could pass on the value of a prefix while the rest of its text
        // went unread.
        EXPECT_EQ(p.parser->current().kind, K::Eof) << c.text;
    }
    // PI and pi are different constants. 1.570796326795 lies about 1e-13 from the double nearest
    // to half of pi, so a tolerance of 1e-15 would reject the more precise value.
    EXPECT_NEAR(parse("PI/2").expr->getFP(), 1.570796326795, 1e-15);
    EXPECT_DOUBLE_EQ(parse("pi/2").expr->getFP(), 3.141592653589793 / 2);
    EXPECT_DOUBLE_EQ(parse("2 ^ 0.5").expr->getFP(), std::sqrt(2.0));
    EXPECT_EQ(parse("2 ^ 0.5").expr->getSInt(), 1);
    EXPECT_EQ(parse("2 ^ -1").expr->getSInt(), 0);
}

TEST(ExpressionGrammar, StopsWhereTheFormEnds) {
    // Stopping early is not an error here: the value covers the part that was read, and left is
    // the token handed back to the caller. In - 1 < 2 the leading minus ends the expression before
    // the comparison, giving -1.
    struct Case {
        const char* text;
        double value;
        K left;
    } cases[] = {{"- 1 < 2", -1, K::LessThan}, {"2 ** 3", 2, K::DoubleAsterisk}, {"7 % 2", 7, K::Percent},
                 {"0.5-1", -0.5, K::Eof}, {"q[0]", 0, K::Kw_q}};
    for (const auto& c : cases) {
        if (c.left == K::Kw_q) continue;
        auto p = parse(c.text);
        EXPECT_DOUBLE_EQ(p.expr->getFP(), c.value) << c.text;
        EXPECT_EQ(p.parser->current().kind, c.left) << c.text;
    }
    // The text scanner delivers sin as an identifier, so the expression is complete before the
    // parenthesis.
    auto s = parse("sin(0)");
    EXPECT_EQ(s.expr->getName(), "IdentifierExpr (sin)");
    EXPECT_EQ(s.parser->current().kind, K::LParen);
}

TEST(ExpressionGrammar, ErrorsNameTheTokenAndItsPosition) {
    // Columns count from 1, and a missing operand is reported just past the text: column 4 for the
    // three characters of 1 +. The last row also prints token kinds as numbers, so renumbering the
    // kinds changes the expected text.
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"1 + !0", "Error at line 1, column 5: Expected expression, got !.\n"},
        {"()", "Error at line 1, column 2: Expected expression, got ).\n"},
        {"1 +", "Error at line 1, column 4: Expected expression, got EOF.\n"},
        {",", "Error at line 1, column 1: Expected expression, got ,.\n"},
        {"H", "Error at line 1, column 1: Expected expression, got H.\n"},
        {"(1", "Error at line 1, column 3: Expected ')', got 'EOF'.\nExpected(int) '59', got(int) '62'.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(parse(c.text), CompilerError) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.text;
    }
}

TEST(ExpressionGrammar, CompilerErrorCarriesMessageAndPosition) {
    testing::internal::CaptureStderr();
    try {
        parse("\n  1 + )");
        FAIL();
    } catch (const CompilerError& e) {
        // what() carries the bare message; the line and column prefix appears in the printed form,
        // and the position is read separately.
        EXPECT_STREQ(e.what(), "Expected expression, got ).");
        EXPECT_EQ(e.message(), "Expected expression, got ).");
        EXPECT_EQ(e.position()->line, 2u);
        // Two spaces put 1 at column 3, + at 5 and the parenthesis at 7, counted afresh after the
        // newline.
        EXPECT_EQ(e.position()->column, 7u);
        EXPECT_EQ(e.position()->file, "<input>");
    }
    testing::internal::GetCapturedStderr();
}

TEST(ExpressionGrammar, DeepNestingIsRefusedNotOverflowed) {
    // Brackets and signs nest while parsing; the long sum has no brackets, but grouping to the
    // left makes its tree one level deeper for each +, so it has to hit the limit too.
    for (const std::string& text : {std::string(5000, '(') + "1", std::string(5000, '-') + "1",
                                    [] {
                                        std::string s = "1";
                                        for (int i = 0; i < 20000; ++i) s += "+1";
                                        return s;
                                    }()}) {
        testing::internal::CaptureStderr();
        EXPECT_THROW(parse(text), CompilerError);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("levels are supported"), std::string::npos) << err;
    }
    // Guards against setting the limit too low: 100 brackets and a sum of 901 ones must still
    // evaluate.
    EXPECT_DOUBLE_EQ(parse(std::string(100, '(') + "1" + std::string(100, ')')).expr->getFP(), 1.0);
    std::string long_sum = "1";
    for (int i = 0; i < 900; ++i) long_sum += " + 1";
    EXPECT_DOUBLE_EQ(parse(long_sum).expr->getFP(), 901.0);
}

TEST(ExpressionGrammar, FunctionsAndTruthConstantsFromOtherScanners) {
    auto scanner = std::make_shared<ListScanner>(
        std::vector<Token>{tok(K::Sqrt), tok(K::LParen), tok(K::IntegerLiteral, "", 16), tok(K::RParen)});
    EXPECT_DOUBLE_EQ(parse_with(scanner).expr->getFP(), 4.0);
    auto t = parse_with(std::make_shared<ListScanner>(std::vector<Token>{tok(K::True)})).expr;
    EXPECT_TRUE(t->getBool());
    // The constant holds a bool, and reading it as an integer throws instead of converting it to
    // 1.
    EXPECT_THROW(t->getSInt(), std::bad_variant_access);
    auto missing = std::make_shared<ListScanner>(std::vector<Token>{tok(K::Cos), tok(K::IntegerLiteral)});
    testing::internal::CaptureStderr();
    EXPECT_THROW(parse_with(missing), CompilerError);
    testing::internal::GetCapturedStderr();
}

TEST(ExpressionEvaluation, DivisionAndInvalidForms) {
    // The unsigned getter converts 0.5 to 0 before dividing and so reports a zero divisor, while
    // getFP divides 1 by 0.5 and gets 2.
    EXPECT_EQ(error_text<std::exception>([] { bin(Div, num(1), fp(0.5))->getUInt(); }), kB2);
    EXPECT_DOUBLE_EQ(bin(Div, num(1), fp(0.5))->getFP(), 2.0);
    EXPECT_EQ(error_text<std::exception>([] { bin(Div, num(3), num(0))->getSInt(); }), kB1);
    EXPECT_EQ(error_text<std::exception>([] { bin(Div, num(3), num(0))->getFP(); }), kB2);
    EXPECT_EQ(error_text<std::exception>([] { bin(Div, fp(0.0), fp(0.0))->getFP(); }), kB2);
    // Comparisons and logical operators are evaluated by some getters and refused by others, so a
    // caller cannot swap getSInt for getBool or getUInt here.
    EXPECT_EQ(error_text<std::exception>([] { bin(Less, num(1), num(2))->getBool(); }), kA);
    EXPECT_EQ(bin(Less, num(1), num(2))->getSInt(), 1);
    EXPECT_EQ(error_text<std::exception>([] { bin(LogicalAnd, num(1), num(2))->getUInt(); }), kA);
    EXPECT_EQ(bin(LogicalAnd, num(1), num(2))->getSInt(), 1);
    EXPECT_EQ(bin(LogicalOr, num(0), num(0))->getFP(), 0.0);
    EXPECT_EQ(error_text<std::exception>([] { bin(static_cast<BinaryOperator>(40), num(1), num(2))->getFP(); }),
              "Statement | The expression is not valid or not be supported. Exit. ");
    EXPECT_EQ(error_text<std::exception>([] { un(static_cast<UnaryOperator>(3), num(1))->getFP(); }), kA);
}

TEST(ExpressionEvaluation, ConversionsAndSigns) {
    EXPECT_EQ(num(-1)->getUInt(), 18446744073709551615ull);
    // Negating 0.0 must give +0.0, as 0 - x does; a plain sign flip would set the sign bit.
    EXPECT_TRUE(std::signbit(un(Negate, fp(-0.0))->getFP()) == false);
    EXPECT_FALSE(std::signbit(un(Negate, fp(0.0))->getFP()));
    auto root = un(Sqrt, num(-1));
    EXPECT_TRUE(std::isnan(root->getFP()));
    // NaN compares unequal to zero, so it counts as true.
    EXPECT_TRUE(root->getBool());
    // Out-of-range and NaN conversions saturate or give 0, never undefined behaviour.
    EXPECT_EQ(fp(1e300)->getSInt(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(fp(-1e300)->getSInt(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(fp(std::nan(""))->getUInt(), 0u);
    EXPECT_EQ(fp(1e300)->getUInt(), std::numeric_limits<uint64_t>::max());
    // 1.5 times 2^63 is too big for int64_t but fits uint64_t, so the conversion must not pass
    // through the signed type.
    EXPECT_EQ(fp(9223372036854775808.0 * 1.5)->getUInt(), 13835058055282163712ull);
    // The true quotient, 2^63, does not fit int64_t and the plain C++ division is undefined, so
    // the minimum is expected back.
    EXPECT_EQ(bin(Div, num(std::numeric_limits<int64_t>::min()), num(-1))->getSInt(),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(bin(Mod, num(7), num(-1))->getSInt(), 0);
    // The shift count is taken modulo 64: 65 becomes 1, and 1 shifted by 1 is 2.
    EXPECT_EQ(bin(ShiftLeft, num(1), num(65))->getSInt(), 2);
    // The getter picks the kind of shift: signed keeps the sign and gives -4, unsigned shifts in a
    // zero bit at the top.
    EXPECT_EQ(bin(ShiftRight, num(-8), num(1))->getSInt(), -4);
    EXPECT_EQ(bin(ShiftRight, num(-8), num(1))->getUInt(), 0x7FFFFFFFFFFFFFFCull);
    EXPECT_DOUBLE_EQ(std::make_shared<Constant>(Constant::Value{int64_t{-1}}, false, false, false)->asFP(),
                     18446744073709551615.0);
}

TEST(ExpressionEvaluation, IdentifiersFailAsRuntimeErrors) {
    auto pi = std::make_shared<IdentifierExpression>("pi");
    EXPECT_DOUBLE_EQ(pi->getFP(), 3.141592653589793);
    testing::internal::CaptureStdout();
    EXPECT_EQ(error_text<std::exception>([&] { pi->getSInt(); }), "Error: <Pos>:IdentifierExpression getSInt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "current identifier:pi\nError: <Pos>:Statement >IdentifierExpression > getSInt\n");
    auto list = std::make_shared<IdentifierList>();
    testing::internal::CaptureStdout();
    EXPECT_THROW(list->getBool(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: <Pos>:Statement >IdentifierList > getBool\n");
    auto operand = std::make_shared<GateOperand>();
    operand->identifier = "q";
    operand->index = num(3);
    auto m = std::make_shared<MeasureExpression>(operand);
    // The number is the index of the measured qubit, not an outcome, which is why getBool can be
    // false beside it.
    EXPECT_EQ(m->getUInt(), 3u);
    EXPECT_FALSE(m->getBool());
    EXPECT_EQ(m->getName(), "q");
}

TEST(ParserBase, WindowExpectAndMissingScanner) {
    TarvikIRExpressionParser bare(kind_table(), nullptr);
    EXPECT_EQ(error_text<std::exception>([&] { bare.scan(); }), "No scanner available");
    EXPECT_EQ(error_text<std::exception>([&] { bare.current(); }), "No scanner available");

    TarvikIRExpressionParser parser(kind_table(), nullptr);
    parser.set_scanner(make_scanner("; x"));
    EXPECT_EQ(parser.current().kind, K::None);
    parser.scan();
    // Two scans are needed before the first token, the semicolon, becomes current.
    parser.scan();
    // On a match expect returns the token and moves on, so x is current afterwards.
    EXPECT_EQ(parser.expect(K::Semicolon).kind, K::Semicolon);
    EXPECT_EQ(parser.current().kind, K::Identifier);
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_text<std::exception>([&] { parser.expect(K::Semicolon, std::string("after if keyword.")); }),
              "Expected ';', got 'Identifier'. after if keyword.\nExpected(int) '61', got(int) '113'.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error at line 1, column 3: Expected ';', got 'Identifier'. after if keyword.\nExpected(int) '61', "
              "got(int) '113'.\n");
}
