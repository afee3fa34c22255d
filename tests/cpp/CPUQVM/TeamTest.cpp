// The kernels on a team: the same gates on a state large enough for every
// kernel's loop to be shared out, on one thread, three and eight, every loop sent
// to the team (otherwise the running cost means may keep a loop on the
// calling thread), against the reference simulator; and the reductions give
// the same bits on every team.
#include <gtest/gtest.h>
#include <omp.h>

#include <random>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/Utilities/ParallelFor.h"
#include "Reference.h"

using namespace Vantrel3;
using ref::cvec;

namespace {

// A team of `threads` with every loop above its threshold on it, for one scope.
struct Team {
    int saved = omp_get_max_threads();
    explicit Team(int threads) {
        omp_set_num_threads(threads);
        parallel::detail::always_team() = true;
    }
    ~Team() {
        parallel::detail::always_team() = false;
        omp_set_num_threads(saved);
    }
};

struct Step {
    std::vector<size_t> targets, controls;
    GateType type;  // for one and two targets; wider gates are matrices
};

} // namespace

TEST(Team, GatesOnOneAndEightThreadsMatchReference) {
    using T = double;
    const size_t n = 15;  // 512 < 2^(n-5) groups: the widest kernel is shared out too
    const std::vector<Step> steps = {
        {{0}, {}, GateType::H},          {{14}, {}, GateType::X},         {{7}, {3}, GateType::RY},
        {{1}, {}, GateType::RZ},         {{9}, {}, GateType::U3},         {{2, 11}, {}, GateType::CNOT},
        {{0, 1}, {}, GateType::CZ},      {{13, 4}, {6}, GateType::SWAP},  {{5, 12}, {}, GateType::RXX},
        {{3, 8}, {}, GateType::CP},      {{0, 6, 14}, {}, GateType::ORACLE}, {{1, 2, 3, 10}, {}, GateType::ORACLE},
        {{0, 4, 7, 9, 13}, {}, GateType::ORACLE}, {{2, 5, 12}, {8, 14}, GateType::ORACLE},
    };
    // Three threads as well: chunk boundaries then fall inside runs of two amplitudes.
    for (int threads : {1, 3, 8}) {
        Team team(threads);
        for (bool portable : ref::portable_flags()) {
            ref::PathGuard path(portable);
            std::mt19937_64 rng(77);
            cvec want = ref::random_state(n, rng);
            auto st = ref::make_state<T>(want);
            for (const Step& s : steps) {
                const cvec m = ref::random_matrix(s.targets.size(), rng);
                cvec arg = m;
                std::vector<size_t> targets = s.targets;
                if (s.targets.size() == 1) {
                    if (s.controls.empty())
                        st.apply_single_gate(targets[0], arg, false, GateType::U4);
                    else
                        st.apply_single_gate_with_control(targets[0], s.controls, arg, false, GateType::U4);
                } else if (s.targets.size() == 2) {
                    if (s.controls.empty())
                        st.apply_double_gate(targets[0], targets[1], arg, false, GateType::RXX);
                    else
                        st.apply_double_gate_with_control(targets[0], targets[1], s.controls, arg, false,
                                                          GateType::RXX);
                } else if (s.controls.empty()) {
                    st.apply_gate(targets, arg, false);
                } else {
                    st.apply_control_gate(targets, s.controls, arg, false);
                }
                // The wide entries read bit j of the matrix on the j-th smallest target.
                std::vector<size_t> order = s.targets;
                if (order.size() > 2) std::sort(order.begin(), order.end());
                want = ref::apply(want, order, s.controls, m);
                ASSERT_TRUE(ref::near(st.m_state, want))
                    << "targets " << ref::list(s.targets) << " controls " << ref::list(s.controls) << " "
                    << ref::path_name(portable) << " threads=" << threads;
            }
        }
    }
}

TEST(Team, ReductionsAreTheSameBitsOnEveryTeam) {
    std::mt19937_64 rng(5);
    const size_t n = 16;
    const cvec s = ref::random_state(n, rng);
    std::vector<double> zero_weights, norms;
    for (int threads : {1, 2, 8}) {
        Team team(threads);
        for (size_t q : {size_t(0), size_t(9), size_t(15)})
            zero_weights.push_back(CPUKernels::weight_of_zero<double>(q, s.data(), s.size()));
        norms.push_back(CPUKernels::squared_norm_parallel(s.data(), s.size()));
    }
    for (size_t i = 3; i < zero_weights.size(); ++i) EXPECT_EQ(zero_weights[i], zero_weights[i % 3]) << i;
    for (double v : norms) EXPECT_EQ(v, norms[0]);
    EXPECT_NEAR(norms[0], 1.0, 1e-12);
}
