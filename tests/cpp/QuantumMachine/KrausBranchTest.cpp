// Kraus nodes weigh their branches without copying the state: the weights
// must equal the squared norms of K|psi> on explicit copies, and seeded noisy
// runs must draw the very same shots as runs that weigh every branch on a copy.
#include <gtest/gtest.h>
#include "Core/QuantumMachine/CPUQVM.h"
#include "TestPrograms.h"

#include <map>
#include <random>

using namespace testing_programs;

namespace {

// GHZ ladder over n qubits with a final measurement of every qubit.
QProg ghz_ladder(size_t n) {
    QProg p;
    p << H(0);
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    for (size_t q = 0; q < n; ++q) p << RX(q, 0.3 + 0.1 * double(q));
    for (size_t q = 0; q < n; ++q) p << QMeasure(q, q);
    return p;
}

template <class Machine> std::map<std::string, size_t> seeded_counts(const QProg& p, const NoiseModel& m, size_t shots) {
    Vantrel3::detail::seed_random_generator19937(2024);
    Vantrel3::detail::seed_pauli_error_engine(2025);
    Machine vm;
    vm.run(p, shots, m);
    const auto& c = vm.result().counts;
    return {c.begin(), c.end()};
}

using Matrix = std::vector<std::complex<double>>;

// Kronecker product a (x) b, b on the low bits of the index.
Matrix kron(const Matrix& a, const Matrix& b) {
    const size_t da = size_t(std::lround(std::sqrt(double(a.size())))), db = size_t(std::lround(std::sqrt(double(b.size()))));
    Matrix out(da * db * da * db);
    for (size_t r = 0; r < da * db; ++r)
        for (size_t c = 0; c < da * db; ++c) out[r * da * db + c] = a[(r / db) * da + c / db] * b[(r % db) * db + c % db];
    return out;
}

std::vector<Matrix> kron_sets(const std::vector<Matrix>& a, const std::vector<Matrix>& b) {
    std::vector<Matrix> out;
    for (const auto& x : a)
        for (const auto& y : b) out.push_back(kron(x, y));
    return out;
}

// Explicit Kraus nodes on one, two and three qubits at scattered positions;
// the measurement of qubit 0 followed by a gate on it makes every shot walk.
QProg explicit_kraus_program() {
    const auto damp = amplitude_damping_error(0.25).karus_matrices();
    const auto dephase = phase_damping_error(0.4).karus_matrices();
    QProg p;
    p << H(0) << QMeasure(0, 7) << H(0);
    for (size_t q = 1; q < 5; ++q) p << H(q);
    p << CNOT(0, 3) << Karus({3}, damp) << Karus({4, 1}, kron_sets(damp, dephase));
    p << RY(2, 0.7) << Karus({0, 2, 4}, kron_sets(kron_sets(dephase, damp), damp)) << CZ(1, 2);
    p << Karus({2, 0}, kron_sets(dephase, dephase));
    for (size_t q = 0; q < 5; ++q) p << QMeasure(q, q);
    return p;
}

std::string text_of(const std::map<std::string, size_t>& counts) {
    std::string s;
    for (const auto& [k, v] : counts) s += k + ":" + std::to_string(v) + " ";
    return s;
}

} // namespace

// The reference back end has no way to weigh branches in one read, so its
// runs weigh every branch on a copy of the state: under the same seeds the
// machines must draw the very same shots.
TEST(KrausBranches, SeededNoisyRunsDrawTheSameShotsAsWeighingOnCopies) {
    NoiseModel damping;
    damping.add_all_qubit_quantum_error(amplitude_damping_error(0.2), GateType::H);
    damping.add_all_qubit_quantum_error(amplitude_damping_error(0.15), GateType::CNOT);
    damping.add_all_qubit_quantum_error(phase_damping_error(0.3), GateType::RX);
    NoiseModel decoherence;
    decoherence.add_all_qubit_quantum_error(decoherence_error(5.0, 3.0, 1.0), GateType::CNOT);
    decoherence.add_all_qubit_quantum_error(depolarizing_error(0.05), GateType::RX);
    struct Case {
        const char* name;
        QProg prog;
        NoiseModel model;
        size_t shots;
    };
    const Case cases[] = {
        {"damping", ghz_ladder(4), damping, 300},
        {"decoherence and depolarizing", ghz_ladder(5), decoherence, 300},
        {"explicit nodes", explicit_kraus_program(), NoiseModel(), 200},
        {"damping over 12 qubits", ghz_ladder(12), damping, 20},
    };
    for (const auto& c : cases) {
        const std::string on_copies = text_of(seeded_counts<RefVM>(c.prog, c.model, c.shots));
        EXPECT_EQ(text_of(seeded_counts<CPUQVM<double>>(c.prog, c.model, c.shots)), on_copies) << c.name << ", double";
        EXPECT_EQ(text_of(seeded_counts<CPUQVM<float>>(c.prog, c.model, c.shots)), on_copies) << c.name << ", float";
    }
}

// Nodes wider than a reduced density matrix takes are weighed on one scratch
// copy: the projector on |0...0> of six qubits and its complement split the
// state into its two renormalised parts, the state of the node's qubits stays
// normalised, and a certain branch is always taken.
TEST(KrausBranches, WideNodesWeighedOnAScratchCopy) {
    const size_t k = 6, d = size_t(1) << k;
    std::vector<std::complex<double>> zero(d * d, 0.0), rest(d * d, 0.0);
    zero[0] = 1.0;
    for (size_t i = 1; i < d; ++i) rest[i * d + i] = 1.0;
    const Karus split({0, 1, 2, 3, 4, 5}, {zero, rest});
    Vantrel3::detail::seed_random_generator19937(test_seed(11));
    size_t zeros = 0;
    const size_t rounds = 400;
    for (size_t r = 0; r < rounds; ++r) {
        CPUQVM<double> vm;
        vm.m_state.restart(7);
        vm.process_gate(H(0));
        vm.process_gate(H(6));
        vm.process_karus(split);
        const auto& a = vm.current_state();
        double norm = 0.0;
        for (const auto& v : a) norm += std::norm(v);
        EXPECT_NEAR(norm, 1.0, 1e-12);
        if (std::norm(a[0]) > 0.1) {
            ++zeros;
            EXPECT_NEAR(std::norm(a[0]), 0.5, 1e-12);  // |0> of qubits 0-5, qubit 6 still in superposition
            EXPECT_NEAR(std::norm(a[1]), 0.0, 1e-12);
        } else {
            EXPECT_NEAR(std::norm(a[1]), 0.5, 1e-12);
        }
    }
    EXPECT_TRUE(share_near(double(zeros) / rounds, 0.5, rounds)) << zeros;

    // From |1> on qubit 0 the first branch has no weight: always the second.
    CPUQVM<double> vm;
    vm.m_state.restart(6);
    vm.process_gate(X(0));
    for (int r = 0; r < 20; ++r) vm.process_karus(split);
    EXPECT_NEAR(std::norm(vm.current_state()[1]), 1.0, 1e-12);
}
