// The library's own GPU build (compiled without the host build's namespace):
// on a machine without a usable device, constructing the machine throws the
// CUDA runtime's text, creates no shared segment, and the expectation values
// with "GPU" report the same text. Without the GPU build, the name is refused.
#include <sys/shm.h>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Pauli/PauliExpectation.h"
#include "TestSupport.h"
#ifdef VANTREL3_HAVE_GPU
#include "GPU/DeviceReservation.h"
#include "GPU/GPUQVM.h"
#endif

#ifdef VANTREL3_GPU_HOST_SIM
#error "this file checks the device build"
#endif

using namespace Vantrel3;
using test_support::error_text;

TEST(RealGPUBuild, ExpectationWithGPUNeedsAUsableDevice) {
    QProg p;
    p << H(0) << CNOT(0, 1);
    const PauliOperator z0({"Z0"}, {std::complex<double>(1.0)});
    const std::string expval_text =
        error_text([&] { expval_pauli_operator(p, z0, 1, NoiseModel(), 1, "GPU"); });
#ifdef VANTREL3_HAVE_GPU
    std::string machine_text = test_support::no_exception_text;
    try {
        GPUQVM vm;
        GTEST_SKIP() << "a usable CUDA device is present";
    } catch (const std::runtime_error& e) {
        machine_text = e.what();
    }
    EXPECT_FALSE(machine_text.empty());
    EXPECT_EQ(expval_text, machine_text);
    EXPECT_LT(::shmget(QCuda::reservation::table_key(), 0, 0), 0) << "no table without a device";
#else
    EXPECT_NE(expval_text.find("\"GPU\" back end is not available in this build"), std::string::npos);
#endif
}
