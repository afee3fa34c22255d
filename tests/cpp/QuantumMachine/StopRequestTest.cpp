// Stopping a long call from another thread: the call throws StopRequested at
// the step where the stop was asked for, the machine keeps no half-run, and
// nothing carries over into later calls.
#include "Vantrel3.h"

#include <Eigen/QR>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>

namespace {
using namespace Vantrel3;

// Rotations and CNOTs on n qubits, measured at the end when asked.
QProg layered(size_t n, size_t layers, bool measured) {
    QProg p;
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) p << RY(q, 0.1 + 0.07 * double(q + l)) << RZ(q, 0.3 + 0.05 * double(q));
        for (size_t q = l % 2; q + 1 < n; q += 2) p << CNOT(q, q + 1);
    }
    if (measured)
        for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

// Runs `call` on a thread of its own, tied to `source`. At the thread's
// check number `at` the thread waits until this thread has asked `source`
// (or, with process_wide, every running call) to stop: the stop lands at
// exactly that step.
struct StoppedCall {
    bool stopped = false;
    std::string other_error;
    uint64_t checks = 0;  // checks the call made
};

StoppedCall stop_at(uint64_t at, const std::function<void()>& call, bool process_wide = false) {
    struct Rendezvous {
        uint64_t at;
        uint64_t seen = 0;
        std::promise<void> reached, asked;
        std::shared_future<void> asked_future;
    } r{at};
    r.asked_future = r.asked.get_future().share();
    auto hook = [](void* context, uint64_t check) {
        auto* rv = static_cast<Rendezvous*>(context);
        rv->seen = check;
        if (check == rv->at) {
            rv->reached.set_value();
            rv->asked_future.wait();
        }
    };
    StopSource source;
    StoppedCall out;
    std::future<void> reached = r.reached.get_future();
    std::thread worker([&] {
        detail::set_stop_check_hook(hook, &r);
        {
            const StopScope scope(source);
            try {
                call();
            } catch (const StopRequested&) {
                out.stopped = true;
            } catch (const std::exception& e) {
                out.other_error = e.what();
            }
        }
        detail::set_stop_check_hook(nullptr, nullptr);
        // A call that never reached the step must not leave this thread waiting.
        try {
            r.reached.set_value();
        } catch (const std::future_error&) {
        }
    });
    reached.wait();
    if (process_wide) request_stop();
    else source.request_stop();
    r.asked.set_value();
    worker.join();
    out.checks = r.seen;
    return out;
}

bool near(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-12) return false;
    return true;
}

// ---- machines: stopped at a given gate, left without a result, and the
// next run (on any thread, in any scope or none) as on a new machine.

struct MachineCase {
    const char* name;
    size_t qubits, layers, shots;
    bool measured;
    bool noisy;
    uint64_t stop_at;
};

class MachineStop : public ::testing::TestWithParam<MachineCase> {};

template <class Machine> void check_machine(const MachineCase& c, bool process_wide) {
    NoiseModel model;
    if (c.noisy) model.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::CNOT);
    const QProg prog = layered(c.qubits, c.layers, c.measured);
    Machine vm;
    const StoppedCall s = stop_at(c.stop_at, [&] { vm.run(prog, c.shots, model); }, process_wide);
    EXPECT_TRUE(s.stopped) << s.other_error;
    EXPECT_EQ(s.checks, c.stop_at) << "no step runs after the one that saw the stop";
    EXPECT_EQ(vm.result().shots, 0u);
    EXPECT_TRUE(vm.result().counts.empty());
    EXPECT_TRUE(vm.result().state.empty());
    if constexpr (std::is_same_v<Machine, MPSQVM>) {
        try {
            vm.pmeasure({0});
            ADD_FAILURE() << "a stopped MPS machine has no chain to measure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "MPSQVM pmeasure: no state yet; run a program first.");
        }
    }
    // The stop does not reach the next runs.
    const QProg plain = layered(c.qubits, c.layers, false);
    vm.run(plain, 1, NoiseModel());
    Machine fresh;
    fresh.run(plain, 1, NoiseModel());
    EXPECT_TRUE(near(vm.result().state, fresh.result().state));
    EXPECT_FALSE(vm.result().state.empty());
}

TEST_P(MachineStop, CPUQVMStopsAtTheStepAndRunsAgain) { check_machine<CPUQVM<double>>(GetParam(), false); }
TEST_P(MachineStop, MPSQVMStopsAtTheStepAndRunsAgain) { check_machine<MPSQVM>(GetParam(), false); }
TEST_P(MachineStop, ProcessWideRequestStopsTheRunningCall) { check_machine<CPUQVM<double>>(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Runs, MachineStop,
                         ::testing::Values(MachineCase{"first_gate", 4, 3, 1, false, false, 1},
                                           MachineCase{"mid_run", 6, 5, 1, false, false, 40},
                                           MachineCase{"sampled_shots", 6, 5, 1000, true, false, 17},
                                           MachineCase{"second_noisy_shot", 4, 3, 50, true, true, 40},
                                           MachineCase{"prepared_wide_run", 12, 6, 1, false, false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopRequest, EarlierStopsDoNotReachLaterCalls) {
    const QProg prog = layered(5, 4, true);
    CPUQVM<double> vm;
    // A process-wide request while nothing runs stops nothing later.
    request_stop();
    EXPECT_NO_THROW(vm.run(prog, 10, NoiseModel()));
    EXPECT_EQ(vm.result().shots, 10u);
    // A requested source stops every call in its scopes, and only those.
    StopSource used;
    used.request_stop();
    {
        const StopScope scope(used);
        EXPECT_THROW(vm.run(prog, 10, NoiseModel()), StopRequested);
        StopSource inner;
        const StopScope nested(inner);
        EXPECT_THROW(vm.run(prog, 10, NoiseModel()), StopRequested) << "an enclosing scope's stop reaches inner calls";
    }
    EXPECT_NO_THROW(vm.run(prog, 10, NoiseModel()));
    EXPECT_EQ(vm.result().shots, 10u);
    // A request on one thread's source leaves another thread's call alone.
    std::thread other([&] {
        CPUQVM<double> own;
        StopSource mine;
        const StopScope scope(mine);
        EXPECT_NO_THROW(own.run(prog, 10, NoiseModel()));
    });
    other.join();
}

TEST(StopRequest, EvolveStoppedLeavesNoHalfAppliedState) {
    CPUQVM<double> vm;
    std::vector<std::complex<double>> zero(8, 0.0);
    zero[0] = 1.0;
    vm.init_state(zero);
    QCircuit circuit;
    for (int k = 0; k < 10; ++k) circuit << H(0) << CNOT(0, 1) << RZ(2, 0.1);
    ASSERT_EQ(vm.evolve(circuit).size(), 8u);
    const StoppedCall s = stop_at(5, [&] { vm.evolve(circuit); });
    EXPECT_TRUE(s.stopped) << s.other_error;
    EXPECT_TRUE(vm.current_state().empty()) << "the held amplitudes are gone, not left half evolved";
    // Evolving again needs a state first, and says so.
    EXPECT_THROW(vm.evolve(circuit), std::runtime_error);
    vm.init_state(zero);
    EXPECT_EQ(vm.evolve(circuit).size(), 8u);
}

// ---- functions that build a new value: stopped, they return nothing and the
// next call gives what a call without a stop gives.

Eigen::MatrixXcd random_unitary(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    const Eigen::Index d = Eigen::Index(1) << n;
    Eigen::MatrixXcd a(d, d);
    for (Eigen::Index i = 0; i < d; ++i)
        for (Eigen::Index j = 0; j < d; ++j) a(i, j) = {normal(rng), normal(rng)};
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
    return qr.householderQ();
}

struct ValueCase {
    const char* name;
    std::function<std::string()> call;  // a text of the result, compared with an unstopped call's
};

std::string circuit_text(const QCircuit& c) { return c.tarvikir(12); }

std::vector<ValueCase> value_cases() {
    return {
        {"synthesis",
         [] {
             QSDecomposition qsd;
             return circuit_text(qsd.synthesize_qcircuit(random_unitary(5, 1), {0, 1, 2, 3, 4}, QSD, true));
         }},
        {"isometry",
         [] {
             const Eigen::MatrixXcd u = random_unitary(4, 2).leftCols(2);
             return circuit_text(isometry_decomposition(u, {0, 1, 2, 3}, CCD));
         }},
        {"decompose_matrix", [] { return circuit_text(decompose(random_unitary(4, 3), {}, {"CZ", "U3"})); }},
        {"transpile_with_routing",
         [] {
             Transpiler t;
             return t.transpile(layered(6, 8, false), generate_topology(6, "linear"), {}, 2, {"CZ", "U3"}).tarvikir(12);
         }},
        {"expectation_value",
         [] {
             const Hamiltonian h({"Z0 Z1", "X2", "Y3 Y4"}, {1.0, 0.5, 0.25});
             return std::to_string(expval_hamiltonian(layered(5, 4, false), h, 1, NoiseModel(), 4, "CPU"));
         }},
    };
}

// The checks a call makes on the calling thread.
uint64_t checks_of(const std::function<void()>& call) {
    uint64_t seen = 0;
    detail::set_stop_check_hook([](void* c, uint64_t check) { *static_cast<uint64_t*>(c) = check; }, &seen);
    call();
    detail::set_stop_check_hook(nullptr, nullptr);
    return seen;
}

TEST(StopRequest, LongFunctionsStopMidwayAndGiveTheirResultAfterwards) {
    // Repeatable results: fixed two-qubit decompositions and one routing
    // trial on the calling thread (the layout search's wall-clock limit is
    // lifted for every test program).
    detail::seed_weyl_decomposition(11);
    detail::set_routing_deterministic_for_testing(true);
    for (const ValueCase& c : value_cases()) {
        SCOPED_TRACE(c.name);
        std::string expected;
        const uint64_t total = checks_of([&] { expected = c.call(); });
        ASSERT_GE(total, 4u) << "the call checks for a stop between its steps";
        const StoppedCall s = stop_at(total / 2, [&] { (void)c.call(); });
        EXPECT_TRUE(s.stopped) << s.other_error;
        EXPECT_EQ(s.checks, total / 2);
        EXPECT_EQ(c.call(), expected);
    }
    detail::set_routing_deterministic_for_testing(false);
    detail::clear_weyl_decomposition_seed();
}

TEST(StopRequest, GradientStopsAndTheCircuitStillDifferentiates) {
    VariationalQuantumCircuit ansatz;
    ansatz.set_Param({2, 4});
    for (size_t q = 0; q < 4; ++q) ansatz << RY(q, ansatz.Param({0, q}));
    for (size_t q = 0; q + 1 < 4; ++q) ansatz << CNOT(q, q + 1);
    for (size_t q = 0; q < 4; ++q) ansatz << RX(q, ansatz.Param({1, q}));
    const Hamiltonian h({"Z0 Z1", "X2 X3", "Z3"}, {1.0, -0.5, 0.3});
    std::vector<double> theta(8);
    for (size_t i = 0; i < theta.size(); ++i) theta[i] = 0.2 + 0.1 * double(i);
    // Batches of two parameter sets: the sweeps of both sets are checked.
    std::vector<double> both(theta);
    both.insert(both.end(), theta.begin(), theta.end());
    const auto expected = ansatz.get_gradients_and_expectation(theta.data(), h, ADJOINT_DIFF);
    const uint64_t total =
        checks_of([&] { (void)ansatz.get_gradients_and_expectation(both.data(), h, 2, ADJOINT_DIFF); });
    ASSERT_GE(total, 2u);
    for (const uint64_t at : {uint64_t{1}, total}) {
        const StoppedCall s =
            stop_at(at, [&] { (void)ansatz.get_gradients_and_expectation(both.data(), h, 2, ADJOINT_DIFF); });
        EXPECT_TRUE(s.stopped) << s.other_error;
        EXPECT_EQ(s.checks, at);
    }
    const auto again = ansatz.get_gradients_and_expectation(theta.data(), h, ADJOINT_DIFF);
    EXPECT_NEAR(again.expectation_val(), expected.expectation_val(), 1e-12);
    ASSERT_EQ(again.gradients().size(), expected.gradients().size());
    for (size_t i = 0; i < again.gradients().size(); ++i)
        EXPECT_NEAR(again.gradients()[i], expected.gradients()[i], 1e-12);
}

// A stop reaches work the call hands to other threads (routing trials,
// columns of a unitary): the call throws StopRequested, not another error.
TEST(StopRequest, WorkOnOtherThreadsStopsWithTheCall) {
    StopSource source;
    source.request_stop();
    const StopScope scope(source);
    const StopPoint point = current_stop_point();
    std::atomic<bool> seen{false};
    std::thread helper([&] {
        EXPECT_FALSE(stop_requested()) << "a thread answers to no call of its own";
        const StopPointScope adopt(point);
        seen = stop_requested();
    });
    helper.join();
    EXPECT_TRUE(seen.load());
    EXPECT_THROW((void)layered(4, 3, false).to_circuit().matrix(), StopRequested);
}

} // namespace
