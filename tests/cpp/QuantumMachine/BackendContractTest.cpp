// The back-end contract (StateBackend.h), one suite for every back end:
// typed over back end x precision x kernel path. Each operation is checked
// against a plain loop over the amplitudes (the reference back end's dense
// application of dense_matrix, and Pauli strings applied letter by letter).
//
// A new back end joins by adding a Config to BackendConfigs below, e.g.
//   Config<QStateMPS<double>, KernelPath::Native>
// (the back end must satisfy StateBackend and give its amplitudes through
// get_state_vector; the tolerance follows its real_type).
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/GatePreparation.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "ReferenceBackend.h"
#ifdef VANTREL3_GPU_HOST_SIM
// The GPU back end joins through its host build over fake devices.
#include <sched.h>

#include "GPU/CudaRuntime.h"
#include "GPU/QStateGPU.h"
#include "GPU/host/FakeCudaRuntime.h"
#endif

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vantrel3;
using testing_backend::cd;
using testing_backend::ReferenceBackend;

enum class KernelPath { Native, Portable };

template <class B, KernelPath P> struct Config {
    using backend = B;
    static constexpr KernelPath path = P;
};

using BackendConfigs =
    ::testing::Types<Config<QStateCPU<double>, KernelPath::Native>, Config<QStateCPU<double>, KernelPath::Portable>,
                     Config<QStateCPU<float>, KernelPath::Native>, Config<QStateCPU<float>, KernelPath::Portable>,
                     Config<ReferenceBackend, KernelPath::Native>, Config<QStateMPS, KernelPath::Native>
#ifdef VANTREL3_GPU_HOST_SIM
                     ,
                     Config<QStateGPU, KernelPath::Native>
#endif
                     >;

template <class C> class BackendContract : public ::testing::Test {
protected:
    using B = typename C::backend;
    using T = typename B::real_type;
    static_assert(StateBackend<B>);
    static constexpr double tol = std::is_same_v<T, float> ? 2e-5 : 1e-12;

    void SetUp() override {
        detail::force_portable_kernels(C::path == KernelPath::Portable);
#ifdef VANTREL3_GPU_HOST_SIM
        if constexpr (std::is_same_v<B, QStateGPU>) {
            // Two fake devices of unequal room: states of 8 or more amplitudes
            // are split. The reservation table lives in a private IPC namespace.
            static const bool private_ipc = ::unshare(CLONE_NEWIPC) == 0;
            if (!private_ipc) GTEST_SKIP() << "no private IPC namespace (needs CAP_SYS_ADMIN)";
            QCuda::set_runtime(std::make_shared<QCuda::FakeRuntime>(std::vector<QCuda::FakeDevice>{
                {314572800 + 16 * 5, 314572800 + 16 * 5}, {}}));
        }
#endif
    }
    void TearDown() override {
        detail::force_portable_kernels(false);
#ifdef VANTREL3_GPU_HOST_SIM
        QCuda::set_runtime(nullptr);
#endif
    }

    static std::vector<cd> random_state(size_t n, unsigned seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> d;
        std::vector<cd> v(size_t(1) << n);
        double norm = 0.0;
        for (auto& a : v) {
            a = {d(gen), d(gen)};
            norm += std::norm(a);
        }
        for (auto& a : v) a /= std::sqrt(norm);
        return v;
    }
    // Amplitudes rounded to the back end's precision, as it holds them.
    static std::vector<cd> rounded(std::vector<cd> v) {
        for (auto& a : v) a = {double(T(a.real())), double(T(a.imag()))};
        return v;
    }
    static B loaded(const std::vector<cd>& v) {
        B b;
        b.init_state(static_cast<size_t>(std::log2(double(v.size()))), v);
        return b;
    }
    void expect_near(const std::vector<cd>& got, const std::vector<cd>& want, const std::string& what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        double worst = 0.0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, tol) << what;
    }
};
TYPED_TEST_SUITE(BackendContract, BackendConfigs);

// One gate of each kernel family, in both target orders where the family
// gives its targets roles, with and without controls and dagger.
struct GateCase {
    std::string name;
    QGate gate;
    std::vector<size_t> controls;
    bool dagger;
};

// Any square matrix exercises the kernels, so the matrix gates are built raw
// (the public oracle factory insists on unitaries).
std::vector<GateCase> gate_cases() {
    Eigen::MatrixXcd m8(8, 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) m8(r, c) = cd(std::cos(r + 2.0 * c), std::sin(3.0 * r - c));
    Eigen::MatrixXcd m4(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m4(r, c) = cd(0.1 * r - 0.2 * c, 0.3 * r * c);
    std::vector<GateCase> cases = {
        {"I", I(1), {}, false},         {"X", X(2), {}, false},          {"Y", Y(0), {4}, false},
        {"Z", Z(3), {}, false},         {"H", H(1), {}, false},          {"H controlled", H(0), {2, 3}, false},
        {"S", S(2), {}, false},         {"S dagger", S(2), {}, true},    {"T dagger", T(1), {0}, true},
        {"P", create_gate("P", {4}, {0.7}), {}, true},     {"RZ", RZ(3, 1.1), {1}, true},   {"RX", RX(0, 0.4), {}, false},
        {"U3", U3(4, 0.3, 0.5, 0.7), {2}, true},
        {"CNOT up", CNOT(1, 3), {}, false},                {"CNOT down", CNOT(3, 1), {0}, false},
        {"CZ", CZ(4, 0), {}, false},                       {"SWAP", SWAP(2, 0), {3}, false},
        {"CU up", create_gate("CU", {0, 2}, {0.1, 0.2, 0.3, 0.4}), {}, true}, {"CU down", create_gate("CU", {2, 0}, {0.1, 0.2, 0.3, 0.4}), {4}, false},
        {"CP", create_gate("CP", {3, 1}, {0.9}), {}, true},                   {"ISWAP", create_gate("ISWAP", {1, 4}, {}), {}, true},
        {"SQISWAP", create_gate("SQISWAP", {4, 1}, {}), {2}, false},            {"RZZ", create_gate("RZZ", {0, 3}, {0.6}), {}, false},
        {"RZX down", create_gate("RZX", {3, 0}, {0.6}), {}, true},            {"RXX", create_gate("RXX", {2, 1}, {0.8}), {4}, false},
        {"oracle two", QGate(m4, {4, 1}), {}, false},    {"oracle three", QGate(m8, {3, 0, 2}), {}, true},
        {"oracle three controlled", QGate(m8, {4, 0, 2}), {1}, false},
    };
    return cases;
}

TYPED_TEST(BackendContract, EveryGateKernelMatchesItsDenseMatrix) {
    using T = typename TestFixture::T;
    const size_t n = 5;
    for (const auto& c : gate_cases()) {
        const auto start = this->rounded(this->random_state(n, 7));
        PreparedGate<T> g;
        prepare_gate(c.gate, c.dagger, c.controls, n, g);
        auto b = this->loaded(start);
        b.apply(g);
        // Reference: the dense matrix over the sorted targets, applied by a plain loop.
        std::vector<cd> want = start;
        const auto dense = dense_matrix(g);
        std::vector<cd> m(dense.begin(), dense.end());
        std::vector<size_t> targets(g.qubits.begin(), g.qubits.begin() + g.k);
        ReferenceBackend::apply_to(want, targets, c.controls, m);
        this->expect_near(b.get_state_vector(), want, c.name);
    }
}

TYPED_TEST(BackendContract, PreparedGatesFollowTheGateMatrix) {
    // The preparation against the gate's own expanded matrix, for the families
    // whose targets have roles: bit j of the expanded matrix is the j-th
    // qubit of the sorted list of controls and targets.
    using T = typename TestFixture::T;
    for (const auto& c : gate_cases()) {
        if (!c.controls.empty() || c.gate.target_qubits().size() > 2) continue;
        QGate g = c.gate;
        if (c.dagger) g.dagger_in_place();
        const size_t n = 5;
        const auto start = this->rounded(this->random_state(n, 3));
        PreparedGate<T> pg;
        prepare_gate(g, g.is_dagger(), {}, n, pg);
        auto b = this->loaded(start);
        b.apply(pg);
        // The two-qubit kinds' expanded matrices list targets ascending, bit 0 the lowest.
        std::vector<size_t> targets = g.target_qubits();
        std::sort(targets.begin(), targets.end());
        const Eigen::MatrixXcd full = g.matrix(true);
        std::vector<cd> m(static_cast<size_t>(full.size()));
        for (Eigen::Index r = 0; r < full.rows(); ++r)
            for (Eigen::Index col = 0; col < full.cols(); ++col) m[size_t(r * full.cols() + col)] = full(r, col);
        std::vector<cd> want = start;
        ReferenceBackend::apply_to(want, targets, {}, m);
        this->expect_near(b.get_state_vector(), want, c.name);
    }
}

TYPED_TEST(BackendContract, InitialisationRestartAndCopies) {
    using B = typename TestFixture::B;
    B b;
    b.init_state(3, {});
    EXPECT_EQ(b.held_qubits(), 3u);
    auto zero = b.get_state_vector();
    ASSERT_EQ(zero.size(), 8u);
    EXPECT_EQ(zero[0], cd(1.0));
    const auto held = this->rounded(this->random_state(2, 5));
    b.init_state(2, held);
    B copy = b;
    PreparedGate<typename TestFixture::T> x;
    prepare_gate(X(0), false, {}, 2, x);
    b.apply(x);
    this->expect_near(copy.get_state_vector(), held, "a copy is independent");
    b.restart(2);  // back to the held amplitudes
    this->expect_near(b.get_state_vector(), held, "restart gives the held state");
    b.init_state(2, {});
    b.restart(2);
    EXPECT_EQ(b.get_state_vector()[0], cd(1.0));
    b.set_zero(2);
    EXPECT_EQ(b.squared_norm(), 0.0);
}

TYPED_TEST(BackendContract, MeasurementAndProbabilities) {
    const auto start = this->rounded(this->random_state(3, 11));
    auto b = this->loaded(start);
    std::vector<size_t> qubits = {2, 0};
    std::vector<double> probs;
    b.pmeasure(qubits, probs);
    ASSERT_EQ(probs.size(), 4u);
    std::vector<double> want(4, 0.0);
    for (size_t i = 0; i < 8; ++i) want[((i >> 2) & 1u) | (((i >> 0) & 1u) << 1)] += std::norm(start[i]);
    for (size_t o = 0; o < 4; ++o) EXPECT_NEAR(probs[o], want[o], this->tol) << o;
    EXPECT_NEAR(b.squared_norm(), 1.0, this->tol);

    // A certain outcome, then the collapse of a superposition.
    SampleStream stream(4);
    auto one = this->loaded({0.0, 1.0});
    EXPECT_TRUE(one.apply_measure(0, stream));
    auto mixed = this->loaded(start);
    const bool outcome = mixed.apply_measure(1, stream);
    const auto after = mixed.get_state_vector();
    double kept = 0.0;
    for (size_t i = 0; i < 8; ++i) {
        // Exact zeros for state vectors; a chain re-split after the collapse
        // leaves rounding there.
        if (((i >> 1) & 1u) != (outcome ? 1u : 0u)) EXPECT_NEAR(std::abs(after[i]), 0.0, this->tol) << i;
        kept += std::norm(after[i]);
    }
    EXPECT_NEAR(kept, 1.0, this->tol);
}

// P Pi |v> letter by letter.
std::vector<cd> pauli_times(const std::vector<cd>& v, const PreparedPauliTerm& t) {
    return ReferenceBackend::pauli_times(v, t);
}

PreparedPauliTerm term_of(const std::vector<std::pair<uint32_t, char>>& letters, uint64_t projector, cd coefficient) {
    PreparedPauliTerm t;
    t.identity = letters.empty();
    t.projector = projector;
    t.coefficient = coefficient;
    for (const auto& [q, l] : letters) {
        const uint64_t bit = uint64_t{1} << q;
        if (l != 'Z') t.x |= bit, t.pivot = q;
        if (l != 'X') t.z |= bit;
        if (l == 'Y') ++t.y_count;
        t.highest = q;
    }
    t.letters = letters;
    return t;
}

TYPED_TEST(BackendContract, PauliTermsAndOverlaps) {
    const size_t n = 4;
    const auto a = this->rounded(this->random_state(n, 21));
    const auto v = this->rounded(this->random_state(n, 22));
    const std::vector<PreparedPauliTerm> terms = {
        term_of({}, 0, 0.5),
        term_of({{1, 'Z'}}, 0, 1.0),
        term_of({{0, 'X'}, {3, 'Y'}}, 0, cd(0.3, -0.2)),
        term_of({{0, 'Y'}, {1, 'Y'}, {2, 'Z'}}, 0, -1.5),
        term_of({{2, 'X'}}, uint64_t{1} << 0, 1.0),  // the estimator's controlled generator
        term_of({{1, 'Y'}}, uint64_t{1} << 3, 2.0),
    };
    const double tol = this->tol * 10;
    for (size_t k = 0; k < terms.size(); ++k) {
        const auto& t = terms[k];
        const auto pv = pauli_times(v, t);
        cd want_inner = 0.0;
        for (size_t i = 0; i < a.size(); ++i) want_inner += std::conj(a[i]) * pv[i];
        auto ba = this->loaded(a);
        auto bv = this->loaded(v);
        const cd inner = ba.pauli_inner(bv, t);
        EXPECT_NEAR(std::abs(inner - want_inner), 0.0, tol) << "pauli_inner, term " << k;
        if (t.projector == 0) {
            const auto pa = pauli_times(a, t);
            cd e = 0.0;
            for (size_t i = 0; i < a.size(); ++i) e += std::conj(a[i]) * pa[i];
            EXPECT_NEAR(ba.expectation(t), e.real(), tol) << "expectation, term " << k;
        }
        auto acc = this->loaded(a);
        acc.add_pauli_term(bv, t, cd(0.5, 0.25));
        std::vector<cd> want = a;
        for (size_t i = 0; i < a.size(); ++i) want[i] += cd(0.5, 0.25) * t.coefficient * pv[i];
        this->expect_near(acc.get_state_vector(), want, "add_pauli_term, term " + std::to_string(k));
    }
    auto ba = this->loaded(a);
    cd want = 0.0;
    for (size_t i = 0; i < a.size(); ++i) want += std::conj(a[i]) * v[i];
    EXPECT_NEAR(std::abs(ba.inner_product(this->loaded(v)) - want), 0.0, tol);
}

} // namespace
