// The MPS virtual machine and the walker over the MPS back end.
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/Utilities/Tools.h"
#include "MPSTestSupport.h"

#include <set>

using namespace mps_test;

namespace {

// Counts of both runs fit one distribution: for each outcome, exactly, given
// its count over both runs, at false-alarm rate alpha over all outcomes (an
// outcome seen in neither run cannot misfit, so the rate is split over the
// outcomes either run saw, at most `outcomes`).
void expect_same_distribution(const QResult& a, const QResult& b, size_t outcomes, double alpha,
                              const std::string& what) {
    std::set<std::string> keys;
    for (const auto& [k, c] : a.counts) keys.insert(k);
    for (const auto& [k, c] : b.counts) keys.insert(k);
    ASSERT_LE(keys.size(), outcomes) << what;
    for (const auto& k : keys) {
        const size_t ca = a.counts.count(k) ? a.counts.at(k) : 0;
        const size_t cb = b.counts.count(k) ? b.counts.at(k) : 0;
        EXPECT_EQ(two_sample_misfit(ca, a.shots, cb, b.shots, alpha / double(outcomes)), "") << what << " key " << k;
    }
}

// Twelve qubits: a layer of rotations, a CNOT ladder with a few long-range
// gates, and a measurement of every qubit.
QProg twelve_qubit_program() {
    QProg p;
    const size_t n = 12;
    for (size_t q = 0; q < n; ++q) p << RY(q, 0.4 + 0.17 * double(q));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    p << H(3) << CZ(0, 11) << QGate(GateType::RZX, {2, 9}, {0.8}) << QGate(GateType::TOFFOLI, {5, 1, 7}, {});
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

} // namespace

TEST(MPSQVM, CountsMatchTheCPUMachine) {
    Vantrel3::detail::seed_random_generator19937(test_seed(41));
    const QProg prog = twelve_qubit_program();
    const size_t shots = 1000;
    MPSQVM mps;
    CPUQVM<double> cpu;
    mps.run(prog, shots, NoiseModel());
    cpu.run(prog, shots, NoiseModel());
    EXPECT_EQ(mps.result().shots, shots);
    EXPECT_LT(max_diff(mps.result().state, cpu.result().state), 1e-8);
    // Two comparisons share the test's rate.
    expect_same_distribution(mps.result(), cpu.result(), 4096, kSamplingFalseAlarm / 2, "noiseless");

    NoiseModel model;
    model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::RY);
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.3), GateType::CZ);
    model.add_all_qubit_read_out_error({{0.97, 0.03}, {0.05, 0.95}});
    // Every shot walks the program: two measured qubits keep it quick.
    QProg two_measured;
    for (const auto& op : prog.operations())
        if (!std::holds_alternative<QMeasure>(op)) two_measured << op;
    two_measured << QMeasure(0, 0) << QMeasure(11, 1);
    const size_t noisy_shots = 100;
    mps.run(two_measured, noisy_shots, model);
    cpu.run(two_measured, noisy_shots, model);
    EXPECT_EQ(mps.result().shots, noisy_shots);
    expect_same_distribution(mps.result(), cpu.result(), 4, kSamplingFalseAlarm / 2, "noisy");
}

TEST(MPSQVM, HundredQubitGHZ) {
    Vantrel3::detail::seed_random_generator19937(test_seed(42));
    const size_t n = 100;
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    MPSQVM vm;
    vm.run(p, 1000, NoiseModel());
    const QResult& r = vm.result();
    EXPECT_EQ(r.shots, 1000u);
    EXPECT_TRUE(r.state.empty()); // past the state-vector limit
    ASSERT_LE(r.counts.size(), 2u);
    const size_t zeros = r.counts.count(std::string(n, '0')) ? r.counts.at(std::string(n, '0')) : 0;
    const size_t ones = r.counts.count(std::string(n, '1')) ? r.counts.at(std::string(n, '1')) : 0;
    EXPECT_EQ(zeros + ones, 1000u);
    EXPECT_EQ(binomial_misfit(zeros, 1000, 0.5, kSamplingFalseAlarm), "");
    // The final chain answers queries.
    EXPECT_NEAR(vm.expectation_value_pauli({0, 99}).real(), 1.0, 1e-10);
    const auto probs = vm.pmeasure({99, 0});
    EXPECT_NEAR(probs[0], 0.5, 1e-10);
    EXPECT_NEAR(probs[3], 0.5, 1e-10);
    const MPSMatrix rho = vm.density_matrix({50});
    EXPECT_NEAR(rho(0, 0).real(), 0.5, 1e-10);
    EXPECT_NEAR(std::abs(rho(0, 1)), 0.0, 1e-10);
}

TEST(MPSQVM, ControlFlowAndQueriesBeforeARun) {
    MPSQVM vm;
    EXPECT_THROW(vm.pmeasure({0}), std::runtime_error);
    // Mid-circuit measurement feeding later gates through reset-like logic:
    // measure, then flip back with a conditioned X is beyond this test; the
    // per-shot road runs when a measurement is followed by gates on its qubit.
    QProg p;
    p << X(0) << QMeasure(0, 0) << H(0) << QMeasure(0, 1);
    vm.run(p, 400, NoiseModel());
    size_t total = 0;
    for (const auto& [key, count] : vm.result().counts) {
        EXPECT_EQ(key.back(), '1') << key; // bit 0 always reads 1
        total += count;
    }
    EXPECT_EQ(total, 400u);
}

TEST(MPSWalker, EdgeCasesOfTheSimulatedState) {
    QuantumState<QStateMPS> vm;
    vm.set_optimize_status(false);
    // An unnormalised initial state is refused; one amplitude changes nothing.
    EXPECT_EQ(error_text([&] { vm.init_state({0.5, 0.5, 0.5, 0.6}); }), "state error");
    EXPECT_EQ(vm.m_state.qubits_num(), 0u);
    vm.init_state({1.0});
    EXPECT_EQ(vm.m_state.qubits_num(), 0u);
    // Branch weights come from the qubits' reduced density matrix, so a Kraus
    // node with several matrices on three qubits runs; the back end's own
    // weight of one or two qubits refuses three.
    vm.m_state.restart(3);
    vm.process_gate(H(0));
    vm.process_gate(CNOT(0, 2));
    const cvec id8 = to_list(MPSMatrix::Identity(8, 8) * std::sqrt(0.5));
    Karus k({0, 1, 2}, {id8, id8});
    vm.process_karus(k);
    EXPECT_NEAR(vm.m_state.squared_norm(), 1.0, 1e-12);
    EXPECT_NEAR(vm.m_state.expectation_value_pauli({0, 2}).real(), 1.0, 1e-12);
    cvec k64 = id8;
    EXPECT_EQ(error_text([&] { vm.m_state.get_expectation_value({0, 1, 2}, k64); }), "expectation_value param error");
    // A one-qubit Kraus node applies one branch, renormalised.
    const double g = 0.3;
    Karus damping({1}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}});
    vm.process_gate(X(1));
    vm.process_karus(damping);
    EXPECT_NEAR(vm.m_state.squared_norm(), 1.0, 1e-12);
}
