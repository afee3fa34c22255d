// Programs built through the API, written as TarvikIR, read back and written
// again give the same text, and reach the same final state on the CPU machine
// (once that machine is part of the build).
#include <gtest/gtest.h>

#include "Compiler/IRQProgNodeCollector.h"
#include "RandomProgram.h"

using namespace compiler_test;

TEST(TarvikIRRoundTrip, WrittenProgramsReadBackToTheSameText) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        QProg original = RandomProgram(seed).build();
        const std::string first = original.tarvikir();
        QProg read;
        ASSERT_NO_THROW(read = VantrelCompiler::ir_to_qprog(first)) << first;
        EXPECT_EQ(read.tarvikir(), first) << "seed " << seed;
    }
}

#include "Core/QuantumMachine/CPUQVM.h"

namespace {

// One shot from a fixed seed: the final amplitudes, or the run's error text.
std::pair<std::vector<std::complex<double>>, std::string> final_state(const QProg& prog, uint64_t seed) {
    Vantrel3::detail::seed_random_generator19937(seed);
    CPUQVM<double> machine;
    try {
        machine.run(prog, 1, NoiseModel());
    } catch (const std::runtime_error& e) {
        return {{}, e.what()};
    }
    return {machine.result().state, ""};
}

} // namespace

TEST(TarvikIRRoundTrip, ReadProgramsReachTheSameFinalState) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        QProg original = RandomProgram(seed).build();
        QProg read = VantrelCompiler::ir_to_qprog(original.tarvikir());
        const auto [expected, expected_error] = final_state(original, seed);
        const auto [actual, actual_error] = final_state(read, seed);
        EXPECT_EQ(actual_error, expected_error) << "seed " << seed;
        ASSERT_EQ(actual.size(), expected.size()) << "seed " << seed;
        // Parameters are written with 8 decimals.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_LT(std::abs(actual[i] - expected[i]), 1e-6) << "seed " << seed << " amplitude " << i;
    }
}
