// Runs of whole programs on the CPU machine, 1000 shots, 20 to 24 qubits.
//  - Noiseless: layers of rotations and a CNOT ladder, every qubit measured;
//    the machine simulates once and samples the shots.
//  - Noisy: a GHZ ladder under depolarizing gate errors and read-out errors,
//    two qubits measured; the machine walks the program once per shot.
//  - Roads: one state-vector walk of a whole program (QFT; random layers of
//    U3 on every qubit and a CZ brickwork, 20 layers; quantum-volume style
//    random SU(4) on random pairs, n layers) as written, after block
//    collection into blocks of four (QProg::collect_nq_blocks) and as the
//    machine's steps (transpile step + fusion by cost, prepared gates).
//    Preparation is outside the clock; the three forms are timed
//    interleaved, 5 rounds, and their medians reported as counters (ms).
//    prep_ms is the median time of the machine's preparation (transpile step
//    and fusion) and prep_share its share of the run on the machine's road
//    (prep_ms / (prep_ms + cost_ms)).
//    Before timing, the three forms of each program are checked to give the
//    same state at 12 qubits.
//      OMP_NUM_THREADS=8 OMP_PROC_BIND=close build/bench/bench_qvm_run --benchmark_filter=Roads
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>

#include <Eigen/QR>

#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/CostFusion.h"
#include "Core/QuantumMachine/QVMRun.h"

using namespace Vantrel3;

namespace {

constexpr size_t kShots = 1000;

QProg layered_program(size_t n, int layers) {
    QProg p;
    for (int l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) p << RY(q, 0.1 * double(q + 1) + 0.3 * l) << RZ(q, 0.05 * double(q + l));
        for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    }
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

QProg ghz_program(size_t n) {
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    p << QMeasure(0, 0) << QMeasure(n - 1, 1);
    return p;
}

NoiseModel noise_model() {
    NoiseModel m;
    m.add_all_qubit_quantum_error(depolarizing_error(0.01), GateType::H);
    m.add_all_qubit_quantum_error(depolarizing_error(0.02), GateType::CNOT);
    m.add_all_qubit_read_out_error({{0.98, 0.02}, {0.03, 0.97}});
    return m;
}

void BM_RunNoiseless(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const QProg prog = layered_program(n, 3);
    for (auto _ : state) {
        CPUQVM<double> vm;
        vm.run(prog, kShots, NoiseModel());
        benchmark::DoNotOptimize(vm.result().counts.size());
    }
    state.counters["gates"] = double(prog.gate_operations(false).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(prog.gate_operations(false).size()) *
                            int64_t((size_t(1) << n) * sizeof(std::complex<double>)));
}

void BM_RunNoisy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const QProg prog = ghz_program(n);
    const NoiseModel model = noise_model();
    for (auto _ : state) {
        CPUQVM<double> vm;
        vm.run(prog, kShots, model);
        benchmark::DoNotOptimize(vm.result().counts.size());
    }
    state.counters["shots"] = double(kShots);
}

// ---- roads
QProg qft_program(size_t n) {
    QProg p;
    for (size_t i = n; i-- > 0;) {
        p << H(i);
        for (size_t j = i; j-- > 0;) p << QGate(GateType::CP, {j, i}, {M_PI / double(size_t{1} << (i - j))});
    }
    return p;
}

QProg random_layers(size_t n) {
    std::mt19937 rng(11 + unsigned(n));
    std::uniform_real_distribution<double> a(-M_PI, M_PI);
    QProg p;
    for (int layer = 0; layer < 20; ++layer) {
        for (size_t q = 0; q < n; ++q) p << U3(q, a(rng), a(rng), a(rng));
        for (size_t q = layer % 2; q + 1 < n; q += 2) p << CZ(q, q + 1);
    }
    return p;
}

Eigen::MatrixXcd random_su4(std::mt19937& rng) {
    std::normal_distribution<double> g;
    Eigen::MatrixXcd m(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = {g(rng), g(rng)};
    // A Haar-like random unitary: its global phase (what SU(4) fixes) changes no cost.
    return Eigen::HouseholderQR<Eigen::MatrixXcd>(m).householderQ();
}

QProg quantum_volume(size_t n) {
    std::mt19937 rng(29 + unsigned(n));
    QProg p;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t layer = 0; layer < n; ++layer) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k + 1 < n; k += 2) p << QOracle({order[k], order[k + 1]}, random_su4(rng));
    }
    return p;
}

QProg road_program(int kind, size_t n) {
    if (kind == 0) return qft_program(n);
    if (kind == 1) return random_layers(n);
    return quantum_volume(n);
}

// A form of a program: operations walked as written, or the machine's steps.
struct Form {
    std::vector<QProgOperation> ops;
    FusedProgram<double> steps;
    bool fused = false;
    size_t size() const { return fused ? steps.steps.size() : ops.size(); }
};

struct Walker : QuantumState<QStateCPU<double>> {
    void walk(const Form& form, size_t n) {
        m_state.restart(n);
        if (form.fused) detail::walk(*this, form.steps);
        else process_operations(form.ops, false);
    }
};

std::vector<Form> road_forms(int kind, size_t n) {
    const QProg p = road_program(kind, n);
    std::vector<Form> forms(3);
    forms[0].ops = p.operations();
    forms[1].ops = p.collect_nq_blocks(4).operations();
    QProg road = p;
    forms[2].fused = fuse_program_by_cost_for_run(road, forms[2].steps);
    if (!forms[2].fused) forms[2].ops = road.operations();
    return forms;
}

void check_roads_agree() {
    static const bool checked = [] {
        for (int kind = 0; kind < 3; ++kind) {
            const auto forms = road_forms(kind, 12);
            std::vector<std::vector<std::complex<double>>> states;
            for (const auto& form : forms) {
                Walker w;
                w.walk(form, 12);
                states.push_back(w.m_state.get_state_vector());
            }
            for (size_t f = 1; f < states.size(); ++f)
                for (size_t i = 0; i < states[0].size(); ++i)
                    if (std::abs(states[f][i] - states[0][i]) > 1e-10) {
                        std::fprintf(stderr, "roads disagree: program %d, form %zu\n", kind, f);
                        std::abort();
                    }
        }
        return true;
    }();
    (void)checked;
}

// The machine's preparation of a program (transpile step and fusion by
// cost), timed on its own: the median of five.
double preparation_ms(const QProg& p) {
    std::vector<double> ms;
    for (int round = 0; round < 5; ++round) {
        QProg road = p;
        FusedProgram<double> steps;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fuse_program_by_cost_for_run(road, steps));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void BM_Roads(benchmark::State& state) {
    check_roads_agree();
    const int kind = int(state.range(0));
    const size_t n = size_t(state.range(1));
    const auto forms = road_forms(kind, n);
    const double prep_ms = preparation_ms(road_program(kind, n));
    std::vector<std::vector<double>> ms(forms.size());
    Walker w;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round)
            for (size_t f = 0; f < forms.size(); ++f) {
                const auto t0 = std::chrono::steady_clock::now();
                w.walk(forms[f], n);
                benchmark::DoNotOptimize(w.m_state.squared_norm());
                ms[f].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
    }
    static const char* names[] = {"qft", "random layers", "quantum volume"};
    state.SetLabel(names[kind]);
    static const char* form_names[] = {"unfused_ms", "blocks_ms", "cost_ms"};
    for (size_t f = 0; f < forms.size(); ++f) {
        std::sort(ms[f].begin(), ms[f].end());
        state.counters[form_names[f]] = ms[f][ms[f].size() / 2];
        state.counters[std::string(form_names[f]).substr(0, std::string(form_names[f]).size() - 3) + "_gates"] =
            double(forms[f].size());
    }
    // The preparation's share of a whole run on the machine's road.
    state.counters["prep_ms"] = prep_ms;
    state.counters["prep_share"] = prep_ms / (prep_ms + state.counters["cost_ms"]);
}

} // namespace

BENCHMARK(BM_Roads)->ArgNames({"program", "qubits"})->ArgsProduct({{0, 1, 2}, {20, 22, 24, 26}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunNoiseless)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);
// Every shot re-simulates the program: one iteration is already long.
BENCHMARK(BM_RunNoisy)->Arg(20)->Arg(22)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(1);
