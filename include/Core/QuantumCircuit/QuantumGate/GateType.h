#pragma once
// Gate kinds and their name tables. The numeric values are a contract: they
// are stored and written as numbers. What the toolkit knows about each kind
// (counts, flags, matrix, kernel family ...) is in the gate table, GateTable.h.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Vantrel3 {

// The enumerators live in their own namespace: the gate factories (X, CNOT,
// BARRIER, ...) and the variational factories (CRX, ...) take the same names
// in Vantrel3. Write kinds as GateType::X; the enumeration still converts to
// int. Ask the gate table, not ranges of values, what a kind is.
namespace gate_kinds {
enum GateType : int32_t {
    GATE_NOP = 0,
    GATE_UNDEFINED = 1,
    P0 = 2,
    P1 = 3,
    I = 4,
    X = 5,
    Y = 6,
    Z = 7,
    X1 = 8,
    Y1 = 9,
    Z1 = 10,
    H = 11,
    T = 12,
    S = 13,
    // 14 is reserved: no name and no matrix; 47 is its controlled form.
    P = 15,
    RX = 16,
    RY = 17,
    RZ = 18,
    RPHI = 19,
    U1 = 20,
    U2 = 21,
    U3 = 22,
    U4 = 23,
    P00 = 24,
    P11 = 25,
    CNOT = 26,
    CZ = 27,
    CU = 28,
    CP = 29,
    MS = 30,
    RYY = 31,
    RXX = 32,
    RZZ = 33,
    RZX = 34,
    ISWAP = 35,
    SQISWAP = 36,
    SWAP = 37,
    ORACLE = 38,
    TOFFOLI = 39,
    // One-qubit kinds re-coded with exactly one control (no text names).
    CY = 40,
    CX1 = 41,
    CY1 = 42,
    CZ1 = 43,
    CH = 44,
    CT = 45,
    CS = 46,
    CRX = 48,
    CRY = 49,
    CRZ = 50,
    CRPHI = 51,
    CU1 = 52,
    CU2 = 53,
    CU3 = 54,
    BARRIER = 55,
    Measure = 56,
    ECHO = 57,
    IDLE = 58,
};
} // namespace gate_kinds
using gate_kinds::GateType;

// Inline variables: one shared instance, initialised before any later static
// of a unit that includes this header, so gates may be built at start-up.
inline const std::map<GateType, std::string> gate_type_name_map = [] {
    using namespace gate_kinds;
    return std::map<GateType, std::string>{
    {GATE_NOP, "GATE_NOP"}, {GATE_UNDEFINED, "GATE_UNDEFINED"},
    {P0, "P0"}, {P1, "P1"}, {I, "I"}, {X, "X"}, {Y, "Y"}, {Z, "Z"},
    {X1, "X1"}, {Y1, "Y1"}, {Z1, "Z1"}, {H, "H"}, {T, "T"}, {S, "S"},
    {P, "P"}, {RX, "RX"}, {RY, "RY"}, {RZ, "RZ"}, {RPHI, "RPHI"},
    {U1, "U1"}, {U2, "U2"}, {U3, "U3"}, {U4, "U4"}, {P00, "P00"}, {P11, "P11"},
    {CNOT, "CNOT"}, {CZ, "CZ"}, {CU, "CU"}, {CP, "CP"}, {MS, "MS"},
    {RYY, "RYY"}, {RXX, "RXX"}, {RZZ, "RZZ"}, {RZX, "RZX"},
    {ISWAP, "ISWAP"}, {SQISWAP, "SQISWAP"}, {SWAP, "SWAP"},
    {ORACLE, "ORACLE"}, {TOFFOLI, "TOFFOLI"},
    {BARRIER, "BARRIER"}, {Measure, "Measure"}, {ECHO, "ECHO"}, {IDLE, "IDLE"},
    };
}();

inline const std::map<std::string, GateType> gate_name_type_map = [] {
    std::map<std::string, GateType> m;
    for (const auto& [type, name] : gate_type_name_map) m.emplace(name, type);
    m.emplace("RPhi", GateType::RPHI);
    return m;
}();

// One-qubit kinds as the noise model classifies them (4..13, 15..23), and
// two-qubit kinds (26..37); both read the gate table (GateTable.h).
bool is_single_gate(GateType t);
bool is_double_gate(GateType t);

namespace VantrelOptions {
// Process-wide print options: "precision" (digits of each printed gate
// parameter), "param_show" (parameter display switch of the drawing) and
// "linewidth" (line width of the drawing). Readers use at(), so all three
// keys stay present; a host may change the values between printings, never
// while another thread prints.
extern std::unordered_map<std::string, int> cout_options;
} // namespace VantrelOptions

} // namespace Vantrel3
