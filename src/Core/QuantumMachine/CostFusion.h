#pragma once
// Cost-based gate fusion for the machine's own runs. Every gate and every
// candidate block is priced with the measured cost of the kernel that would
// run it, in in-place passes over the state: a block is fused only where its
// kernel is cheaper than the gates it replaces. Runs of diagonal gates (phases,
// controlled phases, RZ, CZ, RZZ ...) become one diagonal block applied in a
// single pass; gates on qubits a block already spans are multiplied into its
// matrix without growing it.
//
// The fuser prepares and prices every gate once. What a run applies is its
// FusedProgram: the blocks as prepared dense gates on their qubits in
// ascending order (diagonal blocks as the one-pass DiagonalBlock kernel), the
// gates it leaves alone as the prepared gates it priced, and measurements,
// read-out tables and barriers as they were, in program order. Controls and
// daggers are folded into the block matrices exactly (global phases included).
//
// The same choice can be read as a program (blocks as ORACLE gates holding
// their matrices): that form is for looking at the fuser's work (tests,
// benchmarks), not for running it.
//
// The specified QCircuit::fusion / QProg::fusion and block collection are
// separate and unchanged; this is only the machine's road.
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/Backend/StateBackend.h"

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vantrel3 {

// A fused program, ready for a back end of precision T: a flat list of
// steps, each a prepared gate (gates[index]) or an operation the walk handles
// as written (nodes[index]: a measurement, or a directive such as a barrier,
// which keeps its place between the blocks on its qubits).
struct FusedStep {
    bool prepared = false;
    uint32_t index = 0;
};
template <class T> struct FusedProgram {
    using Step = FusedStep;
    std::vector<PreparedGate<T>> gates;
    std::vector<QProgOperation> nodes;
    std::vector<Step> steps;
};

// The same steps with every matrix entry rounded to T once (the entries a
// preparation in T would write; the kernels stay those chosen in double).
template <class T> FusedProgram<T> in_precision(FusedProgram<double>&& program) {
    if constexpr (std::is_same_v<T, double>) {
        return std::move(program);
    } else {
        FusedProgram<T> out;
        out.nodes = std::move(program.nodes);
        out.steps = std::move(program.steps);
        out.gates.resize(program.gates.size());
        auto narrow = [](const std::complex<double>& v) {
            return std::complex<T>(static_cast<T>(v.real()), static_cast<T>(v.imag()));
        };
        for (size_t i = 0; i < program.gates.size(); ++i) {
            const PreparedGate<double>& g = program.gates[i];
            PreparedGate<T>& o = out.gates[i];
            o.kernel = g.kernel;
            o.k = g.k;
            o.c = g.c;
            o.qubits = g.qubits;
            o.order = g.order;
            o.control_mask = g.control_mask;
            for (size_t j = 0; j < g.m.size(); ++j) o.m[j] = narrow(g.m[j]);
            o.wide.resize(g.wide.size());
            for (size_t j = 0; j < g.wide.size(); ++j) o.wide[j] = narrow(g.wide[j]);
        }
        return out;
    }
}

// The precision of the state a table prices. Each precision has its own
// table: a float pass moves half the bytes of a double one while the
// arithmetic per amplitude stays, so wide dense kernels cost more passes.
enum class FusionPrecision { Double, Float };
template <class T>
inline constexpr FusionPrecision fusion_precision_of =
    std::is_same_v<T, float> ? FusionPrecision::Float : FusionPrecision::Double;

// Kernel costs in units of one bare in-place pass (read and write every
// amplitude once, in the table's precision) over a large state.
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
    // Whether the road runs the transpile step (two-qubit blocks re-synthesised
    // into fewer gates) before fusing. Where the fuser's own blocks already
    // take those gates the step only costs preparation time.
    bool resynthesis = true;

    // The table compiled into the library for a precision (measured by
    // bench_fusion_costs).
    static FusionCosts defaults(FusionPrecision precision = FusionPrecision::Double);
    // "name value" lines, the form bench_fusion_costs prints and parse reads.
    std::string text() const;
    // Reads text(): entries it names replace those of the precision's
    // defaults. An unknown name, a value that is not a positive finite number,
    // or a width beyond the table is a std::runtime_error naming the line.
    static FusionCosts parse(const std::string& text, FusionPrecision precision = FusionPrecision::Double);
};

// The table the machine's road uses for a precision (the defaults until
// replaced); safe to call from several threads. Replacing one precision's
// table leaves the other's as it was.
FusionCosts fusion_costs(FusionPrecision precision = FusionPrecision::Double);
void set_fusion_costs(const FusionCosts& costs, FusionPrecision precision = FusionPrecision::Double);

// Fuses a list of gates (controls and daggers as they will be applied); the
// qubits lie inside a state of `qubits` qubits. A gate the fuser cannot price
// (no kernel for its kind) ends the fusion: the list comes back as it was.
std::vector<QGate> fuse_gates_by_cost(const std::vector<QGate>& gates, size_t qubits, const FusionCosts& costs);

// A plain program of gates, circuits and measurements fused by cost (a
// measurement cuts only the blocks on its qubit), as the steps a run applies.
// False, with `out` untouched, for a program the fuser does not take
// (classical control flow, Kraus nodes, a gate it cannot prepare): that
// program runs as written. `model_cost`, when given, receives the table's
// price of the result in passes (infinity when the program is not taken).
bool fuse_operations_by_cost(const QProg& prog, const FusionCosts& costs, FusedProgram<double>& out,
                             double* model_cost = nullptr);
// The same choice read as a program, blocks as ORACLE gates (for looking at
// it); a program the fuser does not take comes back as it was.
QProg fuse_operations_by_cost(const QProg& prog, const FusionCosts& costs, double* model_cost = nullptr);

// The same choice priced but not yet prepared: the road weighs candidates by
// their prices and prepares only the one it takes.
class FusionChoice {
public:
    FusionChoice();
    FusionChoice(FusionChoice&&) noexcept;
    FusionChoice& operator=(FusionChoice&&) noexcept;
    ~FusionChoice();
    // False for a program the fuser does not take (it runs as written).
    bool taken() const;
    // The table's price of the choice in passes; infinity when not taken.
    double cost() const;
    // A taken choice as the steps a run applies, or read as a program (blocks
    // as ORACLE gates); either once, as fuse_operations_by_cost gives them.
    FusedProgram<double> steps();
    QProg program();

private:
    struct Held;
    std::unique_ptr<Held> m_held;
    friend FusionChoice plan_operations_by_cost(const QProg& prog, const FusionCosts& costs);
    friend FusionChoice plan_operations_by_cost(QProg&& prog, const FusionCosts& costs);
};
FusionChoice plan_operations_by_cost(const QProg& prog, const FusionCosts& costs);
// The same for a program the caller gives up (its operations are taken over).
FusionChoice plan_operations_by_cost(QProg&& prog, const FusionCosts& costs);

// The machine's road: the transpile step (where the precision's table asks
// for it), then fusion by cost priced by that table. Above 10 qubits for a
// run; for evolve, more than 17 qubits and more than 1000 gates. Fusion only
// saves time: a program it cannot take runs as written.
//
// The steps a run applies: true with them in `out`; false when the program
// runs as written, which is then `prog` (the transpile step may have
// rewritten it). `alongside`, where given, is work of the caller's that a
// spare worker of the team does while the candidates are built (the run's
// new state); it runs at most once, and not at all without a spare worker
// or where the road takes no candidates.
bool fuse_program_by_cost_for_run(QProg& prog, FusedProgram<double>& out,
                                  FusionPrecision precision = FusionPrecision::Double,
                                  const std::function<void()>& alongside = {});
// The steps of evolve; false when the circuit runs as written.
bool fuse_circuit_by_cost_for_evolve(const QCircuit& circuit, FusedProgram<double>& out,
                                     FusionPrecision precision = FusionPrecision::Double);
// The same roads read as programs and circuits (blocks as ORACLE gates).
QProg fuse_program_by_cost_for_run(QProg prog, FusionPrecision precision = FusionPrecision::Double);
QCircuit fuse_circuit_by_cost_for_evolve(const QCircuit& circuit,
                                         FusionPrecision precision = FusionPrecision::Double);

} // namespace Vantrel3
