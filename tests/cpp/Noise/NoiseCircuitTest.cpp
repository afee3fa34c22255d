/*
 * Programs are sent through NoiseCircuit's generate together with a noise model, and the rewritten
 * program is compared as short text lines that describe builds from its top-level operations. Gate
 * errors show up as an extra circuit or Kraus node behind the gate, and read-out errors as the
 * table carried by a measurement. Nested programs print only their kind, so tests of control flow
 * unpack the bodies and describe them one by one. Tests that count random errors seed the
 * generator first and judge the counts with binomial bounds. The last test calls the error objects
 * directly, without a program around them.
 */
#include <gtest/gtest.h>
#include "Core/Noise/NoiseCircuit.h"
#include "TestSupport.h"

#include <functional>
#include <thread>

using namespace Vantrel3;

namespace {

// One line per top-level operation: "G:<name>[+][c..]@targets", "C:<gates>",
// "K:<qubits>/<matrices>", "M<q>-><c>:<row0 col1>", "P<kind>".
std::vector<std::string> describe(const QProg& p) {
    std::vector<std::string> out;
    // Controls come before targets, each with its own mark, so H on qubit 0 with control 3 reads
    // "Hc3@0", and a dagger adds "+" right after the name.
    auto gate_text = [](const QGate& g) {
        std::string s = g.name();
        if (g.is_dagger()) s += "+";
        for (size_t c : g.control_qubits()) s += "c" + std::to_string(c);
        for (size_t t : g.target_qubits()) s += "@" + std::to_string(t);
        return s;
    };
    for (const auto& op : p.ops) {
        if (const auto* g = std::get_if<QGate>(&op)) out.push_back("G:" + gate_text(*g));
        else if (const auto* c = std::get_if<QCircuit>(&op)) {
            std::string s = "C:";
            // A circuit without gates still yields the line "C:", which is how a drawn "no error"
            // stays visible.
            for (const auto& g : c->gate_operations(false)) s += gate_text(g) + ";";
            out.push_back(s);
        } else if (const auto* k = std::get_if<Karus>(&op)) {
            std::string s = "K:";
            // Qubit numbers are joined without a separator: "10" means qubits 1 and 0, in that
            // order. The Kraus tests therefore keep to one-digit qubits.
            for (size_t q : k->qubits()) s += std::to_string(q);
            // The second number counts the elements of one matrix, 4 for one qubit and 16 for two.
            // The at(0) call throws if a node has no matrices.
            s += "/" + std::to_string(k->karus_matrices().size()) + "x" + std::to_string(k->karus_matrices().at(0).size());
            out.push_back(s);
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "M%zu->%zu:%.2f", m->get_qubit(), m->get_cbit().index, m->get_read_out_probs()[0][1]);
            out.push_back(buf);
        } else {
            // Whatever is left must be a QProg; std::get throws for any other kind of operation,
            // so a new one can't slip through unnoticed.
            out.push_back("P" + std::to_string(std::get<QProg>(op).kind));
        }
    }
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(NoiseCircuit, ReadOutTablesOnly) {
    NoiseModel m;
    // Qubit 3 has its own table and must win over the one for all qubits: its line shows 0.30,
    // while qubit 1 falls back to 0.10.
    m.add_read_out_error({{0.7, 0.3}, {0.3, 0.7}}, 3);
    m.add_all_qubit_read_out_error({{0.9, 0.1}, {0.1, 0.9}});
    QCircuit c;
    // With no gate errors in the model, the circuit is flattened into its gates, no noise nodes
    // are added and the barrier leaves no line.
    c << H(0) << CNOT(0, 1);
    QProg p;
    p << c << BARRIER({0, 1}) << QMeasure(3, 0) << QMeasure(1, 1);
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(p, m)),
              (Lines{"G:H@0", "G:CNOT@0@1", "M3->0:0.30", "M1->1:0.10"}));
    QMeasure own(2, 2);
    // A table set on the measurement itself must survive when the model has no read-out errors.
    own.set_read_out_error({{0.5, 0.5}, {0.5, 0.5}});
    QProg q;
    q << own;
    NoiseModel gates_only;
    gates_only.add_all_qubit_quantum_error(pauli_x_error(0.0), GateType::H);
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(q, gates_only)), (Lines{"M2->2:0.50"}));
}

TEST(NoiseCircuit, PauliErrorsAreDrawnAnewEachTime) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_x_error(0.5), GateType::X);
    QProg p;
    p << X(0);
    detail::seed_random_generator19937(test_seed(6));
    size_t with_x = 0;
    for (int i = 0; i < 200; ++i) {
        auto lines = describe(NoiseCircuit::get_instance().generate(p, m));
        // There are two lines in every round, because the error circuit is added even when the
        // draw gives no error and it is empty.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "G:X@0");
        EXPECT_TRUE(lines[1] == "C:" || lines[1] == "C:X@0;") << lines[1];
        with_x += lines[1] == "C:X@0;";
    }
    EXPECT_EQ(binomial_misfit(with_x, 200, 0.5, kSamplingFalseAlarm), "");
}

TEST(NoiseCircuit, KarusErrorsBecomeNodes) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::X);
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::CNOT);
    QProg p;
    p << X(2) << CNOT(1, 0);
    // The one-qubit channel has two matrices of 4 elements. On the CNOT it acts on both qubits as
    // a tensor square, which makes 2 * 2 = 4 matrices of 16 elements.
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(p, m)), (Lines{"G:X@2", "K:2/2x4", "G:CNOT@1@0", "K:10/4x16"}));
}

TEST(NoiseCircuit, EnclosingDaggerAndControlsAreApplied) {
    NoiseModel m;
    // With probability 1 the draw has only one outcome, so the expected lines are exact without a
    // seed.
    m.add_all_qubit_quantum_error(pauli_z_error(1.0), GateType::H);
    m.add_all_qubit_quantum_error(pauli_z_error(1.0), GateType::T);
    QCircuit c;
    c << H(0) << T(1);
    // The dagger reverses the order, so T on qubit 1 comes first. Each error still follows its own
    // gate, which means noise has to be added after the reversal is resolved.
    c.dagger_in_place();
    QProg p;
    p << c;
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(p, m)), (Lines{"G:T+@1", "C:Z@1;", "G:H+@0", "C:Z@0;"}));

    QCircuit controlled;
    controlled << H(0);
    controlled.control_in_place({3});
    QProg q;
    q << controlled;
    // The gate carries control 3; its noise acts on its own qubits, here 3 and 0.
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(q, m)), (Lines{"G:Hc3@0", "C:Z@3;Z@0;"}));
}

TEST(NoiseCircuit, OneQubitKarusOnControlledGatesActsOnEachQubit) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::X);
    QGate twice_controlled = X(0);
    twice_controlled.m_control_qubits = {1, 2};
    QGate once_controlled = X(0);
    once_controlled.m_control_qubits = {1};
    QProg p;
    // With one control the gate touches two qubits and gets one joint node of 4 matrices. With two
    // controls it touches three, and the channel is added as a separate node per qubit, controls
    // first.
    p << once_controlled << twice_controlled;
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(p, m)),
              (Lines{"G:Xc1@0", "K:10/4x16", "G:Xc1c2@0", "K:1/2x4", "K:2/2x4", "K:0/2x4"}));
}

TEST(NoiseCircuit, ControlFlowIsRewrittenBodyByBody) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::X);
    m.add_all_qubit_read_out_error({{0.8, 0.2}, {0.2, 0.8}});
    QProg then, other, loop_body;
    then << X(1);
    other << Y(1);
    loop_body << X(2) << QMeasure(2, 1);
    QProg qif;
    // The node is assembled by hand: the empty branch list, the kind and the flag are set before
    // branches are added, and finished_branch comes last.
    qif.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    qif.kind = QIF;
    qif.control_flow = true;
    qif.add_condition_branch(CBitConditionExpression({0}), then);
    // A default condition is the unconditional one and plays the part of the else branch.
    qif.add_condition_branch(CBitConditionExpression(), other);
    qif.finished_branch();
    QProg loop;
    loop.kind = QWHILE;
    loop.control_flow = true;
    loop.loop_condition = CBitConditionExpression({1});
    loop << loop_body;
    QProg p;
    p << QMeasure(0, 0) << qif << loop;

    // The result is a reference, and every check on it is finished before generate runs again on
    // this thread.
    const QProg& noisy = NoiseCircuit::get_instance().generate(p, m);
    ASSERT_EQ(describe(noisy), (Lines{"M0->0:0.20", "P0", "P1"}));
    const QProg& nqif = std::get<QProg>(noisy.ops[1]);
    ASSERT_TRUE(nqif.branches.has_value());
    ASSERT_EQ(nqif.branches->conditions.size(), 2u);
    EXPECT_EQ(nqif.branches->conditions[0].cbits, (std::vector<size_t>{0}));
    EXPECT_TRUE(nqif.branches->conditions[1].unconditional);
    // Body i belongs to condition i, so the rewrite must keep both lists in the same order. The X
    // body gains an error, while the Y body stays as it was because the model has none for Y.
    EXPECT_EQ(describe(std::get<QProg>(nqif.ops[0])), (Lines{"G:X@1", "C:X@1;"}));
    EXPECT_EQ(describe(std::get<QProg>(nqif.ops[1])), (Lines{"G:Y@1"}));
    const QProg& nloop = std::get<QProg>(noisy.ops[2]);
    ASSERT_TRUE(nloop.loop_condition.has_value());
    EXPECT_EQ(nloop.loop_condition->cbits, (std::vector<size_t>{1}));
    // Inside a loop the Pauli channel goes in as a Kraus node, drawn on every round.
    EXPECT_EQ(describe(std::get<QProg>(nloop.ops[0])), (Lines{"G:X@2", "K:2/1x4", "M2->1:0.20"}));
    // The flag has to reach the rewritten outer program too, not just the nested nodes.
    EXPECT_TRUE(noisy.control_flow);

    // A QIF program at the top stays one node.
    const QProg& top = NoiseCircuit::get_instance().generate(qif, m);
    EXPECT_EQ(describe(top), (Lines{"P0"}));
}

TEST(NoiseCircuit, PauliChannelAsKarus) {
    auto k = pauli_channel_karus({{"XZ", 0.25}, {"II", 0.75}}, 2);
    ASSERT_EQ(k.size(), 2u);
    // The first letter acts on the first qubit, the low bit: Z (x) X scaled by 1/2.
    for (const auto& m : k) {
        // The order of the matrices isn't assumed. The identity is scaled by sqrt(0.75), about
        // 0.87, at element 0, where the XZ matrix has 0, so 0.6 tells them apart.
        if (std::abs(m[0]) > 0.6) continue;  // the identity part
        EXPECT_NEAR(std::abs(m[1 * 4 + 0] - 0.5), 0.0, 1e-15);   // |00> -> |01>
        // Element 3 * 4 + 2 is row 3, column 2. The high bit is set there, so Z turns the sign and
        // the value is -0.5.
        EXPECT_NEAR(std::abs(m[3 * 4 + 2] + 0.5), 0.0, 1e-15);   // |10> -> -|11>
    }
}

TEST(NoiseCircuit, KarusInTheInputIsRefused) {
    QProg p;
    p << Karus({0}, {{1, 0, 0, 1}});
    NoiseModel m;
    m.add_all_qubit_read_out_error({{1, 0}, {0, 1}});
    EXPECT_EQ(error_text<std::exception>([&] { NoiseCircuit::get_instance().generate(p, m); }),
              "must be implemented by subclass.");
    // The next call starts afresh.
    QProg ok;
    // The call before threw while rewriting, so a single gate in the result shows that nothing of
    // it was carried over.
    ok << H(0);
    EXPECT_EQ(describe(NoiseCircuit::get_instance().generate(ok, m)), (Lines{"G:H@0"}));
}

TEST(NoiseCircuit, EachThreadRewritesIntoItsOwnProgram) {
    NoiseModel m;
    m.add_all_qubit_read_out_error({{1, 0}, {0, 1}});
    std::vector<std::thread> threads;
    // Each thread counts into its own int, so no lock is needed, and the counts are read only
    // after all threads are joined.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            QProg p;
            // Thread t builds t + 1 gates on qubit t, for example three on qubit 2. Both the
            // length and the target then tell whose program a result came from.
            for (int i = 0; i <= t; ++i) p << H(static_cast<size_t>(t));
            for (int round = 0; round < 300; ++round) {
                const QProg& out = NoiseCircuit::get_instance().generate(p, m);
                // Another thread's call must never change this thread's result.
                for (int spin = 0; spin < 3; ++spin)
                    if (out.ops.size() != size_t(t + 1) || std::get<QGate>(out.ops[0]).target_qubits()[0] != size_t(t))
                        ++bad[t];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, (std::vector<int>(4, 0)));
    EXPECT_NE(&NoiseCircuit::get_instance(), nullptr);
}

TEST(QuantumErrorPrograms, ErrorCircuitAndKarus) {
    // The first letter goes to the first listed qubit: Z on 2, X on 5. Probability 1 keeps the
    // draw fixed.
    QuantumError zx(NoiseUtils::PauliMap{{"ZX", 1.0}});
    QCircuit c = zx.error_circuit({2, 5});
    auto gates = c.gate_operations(false);
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0].gate_type(), GateType::Z);
    EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{2}));
    EXPECT_EQ(gates[1].gate_type(), GateType::X);
    EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{5}));
    EXPECT_EQ(error_text<std::exception>([&] { zx.error_circuit({2}); }), "single gate quantum error qubits != 1.");
    EXPECT_THROW(zx.error_circuit({1, 2, 3}), std::runtime_error);
    // Amplitude damping isn't a mixture of Pauli operators, so it can't be given as a circuit,
    // only as Kraus matrices.
    EXPECT_THROW(amplitude_damping_error(0.1).error_circuit({0}), std::runtime_error);
    QuantumError uneven(NoiseUtils::PauliMap{{"X", 1.0}});
    // The map is replaced after construction, so the error still counts as a one-qubit one while
    // its string has two letters. That gets past the check on the number of qubits and reaches the
    // one on string length.
    uneven.m_paulis = {{"XY", 1.0}};
    EXPECT_EQ(error_text<std::exception>([&] { uneven.error_circuit({0}); }), "error_ops and qubits error.");

    // A one-qubit channel on two qubits draws from its tensor square.
    // X on both qubits and on neither: probability 1/4 each.
    detail::seed_pauli_error_engine(test_seed(4));
    size_t both = 0, none = 0;
    for (int i = 0; i < 400; ++i) {
        auto g = pauli_x_error(0.5).error_circuit({0, 1}).gate_operations(false);
        // Two gates mean X on both qubits, none means X on neither. The remaining half of the
        // draws, with one X, isn't counted.
        both += g.size() == 2;
        none += g.empty();
    }
    // Two checks share the test's false-alarm rate, so each gets half of it.
    EXPECT_EQ(binomial_misfit(both, 400, 0.25, kSamplingFalseAlarm / 2), "");
    EXPECT_EQ(binomial_misfit(none, 400, 0.25, kSamplingFalseAlarm / 2), "");

    Karus k = amplitude_damping_error(0.3).error_karus({4});
    EXPECT_EQ(k.qubits(), (std::vector<size_t>{4}));
    EXPECT_EQ(k.karus_matrices(), amplitude_damping_error(0.3).karus_matrices());
}
