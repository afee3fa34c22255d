#pragma once
// The CPU state's road for run_steps (StateBackend.h): cache-blocked passes
// of prepared gates and generator overlaps over one state vector (the
// forward run of the adjoint estimator) or two (its backward sweep).
//
// A gate-by-gate sweep reads and writes both whole states once per gate and
// once more per overlap, and opens a parallel region for each: at 16 qubits
// most of the time went to those passes and to their barriers. Here the list
// of operations is cut into runs whose qubits fit a block of 2^kBlockQubits
// amplitudes; a run visits every block once and applies all its operations
// to the block while it sits in the first-level cache. Operations on
// disjoint qubits commute, so a run may take an operation ahead of earlier
// ones on other qubits. An overlap <second|P Pi|first> is unchanged when the
// same unitary on other qubits acts on both states, so overlaps move with
// their gates.
//
// Threads work on whole blocks, one parallel region per run; each block's
// overlap is kept apart and the blocks are added in index order, so the
// values do not depend on the number of threads.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/Backend/StateBackend.h"

namespace Vantrel3 {
namespace sweep {

// Qubits of one block: 2^10 amplitudes, 16 KiB a state, both states of the
// backward sweep in the first-level cache. States of kLargeState qubits and
// more, which live in main memory, take blocks of 2^13 amplitudes (both in
// the second-level cache): fewer runs, so fewer trips through memory.
inline constexpr unsigned kBlockQubits = 10;
inline constexpr unsigned kLargeBlockQubits = 13;
inline constexpr unsigned kLargeState = 18;

// One operation on global qubit positions.
struct Op {
    enum class Kind : uint8_t {
        None,   // no gate: an overlap only
        Mat2,   // 2x2 complex matrix on t0
        Real2,  // 2x2 real matrix on t0
        Diag2,  // diag(m[0], m[3]) on t0
        Flip2,  // X on t0
        Mat4,   // 4x4 matrix on (t0, t1), t0 < t1, bit 0 of its index is t0
        Whole   // anything else: applied to the whole states, never blocked
    };
    Kind kind = Kind::None;
    uint32_t t0 = 0, t1 = 0;
    uint64_t cmask = 0;  // the gate (and the overlap) act where these bits are 1
    std::array<std::complex<double>, 16> m{};
    // Overlap <second| P Pi |first> on t0 before the gate; 0 for none. Pi is
    // the projector on the bits of cmask being 1.
    char axis = 0;
    size_t slot = 0;  // index of the overlap's value
    uint64_t qubits = 0;  // every qubit the operation reads or writes
    // Kind::Whole only: the caller's gate, which outlives the run (a pointer
    // keeps every operation small: runs copy them).
    const PreparedGate<double>* whole = nullptr;
};

// The operation of a prepared gate: the cheapest kind its matrix allows. A
// Kind::Whole operation points at `gate`.
Op gate_op(const PreparedGate<double>& gate);

// An overlap with no gate: <second| P Pi |first>, P the letter `axis`
// ('X', 'Y' or 'Z') on `target`, Pi the projector on the bits of `projector`.
Op overlap_op(char axis, uint32_t target, uint64_t projector, size_t slot);

// Merges each overlap with the gate right after it when both act on the same
// target under the same controls (one pass instead of two).
void fuse_overlaps(std::vector<Op>& ops);

// The operations of contract steps, overlaps merged with their gates.
std::vector<Op> ops_of(std::span<const RunStep<double>> steps);

// Applies the operations in order to `first`, and to `second` as well when it
// is not null; overlaps need `second` and write values[slot]. Both states
// hold the same number of qubits, below 64.
// `threads`: 0 for the library's rule (a parallel region for the runs
// whose work pays for one), 1 to stay on the calling thread.
void run(const std::vector<Op>& ops, QStateCPU<double>& first, QStateCPU<double>* second,
         std::vector<std::complex<double>>& values, int threads = 0);

// Test hook: block qubits for the next runs (0 restores the choice by state size), so
// small states can be cut into several blocks.
void set_block_qubits_for_tests(unsigned qubits);

} // namespace sweep
} // namespace Vantrel3
