// The composite entries, now data, still mean the gates they are named for:
// the product of each entry's gates against the gate it stands for.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "Compiler/BuildQProg/CompositeGates.h"
#include "Compiler/BuildQProg/QProgNodeCollector.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using VantrelCompiler::QProgNodeCollector;
using namespace Vantrel3;

namespace {

// The unitary of what an entry appends, over qubits 0..n-1.
Eigen::MatrixXcd entry_unitary(const std::string& name, size_t n, const std::vector<double>& params) {
    QProgNodeCollector c;
    c.set_qbit_total(n);
    std::vector<size_t> qubits(n);
    for (size_t i = 0; i < n; ++i) qubits[i] = i;
    c.add_qgate(name, qubits, params);
    QCircuit circuit;
    for (auto& node : c.get_nodes()) circuit << std::get<QGate>(node);
    // Identities on every qubit, so the unitary spans all n whatever the entry touches.
    for (size_t i = 0; i < n; ++i) circuit << I(i);
    return circuit.matrix();
}

Eigen::MatrixXcd gate_unitary(QGate gate, size_t n) {
    QCircuit circuit;
    circuit << gate;
    for (size_t i = 0; i < n; ++i) circuit << I(i);
    return circuit.matrix();
}

// |<a, b>| / (norm a · norm b) = 1 when a = e^{iφ} b.
bool equal_up_to_phase(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    if (a.rows() != b.rows()) return false;
    const std::complex<double> overlap = (b.adjoint() * a).trace();
    return std::abs(std::abs(overlap) - a.rows()) < 1e-9 && (a - b * (overlap / std::abs(overlap))).norm() < 1e-9;
}

} // namespace

TEST(CompositeGates, EntriesMeanTheirGates) {
    const double theta = 0.7, phi = -1.1, lambda = 2.3;
    struct Case {
        const char* name;
        size_t n;
        std::vector<double> params;
        QGate expect;
        bool exact; // no global phase allowed
    } cases[] = {
        {"CCZ", 3, {}, QGate(GateType::Z, {2}, {0, 1}, {}), true},
        {"CSWAP", 3, {}, QGate(GateType::SWAP, {1, 2}, {0}, {}), true},
        {"C3X", 4, {}, QGate(GateType::X, {3}, {0, 1, 2}, {}), true},
        {"C4X", 5, {}, QGate(GateType::X, {4}, {0, 1, 2, 3}, {}), true},
        {"CY", 2, {}, QGate(GateType::Y, {1}, {0}, {}), true},
        {"CH", 2, {}, QGate(GateType::H, {1}, {0}, {}), false},
        {"TDG", 1, {}, QGate(GateType::T, {0}, {}).dagger(), true},
        {"SX", 1, {}, QGate(GateType::X1, {0}, {}), false},
        {"SXDG", 1, {}, QGate(GateType::X1, {0}, {}).dagger(), false},
        {"R", 1, {theta, phi}, QGate(GateType::RPHI, {0}, {theta, phi}), true},
        {"CU3", 2, {theta, phi, lambda}, QGate(GateType::U3, {1}, {0}, {theta, phi, lambda}), true},
    };
    for (const auto& k : cases) {
        const Eigen::MatrixXcd got = entry_unitary(k.name, k.n, k.params);
        const Eigen::MatrixXcd want = gate_unitary(k.expect, k.n);
        if (k.exact)
            EXPECT_LT((got - want).norm(), 1e-9) << k.name;
        else
            EXPECT_TRUE(equal_up_to_phase(got, want)) << k.name;
    }
    // DCX: two CNOTs, opposite ways.
    QCircuit dcx;
    dcx << CNOT(0, 1) << CNOT(1, 0);
    EXPECT_LT((entry_unitary("DCX", 2, {}) - dcx.matrix()).norm(), 1e-12);
}

TEST(CompositeGates, DataReadsEveryNameOnce) {
    std::set<std::string> names;
    size_t count = 0;
    for (const auto& entry : VantrelCompiler::composite::entries()) {
        EXPECT_FALSE(entry.steps.empty()) << entry.names.front();
        for (const auto& name : entry.names) {
            names.insert(name);
            ++count;
        }
    }
    // 41 composite names, "SDG" being the one written as code.
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(names.size(), count);
    EXPECT_FALSE(names.count("SDG"));
}
