#pragma once
// Cost-based gate fusion for the machine's own runs. Every gate and every
// candidate block is priced with the measured cost of the kernel that would
// run it, in in-place passes over the state: a block is fused only where its
// kernel is cheaper than the gates it replaces. Runs of diagonal gates (phases,
// controlled phases, RZ, CZ, RZZ ...) become one diagonal block applied in a
// single pass; gates on qubits a block already spans are multiplied into its
// matrix without growing it.
//
// Fused blocks travel as ORACLE gates on their qubits in ascending order
// (diagonal blocks as diagonal ORACLEs, which gate preparation runs as one
// pass); measurements, read-out tables, barriers and the gates the fuser
// leaves alone keep their own objects, controls and daggers are folded into
// the block matrices exactly (global phases included).
//
// The specified QCircuit::fusion / QProg::fusion and block collection are
// separate and unchanged; this is only the machine's road.
#include <array>
#include <string>
#include <vector>

namespace Vantrel3 {

class QGate;
class QProg;
class QCircuit;

// Kernel costs in units of one bare in-place pass (read and write every
// amplitude once) over a large state.
struct FusionCosts {
    // The named one- and two-qubit kernels, by GateKernel value (Identity 0).
    std::array<double, 18> kernel{};
    // Dense product over k targets, index k = 1 .. 6.
    std::array<double, 7> dense{};
    // Diagonal over k targets, index k = 2 .. 10 (a one-target diagonal runs
    // as a dense one-qubit product).
    std::array<double, 11> diagonal{};
    // Widest blocks the fuser builds.
    unsigned max_dense_qubits = 4;
    unsigned max_diagonal_qubits = 6;

    // The table compiled into the library (measured by bench_fusion_costs).
    static FusionCosts defaults();
    // "name value" lines, the form bench_fusion_costs prints and parse reads.
    std::string text() const;
    // Reads text(): entries it names replace those of the defaults. An unknown
    // name, a value that is not a positive finite number, or a width beyond
    // the table is a std::runtime_error naming the line.
    static FusionCosts parse(const std::string& text);
};

// The table the machine's road uses (the defaults until replaced); safe to
// call from several threads.
FusionCosts fusion_costs();
void set_fusion_costs(const FusionCosts& costs);

// Fuses a list of gates (controls and daggers as they will be applied); the
// qubits lie inside a state of `qubits` qubits. A gate the fuser cannot price
// (no kernel for its kind) ends the fusion: the list comes back as it was.
std::vector<QGate> fuse_gates_by_cost(const std::vector<QGate>& gates, size_t qubits, const FusionCosts& costs);

// A plain program of gates, circuits and measurements fused by cost (a
// measurement cuts only the blocks on its qubit). Programs with classical
// control flow or Kraus nodes come back as they were. `model_cost`, when
// given, receives the table's price of the result in passes (infinity for a
// program that came back as it was).
QProg fuse_operations_by_cost(const QProg& prog, const FusionCosts& costs, double* model_cost = nullptr);

// The machine's road: the transpile step, then fusion by cost. Above 10
// qubits for a run (and the adjoint estimator's forward sweep); for evolve,
// more than 17 qubits and more than 1000 gates. Fusion only saves time: a
// program it cannot take runs as written.
QProg fuse_program_by_cost_for_run(QProg prog);
QCircuit fuse_circuit_by_cost_for_evolve(const QCircuit& circuit);

} // namespace Vantrel3
