/*
 * Runs small circuits under gate and read-out noise on the double-precision CPU machine and
 * compares the outcomes with probabilities worked out by hand. A test registers errors in a
 * NoiseModel, builds a program, and reads the counts or the final state from the returned record.
 * Random outcomes go through share_near together with the shot count, while certain ones are
 * compared exactly. The random engines outlive each machine, so a test that seeds them does so
 * before its first run. In a count key classical bit 0 is the rightmost character.
 */
#include <gtest/gtest.h>
#include "Core/QuantumMachine/CPUQVM.h"
#include "TestPrograms.h"

#include <thread>

using namespace testing_programs;

namespace {

// Each call builds its own machine, so no state or counts carry over from one run to the next; the
// record is returned by value and outlives that machine.
QResult run(const QProg& p, size_t shots, const NoiseModel& m) {
    CPUQVM<double> vm;
    vm.run(p, shots, m);
    return vm.result();
}

QProg x_then_measure() {
    QProg p;
    p << X(0) << QMeasure(0, 0);
    return p;
}

} // namespace

TEST(NoisyRun, SingleQubitChannelsAgainstTheirFlipRates) {
    Vantrel3::detail::seed_random_generator19937(test_seed(101));
    // Pauli errors draw from an engine of their own, so the table's mix of Pauli and damping
    // channels needs both seeds.
    Vantrel3::detail::seed_pauli_error_engine(test_seed(102));
    struct Case {
        const char* name;
        QuantumError error;
        double p0;  // probability of reading 0 after X
    };
    // Without noise the reading is always 1, so p0 is the chance that the error undoes the X. A Z
    // error changes only the phase, hence 0; the decoherence row has t = 1 and t1 = 2, giving 1 -
    // exp(-0.5), about 0.393.
    const Case cases[] = {
        // X and Y each flip the bit back: p/4 + p/4.
        {"depolarizing", depolarizing_error(0.4), 0.2},
        {"pauli_x", pauli_x_error(0.3), 0.3},
        {"pauli_z", pauli_z_error(0.3), 0.0},
        {"amplitude damping", amplitude_damping_error(0.3), 0.3},
        // Relaxation: gamma = 1 - exp(-t / t1).
        {"decoherence", decoherence_error(2.0, 3.0, 1.0), 1.0 - std::exp(-0.5)},
    };
    const size_t shots = 2000;
    for (const auto& c : cases) {
        NoiseModel m;
        m.add_all_qubit_quantum_error(c.error, GateType::X);
        QResult r = run(x_then_measure(), shots, m);
        EXPECT_EQ(r.shots, shots) << c.name;
        EXPECT_TRUE(share_near(share(r, "0"), c.p0, shots)) << c.name << " " << share(r, "0");
    }
}

TEST(NoisyRun, ErrorsOnlyOnRegisteredQubits) {
    NoiseModel m;
    // With probability 1 the error undoes X(1), while X(0) has no registration and stands, so
    // every shot reads "01".
    m.add_quantum_error(pauli_x_error(1.0), GateType::X, {1});
    QProg p;
    p << X(0) << X(1) << QMeasure(0, 0) << QMeasure(1, 1);
    EXPECT_EQ(run(p, 50, m).counts.at("01"), 50u);
}

TEST(NoisyRun, ReadOutErrors) {
    Vantrel3::detail::seed_random_generator19937(test_seed(7));
    NoiseModel m;
    m.add_read_out_error({{1.0, 0.0}, {0.25, 0.75}}, 0);
    // Qubit 0 must keep its own matrix although this one is added later: under this one a |1>
    // would never be reported as 0.
    m.add_all_qubit_read_out_error({{0.6, 0.4}, {0.0, 1.0}});
    QProg p;
    p << X(0) << QMeasure(0, 0) << QMeasure(1, 1);
    const size_t shots = 2000;
    QResult r = run(p, shots, m);
    // Bit 0: qubit 0 in |1> reported as 0 a quarter of the time; bit 1: qubit 1
    // in |0> reported as 1 with 0.4.
    EXPECT_TRUE(share_near(share(r, "00") + share(r, "10"), 0.25, shots));
    EXPECT_TRUE(share_near(share(r, "10") + share(r, "11"), 0.4, shots));
}

TEST(NoisyRun, TwoQubitGateErrorsActOnBothQubits) {
    Vantrel3::detail::seed_pauli_error_engine(test_seed(9));
    const double p = 0.3;
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_x_error(p), GateType::CNOT);
    QProg prog;
    prog << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    const size_t shots = 3000;
    QResult r = run(prog, shots, m);
    // CNOT leaves |00> alone, so only the errors set bits, independently on each qubit: 0.49 for
    // "00", 0.09 for "11" and 0.21 for "01".
    EXPECT_TRUE(share_near(share(r, "00"), (1 - p) * (1 - p), shots));
    EXPECT_TRUE(share_near(share(r, "11"), p * p, shots));
    EXPECT_TRUE(share_near(share(r, "01"), p * (1 - p), shots));

    NoiseModel damping;
    // After the SWAP the excitation sits on qubit 1, so full damping must reach the second operand
    // as well for "00" to be certain.
    damping.add_quantum_error(amplitude_damping_error(1.0), GateType::SWAP, {0, 1});
    QProg swap;
    swap << X(0) << SWAP(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    EXPECT_EQ(run(swap, 20, damping).counts.at("00"), 20u);
}

TEST(NoisyRun, NoiseInsideLoopsIsDrawnEveryRound) {
    Vantrel3::detail::seed_random_generator19937(test_seed(31));
    // Qubit 0 starts in |1>; each round X sends it to |0> and the error sends
    // it back with probability p, so the loop runs k rounds with probability
    // p^(k-1) (1 - p). Qubit 1 counts the parity of the rounds: it reads 1
    // with probability 1 / (1 + p).
    const double p = 0.5;
    NoiseModel m;
    // A fresh draw per round is what ends the loop: a flip kept for the whole shot would return
    // qubit 0 to |1> every time.
    m.add_quantum_error(pauli_x_error(p), GateType::X, {0});
    QProg body;
    body << X(0) << X(1) << QMeasure(0, 0);
    QGate prepare = X(0);
    prepare.m_control_qubits = {2};  // no noise registration for a controlled X on qubit 2
    QProg run_prog;
    run_prog << X(2) << prepare << QMeasure(0, 0) << make_qwhile({0}, body) << QMeasure(1, 1);
    const size_t shots = 1500;
    QResult r = run(run_prog, shots, m);
    EXPECT_EQ(r.shots, shots);
    // The loop leaves only when bit 0 reads 0, so an odd number of rounds gives "10": 0.5 + 0.125
    // + ... = 2/3 for p = 0.5.
    EXPECT_TRUE(share_near(share(r, "10"), 1.0 / (1.0 + p), shots)) << share(r, "10");
}

TEST(NoisyRun, GateErrorsReachProgramsOverTenQubits) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::X);
    QProg p;
    p << X(10) << H(3) << CNOT(3, 4) << QMeasure(10, 0);
    QResult r = run(p, 5, m);
    EXPECT_EQ(r.counts.at("0"), 5u);
    // The highest qubit used is 10, so the state spans 11 qubits, 2048 amplitudes.
    EXPECT_EQ(r.state.size(), size_t(1) << 11);
}

TEST(NoisyRun, MachinesOnSeveralThreads) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(0.2), GateType::H);
    m.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::CNOT);
    m.add_all_qubit_read_out_error({{0.95, 0.05}, {0.05, 0.95}});
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    std::vector<size_t> totals(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            CPUQVM<double> vm;
            vm.run(p, 300, m);
            // Each thread writes only its own slot and the sums are read after the joins, so no
            // lock is needed.
            for (const auto& [k, c] : vm.result().counts) totals[t] += k.size() == 2 ? c : 0;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(totals, (std::vector<size_t>(4, 300)));
}

TEST(NoisyRun, RecordHoldsTheLastShotsState) {
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_z_error(0.1), GateType::H);
    m.add_all_qubit_read_out_error({{0.9, 0.1}, {0.1, 0.9}});
    QProg p;
    p << H(0) << H(1) << QMeasure(0, 0) << QMeasure(1, 1);
    for (size_t shots : {1u, 2u, 300u}) {
        QResult r = run(p, shots, m);
        EXPECT_EQ(r.shots, shots);
        // A shot's final state is collapsed: one basis state holds all the weight.
        double largest = 0.0;
        // Read-out errors change the reported bits, not the amplitudes, so the largest weight
        // stays 1 even when a count is misreported.
        for (const auto& a : r.state) largest = std::max(largest, std::norm(a));
        EXPECT_NEAR(largest, 1.0, 1e-9) << shots;
    }
}

TEST(NoisyRun, GateAfterMeasurementUnderNoise) {
    Vantrel3::detail::seed_random_generator19937(test_seed(77));
    NoiseModel m;
    m.add_all_qubit_quantum_error(pauli_z_error(0.3), GateType::X);
    QProg p;
    p << H(0) << QMeasure(0, 0) << X(0) << QMeasure(0, 1);
    QResult r = run(p, 400, m);
    // X makes the second reading the opposite of the first, and a Z error alters only the phase,
    // so "00" and "11" cannot occur.
    EXPECT_EQ(share(r, "01") + share(r, "10"), 1.0);
    EXPECT_TRUE(share_near(share(r, "01"), 0.5, 400));
}

TEST(NoisyRun, ReadOutOnlyModelSamplesLargeStates) {
    Vantrel3::detail::seed_random_generator19937(test_seed(5));
    NoiseModel m;
    m.add_all_qubit_read_out_error({{0.8, 0.2}, {0.2, 0.8}});
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    const size_t shots = 4000;
    QResult r = run(p, shots, m);
    // Each bit of a Bell pair is reported wrongly with 0.2, independently.
    EXPECT_TRUE(share_near(share(r, "01") + share(r, "10"), 2 * 0.2 * 0.8, shots));
    // "11" comes from |11> with both bits right or |00> with both wrong: 0.5 * (0.64 + 0.04) =
    // 0.34.
    EXPECT_TRUE(share_near(share(r, "11"), 0.5 * (0.8 * 0.8 + 0.2 * 0.2), shots));
}
