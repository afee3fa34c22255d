// Runs of the CPU machine repeat bit for bit at one team size: the same
// final state, counts (the engine seeded alike), probability lists and
// dictionaries and back-end probability tables, whether the pool lets all of
// the team work or fewer threads, and whether the loops go to the team or
// stay on the calling thread. Across team sizes, runs that take the same
// road (prepared or as written) give the same bits as well; the road itself
// follows the team, and the two roads agree within the tolerance the README
// states (one epsilon per gate in the 2-norm of the state, plus 1e-13 per
// gate on three to five qubits, which the transpile step unrolls).
#include <gtest/gtest.h>
#include <omp.h>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"

#include <Eigen/QR>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Vantrel3;

namespace {

// Where a region's loops run.
enum class Loops {
    Weighed,  // as in use: the running cost means decide
    OnTeam,   // every loop above its threshold on the team
    Alone,    // a team that costs far more than any loop: every loop on the caller
};

const char* name_of(Loops l) { return l == Loops::Weighed ? "weighed" : l == Loops::OnTeam ? "on team" : "alone"; }

// A team of `team` threads of which the pool lets `working` work (0: as the
// pool decides), with the loops sent where `loops` says, for one scope.
class TeamSetting {
public:
    TeamSetting(int team, int working, Loops loops)
        : m_saved_overhead(parallel::detail::team_price().overhead_ns.load()),
          m_saved_since(parallel::detail::team_price().serial_since_probe_ns.load()) {
        omp_set_num_threads(team);
        parallel::detail::reset_team_watch(working);
        parallel::detail::always_team() = loops == Loops::OnTeam;
        if (loops == Loops::Alone) {
            parallel::detail::team_price().overhead_ns = 1e15;
            parallel::detail::team_price().serial_since_probe_ns = 0.0;
        }
    }
    ~TeamSetting() {
        parallel::detail::team_price().overhead_ns = m_saved_overhead;
        parallel::detail::team_price().serial_since_probe_ns = m_saved_since;
        parallel::detail::always_team() = false;
        parallel::detail::reset_team_watch();
        omp_set_num_threads(m_team_before);
    }
    TeamSetting(const TeamSetting&) = delete;
    TeamSetting& operator=(const TeamSetting&) = delete;

private:
    int m_team_before = omp_get_max_threads();
    double m_saved_overhead, m_saved_since;
};

Eigen::MatrixXcd random_unitary(size_t k, std::mt19937& rng) {
    std::normal_distribution<double> g;
    const Eigen::Index d = Eigen::Index(1) << k;
    Eigen::MatrixXcd a(d, d);
    for (Eigen::Index r = 0; r < d; ++r)
        for (Eigen::Index c = 0; c < d; ++c) a(r, c) = {g(rng), g(rng)};
    return Eigen::HouseholderQR<Eigen::MatrixXcd>(a).householderQ();
}

// Random gates of every shape the road meets: rotations, CNOT, CZ, SWAP, CP,
// a controlled rotation, pairs of two-qubit gates on one pair (blocks the
// transpile step rewrites through the two-qubit decomposition), two-qubit
// ORACLEs and `wide` three-qubit ORACLEs (unrolled by the transpile step).
// `measure_all` ends the program with a measurement of every qubit: a run
// with two or more measurements that the transpile step would reorder is
// always prepared, on any team.
QProg random_program(size_t n, size_t gates, size_t wide, unsigned seed, bool measure_all) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    auto pick = [&](size_t k) {
        std::vector<size_t> qs;
        while (qs.size() < k) {
            const size_t q = rng() % n;
            if (std::find(qs.begin(), qs.end(), q) == qs.end()) qs.push_back(q);
        }
        return qs;
    };
    QProg p;
    for (size_t q = 0; q < n; ++q) p << H(q);
    for (size_t i = 0; i < gates; ++i) {
        if (wide > 0 && i % (gates / wide) == gates / wide - 1) {
            p << QOracle(pick(3), random_unitary(3, rng));
            continue;
        }
        const std::vector<size_t> q = pick(2);
        switch (rng() % 10) {
        case 0: p << RX(q[0], angle(rng)); break;
        case 1: p << RY(q[0], angle(rng)); break;
        case 2: p << U3(q[0], angle(rng), angle(rng), angle(rng)); break;
        case 3: p << CNOT(q[0], q[1]); break;
        case 4: p << CZ(q[0], q[1]); break;
        case 5: p << SWAP(q[0], q[1]); break;
        case 6: p << QGate(GateType::CP, {q[0], q[1]}, {angle(rng)}); break;
        case 7: {
            QGate g = RY(q[0], angle(rng));
            g.m_control_qubits = {q[1]};
            p << g;
            break;
        }
        case 8: p << CNOT(q[0], q[1]) << RZ(q[1], angle(rng)) << CZ(q[0], q[1]); break;
        default: p << QOracle(q, random_unitary(2, rng)); break;
        }
    }
    if (measure_all)
        for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

// Everything a run gives, and the back-end tables of its final state over
// lists that take each way of filling a table: few entries, entries split by
// the high listed qubits, every qubit, an empty list and an unsorted one.
struct Outcome {
    std::vector<std::complex<double>> state;
    std::map<std::string, size_t> counts;
    std::vector<double> prob_list;
    std::map<std::string, double> prob_dict;
    std::vector<std::vector<double>> tables;
};

std::vector<std::vector<size_t>> table_lists(size_t n) {
    std::vector<size_t> low, all;
    for (size_t q = 0; q < 12; ++q) low.push_back(q);
    for (size_t q = 0; q < n; ++q) all.push_back(q);
    return {low, {1, 7, n - 1}, all, {}, {5, 2, 9}, {0}};
}

void fill_tables(Outcome& out, size_t n) {
    QStateCPU<double> st;
    st.init_state(n, out.state);
    for (std::vector<size_t> qs : table_lists(n)) {
        std::vector<double> t;
        st.pmeasure(qs, t);
        out.tables.push_back(std::move(t));
    }
}

struct Machine : QuantumState<QStateCPU<double>> {
    QResult& run(const QProg& prog, size_t shots, RunPreparation prep) {
        run_program(*this, prog, shots, NoiseModel(), prep);
        return m_result;
    }
};

constexpr uint64_t kDrawSeed = 4242;

// A run as the machine's users make it (the road chosen by the team).
Outcome run_public(const QProg& prog, size_t n, size_t shots) {
    detail::seed_random_generator19937(kDrawSeed);
    CPUQVM<double> vm;
    vm.run(prog, shots, NoiseModel());
    Outcome out;
    QResult& r = vm.result();
    out.state = r.state;
    out.counts.insert(r.counts.begin(), r.counts.end());
    out.prob_list = r.get_prob_list({});
    out.prob_dict = r.get_prob_dict({});
    fill_tables(out, n);
    return out;
}

// A run on a given road (a program that measures every qubit is prepared).
Outcome run_on(const QProg& prog, size_t n, size_t shots, RunPreparation prep) {
    detail::seed_random_generator19937(kDrawSeed);
    Machine vm;
    QResult& r = vm.run(prog, shots, prep);
    Outcome out;
    out.state = r.state;
    out.counts.insert(r.counts.begin(), r.counts.end());
    out.prob_list = QResult::prob_list_of_state(r.state, {}, "test");
    fill_tables(out, n);
    return out;
}

template <class V> bool same_bits(const std::vector<V>& a, const std::vector<V>& b) {
    // Empty vectors may hold no storage at all, and memcmp takes no null pointer.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(V)) == 0);
}

// Bit-for-bit equality of two outcomes; `what` names the second one.
void expect_same_bits(const Outcome& want, const Outcome& got, const std::string& what) {
    EXPECT_TRUE(same_bits(want.state, got.state)) << what << ": final state";
    EXPECT_EQ(want.counts, got.counts) << what << ": counts";
    EXPECT_TRUE(same_bits(want.prob_list, got.prob_list)) << what << ": probability list";
    std::vector<std::string> keys_want, keys_got;
    std::vector<double> values_want, values_got;
    for (const auto& [key, p] : want.prob_dict) keys_want.push_back(key), values_want.push_back(p);
    for (const auto& [key, p] : got.prob_dict) keys_got.push_back(key), values_got.push_back(p);
    EXPECT_EQ(keys_want, keys_got) << what << ": probability dictionary";
    EXPECT_TRUE(same_bits(values_want, values_got)) << what << ": probability dictionary";
    ASSERT_EQ(want.tables.size(), got.tables.size());
    for (size_t t = 0; t < want.tables.size(); ++t)
        EXPECT_TRUE(same_bits(want.tables[t], got.tables[t])) << what << ": table " << t;
}

// The README's tolerance between the two roads, in the 2-norm of the state.
double road_tolerance(size_t gates, size_t wide) {
    return double(gates) * std::numeric_limits<double>::epsilon() + double(wide) * 1e-13;
}

double distance(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::norm(a[i] - b[i]);
    return std::sqrt(sum);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kQubits = 13;  // same shapes, a smaller state under the sanitizers
#else
constexpr size_t kQubits = 16;
#endif
constexpr size_t kGates = 120, kWide = 4;

} // namespace

// One run repeated at one team, with the pool letting every thread of the
// team work or fewer, and with the loops on the team, weighed or all on the
// calling thread: every result is the same bits. Three threads cut the loops
// off powers of two, eight on them; both roads, and the machine's own choice,
// with ORACLEs on three qubits that the transpile step unrolls.
TEST(RepeatableRuns, RepeatsAtOneTeamAreBitIdentical) {
    detail::clear_weyl_decomposition_seed();  // the machine's own draws, not a test's
    const size_t n = kQubits;
    const QProg measured = random_program(n, kGates, kWide, 11, true);
    const QProg plain = random_program(n, kGates, kWide, 12, false);
    struct Variant {
        int working;
        Loops loops;
    };
    const Variant variants[] = {{0, Loops::Weighed}, {0, Loops::OnTeam}, {1, Loops::OnTeam},
                                {2, Loops::OnTeam},  {0, Loops::Alone},  {3, Loops::Weighed}};
    for (int team : {3, 8}) {
        Outcome first_prepared, first_written, first_public;
        {
            TeamSetting setting(team, 0, Loops::OnTeam);
            first_prepared = run_on(measured, n, 200, RunPreparation::TranspileAndFuse);
            first_written = run_on(plain, n, 1, RunPreparation::AsWritten);
            first_public = run_public(plain, n, 1);
        }
        for (int repeat = 0; repeat < 2; ++repeat)
            for (const Variant& v : variants) {
                const std::string what = "team " + std::to_string(team) + ", working " + std::to_string(v.working) +
                                         ", loops " + name_of(v.loops) + ", repeat " + std::to_string(repeat);
                TeamSetting setting(team, v.working, v.loops);
                expect_same_bits(first_prepared, run_on(measured, n, 200, RunPreparation::TranspileAndFuse),
                                 what + ", prepared");
                expect_same_bits(first_written, run_on(plain, n, 1, RunPreparation::AsWritten), what + ", as written");
                expect_same_bits(first_public, run_public(plain, n, 1), what + ", machine's road");
            }
    }
}

// Across teams 1, 2, 3 and 8: a road gives the same bits on every team, on
// the AVX2 kernels and on the portable ones (and so do back-end tables of
// one state). The two roads of one program agree within the stated
// tolerance; the machine's own choice of road follows the team, and
// whichever it takes, states agree within that tolerance and probabilities
// within twice it.
TEST(RepeatableRuns, TeamsAgreeOnARoadAndWithinTheToleranceAcrossRoads) {
    detail::clear_weyl_decomposition_seed();
    const size_t n = kQubits;
    const QProg measured = random_program(n, kGates, kWide, 21, true);
    const QProg plain = random_program(n, kGates, kWide, 22, false);
    const double tolerance = road_tolerance(plain.gate_operations(false).size(), kWide);
    std::vector<bool> portable_flags = {true};
    if (is_supported_avx2()) portable_flags.push_back(false);
    for (bool portable : portable_flags) {
        detail::force_portable_kernels(portable);
        const std::string path = portable ? "portable" : "avx2";
        std::vector<Outcome> prepared, written, chosen;
        for (int team : {1, 2, 3, 8}) {
            TeamSetting setting(team, 0, Loops::OnTeam);
            prepared.push_back(run_on(measured, n, 200, RunPreparation::TranspileAndFuse));
            written.push_back(run_on(measured, n, 200, RunPreparation::AsWritten));
            chosen.push_back(run_public(plain, n, 1));
        }
        const double roads = distance(prepared[0].state, written[0].state);
        EXPECT_GT(roads, 0.0) << path << ": the roads round differently, or this test compares one road with itself";
        EXPECT_LE(roads, road_tolerance(measured.gate_operations(false).size(), kWide)) << path;
        for (size_t t = 1; t < chosen.size(); ++t) {
            const std::string what = path + ", team " + std::to_string(t == 3 ? 8 : t + 1);
            expect_same_bits(prepared[0], prepared[t], what + ", prepared");
            expect_same_bits(written[0], written[t], what + ", as written");
            EXPECT_LE(distance(chosen[0].state, chosen[t].state), tolerance) << what;
            ASSERT_EQ(chosen[0].prob_list.size(), chosen[t].prob_list.size());
            for (size_t i = 0; i < chosen[t].prob_list.size(); ++i)
                ASSERT_LE(std::abs(chosen[0].prob_list[i] - chosen[t].prob_list[i]), 2 * tolerance)
                    << what << ", outcome " << i;
        }
    }
    detail::force_portable_kernels(false);
}
