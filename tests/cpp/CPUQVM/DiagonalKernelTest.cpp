// The diagonal k-qubit kernel against a plain product, amplitude by amplitude:
// targets below and above the 64-amplitude chunk, controls on either side,
// diagonals that act as controlled phases, tiny states, both precisions and
// both kernel paths; and a diagonal ORACLE reaching it through preparation.
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUKernels.h"
#include "Core/QuantumMachine/GatePreparation.h"

#include <algorithm>
#include <random>

#include "Reference.h"

using namespace Vantrel3;
using ref::cd;

namespace {

template <class T> class DiagonalKernel : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DiagonalKernel, Precisions);

struct DiagCase {
    const char* name;
    unsigned n;
    std::vector<uint64_t> targets; // ascending
    uint64_t cmask;
    // Entries with this bit of the index 0 are exactly 1 (a controlled phase shape).
    int unit_below = -1;
};

// A 64-amplitude chunk covers qubits 0 to 5, so targets such as {1, 3, 4, 8} lie on both sides of
// its edge, while the states of 3 and 2 qubits hold 8 and 4 amplitudes, less than one chunk.
std::vector<DiagCase> cases() {
    return {
        {"low targets", 7, {0, 1, 2}, 0},
        {"high targets", 8, {4, 6, 7}, 0},
        {"straddling the chunk", 9, {1, 3, 4, 8}, 0},
        {"six targets", 10, {0, 2, 3, 5, 7, 9}, 0},
        {"low control", 8, {2, 5}, 0b1},
        {"high control", 9, {0, 4}, 1u << 7},
        {"controls both sides", 10, {3, 6, 9}, (1u << 1) | (1u << 8)},
        {"shaped as controlled phases", 9, {0, 3, 5, 8}, 0, 1},
        {"all of a tiny state", 3, {0, 1, 2}, 0},
        {"tiny state with control", 2, {1}, 0b1},
        {"control on a target", 6, {1, 4}, 1u << 4},
    };
}

template <class T>
std::vector<std::complex<T>> expected(const DiagCase& c, const std::vector<std::complex<T>>& in,
                                      const std::vector<std::complex<T>>& d) {
    std::vector<std::complex<T>> out = in;
    for (uint64_t targets_mask = 0; auto t : c.targets) targets_mask |= uint64_t(1) << t;
    for (size_t i = 0; i < in.size(); ++i) {
        if ((i & c.cmask) != c.cmask) continue;
        // A control that is also a target leaves the whole state as it was, and the kernel has to
        // match that.
        bool control_is_target = false;
        for (auto t : c.targets) control_is_target |= ((c.cmask >> t) & 1u) != 0;
        if (control_is_target) continue;
        size_t sub = 0;
        // Bit j of the diagonal index is the state's bit at targets[j]: for targets {2, 5} and i =
        // 33, bit 2 is 0 and bit 5 is 1, so sub is 2.
        for (size_t j = 0; j < c.targets.size(); ++j) sub |= ((i >> c.targets[j]) & 1u) << j;
        // Multiplied in double and rounded to T once, so the float reference adds little error of
        // its own.
        const std::complex<double> prod = std::complex<double>(in[i]) * std::complex<double>(d[sub]);
        out[i] = std::complex<T>(prod);
    }
    return out;
}

TYPED_TEST(DiagonalKernel, MatchesThePlainProduct) {
    using T = TypeParam;
    // Diagonal entries have modulus 1 and amplitudes at most about 1.42, so the error stays near
    // the rounding unit of T.
    const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const auto& c : cases()) {
        const size_t dim = size_t(1) << c.n, dd = size_t(1) << c.targets.size();
        std::vector<std::complex<T>> in(dim), d(dd);
        for (auto& a : in) a = std::complex<T>(T(u(rng)), T(u(rng)));
        // With unit_below = 1 and targets {0, 3, 5, 8}, index bit 1 is qubit 3: entries 0, 1, 4, 5
        // and so on are exactly 1, and a random phase applies only where qubit 3 is 1.
        for (size_t i = 0; i < dd; ++i)
            d[i] = (c.unit_below >= 0 && !((i >> c.unit_below) & 1u)) ? std::complex<T>(1)
                                                                        : std::complex<T>(std::polar(1.0, 3 * u(rng)));
        const auto want = expected(c, in, d);
        for (bool portable : ref::portable_flags()) {
            ref::PathGuard guard(portable);
            // The kernel works in place, so each path starts from a fresh copy.
            auto got = in;
            CPUKernels::diagonal_k<T>(c.targets.data(), unsigned(c.targets.size()), d.data(), c.cmask, got.data(), dim);
            double diff = 0;
            for (size_t i = 0; i < dim; ++i) diff = std::max(diff, double(std::abs(got[i] - want[i])));
            EXPECT_LT(diff, tol) << c.name << " " << ref::path_name(portable);
        }
    }
}

TEST(DiagonalKernel, DiagonalOracleIsPreparedAsOnePassAndKeepsDaggerAndControls) {
    // A diagonal ORACLE on targets given out of order, daggered, under a control.
    const std::vector<size_t> targets = {5, 1, 3};
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(8, 8);
    // The multiples of 0.37 at i = 1, 2 and 4 are 4, 9 and 10, so a mix-up of the target order
    // shows in the amplitudes.
    for (int i = 0; i < 8; ++i) m(i, i) = std::polar(1.0, 0.37 * (i + 1) * (i % 3 + 1));
    const QGate oracle(m, targets);
    PreparedGate<double> g;
    prepare_gate(oracle, true, {6}, 7, g);
    EXPECT_EQ(g.kernel, GateKernel::DiagonalBlock);
    // A dense ORACLE stays dense.
    Eigen::MatrixXcd dense = m;
    // One off-diagonal pair is enough to rule out the diagonal kernel. The matrix is no longer
    // unitary, which does not matter as it is prepared but not applied.
    dense(0, 7) = dense(7, 0) = 0.5;
    PreparedGate<double> h;
    prepare_gate(QGate(dense, targets), false, {}, 7, h);
    EXPECT_EQ(h.kernel, GateKernel::Dense);

    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1, 1);
    ref::cvec amps(size_t(1) << 7);
    for (auto& a : amps) a = cd(u(rng), u(rng));
    auto st = ref::make_state<double>(amps);
    st.apply(g);
    const auto got = st.get_state_vector();
    for (size_t i = 0; i < amps.size(); ++i) {
        cd want = amps[i];
        if ((i >> 6) & 1u) {
            size_t own = 0; // bit j = targets[j], the ORACLE's own order
            // With targets {5, 1, 3}, i = 66 has bits 1 and 6 set, so own is 2.
            for (size_t j = 0; j < 3; ++j) own |= ((i >> targets[j]) & 1u) << j;
            // The dagger of a diagonal matrix conjugates its entries; amplitudes with qubit 6 at 0
            // keep their value.
            want *= std::conj(m(Eigen::Index(own), Eigen::Index(own)));
        }
        EXPECT_LT(std::abs(got[i] - want), 1e-14) << i;
    }
}

} // namespace
