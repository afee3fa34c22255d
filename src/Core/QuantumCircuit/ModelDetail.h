#pragma once
// Helpers shared by the circuit, program and operation-handler sources.
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Vantrel3::detail {

// Visitor built from lambdas, one per alternative.
template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

// Rewrites every qubit of a circuit through `f`: gate targets and controls
// and the control scopes, in nested circuits at any depth. Every circuit
// touched (this one included) gets its qubit cache marked for a full rescan.
void remap_circuit_qubits(QCircuit& circuit, const std::function<size_t(size_t)>& f);

// The qubits the operations of a circuit use: gate targets and controls and
// the control scopes, at any depth (the register's list is not included).
void collect_circuit_qubits(const QCircuit& circuit, std::set<size_t>& used);

// Refuses a map that would move a used qubit (or bit) onto one that keeps its
// number and stays in use, or two used ones onto the same number:
// std::invalid_argument, before anything is rewritten.
void check_remap_collisions(const std::set<size_t>& used, const std::map<size_t, size_t>& map);

// Writes the warning for an ORACLE gate, whose matrix the text cannot carry.
void warn_oracle_not_written(const char* where);

} // namespace Vantrel3::detail
