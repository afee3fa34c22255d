#pragma once
// The noise a run is subjected to: error channels attached to one- and
// two-qubit gate kinds, per qubit (pair) or for every qubit, and read-out
// tables per measured qubit.
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <map>
#include <tuple>
#include <vector>

namespace Vantrel3 {

class NoiseModel {
public:
    // Attaches the error to the gate kind on the given qubits (empty: every
    // qubit, or every pair for a two-qubit kind). A two-qubit kind takes a
    // one-qubit channel, stored acting independently on both qubits.
    // A failed call leaves the model as it was.
    void add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits = {});
    void add_quantum_error(const QuantumError& error, const std::vector<GateType>& types, const std::vector<size_t>& qubits = {});
    void add_all_qubit_quantum_error(const QuantumError& error, GateType type);
    void add_all_qubit_quantum_error(const QuantumError& error, const std::vector<GateType>& types);

    // A 2x2 table: row r gives the probabilities of reporting 0 and 1 when the
    // outcome is r. Qubit -1 stands for every qubit without a table of its own.
    void add_read_out_error(const std::vector<std::vector<double>>& table, int qubit);
    void add_all_qubit_read_out_error(const std::vector<std::vector<double>>& table);

    bool is_enabled() const;
    // True when at least one gate error is registered (read-out tables aside).
    bool has_gate_errors() const { return !m_single_gate_errors.empty() || !m_double_gate_errors.empty(); }

    // Whether a gate of the kind on these qubits (qubits[0], and qubits[1] for
    // a two-qubit kind) carries errors.
    bool check(GateType type, std::vector<size_t> qubits) const;
    // The errors of a gate of the kind on these qubits, in order of addition;
    // throws "get_quantum_error" when none is registered.
    std::vector<QuantumError> get_quantum_error(GateType type, const std::vector<size_t>& qubits) const;

    void set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
    void set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits);
    void update_error_tuple(GateType type, int qubit, const QuantumError& error);
    void update_error_tuple(GateType type, int first, int second, const QuantumError& error);

    const std::map<int, std::vector<std::vector<double>>>& read_out_errors() const { return m_read_out_errors; }

    std::map<GateType, std::vector<size_t>> m_single_gate_qubits;
    std::map<GateType, std::vector<size_t>> m_double_gate_qubits;
    std::map<int, std::vector<std::vector<double>>> m_read_out_errors;
    std::vector<std::tuple<GateType, int, std::vector<QuantumError>>> m_single_gate_errors;
    std::vector<std::tuple<GateType, int, int, std::vector<QuantumError>>> m_double_gate_errors;

private:
    void add_quantum_error_unchecked(const QuantumError& error, GateType type, std::vector<size_t> qubits);
};

} // namespace Vantrel3
