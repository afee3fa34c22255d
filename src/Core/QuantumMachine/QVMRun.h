#pragma once
// The run of a program with shots on a simulated state, shared by the
// virtual machines: the optional fusion of large programs by cost (whose
// steps the state applies as prepared gates), the choice between sampling
// every shot from one final state and walking the program once per shot
// (rewritten into a noisy program under an enabled noise model), and the
// counting of shots.
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include <algorithm>
#include <concepts>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace detail {
// The machine's transpile step (the default passes at level 2, no topology;
// skipped where it would change nothing; a failure leaves the program as it
// was), the question whether block collection can take a program (no control
// flow, Kraus node, projector or gate on more than five qubits; `wide` when a
// gate on three to five qubits needs the step first), and whether every
// measurement keeps the ideal read-out table (which the step keeps).
QProg transpile_step_for_run(const QProg& prog);
// Whether the transpile step and fusion can save more time than they take on
// a program of `qubits` qubits simulated `simulations` times: the time of the
// passes the table prices the program at, less a bound below any fused price,
// against the preparation's time per gate. A program that fails the test runs
// as written (the same states: preparation only changes the time).
bool preparation_pays(const QProg& prog, size_t qubits, size_t simulations);
// The largest new state a run makes beside its preparation, on one worker.
// On one thread a fresh state's page faults outlast the preparation from
// about twice this size: a first 20-qubit double run (16 MB) took 2-4 ms
// longer made beside it than made on the team afterwards, while a 20-qubit
// float one (8 MB) gained 1.5-3 ms.
inline constexpr size_t kStateMadeAlongsideBytes = size_t(8) << 20;
// Whether a noiseless run of the program as written draws the same outcomes
// from the same seeds as its prepared run (at most one measurement, or a
// transpile step that would change nothing).
bool skipping_preparation_keeps_draws(const QProg& prog);
bool block_collection_takes(const QProg& prog, bool& wide);
bool has_ideal_read_out(const QProg& prog);

// Refuses, before anything runs, a gate whose parameters (or ORACLE matrix
// entries) are not finite numbers, anywhere in the program or circuit; the
// message starts with `where` and names the gate.
void check_finite_gates(const QProg& prog, const char* where);
void check_finite_gates(const QCircuit& circuit, const char* where);
void check_finite_gate(const QGate& gate, const char* where);

// Refuses a shot count whose draws could not be stored (sampling keeps one
// draw per shot), on every road alike, before anything runs.
void check_shots(size_t shots);

// Everything applying the circuit's gates to a held state of `in_state`
// qubits could refuse, checked for every gate first, so a refused circuit
// leaves the state as it was.
void check_circuit_for_evolve(const QCircuit& circuit, size_t in_state);

// The pre-scan of a run's top-level operations while deferral holds.
void pre_scan_operations(QProgProcessor& walker, const std::vector<QProgOperation>& ops);

// True when every gate error of the model is a Pauli channel: its noisy
// programs then hold gates and measurements only.
bool model_has_only_pauli_gate_errors(const NoiseModel& model);

// What distinguishes one noisy program from another made from the same
// program: the Pauli gates drawn for each error, with their positions.
std::string drawn_errors_signature(const QProg& noisy);

// Read-out table of each record's classical bit: that of the last
// measurement into it among the operations.
std::vector<std::vector<std::vector<double>>> record_read_out_tables(const std::vector<QProgOperation>& ops,
                                                                     const std::vector<size_t>& cbits);

// Counts `shots` outcomes drawn from the probabilities of the records, each
// recorded bit reported through its read-out table. As measure_noncollapsing:
// a state without weight has no outcome to draw and counts nothing.
// The outcomes come from the general stream, the reported bits from the
// read-out stream.
void sample_shots_with_read_out(QResult& result, const std::vector<double>& probs, size_t shots,
                                const std::vector<size_t>& cbits,
                                const std::vector<std::vector<std::vector<double>>>& tables, RunStreams& streams);
// Back ends that sample deferred measurements themselves, from copies of
// their state, instead of from a table of every amplitude (matrix-product
// states past the size of a state vector), the seeds of their draws taken
// from the run's stream.
template <class B>
concept SamplesOwnShots = requires(B& b, std::vector<size_t> qubits, int shots, SampleStream& stream) {
    { b.measure_all_noncollapsing(qubits, shots, stream) } -> std::same_as<std::vector<std::vector<size_t>>>;
};

// The run's stream of `role`. Only a run (run_program) walks the code below,
// and it sets its streams before anything else.
template <class B> SampleStream& run_stream(QuantumState<B>& vm, RandomEngine role) {
    if (!vm.m_run_streams) throw std::logic_error("a run's draws were reached outside a run.");
    return vm.m_run_streams->of(role);
}

// The streams of one run, taken from the process engines when it starts and
// dropped when it ends, however it ends.
template <class B> class RunStreamsScope {
public:
    explicit RunStreamsScope(QuantumState<B>& vm) : m_vm(vm) { vm.m_run_streams.emplace(RunStreams::from_process_engines()); }
    ~RunStreamsScope() { m_vm.m_run_streams.reset(); }
    RunStreamsScope(const RunStreamsScope&) = delete;
    RunStreamsScope& operator=(const RunStreamsScope&) = delete;

private:
    QuantumState<B>& m_vm;
};

// The final amplitudes for a run's record: empty where the back end cannot
// write them out.
template <class B> std::vector<std::complex<double>> final_amplitudes(B& backend) {
    if constexpr (requires { backend.state_vector_available(); })
        if (!backend.state_vector_available()) return {};
    return backend.get_state_vector();
}

// Ends a pass: the record's state becomes the back end's final amplitudes,
// moved or widened into it, or, for a back end that keeps single-precision
// amplitudes, left with the back end until the record is read.
template <class B> void store_final_amplitudes(QuantumState<B>& vm) {
    if constexpr (QuantumState<B>::defers_result_state) {
        vm.set_result_state_pending(true);
    } else {
        vm.m_result.state = final_amplitudes(vm.m_state);
    }
}

// Before the first amplitude of a run is written. A single-precision record
// whose state is still pending loses its source now; one already formed is
// released, so the run holds its one state and no double copy beside it.
template <class B> void release_result_state(QuantumState<B>& vm) {
    if constexpr (QuantumState<B>::defers_result_state) {
        vm.set_result_state_pending(false);
        std::vector<std::complex<double>>().swap(vm.m_result.state);
    }
}

// After a run stopped on request: the record and the back end forget the
// half-run, so nothing of it reads as a result; the next run starts afresh.
template <class B> void forget_stopped_run(QuantumState<B>& vm) noexcept {
    vm.m_result = QResult();
    vm.set_result_state_pending(false);
    vm.reset_traversal();
    vm.set_optimize_status(false);
    try {
        vm.m_state = B();
    } catch (...) {
        // A back end that cannot be made again keeps its amplitudes; the empty
        // record still says there is no result.
    }
}

// Counts `shots` samples of the recorded measurements drawn by the back end.
template <class B> void sample_on_backend(QuantumState<B>& vm, size_t shots) {
    const std::vector<size_t> qubits = vm.traversal().measured_qubits;
    const std::vector<size_t> cbits = vm.traversal().measured_cbits;
    if (qubits.empty()) return;
    if (shots > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("run: " + std::to_string(shots) + " shots are more than one sampling can draw.");
    QResult& r = vm.m_result;
    const auto samples =
        vm.m_state.measure_all_noncollapsing(qubits, static_cast<int>(shots), run_stream(vm, RandomEngine::General));
    for (const auto& sample : samples) {
        for (size_t k = 0; k < qubits.size(); ++k) r.cbit_values[cbits[k]] = sample[k] != 0;
        r.counts[r.current_key()] += 1;
        r.shots += 1;
    }
}

// ---- what a run walks: the program as written, by reference, or the steps
// of the fuser.

// A QIF or QWHILE program is one node, walked with its conditions.
inline void walk(QProgProcessor& vm, const QProg& prog) {
    if (prog.kind == QIF || prog.kind == QWHILE) vm.process_program(prog);
    else vm.process_operations(prog.ops, false);
}

template <class B> void walk(QuantumState<B>& vm, const FusedProgram<typename B::real_type>& program) {
    for (const auto& step : program.steps) {
        check_stop();
        if (step.prepared) {
            vm.m_state.apply(program.gates[step.index]);
            continue;
        }
        const QProgOperation& node = program.nodes[step.index];
        if (const auto* m = std::get_if<QMeasure>(&node)) vm.process_measure(*m);
        else vm.process_gate(std::get<QGate>(node)); // a directive: nothing to apply
    }
}

inline void pre_scan(QProgProcessor& vm, const QProg& prog) { pre_scan_operations(vm, prog.ops); }

template <class T> void pre_scan(QProgProcessor& vm, const FusedProgram<T>& program) {
    const std::vector<size_t>& measured = vm.traversal().measured_qubits;
    for (const auto& step : program.steps) {
        if (!vm.is_optimize_measure()) return;
        if (!step.prepared) {
            const QProgOperation& node = program.nodes[step.index];
            if (const auto* m = std::get_if<QMeasure>(&node)) vm.pre_process_measure(*m);
            else vm.pre_process_gate(std::get<QGate>(node));
            continue;
        }
        // A gate on a measured qubit (target or control) keeps the measurement where it is.
        const auto& g = program.gates[step.index];
        for (size_t j = 0; j < g.k + g.c; ++j)
            if (std::find(measured.begin(), measured.end(), size_t(g.qubits[j])) != measured.end())
                vm.set_optimize_status(false);
    }
}

// The read-out tables of the records, from the measurements of a walk.
inline std::vector<std::vector<std::vector<double>>> read_out_tables(const QProg& prog, const std::vector<size_t>& cbits) {
    return record_read_out_tables(prog.ops, cbits);
}
template <class T>
std::vector<std::vector<std::vector<double>>> read_out_tables(const FusedProgram<T>& program,
                                                              const std::vector<size_t>& cbits) {
    return record_read_out_tables(program.nodes, cbits);
}

// What the noisy rewrite makes of fused steps under a model without gate
// errors, the same for every shot: each measurement takes the model's
// read-out table of its qubit, and directives are dropped. Nothing is drawn
// (there is no gate to carry an error), but the rewriter is handed the run's
// stream all the same.
template <class T>
void take_read_out_errors(FusedProgram<T>& program, const NoiseModel& model, SampleStream& pauli_errors) {
    QProg measurements;
    for (const auto& node : program.nodes)
        if (const auto* m = std::get_if<QMeasure>(&node)) measurements << *m;
    const QProg& noisy = NoiseCircuit::get_instance().generate(measurements, model, pauli_errors);
    FusedProgram<T> out;
    out.gates = std::move(program.gates);
    size_t next = 0;
    for (const auto& step : program.steps) {
        if (step.prepared) {
            out.steps.push_back(step);
        } else if (std::holds_alternative<QMeasure>(program.nodes[step.index])) {
            out.nodes.push_back(noisy.ops.at(next++));
            out.steps.push_back({false, uint32_t(out.nodes.size() - 1)});
        }
    }
    program = std::move(out);
}

// The start of every shot: the run's initial state, and classical bits at 0
// (a bit that a shot does not write must not carry a value over from an
// earlier shot).
template <class B> void start_shot(QuantumState<B>& vm, size_t n, const std::vector<size_t>& written) {
    vm.m_state.restart(n);
    vm.m_result.cbit_values.clear();
    for (size_t c : written) vm.m_result.cbit_values.emplace(c, false);
}

// Shots that run one noisy program (`walkable`): simulated once and sampled
// when its measurements can all be deferred, read-out errors drawn per shot;
// otherwise walked one by one.
template <class B, class W>
void run_noisy_group(QuantumState<B>& vm, const W& walkable, size_t count, const std::vector<size_t>& written, size_t n) {
    QResult& r = vm.m_result;
    start_shot(vm, n, written);
    vm.reset_traversal();
    pre_scan(vm, walkable);
    if (vm.is_optimize_measure()) {
        walk(vm, walkable);
        const std::vector<size_t> qubits = vm.traversal().measured_qubits;
        const std::vector<size_t> cbits = vm.traversal().measured_cbits;
        if (qubits.empty()) {
            r.counts[r.current_key()] += count;
            r.shots += count;
            return;
        }
        std::vector<double> probs;
        // Read in place where the back end shows its amplitudes: no widened
        // copy, and no amplitudes given up for the next group to allocate again.
        if constexpr (requires { vm.m_state.current_state(); }) {
            probs = QResult::prob_list_of_state(vm.m_state.current_state(), qubits, "run");
        } else {
            const auto state = vm.m_state.get_state_vector();
            probs = QResult::prob_list_of_state(state, qubits, "run");
        }
        sample_shots_with_read_out(r, probs, count, cbits, read_out_tables(walkable, cbits), *vm.m_run_streams);
        return;
    }
    // Not deferrable after all: these shots walk their noisy program one by one.
    vm.set_optimize_status(false);
    for (size_t k = 0; k < count; ++k) {
        if (k > 0) start_shot(vm, n, written);
        walk(vm, walkable);
        r.store_measure_result();
    }
}
} // namespace detail

// Noisy shots whose measurements can all be deferred and whose errors are all
// Pauli channels: the shots that drew the same errors run the same noisy
// program, so each distinct noisy program is simulated once and its shots are
// sampled from its final state, read-out errors drawn per shot. The last
// shot is walked on its own, so the record's state is a shot's final state
// as on the per-shot road. Returns the shots it counted (all but the last).
template <class B>
size_t run_grouped_noisy_shots(QuantumState<B>& vm, const QProg& prog, size_t shots, const NoiseModel& model, size_t n) {
    if (shots < 2) return 0;
    SampleStream& pauli_errors = detail::run_stream(vm, RandomEngine::PauliError);
    std::map<std::string, std::pair<size_t, QProg>> groups;
    for (size_t shot = 0; shot + 1 < shots; ++shot) {
        const QProg& noisy = NoiseCircuit::get_instance().generate(prog, model, pauli_errors);
        auto& group = groups[detail::drawn_errors_signature(noisy)];
        if (group.first++ == 0) group.second = noisy;
    }
    const std::vector<size_t> written = written_cbits(prog);
    for (auto& [signature, group] : groups) detail::run_noisy_group(vm, group.second, group.first, written, n);
    vm.set_optimize_status(false);
    return shots - 1;
}

// How a machine prepares a large program before its run. The CPU machine
// rewrites programs over 10 qubits into fewer, wider gates; back ends for
// which wide dense gates cost more than they save (matrix-product states,
// devices) run the program as written.
enum class RunPreparation { TranspileAndFuse, AsWritten };

namespace detail {
// Whether the run may defer every measurement to its end, from the
// operations it will walk. Branch conditions read bits measured during the
// walk, so a program with control flow never defers its measurements.
template <class B, class W> void decide_deferral(QuantumState<B>& vm, const QProg& prog, const W& walkable) {
    if (has_control_flow(prog)) vm.set_optimize_status(false);
    else pre_scan(vm, walkable);
}

// How many times a run simulates the program: once when every measurement
// can be deferred (shots are sampled, read-out errors drawn per shot), else
// once per shot. Leaves the walk's state reset.
template <class B> size_t simulations_of_run(QuantumState<B>& vm, const QProg& prog, size_t shots) {
    vm.reset_traversal();
    decide_deferral(vm, prog, prog);
    const bool once = vm.is_optimize_measure();
    vm.reset_traversal();
    return once ? 1 : shots;
}

// The run of `walkable` (the program as written, or its fused steps; under a
// noise model without gate errors, fused steps already carry the model's
// read-out tables), after decide_deferral. `prog` is the program it stands for.
template <class B, class W>
void run_walks(QuantumState<B>& vm, const QProg& prog, const W& walkable, size_t n, size_t shots,
               const NoiseModel& model) {
    constexpr bool fused = !std::is_same_v<W, QProg>;
    const bool noisy = model.is_enabled();
    QResult& r = vm.m_result;
    r.qubits.resize(n);
    std::iota(r.qubits.begin(), r.qubits.end(), size_t(0));
    r.shots = 0;
    r.cbit_values.clear();
    r.counts.clear();

    release_result_state(vm);
    if (vm.is_optimize_measure() && !noisy) {
        vm.m_state.restart(n);
        walk(vm, walkable);
        if constexpr (SamplesOwnShots<B>) {
            sample_on_backend(vm, shots);
            r.state = final_amplitudes(vm.m_state);
        } else {
            store_final_amplitudes(vm);
            vm.measure_noncollapsing(shots);
        }
        return;
    }

    const std::vector<size_t> written = written_cbits(prog);
    size_t first_shot = 0;
    // Grouping samples each group from its amplitudes: back ends that sample
    // on their own walk every shot instead.
    if (!SamplesOwnShots<B> && noisy && vm.is_optimize_measure() && model_has_only_pauli_gate_errors(model)) {
        if constexpr (fused) {
            // No gate errors: every shot runs the same noisy program.
            if (shots >= 2) run_noisy_group(vm, walkable, shots - 1, written, n);
            first_shot = shots >= 2 ? shots - 1 : 0;
        } else {
            first_shot = run_grouped_noisy_shots(vm, prog, shots, model, n);
        }
    }

    vm.set_optimize_status(false);
    for (size_t shot = first_shot; shot < shots; ++shot) {
        check_stop();
        start_shot(vm, n, written);
        if (!fused && noisy)
            walk(vm, NoiseCircuit::get_instance().generate(prog, model, run_stream(vm, RandomEngine::PauliError)));
        else walk(vm, walkable);
        if (shot + 1 == shots) store_final_amplitudes(vm);
        r.store_measure_result();
    }
    if (shots == 0) r.state.clear();
}

// The work a run gives the spare worker of its preparation: making a new
// state of n qubits, where it is small enough for one thread (on one thread
// it takes about as long as the preparation; a first 20-qubit float run
// otherwise paid 2-3 ms of page faults on the team after it). Nothing for a
// larger state, left to the team, or a back end without the call. The state
// is made only where the back end holds none of that length and no initial
// state, which the run's restart only zeroes. The previous run's record is
// released afterwards: for a while both are held, at most
// kStateMadeAlongsideBytes more than before.
template <class B> std::function<void()> state_made_alongside(QuantumState<B>& vm, size_t n) {
    using T = typename B::real_type;
    if constexpr (requires { vm.m_state.make_room_for(n); })
        if (n < 64 && (size_t(1) << n) * sizeof(std::complex<T>) <= kStateMadeAlongsideBytes)
            return [&vm, n] { vm.m_state.make_room_for(n); };
    return {};
}
} // namespace detail

// The program is read where it is: only a run that prepares it works on a copy.
template <class B>
void run_program(QuantumState<B>& vm, const QProg& prog, size_t shots, const NoiseModel& model,
                 RunPreparation preparation = RunPreparation::TranspileAndFuse) {
    using T = typename B::real_type;
    detail::check_shots(shots);
    detail::check_finite_gates(prog, "run");
    // Everything the run draws comes from these, handed down from here.
    const detail::RunStreamsScope<B> streams(vm);
    vm.reset_traversal();
    const size_t n = prog.qubits_num();
    const bool noisy = model.is_enabled();
    // Gate errors belong to the program's own gates: fused blocks would
    // carry none, so a model with gate errors runs the program unfused.
    // Preparation only changes the time a run takes: it is skipped where it
    // cannot pay for itself, as long as the run draws what it would draw
    // prepared (noisy runs take other roads as written, so they keep it).
    if (preparation == RunPreparation::TranspileAndFuse && n > 10 && !(noisy && model.has_gate_errors()) &&
        (noisy || !detail::skipping_preparation_keeps_draws(prog) ||
         detail::preparation_pays(prog, n, detail::simulations_of_run(vm, prog, shots)))) {
        QProg road = prog;
        FusedProgram<double> steps;
        if (fuse_program_by_cost_for_run(road, steps, fusion_precision_of<T>, detail::state_made_alongside(vm, n))) {
            FusedProgram<T> fused = in_precision<T>(std::move(steps));
            detail::decide_deferral(vm, road, fused);
            if (noisy) detail::take_read_out_errors(fused, model, detail::run_stream(vm, RandomEngine::PauliError));
            detail::run_walks(vm, road, fused, n, shots, model);
            return;
        }
        // Not fused: the program as the transpile step left it.
        detail::decide_deferral(vm, road, road);
        detail::run_walks(vm, road, road, n, shots, model);
        return;
    }
    detail::decide_deferral(vm, prog, prog);
    detail::run_walks(vm, prog, prog, n, shots, model);
}

} // namespace Vantrel3
