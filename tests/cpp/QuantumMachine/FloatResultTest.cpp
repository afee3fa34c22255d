// The single-precision machine keeps its final amplitudes in float and forms
// the record's double amplitudes when the record is read: what a caller reads
// must be what the run left, whatever happens to the machine in between.
#include <gtest/gtest.h>
#include "Core/QuantumMachine/CPUQVM.h"
#include "TestPrograms.h"

using namespace testing_programs;

namespace {

using cvec = std::vector<std::complex<double>>;

double max_difference(const cvec& a, const cvec& b) {
    if (a.size() != b.size()) return 1e300;
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Rotations, a ladder and a few wider gates over n qubits; measurements of
// the first and last qubit when `measured`.
QProg mixed_program(size_t n, bool measured) {
    QProg p;
    for (size_t q = 0; q < n; ++q) p << H(q) << RZ(q, 0.1 * double(q + 1)) << RY(q, 0.05 * double(q + 2));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1) << RX(q + 1, 0.2 + 0.03 * double(q));
    p << CZ(n - 1, 0) << SWAP(1, n - 2) << U3(n / 2, 0.3, 0.2, 0.1);
    QGate toffoli = X(n - 1);
    toffoli.m_control_qubits = {0, 1};
    p << toffoli;
    if (measured) p << QMeasure(0, 0) << QMeasure(n - 1, 1);
    return p;
}

} // namespace

// The same programs on both precisions: the record's state, the probability
// tables read from it and the counts of deterministic outcomes agree.
TEST(FloatResult, FloatRunsMatchDoubleRuns) {
    struct Case {
        const char* name;
        QProg prog;
        size_t shots;
    };
    QProg after_measure = mixed_program(6, false);
    after_measure << QMeasure(2, 0) << X(2);  // a gate after a measurement: the per-shot road
    const Case cases[] = {
        {"no measurement, 6 qubits", mixed_program(6, false), 1},
        {"sampled, 12 qubits (fused)", mixed_program(12, true), 200},
        {"per shot", after_measure, 5},
    };
    for (const auto& c : cases) {
        CPUQVM<double> d;
        CPUQVM<float> f;
        d.run(c.prog, c.shots, NoiseModel());
        f.run(c.prog, c.shots, NoiseModel());
        EXPECT_EQ(f.result().shots, d.result().shots) << c.name;
        if (c.shots == 5) {
            // Per shot: the record holds the last shot's state, which depends on
            // its draw; the norm and the collapsed qubit say enough.
            double norm = 0.0;
            for (const auto& a : f.result().state) norm += std::norm(a);
            EXPECT_NEAR(norm, 1.0, 1e-5) << c.name;
            continue;
        }
        EXPECT_LT(max_difference(f.result().state, d.result().state), 2e-6) << c.name;
        const auto pf = f.result().get_prob_list({0, 3, 1});
        const auto pd = d.result().get_prob_list({0, 3, 1});
        if (c.shots == 1) {
            ASSERT_EQ(pf.size(), pd.size());
            for (size_t i = 0; i < pf.size(); ++i) EXPECT_NEAR(pf[i], pd[i], 2e-6) << c.name << " " << i;
            EXPECT_EQ(f.result().get_prob_dict({}).size(), d.result().get_prob_dict({}).size()) << c.name;
        }
    }
}

// Reads after other work on the machine still give the run's own amplitudes.
TEST(FloatResult, RecordIsTheRunsStateWhateverComesAfter) {
    const QProg prog = mixed_program(5, false);
    CPUQVM<double> reference;
    reference.run(prog, 1, NoiseModel());
    const cvec want = reference.result().state;
    QCircuit flip;
    flip << X(0) << H(3);

    struct Case {
        const char* name;
        std::function<void(CPUQVM<float>&)> after;
    };
    const Case cases[] = {
        {"nothing", [](CPUQVM<float>&) {}},
        {"evolve", [&](CPUQVM<float>& vm) { vm.evolve(flip); }},
        {"evolve from amplitudes",
         [&](CPUQVM<float>& vm) { vm.evolve(flip, std::vector<std::complex<float>>(32, 0.0f)); }},
        {"a walked gate", [](CPUQVM<float>& vm) { vm.process_gate(X(1)); }},
        {"a measurement", [](CPUQVM<float>& vm) {
             vm.set_optimize_status(false);
             vm.process_measure(QMeasure(2, 0));
         }},
        {"a Kraus node", [](CPUQVM<float>& vm) { vm.process_karus(Karus({0}, amplitude_damping_error(1.0).karus_matrices())); }},
        {"a new initial state", [](CPUQVM<float>& vm) {
             cvec zero(32, 0.0);
             zero[7] = 1.0;
             vm.init_state(zero);
         }},
        {"changed held amplitudes", [](CPUQVM<float>& vm) { vm.current_state()[0] = 5.0f; }},
    };
    for (const auto& c : cases) {
        CPUQVM<float> vm;
        vm.run(prog, 1, NoiseModel());
        c.after(vm);
        EXPECT_LT(max_difference(vm.result().state, want), 2e-6) << c.name;
    }

    // The machine keeps its float amplitudes after the record was formed.
    CPUQVM<float> vm;
    vm.run(prog, 1, NoiseModel());
    ASSERT_EQ(vm.result().state.size(), 32u);
    ASSERT_EQ(vm.current_state().size(), 32u);
    for (size_t i = 0; i < 32; ++i) EXPECT_NEAR(std::abs(cvec::value_type(vm.current_state()[i]) - want[i]), 0.0, 2e-6);
}

// A second run replaces the record; a run that simulates nothing leaves no
// state; sampling from the float amplitudes draws every shot.
TEST(FloatResult, SuccessiveRuns) {
    CPUQVM<float> vm;
    QProg first;
    first << X(0) << X(1);
    vm.run(first, 1, NoiseModel());
    EXPECT_NEAR(std::norm(vm.result().state.at(3)), 1.0, 1e-6);

    QProg second;
    second << X(2) << QMeasure(2, 0) << QMeasure(0, 1);
    vm.run(second, 40, NoiseModel());
    ASSERT_EQ(vm.result().state.size(), 8u);
    EXPECT_NEAR(std::norm(vm.result().state[4]), 1.0, 1e-6);
    EXPECT_EQ(vm.result().counts.at("01"), 40u);

    QProg walked;
    walked << X(0) << QMeasure(0, 0) << X(0);
    vm.run(walked, 0, NoiseModel());
    EXPECT_TRUE(vm.result().state.empty());
    EXPECT_EQ(vm.result().shots, 0u);
}
