// Fusion by cost on the machine's road: fused programs run to the same state
// as written (every gate kind, controls, daggers, measurements mid-way), the
// blocks it builds are the ones the cost table asks for, and the table reads
// back what it prints.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/QuantumMachine/QVMRun.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"
#include "TestSupport.h"
#include "QuantumMachine/BlockRoad.h"

#include <Eigen/QR>
#include <omp.h>

#include <atomic>
#include <limits>
#include <numeric>
#include <random>

using Vantrel3::test_support::fuse_program_for_run;

using namespace Vantrel3;

namespace {

struct Machine : QuantumState<QStateCPU<double>> {
    QResult& run(QProg prog, size_t shots, RunPreparation prep) {
        run_program(*this, std::move(prog), shots, NoiseModel(), prep);
        return m_result;
    }
};

// The states here are small: one thread keeps the comparisons quick on a
// busy machine (the kernels' threaded paths have tests of their own).
struct OneThread {
    int before = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(before); }
};

// A team of `size` threads whose regions always go to the pool, for a scope.
struct PooledTeam {
    int before = omp_get_max_threads();
    explicit PooledTeam(int size) {
        omp_set_num_threads(size);
        parallel::detail::always_team() = true;
    }
    ~PooledTeam() {
        parallel::detail::always_team() = false;
        omp_set_num_threads(before);
    }
};

// A QFT without its swaps, and eight layers of U3 on every qubit and CZ brickwork.
QProg qft_program(size_t n) {
    QProg qft;
    for (size_t i = 0; i < n; ++i) {
        qft << H(i);
        for (size_t j = i + 1; j < n; ++j) qft << QGate(GateType::CP, {j, i}, {M_PI / double(size_t(1) << (j - i))});
    }
    return qft;
}
QProg brickwork_layers(size_t n) {
    QProg layers;
    for (int l = 0; l < 8; ++l) {
        for (size_t q = 0; q < n; ++q) layers << U3(q, 0.1 * double(q + 1), 0.2 * l, 0.3);
        for (size_t q = size_t(l % 2); q + 1 < n; q += 2) layers << CZ(q, q + 1);
    }
    return layers;
}

Eigen::MatrixXcd random_unitary(size_t k, std::mt19937& rng) {
    std::normal_distribution<double> g;
    const Eigen::Index d = Eigen::Index(1) << k;
    Eigen::MatrixXcd a(d, d);
    for (Eigen::Index r = 0; r < d; ++r)
        for (Eigen::Index c = 0; c < d; ++c) a(r, c) = {g(rng), g(rng)};
    return Eigen::HouseholderQR<Eigen::MatrixXcd>(a).householderQ();
}

// Every kind with a matrix of its own, on random distinct qubits, with
// random daggers and (for some) extra controls; ORACLEs dense and diagonal;
// barriers; measurements mid-way when asked.
QProg random_program(size_t n, size_t gates, unsigned seed, bool measurements, bool projectors) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<const GateKindInfo*> kinds;
    for (const auto& info : gate_table()) {
        if (info.targets <= 0 || info.matrix == nullptr || info.has(kControlledForm) || info.has(kDirective) ||
            info.kernel == GateKernel::NoKernel || info.name.empty() || info.kernel == GateKernel::Identity)
            continue;
        const GateType t = info.kind;
        if (!projectors && (t == GateType::P0 || t == GateType::P1 || t == GateType::P00 || t == GateType::P11)) continue;
        kinds.push_back(&info);
    }
    QProg p;
    size_t cbit = 0;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t i = 0; i < gates; ++i) {
        std::shuffle(order.begin(), order.end(), rng);
        const unsigned pick = rng() % (kinds.size() + 4);
        QGate g;
        size_t used = 0;
        if (pick < kinds.size()) {
            const GateKindInfo& info = *kinds[pick];
            used = size_t(info.targets);
            std::vector<double> params;
            for (int j = 0; j < std::max<int>(info.parameters, 0); ++j) params.push_back(angle(rng));
            g = QGate(info.kind, std::vector<size_t>(order.begin(), order.begin() + used), params);
        } else if (pick == kinds.size()) {
            used = 1 + rng() % 3;
            g = QOracle(std::vector<size_t>(order.begin(), order.begin() + used), random_unitary(used, rng));
        } else if (pick == kinds.size() + 1) {
            used = 2 + rng() % 2;
            Eigen::MatrixXcd d = Eigen::MatrixXcd::Zero(1 << used, 1 << used);
            for (Eigen::Index j = 0; j < d.rows(); ++j) d(j, j) = std::polar(1.0, angle(rng));
            g = QOracle(std::vector<size_t>(order.begin(), order.begin() + used), d);
        } else if (pick == kinds.size() + 2) {
            p << QGate(GateType::BARRIER, {order[0], order[1]}, {});
            continue;
        } else {
            // A run of controlled phases on one qubit, as in the QFT.
            for (size_t j = 1; j < std::min<size_t>(6, n); ++j) p << QGate(GateType::CP, {order[j], order[0]}, {angle(rng)});
            continue;
        }
        if (rng() % 3 == 0) g.set_dagger(true);
        if (rng() % 5 == 0) {
            const size_t extra = 1 + rng() % 2;
            if (used + extra <= n) g.m_control_qubits.assign(order.begin() + used, order.begin() + used + extra);
        }
        p << g;
        if (measurements && i % 25 == 24) p << QMeasure(order[n - 1], cbit++);
    }
    return p;
}

double max_diff(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b) {
    EXPECT_EQ(a.size(), b.size());
    double d = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Tables that drive the fuser to every kind of block: the compiled one, one
// where wide dense blocks look cheap, one where only diagonals fuse.
std::vector<std::pair<const char*, FusionCosts>> tables() {
    FusionCosts eager = FusionCosts::defaults();
    for (size_t k = 1; k < eager.dense.size(); ++k) eager.dense[k] = 0.1 * double(k);
    eager.max_dense_qubits = 5;
    eager.max_diagonal_qubits = 8;
    FusionCosts diagonal_only = FusionCosts::defaults();
    for (size_t k = 1; k < diagonal_only.dense.size(); ++k) diagonal_only.dense[k] = 100;
    return {{"defaults", FusionCosts::defaults()}, {"eager", eager}, {"diagonal only", diagonal_only}};
}

TEST(CostFusion, RandomProgramsOfEveryKindRunAsWritten) {
    OneThread one;
    for (size_t n : {11, 12, 13, 14}) {
        for (const auto& [name, costs] : tables()) {
            const QProg p = random_program(n, 160, unsigned(n * 7), true, false);
            const QProg fused = fuse_operations_by_cost(p, costs);
            EXPECT_LT(fused.gate_operations(false).size(), p.gate_operations(false).size()) << n << " " << name;
            // Measurements keep their order, and each sees the same marginal,
            // so one seed draws the same outcomes on both roads.
            Machine a, b;
            detail::seed_random_generator19937(n);
            const QResult ra = a.run(p, 1, RunPreparation::AsWritten);
            detail::seed_random_generator19937(n);
            const QResult rb = b.run(fused, 1, RunPreparation::AsWritten);
            EXPECT_LT(max_diff(ra.state, rb.state), 1e-12) << n << " " << name;
            EXPECT_EQ(ra.cbit_values, rb.cbit_values) << n << " " << name;
        }
    }
}

// The fused steps walked on a state of n qubits from |0...0>, measurements
// drawn from `seed`.
template <class M, class W> std::vector<std::complex<double>> walk_from_zero(M& vm, const W& walkable, size_t n, uint64_t seed) {
    vm.reset_traversal();
    vm.set_optimize_status(false);
    vm.m_result.cbit_values.clear();
    vm.m_state.restart(n);
    detail::seed_random_generator19937(seed);
    detail::walk(vm, walkable);
    return vm.m_state.get_state_vector();
}

TEST(CostFusion, FusedStepsRunToTheStateOfTheProgramAsWritten) {
    // Small and large programs, every gate kind, projectors or mid-way
    // measurements (not both: a measurement renormalising a state that
    // projectors nearly emptied magnifies rounding): the steps the fuser
    // prepares give the state of the program as written, and exactly the
    // state of the same choice read as a program of ORACLE blocks (the form
    // runs took before the steps), in both precisions.
    OneThread one;
    // The sanitizer build runs unoptimised: it stops at 12 qubits, which still
    // holds the widest blocks of every table (dense 5, diagonal 8) and both
    // kinds of program.
#if defined(__SANITIZE_ADDRESS__)
    const size_t widest = 12;
#else
    const size_t widest = 16;
#endif
    for (size_t n = 4; n <= widest; n += 2) {
        const QProg p = random_program(n, 12 * n, unsigned(n * 13), n % 4 != 0, n % 4 == 0);
        for (const auto& [name, costs] : tables()) {
            FusedProgram<double> steps;
            ASSERT_TRUE(fuse_operations_by_cost(p, costs, steps)) << n << " " << name;
            EXPECT_LT(steps.steps.size(), p.gate_operations(false).size()) << n << " " << name;
            const QProg view = fuse_operations_by_cost(p, costs);
            Machine a, b, c;
            const auto written = walk_from_zero(a, p, n, n);
            const auto fused = walk_from_zero(b, steps, n, n);
            const auto as_view = walk_from_zero(c, view, n, n);
            EXPECT_LT(max_diff(written, fused), 1e-12) << n << " " << name;
            EXPECT_EQ(max_diff(as_view, fused), 0.0) << n << " " << name;
            EXPECT_EQ(a.m_result.cbit_values, b.m_result.cbit_values) << n << " " << name;
            struct FloatMachine : QuantumState<QStateCPU<float>> {};
            FloatMachine fa, fb;
            EXPECT_EQ(max_diff(walk_from_zero(fa, view, n, n), walk_from_zero(fb, in_precision<float>(std::move(steps)), n, n)),
                      0.0)
                << n << " " << name;
        }
        // The machine's road (transpile step, the cheaper candidate).
        QProg road = p;
        FusedProgram<double> steps;
        ASSERT_TRUE(fuse_program_by_cost_for_run(road, steps)) << n;
        Machine a, b;
        EXPECT_LT(max_diff(walk_from_zero(a, p, n, n), walk_from_zero(b, steps, n, n)), 1e-12) << n;
    }
}

TEST(CostFusion, RunsCountAsTheFusedProgramRunAsWritten) {
    // Every road of a run over fused steps draws what the same run over the
    // fused program as written draws: sampling from one state, one walk per
    // shot, read-out errors sampled per shot from one state, and walked.
    OneThread one;
    NoiseModel read_out;
    read_out.add_all_qubit_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    // Every road is taken from 11 qubits on (the run fuses above 10); the
    // sanitizer build, unoptimised, walks the per-shot roads there only.
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<size_t> sizes{11};
#else
    const std::vector<size_t> sizes{11, 13};
#endif
    for (size_t n : sizes) {
        QProg final_measures = random_program(n, 120, unsigned(n), false, false);
        for (size_t q = 0; q < 4; ++q) final_measures << QMeasure(q, q);
        const QProg mid_measures = random_program(n, 120, unsigned(n + 1), true, false);
        const QProg& final_ref = final_measures;
        for (const QProg* p : {&final_ref, &mid_measures}) {
            for (const NoiseModel& model : {NoiseModel(), read_out}) {
                const QProg view = fuse_program_by_cost_for_run(*p);
                Machine a, b;
                detail::seed_random_generator19937(5);
                detail::random_engine_unlocked(RandomEngine::ReadOut).seed(6);
                run_program(a, *p, 300, model, RunPreparation::TranspileAndFuse);
                detail::seed_random_generator19937(5);
                detail::random_engine_unlocked(RandomEngine::ReadOut).seed(6);
                run_program(b, view, 300, model, RunPreparation::AsWritten);
                const bool noisy = model.is_enabled();
                EXPECT_EQ(a.m_result.counts, b.m_result.counts) << n << " " << noisy;
                EXPECT_EQ(a.m_result.shots, 300u) << n << " " << noisy;
                EXPECT_LT(max_diff(a.m_result.state, b.m_result.state), 1e-12) << n << " " << noisy;
            }
        }
    }
}

TEST(CostFusion, FloatStatesRunFusedProgramsToo) {
    // Single precision takes the same fused gates (the diagonal pass in float).
    OneThread one;
    struct FloatMachine : QuantumState<QStateCPU<float>> {
        QResult& run(QProg prog, RunPreparation prep) {
            run_program(*this, std::move(prog), 1, NoiseModel(), prep);
            return m_result;
        }
    };
    const QProg p = random_program(12, 160, 3, false, false);
    FloatMachine a, b;
    EXPECT_LT(max_diff(a.run(p, RunPreparation::AsWritten).state, b.run(p, RunPreparation::TranspileAndFuse).state), 2e-5);
}

TEST(CostFusion, MachineRoadGivesTheUnfusedStateWithProjectorsAndWideGates) {
    OneThread one;
    for (size_t n : {11, 13}) {
        std::mt19937 rng{unsigned(n)};
        QProg p = random_program(n, 200, unsigned(n), false, true);
        p << QGate(GateType::TOFFOLI, {0, 5, 9}, {}) << QOracle({0, 1, 2, 3, 4, 5, 6}, random_unitary(7, rng));
        Machine a, b;
        const QResult ra = a.run(p, 1, RunPreparation::AsWritten);
        const QResult rb = b.run(p, 1, RunPreparation::TranspileAndFuse);
        EXPECT_LT(max_diff(ra.state, rb.state), 1e-12) << n;
    }
}

size_t count_kernel(const std::vector<QGate>& gates, GateKernel kernel, size_t qubits) {
    size_t c = 0;
    for (const auto& g : gates) {
        PreparedGate<double> p;
        prepare_gate(g, g.is_dagger(), {}, qubits, p);
        c += p.kernel == kernel;
    }
    return c;
}

TEST(CostFusion, PhasesFuseIntoDiagonalsAndDenseBlocksOnlyWherePaid) {
    const size_t n = 12;
    // QFT, where controlled phases are cheap and wide dense blocks dear (the
    // dense kernels of before their register tiles): the phases must not be
    // wrapped into wide dense blocks.
    QProg qft;
    for (size_t i = 0; i < n; ++i) {
        qft << H(i);
        for (size_t j = i + 1; j < n; ++j) qft << QGate(GateType::CP, {j, i}, {M_PI / double(size_t(1) << (j - i))});
    }
    FusionCosts dear = FusionCosts::defaults();
    dear.kernel[size_t(GateKernel::ControlledPhase)] = 0.33;
    dear.dense = {0, 1.0, 1.1, 1.6, 3.6, 10, 30};
    for (size_t k = 2; k < dear.diagonal.size(); ++k) dear.diagonal[k] = 1.0;
    const auto fused = fuse_operations_by_cost(qft, dear).gate_operations(false);
    EXPECT_GT(count_kernel(fused, GateKernel::DiagonalBlock, n), n / 2);
    for (const auto& g : fused)
        if (g.gate_type() == GateType::ORACLE && g.m_target_qubits.size() > 3) {
            PreparedGate<double> pg;
            prepare_gate(g, false, {}, n, pg);
            EXPECT_EQ(pg.kernel, GateKernel::DiagonalBlock) << g.m_target_qubits.size();
        }
    EXPECT_LT(fused.size(), qft.gate_operations(false).size() / 2);

    // Gates on qubits a block already spans go into its matrix.
    QProg pair;
    pair << U3(0, 0.1, 0.2, 0.3) << U3(1, 0.4, 0.5, 0.6) << CNOT(0, 1) << RZ(0, 0.7) << CZ(1, 0) << RY(1, 0.3).dagger()
         << SWAP(0, 1);
    const auto merged = fuse_operations_by_cost(pair, FusionCosts::defaults()).gate_operations(false);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].m_target_qubits, (std::vector<size_t>{0, 1}));

    // Where no block pays, the gates stay as written (a lone CZ ladder).
    QProg ladder;
    for (size_t q = 0; q + 1 < n; q += 2) ladder << CZ(q, q + 1);
    EXPECT_EQ(fuse_operations_by_cost(ladder, FusionCosts::defaults()).tarvikir(), ladder.tarvikir());
}

TEST(CostFusion, MachineRoadTakesTheCheaperOfOwnBlocksAndCollectedBlocks) {
    OneThread one;
    const size_t n = 12;
    const QProg qft = qft_program(n), layers = brickwork_layers(n);
    struct Restore {
        FusionCosts before = fusion_costs();
        ~Restore() { set_fusion_costs(before); }
    } restore;
    FusionCosts cheap_dense = FusionCosts::defaults();
    cheap_dense.dense[3] = cheap_dense.dense[4] = 1.05;
    set_fusion_costs(cheap_dense);
    // Phases stay diagonal even when dense blocks are cheap...
    EXPECT_GT(count_kernel(fuse_program_by_cost_for_run(qft).gate_operations(false), GateKernel::DiagonalBlock, n), 0u);
    // ...and brickwork takes blocks at least as coarse as block collection's.
    const QProg road = fuse_program_by_cost_for_run(layers);
    EXPECT_LE(road.gate_operations(false).size(), fuse_program_for_run(layers).gate_operations(false).size());
    Machine a, b;
    EXPECT_LT(max_diff(a.run(layers, 1, RunPreparation::AsWritten).state, b.run(road, 1, RunPreparation::AsWritten).state),
              1e-12);
}

// The road builds its two candidates on two workers when it has them; the
// program it gives must be the one thread's, whether the fuser's own blocks
// win, block collection's win, or block collection refuses the program.
TEST(CostFusion, RoadOnTwoWorkersGivesTheOneThreadRoad) {
    const QProg qft = qft_program(12), layers = brickwork_layers(12);
    // A user's non-unitary matrix: block collection throws, the fuser's road stands.
    QProg refused = layers;
    refused << QGate(Eigen::MatrixXcd(2.0 * Eigen::MatrixXcd::Identity(2, 2)), {3});
    for (const auto& [name, prog] : std::vector<std::pair<const char*, const QProg*>>{
             {"qft", &qft}, {"layers", &layers}, {"refused by block collection", &refused}}) {
        SCOPED_TRACE(name);
        QProg alone, shared;
        {
            OneThread one;
            alone = fuse_program_by_cost_for_run(*prog);
        }
        {
            PooledTeam team(std::max(2, omp_get_max_threads()));
            shared = fuse_program_by_cost_for_run(*prog);
        }
        const std::vector<QGate> a = alone.gate_operations(false), b = shared.gate_operations(false);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].qubits(), b[i].qubits()) << "gate " << i;
            EXPECT_TRUE(a[i].matrix(true) == b[i].matrix(true)) << "gate " << i;
        }
    }
}

TEST(CostFusion, EvolveFusesOnlyWideLongCircuits) {
    auto ladder = [](size_t qubits, size_t gates) {
        QCircuit c;
        for (size_t i = 0; i < gates; ++i) c << (i % 2 ? CNOT(i % (qubits - 1), i % (qubits - 1) + 1) : H(i % qubits));
        return c;
    };
    EXPECT_EQ(fuse_circuit_by_cost_for_evolve(ladder(18, 1000)).gate_operations(false).size(), 1000u);
    EXPECT_EQ(fuse_circuit_by_cost_for_evolve(ladder(17, 1001)).gate_operations(false).size(), 1001u);
    EXPECT_LT(fuse_circuit_by_cost_for_evolve(ladder(18, 1001)).gate_operations(false).size(), 1001u);
}

template <class T> void expect_fused_evolve_gives_the_walked_state(double tolerance) {
    // 18 qubits and more than 1000 gates: evolve applies the fuser's steps.
    QCircuit c;
    const QProg p = random_program(18, 1100, 5, false, false);
    // The sanitizer build runs unoptimised: it keeps the state at the size
    // evolve fuses from and stops the circuit just past the gate count.
#if defined(__SANITIZE_ADDRESS__)
    const size_t most = 1001;
#else
    const size_t most = std::numeric_limits<size_t>::max();
#endif
    size_t taken = 0;
    for (const QGate& g : p.gate_operations(false))
        if (taken++ < most) c << g;
    ASSERT_GT(c.gate_operations(false).size(), 1000u);
    FusedProgram<double> steps;
    ASSERT_TRUE(fuse_circuit_by_cost_for_evolve(c, steps));
    std::vector<std::complex<double>> zero(size_t(1) << 18, 0.0);
    zero[0] = 1.0;
    CPUQVM<T> fused;
    fused.init_state(zero);
    const std::vector<std::complex<T>> got = fused.evolve(c);
    struct Walker : QuantumState<QStateCPU<T>> {};
    Walker walked;
    walked.m_state.restart(18);
    walked.process_circuit(c);
    const auto& want = walked.m_state.current_state();
    ASSERT_EQ(got.size(), want.size());
    double diff = 0;
    for (size_t i = 0; i < got.size(); ++i) diff = std::max(diff, double(std::abs(got[i] - want[i])));
    EXPECT_LT(diff, tolerance);
}

TEST(CostFusion, FusedEvolveGivesTheStateOfTheCircuitWalked) {
    OneThread one;
    expect_fused_evolve_gives_the_walked_state<double>(1e-12);
    expect_fused_evolve_gives_the_walked_state<float>(2e-5);
}

TEST(CostFusion, MeasurementsBarriersAndReadOutTablesKeepTheirPlace) {
    QProg p;
    QMeasure m(0, 0);
    m.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    p << H(0) << CNOT(0, 1) << m << X(0) << QGate(GateType::BARRIER, {1, 2}, {}) << H(1) << CZ(1, 2) << QMeasure(2, 1);
    const auto ops = fuse_operations_by_cost(p, FusionCosts::defaults()).operations();
    // The measurement of qubit 0 comes after the block holding H(0), CNOT and
    // before X(0) (which, on its own qubit, may wait to the end); the barrier
    // separates the blocks on qubits 1 and 2.
    std::vector<std::string> seen;
    for (const auto& op : ops) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            std::string s = g->name() + "(";
            for (size_t q : g->target_qubits()) s += std::to_string(q);
            seen.push_back(s + ")");
        } else if (const auto* mm = std::get_if<QMeasure>(&op)) {
            seen.push_back("M" + std::to_string(mm->get_qubit()));
            if (mm->get_qubit() == 0) EXPECT_EQ(mm->get_read_out_probs()[0][0], 0.9);
        }
    }
    const std::vector<std::string> want = {"ORACLE(01)", "M0", "BARRIER(12)", "ORACLE(12)", "M2", "X(0)"};
    EXPECT_EQ(seen, want);
}

TEST(CostFusion, TableReadsBackWhatItPrintsAndRefusesBadLines) {
    FusionCosts c = FusionCosts::defaults();
    c.dense[3] = 2.25;
    c.diagonal[7] = 0.75;
    c.kernel[size_t(GateKernel::ControlledPhase)] = 0.3;
    c.max_dense_qubits = 5;
    const FusionCosts back = FusionCosts::parse(c.text());
    EXPECT_EQ(back.text(), c.text());
    EXPECT_EQ(back.dense[3], 2.25);
    EXPECT_EQ(back.max_dense_qubits, 5u);
    // A partial table keeps the defaults for the rest.
    EXPECT_EQ(FusionCosts::parse("dense.4 2.5\n").dense[4], 2.5);
    EXPECT_EQ(FusionCosts::parse("dense.4 2.5\n").dense[3], FusionCosts::defaults().dense[3]);
    for (const char* bad : {"dense.9 1", "kernel.Nope 1", "dense.3 -1", "dense.3 nan", "dense.3", "dense.3 1 2",
                            "max_dense_qubits 7", "max_diagonal_qubits 2.5", "speed 3"}) {
        try {
            (void)FusionCosts::parse(std::string("dense.2 1\n") + bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

// Restores both precisions' tables when a test has replaced them.
struct RestoreTables {
    FusionCosts d = fusion_costs(FusionPrecision::Double);
    FusionCosts f = fusion_costs(FusionPrecision::Float);
    ~RestoreTables() {
        set_fusion_costs(d, FusionPrecision::Double);
        set_fusion_costs(f, FusionPrecision::Float);
    }
};

TEST(CostFusion, EachPrecisionKeepsItsOwnTable) {
    RestoreTables restore;
    const FusionCosts d = FusionCosts::defaults(FusionPrecision::Double);
    const FusionCosts f = FusionCosts::defaults(FusionPrecision::Float);
    EXPECT_EQ(fusion_costs(FusionPrecision::Double).text(), d.text());
    EXPECT_EQ(fusion_costs(FusionPrecision::Float).text(), f.text());
    // Each table reads back what it prints, in its own precision; a partial
    // table keeps that precision's defaults for the rest.
    EXPECT_EQ(FusionCosts::parse(f.text(), FusionPrecision::Float).text(), f.text());
    const FusionCosts partial = FusionCosts::parse("dense.4 7.5\nresynthesis 0\n", FusionPrecision::Float);
    EXPECT_EQ(partial.dense[4], 7.5);
    EXPECT_FALSE(partial.resynthesis);
    EXPECT_EQ(partial.dense[3], f.dense[3]);
    EXPECT_EQ(partial.dense[5], f.dense[5]);
    EXPECT_TRUE(FusionCosts::parse("resynthesis 1\n", FusionPrecision::Float).resynthesis);
    // Replacing one precision's table leaves the other's as it was.
    set_fusion_costs(partial, FusionPrecision::Float);
    EXPECT_EQ(fusion_costs(FusionPrecision::Float).text(), partial.text());
    EXPECT_EQ(fusion_costs(FusionPrecision::Double).text(), d.text());
    FusionCosts other = d;
    other.dense[2] = 9;
    set_fusion_costs(other);
    EXPECT_EQ(fusion_costs(FusionPrecision::Double).dense[2], 9);
    EXPECT_EQ(fusion_costs(FusionPrecision::Float).text(), partial.text());
    for (const char* bad : {"resynthesis 2", "resynthesis 0.5", "resynthesis", "resynthesis -1"}) {
        try {
            (void)FusionCosts::parse(std::string("dense.2 1\n") + bad, FusionPrecision::Float);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(CostFusion, RoadPricesWithThePrecisionsTableAndResynthesisesOnlyWhereItSays) {
    OneThread one;
    RestoreTables restore;
    const size_t n = 12;
    QProg layers;
    for (int l = 0; l < 6; ++l) {
        for (size_t q = 0; q < n; ++q) layers << U3(q, 0.1 * double(q + 1), 0.2 * l, 0.3);
        for (size_t q = size_t(l % 2); q + 1 < n; q += 2) layers << CZ(q, q + 1);
    }
    // Blocks priced out on the float road only: the double road still fuses.
    FusionCosts no_blocks = FusionCosts::defaults(FusionPrecision::Float);
    for (size_t k = 2; k < no_blocks.dense.size(); ++k) no_blocks.dense[k] = 100 * double(k * k);
    for (size_t k = 2; k < no_blocks.diagonal.size(); ++k) no_blocks.diagonal[k] = 100;
    set_fusion_costs(no_blocks, FusionPrecision::Float);
    auto oracles = [](const QProg& p) {
        size_t c = 0;
        for (const QGate& g : p.gate_operations(false)) c += g.gate_type() == GateType::ORACLE && g.qubits_num() > 1;
        return c;
    };
    EXPECT_EQ(oracles(fuse_program_by_cost_for_run(layers, FusionPrecision::Float)), 0u);
    EXPECT_GT(oracles(fuse_program_by_cost_for_run(layers, FusionPrecision::Double)), 0u);

    // A program the transpile step rewrites (two CNOTs on one pair of
    // qubits): with no block worth building the road fuses the step's result
    // where the table asks for the step, else the program as written.
    QProg pairs;
    for (size_t q = 0; q + 1 < n; q += 2)
        pairs << H(q) << CNOT(q, q + 1) << RZ(q + 1, 0.3) << CNOT(q, q + 1) << RY(q, 0.2 * double(q));
    const QProg stepped = detail::transpile_step_for_run(pairs);
    const std::string as_written = fuse_operations_by_cost(pairs, no_blocks).tarvikir();
    const std::string after_step = fuse_operations_by_cost(stepped, no_blocks).tarvikir();
    ASSERT_NE(as_written, after_step);
    for (bool resynthesis : {false, true}) {
        no_blocks.resynthesis = resynthesis;
        set_fusion_costs(no_blocks, FusionPrecision::Float);
        EXPECT_EQ(fuse_program_by_cost_for_run(pairs, FusionPrecision::Float).tarvikir(),
                  resynthesis ? after_step : as_written)
            << resynthesis;
    }
}

// Whole programs of the kinds users run at width: the QFT, layers of
// rotations and a CZ brickwork, random SU(4) on random pairs (three CNOTs).
std::vector<std::pair<const char*, QProg>> whole_programs(size_t n) {
    std::mt19937 rng{unsigned(n)};
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    QProg qft, layers, qv;
    for (size_t q = 0; q < n; ++q) qft << U3(q, angle(rng), angle(rng), angle(rng)); // not from |0...0>
    for (size_t i = 0; i < n; ++i) {
        qft << H(i);
        for (size_t j = i + 1; j < n; ++j) qft << QGate(GateType::CP, {j, i}, {M_PI / double(size_t(1) << (j - i))});
    }
    for (int l = 0; l < 8; ++l) {
        for (size_t q = 0; q < n; ++q) layers << U3(q, angle(rng), angle(rng), angle(rng));
        for (size_t q = size_t(l % 2); q + 1 < n; q += 2) layers << CZ(q, q + 1);
    }
    std::vector<size_t> perm(n);
    std::iota(perm.begin(), perm.end(), size_t(0));
    for (size_t l = 0; l < n; ++l) {
        std::shuffle(perm.begin(), perm.end(), rng);
        for (size_t i = 0; i + 1 < n; i += 2) {
            const size_t a = perm[i], b = perm[i + 1];
            qv << U3(a, angle(rng), angle(rng), angle(rng)) << U3(b, angle(rng), angle(rng), angle(rng)) << CNOT(b, a)
               << RZ(a, angle(rng)) << RY(b, angle(rng)) << CNOT(a, b) << RY(b, angle(rng)) << CNOT(b, a)
               << U3(a, angle(rng), angle(rng), angle(rng)) << U3(b, angle(rng), angle(rng), angle(rng));
        }
    }
    return {{"qft", qft}, {"layers", layers}, {"qv", qv}, {"every kind", random_program(n, 200, unsigned(n), false, false)}};
}

TEST(CostFusion, FloatMachineAgreesWithTheDoubleMachineWithOrWithoutResynthesis) {
    OneThread one;
    RestoreTables restore;
    for (size_t n : {12, 14}) {
        for (const auto& [name, prog] : whole_programs(n)) {
            CPUQVM<double> dm;
            dm.run(prog, 1, NoiseModel());
            const std::vector<std::complex<double>> want = dm.result().state;
            for (bool resynthesis : {true, false}) {
                FusionCosts t = FusionCosts::defaults(FusionPrecision::Float);
                t.resynthesis = resynthesis;
                set_fusion_costs(t, FusionPrecision::Float);
                CPUQVM<float> fm;
                fm.run(prog, 1, NoiseModel());
                EXPECT_LT(max_diff(fm.result().state, want), 1e-5) << name << ' ' << n << ' ' << resynthesis;
            }
        }
    }
}

// Which programs block collection takes, read where they are: gates on up to
// two qubits as they stand; wider ones, also those a circuit's control makes
// wide, only after the transpile step unrolls them ("wide"); gates on more
// than five qubits and projectors, anywhere in the program, never. Barriers
// count for nothing.
TEST(CostFusion, BlockCollectionTakesNarrowGatesAndTellsWideOnes) {
    auto controlled = [](const QGate& g, const std::vector<size_t>& controls) {
        QCircuit c;
        c << g;
        c.control_in_place(controls);
        return c;
    };
    auto program = [](std::initializer_list<QProgOperation> ops) {
        QProg p;
        for (const auto& op : ops) p << op;
        return p;
    };
    struct Case {
        const char* what;
        QProg prog;
        bool takes, wide;
    };
    const std::vector<Case> cases = {
        {"one- and two-qubit gates", program({H(0), CZ(0, 1), RX(1, 0.3)}), true, false},
        {"a barrier on eight qubits", program({H(0), BARRIER({0, 1, 2, 3, 4, 5, 6, 7})}), true, false},
        {"a Toffoli made by a circuit's control", program({H(0), controlled(X(2), {0, 1})}), true, true},
        {"a five-qubit gate in a nested program", program({H(0), program({controlled(X(4), {0, 1, 2, 3})})}), true, true},
        {"a six-qubit gate in a nested program", program({H(0), program({controlled(X(5), {0, 1, 2, 3, 4})})}), false, false},
        {"a projector after a wide gate", program({controlled(X(2), {0, 1}), implement(GateType::P0, {1}, {}, {})}), false, true},
    };
    for (const Case& c : cases) {
        bool wide = !c.wide;
        EXPECT_EQ(detail::block_collection_takes(c.prog, wide), c.takes) << c.what;
        EXPECT_EQ(wide, c.wide) << c.what;
    }
}

TEST(CostFusion, ProgramsTheFuserCannotTakeComeBackAsWritten) {
    QProg p;
    p << H(0) << CNOT(0, 1) << Karus({1}, {{1, 0, 0, 1}});
    for (size_t q = 0; q < 11; ++q) p << H(q);
    EXPECT_EQ(fuse_operations_by_cost(p, FusionCosts::defaults()).tarvikir(), p.tarvikir());
    EXPECT_EQ(fuse_program_by_cost_for_run(p).tarvikir(), p.tarvikir());
}

} // namespace

namespace {
QProg rx_cz_program(size_t n, size_t gates, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QProg p;
    for (size_t i = 0; i < gates; ++i) {
        const size_t a = rng() % n;
        if (rng() % 2) {
            p << RX(a, angle(rng));
        } else {
            const size_t b = (a + 1 + rng() % (n - 1)) % n;
            p << CZ(a, b);
        }
    }
    return p;
}
} // namespace

TEST(CostFusion, RunsThatSkipPreparationGiveThePreparedRunsResults) {
    // The road weighs preparation against what it saves and may run a program
    // as written; whatever it decides, the state and the seeded counts are
    // those of the prepared run (the fused program run as written).
    OneThread one;
    // The sanitizer build runs unoptimised: the per-shot roads of the widest
    // states would take minutes there, and the narrower ones cover the same
    // decisions (skip below 12 qubits, prepare above).
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<size_t> sizes{4, 8, 11, 12};
#else
    const std::vector<size_t> sizes{4, 8, 11, 12, 14, 16};
#endif
    for (size_t n : sizes) {
        QProg no_measures = rx_cz_program(n, 400, unsigned(n));
        QProg one_measure = rx_cz_program(n, 200, unsigned(n + 50));
        one_measure << QMeasure(n - 1, 0);
        QProg final_measures = random_program(n, 150, unsigned(n + 100), false, false);
        QProg final_rx_cz = rx_cz_program(n, 200, unsigned(n + 150));
        for (size_t q = 0; q < 3; ++q) {
            final_measures << QMeasure(q, q);
            final_rx_cz << QMeasure(q, q);
        }
        const QProg mid_measures = random_program(n, 150, unsigned(n + 200), true, false);
        for (const QProg* p : std::vector<const QProg*>{&no_measures, &one_measure, &final_measures, &final_rx_cz, &mid_measures}) {
            const QProg prepared = n > 10 ? fuse_program_by_cost_for_run(*p) : *p;
            Machine a, b;
            detail::seed_random_generator19937(7);
            a.run(*p, 64, RunPreparation::TranspileAndFuse);
            detail::seed_random_generator19937(7);
            b.run(prepared, 64, RunPreparation::AsWritten);
            EXPECT_EQ(a.m_result.counts, b.m_result.counts) << n;
            EXPECT_LT(max_diff(a.m_result.state, b.m_result.state), 1e-12) << n;
        }
    }
}

// The road does its caller's work beside the candidates, once, where the
// team has a worker to spare and the road builds candidates at all. A run
// makes its new state that way; its results are those of a run on one
// thread, on both machines, run after run (the record of the last one still
// held while the next state is made) and from a held initial state, which
// the state made beside must not replace.
TEST(CostFusion, AStateMadeBesideThePreparationChangesNoRun) {
    struct Case {
        int team;
        bool karus;
        int runs;
    };
    for (const Case c : std::vector<Case>{{3, false, 1}, {2, false, 0}, {3, true, 0}}) {
        PooledTeam team(c.team);
        QProg p = rx_cz_program(12, 300, 7);
        if (c.karus) p << Karus({1}, {{1, 0, 0, 1}});
        std::atomic<int> runs{0};
        FusedProgram<double> steps;
        fuse_program_by_cost_for_run(p, steps, FusionPrecision::Double, [&] { ++runs; });
        EXPECT_EQ(runs.load(), c.runs) << "team of " << c.team << (c.karus ? ", Kraus node" : "");
    }

    // Two measurements that the transpile step may reorder: the runs below
    // take the road whatever it costs.
    const size_t n = 14;
    QProg p = rx_cz_program(n, 400, 11);
    p << QMeasure(0, 0) << QMeasure(1, 1);
    ASSERT_FALSE(detail::skipping_preparation_keeps_draws(p));
    std::vector<std::complex<double>> held(size_t(1) << n);
    for (size_t i = 0; i < held.size(); ++i) held[i] = std::polar(1.0 / 128.0, 0.001 * double(i));
    auto final_states = [&](auto machine, bool from_held) {
        std::vector<std::vector<std::complex<double>>> out;
        for (int run = 0; run < 2; ++run) {
            if (from_held) machine.init_state(held);
            detail::seed_random_generator19937(7);
            machine.run(p, 1, NoiseModel());
            out.push_back(machine.result().state);
        }
        return out;
    };
    for (const bool from_held : {false, true}) {
        SCOPED_TRACE(from_held ? "from a held state" : "from |0...0>");
        std::vector<std::vector<std::complex<double>>> alone_d, alone_f, team_d, team_f;
        {
            OneThread one;
            alone_d = final_states(CPUQVM<double>(), from_held);
            alone_f = final_states(CPUQVM<float>(), from_held);
        }
        {
            PooledTeam team(3);
            team_d = final_states(CPUQVM<double>(), from_held);
            team_f = final_states(CPUQVM<float>(), from_held);
        }
        for (size_t run = 0; run < 2; ++run) {
            EXPECT_LT(max_diff(team_d[run], alone_d[run]), 1e-12) << "run " << run;
            EXPECT_LT(max_diff(team_f[run], alone_f[run]), 1e-6) << "run " << run;
            EXPECT_LT(max_diff(team_d[run], alone_d[0]), 1e-12) << "run " << run;
        }
    }
}

TEST(CostFusion, PreparationIsWeighedAgainstThePassesItCanSave) {
    const QProg small = rx_cz_program(12, 400, 3);
    // One simulation of 2^12 amplitudes: the passes are cheaper than preparing.
    EXPECT_FALSE(detail::preparation_pays(small, 12, 1));
    // The same program simulated once per shot, many times: preparing pays.
    EXPECT_TRUE(detail::preparation_pays(small, 12, 100000));
    // Large states: a pass costs far more than preparing a gate.
    QProg qft;
    for (size_t i = 22; i-- > 0;) {
        qft << H(i);
        for (size_t j = i; j-- > 0;) qft << QGate(GateType::CP, {j, i}, {M_PI / double(size_t{1} << (i - j))});
    }
    EXPECT_TRUE(detail::preparation_pays(qft, 22, 1));
    EXPECT_FALSE(detail::preparation_pays(QProg(), 22, 1));

    // Skipping keeps the seeded draws only where the transpile step keeps the
    // measurements in order: at most one measurement, or nothing it rewrites.
    QProg one;
    one << CZ(0, 1) << CZ(0, 1) << QMeasure(0, 0);
    EXPECT_TRUE(detail::skipping_preparation_keeps_draws(one));
    QProg rewritten = one;
    rewritten << QMeasure(1, 1);
    EXPECT_FALSE(detail::skipping_preparation_keeps_draws(rewritten));
    QProg untouched;
    untouched << CZ(0, 1) << CZ(1, 2) << CZ(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    EXPECT_TRUE(detail::skipping_preparation_keeps_draws(untouched));
}
