// Values that are not numbers, channels that lose or add weight and matrices
// that are not unitary: refused with a clear error before any state changes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Pauli/PauliExpectation.h"
#include "TestSupport.h"
#include "Variational/VariationalQuantumCircuit.h"

using namespace Vantrel3;
using cd = std::complex<double>;

namespace {
// NaN fails ordered comparisons, so a check written as "difference > tolerance" would let it pass.
// That is why NaN gets its own case beside the merely wrong values in the tests below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Looks for a fragment, so a test pins the telling part of a message and leaves the wording around
// it free. When nothing is thrown, error_text gives "<no exception>", which holds none of the
// fragments sought here, so a missing refusal fails as well.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(UnsoundValues, NonFiniteGateParametersStopRunsAndExpectationValues) {
    // The infinity is the middle one of three parameters and sits one level down, behind a sound
    // H. Finding it takes a check that enters nested circuits and looks past the first parameter.
    QCircuit nested;
    nested << H(1) << U3(1, 0.1, -kInf, 0.2);
    QProg in_program;
    in_program << RY(0, kNaN);
    struct Case {
        std::string what;
        QProg prog;
        std::string gate;
    } cases[] = {
        {"NaN angle", QProg() << H(0) << RX(0, kNaN) << QMeasure(0, 0), "RX"},
        {"infinite angle in a nested circuit", QProg() << H(0) << nested << QMeasure(1, 0), "U3"},
        {"in a nested program", QProg() << X(1) << in_program << QMeasure(0, 0), "RY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case: the empty counts expected below cannot be affected by an
        // earlier case.
        CPUQVM<double> machine;
        const std::string run = error_text([&] { machine.run(c.prog, 100, NoiseModel()); });
        EXPECT_TRUE(contains(run, "gate " + c.gate) && contains(run, "not a finite number")) << run;
        EXPECT_TRUE(machine.result().counts.empty());
        // The same program goes through the expectation-value entry point, which takes no machine
        // from the test. Only the gate's name is pinned here, not the reason.
        const std::string expval = error_text(
            [&] { expval_pauli_operator(c.prog, PauliOperator({"Z0"}, {1.0}), 1, NoiseModel(), 1, "CPU"); });
        EXPECT_TRUE(contains(expval, "gate " + c.gate)) << expval;
    }
    // The writer refuses too: "inf" and "nan" are no numbers to read back.
    EXPECT_TRUE(contains(error_text([&] { cases[0].prog.tarvikir(); }), "gate RX has a parameter that is not finite"));
}

TEST(UnsoundValues, NonFiniteParameterValuesStopGradients) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    vqc << H(0) << RX(0, vqc.Param({0})) << RY(1, vqc.Param({1}));
    // Index 0 feeds RX with 0.3 and index 1 feeds RY with NaN, so the error has to name RY, the
    // second rotation. The values travel as a bare pointer without a length, hence one entry for
    // each of the two parameters declared by set_Param.
    const std::vector<double> values{0.3, kNaN};
    const std::string text =
        error_text([&] { vqc.get_gradients(values.data(), PauliOperator({"Z0 Z1"}, {1.0}), ADJOINT_DIFF); });
    EXPECT_TRUE(contains(text, "gate RY") && contains(text, "not a finite number")) << text;
}

TEST(UnsoundValues, FailedEvolveLeavesTheStateAsItWas) {
    struct Case {
        std::string what;
        QGate bad;
        std::string error;
    } cases[] = {
        {"NaN angle", RZ(1, kNaN), "gate RZ"},
        {"repeated qubit", CNOT(1, 1), "Repeated qubit positions found."},
        {"qubit outside", H(5), "outside the held state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPUQVM<double> machine;
        // Norm 0.36 + 0.64 = 1, with weight on |00> and |11>. The H(0) that opens the circuit
        // would visibly change these amplitudes.
        machine.init_state({0.6, 0.0, 0.0, cd(0.0, 0.8)});
        const std::vector<cd> before = machine.current_state();
        QCircuit circuit;
        // The bad gate comes third, after two valid ones. An evolve that checked each gate just
        // before applying it would already have changed the state by the time it threw.
        circuit << H(0) << CNOT(0, 1) << c.bad << X(0);
        EXPECT_TRUE(contains(error_text([&] { machine.evolve(circuit); }), c.error));
        // Compared exactly, without a tolerance: a state that was changed and then rolled back by
        // inverse gates could differ in the last digits.
        EXPECT_EQ(machine.current_state(), before);
        // With initial amplitudes: they are not copied in either.
        EXPECT_TRUE(contains(error_text([&] { machine.evolve(circuit, {1.0, 0.0, 0.0, 0.0}); }), c.error));
        EXPECT_EQ(machine.current_state(), before);
    }
}

TEST(UnsoundValues, RawKrausChannelsMustPreserveTheTrace) {
    using Matrix = NoiseUtils::Matrix;
    // With g = 0.3 the products K†K of the two hand-written matrices are diag(1, 0.7) and diag(0,
    // 0.3), which add up to the identity. The first matrix alone returns below as "half of a
    // channel" and is refused.
    const double g = 0.3;
    // Accepted: amplitude damping written out by hand, and a unitary on two qubits.
    EXPECT_EQ(QuantumError(NoiseUtils::KarusList{{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}}).qubit_num(), 1u);
    Matrix swap(16, 0.0);
    // Entries are stored row by row, index = 4 * row + column: 6 is (1, 2) and 9 is (2, 1), the
    // exchange of |01> and |10>. The 16 entries alone tell the constructor that this is a
    // two-qubit channel.
    swap[0] = swap[6] = swap[9] = swap[15] = 1.0;
    EXPECT_EQ(QuantumError(NoiseUtils::KarusList{swap}).qubit_num(), 2u);
    // The first three cases miss the identity from both sides: the sums of K†K are 4 I, 0 and
    // diag(1, 0.7). The last one starts with a valid 2x2 identity, so it is the 16-entry matrix
    // after it that breaks the common size.
    struct Case {
        std::string what;
        NoiseUtils::KarusList karus;
        std::string error;
    } cases[] = {
        {"2 I", {{2, 0, 0, 2}}, "not trace preserving"},
        {"all zeros", {{0, 0, 0, 0}}, "not trace preserving"},
        {"half of a channel", {{1, 0, 0, std::sqrt(1 - g)}}, "not trace preserving"},
        {"NaN entry", {{kNaN, 0, 0, 1}}, "not a finite number"},
        {"3x3", {Matrix(9, 0.0)}, "neither 2x2 nor 4x4"},
        {"empty", {}, "karus matrices is empty"},
        {"sizes differ", {{1, 0, 0, 1}, Matrix(16, 0.0)}, "matrices param error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(contains(error_text([&] { QuantumError e(c.karus); }), c.error));
    }
}

TEST(UnsoundValues, KrausNodesWhoseWeightsDoNotSumToTheNormAreRefused) {
    const Karus doubling({0, 1}, {std::vector<cd>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}});
    const Karus nothing({0}, {std::vector<cd>{0, 0, 0, 0}});
    // The state used below has qubit 0 in |1>, so the NaN entry meets an amplitude of 0. NaN times
    // 0 is still NaN, and the weight sum must be refused although it is neither too large nor too
    // small.
    const Karus nan({0}, {std::vector<cd>{kNaN, 0, 0, 1}, std::vector<cd>{0, 0, 0, 0}});
    for (const Karus* k : {&doubling, &nothing, &nan}) {
        CPUQVM<double> machine;
        // |11> has norm 1. The doubling matrix turns it into weight 4 and the zero matrix into
        // weight 0, so neither matches.
        machine.init_state({0.0, 0.0, 0.0, 1.0});
        const std::vector<cd> before = machine.current_state();
        const std::string text = error_text([&] { machine.process_karus(*k); });
        EXPECT_TRUE(contains(text, "branch weights do not sum to the state's norm")) << text;
        EXPECT_EQ(machine.current_state(), before);
    }
    // Through a noise model: matrices replaced after construction reach the
    // run unchecked, which refuses them there.
    QProg prog;
    prog << X(0) << QMeasure(0, 0);
    QuantumError replaced(NoiseUtils::KarusList{{1, 0, 0, 1}});
    replaced.set_karus_matrices({{2, 0, 0, 2}});
    NoiseModel unsound;
    unsound.add_quantum_error(replaced, GateType::X);
    CPUQVM<double> refused;
    const std::string text = error_text([&] { refused.run(prog, 10, unsound); });
    EXPECT_TRUE(contains(text, "branch weights do not sum to the state's norm")) << text;
    // A sound channel still runs: amplitude damping with certainty takes |1> to |0>.
    NoiseModel model;
    // X first takes |0> to |1>, so without the channel the only key would be "1". Reading "0"
    // shows that the noise acted, and acted after the gate.
    model.add_quantum_error(amplitude_damping_error(1.0), GateType::X);
    CPUQVM<double> machine;
    machine.run(prog, 10, model);
    // Must stop the test on failure, because the next line dereferences begin().
    ASSERT_EQ(machine.result().counts.size(), 1u);
    EXPECT_EQ(machine.result().counts.begin()->first, "0");
}

TEST(UnsoundValues, OracleFactoryRefusesNonUnitaryMatrices) {
    Eigen::MatrixXcd doubled = 2.0 * Eigen::MatrixXcd::Identity(4, 4);
    Eigen::MatrixXcd projector = Eigen::MatrixXcd::Zero(2, 2);
    projector(0, 0) = 1.0;
    Eigen::MatrixXcd with_nan = Eigen::MatrixXcd::Identity(2, 2);
    with_nan(1, 1) = kNaN;
    EXPECT_EQ(error_text<std::invalid_argument>([&] { QOracle({0, 1}, doubled); }), "Non-unitary matrix for QOracle-gate.");
    EXPECT_EQ(error_text<std::invalid_argument>([&] { QOracle({0}, projector); }), "Non-unitary matrix for QOracle-gate.");
    EXPECT_EQ(error_text<std::invalid_argument>([&] { QOracle({0}, with_nan); }), "Non-unitary matrix for QOracle-gate.");
    // The shape is checked first, as before.
    EXPECT_EQ(error_text([&] { QOracle({0}, doubled); }), "Oracle gate arg error.");
    // Unitary within 1e-6 passes.
    Eigen::MatrixXcd near = Eigen::MatrixXcd::Identity(4, 4);
    // The first diagonal entry of U†U becomes about 1 + 2e-8, well inside the tolerance.
    near(0, 0) = 1.0 + 1e-8;
    EXPECT_EQ(QOracle({1, 0}, near).gate_type(), GateType::ORACLE);
}

TEST(UnsoundValues, FusedProjectorBlocksStillWork) {
    // Fusion turns runs of gates into matrix gates; a block holding a
    // projector is not unitary and must still be made.
    QCircuit circuit;
    // The projector stands between gates on the same qubit, and CNOT then ties both qubits
    // together.
    circuit << H(0) << H(1) << QGate(GateType::P0, {0}, {}) << CNOT(0, 1) << RY(1, 0.3);
    // Fusion rewrites the circuit in place, so the unfused original is kept to compare against.
    QCircuit fused = circuit;
    ASSERT_NO_THROW(fused.fusion());
    EXPECT_LT((fused.matrix() - circuit.matrix()).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(UnsoundValues, AbsurdShotCountsAreRefusedAlikeOnEveryRoad) {
    QProg deferred;
    deferred << H(0) << QMeasure(0, 0);
    QProg per_shot;  // a gate after a measurement: walked once per shot
    per_shot << H(0) << QMeasure(0, 0) << X(0) << QMeasure(0, 1);
    NoiseModel noisy;
    // Both programs contain H, so this noise reaches each of them.
    noisy.add_quantum_error(pauli_x_error(0.1), GateType::H);
    // The limit is computed rather than written out, since max_size depends on the standard
    // library and platform.
    const std::string expected = "run: " + std::to_string(SIZE_MAX) + " shots cannot be stored; at most " +
                                 std::to_string(std::vector<double>().max_size()) + " shots per run.";
    // The null pointer stands for a run with a default NoiseModel; the cast gives both list
    // entries one type. Two models times two programs make four runs, and all must give the same
    // text, word for word.
    for (auto* model : {static_cast<NoiseModel*>(nullptr), &noisy}) {
        for (const QProg* prog : {&deferred, &per_shot}) {
            CPUQVM<double> machine;
            EXPECT_EQ(error_text([&] { machine.run(*prog, SIZE_MAX, model ? *model : NoiseModel()); }), expected);
        }
    }
}
