/*
 * Checks how Pauli terms and operators turn into circuits of one-qubit gates. gates_of flattens a
 * circuit into (gate kind, target) pairs, so an expected circuit can be written as a list and
 * compared in order. The cases cover padding with identity gates up to the largest qubit index,
 * the coefficient handed back beside the circuit, and one circuit per operator term.
 */
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Pauli/PauliOperator.h"

using namespace Vantrel3;
using HamiltonianPauli::BasePauli;
using HamiltonianPauli::PauliTerm;
using HamiltonianPauli::PauliWithQbit;
using cd = std::complex<double>;

namespace {
// (kind, target) of every operation of a circuit, all of which must be gates.
std::vector<std::pair<GateType, size_t>> gates_of(QCircuit const& c) {
    std::vector<std::pair<GateType, size_t>> out;
    for (auto const& op : c.operations) {
        // std::get throws std::bad_variant_access for another kind of operation, so such an entry
        // ends the test instead of being skipped.
        const QGate& g = std::get<QGate>(op);
        EXPECT_EQ(g.target_qubits().size(), 1u);
        EXPECT_TRUE(g.control_qubits().empty());
        out.emplace_back(g.gate_type(), g.target_qubits()[0]);
    }
    return out;
}
} // namespace

TEST(PauliCircuits, OneGatePerQubitIdentitiesIncluded) {
    PauliTerm y("Y0", cd(2, 1));
    // Index 3 widens the circuit to four gates although qubit 0 alone carries a letter.
    y.set_max_qbit_idx(3);
    EXPECT_EQ(gates_of(y.to_qcircuit()), (std::vector<std::pair<GateType, size_t>>{
                                             {GateType::Y, 0}, {GateType::I, 1}, {GateType::I, 2}, {GateType::I, 3}}));
    auto [circuit, coef] = PauliTerm("Z2 X0", cd(0, 3)).to_qcircuit_with_coef();
    EXPECT_EQ(coef, cd(0, 3));
    EXPECT_EQ(gates_of(circuit), (std::vector<std::pair<GateType, size_t>>{
                                     {GateType::X, 0}, {GateType::I, 1}, {GateType::Z, 2}}));
    EXPECT_EQ(gates_of(PauliTerm().to_qcircuit()), (std::vector<std::pair<GateType, size_t>>{{GateType::I, 0}}));

    EXPECT_EQ(PauliWithQbit(BasePauli(BasePauli::Z), 4).to_qgate().gate_type(), GateType::Z);
    EXPECT_EQ(PauliWithQbit(BasePauli(BasePauli::I), 4).to_qgate().target_qubits(), std::vector<size_t>{4});
    try {
        PauliWithQbit(BasePauli(7), 0).to_qgate();
        FAIL() << "no error";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Error in PauliTerm::to_qgate");
    }
}

TEST(PauliCircuits, OperatorCircuitsInSlotOrder) {
    PauliOperator op({"X1", "Z0"}, {cd(1, 0), cd(0.5, 0)});
    auto circuits = op.to_qcircuits();
    ASSERT_EQ(circuits.size(), 2u);
    EXPECT_EQ(circuits[0].second, cd(1, 0));
    EXPECT_EQ(gates_of(circuits[0].first), (std::vector<std::pair<GateType, size_t>>{{GateType::I, 0}, {GateType::X, 1}}));
    EXPECT_EQ(gates_of(circuits[1].first), (std::vector<std::pair<GateType, size_t>>{{GateType::Z, 0}, {GateType::I, 1}}));
    EXPECT_NE(circuits[0].first.name, circuits[1].first.name);
}
