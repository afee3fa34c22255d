// Linked into every test program. The library's wall-clock limits make an
// answer depend on how busy the machine is: the layout search gives up after
// 2 ms, so a loaded run can route one transpilation differently from the next
// or find "no embedding" where there is one. Tests ask for answers that hold
// on any machine, so the limits are lifted before any test runs.
#include <gtest/gtest.h>

#include <chrono>

#include "Transpiler/CouplingGraph.h"

namespace {

class NoWallClockLimits : public ::testing::Environment {
public:
    void SetUp() override { Vantrel3::detail::set_vf2_time_limit_for_testing(std::chrono::nanoseconds(0)); }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new NoWallClockLimits);

} // namespace
