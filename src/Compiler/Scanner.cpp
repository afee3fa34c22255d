/*
 * Turns a character stream into tokens with one current character and one character of lookahead.
 * nextCh() alone advances, keeping current_, at_end_, line_ and column_ in step, and the consume
 * methods build tokens from that shared state. TarvikIRScanner::next() skips blanks and comments,
 * then picks a consume method by the first character; it also remembers the last token kind so
 * that it can tell a sign from a subtraction. Most malformed input is reported to stderr and
 * scanning goes on, while numbers out of range throw CompilerError.
 */
#include "Compiler/Scanner.h"

#include <iostream>
#include <limits>
#include <stdexcept>

#include "Compiler/CompilerError.h"
#include "Compiler/KeywordList.h"

namespace CompilerParser {

// Shared by error() and fail_at() so that both print the same format. It only reports; stopping is
// up to the caller.
void write_positioned_error(uint64_t line, uint64_t column, const std::string& message) {
    std::cerr << "Error at line " << line << ", column " << column << ": " << message << "\n";
}

namespace {

// ASCII only and independent of the locale, so bytes of multi-byte characters do not count as
// letters in names.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A comment is a pragma only when it is nothing but the pragma: "//", blanks,
// the letter, then one or more blank-separated numbers. Matched by hand so
// that a long comment cannot exhaust the stack of a backtracking matcher.
bool is_pragma_comment(const std::string& text, char letter) {
    // The caller passes the comment with both slashes still in front. For "//i 0 2 1" the letter
    // is found at index 2 and three numbers follow, so the result is true for 'i'.
    size_t i = 2; // past "//"
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (i < text.size() && blank(text[i])) ++i;
    if (i >= text.size() || text[i] != letter) return false;
    ++i;
    int groups = 0;
    // Each number needs exactly one space before it. A tab or a second space ends the loop, and
    // the check for leftover text then rejects the comment.
    while (i < text.size() && text[i] == ' ' && i + 1 < text.size() && is_digit(text[i + 1])) {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        ++groups;
    }
    // A bare letter, as in "// i", stays an ordinary comment.
    if (groups == 0) return false;
    while (i < text.size() && blank(text[i])) ++i;
    // Trailing blanks, including the '\r' of a CRLF line, are accepted; leftover text such as "//
    // i 0 inputs" is not.
    return i == text.size();
}

} // namespace

Scanner::Scanner(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree,
                 std::shared_ptr<const Token::KindTable> kindNames)
    : call_tree_(std::move(callTree)), input_(std::move(input)), kind_names_(std::move(kindNames)) {
    // Loads the first character, because the consume methods expect current_ to hold the next
    // unread one from the start.
    nextCh();
}

// The base class reads nothing and returns a default token; the real dispatch is in
// TarvikIRScanner::next().
Token Scanner::next() { return Token{}; }

// Takes one byte per call and does no multi-byte decoding. It returns 0 for a null stream or a
// failed read, so a zero byte in the input looks the same as the end.
char Scanner::readUtf8Codepoint(std::shared_ptr<std::istream> input) {
    if (!input) return 0;
    char c = 0;
    if (!input->get(c)) return 0;
    return c;
}

void Scanner::nextCh() {
    // The stream's own flags are not consulted: peeking past the end sets
    // them early. A failed read is the end of the input.
    if (at_end_ || !input_) {
        // The end is sticky: once set, further calls change nothing, so loops that test at_end_
        // terminate and repeated calls do not move column_.
        at_end_ = true;
        current_ = 0;
        return;
    }
    ++column_;
    char c = 0;
    if (!input_->get(c)) {
        at_end_ = true;
        current_ = 0;
        return;
    }
    current_ = c;
    // The position moves on as soon as the newline becomes current, before it is consumed. The
    // newline itself thus sits at column 0 of the next line, and the character after it gets
    // column 1.
    if (c == '\n') {
        ++line_;
        column_ = 0;
    }
}

// Returns int because the stream's peek() yields a negative end marker when no character follows;
// comparisons with characters then simply fail. Nothing is consumed and line_ and column_ stay
// put.
int Scanner::peek() const {
    if (at_end_ || !input_) return 0;
    return input_->peek();
}

bool Scanner::isValidDigit(unsigned char base, char c) {
    switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 10: return c >= '0' && c <= '9';
    case 16: return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // An unsupported base accepts no digit, so a literal read with it comes out empty.
    default: return false;
    }
}

// Characters that are not hex digits count as 0, so callers have to filter with isValidDigit()
// first.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Accumulates in unsigned arithmetic, so a long literal wraps modulo 2^64 instead of being refused
// as in consumeNumberLiteral(). For "ff" in base 16 it computes 15 * 16 + 15 = 255.
int64_t Scanner::parseIntegerLiteral(const std::string& digits, unsigned char base) {
    uint64_t value = 0;
    for (char c : digits) value = value * base + static_cast<uint64_t>(digit_value(c));
    return static_cast<int64_t>(value);
}

// Reports at the current position and returns, so each caller must leave the scanner in a state
// from which it can continue.
void Scanner::error(const std::string& message) const { write_positioned_error(line_, column_, message); }

// Takes the position as arguments because the scanner has usually moved past the start of the
// token by the time the failure is known.
void Scanner::fail_at(uint64_t line, uint64_t column, const std::string& message) const {
    write_positioned_error(line, column, message);
    throw CompilerError(message, std::make_shared<DebugInfo>(DebugInfo{line, column, "<input>", nullptr}));
}

// On a mismatch the current character is not consumed, so the next token starts with it.
void Scanner::expect(char c) {
    if (!at_end_ && current_ == c) {
        nextCh();
        return;
    }
    error("Expected '" + std::to_string(static_cast<int>(c)) + "', got '" + std::string(1, current_) + "'");
}

std::optional<Token> Scanner::consumeWhitespaceAndComments() {
    for (;;) {
        const char c = current_;
        if (!at_end_ && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            nextCh();
            continue;
        }
        // Other control characters are not skipped here; they go on to consumeSpecialChars(),
        // which reports them as unknown.
        if (at_end_ || c < '!') return std::nullopt;
        // Both slashes must be seen before anything is consumed, since a single '/' has to remain
        // for the division operators.
        if (c == '/' && peek() == '/') {
            Token token;
            token.startLine = line_;
            token.startCol = column_;
            std::string text;
            while (!at_end_ && current_ != '\n') {
                text += current_;
                nextCh();
            }
            if (!at_end_ && current_ == '\n') nextCh();
            Token::Kind kind = Token::Kind::None;
            if (is_pragma_comment(text, 'i'))
                kind = Token::Kind::InitialLayoutPragma;
            else if (is_pragma_comment(text, 'o'))
                kind = Token::Kind::OutputPermutationPragma;
            if (kind != Token::Kind::None) {
                token.kind = kind;
                token.text = std::move(text);
                token.endLine = line_;
                token.endCol = column_;
                return token;
            }
            // Ordinary comments are dropped and the loop restarts, so any run of blanks and
            // comments is passed in one call.
            continue;
        }
        if (c == '/' && peek() == '*') {
            nextCh();
            nextCh();
            while (!at_end_ && !(current_ == '*' && peek() == '/')) nextCh();
            // If the input ends inside the comment, both calls report an error without advancing,
            // and the next round of the loop returns through the at_end_ test.
            expect('*');
            expect('/');
            continue;
        }
        return std::nullopt;
    }
}

// The caller must have seen a letter or underscore. On another character such as '+' the text
// would be empty and nothing would be consumed.
Token Scanner::consumeName() {
    Token token;
    token.startLine = line_;
    token.startCol = column_;
    std::string text;
    while (!at_end_ && (is_letter(current_) || is_digit(current_) || current_ == '_')) {
        text += current_;
        nextCh();
    }
    // The lookup uses the complete, case-sensitive spelling, so a keyword that merely begins a
    // longer name is not split off.
    auto it = keywords_.find(text);
    token.kind = it == keywords_.end() ? Token::Kind::Identifier : it->second;
    token.text = std::move(text);
    token.endLine = line_;
    token.endCol = column_;
    return token;
}

// Drops underscores, so "1_000" yields "1000". It stops at the first character outside the base:
// "0b102" gives "10" and leaves the 2 for the next token. The result can be empty.
std::string Scanner::consumeNumberLiteral(unsigned char base) {
    std::string digits;
    while (!at_end_ && (isValidDigit(base, current_) || current_ == '_')) {
        if (current_ != '_') digits += current_;
        nextCh();
    }
    return digits;
}

// Reads an optional base prefix or minus sign, then digits, and decides between integer and float
// by what follows them. "0x1F" becomes 1 * 16 + 15 = 31.
Token Scanner::consumeNumberLiteral() {
    Token token;
    token.startLine = line_;
    token.startCol = column_;
    unsigned char base = 10;
    bool negative = false;
    const int p = peek();
    if (current_ == '0' && (p == 'o' || p == 'x' || p == 'X' || p == 'b' || p == 'B')) {
        // Octal has only the lowercase prefix, whereas hex and binary accept either case.
        base = p == 'o' ? 8 : (p == 'b' || p == 'B') ? 2 : 16;
        nextCh();
        nextCh();
        if (!at_end_ && current_ == '-') {
            // After the report the minus is still consumed and applied, so the digits stay part of
            // this token.
            error("Negative numbers are only allowed in base 10");
            nextCh();
            negative = true;
        }
    } else if (current_ == '-') {
        nextCh();
        negative = true;
    }
    std::string digits = consumeNumberLiteral(base);
    // In base 16 the letter e has already been read as a digit, so there only a dot can lead here.
    // "1.5e-3" is rebuilt piece by piece as text without its underscores and then converted in one
    // go.
    if (!at_end_ && (current_ == '.' || current_ == 'e' || current_ == 'E')) {
        if (base != 10) error("Float literals are only allowed in base 10");
        std::string text = digits;
        if (current_ == '.') {
            text += '.';
            nextCh();
            text += consumeNumberLiteral(base);
        }
        if (!at_end_ && (current_ == 'e' || current_ == 'E')) {
            text += current_;
            nextCh();
            if (!at_end_ && (current_ == '+' || current_ == '-')) {
                text += current_;
                nextCh();
            }
            text += consumeNumberLiteral(base);
        }
        double value = 0.0;
        try {
            value = std::stod(text);
        } catch (const std::invalid_argument&) {
            // Happens when no digits were found, as in "0b."; the value stays 0.0 and a float
            // token is still returned.
            error("Unable to parse float literal");
        } catch (const std::out_of_range&) {
            // Unlike the case above this ends the scan: "1e999" has no finite double value to
            // continue with.
            fail_at(token.startLine, token.startCol, "Float literal out of range: " + text);
        }
        token.kind = Token::Kind::FloatLiteral;
        token.floatValue = negative ? -value : value;
        token.endLine = token.startLine;
        token.endCol = token.startCol;
        return token;
    }
    // Integers must fit a signed 64-bit value; wrapping would silently turn a
    // huge index or total into a small one.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (char c : digits) {
        const uint64_t d = static_cast<uint64_t>(digit_value(c));
        // Tests magnitude * base + d <= limit in a form that cannot itself overflow. With
        // magnitude 922337203685477580 in base 10, a final 7 gives exactly that bound and passes,
        // while a final 8 lowers the bound by one and throws.
        if (magnitude > (limit - d) / base)
            fail_at(token.startLine, token.startCol, "Integer literal out of range");
        magnitude = magnitude * base + d;
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    token.kind = Token::Kind::IntegerLiteral;
    token.intValue = negative ? -value : value;
    // Keeps the sign apart from the value, since "-0" has an intValue of 0.
    token.isNegative = negative;
    // Integers carry a float value too; beyond 2^53 it may be rounded.
    token.floatValue = static_cast<double>(token.intValue);
    token.endLine = line_;
    token.endCol = column_;
    return token;
}

// The text excludes the quotes. There are no escapes: a backslash is an ordinary character, the
// first matching quote ends the string, and the other quote kind and newlines may appear inside.
Token Scanner::consumeString() {
    Token token;
    token.startLine = line_;
    token.startCol = column_;
    token.kind = Token::Kind::StringLiteral;
    if (at_end_ || (current_ != '"' && current_ != '\'')) {
        error("expected `\"` or `'`");
        token.kind = Token::Kind::None;
        return token;
    }
    const char quote = current_;
    nextCh();
    std::string text;
    while (!at_end_ && current_ != quote) {
        text += current_;
        nextCh();
    }
    token.text = std::move(text);
    // If the input ended first, this only reports; the token keeps its kind and the text read so
    // far.
    expect(quote);
    token.endLine = line_;
    token.endCol = column_;
    return token;
}

// Reads the longest operator that fits. One final nextCh() after the switch consumes the last
// character, so each case may only advance up to that character, not past it.
Token Scanner::consumeSpecialChars() {
    using K = Token::Kind;
    Token token;
    token.startLine = token.endLine = line_;
    token.startCol = token.endCol = column_;
    // Nothing is consumed at the end, so repeated calls keep returning Eof.
    if (at_end_) {
        token.kind = K::Eof;
        return token;
    }
    const char c = current_;
    const int p = peek();
    // take(n): the operator spans n characters; the last one is consumed below.
    auto take = [&](K kind, int extra) {
        token.kind = kind;
        for (int i = 0; i < extra; ++i) nextCh();
    };
    switch (c) {
    case '[': take(K::LBracket, 0); break;
    case ']': take(K::RBracket, 0); break;
    case '{': take(K::LBrace, 0); break;
    case '}': take(K::RBrace, 0); break;
    case '(': take(K::LParen, 0); break;
    case ')': take(K::RParen, 0); break;
    case ':': take(K::Colon, 0); break;
    case ';': take(K::Semicolon, 0); break;
    case '.': take(K::Dot, 0); break;
    case ',': take(K::Comma, 0); break;
    case '@': take(K::At, 0); break;
    case '+':
        if (p == '+') take(K::DoublePlus, 1);
        else if (p == '=') take(K::PlusEquals, 1);
        else take(K::Plus, 0);
        break;
    case '-':
        if (p == '=') take(K::MinusEquals, 1);
        else if (p == '>') take(K::Arrow, 1);
        else take(K::Minus, 0);
        break;
    case '*':
        if (p == '*') {
            // Steps onto the second star so that peek() shows the third character, as one
            // character of lookahead cannot tell "**" from "**=". The three-character shifts work
            // the same way.
            nextCh();
            if (peek() == '=') take(K::DoubleAsteriskEquals, 1);
            else take(K::DoubleAsterisk, 0);
        } else if (p == '=') take(K::AsteriskEquals, 1);
        else take(K::Asterisk, 0);
        break;
    case '/':
        if (p == '=') take(K::SlashEquals, 1);
        else take(K::Slash, 0);
        break;
    case '%':
        if (p == '=') take(K::PercentEquals, 1);
        else take(K::Percent, 0);
        break;
    case '=':
        if (p == '=') take(K::EqualsEquals, 1);
        else take(K::Equals, 0);
        break;
    case '!':
        if (p == '=') take(K::NotEquals, 1);
        else take(K::ExclamationPoint, 0);
        break;
    case '<':
        if (p == '<') {
            nextCh();
            if (peek() == '=') take(K::LeftShiftEquals, 1);
            else take(K::LeftShift, 0);
        } else if (p == '=') take(K::LessThanEquals, 1);
        else take(K::LessThan, 0);
        break;
    case '>':
        if (p == '=') take(K::GreaterThanEquals, 1);
        else if (p == '>') {
            nextCh();
            if (peek() == '=') take(K::RightShiftEquals, 1);
            else take(K::RightShift, 0);
        } else take(K::GreaterThan, 0);
        break;
    case '&':
        if (p == '&') take(K::DoubleAmpersand, 1);
        else if (p == '=') take(K::AmpersandEquals, 1);
        else take(K::Ampersand, 0);
        break;
    case '|':
        if (p == '=') take(K::PipeEquals, 1);
        else if (p == '|') take(K::DoublePipe, 1);
        else take(K::Pipe, 0);
        break;
    case '^':
        if (p == '=') take(K::CaretEquals, 1);
        else take(K::Caret, 0);
        break;
    case '~':
        if (p == '=') take(K::TildeEquals, 1);
        else take(K::Tilde, 0);
        break;
    default:
        error("Unknown character '" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + "'");
        nextCh();
        nextCh();
        return token;
    }
    nextCh();
    token.endLine = line_;
    token.endCol = column_;
    return token;
}

} // namespace CompilerParser

namespace CompilerTarvikIR {

using K = CompilerParser::Token::Kind;

using CompilerParser::Token;

TarvikIRScanner::TarvikIRScanner(std::shared_ptr<std::istream> input,
                                 std::shared_ptr<const Token::KindTable> kindNames,
                                 std::shared_ptr<DebugCallTree> callTree)
    : Scanner(std::move(input), callTree, kindNames), tarvik_kind_names_(kindNames),
      tarvik_call_tree_(callTree) {
    // The base constructor reads a character but looks up no names, so filling the keyword map
    // afterwards is early enough.
    prepare_scanner_class();
}

// Entry i of the text table gets kind first_keyword_kind + i, so the table must keep the same
// order as Token::Kind. An insertion in one but not the other shifts the kinds of the keywords
// behind it.
void TarvikIRScanner::prepare_scanner_class() {
    for (int i = 0; i < detail::keyword_count; ++i) {
        const std::string spelling =
            detail::first_keyword_kind + i == 185 ? std::string("MEASURE") : std::string(detail::keyword_texts[i]);
        keywords_[spelling] = static_cast<Token::Kind>(detail::first_keyword_kind + i);
    }
    // Assigned after the loop, so these entries replace table entries with the same spelling.
    keywords_["RPHI"] = Token::Kind::Kw_RPhi;
    keywords_["IntegerLiteral"] = Token::Kind::IntegerLiteral;
    keywords_["FloatLiteral"] = Token::Kind::FloatLiteral;
    keywords_["REALEXP"] = Token::Kind::REALEXP;
    keywords_["//"] = Token::Kind::LineCommentMark;
    keywords_["/*"] = Token::Kind::BlockCommentOpen;
    keywords_["*/"] = Token::Kind::BlockCommentClose;
}

Token TarvikIRScanner::next() {
    if (auto comment = consumeWhitespaceAndComments()) return *comment;
    // Must be read after the call above, which moves current_ past blanks and comments.
    const char c = current_;
    auto handed_out = [this](Token token) {
        // Recording the kind here lets the next call judge whether a minus follows an operand.
        last_kind_ = token.kind;
        return token;
    };
    if (!at_end_) {
        const int p = peek();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return handed_out(consumeName());
        if (c >= '0' && c <= '9') return handed_out(consumeNumberLiteral());
        // After an operand, "-1" is a subtraction: (2-1), (PI-1), q[3-1].
        const bool after_operand = last_kind_ == K::IntegerLiteral || last_kind_ == K::FloatLiteral ||
                                   last_kind_ == K::Identifier || last_kind_ == K::RParen ||
                                   last_kind_ == K::RBracket || last_kind_ == K::Kw_PI;
        // In "2-1" the minus follows an integer and becomes an operator, while in "(-1)" it
        // follows a parenthesis and belongs to the literal. The next character has to be a digit,
        // so "-.5" is read as a minus and then .5.
        if ((c == '.' || (c == '-' && !after_operand)) && p >= '0' && p <= '9') return handed_out(consumeNumberLiteral());
        if (c == '"' || c == '\'') return handed_out(consumeString());
    }
    // Takes whatever is left: operators, unknown characters and the end of input.
    return handed_out(consumeSpecialChars());
}

} // namespace CompilerTarvikIR
