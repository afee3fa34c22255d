/*
 * Builds token streams for compiler tests from two sources. Source text goes through a real
 * TarvikIR scanner made with a freshly prepared kind table, while a hand-made token list is
 * replayed by a scanner that reads no text. Both sources are read through next() and end in an Eof
 * token, which is what callers loop on.
 */
#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Compiler/Scanner.h"
#include "Compiler/Token.h"

namespace compiler_test {

using CompilerParser::Token;
using K = CompilerParser::Token::Kind;

inline std::shared_ptr<const Token::KindTable> kind_table() {
    CompilerTarvikIR::TarvikIRTokenHelper helper;
    helper.prepare_token_class();
    return helper.kind2string;
}

inline std::shared_ptr<CompilerTarvikIR::TarvikIRScanner> make_scanner(const std::string& text) {
    return std::make_shared<CompilerTarvikIR::TarvikIRScanner>(std::make_shared<std::istringstream>(text),
                                                               kind_table(), std::make_shared<DebugCallTree>());
}

// Every token up to and including the end of input.
inline std::vector<Token> scan_all(const std::string& text) {
    auto scanner = make_scanner(text);
    std::vector<Token> tokens;
    // The cap ends the loop for a scanner that never yields Eof; the list then holds 100000 tokens
    // and its last one is not Eof.
    for (int guard = 0; guard < 100000; ++guard) {
        tokens.push_back(scanner->next());
        if (tokens.back().kind == K::Eof) break;
    }
    return tokens;
}

// Hands out a fixed token list, then the end of input: drives the grammars
// with kinds the TarvikIR scanner never yields.
class ListScanner : public CompilerParser::Scanner {
public:
    explicit ListScanner(std::vector<Token> tokens)
        : Scanner(std::make_shared<std::istringstream>(""), nullptr, nullptr), tokens_(std::move(tokens)) {}
    Token next() override {
        // Once the list is used up pos_ stays put, so further calls keep returning Eof.
        if (pos_ < tokens_.size()) return tokens_[pos_++];
        Token eof;
        eof.kind = K::Eof;
        return eof;
    }

private:
    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

inline Token tok(K kind, std::string text = "", int64_t value = 0) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    t.intValue = value;
    t.floatValue = static_cast<double>(value);
    t.startLine = 1;
    t.startCol = 1;
    return t;
}

} // namespace compiler_test
