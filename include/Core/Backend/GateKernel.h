#pragma once
// The state-vector kernels a gate can run on: the gate table's kernel column
// (GateTable.h) and the kernel of a prepared gate of the back-end contract
// (Core/Backend/StateBackend.h). Plain data, nothing of the program
// model, so the back ends can name kernels without knowing gate kinds.
#include <cstdint>

namespace Vantrel3 {

// Which state-vector kernel applies a gate of this kind on its own number
// of targets (the back ends map these one to one onto their kernels). The
// named kernels read no matrix or a few fixed entries of it; Dense reads the
// whole 2^k x 2^k matrix.
enum class GateKernel : uint8_t {
    // No gate on a state: GATE_NOP, GATE_UNDEFINED, Measure, the reserved
    // values 14 and 47. A back end refuses it.
    NoKernel = 0,
    // The state does not change: I, BARRIER, ECHO, IDLE.
    Identity = 1,
    // ---- one target
    PauliX = 2,   // X
    PauliY = 3,   // Y
    PauliZ = 4,   // Z
    Hadamard = 5, // H
    PhaseS = 6,   // S: a1 *= i (-i daggered)
    Phase = 7,    // diag(1, e^{i phi}): T, P, U1
    Diagonal = 8, // diag(d0, d1): RZ, Z1
    // ---- two targets, the first target the high bit of the matrix index
    CNOT = 9,             // the first target controls an X on the second
    CZ = 10,
    Swap = 11,
    ControlledPhase = 12, // diag(1, 1, 1, e^{i phi}): CP
    ControlledBlock = 13, // the first target controls the lower-right 2x2 block: CU
    Exchange = 14,        // x01, x10 exchanged with phases: ISWAP
    MiddleBlock = 15,     // the middle 2x2 block on x01, x10: SQISWAP
    // ---- any number of targets
    Dense = 16,
    // A diagonal matrix on two or more targets (an ORACLE whose off-diagonal
    // entries are all zero, such as a fused run of phases). The prepared gate
    // keeps the whole matrix, so a back end without a diagonal body may run
    // it as Dense.
    DiagonalBlock = 17,
};

} // namespace Vantrel3
