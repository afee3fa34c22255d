// Gate fusion on 20- to 24-qubit programs: the gate count before and after
// fusion (counters), the time of the fusion itself, and the time of one
// state-vector run of the program as written, after OCircuitFusion and after
// block collection into four-qubit matrix gates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/QCircuitFusion.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"

using namespace Vantrel3;

namespace {

// Layers of random one-qubit rotations on every qubit followed by CNOT or CZ
// on a random pairing of the qubits.
QProg random_circuit(size_t n, size_t depth) {
    // The seed depends only on n, so every benchmark and every form of one size works on the same
    // program and their figures can be compared.
    std::mt19937_64 rng(1234 + n);
    std::uniform_real_distribution<double> angle(-3.14, 3.14);
    QProg p;
    std::vector<size_t> order(n);
    for (size_t q = 0; q < n; ++q) order[q] = q;
    for (size_t layer = 0; layer < depth; ++layer) {
        for (size_t q = 0; q < n; ++q) {
            switch (rng() % 3) {
            case 0: p << RX(q, angle(rng)); break;
            case 1: p << RY(q, angle(rng)); break;
            default: p << RZ(q, angle(rng)); break;
            }
        }
        // The order carries over from layer to layer and is shuffled again each time. Neighbours
        // in it become the pairs, so no qubit is used twice within a layer. With 20 qubits a layer
        // has 20 rotations and 10 pairs, so 12 layers make 360 gates. For odd n the bound k + 1 <
        // n leaves the last qubit without a partner.
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k + 1 < n; k += 2) {
            if (rng() % 2) p << CNOT(order[k], order[k + 1]);
            else p << CZ(order[k], order[k + 1]);
        }
    }
    return p;
}

// Quantum Fourier transform, from the top qubit down: H, then a controlled phase from each lower
// qubit, halving with distance. For i = 2 the angles are pi/2 for j = 1 and pi/4 for j = 0. The
// closing swaps reverse the qubit order. 20 qubits give 20 H, 190 CP and 10 SWAP, 220 gates.
QProg qft(size_t n) {
    QProg p;
    const double pi = 3.14159265358979323846;
    // The index is unsigned, so the test comes before the decrement: the body sees n - 1 down to
    // 0, and n = 0 runs nothing.
    for (size_t i = n; i-- > 0;) {
        p << H(i);
        for (size_t j = i; j-- > 0;) p << QGate(GateType::CP, {j, i}, {pi / double(size_t{1} << (i - j))});
    }
    for (size_t i = 0; i < n / 2; ++i) p << SWAP(i, n - 1 - i);
    return p;
}

QProg make(int kind, size_t n) { return kind == 0 ? random_circuit(n, 12) : qft(n); }

// The values are the third benchmark argument of BM_Run and index its label table, so all three
// must change together.
enum class Form { AsWritten = 0, Fused = 1, Blocks4 = 2 };

// Fusion rewrites the program in place, while block collection returns a new one that has to be
// assigned back.
QProg prepare(int kind, size_t n, Form form) {
    QProg p = make(kind, n);
    if (form == Form::Fused) p.fusion();
    if (form == Form::Blocks4) p = p.collect_nq_blocks(4);
    return p;
}

// One run from |0...0>, gates handed over as the CPU machine's walker does:
// bare matrices to the one- and two-qubit entries, the full matrix on the
// ascending qubits to the k-qubit entry.
void simulate(QStateCPU<double>& state, const std::vector<QGate>& gates) {
    for (const QGate& g : gates) {
        // In the one- and two-target branches the dagger flag travels beside the matrix. The
        // general branch passes false instead and relies on the full matrix to carry it.
        if (g.m_control_qubits.empty() && g.m_target_qubits.size() == 1) {
            std::vector<std::complex<double>> m = GateUnitaryMatrixUtils::matrix_to_vector_row_major(g.matrix(false));
            state.apply_single_gate(g.m_target_qubits[0], m, g.is_dagger(), g.gate_type());
        } else if (g.m_control_qubits.empty() && g.m_target_qubits.size() == 2) {
            std::vector<std::complex<double>> m = GateUnitaryMatrixUtils::matrix_to_vector_row_major(g.matrix(false));
            state.apply_double_gate(g.m_target_qubits[0], g.m_target_qubits[1], m, g.is_dagger(), g.gate_type());
        } else {
            // Gates with controls land here whatever their target count, as do uncontrolled ones
            // on more than two targets.
            std::vector<size_t> qs = g.qubits();
            std::sort(qs.begin(), qs.end());
            std::vector<std::complex<double>> m = GateUnitaryMatrixUtils::matrix_to_vector_row_major(g.matrix(true));
            state.apply_gate(qs, m, false);
        }
    }
}

const char* kind_name(int kind) { return kind == 0 ? "random" : "qft"; }

void BM_Fusion(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const size_t n = static_cast<size_t>(st.range(1));
    const QProg source = make(kind, n);
    size_t after = 0;
    for (auto _ : st) {
        // Fusion changes its program, so each iteration starts from a fresh copy; without it,
        // later iterations would time an already fused program. The copy is part of the measured
        // time.
        QProg p = source;
        p.fusion();
        after = p.ops.size();
        benchmark::DoNotOptimize(p.ops.data());
    }
    st.SetLabel(kind_name(kind));
    st.counters["gates_before"] = static_cast<double>(source.ops.size());
    st.counters["gates_after"] = static_cast<double>(after);
}

void BM_BlockCollection(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const size_t n = static_cast<size_t>(st.range(1));
    const QProg source = make(kind, n);
    size_t after = 0;
    for (auto _ : st) {
        // The source is const and stays as it was, so no copy is needed here.
        QProg p = source.collect_nq_blocks(4);
        after = p.ops.size();
        benchmark::DoNotOptimize(p.ops.data());
    }
    st.SetLabel(kind_name(kind));
    st.counters["gates_before"] = static_cast<double>(source.ops.size());
    st.counters["gates_after"] = static_cast<double>(after);
}

void BM_Run(benchmark::State& st) {
    const int kind = static_cast<int>(st.range(0));
    const size_t n = static_cast<size_t>(st.range(1));
    const Form form = static_cast<Form>(st.range(2));
    // Building, fusing and flattening the program happen before the loop, so only the reset and
    // the gates are timed.
    const std::vector<QGate> gates = prepare(kind, n, form).gate_operations(false);
    QStateCPU<double> state(n);
    for (auto _ : st) {
        // Each iteration goes back to the starting state, or the gates would carry on from the
        // previous result. The count is set first because init_state() is given no size.
        state.m_qubits_num = n;
        state.init_state();
        simulate(state, gates);
        benchmark::DoNotOptimize(state.m_state.data());
    }
    static const char* forms[] = {"as written", "fused", "blocks of 4"};
    st.SetLabel(std::string(kind_name(kind)) + ", " + forms[static_cast<int>(form)]);
    st.counters["gates"] = static_cast<double>(gates.size());
}

} // namespace

BENCHMARK(BM_Fusion)->ArgNames({"circuit", "qubits"})->ArgsProduct({{0, 1}, {20, 22, 24}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockCollection)
    ->ArgNames({"circuit", "qubits"})
    ->ArgsProduct({{0, 1}, {20, 22, 24}})
    ->Unit(benchmark::kMillisecond);
// Worker threads do part of the work, so CPU time is taken for the whole process, and wall time
// decides the number of iterations.
BENCHMARK(BM_Run)
    ->ArgNames({"circuit", "qubits", "form"})
    ->ArgsProduct({{0, 1}, {20, 22}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
// At 24 qubits the state takes 256 MiB in double precision, so each of the six combinations runs
// just once.
BENCHMARK(BM_Run)
    ->ArgNames({"circuit", "qubits", "form"})
    ->ArgsProduct({{0, 1}, {24}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
