#include "Core/QuantumMachine/QVMRun.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

#include "Core/QuantumMachine/GatePreparation.h"
#include "Transpiler/Transpiler.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"

#include <omp.h>

#include <unordered_map>
#include <cmath>
#include <algorithm>
#include <tuple>
#include <limits>
#include <set>

namespace Vantrel3 {

namespace {
bool has_karus(const QProg& prog) {
    for (const auto& op : prog.ops) {
        if (std::holds_alternative<Karus>(op)) return true;
        if (const auto* p = std::get_if<QProg>(&op); p && has_karus(*p)) return true;
    }
    return false;
}

// Calls `f` on every gate of the circuit as it will be applied: in place where
// no recorded dagger or control changes the gates, else on materialised copies.
template <class F> void for_each_applied_gate(const QCircuit& circuit, F&& f) {
    if (!circuit.control_scopes.empty() || !circuit.dagger_segments.empty()) {
        for (const QGate& g : circuit.gate_operations(false)) f(g);
        return;
    }
    for (const auto& op : circuit.operations) {
        if (const auto* g = std::get_if<QGate>(&op)) f(*g);
        else for_each_applied_gate(std::get<QCircuit>(op), f);
    }
}

// The same for the gates of a program (those QProg::gate_operations lists).
template <class F> void for_each_program_gate(const QProg& prog, F&& f) {
    for (const auto& op : prog.ops) {
        if (const auto* g = std::get_if<QGate>(&op)) f(*g);
        else if (const auto* c = std::get_if<QCircuit>(&op)) for_each_applied_gate(*c, f);
        else if (const auto* p = std::get_if<QProg>(&op)) for_each_program_gate(*p, f);
    }
}

// Gates on more than five qubits and projectors keep a program as written.
// Gates on three to five qubits are unrolled by the transpile step; `wide`
// tells the caller that the step is needed before block collection. Reads
// the gates in place: a copy of them cost a tenth of a 20-qubit run's
// preparation, on its longer candidate.
bool fusible(const QProg& prog, bool& wide) {
    wide = false;
    bool ok = true;
    for_each_program_gate(prog, [&](const QGate& g) {
        const GateType t = g.gate_type();
        if (!ok || is_directive_gate(t)) return;  // barriers and the like are dropped by block collection
        if (g.qubits_num() > 5 || is_projector_gate(t)) ok = false;
        else if (g.qubits_num() > 2) wide = true;
    });
    return ok;
}

// Measurements travel through the transpiler as gates and come back with the
// ideal read-out table; a program that carries its own tables skips the step.
bool ideal_read_out(const std::vector<QProgOperation>& ops) {
    const std::vector<std::vector<double>> ideal{{1.0, 0.0}, {0.0, 1.0}};
    for (const auto& op : ops)
        if (const auto* m = std::get_if<QMeasure>(&op); m && m->get_read_out_probs() != ideal) return false;
    return true;
}

// Whether the step can change anything: level 2 rewrites only blocks that
// hold two or more two-qubit gates, and such a block needs two two-qubit
// gates on one pair with nothing else on those two qubits between them.
// Gates on more than two qubits always take the step (it unrolls them).
// Walks the program in place: the gates are not copied.
class StepScan {
public:
    bool changes = false;
    void walk(const QProg& prog) {
        for (const auto& op : prog.ops) {
            if (changes) return;
            if (const auto* g = std::get_if<QGate>(&op)) gate(*g);
            else if (const auto* c = std::get_if<QCircuit>(&op))
                for (const auto& cg : c->gate_operations(false)) gate(cg);
            else if (const auto* p = std::get_if<QProg>(&op)) walk(*p);
            else last.clear(); // measurements cut the graph
        }
    }

private:
    std::unordered_map<size_t, size_t> last; // qubit -> 1 + number of its last two-qubit gate
    size_t count = 0;
    void gate(const QGate& g) {
        if (is_directive_gate(g.gate_type())) {
            last.clear();
            return;
        }
        const size_t k = g.qubits_num();
        if (k > 2) changes = true;
        if (k != 2) return;
        const size_t a = g.m_control_qubits.empty() ? g.m_target_qubits[0] : g.m_control_qubits[0];
        const size_t b = g.m_target_qubits.back();
        const auto ia = last.find(a), ib = last.find(b);
        if (ia != last.end() && ib != last.end() && ia->second == ib->second) changes = true;
        last[a] = last[b] = ++count;
    }
};

// The machine's transpile step: the default passes at level 2 with no
// topology keep the qubit order and merge two-qubit blocks into single
// gates. It only saves time, so a failure leaves the program as it was.
// Its two-qubit decompositions draw from a fixed seed: with random draws
// every run rewrote the blocks into other (equal) gates, and the final state
// changed in its last bits from one run to the next.
QProg transpile_for_run(const QProg& prog) {
    StepScan scan;
    scan.walk(prog);
    if (!scan.changes) return prog;
    try {
        const detail::FixedWeylSeed same_rewrite_every_run;
        Transpiler transpiler;
        return transpiler.transpile(prog, {}, {}, 2, {});
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception&) {
        return prog;
    }
}

// A chosen candidate in the form the caller asked for.
void take(FusionChoice& choice, FusedProgram<double>& out) { out = choice.steps(); }
void take(FusionChoice& choice, QProg& out) { out = choice.program(); }

// The road's two candidates, priced by one table: the fuser's walk of the
// program, and block collection's blocks fused further by cost. `Form` is the
// steps a run applies or the program that shows them. False when the fuser
// takes neither; `prog` is then the program to run as written. Both are
// priced first; only the one taken is prepared.
template <class Form>
bool fuse_by_cost_road(QProg& prog, Form& out, FusionPrecision precision,
                       const std::function<void()>& alongside = {}) {
    if (has_control_flow(prog) || has_karus(prog)) return false;
    const FusionCosts costs = fusion_costs(precision);
    // The transpile step rewrites through the gate graph, which keeps the
    // ideal read-out table only; wide gates need no unrolling here.
    if (costs.resynthesis && ideal_read_out(prog.flatten_operations())) prog = transpile_for_run(prog);
    FusionChoice own, via_blocks;
    // Block collection grows blocks along the gate graph, past gates that
    // close a block in the fuser's walk (brickwork layers): its blocks,
    // fused further by cost, are the other candidate, priced by the same
    // table. It takes one- and two-qubit gates only.
    auto collect_blocks = [&] {
        bool wide = false;
        if (!fusible(prog, wide) || wide) return;
        try {
            via_blocks = plan_operations_by_cost(prog.collect_nq_blocks(4), costs);
        } catch (const StopRequested&) {
            throw;
        } catch (const std::exception&) {
            // Block collection refuses the program: the fuser's result stands.
        }
    };
    // The candidates only read the program, and each costs about as much as
    // the other: two workers build them at once (a 20-qubit run spends a
    // fifth of its time here). One thread builds one after the other. A
    // third worker, where there is one, does the caller's work alongside.
    parallel::run_workers(alongside ? 3 : 2, [&](int t, int workers) {
        if (t == 0) own = plan_operations_by_cost(prog, costs);
        if (t == 1 || workers == 1) collect_blocks();
        if (t == 2) alongside();
    });
    if (via_blocks.taken() && via_blocks.cost() < own.cost()) {
        take(via_blocks, out);
        return true;
    }
    if (!own.taken()) return false;
    take(own, out);
    return true;
}

// ---- whether preparing a run can pay for itself.
//
// The transpile step and the fuser cost about the same time per gate whatever
// the state's size: 10 to 40 us, one thread (QFT, random layers and random
// RX/CZ programs of 12 to 20 qubits; bench_qvm_run's prep_ms, most of it block
// collection's candidate and the fuser's ten walks); a pass over 2^n
// amplitudes costs about 2^n times a constant (bench_small_state_gates, 12 and
// 16 qubits). Both are in nanoseconds, to compare the preparation with the
// passes it can save.
constexpr double kPreparationNsPerGate = 30000;
constexpr double kPassNsPerAmplitude = 1.0;

// The table's price of one gate as written (in passes); `controlled` gates run
// the controlled kernel of their one-qubit matrix or a dense one.
double price_as_written(const QGate& g, const FusionCosts& costs) {
    const size_t k = g.m_target_qubits.size();
    if (k == 0) return 0;
    GateKernel kernel;
    try {
        kernel = gate_kernel(g.gate_type(), k);
    } catch (const std::exception&) {
        return 0; // the run reports it; nothing to price
    }
    if (!g.m_control_qubits.empty() && k + g.m_control_qubits.size() > 2)
        return costs.kernel[size_t(GateKernel::ControlledBlock)];
    if (kernel == GateKernel::Dense) return k < costs.dense.size() ? costs.dense[k] : costs.dense.back();
    if (kernel == GateKernel::DiagonalBlock) return k < costs.diagonal.size() ? costs.diagonal[k] : costs.diagonal.back();
    return costs.kernel[size_t(kernel)];
}

struct AsWrittenPrice {
    double passes = 0;
    size_t gates = 0;
    void gate(const QGate& g, const FusionCosts& costs) {
        if (is_directive_gate(g.gate_type())) return;
        passes += price_as_written(g, costs);
        ++gates;
    }
    void walk(const QProg& prog, const FusionCosts& costs) {
        for (const auto& op : prog.ops) {
            if (const auto* g = std::get_if<QGate>(&op)) gate(*g, costs);
            else if (const auto* c = std::get_if<QCircuit>(&op))
                for_each_gate(*c, costs);
            else if (const auto* p = std::get_if<QProg>(&op)) walk(*p, costs);
        }
    }
    void for_each_gate(const QCircuit& c, const FusionCosts& costs) {
        // Controls and daggers recorded on the circuit change no price that
        // matters here: its gates are priced as stored.
        for (const auto& op : c.operations) {
            if (const auto* g = std::get_if<QGate>(&op)) gate(*g, costs);
            else for_each_gate(std::get<QCircuit>(op), costs);
        }
    }
};
bool circuit_takes_evolve_fusion(const QCircuit& circuit) {
    return circuit.qubits().size() > 17 && circuit.gate_operations(false).size() > 1000;
}
} // namespace

bool fuse_program_by_cost_for_run(QProg& prog, FusedProgram<double>& out, FusionPrecision precision,
                                  const std::function<void()>& alongside) {
    return fuse_by_cost_road(prog, out, precision, alongside);
}

QProg fuse_program_by_cost_for_run(QProg prog, FusionPrecision precision) {
    QProg fused;
    return fuse_by_cost_road(prog, fused, precision) ? fused : prog;
}

bool fuse_circuit_by_cost_for_evolve(const QCircuit& circuit, FusedProgram<double>& out, FusionPrecision precision) {
    if (!circuit_takes_evolve_fusion(circuit)) return false;
    QProg prog(circuit);
    return fuse_by_cost_road(prog, out, precision);
}

QCircuit fuse_circuit_by_cost_for_evolve(const QCircuit& circuit, FusionPrecision precision) {
    if (!circuit_takes_evolve_fusion(circuit)) return circuit;
    const QProg fused = fuse_program_by_cost_for_run(QProg(circuit), precision);
    QCircuit out;
    for (const auto& op : fused.operations()) {
        const auto* g = std::get_if<QGate>(&op);
        if (!g) return circuit;
        out << *g;
    }
    return out;
}

namespace detail {

bool preparation_pays(const QProg& prog, size_t qubits, size_t simulations) {
    const FusionCosts costs = fusion_costs();
    AsWrittenPrice price;
    price.walk(prog, costs);
    if (price.gates == 0) return false;
    // What fusion can save at most: the price as written, less a bound below
    // any fused price (every qubit a gate touches lies in some step, and a
    // step is at most the widest block and costs at least the cheapest one).
    double cheapest = std::numeric_limits<double>::infinity();
    for (size_t k = 1; k < costs.dense.size(); ++k)
        if (costs.dense[k] > 0) cheapest = std::min(cheapest, costs.dense[k]);
    for (size_t k = 2; k < costs.diagonal.size(); ++k)
        if (costs.diagonal[k] > 0) cheapest = std::min(cheapest, costs.diagonal[k]);
    for (size_t k = 2; k < costs.kernel.size(); ++k)
        if (costs.kernel[k] > 0) cheapest = std::min(cheapest, costs.kernel[k]);
    if (!std::isfinite(cheapest)) cheapest = 0;
    const size_t widest = std::max<size_t>(1, std::max(costs.max_dense_qubits, costs.max_diagonal_qubits));
    const double fused_at_least = cheapest * double((qubits + widest - 1) / widest);
    const double saved_passes = std::max(0.0, price.passes - fused_at_least) * double(std::max<size_t>(1, simulations));
    // The passes run on the whole team on states past a few thousand amplitudes.
    const double amplitudes = std::ldexp(1.0, int(std::min<size_t>(qubits, 62)));
    const double team = qubits >= 14 ? double(std::max(1, omp_get_max_threads())) : 1.0;
    const double pass_ns = kPassNsPerAmplitude * amplitudes / team;
    return saved_passes * pass_ns > kPreparationNsPerGate * double(price.gates);
}

bool skipping_preparation_keeps_draws(const QProg& prog) {
    // The transpile step rewrites through a gate graph, where measurements on
    // different qubits may change places; their order decides which draw each
    // one takes. With at most one measurement, or where the step changes
    // nothing, the run as written draws what the prepared run draws.
    size_t measurements = 0;
    for (const auto& op : prog.flatten_operations())
        if (std::holds_alternative<QMeasure>(op) && ++measurements > 1) break;
    if (measurements <= 1) return true;
    StepScan scan;
    scan.walk(prog);
    return !scan.changes;
}

QProg transpile_step_for_run(const QProg& prog) { return transpile_for_run(prog); }

bool block_collection_takes(const QProg& prog, bool& wide) {
    wide = false;
    return !has_control_flow(prog) && !has_karus(prog) && fusible(prog, wide);
}

bool has_ideal_read_out(const QProg& prog) { return ideal_read_out(prog.flatten_operations()); }

void check_shots(size_t shots) {
    const size_t most = std::vector<double>().max_size();
    if (shots > most)
        throw std::runtime_error("run: " + std::to_string(shots) + " shots cannot be stored; at most " +
                                 std::to_string(most) + " shots per run.");
}

void check_finite_gate(const QGate& gate, const char* where) {
    for (double v : gate.m_parameters)
        if (!std::isfinite(v))
            throw std::runtime_error(std::string(where) + ": gate " + gate.name() + " has a parameter that is not a finite number (" +
                                     std::to_string(v) + ").");
    if (gate.gate_type() == GateType::ORACLE && !gate.m_matrix.allFinite())
        throw std::runtime_error(std::string(where) + ": gate " + gate.name() + " has a matrix entry that is not a finite number.");
}

void check_finite_gates(const QCircuit& circuit, const char* where) {
    for (const auto& op : circuit.operations) {
        if (const auto* g = std::get_if<QGate>(&op)) check_finite_gate(*g, where);
        else check_finite_gates(std::get<QCircuit>(op), where);
    }
}

void check_finite_gates(const QProg& prog, const char* where) {
    for (const auto& op : prog.ops) {
        if (const auto* g = std::get_if<QGate>(&op)) check_finite_gate(*g, where);
        else if (const auto* c = std::get_if<QCircuit>(&op)) check_finite_gates(*c, where);
        else if (const auto* p = std::get_if<QProg>(&op)) check_finite_gates(*p, where);
    }
}

void check_circuit_for_evolve(const QCircuit& circuit, size_t in_state) {
    // Whether a gate's matrix can be built depends on its kind and on the
    // numbers of its targets and parameters only (ORACLE matrices are checked
    // when the gate is made): one build per such shape is enough.
    std::set<std::tuple<int, size_t, size_t>> shapes_built;
    std::vector<size_t> controls;
    for_each_applied_gate(circuit, [&](const QGate& g) {
        for (const auto* list : {&g.m_control_qubits, &g.m_target_qubits})
            for (size_t q : *list)
                if (q >= in_state)
                    throw std::runtime_error("evolve: qubit " + std::to_string(q) + " is outside the held state of " +
                                             std::to_string(in_state) + " qubits.");
        if (is_directive_gate(g.gate_type())) return;  // not applied
        check_finite_gate(g, "evolve");
        // What applying the gate checks, ahead of the first gate.
        controls.assign(g.m_control_qubits.begin(), g.m_control_qubits.end());
        std::sort(controls.begin(), controls.end());
        controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
        check_gate_qubits(g.m_target_qubits, controls);
        if (g.m_target_qubits.empty()) throw std::runtime_error("evolve: gate " + g.name() + " has no target qubit.");
        if (shapes_built.emplace(int(g.gate_type()), g.m_target_qubits.size(), g.m_parameters.size()).second)
            gate_matrix_row_major(g, g.m_target_qubits.size());
    });
}

void pre_scan_operations(QProgProcessor& walker, const std::vector<QProgOperation>& ops) {
    for (const auto& op : ops) {
        if (!walker.is_optimize_measure()) return;
        std::visit(
            [&walker](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<T, QGate>) walker.pre_process_gate(node);
                else if constexpr (std::is_same_v<T, QCircuit>) walker.pre_process_circuit(node);
                else if constexpr (std::is_same_v<T, Karus>) VANTREL3_THROW("invalid node.");
                else if constexpr (std::is_same_v<T, QMeasure>) walker.pre_process_measure(node);
                else walker.pre_process_program(node);
            },
            op);
    }
}

bool model_has_only_pauli_gate_errors(const NoiseModel& model) {
    for (const auto& [type, qubit, errors] : model.m_single_gate_errors)
        for (const auto& e : errors)
            if (e.error_type() != PAULI_STRINGS) return false;
    for (const auto& [type, a, b, errors] : model.m_double_gate_errors)
        for (const auto& e : errors)
            if (e.error_type() != PAULI_STRINGS) return false;
    return true;
}

std::string drawn_errors_signature(const QProg& noisy) {
    std::string signature;
    for (size_t i = 0; i < noisy.ops.size(); ++i) {
        const auto* circuit = std::get_if<QCircuit>(&noisy.ops[i]);
        if (!circuit || circuit->operations.empty()) continue;
        signature += std::to_string(i);
        for (const auto& g : circuit->gate_operations(false)) {
            signature += ':' + std::to_string(int(g.gate_type()));
            for (size_t q : g.target_qubits()) signature += '@' + std::to_string(q);
        }
        signature += ';';
    }
    return signature;
}

std::vector<std::vector<std::vector<double>>> record_read_out_tables(const std::vector<QProgOperation>& ops,
                                                                     const std::vector<size_t>& cbits) {
    std::vector<std::vector<std::vector<double>>> tables(cbits.size(), {{1.0, 0.0}, {0.0, 1.0}});
    for (const auto& op : ops) {
        const auto* m = std::get_if<QMeasure>(&op);
        if (!m) continue;
        auto it = std::find(cbits.begin(), cbits.end(), m->get_cbit().index);
        if (it != cbits.end()) tables[static_cast<size_t>(it - cbits.begin())] = m->get_read_out_probs();
    }
    return tables;
}

void sample_shots_with_read_out(QResult& result, const std::vector<double>& probs, size_t shots,
                                const std::vector<size_t>& cbits,
                                const std::vector<std::vector<std::vector<double>>>& tables, RunStreams& streams) {
    size_t last_possible = probs.size();
    for (size_t j = probs.size(); j-- > 0;)
        if (probs[j] > 0.0) {
            last_possible = j;
            break;
        }
    if (last_possible == probs.size()) return; // a state without weight has no outcome to draw
    const std::vector<double> draws = sorted_uniform_draws(shots, streams.general);
    // The read-out draws are taken in shot order.
    auto report = [&](size_t outcome) {
        for (size_t k = 0; k < cbits.size(); ++k) {
            const size_t bit = (outcome >> k) & 1u;
            const auto& table = tables[k];
            if (bit >= table.size())
                throw std::runtime_error("read-out table has no row for outcome " + std::to_string(bit) + ".");
            const auto& row = table[bit];
            result.cbit_values[cbits[k]] = row.size() >= 2 && draw_discrete(row, streams.read_out) != 0;
        }
        result.store_measure_result();
    };
    double cumulative = 0.0;
    size_t i = 0;
    for (size_t j = 0; j < probs.size() && i < shots; ++j) {
        if (!(probs[j] > 0.0)) continue;
        cumulative += probs[j];
        while (i < shots && cumulative >= draws[i]) {
            report(j);
            ++i;
        }
    }
    for (; i < shots; ++i) report(last_possible);
}

} // namespace detail
} // namespace Vantrel3
