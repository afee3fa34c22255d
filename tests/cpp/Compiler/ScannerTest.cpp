/*
 * Scans short strings and checks the kinds, values and positions of the tokens, the messages on
 * standard error, and the table that turns kinds into text. scan_all returns the tokens with the
 * closing end token included, so a text with one token has size 2 and the last real token sits at
 * size() - 2. Where an exception or repeated reading matters, the tests call next() on a scanner
 * from make_scanner instead. An unknown character is printed and scanning goes on, while a number
 * out of range throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Compiler/CompilerError.h"
#include "TestHelpers.h"

using namespace compiler_test;

// The count is exact, so giving a text to another kind means changing it here as well. A text need
// not be the spelling in the source: the kind for MEASURE reads "MEASURE_KEY", and scanning that
// word gives an ordinary Identifier.
TEST(TokenKinds, TableHoldsTheReaderEntries) {
    auto table = kind_table();
    EXPECT_EQ(table->size(), 121u);
    EXPECT_EQ(Token::kindToString(K::Kw_MEASURE, table), "MEASURE_KEY");
    EXPECT_EQ(Token::kindToString(K::IntegerLiteral, table), "Integer_Literal");
    EXPECT_EQ(Token::kindToString(K::None, table), "None");
    EXPECT_EQ(Token::kindToString(K::PipeEquals, table), "|=");
    EXPECT_EQ(Token::kindToString(K::Kw_RPhi, table), "RPhi");
}

// Some kinds have no entry in the table, and asking for their text throws instead of returning an
// empty string. The debug line comes first, so it has to be captured.
TEST(TokenKinds, KindWithoutTextThrowsAfterDebugLine) {
    auto table = kind_table();
    testing::internal::CaptureStdout();
    try {
        Token::kindToString(K::InitialLayoutPragma, table);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's "
                               "enum val is 124");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "int(Kind::FloatLiteral):117\n");
}

// Names, numbers and strings get their value in parentheses after the kind's text; a bracket is
// just its own text.
TEST(TokenKinds, ToStringAddsValuesOfNamesAndLiterals) {
    auto table = kind_table();
    EXPECT_EQ(tok(K::Identifier, "q0").toString(table), "Identifier (q0)");
    EXPECT_EQ(tok(K::IntegerLiteral, "", -3).toString(table), "Integer_Literal (-3)");
    Token f = tok(K::FloatLiteral);
    f.floatValue = 0.5;
    EXPECT_EQ(f.toString(table), "FloatLiteral (0.5)");
    EXPECT_EQ(tok(K::StringLiteral, "a b").toString(table), "StringLiteral (\"a b\")");
    EXPECT_EQ(tok(K::LBracket).toString(table), "[");
    testing::internal::CaptureStdout();
    // The token has a text of its own, but the kind is looked up in the table first and has none,
    // so this throws like kindToString does.
    EXPECT_THROW(tok(K::OutputPermutationPragma, "// o 2").toString(table), std::runtime_error);
    testing::internal::GetCapturedStdout();
}

TEST(Scanner, KeywordsNamesAndNumbers) {
    // The prefix decides what a letter means: in 0x1e5 the e is a digit, giving 256 + 224 + 5 =
    // 485, and not an exponent. Underscores are dropped, and keywords match by case except where
    // both spellings are listed, so rphi is a name.
    struct Case {
        const char* text;
        K kind;
        int64_t value;
    } cases[] = {
        {"RPhi", K::Kw_RPhi, 0},     {"RPHI", K::Kw_RPhi, 0},        {"rphi", K::Identifier, 0},
        {"MEASURE", K::Kw_MEASURE, 0}, {"MEASURE_KEY", K::Identifier, 0}, {"IntegerLiteral", K::IntegerLiteral, 0},
        {"0x1F", K::IntegerLiteral, 31}, {"0xff", K::IntegerLiteral, 255}, {"0b101", K::IntegerLiteral, 5},
        {"0o17", K::IntegerLiteral, 15}, {"1_000", K::IntegerLiteral, 1000}, {"007", K::IntegerLiteral, 7},
        {"0x1e5", K::IntegerLiteral, 485}, {"-5", K::IntegerLiteral, -5},
        {"9223372036854775807", K::IntegerLiteral, INT64_MAX},
    };
    for (const auto& c : cases) {
        auto tokens = scan_all(c.text);
        ASSERT_EQ(tokens.size(), 2u) << c.text;
        EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
        EXPECT_EQ(tokens[0].intValue, c.value) << c.text;
    }
    auto minus = scan_all("-5")[0];
    // For an integer the sign is stored three times over: in the flag, in intValue and in
    // floatValue.
    EXPECT_TRUE(minus.isNegative);
    EXPECT_EQ(minus.floatValue, -5.0);
    EXPECT_EQ(scan_all("IntegerLiteral")[0].text, "IntegerLiteral");
}

TEST(Scanner, FloatsAndMinusSigns) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{".5", 0.5}, {"1e5", 100000.0}, {"1e", 1.0}, {"-1.5", -1.5}, {"2.5E-1", 0.25}};
    for (const auto& c : cases) {
        auto t = scan_all(c.text)[0];
        EXPECT_EQ(t.kind, K::FloatLiteral) << c.text;
        EXPECT_DOUBLE_EQ(t.floatValue, c.value) << c.text;
        // A float keeps its sign in the value alone; isNegative stays false even for -1.5.
        EXPECT_FALSE(t.isNegative) << c.text;
    }
    // After an operand a minus subtracts, spaces or not; elsewhere it signs a literal.
    for (const char* text : {"a-1", "2-1", "PI-1", "(a)-1", "q[3]-1"}) {
        auto a = scan_all(text);
        ASSERT_GE(a.size(), 4u) << text;
        // Counted from the back because the operands differ in length: q[3]-1 gives seven tokens
        // with the end token, so the minus is at index 4 and the 1 at index 5.
        EXPECT_EQ(a[a.size() - 3].kind, K::Minus) << text;
        EXPECT_EQ(a[a.size() - 2].intValue, 1) << text;
    }
    // An opening bracket, a comma, an operator or the keyword QINIT cannot end an operand, so the
    // minus joins the literal. PI is a word too but does count as an operand above.
    for (const char* text : {"(-1", ",-1", "[-1", "*-1", "QINIT -1"}) {
        auto a = scan_all(text);
        ASSERT_GE(a.size(), 3u) << text;
        EXPECT_EQ(a[a.size() - 2].intValue, -1) << text;
    }
    auto b = scan_all("a - 1");
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[1].kind, K::Minus);
    EXPECT_EQ(b[2].intValue, 1);
}

// The size of 2 proves that the operator was not split: scanning "**=" as "**" and "=" would give
// three tokens.
TEST(Scanner, OperatorsTakeTheLongestForm) {
    struct Case {
        const char* text;
        K kind;
    } cases[] = {{"**=", K::DoubleAsteriskEquals}, {"**", K::DoubleAsterisk}, {"->", K::Arrow},
                 {"<<=", K::LeftShiftEquals},      {">>=", K::RightShiftEquals}, {">=", K::GreaterThanEquals},
                 {"|=", K::PipeEquals},            {"||", K::DoublePipe},       {"&&", K::DoubleAmpersand},
                 {"~=", K::TildeEquals},           {"!=", K::NotEquals},        {"==", K::EqualsEquals},
                 {"/=", K::SlashEquals},           {"^", K::Caret},             {"@", K::At}};
    for (const auto& c : cases) {
        auto tokens = scan_all(c.text);
        ASSERT_EQ(tokens.size(), 2u) << c.text;
        EXPECT_EQ(tokens[0].kind, c.kind) << c.text;
    }
}

TEST(Scanner, CommentsArePragmasOnlyWhenTheyAreNothingElse) {
    auto pragma = scan_all("// i 0 1\nH");
    ASSERT_EQ(pragma.size(), 3u);
    EXPECT_EQ(pragma[0].kind, K::InitialLayoutPragma);
    EXPECT_EQ(pragma[0].text, "// i 0 1");
    EXPECT_EQ(scan_all("// o 2")[0].kind, K::OutputPermutationPragma);
    // Ordinary remarks never turn into pragmas, whatever letters they hold.
    for (const char* text : {"// do 2 things\nH", "// pi 2\nH", "//pi 2\nH", "// just a remark\nH",
                             "/* block\n comment */ H"}) {
        auto tokens = scan_all(text);
        ASSERT_EQ(tokens.size(), 2u) << text;
        EXPECT_EQ(tokens[0].kind, K::Kw_H) << text;
    }
}

// 40000 comments stand before the first token, so one call to next() has to skip them all. A
// scanner that called itself for each comment would use a stack frame every time and could run out
// of stack.
TEST(Scanner, ManyCommentsInARowDoNotRecurse) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "// remark\n/* x */";
    text += "H";
    auto tokens = scan_all(text);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].kind, K::Kw_H);
}

TEST(Scanner, ErrorsArePrintedWithThePositionAndScanningGoesOn) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        // Must be a std::string built with the s suffix: at the end of the text the message holds
        // a real NUL character, and a conversion from a plain literal would cut it off there.
        // Numbers in quotes are character codes, 42 and 47 being the star and slash that close a
        // comment.
        std::string message;
        size_t token_count;
    } cases[] = {
        {"$x H", "Error at line 1, column 1: Unknown character '36'\n", 3},
        {"0x-5", "Error at line 1, column 3: Negative numbers are only allowed in base 10\n", 2},
        {"0x1.8", "Error at line 1, column 4: Float literals are only allowed in base 10\n", 2},
        {"/* open", "Error at line 1, column 8: Expected '42', got '\0'\nError at line 1, column 8: Expected '47', got '\0'\n"s, 1},
        {"'open", "Error at line 1, column 6: Expected '39', got '\0'\n"s, 2},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto tokens = scan_all(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
        EXPECT_EQ(tokens.size(), c.token_count) << c.text;
    }
    // Scans again to look at the values left after an error: the sign is still applied to 0x-5,
    // and 0x1.8 is read as decimal 1.8. The messages were checked above and are dropped here.
    testing::internal::CaptureStderr();
    auto neg = scan_all("0x-5");
    auto hexfloat = scan_all("0x1.8");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(neg[0].intValue, -5);
    EXPECT_DOUBLE_EQ(hexfloat[0].floatValue, 1.8);
}

TEST(Scanner, NulByteIsAnUnknownCharacterNotTheEnd) {
    // The length is given because the constructor would otherwise stop at the NUL and leave only
    // "H".
    const std::string text("H\0 X", 4);
    testing::internal::CaptureStderr();
    auto tokens = scan_all(text);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error at line 1, column 2: Unknown character '0'\n");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[1].kind, K::None);
    EXPECT_EQ(tokens[2].kind, K::Kw_X);
}

TEST(Scanner, NumbersOutOfRangeAreRefusedWithTheirPosition) {
    for (const char* text : {"H\n  1e999", "H\n  1e-999", "H\n  9223372036854775808", "H\n  0xFFFFFFFFFFFFFFFFF"}) {
        auto scanner = make_scanner(text);
        scanner->next();
        testing::internal::CaptureStderr();
        try {
            scanner->next();
            FAIL() << text;
        } catch (const CompilerParser::CompilerError& e) {
            EXPECT_EQ(e.position()->line, 2u);
            EXPECT_EQ(e.position()->column, 3u);
        }
        // The error is printed as well as thrown. Only its beginning is compared, since the rest
        // depends on the kind of number.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Error at line 2, column 3: ", 0), 0u) << err;
    }
}

TEST(Scanner, StringsPositionsAndEnd) {
    auto s = scan_all("'a\"b\nc' H");
    EXPECT_EQ(s[0].kind, K::StringLiteral);
    EXPECT_EQ(s[0].text, "a\"b\nc");
    EXPECT_EQ(s[1].startLine, 2u);
    auto p = scan_all("H q[0]\nX");
    EXPECT_EQ(p[1].startCol, 3u);
    EXPECT_EQ(p[5].startLine, 2u);
    EXPECT_EQ(p[5].startCol, 1u);
    auto scanner = make_scanner("");
    // The end can be read again and again: each further call returns Eof, so a parser that looks
    // ahead need not stop exactly there.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scanner->next().kind, K::Eof);
}
