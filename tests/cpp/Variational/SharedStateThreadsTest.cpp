// Circuits sharing one parameter array and template (copies do, by design)
// computed from several threads at once must give the serial results.
#include <gtest/gtest.h>

#include <omp.h>

#include <thread>
#include <vector>

#include "Core/Utilities/ParallelFor.h"
#include "Variational/VariationalQuantumCircuit.h"

using namespace Vantrel3;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4;

VariationalQuantumCircuit make_circuit() {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({3});
    vqc << H(0) << RX(0, vqc.Param({0})) << CNOT(0, 1) << RY(1, vqc.Param({1}) * vqc.Param({2}))
        << CRZ(1, 2, vqc.Param({2})) << RZ(0, vqc.Param({0}) + vqc.Param({1}));
    return vqc;
}

PauliOperator observable() { return PauliOperator({"Z0", "X1 Z2", "Y0 Y2"}, {0.7, -0.4, 0.25}); }

std::vector<double> values_of(int set) { return {0.3 + 0.1 * set, -0.8 + 0.05 * set, 1.1 - 0.2 * set}; }

struct Serial {
    std::vector<std::vector<double>> gradients;
    std::vector<double> expectations;
};

Serial serial_results(VariationalQuantumCircuit& vqc) {
    Serial s;
    for (int t = 0; t < kThreads; ++t) {
        const auto v = values_of(t);
        auto r = vqc.get_gradients_and_expectation(v.data(), observable(), ADJOINT_DIFF);
        s.gradients.push_back(r.gradients());
        s.expectations.push_back(r.expectation_val());
    }
    return s;
}

// Each thread t computes set t kRounds times on the circuit `pick(t)` hands it.
template <class Pick> void expect_serial_results(const Serial& serial, Pick pick) {
    std::vector<std::vector<std::vector<double>>> grads(kThreads);
    std::vector<std::vector<double>> exps(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            VariationalQuantumCircuit& vqc = pick(t);
            const auto v = values_of(t);
            for (int r = 0; r < kRounds; ++r) {
                auto both = vqc.get_gradients_and_expectation(v.data(), observable(), ADJOINT_DIFF);
                grads[t].push_back(both.gradients());
                exps[t].push_back(both.expectation_val());
                grads[t].push_back(vqc.get_gradients(v.data(), observable(), ADJOINT_DIFF).gradients());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const auto& g : grads[t]) EXPECT_EQ(g, serial.gradients[t]) << "thread " << t;
        for (double e : exps[t]) EXPECT_EQ(e, serial.expectations[t]) << "thread " << t;
    }
}

} // namespace

TEST(SharedStateThreads, CopiesSharingTheParameterArray) {
    VariationalQuantumCircuit vqc = make_circuit();
    const Serial serial = serial_results(vqc);
    std::vector<VariationalQuantumCircuit> copies(kThreads, vqc);
    ASSERT_EQ(copies[3].parameter(), vqc.parameter());
    expect_serial_results(serial, [&](int t) -> VariationalQuantumCircuit& { return copies[t]; });
}

TEST(SharedStateThreads, OneCircuitFromManyThreads) {
    VariationalQuantumCircuit vqc = make_circuit();
    const Serial serial = serial_results(vqc);
    expect_serial_results(serial, [&](int) -> VariationalQuantumCircuit& { return vqc; });
}

TEST(SharedStateThreads, ConcreteCircuitsFromCopies) {
    VariationalQuantumCircuit vqc = make_circuit();
    std::vector<std::string> serial;
    for (int t = 0; t < kThreads; ++t) {
        const auto v = values_of(t);
        std::vector<QCircuit> out;
        vqc.generate_qcircuit(v.data(), vqc.get_Param_dims(), out);
        serial.push_back(out.at(0).tarvikir());
    }
    std::vector<VariationalQuantumCircuit> copies(kThreads, vqc);
    std::vector<std::vector<std::string>> texts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto v = values_of(t);
            for (int r = 0; r < kRounds; ++r) {
                std::vector<QCircuit> out;
                copies[t].generate_qcircuit(v.data(), copies[t].get_Param_dims(), out);
                texts[t].push_back(out.at(0).tarvikir());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const auto& text : texts[t]) EXPECT_EQ(text, serial[t]);
}

// A gradient is the same bits whether or not the team pays for a region at
// the moment: the machine's load may decide where the work runs, never how it
// is rounded. (The sweep once sliced itself only when the team paid, and a
// small circuit's near-zero gradients changed in their last bits from call
// to call.)
TEST(SharedStateThreads, AGradientIsTheSameWhetherOrNotTheTeamPays) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    VariationalQuantumCircuit vqc = make_circuit();
    for (int set = 0; set < kThreads; ++set) {
        const auto v = values_of(set);
        const auto judged = vqc.get_gradients(v.data(), observable(), ADJOINT_DIFF).gradients();
        parallel::detail::always_team() = true;
        const auto on_team = vqc.get_gradients(v.data(), observable(), ADJOINT_DIFF).gradients();
        parallel::detail::always_team() = false;
        EXPECT_EQ(on_team, judged) << "set " << set;
    }
    omp_set_num_threads(saved);
}
