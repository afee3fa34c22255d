// The translation's per-kind facts come from the gate table. Each test walks
// every kind value and compares with the answers written out here, so a row
// that loses or gains a flag or a pair changes what the transpiler does and
// shows up as a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "TranslationTestUtil.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/EquivalenceLibrary.h"

using namespace Vantrel3;
using namespace translation_test;

namespace {

using K = GateType;

struct KindFacts {
    int value;
    // translation_kind_name
    const char* name;
    // counted in the heavy-gate count
    bool heavy;
    // skipped by merging and simulation
    bool directive;
    // keeps a program off the fused road
    bool projector;
    // the kind a one-control, one-target gate becomes in handle_control
    int folded;
    // whether that fold rebuilds the gate on (control, target) without controls
    bool rebuilt;
};

// clang-format off
const KindFacts kFacts[] = {
    {0, "GATE_NOP", false, false, false, 0, false},
    {1, "GATE_UNDEFINED", false, false, false, 1, false},
    {2, "P0", false, false, true, 2, false},
    {3, "P1", false, false, true, 3, false},
    {4, "I", false, false, false, 4, false},
    {5, "X", false, false, false, 26, true},
    {6, "Y", false, false, false, 40, false},
    {7, "Z", false, false, false, 27, true},
    {8, "X1", false, false, false, 41, false},
    {9, "Y1", false, false, false, 42, false},
    {10, "Z1", false, false, false, 43, false},
    {11, "H", false, false, false, 44, false},
    {12, "T", false, false, false, 45, false},
    {13, "S", false, false, false, 46, false},
    {14, "14", false, false, false, 47, false},
    {15, "P", false, false, false, 29, true},
    {16, "RX", false, false, false, 48, false},
    {17, "RY", false, false, false, 49, false},
    {18, "RZ", false, false, false, 50, false},
    {19, "RPHI", false, false, false, 51, false},
    {20, "U1", false, false, false, 52, false},
    {21, "U2", false, false, false, 53, false},
    {22, "U3", false, false, false, 54, false},
    {23, "U4", false, false, false, 28, true},
    {24, "P00", false, false, true, 24, false},
    {25, "P11", false, false, true, 25, false},
    {26, "CNOT", false, false, false, 26, false},
    {27, "CZ", false, false, false, 27, false},
    {28, "CU", true, false, false, 28, false},
    {29, "CP", true, false, false, 29, false},
    {30, "MS", true, false, false, 30, false},
    {31, "RYY", true, false, false, 31, false},
    {32, "RXX", true, false, false, 32, false},
    {33, "RZZ", true, false, false, 33, false},
    {34, "RZX", true, false, false, 34, false},
    {35, "ISWAP", true, false, false, 35, false},
    {36, "SQISWAP", true, false, false, 36, false},
    {37, "SWAP", true, false, false, 37, false},
    {38, "ORACLE", true, false, false, 38, false},
    {39, "TOFFOLI", true, false, false, 39, false},
    {40, "CY", true, false, false, 40, false},
    {41, "CX1", true, false, false, 41, false},
    {42, "CY1", true, false, false, 42, false},
    {43, "CZ1", true, false, false, 43, false},
    {44, "CH", true, false, false, 44, false},
    {45, "CT", true, false, false, 45, false},
    {46, "CS", true, false, false, 46, false},
    {47, "C14", true, false, false, 47, false},
    {48, "CRX", true, false, false, 48, false},
    {49, "CRY", true, false, false, 49, false},
    {50, "CRZ", true, false, false, 50, false},
    {51, "CRPHI", true, false, false, 51, false},
    {52, "CU1", true, false, false, 52, false},
    {53, "CU2", true, false, false, 53, false},
    {54, "CU3", true, false, false, 54, false},
    {55, "BARRIER", true, true, false, 55, false},
    {56, "Measure", true, true, false, 56, false},
    {57, "ECHO", true, true, false, 57, false},
    {58, "IDLE", true, true, false, 58, false},
    // Values past the table: heavy and skipped, named by number.
    {59, "59", true, true, false, 59, false},
    {60, "60", true, true, false, 60, false},
};
// clang-format on

const BasicTranslationPass& pass() {
    static const BasicTranslationPass p("default", 1);
    return p;
}

// A gate of any kind value, names and counts aside.
QGate gate_of_kind(int value, std::vector<size_t> targets, std::vector<size_t> controls, std::vector<double> params) {
    QGate g(K::I, std::move(targets), std::move(controls), params);
    g.m_gate_type = static_cast<GateType>(value);
    return g;
}

} // namespace

TEST(GateFactsTest, EveryKindKeepsItsTranslationFacts) {
    ASSERT_EQ(std::size(kFacts), static_cast<size_t>(kGateKindCount) + 2);
    for (const KindFacts& f : kFacts) {
        const auto kind = static_cast<GateType>(f.value);
        SCOPED_TRACE(f.value);
        EXPECT_EQ(translation_kind_name(kind), f.name);
        EXPECT_EQ(is_heavy_gate(kind), f.heavy);
        EXPECT_EQ(is_directive_gate(kind), f.directive);
        EXPECT_EQ(is_projector_gate(kind), f.projector);
    }
    EXPECT_FALSE(is_heavy_gate(static_cast<GateType>(-1)));
}

TEST(GateFactsTest, ControlFoldingOfEveryKind) {
    const std::vector<double> params{0.1, 0.2, 0.3, 0.4};
    for (const KindFacts& f : kFacts) {
        SCOPED_TRACE(f.value);
        for (const bool dagger : {false, true}) {
            QGate g = gate_of_kind(f.value, {3}, {1}, params);
            g.set_dagger(dagger);
            pass().handle_control(g);
            EXPECT_EQ(static_cast<int>(g.gate_type()), f.folded);
            EXPECT_EQ(g.is_dagger(), dagger);
            if (f.rebuilt) {
                // The control becomes the first target; the new kind keeps
                // as many leading parameters as it takes.
                EXPECT_EQ(g.m_target_qubits, (std::vector<size_t>{1, 3}));
                EXPECT_TRUE(g.m_control_qubits.empty());
                const size_t count = f.value == 15 ? 1 : f.value == 23 ? 4 : 0;
                EXPECT_EQ(g.m_parameters, std::vector<double>(params.begin(), params.begin() + count));
            } else {
                EXPECT_EQ(g.m_target_qubits, (std::vector<size_t>{3}));
                EXPECT_EQ(g.m_control_qubits, (std::vector<size_t>{1}));
                EXPECT_EQ(g.m_parameters, params);
            }
        }
    }
    // A rebuilt kind that lacks its parameters fails instead of reading past them.
    QGate bare = gate_of_kind(23, {1}, {0}, {0.1});
    EXPECT_THROW(pass().handle_control(bare), std::out_of_range);
    // No control: nothing changes, whatever the kind.
    QGate plain = gate_of_kind(5, {1}, {}, {});
    pass().handle_control(plain);
    EXPECT_EQ(plain.gate_type(), K::X);
}

// Merging a run of one gate gives back that gate's unitary (dagger
// included) for every one-qubit kind the merge reads from the table.
TEST(GateFactsTest, MergingReadsEveryOneQubitMatrix) {
    const K kinds[] = {K::I,  K::X,  K::Y,  K::Z,    K::X1, K::Y1, K::Z1, K::H,  K::T, K::S,
                       K::P,  K::RX, K::RY, K::RPHI, K::RZ, K::U1, K::U2, K::U3, K::U4};
    const std::vector<double> params{0.7, -1.3, 2.1, 0.4};
    for (const K kind : kinds) {
        for (const bool dagger : {false, true}) {
            const auto& row = gate_info(kind);
            QGate g(kind, {0}, std::vector<double>(params.begin(), params.begin() + row.parameters));
            g.set_dagger(dagger);
            QProg p;
            p << g << H(1);
            pass().optimization_q1_gate(p, {K::U4});
            std::vector<QGate> out;
            for (const auto& op : p.ops)
                if (const QGate* x = std::get_if<QGate>(&op)) out.push_back(*x);
            EXPECT_TRUE(equal_up_to_phase(unitary_of(out, 2), unitary_of({g, H(1)}, 2)))
                << row.name << (dagger ? "+" : "");
        }
    }
}
