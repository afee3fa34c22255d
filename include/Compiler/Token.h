#pragma once
// Tokens of the IR reader, their numbered kinds and the kind-name table that
// turns a kind into the text used in messages. The kind numbers are fixed: the
// keyword table, the grammars and the messages are written in terms of them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace CompilerParser {

struct Token {
    enum class Kind : int32_t {
        None = 0,
        // Kinds of the general statement grammar; the TarvikIR scanner never
        // yields them and they have no text.
        VersionKeyword = 1,
        GateKeyword = 7,
        OpaqueKeyword = 8,
        IfKeyword = 14,
        ElseKeyword = 15,
        GPhase = 41,
        InvModifier = 42,
        PowModifier = 43,
        CtrlModifier = 44,
        NegCtrlModifier = 45,
        ResetKeyword = 49,
        MeasureKeyword = 50,
        BarrierKeyword = 51,
        True = 52,
        False = 53,
        // Operators and punctuation.
        LBracket = 54,
        RBracket = 55,
        LBrace = 56,
        RBrace = 57,
        LParen = 58,
        RParen = 59,
        Colon = 60,
        Semicolon = 61,
        Eof = 62,
        Dot = 63,
        Comma = 64,
        Equals = 65,
        Arrow = 66,
        Plus = 67,
        DoublePlus = 68,
        Minus = 69,
        Asterisk = 70,
        DoubleAsterisk = 71,
        Slash = 72,
        Percent = 73,
        Pipe = 74,
        DoublePipe = 75,
        Ampersand = 76,
        DoubleAmpersand = 77,
        Caret = 78,
        At = 79,
        Tilde = 80,
        ExclamationPoint = 81,
        EqualsEquals = 82,
        NotEquals = 83,
        PlusEquals = 84,
        MinusEquals = 85,
        AsteriskEquals = 86,
        SlashEquals = 87,
        AmpersandEquals = 88,
        PipeEquals = 89,
        TildeEquals = 90,
        CaretEquals = 91,
        LeftShiftEquals = 92,
        RightShiftEquals = 93,
        PercentEquals = 94,
        DoubleAsteriskEquals = 95,
        LessThan = 96,
        LessThanEquals = 97,
        GreaterThan = 98,
        GreaterThanEquals = 99,
        LeftShift = 100,
        RightShift = 101,
        GateNameS = 109,
        DoubleQuote = 110,
        SingleQuote = 111,
        BackSlash = 112,
        Identifier = 113,
        StringLiteral = 115,
        IntegerLiteral = 116,
        FloatLiteral = 117,
        Sin = 118,
        Cos = 119,
        Tan = 120,
        Exp = 121,
        Ln = 122,
        Sqrt = 123,
        InitialLayoutPragma = 124,
        OutputPermutationPragma = 125,
        // TarvikIR keywords.
        Kw_tarvikir = 126,
        Kw_include = 127,
        Kw_PI = 128,
        Kw_QINIT = 129,
        Kw_CREG = 130,
        Kw_q = 131,
        Kw_c = 132,
        Kw_BARRIER = 133,
        Kw_QGATE = 134,
        Kw_ENDQGATE = 135,
        Kw_ECHO = 136,
        Kw_H = 137,
        Kw_X = 138,
        Kw_NOT = 139,
        Kw_P = 140,
        Kw_T = 141,
        Kw_S = 142,
        Kw_Y = 143,
        Kw_Z = 144,
        Kw_X1 = 145,
        Kw_Y1 = 146,
        Kw_Z1 = 147,
        Kw_I = 148,
        Kw_U2 = 149,
        Kw_RPhi = 150,
        Kw_U3 = 151,
        Kw_U4 = 152,
        Kw_RX = 153,
        Kw_RY = 154,
        Kw_RZ = 155,
        Kw_CRX = 156,
        Kw_CRY = 157,
        Kw_CRZ = 158,
        Kw_U1 = 159,
        Kw_CNOT = 160,
        Kw_CZ = 161,
        Kw_CU = 162,
        Kw_ISWAP = 163,
        Kw_SQISWAP = 164,
        Kw_SWAP = 165,
        Kw_ISWAPTHETA = 166,
        Kw_CR = 167,
        Kw_CP = 168,
        Kw_RXX = 169,
        Kw_RYY = 170,
        Kw_RZZ = 171,
        Kw_RZX = 172,
        Kw_IDLE = 173,
        Kw_TOFFOLI = 174,
        Kw_DAGGER = 175,
        Kw_ENDDAGGER = 176,
        Kw_CONTROL = 177,
        Kw_ENDCONTROL = 178,
        Kw_QIF = 179,
        Kw_QELSEIF = 180,
        Kw_QELSE = 181,
        Kw_QENDIF = 182,
        Kw_QWHILE = 183,
        Kw_QENDWHILE = 184,
        Kw_MEASURE = 185,
        Kw_RESET = 186,
        REALEXP = 189,
        LineCommentMark = 190,
        BlockCommentOpen = 191,
        BlockCommentClose = 192,
    };

    using KindTable = std::unordered_map<Kind, std::string>;

    Kind kind = Kind::None;
    uint64_t startLine = 0;
    uint64_t startCol = 0;
    uint64_t endLine = 0;
    uint64_t endCol = 0;
    int64_t intValue = 0;
    double floatValue = 0.0;
    bool isNegative = false;
    std::string text;

    // Writes the base entries: operators, punctuation, quotes and "Identifier".
    static void init_kind2string(std::shared_ptr<KindTable> table);
    // The kind's text; a kind without text prints a debug line on standard
    // output and throws std::runtime_error.
    static std::string kindToString(Kind kind, std::shared_ptr<const KindTable> table);
    // The kind's text followed by the value or text of names and literals.
    std::string toString(std::shared_ptr<const KindTable> table) const;
};

inline int kind_number(Token::Kind kind) { return static_cast<int>(kind); }

// Source position of a token as the parsers hand it on.
struct DebugInfo {
    uint64_t line = 0;
    uint64_t column = 0;
    std::string file;
    std::shared_ptr<DebugInfo> parent;
};

} // namespace CompilerParser

namespace CompilerTarvikIR {

// Owns the kind-name table of one reading.
class TarvikIRTokenHelper {
public:
    std::shared_ptr<CompilerParser::Token::KindTable> kind2string;

    TarvikIRTokenHelper() : kind2string(std::make_shared<CompilerParser::Token::KindTable>()) {}
    explicit TarvikIRTokenHelper(std::shared_ptr<CompilerParser::Token::KindTable> table)
        : kind2string(std::move(table)) {}

    // Fills the table: the base entries plus "None", the literals, the
    // keywords and the comment marks.
    void prepare_token_class();
};

} // namespace CompilerTarvikIR
