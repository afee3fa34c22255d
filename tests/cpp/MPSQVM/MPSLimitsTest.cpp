// The MPS back end at its edges: operators that leave the state no weight,
// qubit indices past what a chain holds, and the memory of writing out the
// amplitudes at the state-vector limit.
#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "ForkedChild.h"
#include "MPSTestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

using namespace mps_test;

namespace {

// An entangled five-qubit chain (every bond holds more than one value) with
// its qubits away from their own sites.
QStateMPS entangled_chain(std::mt19937_64& rng) {
    QStateMPS s;
    s.init_state(5, random_state(rng, 5));
    cvec u = to_list(random_unitary(rng, 4));
    s.apply_double_gate(0, 3, u, false);
    return s;
}

} // namespace

TEST(MPSLimits, OperatorsWithoutWeightFailAndLeaveTheStateAsItWas) {
    // Before, the split kept zero factors: the chain silently held the zero
    // state, its squared norm 0 and every measurement read 0.
    std::mt19937_64 rng(51);
    cvec zero1(4, 0.0), zero2(16, 0.0), zero3(64, 0.0);
    struct Case {
        const char* name;
        std::function<void(QStateMPS&)> apply;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"zero two-qubit gate on neighbours", [&](QStateMPS& s) { cvec m = zero2; s.apply_double_gate(3, 0, m, false); },
         "svd  error"},
        {"zero two-qubit gate on distant qubits", [&](QStateMPS& s) { cvec m = zero2; s.apply_double_gate(1, 4, m, false); },
         "svd  error"},
        {"zero three-qubit block", [&](QStateMPS& s) { cvec m = zero3; std::vector<size_t> t{4, 0, 2}; s.apply_gate(t, m, false); },
         "svd error"},
        {"zero one-qubit operator", [&](QStateMPS& s) { cvec m = zero1; s.apply_single_gate(2, m, false); }, "svd  error"},
        {"projector onto an outcome of no weight",
         [&](QStateMPS& s) {
             // |1><1| on qubit 1 after it was measured 0.
             s.reset(1);
             cvec p1{0, 0, 0, 1};
             s.apply_single_gate(1, p1, false);
         },
         "svd  error"},
    };
    for (const Case& c : cases) {
        QStateMPS s = entangled_chain(rng);
        s.reset(1); // the last case needs qubit 1 at 0; the others do not mind
        const cvec before = s.get_state_vector();
        EXPECT_EQ(error_text([&] { c.apply(s); }), c.text) << c.name;
        EXPECT_LT(max_diff(s.get_state_vector(), before), 1e-12) << c.name;
        EXPECT_NEAR(s.squared_norm(), 1.0, 1e-12) << c.name;
        // Still usable: a gate and the measurement of every qubit.
        cvec u = to_list(random_unitary(rng, 4));
        s.apply_double_gate(0, 4, u, false);
        std::vector<size_t> all{0, 1, 2, 3, 4};
        std::vector<double> p;
        s.pmeasure(all, p);
        double total = 0;
        for (double v : p) total += v;
        EXPECT_NEAR(total, 1.0, 1e-12) << c.name;
        EXPECT_EQ(s.apply_measure(all).size(), 5u);
    }
}

TEST(MPSLimits, KrausBranchesWithoutWeightAreWeighedNotSplit) {
    // The walker weighs branches from the qubits' reduced density matrix: a
    // branch that annihilates the state weighs 0 and is never applied.
    Vantrel3::detail::seed_random_generator19937(3);
    QuantumState<QStateMPS> vm;
    vm.set_optimize_status(false);
    vm.m_state.restart(3);
    vm.process_gate(H(2));
    vm.process_gate(CNOT(2, 0)); // qubit 1 stays 0, qubits 0 and 2 entangled
    // K1 = |00><11| on qubits (0, 1) has no weight here; K0 completes it.
    cvec k0(16, 0.0), k1(16, 0.0);
    k0[0] = k0[5] = k0[10] = 1.0;
    k1[0 * 4 + 3] = 1.0;
    const std::vector<cvec> branches{k1, k0};
    const std::vector<double> w = vm.m_state.branch_weights({0, 1}, branches);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_NEAR(w[1], 1.0, 1e-12);
    for (int i = 0; i < 20; ++i) vm.process_karus(Karus({0, 1}, branches));
    EXPECT_NEAR(vm.m_state.squared_norm(), 1.0, 1e-12);
    EXPECT_NEAR(vm.m_state.expectation_value_pauli({0, 2}).real(), 1.0, 1e-12);
    // The public weight of such an operator is 0 as well.
    cvec k = k1;
    EXPECT_EQ(vm.m_state.get_expectation_value({0, 1}, k), 0.0);
}

TEST(MPSLimits, WeightsPastTheStateVectorLimit) {
    // The weights read the chain, not a state vector: a GHZ chain of 40 qubits.
    const size_t n = 40;
    QStateMPS s;
    s.init_state(n, {});
    const double h = std::sqrt(0.5);
    cvec H{h, h, h, -h};
    s.apply_single_gate(0, H, false);
    cvec cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    for (size_t q = 0; q + 1 < n; ++q) {
        cvec m = cnot;
        s.apply_double_gate(q, q + 1, m, false, GateType::CNOT);
    }
    MPSMatrix p11 = MPSMatrix::Zero(4, 4), p01 = MPSMatrix::Zero(4, 4);
    p11(3, 3) = 1.0;
    p01(1, 1) = 1.0;
    EXPECT_NEAR(s.get_expectation_value({0, n - 1}, p11), 0.5, 1e-12);
    EXPECT_NEAR(s.get_expectation_value({n - 1, 17}, p01), 0.0, 1e-12);
    MPSMatrix p1 = MPSMatrix::Zero(2, 2);
    p1(1, 1) = 1.0;
    EXPECT_NEAR(s.get_expectation_value({23}, p1), 0.5, 1e-12);
}

TEST(MPSLimits, QubitIndicesPastAChainAreRefusedAsTheCPUMachineDoes) {
    struct Case {
        size_t qubit;
        const char* mps, *cpu;
    };
    const Case cases[] = {
        {size_t(1) << 40, "run: qubit 1099511627776 is beyond the largest a chain can hold, 1048575",
         "run: qubit 1099511627776 is beyond the largest a state vector can hold, 61"},
        {SIZE_MAX, "run: qubit 18446744073709551615 is beyond the largest a chain can hold, 1048575",
         "run: qubit 18446744073709551615 is beyond the largest a state vector can hold, 61"},
        {kMPSMaxQubits, "run: qubit 1048576 is beyond the largest a chain can hold, 1048575",
         "run: qubit 1048576 is beyond the largest a state vector can hold, 61"},
    };
    for (const Case& c : cases) {
        QProg p;
        p << H(c.qubit);
        MPSQVM mps;
        CPUQVM<double> cpu;
        EXPECT_EQ(error_text([&] { mps.run(p, 1, NoiseModel()); }), c.mps);
        EXPECT_EQ(error_text([&] { cpu.run(p, 1, NoiseModel()); }), c.cpu);
    }
    // The state itself: too many sites in the CPU state's words.
    QStateMPS s;
    EXPECT_EQ(error_text([&] { s.restart(kMPSMaxQubits + 1); }), "too many qubits: 1048577");
    // A program on no qubit runs, as on the CPU machine: the empty product.
    MPSQVM mps;
    mps.run(QProg(), 3, NoiseModel());
    EXPECT_EQ(mps.result().state, cvec{1.0});
}

namespace {

// Address space the process has mapped now, in bytes.
uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kib;
            break;
        }
    }
    return kib * 1024;
}

// Runs `body` in a forked child whose address space may grow by `extra`
// bytes; the child's exit status (0 when body returned true).
int run_with_address_space(uint64_t extra, const std::function<bool()>& body) {
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        const rlim_t limit = mapped_bytes() + extra;
        rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(3);
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::cerr << "child: " << e.what() << std::endl;
            _exit(2);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(MPSLimits, GHZAtTheStateVectorLimitNeedsOneStatesMemory) {
    if (test_support::kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
    if (test_support::kThreadSanitizer)
        GTEST_SKIP() << "the thread sanitizer reserves more address space than the limit allows";
    // 28 qubits, bond 2: the final amplitudes are 4 GiB. Before, writing them
    // out took a contracted copy and its intermediates beside them (more than
    // 8 GiB) and failed with a bare std::bad_alloc. Now they must fit in one
    // state's memory plus room for the threads' stacks and heaps.
    const size_t n = kMPSStateVectorQubitLimit;
    const uint64_t state = uint64_t(16) << n;
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    const int status = run_with_address_space(state + state / 4 + (uint64_t(1) << 30), [&] {
        MPSQVM vm;
        vm.run(p, 200, NoiseModel());
        const cvec& v = vm.result().state;
        const double h = std::sqrt(0.5);
        return v.size() == (size_t(1) << n) && std::abs(v.front() - h) < 1e-12 && std::abs(v.back() - h) < 1e-12 &&
               std::abs(v[1]) < 1e-12 && vm.result().counts.size() <= 2;
    });
    EXPECT_EQ(status, 0);
}
