// The device manager's measurement, reset and probabilities on one device and
// on states split over two and three devices (chunks that do not start on
// group boundaries), against the CPU back end on the same random state.
#include <random>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/Tools.h"
#include "GPU/GPUGatesWrapper.h"
#include "GPU/GateBodies.h"
#include "GPUTestSupport.h"

using gpu_testing::cvec;
using gpu_testing::FakeDevices;
using gpu_testing::max_diff;
using gpu_testing::random_state;
using namespace Vantrel3;

namespace {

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
