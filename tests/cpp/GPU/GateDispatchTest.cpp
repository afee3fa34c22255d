// Every gate kind of the device map, on one device and on states split over
// two and three devices (chunks that do not start on group boundaries),
// against the CPU back end on the same random state.
#include <random>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/Tools.h"
#include "GPU/GPUGatesWrapper.h"
#include "GPU/GateBodies.h"
#include "GPUTestSupport.h"

using gpu_testing::FakeDevices;
using test_support::error_text;
using namespace Vantrel3;
using cvec = std::vector<std::complex<double>>;

namespace {

cvec random_state(size_t n, std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    cvec s(size_t(1) << n);
    double norm = 0;
    for (auto& a : s) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}

double max_diff(const cvec& a, const cvec& b) {
    if (a.size() != b.size()) return 1e300;
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

struct Kind {
    const char* name;
    size_t targets;
    size_t params;
};

// Every name the builder knows whose kind the device map serves.
const Kind kinds[] = {{"H", 1, 0},   {"T", 1, 0},    {"S", 1, 0},     {"X", 1, 0},    {"Y", 1, 0},    {"Z", 1, 0},
                      {"I", 1, 0},   {"X1", 1, 0},   {"Y1", 1, 0},    {"Z1", 1, 0},   {"P", 1, 1},    {"RX", 1, 1},
                      {"RY", 1, 1},  {"RZ", 1, 1},   {"U1", 1, 1},    {"U2", 1, 2},   {"RPHI", 1, 2}, {"U3", 1, 3},
                      {"U4", 1, 4},  {"CZ", 2, 0},   {"MS", 2, 0},    {"CNOT", 2, 0}, {"SWAP", 2, 0}, {"ISWAP", 2, 0},
                      {"SQISWAP", 2, 0}, {"CP", 2, 1}, {"CU", 2, 4},  {"RXX", 2, 1},  {"RYY", 2, 1},  {"RZZ", 2, 1},
                      {"RZX", 2, 1}};

class GateDispatch : public FakeDevices, public ::testing::WithParamInterface<std::vector<size_t>> {
protected:
    static constexpr size_t n = 6;
    void SetUp() override {
        FakeDevices::SetUp();
        if (IsSkipped()) return;
        const auto& chunks = GetParam();
        if (chunks.size() > 1) install_chunks(chunks);
        else install(1);
    }
};

} // namespace

TEST_P(GateDispatch, EveryKindMatchesTheCPU) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    DeviceQPU gpu;
    for (const Kind& k : kinds) {
        for (int variant = 0; variant < 4; ++variant) {
            // Targets in either order, with and without controls and dagger.
            std::vector<size_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            std::vector<size_t> targets(perm.begin(), perm.begin() + k.targets);
            std::vector<size_t> controls;
            if (variant & 1) controls.assign(perm.begin() + k.targets, perm.begin() + k.targets + 2);
            std::sort(controls.begin(), controls.end());
            const bool dagger = variant & 2;
            std::vector<double> params;
            for (size_t i = 0; i < k.params; ++i) params.push_back(angle(rng));
            const QGate gate = create_gate(k.name, targets, params);
            cvec matrix = detail::gate_matrix_row_major(gate, k.targets);
            const GateType type = gate.gate_type();

            const cvec start = random_state(n, rng);
            QStateCPU<double> cpu;
            cpu.init_state(n, start);
            gpu.init_state(n, start);
            cvec m1 = matrix, m2 = matrix;
            std::vector<size_t> qubits = controls;
            qubits.insert(qubits.end(), targets.begin(), targets.end());
            if (k.targets == 1) {
                if (controls.empty()) cpu.apply_single_gate(targets[0], m1, dagger, type);
                else cpu.apply_single_gate_with_control(targets[0], controls, m1, dagger, type);
            } else {
                if (controls.empty()) cpu.apply_double_gate(targets[0], targets[1], m1, dagger, type);
                else cpu.apply_double_gate_with_control(targets[0], targets[1], controls, m1, dagger, type);
            }
            gpu.exec_gate(type, m2, qubits, k.targets, dagger);
            cvec got;
            gpu.get_qstate(got);
            EXPECT_LT(max_diff(got, cpu.current_state()), 1e-12) << k.name << " variant " << variant;
            EXPECT_EQ(m2, matrix) << "the caller's matrix is left as given";
        }
    }
}

TEST_P(GateDispatch, MatrixGatesOnUnsortedTargetsMatchTheCPU) {
    std::mt19937_64 rng(11);
    DeviceQPU gpu;
    for (size_t k = 1; k <= 5; ++k) {
        for (bool controlled : {false, true}) {
            std::vector<size_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            std::vector<size_t> targets(perm.begin(), perm.begin() + k);
            std::vector<size_t> controls;
            if (controlled && k < 6) controls.push_back(perm[k]);
            // A random (not unitary: every entry matters) dense matrix.
            const size_t d = size_t(1) << k;
            cvec matrix = random_state(2 * k, rng);
            ASSERT_EQ(matrix.size(), d * d);
            for (bool dagger : {false, true}) {
                const cvec start = random_state(6, rng);
                QStateCPU<double> cpu;
                cpu.init_state(6, start);
                gpu.init_state(6, start);
                cvec m1 = matrix, m2 = matrix;
                std::vector<size_t> t1 = targets, t2 = targets;
                if (controls.empty()) {
                    cpu.apply_gate(t1, m1, dagger);
                    gpu.exec_gate(GateType::ORACLE, m2, t2, k, dagger);
                } else {
                    cpu.apply_control_gate(t1, controls, m1, dagger);
                    std::vector<size_t> all = controls;
                    all.insert(all.end(), t2.begin(), t2.end());
                    gpu.exec_gate(GateType::ORACLE, m2, t2, all, dagger);
                }
                cvec got;
                gpu.get_qstate(got);
                EXPECT_LT(max_diff(got, cpu.current_state()), 1e-12) << k << " targets, controlled " << controlled;
            }
        }
    }
}

TEST_P(GateDispatch, MeasurementCollapsesLikeTheCPU) {
    std::mt19937_64 rng(5);
    DeviceQPU gpu;
    for (size_t q = 0; q < n; ++q) {
        const cvec start = random_state(n, rng);
        QStateCPU<double> cpu;
        cpu.init_state(n, start);
        gpu.init_state(n, start);
        detail::seed_random_generator19937(100 + q);
        const bool expected = cpu.apply_measure(q);
        detail::seed_random_generator19937(100 + q);
        EXPECT_EQ(gpu.qubit_measure(q), expected);
        cvec got;
        gpu.get_qstate(got);
        EXPECT_LT(max_diff(got, cpu.current_state()), 1e-12) << q;

        // Reset: a measurement, then X where it read 1.
        const size_t r = (q + 1) % n;
        detail::seed_random_generator19937(200 + q);
        cpu.reset(r);
        detail::seed_random_generator19937(200 + q);
        gpu.reset(r);
        gpu.get_qstate(got);
        EXPECT_LT(max_diff(got, cpu.current_state()), 1e-12) << "reset " << r;

        std::vector<size_t> qs = {q, (q + 2) % n};
        std::vector<double> want, probs(7, 42.0); // what the caller held is replaced
        cpu.pmeasure(qs, want);
        gpu.probs_measure(qs, probs);
        ASSERT_EQ(probs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(probs[i], want[i], 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, GateDispatch,
                         ::testing::Values(std::vector<size_t>{64}, std::vector<size_t>{27, 100},
                                           std::vector<size_t>{13, 21, 100}),
                         [](const auto& info) { return std::to_string(info.param.size()) + "Devices"; });

class GateRequests : public FakeDevices {};

TEST_F(GateRequests, BadRequestsAreRefusedBeforeAnythingChanges) {
    DeviceQPU gpu;
    EXPECT_EQ(error_text([&] { gpu.exec_gate(GateType::H, {}, {0}, 1, false); }),
              "Error: the GPU state has not been initialised.");
    std::mt19937_64 rng(3);
    const cvec start = random_state(7, rng);
    gpu.init_state(7, start);
    const cvec x = {0, 1, 1, 0};
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"kind outside the map", [&] { gpu.exec_gate(GateType::TOFFOLI, x, {0}, 1, false); }, "gate type"},
        {"one-control kind", [&] { gpu.exec_gate(static_cast<GateType>(48), x, {0}, 1, false); }, "gate type"},
        {"six targets", [&] { gpu.exec_gate(GateType::ORACLE, cvec(4096), {0, 1, 2, 3, 4, 5}, 6, false); },
         "Error: the GPU back end applies gates on 1 to 5 target qubits, not 6."},
        {"wrong matrix size", [&] { gpu.exec_gate(GateType::RX, cvec(16), {0}, 1, false); },
         "Error: a gate on 1 qubits needs a 4-entry matrix, not 16."},
        {"qubit outside", [&] { gpu.exec_gate(GateType::X, x, {7}, 1, false); },
         "Error: qubit 7 is outside the GPU state of 7 qubits."},
        {"repeated qubit", [&] { gpu.exec_gate(GateType::X, x, {2, 2}, 1, false); },
         "Repeated qubit positions found."},
        {"control list without the targets",
         [&] { gpu.exec_gate(GateType::ORACLE, cvec(64), std::vector<size_t>{0, 1, 2}, std::vector<size_t>{3}, false); },
         "Error: the control list of a controlled matrix gate must end with its targets."},
        {"measure outside", [&] { gpu.qubit_measure(7); }, "qubit measure error."},
        {"not a power of two", [&] { gpu.init_state(2, cvec(6, 0.5)); }, "Error: init_state size."},
        {"not normalised", [&] { gpu.init_state(2, cvec(4, 1.0)); }, "Error: init_state state."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(c.call), c.text) << c.what;
        cvec now;
        gpu.get_qstate(now);
        EXPECT_EQ(now, start) << c.what;
    }
}

TEST(GateBodies, BaseIndexInsertsZeroBitsAtSortedTargets) {
    const uint32_t one[] = {5};
    EXPECT_EQ(QCuda::insert_zero_bits(3, one, 1), 3u);
    const uint32_t zero[] = {0};
    EXPECT_EQ(QCuda::insert_zero_bits(1, zero, 1), 2u);
    const uint32_t two[] = {1, 3};
    EXPECT_EQ(QCuda::insert_zero_bits(5, two, 2), 17u);
    // 64-bit groups: far beyond 32-bit thread numbers.
    EXPECT_EQ(QCuda::insert_zero_bits(uint64_t(1) << 40, zero, 1), uint64_t(1) << 41);
}
