// Gate translation: the driver's last step (merging one-qubit runs and
// translating) on random circuits of 10^3 to 10^5 gates into three bases,
// the chip-instruction JSON of a superconducting chip, and the unrolling of
// multi-controlled X gates.
//   bench_translation --benchmark_filter=Merge
#include <benchmark/benchmark.h>

#include <random>

#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/InitPass.h"

using namespace Vantrel3;
using K = GateType;

namespace {

// Random circuits of common kinds on 8 qubits, with one control on a few.
std::vector<QGate> random_circuit(size_t count, unsigned seed) {
    // The generator is seeded by the caller, so equal count and seed give the same circuit in each
    // run, and timings of different runs compare like with like.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ang(-3.1, 3.1);
    std::uniform_int_distribution<int> pick(0, 11), qubit(0, 7);
    std::vector<QGate> out;
    out.reserve(count);
    while (out.size() < count) {
        // Draws b again until it differs from a, because the two-qubit gates need distinct qubits.
        // Both are drawn before the kind is known, so one-qubit gates use up a draw for b as well.
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (pick(rng)) {
        case 0: out.push_back(H(a)); break;
        case 1: out.push_back(X(a)); break;
        case 2: out.push_back(S(a)); break;
        case 3: out.push_back(T(a)); break;
        case 4: out.push_back(RX(a, ang(rng))); break;
        case 5: out.push_back(RY(a, ang(rng))); break;
        case 6: out.push_back(RZ(a, ang(rng))); break;
        case 7: out.push_back(U3(a, ang(rng), ang(rng), ang(rng))); break;
        case 8: out.push_back(CNOT(a, b)); break;
        case 9: out.push_back(CZ(a, b)); break;
        case 10: out.push_back(SWAP(a, b)); break;
        // Takes the remaining value, 11: about one gate in twelve is an RZ with a control, the
        // only kind here that gives handle_control a control added through control().
        default: out.push_back(RZ(a, ang(rng)).control({b})); break;
        }
    }
    return out;
}

// A gate list with the facts about it that the merge calls take as separate arguments. They
// describe the list as it stands after prepare, so a change to gates means gathering them again.
struct Prepared {
    std::vector<QGate> gates;
    std::unordered_set<GateType> used;
    size_t heavy = 0, max_qubit = 0;
};

Prepared prepare(const BasicTranslationPass& pass, std::vector<QGate> gates) {
    Prepared p;
    p.gates = std::move(gates);
    // handle_control gets the gate by reference and comes first, so the kind and the qubits are
    // read from the gate as the pass leaves it.
    for (auto& g : p.gates) {
        pass.handle_control(g);
        p.used.insert(g.gate_type());
        // Compares the enum's number, so this count depends on the order of the GateType values.
        if (static_cast<int>(g.gate_type()) > 27) ++p.heavy;
        // Keeps the highest index, not the number of qubits: a circuit touching qubits 0 to 7
        // gives 7. An empty list leaves 0.
        for (size_t q : g.qubits()) p.max_qubit = std::max(p.max_qubit, q);
    }
    return p;
}

// The "basis" argument of the benchmarks is an index into this list. RPHI has to stay first in its
// entry, since BM_MergeAndTranslate looks only at basis[0] to choose its call.
const std::vector<std::vector<GateType>> bases{{K::CZ, K::RX, K::RZ}, {K::CNOT, K::U3}, {K::RPHI, K::CZ}};

void BM_MergeAndTranslate(benchmark::State& state) {
    const BasicTranslationPass pass("default", 1);
    const auto& basis = bases.at(state.range(0));
    const int level = 1;
    const Prepared base = prepare(pass, random_circuit(state.range(1), 7));
    size_t out_gates = 0;
    Prepared p = base;
    for (auto _ : state) {
        QProg out;
        auto used = base.used; // the call may add U4; the gate list is only read
        if (basis[0] == K::RPHI)
            pass.merage_and_translation(p.gates, out, used, p.max_qubit, p.heavy, level, basis, {}, false);
        else
            pass.merage_and_translation(p.gates, out, used, p.max_qubit, p.heavy, level, basis);
        out_gates = out.ops.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["gates_out"] = double(out_gates);
    // Counts input gates, so the rate reads as gates consumed per second: 5 iterations over 1000
    // gates are 5000 items, however many gates come out.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_MergeAndTranslate)
    ->ArgNames({"basis", "gates"})
    ->ArgsProduct({{0, 1, 2}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond);

void BM_GraphTranslation(benchmark::State& state) {
    const BasicTranslationPass pass("default", 1);
    const auto& basis = bases.at(state.range(0));
    const TranspilationParameter param({}, "default", "default", "default", "default", "default", "default", 1,
                                       basis);
    const auto gates = random_circuit(state.range(1), 9);
    for (auto _ : state) {
        // operate works on the graph in place, so each iteration needs a newly built one. Building
        // it is kept off the clock; its destruction at the end of the loop body is not.
        state.PauseTiming();
        DAGQCircuit dag;
        for (const auto& g : gates) dag.append(g);
        state.ResumeTiming();
        pass.operate(dag, param);
        benchmark::DoNotOptimize(dag);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}
BENCHMARK(BM_GraphTranslation)
    ->ArgNames({"basis", "gates"})
    ->ArgsProduct({{0, 1}, {1000, 10000, 100000}})
    ->Unit(benchmark::kMillisecond);

void BM_ChipJson(benchmark::State& state) {
    const BasicTranslationPass pass("default", 1);
    const Prepared base = prepare(pass, random_circuit(state.range(0), 11));
    size_t length = 0;
    Prepared p = base;
    for (auto _ : state) {
        QProg out, chip;
        auto used = base.used;
        const std::string json = pass.merage_and_translation_to_json(
            p.gates, out, chip, used, p.max_qubit, p.heavy, 1, {K::CZ, K::U3}, {}, false, 30, 60, 10, 0, {},
            "superconducting");
        length = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["json_bytes"] = double(length);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChipJson)->ArgName("gates")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Controls are qubits 0 to controls - 1 and the target is the next one: with 3 controls, c is {0,
// 1, 2} and X acts on qubit 3.
void BM_UnrollMultiControlledX(benchmark::State& state) {
    const size_t controls = state.range(0);
    std::vector<size_t> c(controls);
    for (size_t i = 0; i < controls; ++i) c[i] = i;
    const QGate g = X(controls).control(c);
    size_t out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DAGQCircuit dag;
        dag.append(g);
        state.ResumeTiming();
        unroll_quantum_circuit(dag);
        // Read after the unrolling, which rewrites the graph in place, so this is the size of the
        // result and not the single gate put in.
        out = dag.get_num_gates();
        benchmark::DoNotOptimize(dag);
    }
    state.counters["gates_out"] = double(out);
}
BENCHMARK(BM_UnrollMultiControlledX)->ArgName("controls")->DenseRange(3, 10)->Unit(benchmark::kMicrosecond);

} // namespace
