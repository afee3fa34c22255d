#include <gtest/gtest.h>
#include "TestPrograms.h"

using namespace testing_programs;
using testing_backend::cd;

namespace {

// Runs the program once without measurements and returns the amplitudes.
std::vector<cd> final_state(const QProg& p) {
    RefVM vm;
    vm.run(p, 1);
    return vm.result().state;
}

void expect_states_near(const std::vector<cd>& a, const std::vector<cd>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(std::abs(a[i] - b[i]), 0.0, 1e-12) << "amplitude " << i;
}

QCircuit mixed_circuit() {
    QCircuit c;
    c << H(0) << T(0) << CNOT(0, 1) << RX(1, 0.7) << S(1) << U3(2, 0.3, 0.4, 0.5) << CZ(1, 2);
    return c;
}

} // namespace

TEST(QuantumState, CircuitThenItsDaggerIsTheIdentity) {
    QCircuit c = mixed_circuit();
    QCircuit nested;
    nested << c << RY(2, 0.9);
    for (const QCircuit* u : {&c, &nested}) {
        QProg p;
        p << *u << u->dagger();
        auto s = final_state(p);
        EXPECT_NEAR(std::norm(s[0]), 1.0, 1e-12);
    }
    // A daggered gate inside a daggered circuit acts undaggered.
    QCircuit daggered;
    daggered << T(0).dagger();
    daggered.dagger_in_place();
    QProg a, b;
    a << H(0) << daggered;
    b << H(0) << T(0);
    expect_states_near(final_state(a), final_state(b));
}

TEST(QuantumState, ControlsOfCircuitsAndGates) {
    QCircuit c;
    c << X(0);
    c.control_in_place({2});
    QProg off, on;
    off << c;
    on << X(2) << c;
    EXPECT_NEAR(std::norm(final_state(off)[0]), 1.0, 1e-12);
    EXPECT_NEAR(std::norm(final_state(on)[0b101]), 1.0, 1e-12);

    // Three targets with a control go through the k-qubit operation.
    QGate oracle = QOracle({0, 1, 3}, Eigen::MatrixXcd::Identity(8, 8).colwise().reverse());
    oracle.m_control_qubits = {2};
    QProg p;
    p << X(2) << oracle;
    EXPECT_NEAR(std::norm(final_state(p)[0b1111]), 1.0, 1e-12);
}

TEST(QuantumState, GateRefusals) {
    RefVM vm;
    vm.m_state.set_qubits_num(3);
    vm.m_state.init_state();
    QGate repeated = CNOT(1, 1);
    QGate own_control = X(0);
    own_control.m_control_qubits = {0};
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_gate(repeated); }), "Repeated qubit positions found.");
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_gate(own_control); }), "Repeated qubit positions found.");
    QGate enclosing = X(1);
    vm.traversal().controls = {1};
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_gate(enclosing); }), "Repeated qubit positions found.");
    vm.traversal().controls.clear();

    // Kinds above 54 do nothing, not even the repeated-qubit test.
    QGate barrier = BARRIER({0, 1});
    barrier.m_control_qubits = {0};
    EXPECT_NO_THROW(vm.process_gate(barrier));
    EXPECT_TRUE(vm.m_state.applied.empty());

    QGate one_control_kind;
    one_control_kind.m_gate_type = GateType::CY;
    one_control_kind.m_target_qubits = {0};
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_gate(one_control_kind); }),
              "QGate::matrix() error gate identifier : 40");
    QGate no_target;
    no_target.m_gate_type = GateType::H;
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_gate(no_target); }), "gate.qubits_num() == 0.");
    EXPECT_THROW(vm.process_gate(X(3)), std::runtime_error);
    EXPECT_THROW(vm.process_gate(CNOT(0, 7)), std::runtime_error);
    EXPECT_TRUE(vm.m_state.applied.empty());
}

TEST(QuantumState, ReadOutTableDistortsReportedBits) {
    Vantrel3::detail::seed_random_generator19937(test_seed(11));
    RefVM vm;
    vm.m_state.set_qubits_num(1);
    QMeasure always_one(0, 0);
    always_one.set_read_out_error({{0.0, 1.0}, {0.0, 1.0}});
    QMeasure mostly_zero(0, 0);
    mostly_zero.set_read_out_error({{0.9, 0.1}, {0.0, 1.0}});
    size_t ones = 0;
    const size_t n = 4000;
    for (size_t i = 0; i < n; ++i) {
        vm.m_state.init_state();
        vm.process_measure(always_one);
        EXPECT_TRUE(vm.m_result.cbit_values.at(0));
        vm.m_state.init_state();
        vm.process_measure(mostly_zero);
        ones += vm.m_result.cbit_values.at(0);
    }
    EXPECT_TRUE(share_near(double(ones) / n, 0.1, n)) << ones;

    QMeasure short_row(0, 0);
    short_row.set_read_out_error({{1.0}, {1.0}});
    vm.m_state.init_state();
    vm.process_measure(short_row);
    EXPECT_FALSE(vm.m_result.cbit_values.at(0));
    QMeasure missing_row(0, 0);
    missing_row.set_read_out_error({{1.0, 0.0}});
    vm.m_state.init_state();
    vm.process_gate(X(0));
    EXPECT_THROW(vm.process_measure(missing_row), std::runtime_error);
    QMeasure negative(0, 0);
    negative.set_read_out_error({{1.5, -0.5}, {0.0, 1.0}});
    vm.m_state.init_state();
    EXPECT_THROW(vm.process_measure(negative), std::runtime_error);
}

TEST(QuantumState, KarusBranches) {
    RefVM vm;
    vm.m_state.set_qubits_num(1);
    // One matrix: applied as it is; a unitary one keeps the norm.
    vm.m_state.init_state();
    vm.process_gate(X(0));
    vm.process_karus(Karus({0}, {{0, 1, 1, 0}}));
    EXPECT_EQ(vm.m_state.amps[0], cd(1.0));

    // Amplitude damping on |1>: the decay branch leaves exactly |0>.
    Vantrel3::detail::seed_random_generator19937(test_seed(5));
    const double g = 0.3;
    const Karus damping({0}, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}});
    // A non-symmetric first matrix: the state after either branch has norm 1.
    const Karus skew({0}, {{std::sqrt(0.5), std::sqrt(0.5), 0, 0}, {0, 0, std::sqrt(0.5), -std::sqrt(0.5)}});
    size_t decays = 0;
    const size_t n = 4000;
    for (size_t i = 0; i < n; ++i) {
        // Weighing a branch copies the back end, record of applied matrices
        // included: keep the record to this round's.
        vm.m_state.applied.clear();
        vm.m_state.init_state();
        vm.process_gate(X(0));
        vm.process_karus(damping);
        const auto& a = vm.m_state.amps;
        if (std::abs(a[0]) > 0.5) {
            ++decays;
            EXPECT_EQ(a[0], cd(1.0));
            EXPECT_EQ(a[1], cd(0.0));
        }
        vm.m_state.init_state();
        vm.process_gate(RY(0, 0.8));
        vm.process_karus(skew);
        EXPECT_NEAR(std::norm(vm.m_state.amps[0]) + std::norm(vm.m_state.amps[1]), 1.0, 1e-12);
    }
    EXPECT_TRUE(share_near(double(decays) / n, g, n)) << decays;

    vm.m_state.init_state();
    EXPECT_THROW(vm.process_karus(Karus({0}, {})), std::runtime_error);
    EXPECT_THROW(vm.process_karus(Karus({0, 1}, {{1, 0, 0, 1}})), std::runtime_error);
    std::vector<cd> identity4(16, 0.0);
    for (size_t i = 0; i < 4; ++i) identity4[i * 5] = 1.0;
    const Karus same_qubit({0, 0}, {identity4, identity4});
    EXPECT_EQ(error_text<std::exception>([&] { vm.process_karus(same_qubit); }), "Repeated qubit positions found.");
    EXPECT_THROW(vm.process_karus(Karus({0, 3}, {identity4})), std::runtime_error);
}

TEST(QuantumState, ClassicalBitsAndInitialState) {
    RefVM vm;
    std::vector<size_t> bits = {0, 4};
    vm.m_result.cbit_values[4] = true;
    EXPECT_EQ(vm.get_cbit_vals(bits), (std::vector<bool>{false, true}));

    vm.init_state({1.0});  // one amplitude: nothing happens
    EXPECT_FALSE(vm.m_state.hold);
    EXPECT_THROW(vm.init_state({1.0, 0.0, 0.0}), std::runtime_error);  // back end refuses 3 amplitudes for 1 qubit
    vm.init_state({0.0, 0.0, 1.0, 0.0});
    EXPECT_EQ(vm.m_state.m_qubits_num, 2u);
}

TEST(QuantumState, SamplingCountsEveryShot) {
    Vantrel3::detail::seed_random_generator19937(test_seed(3));
    RefVM vm;
    // Records: qubit 3 into bit 0, qubit 1 into bit 5.
    vm.reset_traversal();
    vm.pre_process_measure(QMeasure(3, 0));
    vm.pre_process_measure(QMeasure(1, 5));
    std::vector<cd> s(16, 0.0);
    s[0b1000] = 1.0;
    vm.m_result.state = s;
    vm.measure_noncollapsing(7);
    EXPECT_EQ(vm.m_result.shots, 7u);
    EXPECT_EQ(vm.m_result.counts.at("01"), 7u);

    // Weights summing to less than 1 still give every shot an outcome, and
    // never one of zero probability.
    RefVM short_sum;
    short_sum.reset_traversal();
    short_sum.pre_process_measure(QMeasure(0, 0));
    short_sum.m_result.state = {std::sqrt(0.3), 0.0};
    short_sum.measure_noncollapsing(1000);
    EXPECT_EQ(short_sum.m_result.shots, 1000u);
    EXPECT_EQ(short_sum.m_result.counts.at("0"), 1000u);

    RefVM none;
    none.reset_traversal();
    none.m_result.state = {1.0, 0.0};
    none.measure_noncollapsing(10);
    EXPECT_EQ(none.m_result.shots, 0u);
    EXPECT_TRUE(none.m_result.counts.empty());
}

TEST(QuantumState, BothSamplersDrawNothingFromAStateWithoutWeight) {
    // The sampler of noiseless runs and the one that draws read-out errors
    // per shot treat a state without weight alike: no draw finds an outcome,
    // so nothing is counted and nothing is refused.
    const std::vector<double> no_weight(4, 0.0);
    const std::vector<size_t> cbits = {0, 1};
    const std::vector<std::vector<std::vector<double>>> tables(2, {{0.9, 0.1}, {0.2, 0.8}});
    RefVM noiseless;
    noiseless.reset_traversal();
    noiseless.pre_process_measure(QMeasure(0, 0));
    noiseless.pre_process_measure(QMeasure(1, 1));
    noiseless.m_result.state = std::vector<cd>(4, 0.0);
    noiseless.measure_noncollapsing(10);
    QResult with_read_out;
    Vantrel3::RunStreams streams{Vantrel3::SampleStream(1), Vantrel3::SampleStream(2), Vantrel3::SampleStream(3)};
    EXPECT_NO_THROW(Vantrel3::detail::sample_shots_with_read_out(with_read_out, no_weight, 10, cbits, tables, streams));
    for (const QResult* r : {&noiseless.m_result, &with_read_out}) {
        EXPECT_EQ(r->shots, 0u);
        EXPECT_TRUE(r->counts.empty());
    }

    // A run that empties its state with a projector before sampling: with
    // read-out errors the shots are sampled (none counted) but for the last,
    // walked on its own; the run is not refused.
    QProg p;
    p << X(0) << QGate(GateType::P0, {0}, {}) << QMeasure(0, 0);
    NoiseModel read_out;
    read_out.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    RefVM noisy;
    EXPECT_NO_THROW(noisy.run(p, 10, read_out));
    EXPECT_LE(noisy.m_result.shots, 1u);
    RefVM plain;
    plain.run(p, 10);
    EXPECT_EQ(plain.m_result.shots, 0u);
}
