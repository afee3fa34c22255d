/*
 * Gives token kinds their readable text, for messages and dumps. prepare_token_class fills one
 * shared table in steps: operators and punctuation through init_kind2string, then literals,
 * keywords and comment marks. kindToString only reads that table, and toString builds on it by
 * adding a token's own value. The table has to be filled before a token is printed, because a kind
 * with no entry ends in an exception.
 */
#include "Compiler/Token.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Compiler/KeywordList.h"

namespace CompilerParser {

// The numbers are values of the Kind enum, so renumbering the enum means changing this list too.
// The table must already exist, since it is written to without a check.
void Token::init_kind2string(std::shared_ptr<KindTable> table) {
    static const std::pair<int, const char*> base[] = {
        {54, "["},   {55, "]"},   {56, "{"},   {57, "}"},   {58, "("},   {59, ")"},
        {60, ":"},   {61, ";"},   {62, "EOF"}, {63, "."},   {64, ","},   {65, "="},
        {66, "->"},  {67, "+"},   {68, "++"},  {69, "-"},   {70, "*"},   {71, "**"},
        {72, "/"},   {73, "%"},   {74, "|"},   {75, "||"},  {76, "&"},   {77, "&&"},
        {78, "^"},   {79, "@"},   {80, "~"},   {81, "!"},   {82, "=="},  {83, "!="},
        {84, "+="},  {85, "-="},  {86, "*="},  {87, "/="},  {88, "&="},  {89, "|="},
        {90, "~="},  {91, "^="},  {92, "<<="}, {93, ">>="}, {94, "%="},  {95, "**="},
        {96, "<"},   {97, "<="},  {98, ">"},   {99, ">="},  {100, "<<"}, {101, ">>"},
        {110, "\""}, {111, "'"},  {112, "\\"}, {113, "Identifier"},
    };
    for (const auto& [kind, text] : base) (*table)[static_cast<Kind>(kind)] = text;
}

// A null table and a kind missing from the table end in the same runtime_error.
std::string Token::kindToString(Kind kind, std::shared_ptr<const KindTable> table) {
    if (table) {
        auto it = table->find(kind);
        if (it != table->end()) return it->second;
    }
    std::cout << "int(Kind::FloatLiteral):" << static_cast<int>(Kind::FloatLiteral) << "\n";
    throw std::runtime_error(
        "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is " +
        std::to_string(static_cast<int>(kind)));
}

// With the prepared table, an IntegerLiteral whose intValue is 7 becomes "Integer_Literal (7)".
// Kinds outside the switch give their table text alone.
std::string Token::toString(std::shared_ptr<const KindTable> table) const {
    std::string out = kindToString(kind, table);
    switch (kind) {
    case Kind::Identifier:
    case Kind::InitialLayoutPragma:
    case Kind::OutputPermutationPragma:
        out += " (" + text + ")";
        break;
    case Kind::StringLiteral:
        out += " (\"" + text + "\")";
        break;
    case Kind::IntegerLiteral:
        out += " (" + std::to_string(intValue) + ")";
        break;
    case Kind::FloatLiteral: {
        std::ostringstream ss;
        ss << floatValue;
        out += " (" + ss.str() + ")";
        break;
    }
    default:
        break;
    }
    return out;
}

} // namespace CompilerParser

namespace CompilerTarvikIR {

void TarvikIRTokenHelper::prepare_token_class() {
    using CompilerParser::Token;
    // A table that already exists is kept and refilled, so holders of the pointer see the new
    // entries.
    if (!kind2string) kind2string = std::make_shared<Token::KindTable>();
    Token::init_kind2string(kind2string);
    auto& table = *kind2string;
    table[Token::Kind::None] = "None";
    table[Token::Kind::StringLiteral] = "StringLiteral";
    table[Token::Kind::IntegerLiteral] = "Integer_Literal";
    table[Token::Kind::FloatLiteral] = "FloatLiteral";
    // Keyword kinds must be consecutive and in the order of keyword_texts: index 0 goes to
    // first_keyword_kind, index 1 to the kind after it.
    for (int i = 0; i < detail::keyword_count; ++i)
        table[static_cast<Token::Kind>(detail::first_keyword_kind + i)] = detail::keyword_texts[i];
    table[Token::Kind::REALEXP] = "REALEXP";
    table[Token::Kind::LineCommentMark] = "//";
    table[Token::Kind::BlockCommentOpen] = "/*";
    table[Token::Kind::BlockCommentClose] = "*/";
}

} // namespace CompilerTarvikIR
