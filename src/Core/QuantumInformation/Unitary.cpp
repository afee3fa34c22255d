// Product form of the unitary of a gate or circuit.
#include "Core/QuantumInformation/Unitary.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <variant>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {
namespace QuantumInformation {

namespace {

using cd = std::complex<double>;
using QMatrix = Matrix<cd>;

// The qubit digits are looked up by number: the order must list each of the
// qubits 0 .. n-1 exactly once. Anything else is refused before conversion.
void check_order(const std::vector<size_t>& order, const char* where) {
    std::vector<bool> seen(order.size(), false);
    // A list that is too long fails before the loop looks at an entry. An empty list passes, so
    // callers that need a nonempty order test for that themselves.
    bool ok = order.size() <= 30;
    for (size_t q : order) {
        if (!ok) break;
        // The range test must come first, since q indexes seen. Order {0, 2} fails here because 2
        // is not below the length 2.
        if (q >= order.size() || seen[q]) ok = false;
        else seen[q] = true;
    }
    if (!ok) {
        throw std::runtime_error(std::string("\nError:\n") + "\t<Code Pos>Unitary Unitary::" + where + "\n" +
                                 "\t<Requstment>all_qbits_with_order must list each of the qubits 0 to n-1 "
                                 "exactly once (n at most 30).\n" +
                                 "\t<Problem>Here,all_qbits_with_order is " + list_text(order) + ".\n");
    }
}

// Stores every entry, zeros included, so the result is sparse in form only. The caller chooses the
// kind tag.
QMatrix dense_to_sparse(const Eigen::MatrixXcd& m, int kind) {
    QMatrix r;
    r.set_rows(static_cast<size_t>(m.rows()));
    r.set_cols(static_cast<size_t>(m.cols()));
    r.set_kind(kind);
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) r.set(static_cast<size_t>(i), static_cast<size_t>(j), m(i, j));
    return r;
}

Eigen::MatrixXcd sparse_to_dense(const QMatrix& m) {
    Eigen::MatrixXcd d = Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(m.rows()),
                                                static_cast<Eigen::Index>(m.cols()));
    // Starts from a zero matrix because absent entries mean zero. set does not check indexes
    // against the size, so an entry outside the declared shape is skipped here instead of being
    // written out of bounds.
    for (const auto& [r, row] : m.entries())
        for (const auto& [c, v] : row)
            if (r < m.rows() && c < m.cols()) d(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = v;
    return d;
}

void empty_order_in_constructor() {
    throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : Unitary Unitary::Unitary\n" +
                             "\t<Requirement>: The input all_qbits_with_order.size() shuldn't be 0.\n" +
                             "\t<Problem>:Here, all_qbits_with_order.size() == 0.\n");
}

} // namespace

Unitary::Unitary(std::vector<size_t> order, const QGate& gate, SystemType type) {
    if (order.empty()) empty_order_in_constructor();
    // Only the base part is assigned, and it brings the result's own kind with it. The kind must
    // therefore be set after this line.
    static_cast<QMatrix&>(*this) = from_gate(order, gate, type);
    set_kind(2);
}

Unitary::Unitary(std::vector<size_t> order, const QCircuit& circuit, SystemType type) {
    if (order.empty()) empty_order_in_constructor();
    static_cast<QMatrix&>(*this) = from_circuit(order, circuit, type);
    set_kind(2);
}

Unitary::QMatrix Unitary::get_state_data() const { return static_cast<const QMatrix&>(*this); }

Eigen::MatrixXcd Unitary::to_eigen() const { return sparse_to_dense(*this); }

Unitary::QMatrix Unitary::from_gate(std::vector<size_t>& order, const QGate& gate, SystemType) {
    // Controls and targets once each; a qubit that is both is refused by the
    // gate's own matrix below.
    std::vector<size_t> qubits = gate.qubits();
    // This test runs before the order itself is checked, so a gate on qubit 2 with order {0, 1} is
    // reported as a missing qubit and not as a bad order.
    std::unordered_set<size_t> in_order(order.begin(), order.end());
    for (size_t q : qubits) {
        if (!in_order.count(q)) {
            throw std::runtime_error(std::string("\nError:\n") + "\t<Code Pos>Unitary Unitary::from_gate\n" +
                                     "\t<Requstment>qgate's qbits must be in all_qbits_with_order.\n" +
                                     "\t<Problem>Here,some qbits of qgate aren't in all_qbits_with_order..\n");
        }
    }
    check_order(order, "from_gate");

    const int kind = static_cast<int>(gate.gate_type());
    // unique drops only neighbouring repeats, so the sort has to come first. The ascending result
    // is also what the reversed list below relies on.
    std::sort(qubits.begin(), qubits.end());
    qubits.erase(std::unique(qubits.begin(), qubits.end()), qubits.end());
    QMatrix m;
    // A barrier counts as the identity on its qubits, so it needs no matrix from the gate and
    // leaves a circuit's product unchanged.
    if (kind == GateType::BARRIER) {
        m = QMatrix(size_t{1} << qubits.size());
    } else if (gate_has(gate.gate_type(), kMatrixByKind) || kind == GateType::ORACLE) {
        // The full matrix puts the smallest qubit on the least significant
        // bit, so the qubits are listed from the highest down. This keeps
        // controls, the dagger flag and each kind's own bit order right.
        m = dense_to_sparse(gate.matrix(true), 4);
    } else {
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : Unitary Unitary::from_gate\n" +
                                 "\t<Problem>:Don't support the GateType with enum val :" + std::to_string(kind) +
                                 "\n");
    }
    // convert refuses an empty source list, so a gate without qubits is answered here with the
    // identity over the whole order.
    if (qubits.empty()) return QMatrix(size_t{1} << order.size());
    // convert takes the first listed qubit as the most significant bit: qubits {0, 2} become {2,
    // 0}, which puts qubit 2 on the high bit.
    std::vector<size_t> from(qubits.rbegin(), qubits.rend());
    return m.convert(from, order);
}

Unitary::QMatrix Unitary::from_circuit(std::vector<size_t>& order, const QCircuit& circuit, SystemType type) {
    if (order.empty()) {
        throw std::runtime_error(std::string("\nError:\n") + "\t<Code Pos>Unitary Unitary::from_circuit\n" +
                                 "\t<Requstment>all_qbits_with_order.size() shuldn't be 0\n" +
                                 "\t<Problem>Here,all_qbits_with_order.size() == 0.\n");
    }
    // Checked before the gates are fetched, so a bad order is refused even for a circuit without
    // gates.
    check_order(order, "from_circuit");
    // Recorded daggers and controls applied, nested circuits flattened.
    const std::vector<QGate> gates = circuit.gate_operations(false);
    // A circuit without gates is the identity. Without this return, r would stay 0 x 0 and the
    // result would have no size.
    if (gates.empty()) return QMatrix(size_t{1} << order.size());
    Eigen::MatrixXcd r;
    for (const QGate& g : gates) {
        Eigen::MatrixXcd m = sparse_to_dense(from_gate(order, g, type));
        // Later gates multiply from the left: A followed by B gives B * A. An empty r marks the
        // first gate. Both factors are dense and of full size, so ten qubits mean 1024 x 1024
        // matrices of 16 MiB each, and one such product for each gate after the first.
        r = (r.size() == 0) ? m : Eigen::MatrixXcd(m * r);
    }
    return dense_to_sparse(r, 5);
}

// Asks for matrix(false), where from_gate asks for matrix(true), and does no widening, so the size
// is that of the matrix the gate returns and no qubit order is involved.
Unitary::QMatrix Unitary::matrix_from_gate(const QGate& gate) {
    return dense_to_sparse(gate.matrix(false), 4);
}

Unitary::QMatrix Unitary::toffoli_matrix() {
    QMatrix m;
    m.set_rows(8);
    m.set_cols(8);
    m.set_kind(4);
    // Indexes 0 to 5 map to themselves, while 6 (binary 110) and 7 (binary 111) are exchanged. The
    // two high bits act as controls and the lowest bit as the target.
    for (size_t i = 0; i < 6; ++i) m.set(i, i, 1.0);
    m.set(6, 7, 1.0);
    m.set(7, 6, 1.0);
    return m;
}

namespace {
// Walks nested circuits by recursion, with one running maximum shared by all levels. Daggers play
// no part, as only qubit numbers are read.
void max_qubit_of(const QCircuit& circuit, size_t& best) {
    for (const auto& op : circuit.operations) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            for (size_t q : g->m_target_qubits) best = std::max(best, q);
            for (size_t q : g->m_control_qubits) best = std::max(best, q);
        } else {
            max_qubit_of(std::get<QCircuit>(op), best);
        }
    }
}
} // namespace

size_t Unitary::get_circuit_max_qbit_idx(const QCircuit& circuit) {
    // Starting at 0 means an empty circuit returns 0, the same as one that uses only qubit 0;
    // callers must tell these apart by other means.
    size_t best = 0;
    max_qubit_of(circuit, best);
    return best;
}

} // namespace QuantumInformation
} // namespace Vantrel3
