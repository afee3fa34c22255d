#pragma once
// The run of a program with shots on a simulated state, shared by the
// virtual machines: the optional block fusion of large programs, the choice
// between sampling every shot from one final state and walking the program
// once per shot (rewritten into a noisy program under an enabled noise
// model), and the counting of shots.
#include "Core/Noise/NoiseCircuit.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include <numeric>

namespace Vantrel3 {

// Fuses runs of gates of a program of more than 10 qubits into matrix gates
// on at most four qubits. A program the fusion cannot take (a gate on more
// than five qubits, a projector, classical control flow, a Kraus node, or a
// failure of the block collection) comes back as it was: fusion only saves
// time, so it never fails a run.
QProg fuse_program_for_run(QProg prog);

// The same for a circuit of evolve: more than 17 qubits and more than 1000 gates.
QCircuit fuse_circuit_for_evolve(const QCircuit& circuit);

namespace detail {
// The pre-scan of a run's top-level operations while deferral holds.
void pre_scan_operations(QProgProcessor& walker, const std::vector<QProgOperation>& ops);
} // namespace detail

template <class B>
void run_program(QuantumState<B>& vm, QProg prog, size_t shots, const NoiseModel& model) {
    vm.reset_traversal();
    const size_t n = prog.qubits_num();
    const bool control_flow = has_control_flow(prog);
    const bool noisy = model.is_enabled();
    // Gate errors belong to the program's own gates: fused matrix gates
    // would carry none, so a model with gate errors runs the program unfused.
    if (n > 10 && !(noisy && model.has_gate_errors())) prog = fuse_program_for_run(std::move(prog));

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

    if (vm.is_optimize_measure() && !noisy) {
        detail::set_backend_qubits(vm.m_state, n);
        vm.m_state.init_state();
        vm.process_operations(ops, false);
        r.state = vm.m_state.get_state_vector();
        vm.measure_noncollapsing(shots);
        return;
    }

    vm.set_optimize_status(false);
    // Each shot starts from classical bits at 0: a bit that a shot does not
    // write must not carry a value over from an earlier shot.
    const std::vector<size_t> cbits = written_cbits(prog);
    for (size_t shot = 0; shot < shots; ++shot) {
        detail::set_backend_qubits(vm.m_state, n);
        vm.m_state.init_state();
        r.cbit_values.clear();
        for (size_t c : cbits) r.cbit_values.emplace(c, false);
        if (noisy) {
            const QProg& noisy_prog = NoiseCircuit::get_instance().generate(prog, model);
            vm.process_operations(noisy_prog.operations(), false);
        } else {
            vm.process_operations(ops, false);
        }
        if (shot + 1 == shots) r.state = vm.m_state.get_state_vector();
        r.store_measure_result();
    }
    if (shots == 0) r.state.clear();
}

} // namespace Vantrel3
