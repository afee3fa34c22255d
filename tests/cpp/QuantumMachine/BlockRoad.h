#pragma once
// The block-of-four road, kept for tests only: the machine's transpile step,
// then block collection into blocks of at most four qubits. Tests compare the
// machine's cost road and the transpile step with it. A program block
// collection cannot take comes back as it was.
#include "Core/QuantumMachine/QVMRun.h"

#include <exception>

namespace Vantrel3::test_support {

inline QProg fuse_program_for_run(QProg prog) {
    bool wide = false;
    if (!detail::block_collection_takes(prog, wide)) return prog;
    if (detail::has_ideal_read_out(prog)) prog = detail::transpile_step_for_run(prog);
    else if (wide) return prog; // block collection takes one- and two-qubit gates only
    try {
        return prog.collect_nq_blocks(4);
    } catch (const std::exception&) {
        return prog;
    }
}

// The same for a circuit of evolve: more than 17 qubits and more than 1000 gates.
inline QCircuit fuse_circuit_for_evolve(const QCircuit& circuit) {
    if (circuit.qubits().size() <= 17 || circuit.gate_operations(false).size() <= 1000) return circuit;
    bool wide = false;
    if (!detail::block_collection_takes(QProg(circuit), wide)) return circuit;
    try {
        return detail::transpile_step_for_run(QProg(circuit)).collect_nq_blocks(4).to_circuit();
    } catch (const std::exception&) {
        return circuit;
    }
}

} // namespace Vantrel3::test_support
