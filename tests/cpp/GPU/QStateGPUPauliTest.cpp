// The Pauli-term operations of the GPU state (expectation, overlap with a
// projector, accumulation, inner product) run on the fake devices; checked
// against the CPU state for random strings, with the two states laid out
// alike or differently over one, two and three devices.
#include <bit>
#include <random>

#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "GPU/GPUGatesWrapper.h"
#include "GPU/QStateGPU.h"
#include "GPUTestSupport.h"

using gpu_testing::cvec;
using gpu_testing::FakeDevices;
using gpu_testing::max_diff;
using gpu_testing::random_state;
using test_support::error_text;
using namespace Vantrel3;

namespace {

// 64 amplitudes; the caps and device counts in the layouts below are worked out for this size.
constexpr size_t n = 6;

// A random string over n qubits (each qubit I, X, Y or Z) with a random
// coefficient; `projected` adds projectors on a random subset.
PreparedPauliTerm random_term(std::mt19937_64& rng, bool projected) {
    // Bit q of each mask stands for qubit q, and Y sets both masks. X on 0, Y on 2 and Z on 5 give
    // x = 0b000101, z = 0b100100, y_count 1, highest 5 and pivot 2.
    PreparedPauliTerm t;
    std::uniform_int_distribution<int> letter(0, 3);
    std::normal_distribution<double> g;
    // Qubits are visited in rising order, so letters ends up sorted and highest keeps the last
    // qubit that is not I.
    for (uint32_t q = 0; q < n; ++q) {
        const int l = letter(rng);
        if (l == 0) continue;
        const char c = "IXYZ"[l];
        if (c != 'Z') t.x |= uint64_t(1) << q;
        if (c != 'X') t.z |= uint64_t(1) << q;
        if (c == 'Y') ++t.y_count;
        t.letters.emplace_back(q, c);
        t.highest = q;
        t.identity = false;
    }
    if (t.x) t.pivot = static_cast<uint32_t>(63 - std::countl_zero(t.x));
    // The mask keeps the bits below n, and joining two draws with AND leaves each qubit in with a
    // chance of one in four. The result can be 0, which means no projector.
    if (projected) t.projector = rng() & ((uint64_t(1) << n) - 1) & rng();
    t.coefficient = {g(rng), g(rng)};
    return t;
}

QStateCPU<double> cpu_state(const cvec& amplitudes) {
    QStateCPU<double> s;
    s.init_state(n, amplitudes);
    return s;
}

// At most `cap` amplitudes a device: 64 keeps the state on device 0.
void start(QStateGPU& s, size_t cap, const cvec& amplitudes) {
    // The cap must be set before init_state(), which lays the amplitudes out over the devices.
    s.device().max_device_amplitudes = cap;
    s.init_state(n, amplitudes);
}

// The device counts must follow from the caps, as 64 divided by the cap and rounded up: 64 gives
// 1, 40 gives 2 and 27 gives 3, since two devices of 27 hold only 54.
struct Layouts {
    size_t bra, ket; // most amplitudes a device takes, per state
    size_t bra_devices, ket_devices;
    friend std::ostream& operator<<(std::ostream& os, const Layouts& l) {
        return os << "bra on " << l.bra_devices << " devices, ket on " << l.ket_devices;
    }
};

// Three devices are installed for every layout; how many a state uses is decided by its own cap,
// so bra and ket can be split differently in one test.
class GPUPauli : public FakeDevices, public ::testing::WithParamInterface<Layouts> {
protected:
    void SetUp() override {
        FakeDevices::SetUp();
        if (IsSkipped()) return;
        install(3);
    }
};

} // namespace

TEST_P(GPUPauli, TermsMatchTheCPU) {
    const Layouts l = GetParam();
    // The seed mixes in both caps, so each layout draws its own states and terms; the six layouts
    // below give six different seeds.
    std::mt19937_64 rng(23 + l.bra + 7 * l.ket);
    for (int round = 0; round < 40; ++round) {
        const cvec a = random_state(n, rng), b = random_state(n, rng);
        QStateGPU bra, ket;
        start(bra, l.bra, a);
        start(ket, l.ket, b);
        // If a state were laid out otherwise, the comparisons could still pass without testing the
        // split that the parameter names.
        ASSERT_EQ(bra.device().chunk_layout().size(), l.bra_devices);
        ASSERT_EQ(ket.device().chunk_layout().size(), l.ket_devices);
        const QStateCPU<double> cbra = cpu_state(a), cket = cpu_state(b);
        // Odd rounds carry projectors and even rounds do not, twenty of each.
        const PreparedPauliTerm term = random_term(rng, round % 2 == 1);

        EXPECT_NEAR(bra.expectation(term), cbra.expectation(term), 1e-12) << round;
        EXPECT_LT(std::abs(bra.pauli_inner(ket, term) - cbra.pauli_inner(cket, term)), 1e-12) << round;
        EXPECT_LT(std::abs(bra.inner_product(ket) - cbra.inner_product(cket)), 1e-12) << round;

        const std::complex<double> coef(0.3, -1.1);
        // The reading operations come first because add_pauli_term() changes bra. The CPU side
        // accumulates into a copy.
        QStateCPU<double> cacc = cbra;
        cacc.add_pauli_term(cket, term, coef);
        bra.add_pauli_term(ket, term, coef);
        EXPECT_LT(max_diff(bra.get_state_vector(), cacc.current_state()), 1e-12) << round;
        EXPECT_EQ(ket.get_state_vector(), b) << "the term's input is only read";
        EXPECT_EQ(bra.device().chunk_layout().size(), l.bra_devices) << "accumulated where it lies";
    }
}

TEST_P(GPUPauli, AnAccumulatorStartsFromZero) {
    // The adjoint estimator's road: a zero state gathers H|psi> term by term.
    const Layouts l = GetParam();
    std::mt19937_64 rng(31);
    const cvec psi = random_state(n, rng);
    QStateGPU in, acc;
    start(in, l.ket, psi);
    // start() would load amplitudes, so the cap is set by hand here, again before set_zero() lays
    // the state out.
    acc.device().max_device_amplitudes = l.bra;
    acc.set_zero(n);
    QStateCPU<double> cin = cpu_state(psi), cacc;
    cacc.set_zero(n);
    // Each term adds to what the earlier ones left while the input stays the same, so an operation
    // that overwrote the accumulator would fail from the second term on.
    for (int t = 0; t < 5; ++t) {
        const PreparedPauliTerm term = random_term(rng, false);
        acc.add_pauli_term(in, term, 1.0);
        cacc.add_pauli_term(cin, term, 1.0);
    }
    EXPECT_LT(max_diff(acc.get_state_vector(), cacc.current_state()), 1e-12);
}

// Three layouts split both states alike and three differently, so that parts of the ket lie on
// other devices than the bra amplitudes they meet. Test names use the device counts, so each pair
// may appear only once.
INSTANTIATE_TEST_SUITE_P(Layouts, GPUPauli,
                         ::testing::Values(Layouts{64, 64, 1, 1}, Layouts{40, 40, 2, 2}, Layouts{27, 27, 3, 3},
                                           Layouts{27, 64, 3, 1}, Layouts{64, 40, 1, 2}, Layouts{40, 27, 2, 3}),
                         [](const auto& info) {
                             return "Bra" + std::to_string(info.param.bra_devices) + "Ket" +
                                    std::to_string(info.param.ket_devices);
                         });

class GPUPauliRequests : public FakeDevices {};

TEST_F(GPUPauliRequests, MismatchedStatesAreRefused) {
    std::mt19937_64 rng(5);
    const cvec a = random_state(n, rng);
    QStateGPU s, small, none;
    s.init_state(n, a);
    small.init_state(2, {0.5, 0.5, 0.5, 0.5});
    const PreparedPauliTerm term = random_term(rng, false);
    // The sizes agree here, so the refusal can only come from input and accumulator being the same
    // state.
    EXPECT_EQ(error_text([&] { s.add_pauli_term(s, term, 1.0); }),
              "Error: add_pauli_term needs two distinct GPU states of one size.");
    EXPECT_EQ(error_text([&] { s.add_pauli_term(small, term, 1.0); }),
              "Error: add_pauli_term needs two distinct GPU states of one size.");
    EXPECT_EQ(error_text([&] { (void)s.pauli_inner(small, term); }), "Error: GPU states of 64 and 4 amplitudes.");
    // The state without amplitudes is tried once as the argument and once as the object called,
    // and both must give the same text.
    EXPECT_EQ(error_text([&] { (void)s.inner_product(none); }), "Error: the GPU state has not been initialised.");
    EXPECT_EQ(error_text([&] { (void)none.expectation(term); }), "Error: the GPU state has not been initialised.");
    // The refused accumulations must not have written anything, so the amplitudes are compared
    // exactly.
    EXPECT_EQ(s.get_state_vector(), a);
}
