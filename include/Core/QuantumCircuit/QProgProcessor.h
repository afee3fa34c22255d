#pragma once
// The program walker: visits the operations of a program (gates, circuits,
// Kraus nodes, measurements, nested programs), evaluates QIF branches and
// QWHILE loops through classical-bit values, and hands every leaf to a
// virtual hook. It also owns the pre-scan that decides whether every
// measurement of a run can be deferred to its end.
#include "Core/QuantumCircuit/QProgram.h"

#include <cstddef>
#include <vector>

namespace Vantrel3 {

struct TraversalInfo {
    // Dagger flag and control qubits in force around the gates being walked.
    // The walk itself leaves them as the caller set them: a circuit's own
    // daggers and controls reach its gates through its materialised operations.
    bool dagger = false;
    std::vector<size_t> controls;
    // Every measurement seen so far can be deferred to the end of the run.
    bool optimize_measure = false;
    // Measurement records of the pre-scan: record i measures qubit
    // measured_qubits[i] into classical bit measured_cbits[i]; a classical bit
    // appears once, in order of its first measurement.
    std::vector<size_t> measured_qubits;
    std::vector<size_t> measured_cbits;
};

// QWHILE bodies run at most this many times per loop.
inline constexpr size_t qwhile_max_loop_times = 10000;

class QProgProcessor {
public:
    virtual void process_gate(const QGate& gate);
    virtual void process_karus(const Karus& karus);
    virtual void process_measure(const QMeasure& measure);
    virtual void process_circuit(const QCircuit& circuit);
    virtual std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits);
    virtual ~QProgProcessor() = default;

    // Runs one program node: QIF and QWHILE programs by their conditions,
    // every other kind by its operation list.
    void process_program(const QProg& prog);
    void process_qif_prog(const QProg& prog);
    void process_qwhile_prog(const QProg& prog);
    // Visits the list front to back (back to front when reverse is set).
    void process_operations(const std::vector<QProgOperation>& ops, bool reverse);

    // The pre-scan: clears optimize_measure once a gate touches a measured
    // qubit; records measurements; refuses Kraus nodes while the flag holds.
    void pre_process_gate(const QGate& gate);
    void pre_process_circuit(const QCircuit& circuit);
    void pre_process_measure(const QMeasure& measure);
    void pre_process_program(const QProg& prog);

    void set_optimize_status(bool status) { m_traversal.optimize_measure = status; }
    bool is_optimize_measure() const { return m_traversal.optimize_measure; }

    // The walk state at the start of a run: no dagger, no controls,
    // optimisation on, no measurement records.
    void reset_traversal();

    TraversalInfo& traversal() { return m_traversal; }
    const TraversalInfo& traversal() const { return m_traversal; }

protected:
    void dispatch(const QProgOperation& op);
    TraversalInfo m_traversal;
};

// True when the program holds a QIF or QWHILE program anywhere, or carries
// the control-flow mark.
bool has_control_flow(const QProg& prog);

// Every classical bit a measurement of the program writes, at any depth
// (QIF branches and QWHILE bodies included), ascending.
std::vector<size_t> written_cbits(const QProg& prog);

} // namespace Vantrel3
