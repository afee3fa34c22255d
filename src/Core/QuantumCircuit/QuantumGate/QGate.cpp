/*
 * Builds gate values, derives inverted and controlled variants of them, compares them and prints
 * them as text. A gate is a plain value: the const methods change a copy and return it, while the
 * in-place ones edit the object and return it for chaining. Inversion is recorded as a flag beside
 * untouched parameters and matrix, so code that reads those must also read the flag. Gates made by
 * name go through create_gate, which finds an entry, checks the counts and only then builds.
 */
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Vantrel3 {

// The at lookup throws std::out_of_range for a type missing from the name table, so no gate is
// built without a name.
QGate::QGate(GateType type, std::vector<size_t> targets, const std::vector<double>& params) {
    m_name = gate_type_name_map.at(type);
    m_operation_type = 0;
    m_target_qubits = std::move(targets);
    m_gate_type = type;
    m_parameters = params;
}

QGate::QGate(GateType type, std::vector<size_t> targets, std::vector<size_t> controls,
             const std::vector<double>& params)
    : QGate(type, std::move(targets), params) {
    m_control_qubits = std::move(controls);
}

// n < 31 is tested first, which keeps the shift in range. Two qubits need a 4 x 4 matrix; an empty
// list needs 1 x 1. The test runs before the list is moved into the member.
QGate::QGate(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits) {
    const size_t n = qubits.size();
    // The matrix must be exactly 2^n x 2^n: a looser test (such as the
    // integer part of log2) would let a 6x5 matrix through on two qubits and
    // the kernels would then read past it.
    const bool fits = n < 31 && matrix.rows() == (Eigen::Index(1) << n) && matrix.cols() == matrix.rows();
    if (!fits) {
        VANTREL3_THROW_IN("QGate", "Oracle gate arg error.");
    }
    m_name = "ORACLE";
    m_operation_type = 0;
    m_target_qubits = std::move(qubits);
    m_gate_type = GateType::ORACLE;
    m_matrix = matrix;
}

QGate::QGate(QGate&& other) noexcept
    : Operation{std::move(other.m_name), other.m_operation_type, std::move(other.m_target_qubits),
                std::move(other.m_control_qubits), std::move(other.m_reserved_qubits)},
      m_is_dagger(other.m_is_dagger),
      m_gate_type(other.m_gate_type),
      m_parameters(std::move(other.m_parameters)),
      m_matrix(std::move(other.m_matrix)) {
    // A moved-from std::string has an unspecified value, so the clear is what guarantees an empty
    // name in the source. The matrix is likewise forced to 0 x 0.
    other.m_name.clear();
    other.m_matrix.resize(0, 0);
}

QGate& QGate::operator=(QGate&& other) noexcept {
    // Without this test a self-move would reach the clearing lines at the end and wipe the gate's
    // own name and matrix.
    if (this == &other) return *this;
    m_name = std::move(other.m_name);
    m_operation_type = other.m_operation_type;
    m_target_qubits = std::move(other.m_target_qubits);
    m_control_qubits = std::move(other.m_control_qubits);
    m_reserved_qubits = std::move(other.m_reserved_qubits);
    m_is_dagger = other.m_is_dagger;
    m_gate_type = other.m_gate_type;
    m_parameters = std::move(other.m_parameters);
    m_matrix = std::move(other.m_matrix);
    other.m_name.clear();
    other.m_matrix.resize(0, 0);
    return *this;
}

// Controls come first, then targets, each in stored order. Repeats are kept; Unitary::from_gate
// sorts and removes them itself.
std::vector<size_t> QGate::qubits() const {
    std::vector<size_t> all;
    all.reserve(qubits_num());
    all.insert(all.end(), m_control_qubits.begin(), m_control_qubits.end());
    all.insert(all.end(), m_target_qubits.begin(), m_target_qubits.end());
    return all;
}

// Toggles the flag, so taking the dagger twice gives a gate equal to the first one.
QGate QGate::dagger() const {
    QGate copy(*this);
    copy.m_is_dagger = !m_is_dagger;
    return copy;
}

QGate& QGate::dagger_in_place() {
    m_is_dagger = !m_is_dagger;
    return *this;
}

// Sets the flag outright instead of toggling it, so repeating the call changes nothing.
QGate& QGate::set_dagger(bool dagger) {
    m_is_dagger = dagger;
    return *this;
}

namespace {
// BARRIER, Measure, ECHO and IDLE take no controls. The name is looked up
// first, so a kind beyond the table fails with "map::at" instead.
void check_accepts_control(GateType type) {
    const std::string& name = gate_type_name_map.at(type);
    if (is_directive_gate(type)) {
        throw std::runtime_error(fmt::format("Gate {} not support control.", name));
    }
}
} // namespace

QGate QGate::control(size_t q) const {
    // A gate without targets has no first target to collide with.
    if (!m_target_qubits.empty() && m_target_qubits.front() == q) {
        throw std::runtime_error("Control error!!!!");
    }
    QGate copy(*this);
    // Replaces earlier controls with q alone; add_control is the form that keeps them.
    copy.m_control_qubits = {q};
    return copy;
}

QGate QGate::control(const std::vector<size_t>& controls) const {
    check_accepts_control(m_gate_type);
    QGate copy(*this);
    copy.m_control_qubits = controls;
    return copy;
}

QGate& QGate::control_in_place(const std::vector<size_t>& controls) {
    // Checked before the assignment, so a refused call leaves the gate's controls as they were.
    check_accepts_control(m_gate_type);
    m_control_qubits = controls;
    return *this;
}

QGate QGate::add_control(size_t q) const {
    check_accepts_control(m_gate_type);
    QGate copy(*this);
    copy.add_control_in_place(q);
    return copy;
}

QGate& QGate::add_control_in_place(size_t q) {
    // Adding a control twice has no effect, and the order of first insertion is kept. That order
    // matters to operator==, which treats controls {0, 1} and {1, 0} as different.
    if (std::find(m_control_qubits.begin(), m_control_qubits.end(), q) == m_control_qubits.end()) {
        m_control_qubits.push_back(q);
    }
    return *this;
}

QGate& QGate::add_control_in_place(const std::vector<size_t>& qubits) {
    for (size_t q : qubits) add_control_in_place(q);
    return *this;
}

void QGate::clear_control() { m_control_qubits.clear(); }

// max_qubit is raised but never lowered, so one variable passed through several calls collects the
// highest index printed. A gate named X on qubit 2 with control 0 gives three lines: CONTROL q[0],
// X q[2], ENDCONTROL.
std::string QGate::ir_str(size_t& max_qubit, unsigned int precision) const {
    auto write_qubits = [&](std::ostringstream& out, const std::vector<size_t>& qs) {
        for (size_t i = 0; i < qs.size(); ++i) {
            if (i) out << ",";
            out << "q[" << qs[i] << "]";
            max_qubit = std::max(max_qubit, qs[i]);
        }
    };
    std::ostringstream out;
    if (!m_control_qubits.empty()) {
        out << "CONTROL ";
        write_qubits(out, m_control_qubits);
        out << "\n";
    }
    if (m_is_dagger) out << "DAGGER\n";
    // These two kinds print a fixed word in place of m_name; the others print the stored name.
    if (m_gate_type == GateType::CP) {
        out << "CR ";
    } else if (m_gate_type == GateType::RPHI) {
        out << "RPhi ";
    } else {
        out << m_name << " ";
    }
    write_qubits(out, m_target_qubits);
    if (!m_parameters.empty()) {
        out << ",(";
        for (size_t i = 0; i < m_parameters.size(); ++i) {
            if (i) out << ",";
            // precision counts digits after the decimal point: 0.5 with precision 3 prints as
            // 0.500.
            out << fmt::format("{:.{}f}", m_parameters[i], precision);
        }
        out << ")";
    }
    out << "\n";
    // Blocks close in the reverse of their opening order, so DAGGER nests inside CONTROL.
    if (m_is_dagger) out << "ENDDAGGER\n";
    if (!m_control_qubits.empty()) out << "ENDCONTROL\n";
    return out.str();
}

// Parameters and matrix entries are compared exactly, with no tolerance, so angles that differ by
// rounding make two gates unequal.
bool QGate::operator==(const QGate& other) const {
    if (m_name != other.m_name || m_operation_type != other.m_operation_type ||
        m_target_qubits != other.m_target_qubits || m_control_qubits != other.m_control_qubits ||
        m_reserved_qubits != other.m_reserved_qubits || m_is_dagger != other.m_is_dagger ||
        m_gate_type != other.m_gate_type || m_parameters != other.m_parameters) {
        return false;
    }
    // Eigen requires equal dimensions for its elementwise comparison, so the shapes must be
    // settled before the matrices are compared.
    if (m_matrix.rows() != other.m_matrix.rows() || m_matrix.cols() != other.m_matrix.cols()) return false;
    return m_matrix.size() == 0 || m_matrix == other.m_matrix;
}

QGate QOracle(const std::vector<size_t>& qubits, const Eigen::MatrixXcd& matrix) { return QGate(matrix, qubits); }

namespace detail {
// Throws for the first target, in target order, that is also a control. If either list is empty
// the call passes.
void check_targets_not_controls(const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
    for (size_t t : targets) {
        if (std::find(controls.begin(), controls.end(), t) != controls.end()) {
            throw std::runtime_error("You have set same control and target qubit " + std::to_string(t));
        }
    }
}
} // namespace detail

namespace {

// How an entry of the name table places the leading qubits.
enum class Shape {
    OneQubit,          // target {q0}
    ControlledRotation, // target {q1}, control {q0} added after building
    TwoQubit,          // targets {q0, q1}
    Toffoli,           // X on {q2}, controls {q0, q1}
};

struct GateEntry {
    GateType type;
    Shape shape;
    // Number of parameters the built gate keeps: fewer is an error in create_gate, and surplus
    // ones are cut.
    size_t params;
};

size_t qubits_needed(Shape shape) {
    switch (shape) {
    case Shape::OneQubit: return 1;
    case Shape::ControlledRotation:
    case Shape::TwoQubit: return 2;
    case Shape::Toffoli: return 3;
    }
    // Reached only by a value outside the enumerators, since the switch covers each named shape.
    return 1;
}

// The entry of a name: the gate table's by-name kinds under their own
// names, and the controlled rotations "CRX", "CRY" and "CRZ".
bool find_entry(const std::string& name, GateEntry& entry) {
    static const std::map<std::string, GateType> controlled_rotations = {
        {"CRX", GateType::RX}, {"CRY", GateType::RY}, {"CRZ", GateType::RZ}};
    // The rotations are looked up before the gate table, so these three names are settled here.
    // Each takes its parameter count from the plain rotation, as the control adds no parameter.
    if (auto it = controlled_rotations.find(name); it != controlled_rotations.end()) {
        entry = {it->second, Shape::ControlledRotation, static_cast<size_t>(gate_info(it->second).parameters)};
        return true;
    }
    const GateKindInfo* row = find_gate_info(name);
    // Only the kind's own spelling: "RPhi" is a second name of the name map, not of create_gate.
    if (row == nullptr || !row->has(kByName) || row->name != name) return false;
    // TOFFOLI is tested first, so its shape does not depend on the target count in its row. A
    // count other than 2 falls through to OneQubit.
    const Shape shape = row->kind == GateType::TOFFOLI ? Shape::Toffoli
                        : row->targets == 2           ? Shape::TwoQubit
                                                      : Shape::OneQubit;
    entry = {row->kind, shape, static_cast<size_t>(row->parameters)};
    return true;
}

} // namespace

QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> params) {
    GateEntry entry{};
    // An unknown name used to become a silent I gate; a typo in a gate word
    // must not change the program without a word.
    if (!find_entry(name, entry)) {
        VANTREL3_THROW("Unknown gate name: " << name);
    }
    // This is a minimum: qubits beyond it are ignored. The check must come before the indexing in
    // the switch below, which is unchecked.
    const size_t need_qubits = qubits_needed(entry.shape);
    if (qubits.size() < need_qubits) {
        VANTREL3_THROW("Gate " << name << " needs " << need_qubits << " qubit(s), but " << qubits.size()
                               << " given.");
    }
    if (params.size() < entry.params) {
        VANTREL3_THROW("Gate " << name << " needs " << entry.params << " parameter(s), but " << params.size()
                               << " given.");
    }
    // After the check above this can only shorten the list, never pad it with zeros. An entry with
    // one parameter given {0.1, 0.2} keeps {0.1}.
    params.resize(entry.params);
    switch (entry.shape) {
    case Shape::OneQubit: return implement(entry.type, {qubits[0]}, {}, params);
    // The first qubit is the control: CRX on {3, 5} asks for RX on 5, then adds control 3.
    case Shape::ControlledRotation: return implement(entry.type, {qubits[1]}, {}, params).add_control(qubits[0]);
    case Shape::TwoQubit: return implement(entry.type, {qubits[0], qubits[1]}, {}, params);
    // Built from the X kind with two controls, not from TOFFOLI: {0, 1, 2} puts X on 2 under
    // controls 0 and 1.
    case Shape::Toffoli: return implement(GateType::X, {qubits[2]}, {qubits[0], qubits[1]}, {});
    }
    VANTREL3_THROW("Unknown gate name: " << name);
}

} // namespace Vantrel3
