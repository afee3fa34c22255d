#pragma once
// The TarvikIR keyword spellings, in kind order from 126 up. Shared by the
// kind-name table and the scanner's keyword table.
#include "Compiler/Token.h"

namespace CompilerTarvikIR::detail {

inline constexpr int first_keyword_kind = 126;
inline constexpr const char* keyword_texts[] = {
    "tarvikir", "include", "PI", "QINIT", "CREG", "q", "c", "BARRIER", "QGATE", "ENDQGATE",
    "ECHO", "H", "X", "NOT", "P", "T", "S", "Y", "Z", "X1", "Y1", "Z1", "I", "U2", "RPhi",
    "U3", "U4", "RX", "RY", "RZ", "CRX", "CRY", "CRZ", "U1", "CNOT", "CZ", "CU", "ISWAP",
    "SQISWAP", "SWAP", "ISWAPTHETA", "CR", "CP", "RXX", "RYY", "RZZ", "RZX", "IDLE", "TOFFOLI",
    "DAGGER", "ENDDAGGER", "CONTROL", "ENDCONTROL", "QIF", "QELSEIF", "QELSE", "QENDIF",
    "QWHILE", "QENDWHILE", "MEASURE_KEY", "RESET"};
inline constexpr int keyword_count = sizeof(keyword_texts) / sizeof(keyword_texts[0]);
static_assert(keyword_count == 61, "keyword kinds run from 126 to 186");

} // namespace CompilerTarvikIR::detail
