// The GPU machine over fake devices against the CPU machine: random
// programs on one, two and three devices, both roads of a run, noise, and
// the machine without a device.
#include <random>

#include <Eigen/Dense>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "GPU/GPUQVM.h"
#include "GPUTestSupport.h"
#include "QuantumMachine/TestPrograms.h"

using gpu_testing::FakeDevices;
using test_support::error_text;
using namespace Vantrel3;
using cvec = std::vector<std::complex<double>>;

namespace {

double max_diff(const cvec& a, const cvec& b) {
    // States of different sizes get a difference no tolerance accepts, and the loop below can then
    // index both alike.
    if (a.size() != b.size()) return 1e300;
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Gates of every shape, controls, dagger flags, nested daggered circuits and
// wide matrix gates.
QProg random_program(size_t n, std::mt19937_64& rng) {
    // Each name is paired with its number of parameters, so that gate() draws exactly as many
    // angles as create_gate needs.
    static const std::pair<const char*, size_t> one[] = {{"H", 0}, {"T", 0}, {"S", 0}, {"X", 0}, {"Y", 0},
                                                         {"Z", 0}, {"RX", 1}, {"RY", 1}, {"RZ", 1}, {"U3", 3},
                                                         {"P", 1}, {"X1", 0}, {"RPHI", 2}};
    static const std::pair<const char*, size_t> two[] = {{"CNOT", 0}, {"CZ", 0}, {"CP", 1}, {"CU", 4},
                                                         {"SWAP", 0}, {"ISWAP", 0}, {"SQISWAP", 0}, {"RXX", 1},
                                                         {"RYY", 1}, {"RZZ", 1}, {"RZX", 1}, {"MS", 0}};
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<int> pick(0, 99);
    auto gate = [&]() {
        // A shuffled list of all qubits gives distinct operands: perm[0] to perm[2] serve as
        // targets and perm[3] as control, so a control never falls on a target.
        std::vector<size_t> perm(n);
        std::iota(perm.begin(), perm.end(), size_t(0));
        std::shuffle(perm.begin(), perm.end(), rng);
        const int r = pick(rng);
        // Of the 100 values of r, 0 to 49 give a one-qubit gate, 50 to 89 a two-qubit gate and 90
        // to 99 a matrix gate. The last needs n of at least 3.
        QGate g = [&] {
            if (r < 50) {
                const auto& [name, k] = one[rng() % std::size(one)];
                std::vector<double> p;
                for (size_t i = 0; i < k; ++i) p.push_back(angle(rng));
                return create_gate(name, {perm[0]}, p);
            }
            if (r < 90) {
                const auto& [name, k] = two[rng() % std::size(two)];
                std::vector<double> p;
                for (size_t i = 0; i < k; ++i) p.push_back(angle(rng));
                return create_gate(name, {perm[0], perm[1]}, p);
            }
            // A random unitary on three qubits.
            std::normal_distribution<double> g;
            // Braces evaluate from left to right, so the real part takes the earlier draw under
            // any compiler and a seed gives the same matrix.
            Eigen::MatrixXcd m(8, 8);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) m(i, j) = {g(rng), g(rng)};
            // The Q factor of a QR decomposition is unitary whatever the random entries are, which
            // a matrix gate needs.
            const Eigen::MatrixXcd u = Eigen::HouseholderQR<Eigen::MatrixXcd>(m).householderQ();
            return QOracle({perm[0], perm[1], perm[2]}, u);
        }();
        if (pick(rng) < 25) g.set_dagger(true);
        // The control is perm[3], so it needs at least four qubits. The draw comes first in the
        // condition and is therefore made for small n too.
        if (pick(rng) < 25 && n > 3) g = g.control({perm[3]});
        return g;
    };
    QProg p;
    for (int i = 0; i < 25; ++i) {
        // About one step in ten adds three gates as a daggered circuit. Gates inside it may carry
        // their own dagger flag, so the two have to combine correctly.
        if (pick(rng) < 10) {
            QCircuit c;
            for (int j = 0; j < 3; ++j) c << gate();
            p << c.dagger();
        } else {
            p << gate();
        }
    }
    return p;
}

// The parameter lists how many amplitudes each device has room for.
class MachineOnDevices : public FakeDevices, public ::testing::WithParamInterface<std::vector<size_t>> {
protected:
    void SetUp() override {
        FakeDevices::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        const auto& chunks = GetParam();
        // A list of one entry stands for a single default device, and its number is not used as a
        // limit.
        if (chunks.size() > 1) install_chunks(chunks);
        else install(1);
    }
};

} // namespace

TEST_P(MachineOnDevices, RandomProgramsMatchTheCPUMachine) {
    // The fixed seed gives each set of devices the same programs.
    std::mt19937_64 rng(2024);
    GPUQVM gpu;
    for (int round = 0; round < 6; ++round) {
        // 7 qubits are 128 amplitudes, split 50 + 78 on two devices and 21 + 37 + 70 on three. The
        // borders cut through the pairs a gate mixes: with 21 on device 0, a gate on qubit 0 pairs
        // index 20 there with index 21 on device 1.
        const QProg p = random_program(7, rng);
        CPUQVM<double> cpu;
        cpu.run(p, 1, NoiseModel());
        // One GPU machine runs all rounds, so state left over from the round before would show as
        // a difference, while the CPU machine is new each time.
        gpu.run(p, 1, NoiseModel());
        EXPECT_LT(max_diff(gpu.result().state, cpu.result().state), 1e-10) << "round " << round;
    }
}

TEST_P(MachineOnDevices, SampledAndPerShotRoadsCount) {
    Vantrel3::detail::seed_random_generator19937(test_support::test_seed(61));
    GPUQVM gpu;
    // All measurements deferrable: one walk, then samples from the final state.
    QProg bell;
    bell << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    gpu.run(bell, 400, NoiseModel());
    EXPECT_EQ(gpu.result().shots, 400u);
    // Only 00 and 11 can occur in a Bell state.
    EXPECT_EQ(gpu.result().counts.size(), 2u);
    EXPECT_TRUE(testing_programs::share_near(testing_programs::share(gpu.result(), "00"), 0.5, 400));
    EXPECT_NEAR(std::abs(gpu.result().state[3]), std::sqrt(0.5), 1e-12) << "the state before measurement";

    // A gate after a measurement on its qubit: one walk per shot.
    QProg walk;
    // The CNOT uses qubit 0 after its measurement and copies the outcome to qubit 1. Qubit 2 is
    // always 1 and its bit stands leftmost in the key, which leaves 100 and 111.
    walk << H(0) << QMeasure(0, 0) << CNOT(0, 1) << QMeasure(1, 1) << X(2) << QMeasure(2, 2);
    gpu.run(walk, 300, NoiseModel());
    EXPECT_EQ(gpu.result().shots, 300u);
    for (const auto& [key, count] : gpu.result().counts) EXPECT_TRUE(key == "100" || key == "111") << key;
    EXPECT_TRUE(testing_programs::share_near(testing_programs::share(gpu.result(), "111"), 0.5, 300));
    // A run of zero shots must also clear the counts of the run before it.
    gpu.run(walk, 0, NoiseModel());
    EXPECT_EQ(gpu.result().shots, 0u);
    EXPECT_TRUE(gpu.result().counts.empty());

    // Noise: Kraus branches weighed on a host copy, read-out errors.
    NoiseModel damping;
    // With damping of 1.0, the qubit falls back to 0 after each X, so all 50 shots read 00
    // although both qubits were flipped.
    damping.add_all_qubit_quantum_error(amplitude_damping_error(1.0), GateType::X);
    QProg flip;
    flip << X(0) << X(1) << QMeasure(0, 0) << QMeasure(1, 1);
    gpu.run(flip, 50, damping);
    EXPECT_EQ(gpu.result().counts, (std::unordered_map<std::string, size_t>{{"00", 50}}));
    NoiseModel readout;
    // The matrix swaps the outcomes of qubit 1 and leaves qubit 0 alone: the state 11 is read as
    // 01, the bit of qubit 1 being the left one.
    readout.add_read_out_error({{0.0, 1.0}, {1.0, 0.0}}, 1);
    gpu.run(flip, 20, readout);
    EXPECT_EQ(gpu.result().counts, (std::unordered_map<std::string, size_t>{{"01", 20}}));
}

// The device machine's run draws from the streams it hands down, in the
// order the CPU machine draws: under the same seed, a run that collapses
// every shot, with Pauli, Kraus and read-out errors, counts the same shots
// on both, and reaches each process engine once, for its seeds.
TEST_P(MachineOnDevices, SeededRunsDrawWhatTheCPUMachineDraws) {
    QProg p;
    // The H after the measurement of qubit 0 acts on a collapsed state, so the measurement cannot
    // be put off to the end.
    p << H(0) << RY(1, 0.8) << CNOT(0, 2) << QMeasure(0, 0) << H(0) << CNOT(1, 0) << RX(2, 0.4);
    for (size_t q = 0; q < 3; ++q) p << QMeasure(q, q);
    NoiseModel model;
    // The depolarizing error supplies the Pauli draws, the damping the Kraus draws and the matrix
    // the read-out draws, so all these kinds of error take part in one run.
    model.add_all_qubit_quantum_error(depolarizing_error(0.1), GateType::CNOT);
    model.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::H);
    model.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    const RandomEngine engines[] = {RandomEngine::General, RandomEngine::ReadOut, RandomEngine::PauliError};
    Vantrel3::detail::seed_random_generator19937(test_support::test_seed(62));
    uint64_t before[3];
    // The use counters are compared as differences, because earlier runs in the process have
    // already advanced them.
    for (size_t k = 0; k < 3; ++k) before[k] = Vantrel3::detail::process_engine_uses(engines[k]);
    GPUQVM gpu;
    gpu.run(p, 300, model);
    // Checked before the CPU run, whose own draws could otherwise be counted too.
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(Vantrel3::detail::process_engine_uses(engines[k]) - before[k], 1u) << k;
    // Seeding again puts the CPU run at the same starting point as the GPU run.
    Vantrel3::detail::seed_random_generator19937(test_support::test_seed(62));
    CPUQVM<double> cpu;
    cpu.run(p, 300, model);
    EXPECT_EQ(gpu.result().counts, cpu.result().counts);
    // Three bits allow 8 keys. Seeing more than 4 shows that the equality above compares
    // spread-out counts and not one fixed outcome.
    EXPECT_GT(gpu.result().counts.size(), 4u) << "the errors and the collapse spread the shots";
}

TEST_P(MachineOnDevices, ConditionalProgramsWalkOnTheDevices) {
    using testing_programs::make_qif;
    GPUQVM gpu;
    QProg then_branch, else_branch;
    then_branch << X(1);
    else_branch << X(2);
    QProg p;
    // X sets qubit 0, so bit 0 reads 1 and the first branch flips qubit 1. The else branch must
    // not run, which leaves qubit 2 at 0 and gives 011.
    p << X(0) << QMeasure(0, 0)
      << make_qif({{CBitConditionExpression({0}), then_branch}, {CBitConditionExpression(), else_branch}})
      << QMeasure(1, 1) << QMeasure(2, 2);
    gpu.run(p, 5, NoiseModel());
    EXPECT_EQ(gpu.result().counts, (std::unordered_map<std::string, size_t>{{"011", 5}}));
}

// Only the 7-qubit programs are split: the 2 and 3 qubits of the other tests are at most 8
// amplitudes and fit on the first device. The test names come from the length of the list, and
// since googletest needs unique names, another list of the same length needs a different naming.
INSTANTIATE_TEST_SUITE_P(Devices, MachineOnDevices,
                         ::testing::Values(std::vector<size_t>{128}, std::vector<size_t>{50, 1000},
                                           std::vector<size_t>{21, 37, 1000}),
                         [](const auto& info) { return std::to_string(info.param.size()) + "Devices"; });

// These tests run on the one default device that SetUp installs.
class MachineState : public FakeDevices {};

TEST_F(MachineState, InitialStateIsKeptAndChecked) {
    GPUQVM gpu;
    const cvec s = {0.0, std::sqrt(0.5), 0.0, {0.0, std::sqrt(0.5)}};
    gpu.init_state(s);
    QProg p;
    // X on qubit 0 swaps index 0 with 1 and 2 with 3, so (0, a, 0, ia) becomes (a, 0, ia, 0) with
    // a = sqrt(0.5). The identity changes no amplitude but brings in the second qubit of s.
    p << X(0) << I(1);
    gpu.run(p, 1, NoiseModel());
    EXPECT_LT(max_diff(gpu.result().state, {std::sqrt(0.5), 0.0, {0.0, std::sqrt(0.5)}, 0.0}), 1e-14);
    gpu.run(p, 1, NoiseModel()); // starts from s again
    EXPECT_LT(max_diff(gpu.result().state, {std::sqrt(0.5), 0.0, {0.0, std::sqrt(0.5)}, 0.0}), 1e-14);
    EXPECT_EQ(gpu.state().get_qstate_size(), 4u);
    // Four amplitudes of 1.0 have a squared norm of 4, so the state is refused. The earlier one
    // stays held, as the width check below relies on it.
    EXPECT_EQ(error_text([&] { gpu.init_state(cvec(4, 1.0)); }), "Error: init_state state.");
    // A held state fixes the width of a run, as on the CPU.
    QProg wide;
    // Qubit 2 needs a width of three, while the held state has two qubits.
    wide << X(2);
    CPUQVM<double> cpu;
    cpu.init_state(s);
    const std::string cpu_text = error_text([&] { cpu.run(wide, 1, NoiseModel()); });
    EXPECT_EQ(cpu_text, "init_state qubits num error.");
    EXPECT_EQ(error_text([&] { gpu.run(wide, 1, NoiseModel()); }), cpu_text);
}

TEST_F(MachineState, WithoutADeviceConstructionThrowsTheRuntimeText) {
    // Replaces the device from SetUp with an empty list before a machine is built.
    install(std::vector<QCuda::FakeRuntime::Device>{});
    EXPECT_EQ(error_text([] { GPUQVM vm; }), "no CUDA-capable device is detected");
    EXPECT_FALSE(QCuda::reservation::attached());
}
