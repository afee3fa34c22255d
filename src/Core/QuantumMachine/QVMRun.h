#pragma once
// The run of a program with shots on a simulated state, shared by the
// virtual machines: the optional block fusion of large programs, the choice
// between sampling every shot from one final state and walking the program
// once per shot (rewritten into a noisy program under an enabled noise
// model), and the counting of shots.
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include <concepts>
#include <limits>
#include <map>
#include <numeric>
#include <string>

namespace Vantrel3 {

// Fuses runs of gates of a program of more than 10 qubits into matrix gates
// on at most four qubits. A program the fusion cannot take (a gate on more
// than five qubits, a projector, classical control flow, a Kraus node, or a
// failure of the block collection) comes back as it was: fusion only saves
// time, so it never fails a run. (The machine's own runs fuse by cost
// instead, CostFusion.h; this block road stays for comparison.)
QProg fuse_program_for_run(QProg prog);

// The same for a circuit of evolve: more than 17 qubits and more than 1000 gates.
QCircuit fuse_circuit_for_evolve(const QCircuit& circuit);

namespace detail {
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
// recorded bit reported through its read-out table.
void sample_shots_with_read_out(QResult& result, const std::vector<double>& probs, size_t shots,
                                const std::vector<size_t>& cbits,
                                const std::vector<std::vector<std::vector<double>>>& tables);
// Back ends that sample deferred measurements themselves, from copies of
// their state, instead of from a table of every amplitude (matrix-product
// states past the size of a state vector).
template <class B>
concept SamplesOwnShots = requires(B& b, std::vector<size_t> qubits, int shots) {
    { b.measure_all_noncollapsing(qubits, shots) } -> std::same_as<std::vector<std::vector<size_t>>>;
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

// Counts `shots` samples of the recorded measurements drawn by the back end.
template <class B> void sample_on_backend(QuantumState<B>& vm, size_t shots) {
    const std::vector<size_t> qubits = vm.traversal().measured_qubits;
    const std::vector<size_t> cbits = vm.traversal().measured_cbits;
    if (qubits.empty()) return;
    if (shots > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("run: " + std::to_string(shots) + " shots are more than one sampling can draw.");
    QResult& r = vm.m_result;
    const auto samples = vm.m_state.measure_all_noncollapsing(qubits, static_cast<int>(shots));
    for (const auto& sample : samples) {
        for (size_t k = 0; k < qubits.size(); ++k) r.cbit_values[cbits[k]] = sample[k] != 0;
        r.counts[r.current_key()] += 1;
        r.shots += 1;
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
    std::map<std::string, std::pair<size_t, QProg>> groups;
    for (size_t shot = 0; shot + 1 < shots; ++shot) {
        const QProg& noisy = NoiseCircuit::get_instance().generate(prog, model);
        auto& group = groups[detail::drawn_errors_signature(noisy)];
        if (group.first++ == 0) group.second = noisy;
    }
    QResult& r = vm.m_result;
    const std::vector<size_t> written = written_cbits(prog);
    for (auto& [signature, group] : groups) {
        r.cbit_values.clear();
        for (size_t c : written) r.cbit_values.emplace(c, false);
        const std::vector<QProgOperation> ops = group.second.operations();
        vm.reset_traversal();
        detail::pre_scan_operations(vm, ops);
        vm.m_state.restart(n);
        if (vm.is_optimize_measure()) {
            vm.process_operations(ops, false);
            const std::vector<size_t> qubits = vm.traversal().measured_qubits;
            const std::vector<size_t> cbits = vm.traversal().measured_cbits;
            if (qubits.empty()) {
                r.counts[r.current_key()] += group.first;
                r.shots += group.first;
                continue;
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
            detail::sample_shots_with_read_out(r, probs, group.first, cbits, detail::record_read_out_tables(ops, cbits));
            continue;
        }
        // Not deferrable after all: these shots walk their noisy program one by one.
        vm.set_optimize_status(false);
        const std::vector<size_t> cbits = written_cbits(group.second);
        for (size_t k = 0; k < group.first; ++k) {
            if (k > 0) {
                vm.m_state.restart(n);
            }
            r.cbit_values.clear();
            for (size_t c : cbits) r.cbit_values.emplace(c, false);
            vm.process_operations(ops, false);
            r.store_measure_result();
        }
    }
    vm.set_optimize_status(false);
    return shots - 1;
}

// How a machine prepares a large program before its run. The CPU machine
// rewrites programs over 10 qubits into fewer, wider gates; back ends for
// which wide dense gates cost more than they save (matrix-product states,
// devices) run the program as written.
enum class RunPreparation { TranspileAndFuse, AsWritten };

template <class B>
void run_program(QuantumState<B>& vm, QProg prog, size_t shots, const NoiseModel& model,
                 RunPreparation preparation = RunPreparation::TranspileAndFuse) {
    detail::check_shots(shots);
    detail::check_finite_gates(prog, "run");
    vm.reset_traversal();
    const size_t n = prog.qubits_num();
    const bool control_flow = has_control_flow(prog);
    const bool noisy = model.is_enabled();
    // Gate errors belong to the program's own gates: fused matrix gates
    // would carry none, so a model with gate errors runs the program unfused.
    if (preparation == RunPreparation::TranspileAndFuse && n > 10 && !(noisy && model.has_gate_errors()))
        prog = fuse_program_by_cost_for_run(std::move(prog));

    std::vector<QProgOperation> ops;
    // A QIF or QWHILE program is one node, walked with its conditions.
    if (prog.kind == QIF || prog.kind == QWHILE) ops.emplace_back(std::in_place_type<QProg>, prog);
    else ops = prog.operations();
    // Branch conditions read bits measured during the walk, so a program with
    // control flow never defers its measurements.
    if (control_flow) vm.set_optimize_status(false);
    else detail::pre_scan_operations(vm, ops);

    QResult& r = vm.m_result;
    r.qubits.resize(n);
    std::iota(r.qubits.begin(), r.qubits.end(), size_t(0));
    r.shots = 0;
    r.cbit_values.clear();
    r.counts.clear();

    detail::release_result_state(vm);
    if (vm.is_optimize_measure() && !noisy) {
        vm.m_state.restart(n);
        vm.process_operations(ops, false);
        if constexpr (detail::SamplesOwnShots<B>) {
            detail::sample_on_backend(vm, shots);
            r.state = detail::final_amplitudes(vm.m_state);
        } else {
            detail::store_final_amplitudes(vm);
            vm.measure_noncollapsing(shots);
        }
        return;
    }

    size_t first_shot = 0;
    // Grouping samples each group from its amplitudes: back ends that sample
    // on their own walk every shot instead.
    if (!detail::SamplesOwnShots<B> && noisy && vm.is_optimize_measure() &&
        detail::model_has_only_pauli_gate_errors(model))
        first_shot = run_grouped_noisy_shots(vm, prog, shots, model, n);

    vm.set_optimize_status(false);
    // Each shot starts from classical bits at 0: a bit that a shot does not
    // write must not carry a value over from an earlier shot.
    const std::vector<size_t> cbits = written_cbits(prog);
    for (size_t shot = first_shot; shot < shots; ++shot) {
        vm.m_state.restart(n);
        r.cbit_values.clear();
        for (size_t c : cbits) r.cbit_values.emplace(c, false);
        if (noisy) {
            const QProg& noisy_prog = NoiseCircuit::get_instance().generate(prog, model);
            vm.process_operations(noisy_prog.operations(), false);
        } else {
            vm.process_operations(ops, false);
        }
        if (shot + 1 == shots) detail::store_final_amplitudes(vm);
        r.store_measure_result();
    }
    if (shots == 0) r.state.clear();
}

} // namespace Vantrel3
