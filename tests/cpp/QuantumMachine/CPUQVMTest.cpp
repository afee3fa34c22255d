/*
 * Runs small programs on the CPU machine in double and single precision and checks counts, keys,
 * states and errors. A run either simulates once and samples its shots, or walks the program again
 * for each shot; the tests choose the road through the noise model, a gate on a measured qubit, or
 * control flow. The outcomes are mostly certain by construction, and where they are random the
 * share is compared with a bound that depends on the number of shots. Later tests cover the state
 * a machine holds between init_state, run and evolve, and gate fusion.
 */
#include <gtest/gtest.h>
#include "Core/QuantumMachine/CPUQVM.h"
#include "TestPrograms.h"
#include "QuantumMachine/BlockRoad.h"

#include <thread>

using Vantrel3::test_support::fuse_program_for_run;
using Vantrel3::test_support::fuse_circuit_for_evolve;

using namespace testing_programs;

namespace {

template <class M>
class Machines : public ::testing::Test {};
using MachineTypes = ::testing::Types<CPUQVM<double>, CPUQVM<float>>;
// Each TYPED_TEST below runs once per machine type, so its tolerances on amplitudes have to suit
// float, which is why they are near 1e-6.
TYPED_TEST_SUITE(Machines, MachineTypes);

// Sums the counts over all keys; comparing this with the shots asked for shows whether a shot was
// lost or counted twice.
size_t total(const QResult& r) {
    size_t n = 0;
    for (const auto& [k, c] : r.counts) n += c;
    return n;
}

// The matrix is the identity, so every outcome is read as itself and the statistics do not change.
// The model is no longer empty, though, and that sends a run down the per-shot road.
NoiseModel read_out_only() {
    NoiseModel m;
    m.add_all_qubit_read_out_error({{1.0, 0.0}, {0.0, 1.0}});
    return m;
}

} // namespace

TYPED_TEST(Machines, KeysPutTheHighestClassicalBitFirst) {
    TypeParam vm;
    QProg p;
    p << X(0) << QMeasure(0, 0) << QMeasure(1, 1) << QMeasure(2, 2);
    vm.run(p, 100, NoiseModel());
    EXPECT_EQ(vm.result().shots, 100u);
    EXPECT_EQ(vm.result().counts.at("001"), 100u);
    EXPECT_EQ(vm.result().qubits, (std::vector<size_t>{0, 1, 2}));

    QProg sparse;
    // Only written classical bits get a character: bits 5 and 1 give a key of two, not six. Bit 5
    // comes first and holds qubit 3, which is 1, hence "10".
    sparse << X(3) << QMeasure(3, 5) << QMeasure(0, 1);
    vm.run(sparse, 10, NoiseModel());
    EXPECT_EQ(vm.result().counts.size(), 1u);
    EXPECT_EQ(vm.result().counts.at("10"), 10u);
}

TYPED_TEST(Machines, BellStateStatistics) {
    Vantrel3::detail::seed_random_generator19937(test_seed(21));
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    // The same expectations must hold on both roads, sampled and walked shot by shot.
    for (const NoiseModel& model : {NoiseModel(), read_out_only()}) {
        TypeParam vm;
        const size_t shots = 2000;
        vm.run(p, shots, model);
        const QResult& r = vm.result();
        EXPECT_EQ(r.shots, shots);
        EXPECT_EQ(total(r), shots);
        EXPECT_EQ(share(r, "01") + share(r, "10"), 0.0);
        EXPECT_TRUE(share_near(share(r, "11"), 0.5, shots)) << share(r, "11");
        auto list = r.get_prob_list({});
        ASSERT_EQ(list.size(), 4u);
        // The list is indexed by outcome, so entries 0 and 3 are 00 and 11.
        EXPECT_NEAR(list[0] + list[3], 1.0, 1e-12);
        auto dict = r.get_prob_dict({});
        EXPECT_NEAR(dict["00"] + dict["11"], 1.0, 1e-12);
    }
}

TYPED_TEST(Machines, ProgramsWithoutMeasurements) {
    QProg p;
    p << H(0) << CNOT(0, 1);
    TypeParam vm;
    vm.run(p, 5, NoiseModel());
    EXPECT_TRUE(vm.result().counts.empty());
    // Nothing is measured, so the sampling road reports 0 shots although 5 were asked for; what
    // the run yields is its state.
    EXPECT_EQ(vm.result().shots, 0u);
    ASSERT_EQ(vm.result().state.size(), 4u);
    EXPECT_NEAR(std::norm(vm.result().state[3]), 0.5, 1e-6);
    auto probs = vm.result().get_prob_list({1, 0});
    EXPECT_NEAR(probs[0], 0.5, 1e-6);
    // An empty list stands for the run's qubits: one key character each.
    QProg three;
    three << H(2);
    vm.run(three, 1, NoiseModel());
    auto dict = vm.result().get_prob_dict({});
    ASSERT_EQ(dict.size(), 8u);
    // The key puts qubit 2 first, so "100" is state index 4, which H(2) gives half of the
    // probability.
    EXPECT_NEAR(dict.at("100"), 0.5, 1e-6);
    vm.run(p, 5, NoiseModel());

    vm.run(p, 5, read_out_only());  // one walk per shot: every shot counts under the empty key
    EXPECT_EQ(vm.result().counts.size(), 1u);
    EXPECT_EQ(vm.result().counts.at(""), 5u);
    EXPECT_EQ(vm.result().shots, 5u);

    // No shot: the sampling road still simulates once, the per-shot road
    // simulates nothing and leaves no state behind.
    vm.run(p, 0, NoiseModel());
    EXPECT_EQ(vm.result().state.size(), 4u);
    vm.run(p, 0, read_out_only());
    // The run just before left four amplitudes in the result, so this also shows that a new run
    // drops the old state.
    EXPECT_TRUE(vm.result().state.empty());
    EXPECT_TRUE(vm.result().counts.empty());
    EXPECT_EQ(vm.result().shots, 0u);
}

TYPED_TEST(Machines, GateOnMeasuredQubitWalksEveryShot) {
    Vantrel3::detail::seed_random_generator19937(test_seed(2));
    QProg p;
    // The X between the measurements makes the two bits opposite: reading 0 then 1 gives "10", and
    // 1 then 0 gives "01". Sampling both bits from one final state would make them equal.
    p << H(0) << QMeasure(0, 0) << X(0) << QMeasure(0, 1);
    TypeParam vm;
    vm.run(p, 400, NoiseModel());
    EXPECT_EQ(share(vm.result(), "10") + share(vm.result(), "01"), 1.0);
    EXPECT_TRUE(share_near(share(vm.result(), "01"), 0.5, 400));
}

TYPED_TEST(Machines, KarusNodesAtTheTop) {
    QProg early;
    // The matrix is the identity, so the error comes from where the node stands and not from its
    // contents.
    early << H(0) << Karus({0}, {{1, 0, 0, 1}}) << QMeasure(0, 0);
    TypeParam vm;
    EXPECT_EQ(error_text<std::exception>([&] { vm.run(early, 3, NoiseModel()); }), "invalid node.");

    // After a gate on a measured qubit the node runs on every shot.
    QProg late;
    // X(0) after the measurement of qubit 0 forces the per-shot road. Damping with probability 1
    // then takes qubit 1 from |1> to |0>, so bit 1 reads 0 and the key is "01".
    late << X(0) << QMeasure(0, 0) << X(1) << X(0) << Karus({1}, amplitude_damping_error(1.0).karus_matrices())
         << QMeasure(1, 1);
    vm.run(late, 50, NoiseModel());
    EXPECT_EQ(vm.result().counts.at("01"), 50u);
}

TYPED_TEST(Machines, EveryShotStartsWithClearedClassicalBits) {
    Vantrel3::detail::seed_random_generator19937(test_seed(8));
    QProg then;
    then << X(1) << QMeasure(1, 1);
    QProg p;
    p << H(0) << QMeasure(0, 0) << make_qif({{CBitConditionExpression({0}), then}});
    TypeParam vm;
    const size_t shots = 400;
    vm.run(p, shots, NoiseModel());
    // Bit 1 is written only when bit 0 reads 1; a shot with 0 must not keep
    // the 1 of an earlier shot.
    EXPECT_EQ(share(vm.result(), "00") + share(vm.result(), "11"), 1.0);
    EXPECT_EQ(total(vm.result()), shots);
    EXPECT_TRUE(share_near(share(vm.result(), "11"), 0.5, shots));
    // Every key has one character per classical bit the program writes.
    for (const auto& [key, n] : vm.result().counts) EXPECT_EQ(key.size(), 2u);
    EXPECT_NO_THROW(vm.result().get_prob_list({}));
}

TYPED_TEST(Machines, TopLevelControlFlowIsWalkedWithItsConditions) {
    QProg yes, no;
    yes << X(0);
    no << X(1);
    // Bit 0 is never written: it reads 0, so only the else branch runs.
    QProg qif = make_qif({{CBitConditionExpression({0}), yes}, {CBitConditionExpression(), no}});
    TypeParam vm;
    vm.run(qif, 1, NoiseModel());
    // Qubit 1 alone is flipped, which is index 2 of the four amplitudes.
    ASSERT_EQ(vm.result().state.size(), 4u);
    EXPECT_NEAR(std::norm(vm.result().state[0b10]), 1.0, 1e-6);

    // A loop whose condition is 0 on entry never runs.
    QProg body;
    body << X(0);
    QProg loop = make_qwhile({0}, body);
    vm.run(loop, 1, NoiseModel());
    EXPECT_NEAR(std::norm(vm.result().state[0]), 1.0, 1e-6);

    // A loop that measures a qubit in |1> into its own condition never ends.
    QProg forever_body;
    forever_body << QMeasure(0, 0);
    QProg forever;
    // The first measurement sets bit 0 so that the loop is entered; measuring the same qubit again
    // keeps it at 1. The run ends only through the iteration limit, and the error text includes
    // its value.
    forever << X(0) << QMeasure(0, 0) << make_qwhile({0}, forever_body);
    EXPECT_EQ(error_text<std::exception>([&] { vm.run(forever, 1, NoiseModel()); }),
              "Warrning: The loop body of qwhile node has been processed max_loop_times(10000).");
}

TYPED_TEST(Machines, ControlFlowNeverTakesTheSamplingRoad) {
    QProg then;
    then << X(1);
    QProg p;
    p << X(0) << QMeasure(0, 0) << make_qif({{CBitConditionExpression({0}), then}}) << QMeasure(1, 1);
    p.control_flow = false;  // as a program whose sub-program came without the mark
    TypeParam vm;
    vm.run(p, 20, NoiseModel());
    // Bit 0 is 1, so the branch flips qubit 1 before it is measured. A skipped branch would give
    // "01".
    EXPECT_EQ(vm.result().counts.at("11"), 20u);
}

TYPED_TEST(Machines, SuccessiveRunsAreIndependent) {
    QProg p;
    p << X(0) << QMeasure(0, 0);
    TypeParam vm;
    vm.run(p, 30, NoiseModel());
    vm.run(p, 20, NoiseModel());
    // The second run replaces the first: 20 shots, not 50.
    EXPECT_EQ(vm.result().shots, 20u);
    EXPECT_EQ(vm.result().counts.at("1"), 20u);
}

TEST(CPUQVM, HeldStateAndEvolveInDouble) {
    CPUQVM<double> vm;
    // A basis column through a circuit, the way circuit unitaries are taken.
    std::vector<std::complex<double>> column(4, 0.0);
    column[2] = 1.0;
    vm.init_state(column);
    QProg p;
    p << X(0);
    vm.run(p, 1, NoiseModel());
    // X(0) flips bit 0 of index 2, which gives 3.
    EXPECT_NEAR(std::norm(vm.result().state[3]), 1.0, 1e-12);
    EXPECT_TRUE(vm.current_state().empty());  // moved into the result

    // The run moved the amplitudes out of the machine, so they are handed back before evolve,
    // which throws when no state is held.
    vm.init_state(vm.result().state);
    QCircuit c;
    c << H(0) << T(1) << CNOT(1, 0) << RY(0, 0.4);
    // This is a copy, needed because evolve changes the held state. The circuit followed by its
    // dagger must restore every amplitude, phases included.
    const auto before = vm.current_state();
    vm.evolve(c);
    vm.evolve(c.dagger());
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(vm.current_state()[i] - before[i]), 0.0, 1e-12);

    std::vector<std::complex<double>> init = {0.0, 1.0, 0.0, 0.0};
    QCircuit flip;
    flip << X(1);
    auto& out = vm.evolve(flip, init);
    EXPECT_NEAR(std::norm(out[3]), 1.0, 1e-12);

    QCircuit wide;
    wide << X(2);
    // Four amplitudes hold two qubits, and X(2) needs a third.
    EXPECT_THROW(vm.evolve(wide), std::runtime_error);
    EXPECT_THROW(vm.evolve(flip, std::vector<std::complex<double>>(8, 0.0)), std::runtime_error);
    CPUQVM<double> empty;
    EXPECT_THROW(empty.evolve(flip), std::runtime_error);
}

TEST(CPUQVM, SinglePrecisionKeepsItsAmplitudes) {
    CPUQVM<float> vm;
    QProg p;
    p << H(0);
    vm.run(p, 1, NoiseModel());
    // Unlike the double machine, which moves its amplitudes into the result, this one still holds
    // them after a run.
    ASSERT_EQ(vm.current_state().size(), 2u);
    EXPECT_NEAR(std::norm(vm.current_state()[1]), 0.5, 1e-6);
    std::vector<std::complex<float>> init = {1.0f, 0.0f};
    QCircuit c;
    c << X(0);
    EXPECT_NEAR(std::norm(vm.evolve(c, init)[1]), 1.0, 1e-6);
}

TEST(CPUQVM, LargeProgramsGiveTheSameStateFused) {
    // 12 qubits: the run fuses blocks; evolve of the same circuit does not.
    QCircuit c;
    for (size_t q = 0; q < 12; ++q) c << H(q) << RZ(q, 0.1 * double(q + 1));
    for (size_t q = 0; q + 1 < 12; ++q) c << CNOT(q, q + 1) << RY(q + 1, 0.2 + 0.05 * double(q));
    c << CZ(11, 0) << SWAP(3, 9) << U3(5, 0.3, 0.2, 0.1);
    QGate controlled = X(7);
    controlled.m_control_qubits = {2};
    c << controlled;
    QProg p;
    p << c << QMeasure(0, 0) << QMeasure(11, 1);

    // The circuit has 24 + 22 + 4 = 50 gates, so block collection must bring it below 25.
    EXPECT_LT(fuse_program_for_run(p).gate_operations(false).size(), p.gate_operations(false).size() / 2);
    CPUQVM<double> fused;
    fused.run(p, 100, NoiseModel());
    EXPECT_EQ(fused.result().shots, 100u);

    CPUQVM<double> plain;
    std::vector<std::complex<double>> zero(size_t(1) << 12, 0.0);
    zero[0] = 1.0;
    // A new machine holds no state, so |0...0> is set explicitly before evolve.
    plain.init_state(zero);
    const auto& want = plain.evolve(c);
    const auto& got = fused.result().state;
    ASSERT_EQ(got.size(), want.size());
    double diff = 0.0;
    // Amplitudes are compared rather than probabilities, so even a global phase introduced by
    // fusion would fail. The measurements at the end of the sampled run do not collapse the state
    // it returns.
    for (size_t i = 0; i < got.size(); ++i) diff = std::max(diff, std::abs(got[i] - want[i]));
    EXPECT_LT(diff, 1e-10);

    // A gate on three qubits: the program runs as it is.
    QProg wide;
    // The reversed identity sends index i to 7 - i, which flips all three qubits, so the result
    // does not depend on which listed qubit is the low bit.
    wide << X(0) << X(1) << QOracle({0, 1, 10}, Eigen::MatrixXcd::Identity(8, 8).colwise().reverse()) << QMeasure(10, 0);
    CPUQVM<double> vm;
    vm.run(wide, 10, NoiseModel());
    // The reversed identity takes |q10 q1 q0> = |011> to |100>.
    EXPECT_EQ(vm.result().counts.at("1"), 10u);
}

TEST(CPUQVM, EvolveFusesOnlyWideLongCircuits) {
    // Alternates H on even steps with CNOT between neighbours on odd steps. The modulus qubits - 1
    // keeps the CNOT target in range, so at least two qubits are needed; for 18 qubits, step 17
    // gives CNOT(0, 1).
    auto ladder = [](size_t qubits, size_t gates) {
        QCircuit c;
        for (size_t i = 0; i < gates; ++i) c << (i % 2 ? CNOT(i % (qubits - 1), i % (qubits - 1) + 1) : H(i % qubits));
        return c;
    };
    // Both limits are strict. 18 qubits with exactly 1000 gates, and 17 qubits with 1001, each
    // miss one limit by one and come back unchanged; only the last case passes both and shrinks.
    EXPECT_EQ(fuse_circuit_for_evolve(ladder(18, 1000)).gate_operations(false).size(), 1000u);
    EXPECT_EQ(fuse_circuit_for_evolve(ladder(17, 1001)).gate_operations(false).size(), 1001u);
    EXPECT_LT(fuse_circuit_for_evolve(ladder(18, 1001)).gate_operations(false).size(), 1001u);
}
