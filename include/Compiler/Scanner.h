#pragma once
// The scanner turns a byte stream into tokens and tracks line and column.
// It never stops on bad input: it prints "Error at line L, column C: ..." to
// standard error and hands a kind-0 token to the parser. Numbers that do not
// fit their type are the exception: they end the reading with a positioned
// CompilerError, because no value could stand for them.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Compiler/DebugCallTree.h"
#include "Compiler/Token.h"

namespace CompilerParser {

class Scanner {
public:
    Scanner(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree,
            std::shared_ptr<const Token::KindTable> kindNames);
    virtual ~Scanner() = default;

    // The base yields the default token and consumes nothing.
    virtual Token next();

    void nextCh();
    int peek() const;
    static char readUtf8Codepoint(std::shared_ptr<std::istream> input);
    static bool isValidDigit(unsigned char base, char c);
    static int64_t parseIntegerLiteral(const std::string& digits, unsigned char base);

    std::optional<Token> consumeWhitespaceAndComments();
    Token consumeName();
    Token consumeNumberLiteral();
    std::string consumeNumberLiteral(unsigned char base);
    Token consumeString();
    Token consumeSpecialChars();
    void error(const std::string& message) const;
    void expect(char c);

    char currentChar() const { return current_; }
    bool atEnd() const { return at_end_; }
    uint64_t line() const { return line_; }
    uint64_t column() const { return column_; }

protected:
    std::shared_ptr<DebugCallTree> call_tree_;
    std::shared_ptr<std::istream> input_;
    std::shared_ptr<const Token::KindTable> kind_names_;
    char current_ = 0;
    // A NUL byte is an ordinary (unknown) character; only this flag marks the end.
    bool at_end_ = false;
    uint64_t line_ = 1;
    uint64_t column_ = 0;
    std::unordered_map<std::string, Token::Kind> keywords_;

private:
    [[noreturn]] void fail_at(uint64_t line, uint64_t column, const std::string& message) const;
};

} // namespace CompilerParser

namespace CompilerTarvikIR {

class TarvikIRScanner : public CompilerParser::Scanner {
public:
    TarvikIRScanner(std::shared_ptr<std::istream> input,
                    std::shared_ptr<const CompilerParser::Token::KindTable> kindNames,
                    std::shared_ptr<DebugCallTree> callTree);

    CompilerParser::Token next() override;
    void prepare_scanner_class();

    const std::unordered_map<std::string, CompilerParser::Token::Kind>& keyword_table() const { return keywords_; }

private:
    std::shared_ptr<const CompilerParser::Token::KindTable> tarvik_kind_names_;
    // Kind of the last token handed out (comments aside): a '-' right after
    // an operand is the binary minus, not the sign of a literal.
    CompilerParser::Token::Kind last_kind_ = CompilerParser::Token::Kind::None;
    std::shared_ptr<DebugCallTree> tarvik_call_tree_;
};

} // namespace CompilerTarvikIR
