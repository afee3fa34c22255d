// The GPU back end on real devices: a one-qubit gate against a
// device-to-device copy of the state (the memory-bound floor), and GPUQVM
// against CPUQVM<double> on 24- to 30-qubit programs, on one device and on
// two. Without a usable device (or without the GPU build) the program prints
// why and exits 0.
#include <benchmark/benchmark.h>

#include <iostream>

#ifdef VANTREL3_HAVE_GPU
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "GPU/CudaRuntime.h"
#include "GPU/GPUGatesWrapper.h"
#include "GPU/GPUQVM.h"

#include <random>

namespace {

using namespace Vantrel3;

// A failing device query counts as no devices, so callers need no error path of their own.
int devices() {
    int count = 0;
    return QCuda::runtime().get_device_count(count) == 0 ? count : 0;
}

void BM_OneQubitGate(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const size_t q = static_cast<size_t>(st.range(1));
    DeviceQPU d;
    d.init_state(n, {});
    const std::vector<size_t> target = {q};
    for (auto _ : st) d.exec_kernel(QCuda::kernel_kind::h, target, 0, {});
    // Counts 32 bytes per amplitude, a 16-byte complex number read and written. The product is
    // taken before the shift, so 26 qubits give 2 GiB per iteration.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(32) << n);
}

void BM_StateCopy(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    DeviceQPU a, b;
    a.init_state(n, {});
    b.init_state(n, {});
    for (auto _ : st) b.copy_state_from(a);
    // Same byte count as the one-qubit gate, so the two reported rates compare directly.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(32) << n);
}

// The fixed seed gives the GPU and CPU benchmarks the same program for a given n. CNOTs join pairs
// (0,1), (2,3) and so on, then CZs join (1,2), (3,4), linking neighbouring pairs. For n = 24 a
// layer has 48 rotations, 12 CNOTs and 11 CZs, so four layers make 284 gates.
QProg layered(size_t n) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> a(-3, 3);
    QProg p;
    for (int layer = 0; layer < 4; ++layer) {
        for (size_t q = 0; q < n; ++q) p << RY(q, a(rng)) << RZ(q, a(rng));
        for (size_t q = 0; q + 1 < n; q += 2) p << CNOT(q, q + 1);
        for (size_t q = 1; q + 1 < n; q += 2) p << CZ(q, q + 1);
    }
    return p;
}

void BM_GPUQVM(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const bool two = st.range(1) == 2;
    if (two && devices() < 2) {
        // Marks the run as skipped and returns before the loop, so no time is reported for it.
        st.SkipWithError("one device only");
        return;
    }
    const QProg p = layered(n);
    GPUQVM vm;
    // Half the state on each device.
    if (two) vm.state().device().max_device_amplitudes = (size_t(1) << n) / 2;
    for (auto _ : st) vm.run(p, 1, NoiseModel());
}

void BM_CPUQVM(benchmark::State& st) {
    const size_t n = static_cast<size_t>(st.range(0));
    const QProg p = layered(n);
    CPUQVM<double> vm;
    for (auto _ : st) vm.run(p, 1, NoiseModel());
}

// Targets the lowest, a middle and the highest of 26 qubits, since the distance between paired
// amplitudes grows with the target.
BENCHMARK(BM_OneQubitGate)->Args({26, 0})->Args({26, 13})->Args({26, 25})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateCopy)->Arg(26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GPUQVM)->ArgsProduct({{24, 26, 28, 30}, {1, 2}})->Unit(benchmark::kMillisecond);
// Same sizes as the GPU runs: 24, 26, 28 and 30. At 30 qubits a double-precision state alone takes
// 16 GiB.
BENCHMARK(BM_CPUQVM)->DenseRange(24, 30, 2)->Unit(benchmark::kMillisecond);

} // namespace
#endif

int main(int argc, char** argv) {
#ifdef VANTREL3_HAVE_GPU
    try {
        // Constructed only to see whether it throws. It is destroyed at the end of the try block,
        // before the benchmarks create their own machines.
        Vantrel3::GPUQVM probe;
    } catch (const std::exception& e) {
        std::cout << "GPU benchmarks skipped: " << e.what() << "\n";
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#else
    (void)argc;
    (void)argv;
    std::cout << "GPU benchmarks skipped: this build has no GPU back end\n";
#endif
    return 0;
}
