#pragma once
// Gates: the Operation part shared with measurements, the QGate value type,
// the guarded builder `implement`, one factory per common kind and
// `create_gate`, which builds a gate from its text name.
//
// Only Eigen/Core is included here: this header is included almost
// everywhere, and the decompositions live in the .cpp files that need them.
#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

// Leading part of gates and measurements. The fields are public: the drawing
// reads the qubit lists directly, and remapping and gate translation rewrite
// them (and a gate's kind) in place.
class Operation {
public:
    std::string m_name = "unknown";
    int32_t m_operation_type = 0; // 0 for a gate, 1 for a measurement
    std::vector<size_t> m_target_qubits;
    std::vector<size_t> m_control_qubits;
    std::vector<size_t> m_reserved_qubits; // carried along, read by nothing
};

// One quantum gate. Nothing here compares the number of targets or parameters
// with the kind; `implement` refuses a control that is also a target.
class QGate : public Operation {
public:
    bool m_is_dagger = false;
    GateType m_gate_type = GateType::GATE_UNDEFINED;
    std::vector<double> m_parameters;
    Eigen::MatrixXcd m_matrix; // 0x0 except in ORACLE gates

    // Name "unknown", no qubits, no parameters, kind GATE_UNDEFINED.
    QGate() = default;
    // Name from gate_type_name_map; a kind without a name throws
    // std::out_of_range ("map::at").
    QGate(GateType type, std::vector<size_t> targets, const std::vector<double>& params);
    QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
          const std::vector<double>& params);
    // ORACLE gate: the matrix must be exactly 2^n x 2^n for n qubits, else
    // "Oracle gate arg error." after an error line.
    QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits);

    QGate(const QGate&) = default;
    QGate& operator=(const QGate&) = default;
    // A moved-from gate has an empty name, empty lists and a 0x0 matrix.
    QGate(QGate&& other) noexcept;
    QGate& operator=(QGate&& other) noexcept;
    ~QGate() = default;

    bool is_dagger() const { return m_is_dagger; }
    GateType gate_type() const { return m_gate_type; }
    std::string name() const { return m_name; }
    std::vector<double> parameters() const { return m_parameters; }
    std::vector<size_t> target_qubits() const { return m_target_qubits; }
    std::vector<size_t> control_qubits() const { return m_control_qubits; }
    // Control qubits in their order, then target qubits in their order.
    std::vector<size_t> qubits() const;
    size_t qubits_num() const { return m_control_qubits.size() + m_target_qubits.size(); }

    QGate dagger() const;
    QGate& dagger_in_place();
    QGate& set_dagger(bool dagger);

    // Copy whose control list is exactly {q}; q equal to the first target
    // throws "Control error!!!!". Accepted for every kind.
    QGate control(size_t q) const;
    // The following refuse kinds above 54 with "Gate <name> not support control."
    QGate control(const std::vector<size_t>& controls) const;
    QGate& control_in_place(const std::vector<size_t>& controls);
    QGate add_control(size_t q) const;
    // Appends q unless already present; accepted for every kind.
    QGate& add_control_in_place(size_t q);
    QGate& add_control_in_place(const std::vector<size_t>& qubits);
    void clear_control();

    // Matrix accessors, defined with the gate matrices.
    // matrix(false): the kind's matrix over the targets in natural bit order,
    // controls and dagger ignored. matrix(true): over controls and targets in
    // ascending qubit order, controls expanded, conjugate-transposed when
    // daggered.
    Eigen::MatrixXcd matrix(bool expanded) const;
    Eigen::MatrixXcd matrix_expanded() const;
    Eigen::MatrixXcd matrix_not_expanded() const;

    // The gate raised to a real power as a U4 gate on its single target
    // (gates with another number of targets come back unchanged). Defined
    // with the gate matrices.
    QGate power(double exponent) const;

    // TarvikIR statement of the gate, with its CONTROL and DAGGER wrappers.
    // Raises `max_qubit` to the highest qubit written.
    std::string ir_str(size_t& max_qubit, unsigned int precision) const;

    // Field-wise equality (name, qubit lists, dagger, kind, parameters, matrix).
    bool operator==(const QGate& other) const;
};

// ORACLE gate on `qubits` with matrix `matrix` (note the argument order).
QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix);

namespace detail {
// Throws "You have set same control and target qubit <q>" for the first
// target found among the controls.
void check_targets_not_controls(const std::vector<size_t>& targets, const std::vector<size_t>& controls);
} // namespace detail

// Guarded builder: refuses a target that is also a control, and turns every
// construction failure into an error line from "implement" plus
// std::runtime_error carrying the same text.
inline QGate implement(GateType type, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                       const std::vector<double>& params) {
    try {
        detail::check_targets_not_controls(targets, controls);
        return QGate(type, targets, controls, params);
    } catch (const std::exception& e) {
        VANTREL3_THROW_IN("implement", e.what());
    }
}

// Gate factories: qubits first, then parameters; never any control.
inline QGate I(size_t q) { return implement(GateType::I, {q}, {}, {}); }
inline QGate X(size_t q) { return implement(GateType::X, {q}, {}, {}); }
inline QGate Y(size_t q) { return implement(GateType::Y, {q}, {}, {}); }
inline QGate Z(size_t q) { return implement(GateType::Z, {q}, {}, {}); }
inline QGate H(size_t q) { return implement(GateType::H, {q}, {}, {}); }
inline QGate S(size_t q) { return implement(GateType::S, {q}, {}, {}); }
inline QGate T(size_t q) { return implement(GateType::T, {q}, {}, {}); }
inline QGate X1(size_t q) { return implement(GateType::X1, {q}, {}, {}); }
inline QGate P(size_t q, double a) { return implement(GateType::P, {q}, {}, {a}); }
inline QGate U1(size_t q, double a) { return implement(GateType::U1, {q}, {}, {a}); }
inline QGate RX(size_t q, double a) { return implement(GateType::RX, {q}, {}, {a}); }
inline QGate RY(size_t q, double a) { return implement(GateType::RY, {q}, {}, {a}); }
inline QGate RZ(size_t q, double a) { return implement(GateType::RZ, {q}, {}, {a}); }
inline QGate RPhi(size_t q, double a, double b) { return implement(GateType::RPHI, {q}, {}, {a, b}); }
inline QGate U3(size_t q, double a, double b, double c) { return implement(GateType::U3, {q}, {}, {a, b, c}); }
inline QGate U4(size_t q, double a, double b, double c, double d) {
    return implement(GateType::U4, {q}, {}, {a, b, c, d});
}
// Both qubits are targets; the control of CNOT is the first.
inline QGate CNOT(size_t c, size_t t) { return implement(GateType::CNOT, {c, t}, {}, {}); }
inline QGate CZ(size_t a, size_t b) { return implement(GateType::CZ, {a, b}, {}, {}); }
inline QGate SWAP(size_t a, size_t b) { return implement(GateType::SWAP, {a, b}, {}, {}); }
// Barrier over the given qubits (all targets).
inline QGate BARRIER(std::vector<size_t> qubits) { return implement(GateType::BARRIER, qubits, {}, {}); }

// Builds a gate from its text name (exact, case-sensitive) and the leading
// elements of the qubit and parameter lists. An unknown name, or lists
// shorter than the name needs, throw std::runtime_error after an error line.
QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> params);

} // namespace Vantrel3
