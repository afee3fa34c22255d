#include <gtest/gtest.h>

#include <cmath>

#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/Utilities/Tools.h"
#include "Pauli/PauliExpectation.h"
#include "TestSupport.h"
#ifdef VANTREL3_HAVE_GPU
#include "GPU/GPUQVM.h"
#endif

using namespace Vantrel3;
using cd = std::complex<double>;

namespace {

PauliOperator term(std::string const& s, cd c = 1.0) { return PauliOperator({s}, {c}); }

// Enabled, but every read-out is faithful: the sampled road without noise.
NoiseModel ideal_model() {
    NoiseModel m;
    m.add_all_qubit_read_out_error({{1, 0}, {0, 1}});
    return m;
}

QProg bell() {
    QProg p;
    p << H(0) << CNOT(0, 1);
    return p;
}

double exact(QProg const& p, PauliOperator const& op, size_t threads = 1) {
    return expval_pauli_operator(p, op, 1, NoiseModel(), threads, "CPU");
}

double sampled(QProg const& p, PauliOperator const& op, NoiseModel const& m, size_t shots = 200) {
    testing::internal::CaptureStderr();
    const double v = expval_pauli_operator(p, op, shots, m, 1, "CPU");
    testing::internal::GetCapturedStderr();
    return v;
}

} // namespace

TEST(PauliProgramExpectation, ExactValuesMatchAnalyticResults) {
    for (double theta : {0.0, 0.3, 1.2, 2.5, M_PI}) {
        QProg p;
        p << RX(0, theta);
        EXPECT_NEAR(exact(p, term("Z0")), std::cos(theta), 1e-12) << theta;
        EXPECT_NEAR(exact(p, term("Y0")), -std::sin(theta), 1e-12) << theta;
        EXPECT_NEAR(exact(p, term("X0")), 0.0, 1e-12) << theta;
    }
    EXPECT_NEAR(exact(bell(), term("X0 X1")), 1.0, 1e-12);
    EXPECT_NEAR(exact(bell(), term("Z0 Z1")), 1.0, 1e-12);
    EXPECT_NEAR(exact(bell(), term("Y0 Y1")), -1.0, 1e-12);
    EXPECT_NEAR(exact(bell(), term("Z0")), 0.0, 1e-12);

    // Only the real part of a coefficient counts; identity terms add it without a run.
    PauliOperator op({"X0 X1", "", "Z1"}, {cd(2, 3), cd(0.5, 9), cd(1, 0)});
    for (size_t threads : {0, 1, 4, 1000}) EXPECT_NEAR(exact(bell(), op, threads), 2.5, 1e-12) << threads;
    EXPECT_EQ(exact(bell(), PauliOperator()), 0.0);
    EXPECT_NEAR(expval_hamiltonian(bell(), Hamiltonian(op), 1, NoiseModel(), 2, "CPU"), 2.5, 1e-12);

    // Measurements in the program do not disturb the exact value; measured-only
    // qubits still belong to the state.
    QProg m = bell();
    m << QMeasure(0, 0) << QMeasure(1, 1) << QMeasure(2, 2);
    EXPECT_NEAR(exact(m, term("Y0 Y1")), -1.0, 1e-12);
    EXPECT_NEAR(exact(m, term("Z2")), 1.0, 1e-12);
    EXPECT_THROW(exact(m, term("X3")), std::runtime_error);
}

TEST(PauliProgramExpectation, BackEndNames) {
    for (std::string name : {"cpu", "", "MPS"}) {
        try {
            expval_pauli_operator(bell(), term("Z0"), 1, NoiseModel(), 1, name);
            FAIL() << name;
        } catch (std::runtime_error const& e) {
            EXPECT_NE(std::string(e.what()).find("unknown back-end name \"" + name + "\""), std::string::npos);
        }
    }
#ifdef VANTREL3_HAVE_GPU
    // The GPU build runs "GPU" on the GPU machine: on a machine without a
    // usable device, its construction reports the CUDA runtime's text.
    std::string machine_text;
    try {
        GPUQVM vm;
    } catch (std::runtime_error const& e) {
        machine_text = e.what();
    }
    if (!machine_text.empty()) {
        testing::internal::CaptureStderr();
        try {
            expval_hamiltonian(bell(), Hamiltonian(term("Z0")), 10, ideal_model(), 1, "GPU");
            ADD_FAILURE() << "GPU";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), machine_text);
        }
        // The sampled road warns in the GPU machine's words before it builds the machine.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Warning: There is no measure nodes for excuting expectation with noise model. Here, append "
                  "measure operations for all qubits\n");
        try {
            expval_pauli_operator(bell(), term("Z0"), 1, NoiseModel(), 1, "GPU");
            ADD_FAILURE() << "GPU without noise";
        } catch (std::runtime_error const& e) {
            EXPECT_EQ(std::string(e.what()), machine_text);
        }
    }
#else
    try {
        expval_hamiltonian(bell(), Hamiltonian(term("Z0")), 10, ideal_model(), 1, "GPU");
        FAIL() << "GPU";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string(e.what()).find("\"GPU\" back end is not available"), std::string::npos);
    }
#endif
}

TEST(PauliProgramExpectation, SampledParitiesOfABellPair) {
    const NoiseModel m = ideal_model();
    testing::internal::CaptureStderr();
    const double xx = expval_pauli_operator(bell(), term("X0 X1"), 100, m, 1, "CPU");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(xx, 1.0, 1e-12);
    EXPECT_EQ(warning,
              "Warning: There is no measure nodes for excuting expectation with noise model. Here, append all measure "
              "operations for all qubits\n");
    EXPECT_NEAR(sampled(bell(), term("Z0 Z1"), m), 1.0, 1e-12);
    EXPECT_NEAR(sampled(bell(), term("Y0 Y1"), m), -1.0, 1e-12);
    EXPECT_NEAR(sampled(bell(), PauliOperator({"Y0 Y1", "", "X0 X1"}, {cd(2, 5), cd(0.25, 0), cd(1, 0)}), m), -0.75,
                1e-12);
    EXPECT_THROW(expval_pauli_operator(bell(), term("Z0"), 0, m, 1, "CPU"), std::runtime_error);
}

TEST(PauliProgramExpectation, SampledValuesFollowTheRotation) {
    detail::seed_random_generator19937(test_seed(12345));
    const size_t shots = 1000;
    // A sampled value v of one term is (2k - n) / n for k shots of parity +1,
    // k ~ Binomial(n, (1 + <P>) / 2): four checks share the test's rate.
    auto parity_plus = [&](double v) { return size_t(std::llround((v + 1) * double(shots) / 2)); };
    for (double theta : {0.4, 1.9}) {
        QProg p;
        p << RX(0, theta);
        const double z = sampled(p, term("Z0"), ideal_model(), shots);
        const double y = sampled(p, term("Y0"), ideal_model(), shots);
        EXPECT_EQ(binomial_misfit(parity_plus(z), shots, (1 + std::cos(theta)) / 2, kSamplingFalseAlarm / 4), "")
            << theta;
        EXPECT_EQ(binomial_misfit(parity_plus(y), shots, (1 - std::sin(theta)) / 2, kSamplingFalseAlarm / 4), "")
            << theta;
    }
}

TEST(PauliProgramExpectation, ParityReadFromTheBitsThatRecordTheQubits) {
    // Sparse qubits measured into bits in another order, and a qubit the
    // program does not measure at all.
    QProg p;
    p << X(3) << H(0) << QMeasure(0, 5) << QMeasure(3, 2);
    const NoiseModel m = ideal_model();
    testing::internal::CaptureStderr();
    EXPECT_NEAR(expval_pauli_operator(p, term("Z3"), 50, m, 1, "CPU"), -1.0, 1e-12);
    EXPECT_NEAR(expval_pauli_operator(p, term("X0"), 50, m, 1, "CPU"), 1.0, 1e-12);
    EXPECT_NEAR(expval_pauli_operator(p, term("X0 Z3"), 50, m, 1, "CPU"), -1.0, 1e-12);
    EXPECT_NEAR(expval_pauli_operator(p, term("Z1 Z3"), 50, m, 1, "CPU"), -1.0, 1e-12);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the program measures: no warning
    EXPECT_THROW(expval_pauli_operator(p, term("Z4"), 50, m, 1, "CPU"), std::runtime_error);
}

TEST(PauliProgramExpectation, NoiseReachesTheSampledValue) {
    // A read-out table that always reports the other bit flips every parity.
    NoiseModel flip;
    flip.add_all_qubit_read_out_error({{0, 1}, {1, 0}});
    QProg p;
    p << X(0);
    EXPECT_NEAR(sampled(p, term("Z0"), flip, 50), 1.0, 1e-12);
    EXPECT_NEAR(exact(p, term("Z0")), -1.0, 1e-12);
    // A certain bit flip after every X gate undoes it.
    NoiseModel undo;
    undo.add_all_qubit_quantum_error(pauli_x_error(1.0), GateType::X);
    EXPECT_NEAR(sampled(p, term("Z0"), undo, 50), 1.0, 1e-12);
}
