#pragma once
// What the toolkit knows about each gate kind, one row per GateType value
// (0..58, the reserved values 14 and 47 included). Matrices, kernels, the
// reader, the drawing and the derivative rules read their facts here instead
// of testing ranges of the enumeration or keeping switches of their own.
//
// The header is light on purpose (no Eigen): the rows are plain data and the
// matrix builders write into a caller's buffer.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Backend/GateKernel.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Vantrel3 {


// Where the text drawing puts a gate of this kind (the box text is the
// gate's name).
enum class DrawShape : uint8_t {
    None = 0,       // not drawn
    Single = 1,     // one box on its target
    Controlled = 2, // a box on the last target, the other targets as control dots
    Double = 3,     // one box over two targets
    Swap = 4,       // the two-qubit exchange symbol
    Oracle = 5,     // one box over all its targets
    Barrier = 6,    // the barrier column
};

// How the variational code differentiates a gate of this kind with respect
// to its angle.
enum class DerivativeRule : uint8_t {
    None = 0,               // refused: "Cannot implement gradient for GateType:"
    Rotation = 1,           // d/dθ R(θ) = -i/2 · R(θ) G, G the generator Pauli
    ControlledRotation = 2, // the one-control form: -i/4 · R G + i/4 · Z(control) R G
};

// Property bits of a kind.
enum GateFlag : uint32_t {
    // A text name in gate_type_name_map (values 14 and 40..54 have none).
    kNamed = 1u << 0,
    // get_unitary_matrix and get_unitary_matrix_order accept the kind:
    // 2..13, 15..37 and 39 (ORACLE brings its own matrix).
    kMatrixByKind = 1u << 1,
    // The matrix is unitary (every matrix kind but the projectors P0, P1, P00, P11).
    kUnitary = 1u << 2,
    kDiagonal = 1u << 3,
    // The matrix is its own inverse for any parameters.
    kSelfInverse = 1u << 4,
    // The first parameter is an angle θ and the matrix is exp(-iθ/2 G)
    // (G a Pauli product, or cos φ X + sin φ Y for RPHI).
    kRotation = 1u << 5,
    // The kind takes real parameters (angles; the duration of IDLE).
    kParametric = 1u << 6,
    // Not a gate on the state: refuses control lists and the simulators skip
    // it (BARRIER, Measure, ECHO, IDLE: the kinds above CU3).
    kDirective = 1u << 7,
    // A one-qubit kind re-coded with exactly one control (40..54); `partner`
    // names the one-qubit kind.
    kControlledForm = 1u << 8,
    // The first target is the control qubit (CNOT, CU, CP).
    kFirstTargetControls = 1u << 9,
    // The noise model's one-qubit kinds (4..13, 15..23) and two-qubit kinds (26..37).
    kNoiseSingle = 1u << 10,
    kNoiseDouble = 1u << 11,
    // Bit order of the natural-order matrix over k targets. Without this flag
    // the first target is the highest bit (bit k-1-j belongs to the j-th
    // target: CNOT, CU, CP, TOFFOLI, and alike for the kinds that are
    // symmetric in their targets); with it bit j belongs to the j-th target
    // (RZX, and the stored matrix of ORACLE).
    kTargetsLowFirst = 1u << 12,
    // create_gate builds the kind from its name (TOFFOLI as an X gate with
    // two controls).
    kByName = 1u << 13,
    // Counted in the translation's heavy-gate count, which picks the parallel
    // merging of one-qubit runs: every kind after CZ (CU up to IDLE).
    kHeavy = 1u << 14,
    // A two-target matrix that stays the same when its targets are exchanged
    // (P00, P11, CZ, CP, MS, RYY, RXX, RZZ, ISWAP, SQISWAP, SWAP): the order
    // of the targets does not matter for it.
    kSymmetricTargets = 1u << 15,
};

// The unnamed kind 14 and its one-control form 47: no enumerator and no name.
inline constexpr GateType kUnnamedKind = static_cast<GateType>(14);
inline constexpr GateType kUnnamedControlled = static_cast<GateType>(47);

// Writes the kind's matrix, in its natural bit order, row by row into `out`
// (2^targets squared entries); `params` holds at least `parameters` values.
using GateMatrixBuilder = void (*)(const double* params, std::complex<double>* out);

struct GateKindInfo {
    GateType kind;
    // Text name, empty for 14 and 40..54.
    std::string_view name;
    // Target qubits a factory gives a gate of this kind; -1 for any number
    // (GATE_NOP, ORACLE, BARRIER) or none defined (GATE_UNDEFINED, Measure,
    // reserved values).
    int8_t targets;
    // Real parameters, in the order the factories take them; -1 where none
    // are defined.
    int8_t parameters;
    uint32_t flags;
    GateKernel kernel;
    DrawShape draw;
    DerivativeRule derivative;
    // For a rotation with a derivative rule, the Pauli kind of its generator
    // on its (last) qubit: X for RX and CRX, Y for RY and CRY, Z for RZ and
    // CRZ; GATE_UNDEFINED otherwise.
    GateType generator;
    // For 40..54, the one-qubit kind the value re-codes; for a one-qubit kind
    // with such a form, that form (Y -> CY, RX -> CRX ...); GATE_UNDEFINED otherwise.
    GateType partner;
    // For X, Z, P and U4, the two-qubit kind that is the gate controlled by
    // the first of its two targets (CNOT, CZ, CP, CU; a control is folded
    // into it this way); for those four, the one-qubit kind back;
    // GATE_UNDEFINED otherwise.
    GateType control_pair;
    // The natural-order matrix; null where the kind has none of its own
    // (ORACLE, directives, reserved values). The controlled forms 40..54
    // carry their base kind's 2x2 matrix.
    GateMatrixBuilder matrix;

    constexpr bool has(uint32_t f) const { return (flags & f) == f; }
    // Side of the natural-order matrix (2^targets), 0 without a builder.
    constexpr size_t matrix_side() const { return matrix && targets > 0 ? size_t{1} << targets : 0; }
};

inline constexpr int kGateKindCount = 59; // values 0..58

// Every row, indexed by value.
std::span<const GateKindInfo> gate_table();

// The row of a kind; a value outside 0..58 raises std::out_of_range.
const GateKindInfo& gate_info(GateType kind);
const GateKindInfo& gate_info(int value);

// The row of a text name (gate_name_type_map's keys, so "RPhi" too), or null.
const GateKindInfo* find_gate_info(std::string_view name) noexcept;
// The row of a kind, or null for a value outside 0..58.
const GateKindInfo* find_gate_info(GateType kind) noexcept;

// Shorthands for the tests other layers make.
inline bool gate_has(GateType kind, uint32_t f) {
    const int v = static_cast<int>(kind);
    return v >= 0 && v < kGateKindCount && gate_table()[static_cast<size_t>(v)].has(f);
}
// Not a gate on the state: the directives, and values above the table.
inline bool is_directive_gate(GateType kind) {
    return static_cast<int>(kind) >= kGateKindCount || gate_has(kind, kDirective);
}
// Counted in the translation's heavy-gate count: the kHeavy kinds, and
// values above the table.
inline bool is_heavy_gate(GateType kind) {
    return static_cast<int>(kind) >= kGateKindCount || gate_has(kind, kHeavy);
}
// A projector (P0, P1, P00, P11): a kind with a matrix of its own that is not unitary.
inline bool is_projector_gate(GateType kind) { return gate_has(kind, kMatrixByKind) && !gate_has(kind, kUnitary); }

// The bit order of a kind's natural-order matrix over `targets` targets:
// whether its first target is the highest bit of a row or column index
// (bit targets-1-j belongs to the j-th target) rather than bit 0 (bit j
// belongs to the j-th target). Every consumer that lays such a matrix onto
// qubits asks here.
inline bool first_target_is_high_bit(GateType kind, size_t targets) {
    return targets >= 2 && !gate_has(kind, kTargetsLowFirst);
}

} // namespace Vantrel3
