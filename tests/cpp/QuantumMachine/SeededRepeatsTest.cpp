// Seeded runs repeat bit for bit: with the library's engines seeded alike
// (one hook reaches them all), samples and counts are the same on every
// repeat, noisy ones included, and on every team where the state itself is
// the same, however the team's threads happen to take the work.
#include <gtest/gtest.h>
#include <omp.h>

#include "Core/Noise/QuantumError.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"
#include "TestPrograms.h"
#include "TestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Vantrel3;

namespace {

constexpr int kTeams[] = {1, 2, 3, 8};

// A team of `team` threads whose loops all go to the team (so its threads
// do share the work), for one scope.
class OnTeam {
public:
    explicit OnTeam(int team) : m_saved(omp_get_max_threads()) {
        omp_set_num_threads(team);
        parallel::detail::always_team() = true;
    }
    ~OnTeam() {
        parallel::detail::always_team() = false;
        omp_set_num_threads(m_saved);
    }
    OnTeam(const OnTeam&) = delete;
    OnTeam& operator=(const OnTeam&) = delete;

private:
    int m_saved;
};

// A chain entangled along its length and across it.
QCircuit chain_circuit(size_t n) {
    QCircuit p;
    for (size_t q = 0; q < n; ++q) p << RY(q, 0.3 + 0.21 * double(q));
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << RX(q, 0.5 + 0.13 * double(q));
    for (size_t q = 0; q + 1 < n; q += 2) p << CZ(q, q + 1);
    p << CNOT(0, n - 1) << H(n / 2);
    return p;
}

QProg measured(const QCircuit& c, size_t n) {
    QProg p(c);
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

using Counts = std::map<std::string, size_t>;

template <class Machine> Counts seeded_counts(const QProg& prog, size_t shots, const NoiseModel& model, uint64_t seed) {
    detail::seed_random_generator19937(seed);
    Machine vm;
    vm.run(prog, shots, model);
    const auto& c = vm.result().counts;
    return {c.begin(), c.end()};
}

NoiseModel depolarizing_on_cnot() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(0.05), GateType::CNOT);
    return m;
}

NoiseModel read_out_error() {
    NoiseModel m;
    m.add_all_qubit_read_out_error({{0.9, 0.1}, {0.15, 0.85}});
    return m;
}

} // namespace

// The chain's samples without collapse: the same chain sampled under the
// same seed gives the same samples, shot for shot, on every team, repeated.
TEST(SeededRepeats, MPSSamplesAreTheSameOnEveryTeam) {
    const size_t n = 10;
    QuantumState<QStateMPS> vm;
    vm.set_optimize_status(false);
    vm.m_state.restart(n);
    vm.process_circuit(chain_circuit(n));
    vm.m_state.run_waiting_steps();
    const std::vector<size_t> qubits{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<size_t> some{7, 2, 5}; // unmeasured sites before and between
    constexpr int kShots = 4000;
    std::vector<std::vector<size_t>> first_all, first_some;
    for (int team : kTeams) {
        OnTeam on(team);
        for (int repeat = 0; repeat < 3; ++repeat) {
            detail::seed_random_generator19937(test_seed(91));
            const auto all = vm.m_state.measure_all_noncollapsing(qubits, kShots);
            const auto part = vm.m_state.measure_all_noncollapsing(some, kShots);
            ASSERT_EQ(all.size(), size_t(kShots));
            if (first_all.empty()) {
                first_all = all;
                first_some = part;
                continue;
            }
            EXPECT_TRUE(all == first_all) << "team " << team << " repeat " << repeat;
            EXPECT_TRUE(part == first_some) << "team " << team << " repeat " << repeat;
        }
    }
    // Another seed gives other samples: the seed is what they follow.
    detail::seed_random_generator19937(test_seed(92));
    EXPECT_FALSE(vm.m_state.measure_all_noncollapsing(qubits, kShots) == first_all);
}

// Counts of whole runs, on every team and repeated: the MPS machine (which
// samples on its own, over the team) and the CPU machine without noise; then
// both machines under depolarizing noise on CNOT and under read-out errors,
// whose draws come from engines of their own that the seed reaches too.
TEST(SeededRepeats, CountsRepeatOnEveryTeamNoisyOnesIncluded) {
    const size_t n = 10, wide = 12;
    const QProg prog = measured(chain_circuit(n), n);
    const QProg wide_prog = measured(chain_circuit(wide), wide);
    struct Case {
        const char* name;
        std::function<Counts(uint64_t)> run;
    };
    const Case cases[] = {
        {"MPS, no noise", [&](uint64_t s) { return seeded_counts<MPSQVM>(prog, 5000, NoiseModel(), s); }},
        {"CPU, no noise", [&](uint64_t s) { return seeded_counts<CPUQVM<double>>(prog, 5000, NoiseModel(), s); }},
        {"CPU, depolarizing on CNOT",
         [&](uint64_t s) { return seeded_counts<CPUQVM<double>>(wide_prog, 500, depolarizing_on_cnot(), s); }},
        {"CPU, read-out error",
         [&](uint64_t s) { return seeded_counts<CPUQVM<double>>(wide_prog, 2000, read_out_error(), s); }},
        {"CPU float, read-out error",
         [&](uint64_t s) { return seeded_counts<CPUQVM<float>>(wide_prog, 2000, read_out_error(), s); }},
        {"MPS, depolarizing on CNOT",
         [&](uint64_t s) { return seeded_counts<MPSQVM>(wide_prog, 100, depolarizing_on_cnot(), s); }},
        {"MPS, read-out error", [&](uint64_t s) { return seeded_counts<MPSQVM>(wide_prog, 100, read_out_error(), s); }},
    };
    for (const auto& c : cases) {
        Counts first;
        for (int team : kTeams) {
            OnTeam on(team);
            for (int repeat = 0; repeat < 2; ++repeat) {
                const Counts counts = c.run(test_seed(93));
                if (first.empty()) {
                    first = counts;
                    continue;
                }
                EXPECT_TRUE(counts == first) << c.name << ": team " << team << " repeat " << repeat;
            }
        }
        EXPECT_FALSE(c.run(test_seed(94)) == first) << c.name << ": another seed, the same counts";
    }
}

// The seed hook reaches every engine: each one repeats its draws after it,
// and the engines do not draw one another's numbers.
TEST(SeededRepeats, OneHookSeedsEveryEngine) {
    const RandomEngine engines[] = {RandomEngine::General, RandomEngine::ReadOut, RandomEngine::PauliError};
    auto draws = [&](uint64_t seed) {
        detail::seed_random_generator19937(seed);
        std::vector<uint64_t> out;
        for (RandomEngine e : engines)
            for (int i = 0; i < 4; ++i) out.push_back(with_random_engine(e, [](std::mt19937_64& g) { return g(); }));
        return out;
    };
    const std::vector<uint64_t> a = draws(5), b = draws(5), c = draws(6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Three engines, three different sequences.
    EXPECT_NE(std::vector<uint64_t>(a.begin(), a.begin() + 4), std::vector<uint64_t>(a.begin() + 4, a.begin() + 8));
    EXPECT_NE(std::vector<uint64_t>(a.begin() + 4, a.begin() + 8), std::vector<uint64_t>(a.begin() + 8, a.end()));
    // A run seeds its streams with the next output of each engine, each
    // stream from the engine of its role.
    detail::seed_random_generator19937(5);
    RunStreams streams = RunStreams::from_process_engines();
    const uint64_t firsts[] = {a[0], a[4], a[8]};
    for (size_t k = 0; k < 3; ++k) {
        SampleStream expected(firsts[k]);
        EXPECT_EQ(streams.of(engines[k])(), expected()) << k;
    }
    std::vector<double> even{1.0, 1.0};
    detail::seed_random_generator19937(5);
    EXPECT_EQ(detail::draw_discrete(even, detail::random_engine_unlocked(RandomEngine::PauliError)),
              unit_interval(a[8]) <= 0.5 ? 0u : 1u);
}

// Streams for blocks of work: the same seed gives the same sequence, streams
// of neighbouring seeds share no prefix, and draws spread evenly over [0, 1).
TEST(SeededRepeats, SampleStreams) {
    SampleStream a(1), b(1), c(2);
    std::vector<uint64_t> xa, xb, xc;
    for (int i = 0; i < 64; ++i) {
        xa.push_back(a());
        xb.push_back(b());
        xc.push_back(c());
    }
    EXPECT_EQ(xa, xb);
    for (int i = 0; i < 64; ++i) EXPECT_NE(xa[i], xc[i]) << i;
    // Sixteen bins of 16000 draws, each bin Binomial(16000, 1/16).
    SampleStream s(test_seed(3));
    const size_t draws = 16000;
    std::vector<size_t> bins(16, 0);
    for (size_t i = 0; i < draws; ++i) {
        const double u = s.uniform();
        ASSERT_TRUE(u >= 0.0 && u < 1.0) << u;
        ++bins[size_t(u * 16)];
    }
    std::map<size_t, size_t> counts;
    std::map<size_t, double> probs;
    for (size_t k = 0; k < 16; ++k) {
        counts[k] = bins[k];
        probs[k] = 1.0 / 16;
    }
    EXPECT_EQ(counts_misfit(counts, probs, draws, kSamplingFalseAlarm), "");
    // Seeds of streams come from the general engine, in order.
    detail::seed_random_generator19937(7);
    const std::vector<uint64_t> seeds = draw_stream_seeds(3);
    detail::seed_random_generator19937(7);
    for (uint64_t seed : seeds) EXPECT_EQ(seed, detail::random_engine_unlocked()());
}

// A run reaches each process engine once, at its start, to seed its own
// streams; every draw after that (collapse, Kraus branch, Pauli error,
// read-out error, samples) comes from the streams it hands down. A kernel
// that drew from a process engine inside the run would show here as a
// second use of that engine, on every road a run can take.
TEST(SeededRepeats, ARunReachesTheProcessEnginesOnlyToSeedItsStreams) {
    const size_t n = 6, wide = 12;
    const QProg final_measures = measured(chain_circuit(n), n);
    const QProg wide_final = measured(chain_circuit(wide), wide);
    // A measurement with gates after it: every shot walks and collapses.
    QProg mid = measured(chain_circuit(n), n);
    mid << H(0) << CNOT(0, 1) << QMeasure(1, 1);
    QProg branching;
    branching << H(0) << QMeasure(0, 0)
              << testing_programs::make_qif({{CBitConditionExpression({0}), QProg() << X(1) << H(2)}}) << QMeasure(1, 1) << QMeasure(2, 2);
    NoiseModel damping;
    damping.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::CNOT);
    NoiseModel everything = depolarizing_on_cnot();
    everything.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::RY);
    everything.add_all_qubit_read_out_error({{0.9, 0.1}, {0.15, 0.85}});
    NoiseModel pauli_and_read_out = depolarizing_on_cnot();
    pauli_and_read_out.add_all_qubit_read_out_error({{0.9, 0.1}, {0.15, 0.85}});

    struct Case {
        const char* name;
        std::function<Counts()> run;
    };
    auto on = []<class Machine>(std::type_identity<Machine>, const QProg& p, size_t shots, const NoiseModel& m) {
        return std::function<Counts()>([p, shots, m] {
            Machine machine;
            machine.run(p, shots, m);
            const auto& c = machine.result().counts;
            return Counts(c.begin(), c.end());
        });
    };
    const Case cases[] = {
        {"CPU, sampled", on(std::type_identity<CPUQVM<double>>(), final_measures, 2000, NoiseModel())},
        {"CPU, fused and sampled with read-out errors", on(std::type_identity<CPUQVM<double>>(), wide_final, 2000, read_out_error())},
        {"CPU, collapsing every shot", on(std::type_identity<CPUQVM<double>>(), mid, 300, read_out_error())},
        {"CPU, branching on a measured bit", on(std::type_identity<CPUQVM<double>>(), branching, 300, NoiseModel())},
        {"CPU, Kraus branches", on(std::type_identity<CPUQVM<double>>(), final_measures, 300, damping)},
        {"CPU, Pauli errors grouped", on(std::type_identity<CPUQVM<double>>(), final_measures, 300, pauli_and_read_out)},
        {"CPU, every kind of error", on(std::type_identity<CPUQVM<double>>(), mid, 300, everything)},
        {"CPU float, every kind of error", on(std::type_identity<CPUQVM<float>>(), mid, 300, everything)},
        {"MPS, sampled", on(std::type_identity<MPSQVM>(), final_measures, 2000, NoiseModel())},
        {"MPS, every kind of error", on(std::type_identity<MPSQVM>(), mid, 100, everything)},
    };
    const RandomEngine engines[] = {RandomEngine::General, RandomEngine::ReadOut, RandomEngine::PauliError};
    for (const auto& c : cases) {
        detail::seed_random_generator19937(test_seed(95));
        uint64_t before[3];
        for (size_t k = 0; k < 3; ++k) before[k] = detail::process_engine_uses(engines[k]);
        const Counts first = c.run();
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(detail::process_engine_uses(engines[k]) - before[k], 1u) << c.name << ": engine " << k;
        // The next run seeds new streams: it draws other shots.
        EXPECT_FALSE(c.run() == first) << c.name << ": two runs drew the same shots";
        // The same engines' state again: the same shots.
        detail::seed_random_generator19937(test_seed(95));
        EXPECT_TRUE(c.run() == first) << c.name;
    }
}
