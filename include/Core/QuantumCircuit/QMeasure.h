#pragma once
// Measurement of one qubit into one classical bit, with the read-out table
// through which the virtual machines model imperfect read-out.
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// The index of a qubit.
struct Qubit {
    size_t index = 0;
    Qubit() = default;
    Qubit(size_t q) : index(q) {} // implicit: QMeasure(0, 1) reads naturally
};

// A classical bit: a reserved word (always 0, read by nobody), then the index.
struct CBit {
    size_t reserved = 0;
    size_t index = 0;
    CBit() = default;
    CBit(size_t c) : index(c) {}
};

class QMeasure : public Operation {
public:
    size_t m_qubit = 0;
    CBit m_cbit;
    // Row r: weights with which a qubit that collapsed to r is reported as 0
    // (entry 0) or 1 (entry 1). Stored only; it never touches the state.
    std::vector<std::vector<double>> m_read_out_probs{{1.0, 0.0}, {0.0, 1.0}};

    QMeasure(Qubit qubit, CBit cbit);

    // The measured qubit is not kept in the target list; ask here.
    std::vector<size_t> qubits() const { return {m_qubit}; }
    size_t get_qubit() const { return m_qubit; }
    CBit get_cbit() const { return m_cbit; }
    const std::vector<std::vector<double>>& get_read_out_probs() const { return m_read_out_probs; }
    // Replaces the whole table; any shape is stored as given (the noise model
    // validates tables before it hands them out).
    void set_read_out_error(const std::vector<std::vector<double>>& table);

    // "MEASURE q[<qubit>],c[<bit>]\n"; raises both counters.
    std::string ir_str(size_t& max_qubit, size_t& max_cbit) const;
};

} // namespace Vantrel3
