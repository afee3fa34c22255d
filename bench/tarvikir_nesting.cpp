// Writing TarvikIR of deeply nested QIF programs: the time should grow with
// the size of the output (linearly in the depth for a one-gate body).
#include <benchmark/benchmark.h>

#include "Core/QuantumCircuit/QProgram.h"

using namespace Vantrel3;

namespace {

QProg nested_qif(size_t levels) {
    QProg body;
    body << H(0);
    for (size_t i = 0; i < levels; ++i) {
        QProg qif;
        qif.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
        qif.kind = QIF;
        qif.control_flow = true;
        qif.add_condition_branch(CBitConditionExpression({0}), body);
        qif.finished_branch();
        body = std::move(qif);
    }
    return body;
}

void BM_TarvikIRNestedQif(benchmark::State& state) {
    const QProg prog = nested_qif(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prog.tarvikir());
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_TarvikIRNestedQif)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Complexity();
