#pragma once
// The gate checks every entry of the transpiler, the translation and the
// unrolling runs before it builds anything: what the machines would refuse
// when running a gate is refused here too, with the machines' texts, so a
// malformed gate cannot leave a transpile as something that looks valid.
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class DAGQCircuit;

namespace detail {

// Refuses, with a std::runtime_error whose text starts with `where`:
// - a parameter (or ORACLE matrix entry) that is not a finite number:
//   "<where>: gate RX has a parameter that is not a finite number (nan).";
// - a qubit named twice among the targets and controls:
//   "Repeated qubit positions found." (BARRIER and Measure excepted: they act
//   on no state);
// - a number of targets the gate's kind does not take:
//   "Error: gate type: 26 (gate CNOT has 1 target qubit(s), its kind takes 2)".
void check_gate_for_transpile(const QGate& gate, const char* where);
void check_gates_for_transpile(const std::vector<QGate>& gates, const char* where);
// Every gate of the graph, in list order.
void check_graph_for_transpile(const DAGQCircuit& graph, const char* where);

// The first check alone, for synthesis entries whose own texts for the
// other faults stay as they are.
void check_finite_gate_parameters(const QGate& gate, const char* where);

// For the synthesis entries, which take a matrix instead of a gate:
// "<where>: the matrix has an entry that is not a finite number."
void check_finite_matrix(const Eigen::MatrixXcd& matrix, const char* where);

} // namespace detail
} // namespace Vantrel3
