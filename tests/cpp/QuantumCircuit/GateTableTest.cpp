// Walks the whole gate table: every row agrees with the name maps, its
// matrix is what the gate-matrix layer builds and has the properties its
// flags claim, the CPU state applies it like the dense product with that
// matrix, and its name builds it again through create_gate and the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Eigen/QR>

#include "Compiler/IRQProgNodeCollector.h"
#include "Compiler/KeywordList.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM.h"

using namespace Vantrel3;

namespace {

using cd = std::complex<double>;
using Matrix = std::vector<cd>; // row-major, side x side

// Calls the row's builder, so row.matrix must not be null. The parameters are padded with zeros to
// eight values, which lets callers pass an empty list for a kind without parameters.
Matrix built(const GateKindInfo& row, const std::vector<double>& params) {
    const size_t side = row.matrix_side();
    Matrix m(side * side);
    std::vector<double> p = params;
    p.resize(8, 0.0);
    row.matrix(p.data(), m.data());
    return m;
}

// Both matrices must be side x side. The sum goes straight into the zeroed result, with k in the
// middle loop so that the inner loop runs along rows.
Matrix product(const Matrix& a, const Matrix& b, size_t side) {
    Matrix r(side * side, 0.0);
    for (size_t i = 0; i < side; ++i)
        for (size_t k = 0; k < side; ++k)
            for (size_t j = 0; j < side; ++j) r[i * side + j] += a[i * side + k] * b[k * side + j];
    return r;
}

// Conjugate transpose: the inverse of a unitary matrix, and the matrix expected of a daggered
// gate.
Matrix adjoint(const Matrix& a, size_t side) {
    Matrix r(side * side);
    for (size_t i = 0; i < side; ++i)
        for (size_t j = 0; j < side; ++j) r[j * side + i] = std::conj(a[i * side + j]);
    return r;
}

Matrix identity(size_t side) {
    Matrix r(side * side, 0.0);
    for (size_t i = 0; i < side; ++i) r[i * side + i] = 1.0;
    return r;
}

// Largest absolute difference of any one element, not a norm over the whole matrix. A result of
// 0.0 means all elements compare equal. The size of a sets the range, so b must be at least as
// large.
double distance(const Matrix& a, const Matrix& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Draws eight values whatever the kind takes, the same number built() passes on. Tests that call
// an interface with an exact parameter count shorten the list afterwards.
std::vector<double> random_params(std::mt19937& rng) {
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<double> p(8);
    for (double& x : p) x = angle(rng);
    return p;
}

// Begins with the kind's number so that a row without a name can still be told apart in a failure
// message.
std::string kind_label(const GateKindInfo& row) {
    return std::to_string(static_cast<int>(row.kind)) + (row.name.empty() ? "" : " " + std::string(row.name));
}

} // namespace

// Compares the table with the name maps in both directions, then with the numeric kind ranges, and
// last checks the links between rows.
TEST(GateTable, RowsAgreeWithTheNameMapsAndTheSpecifiedRanges) {
    const auto table = gate_table();
    ASSERT_EQ(table.size(), static_cast<size_t>(kGateKindCount));
    size_t named = 0;
    for (const auto& row : table) {
        const int v = static_cast<int>(row.kind);
        SCOPED_TRACE(kind_label(row));
        // Compares addresses: the lookup must return the table's own row, not an equal copy.
        EXPECT_EQ(&gate_info(row.kind), &row);
        const auto it = gate_type_name_map.find(row.kind);
        EXPECT_EQ(row.has(kNamed), it != gate_type_name_map.end());
        if (it != gate_type_name_map.end()) {
            // Counts rows found in the map. The comparison with the map's size after the loop
            // would expose a map entry whose kind has no row.
            ++named;
            EXPECT_EQ(row.name, it->second);
            EXPECT_EQ(find_gate_info(it->second), &row);
        } else {
            EXPECT_TRUE(row.name.empty());
        }
        EXPECT_EQ(row.has(kNoiseSingle), is_single_gate(row.kind));
        EXPECT_EQ(row.has(kNoiseDouble), is_double_gate(row.kind));
        EXPECT_EQ(row.has(kDirective), v > 54);
        EXPECT_EQ(is_directive_gate(row.kind), v > 54);
        EXPECT_EQ(row.has(kControlledForm), v >= 40 && v <= 54);
        // The ranges leave out 14 and 38 as well as the controlled forms from 40 on, so the flag
        // is narrower than having a matrix builder.
        EXPECT_EQ(row.has(kMatrixByKind), (v >= 2 && v <= 13) || (v >= 15 && v <= 37) || v == 39);
        EXPECT_EQ(row.has(kParametric), row.parameters > 0);
        // The heavy-gate count of the translation takes every kind after CZ.
        EXPECT_EQ(row.has(kHeavy), v > 27);
        EXPECT_EQ(is_heavy_gate(row.kind), v > 27);
        EXPECT_EQ(is_projector_gate(row.kind), v == 2 || v == 3 || v == 24 || v == 25);
        // X, Z, P, U4 and the two-qubit kinds that control them point at each other.
        if (row.control_pair != GateType::GATE_UNDEFINED) {
            const auto& other = gate_info(row.control_pair);
            EXPECT_EQ(other.control_pair, row.kind);
            // One member of the pair has one target and the other two, hence the sum of 3
            // whichever side the loop is on.
            EXPECT_EQ(row.targets + other.targets, 3);
            EXPECT_EQ(row.parameters, other.parameters);
        }
        // Controlled forms and their one-qubit kinds point at each other.
        if (row.partner != GateType::GATE_UNDEFINED) {
            const auto& other = gate_info(row.partner);
            EXPECT_EQ(other.partner, row.kind);
            // Exactly one of the two partners may be a controlled form.
            EXPECT_NE(row.has(kControlledForm), other.has(kControlledForm));
            EXPECT_EQ(row.parameters, other.parameters);
            // Partners share the very same builder function, so the matrix of a controlled form
            // covers the target alone and leaves the control out.
            EXPECT_EQ(row.matrix, other.matrix);
        }
        if (row.derivative != DerivativeRule::None) {
            EXPECT_TRUE(row.has(kRotation));
            EXPECT_TRUE(row.generator == GateType::X || row.generator == GateType::Y || row.generator == GateType::Z);
        }
        if (row.has(kMatrixByKind)) EXPECT_NE(row.matrix, nullptr);
    }
    EXPECT_EQ(named, gate_type_name_map.size());
    // Every key of the name map finds its kind's row, the second RPHI spelling too.
    for (const auto& [name, kind] : gate_name_type_map) {
        const GateKindInfo* row = find_gate_info(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->kind, kind) << name;
    }
    EXPECT_EQ(find_gate_info("rphi"), nullptr);
    EXPECT_EQ(find_gate_info(""), nullptr);
    // The numeric lookup must throw outside the table on both sides, rather than index past its
    // ends.
    EXPECT_THROW((void)gate_info(59), std::out_of_range);
    EXPECT_THROW((void)gate_info(-1), std::out_of_range);
    // 60 lies above 59, which gate_info refuses just before, yet these two predicates must still
    // answer true for it.
    EXPECT_TRUE(is_directive_gate(static_cast<GateType>(60)));
    EXPECT_TRUE(is_heavy_gate(static_cast<GateType>(60)));
}

namespace {
// The matrix with its two target bits exchanged.
Matrix exchanged(const Matrix& m) {
    // Swapping the two bits of an index turns 1 (01) into 2 (10) and back, while 0 and 3 stay. The
    // element at row 1, column 3 therefore moves to row 2, column 3.
    const size_t pi[4] = {0, 2, 1, 3};
    Matrix r(16);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) r[pi[i] * 4 + pi[j]] = m[i * 4 + j];
    return r;
}
} // namespace

// Which target of a two-target kind is the high bit of its matrix, and
// whether the order matters at all, as the ascending-order matrix shows.
TEST(GateTable, TwoTargetBitOrderAndSymmetry) {
    // One expected row per two-target kind. The two swap fields tell how the builder's matrix must
    // be rearranged to equal what get_unitary_matrix_order returns for each order of the targets.
    struct Order {
        GateType kind;
        bool first_high;     // first_target_is_high_bit
        bool symmetric;      // kSymmetricTargets
        bool swap_ascending; // targets (0, 1) need the exchange
        bool swap_descending; // targets (1, 0) need it
    };
    using K = GateType;
    // In the returned matrix qubit 1 is the high bit for either order. CNOT has its first target
    // high, so targets (0, 1) need the exchange and (1, 0) do not. RZX has its first target low,
    // so it is the other way round. Symmetric kinds need none.
    const std::vector<Order> cases{
        {K::P00, true, true, false, false},    {K::P11, true, true, false, false},
        {K::CNOT, true, false, true, false},   {K::CZ, true, true, false, false},
        {K::CU, true, false, true, false},     {K::CP, true, true, false, false},
        {K::MS, true, true, false, false},     {K::RYY, true, true, false, false},
        {K::RXX, true, true, false, false},    {K::RZZ, true, true, false, false},
        {K::RZX, false, false, false, true},   {K::ISWAP, true, true, false, false},
        {K::SQISWAP, true, true, false, false}, {K::SWAP, true, true, false, false},
    };
    size_t two_target_rows = 0;
    for (const auto& row : gate_table()) {
        EXPECT_FALSE(first_target_is_high_bit(row.kind, 1)) << kind_label(row);
        if (row.targets == 2 && row.has(kMatrixByKind)) ++two_target_rows;
        if (row.targets != 2) EXPECT_FALSE(row.has(kSymmetricTargets)) << kind_label(row);
    }
    // Makes the list above complete: a new two-target kind with kMatrixByKind fails here until its
    // bit order is added.
    EXPECT_EQ(two_target_rows, cases.size());
    // ORACLE takes its first target as the low bit for any of these target counts, unlike TOFFOLI
    // below.
    EXPECT_FALSE(first_target_is_high_bit(K::ORACLE, 2));
    EXPECT_FALSE(first_target_is_high_bit(K::ORACLE, 3));
    EXPECT_TRUE(first_target_is_high_bit(K::TOFFOLI, 3));
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        const auto& row = gate_info(c.kind);
        SCOPED_TRACE(kind_label(row));
        EXPECT_EQ(first_target_is_high_bit(c.kind, 2), c.first_high);
        EXPECT_EQ(row.has(kSymmetricTargets), c.symmetric);
        std::vector<double> p = random_params(rng);
        const Matrix m = built(row, p);
        // The flag claims what the matrix shows.
        EXPECT_EQ(exchanged(m) == m, c.symmetric);
        // The builder was given all eight values, but get_unitary_matrix_order gets exactly as
        // many as the kind takes, so the shortening has to come after built().
        p.resize(static_cast<size_t>(row.parameters));
        const Matrix up = c.swap_ascending ? exchanged(m) : m, down = c.swap_descending ? exchanged(m) : m;
        const Eigen::MatrixXcd a = get_unitary_matrix_order(c.kind, {0, 1}, p);
        const Eigen::MatrixXcd d = get_unitary_matrix_order(c.kind, {1, 0}, p);
        for (size_t i = 0; i < 4; ++i)
            for (size_t j = 0; j < 4; ++j) {
                EXPECT_EQ(a(i, j), up[i * 4 + j]) << i << "," << j;
                EXPECT_EQ(d(i, j), down[i * 4 + j]) << i << "," << j;
            }
    }
}

// The two-qubit kind of a control pair is the one-qubit kind controlled by
// its first target: the lower-right block of its matrix, identity elsewhere.
TEST(GateTable, ControlPairsAreTheControlledMatrices) {
    using K = GateType;
    const std::vector<std::pair<K, K>> pairs{{K::X, K::CNOT}, {K::Z, K::CZ}, {K::P, K::CP}, {K::U4, K::CU}};
    size_t with_pair = 0;
    for (const auto& row : gate_table())
        if (row.control_pair != K::GATE_UNDEFINED) ++with_pair;
    // Both rows of a pair carry the link, so four pairs make eight rows. A pair added to the table
    // but not to this list fails here.
    EXPECT_EQ(with_pair, 2 * pairs.size());
    std::mt19937 rng(9);
    for (const auto& [one, two] : pairs) {
        SCOPED_TRACE(kind_label(gate_info(one)));
        ASSERT_EQ(gate_info(one).control_pair, two);
        const std::vector<double> p = random_params(rng);
        const Matrix u = built(gate_info(one), p), c = built(gate_info(two), p);
        // Indices 2 and 3 have the high bit set, which is the first target acting as control. For
        // X, the 1 at u(0, 1) lands at (2, 3) and the one at u(1, 0) at (3, 2), which gives CNOT.
        // The upper-left block stays the identity.
        Matrix want = identity(4);
        for (size_t i = 0; i < 2; ++i)
            for (size_t j = 0; j < 2; ++j) want[(2 + i) * 4 + 2 + j] = u[i * 2 + j];
        // Both builders receive the same parameters, and their elements must match exactly,
        // without a tolerance.
        EXPECT_EQ(c, want);
    }
}

TEST(GateTable, MatricesHaveTheClaimedProperties) {
    std::mt19937 rng(7);
    for (const auto& row : gate_table()) {
        if (!row.matrix) continue;
        SCOPED_TRACE(kind_label(row));
        const size_t side = row.matrix_side();
        ASSERT_GE(side, 2u);
        // Several draws keep a property that holds just for special angles from passing as a
        // general one.
        for (int draw = 0; draw < 3; ++draw) {
            const std::vector<double> p = random_params(rng);
            const Matrix m = built(row, p);
            const Matrix mm = product(m, m, side);
            if (row.has(kUnitary)) {
                EXPECT_LT(distance(product(m, adjoint(m, side), side), identity(side)), 1e-14);
            } else {
                // The projectors: Hermitian and idempotent.
                EXPECT_EQ(distance(adjoint(m, side), m), 0.0);
                EXPECT_EQ(distance(mm, m), 0.0);
            }
            bool diagonal = true;
            for (size_t i = 0; i < side; ++i)
                for (size_t j = 0; j < side; ++j)
                    if (i != j && m[i * side + j] != 0.0) diagonal = false;
            // The flag must be present exactly when the off-diagonal elements are all zero, so a
            // missing flag fails as well as a wrong one.
            EXPECT_EQ(diagonal, row.has(kDiagonal));
            // Tested in one direction: a row without the flag is not required to differ from its
            // own inverse.
            if (row.has(kSelfInverse)) EXPECT_LT(distance(mm, identity(side)), 1e-15);
            if (row.has(kRotation)) {
                // R(0) = I and R(a) R(b) = R(a + b), the other parameters fixed.
                std::vector<double> zero = p, a = p, b = p, ab = p;
                // Only the first parameter is the rotation angle. All four lists start from the
                // same draw, so the remaining parameters stay equal, as the sum rule requires.
                zero[0] = 0.0;
                b[0] = 0.7;
                ab[0] = p[0] + 0.7;
                EXPECT_LT(distance(built(row, zero), identity(side)), 1e-15);
                EXPECT_LT(distance(product(built(row, a), built(row, b), side), built(row, ab)), 1e-14);
            }
            if (row.derivative != DerivativeRule::None) {
                // d/dθ R(θ) = -i/2 R(θ) G on the rotated qubit.
                const Matrix g = built(gate_info(row.generator), {});
                std::vector<double> up = p, down = p;
                const double h = 1e-6;
                up[0] += h;
                down[0] -= h;
                // The central difference has an error of order h * h, about 1e-12, plus rounding
                // of about 1e-16 / 1e-6 = 1e-10. Both stay well below the 1e-8 allowed. A much
                // smaller h would let the rounding part grow.
                const Matrix mu = built(row, up), md = built(row, down), rg = product(m, g, side);
                Matrix numeric(side * side), rule(side * side);
                for (size_t i = 0; i < side * side; ++i) {
                    numeric[i] = (mu[i] - md[i]) / (2 * h);
                    rule[i] = cd(0, -0.5) * rg[i];
                }
                EXPECT_LT(distance(numeric, rule), 1e-8);
            }
        }
    }
}

// Guards against two sources of the same matrix drifting apart: the table's builder and
// get_unitary_matrix must agree without any tolerance.
TEST(GateTable, BuildersGiveTheGateMatrixLayersBits) {
    std::mt19937 rng(11);
    for (const auto& row : gate_table()) {
        if (!row.has(kMatrixByKind)) continue;
        SCOPED_TRACE(kind_label(row));
        for (int draw = 0; draw < 3; ++draw) {
            std::vector<double> p = random_params(rng);
            const Matrix m = built(row, p);
            p.resize(static_cast<size_t>(row.parameters));
            const Eigen::MatrixXcd e = get_unitary_matrix(row.kind, p);
            const size_t side = row.matrix_side();
            ASSERT_EQ(static_cast<size_t>(e.rows()), side);
            for (size_t i = 0; i < side; ++i)
                for (size_t j = 0; j < side; ++j) {
                    // Same bits, the sign of a zero included.
                    const cd a = m[i * side + j], b = e(i, j);
                    // Comparing with == would treat 0.0 and -0.0 as equal, so the bytes are
                    // compared instead.
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof(cd)), 0) << i << "," << j << ": " << a << " " << b;
                }
        }
    }
}

namespace {

// The dense product of a gate with the state: `m` in the kind's natural bit
// order over `targets`, applied where every control bit is 1.
template <class T>
std::vector<std::complex<T>> dense_apply(const std::vector<std::complex<T>>& in, const Matrix& m,
                                         const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                                         bool low_first) {
    // The matrix index has one bit per target, so k targets need a side of 2 to the power k.
    const size_t k = targets.size(), side = size_t{1} << k;
    // bit b of the matrix index belongs to qubit bit_qubit[b]
    std::vector<size_t> bit_qubit(k);
    // With targets {3, 1} and low_first, bit 0 belongs to qubit 3 and bit 1 to qubit 1. Otherwise
    // the first target takes the high bit, so bit 1 belongs to qubit 3 and bit 0 to qubit 1.
    for (size_t j = 0; j < k; ++j) bit_qubit[low_first ? j : k - 1 - j] = targets[j];
    size_t cmask = 0;
    for (size_t c : controls) cmask |= size_t{1} << c;
    std::vector<std::complex<T>> out = in;
    // Each group of coupled amplitudes is handled once, from the member whose target bits are all
    // 0. With five qubits, target 3 and controls 2 and 4, cmask is 4 + 16 = 20 and the bases are
    // 20 to 23. Amplitudes outside such groups keep the values copied into out.
    for (size_t base = 0; base < in.size(); ++base) {
        bool is_base = (base & cmask) == cmask;
        for (size_t q : targets)
            if (base >> q & 1U) is_base = false;
        if (!is_base) continue;
        std::vector<size_t> index(side);
        for (size_t a = 0; a < side; ++a) {
            // Fills in the target bits of the group. For targets {3, 1} with the first one high
            // and base 0, the indices are 0, 2, 8, 10; with low_first they are 0, 8, 2, 10.
            index[a] = base;
            for (size_t b = 0; b < k; ++b)
                if (a >> b & 1U) index[a] |= size_t{1} << bit_qubit[b];
        }
        for (size_t r = 0; r < side; ++r) {
            // Sums in double even for a float state, which keeps the reference more accurate than
            // the tested result. It reads from in, because the later rows of a group still need
            // the old amplitudes.
            cd sum = 0;
            for (size_t c = 0; c < side; ++c) sum += m[r * side + c] * cd(in[index[c]]);
            out[index[r]] = std::complex<T>(sum);
        }
    }
    return out;
}

// Random and normalized, so that in practice no amplitude is zero and a misplaced one shows.
// Drawing and normalizing happen in double, and the narrowing to T comes last.
template <class T> std::vector<std::complex<T>> random_state(size_t n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::vector<std::complex<double>> v(size_t{1} << n);
    double norm = 0;
    for (auto& a : v) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    std::vector<std::complex<T>> r;
    for (auto& a : v) r.emplace_back(a / std::sqrt(norm));
    return r;
}

// Runs one gate through the real CPU state and returns the amplitudes for comparison with
// dense_apply. The input must hold 2 to the power n values.
template <class T>
std::vector<std::complex<T>> through_state(const QGate& gate, const std::vector<std::complex<T>>& in, size_t n) {
    QuantumState<QStateCPU<T>> s;
    // The state is given its n qubits before init_state loads the amplitudes. Those are passed as
    // doubles for either precision, hence the widened copy.
    s.state() = QStateCPU<T>(n);
    std::vector<std::complex<double>> wide(in.begin(), in.end());
    s.init_state(wide);
    s.process_gate(gate);
    return s.state().current_state();
}

// Compares the simulator with dense_apply for table rows that have a matrix, plain and daggered,
// with and without controls, and then for ORACLE with random unitaries.
template <class T> void kernels_match_dense_products(double tolerance) {
    constexpr size_t n = 5;
    // The fixed seed makes the double and float runs draw the same angles and states, because
    // random_state draws in double for both.
    std::mt19937 rng(3);
    // Target lists out of order, so the bit-order rules show.
    const std::vector<std::vector<size_t>> target_lists = {{3}, {3, 1}, {4, 0, 2}};
    for (const auto& row : gate_table()) {
        // The controlled forms 40..54 stand for gates the translation re-codes; the simulators never see them.
        if (!row.matrix || row.has(kControlledForm)) continue;
        SCOPED_TRACE(kind_label(row));
        // The target count picks the list: one target uses {3}, two use {3, 1}, three use {4, 0,
        // 2}. Thanks to at(), a count outside 1 to 3 throws instead of reading out of bounds.
        const auto& targets = target_lists.at(static_cast<size_t>(row.targets) - 1);
        for (const bool dagger : {false, true}) {
            for (const std::vector<size_t>& controls : {std::vector<size_t>{}, std::vector<size_t>{2, 4}}) {
                // A qubit cannot be target and control at once. Only {4, 0, 2} overlaps the
                // controls {2, 4}, so kinds with three targets are run without extra controls.
                if (std::find_first_of(controls.begin(), controls.end(), targets.begin(), targets.end()) !=
                    controls.end())
                    continue;
                std::vector<double> p = random_params(rng);
                Matrix m = built(row, p);
                // The count is a signed value, and a negative one cast to size_t would ask for a
                // huge list, so it is raised to 0 first.
                p.resize(static_cast<size_t>(std::max<int8_t>(row.parameters, 0)));
                QGate gate(row.kind, targets, controls, p);
                gate.set_dagger(dagger);
                // The gate merely carries the dagger flag, while the reference applies the adjoint
                // explicitly. That makes this a check of how the simulator honours the flag.
                if (dagger) m = adjoint(m, row.matrix_side());
                const auto in = random_state<T>(n, rng);
                const auto expect = dense_apply(in, m, targets, controls, row.has(kTargetsLowFirst));
                const auto got = through_state(gate, in, n);
                ASSERT_EQ(got.size(), expect.size());
                double d = 0;
                for (size_t i = 0; i < got.size(); ++i) d = std::max(d, double(std::abs(got[i] - expect[i])));
                EXPECT_LT(d, tolerance) << "dagger " << dagger << " controls " << controls.size();
            }
        }
    }
    // ORACLE: its own matrix, bit j on its j-th listed target.
    for (const auto& targets : target_lists) {
        const size_t side = size_t{1} << targets.size();
        Eigen::MatrixXcd q = Eigen::MatrixXcd::Random(static_cast<Eigen::Index>(side), static_cast<Eigen::Index>(side));
        // The Q factor of a random matrix is unitary, which gives an arbitrary valid gate without
        // special structure.
        Eigen::MatrixXcd u = Eigen::HouseholderQR<Eigen::MatrixXcd>(q).householderQ();
        Matrix m(side * side);
        for (size_t i = 0; i < side; ++i)
            for (size_t j = 0; j < side; ++j) m[i * side + j] = u(i, j);
        const auto in = random_state<T>(n, rng);
        // The bit order is taken from the table row, so this also checks that flag against what
        // the simulator does with an ORACLE.
        const auto expect = dense_apply(in, m, targets, {}, gate_info(GateType::ORACLE).has(kTargetsLowFirst));
        const auto got = through_state(QOracle(targets, u), in, n);
        double d = 0;
        for (size_t i = 0; i < got.size(); ++i) d = std::max(d, double(std::abs(got[i] - expect[i])));
        EXPECT_LT(d, tolerance) << "ORACLE on " << targets.size();
    }
}

} // namespace

TEST(GateTable, StateAppliesEveryKindAsItsDenseMatrix) {
    // The tolerances follow the precision: rounding in double is near 1e-16 and in float near
    // 1e-7, and both limits leave room for several operations adding up.
    kernels_match_dense_products<double>(1e-13);
    kernels_match_dense_products<float>(2e-6);
}

// Takes each by-name kind through create_gate, writes it as text where a keyword exists, and reads
// that text back.
TEST(GateTable, NamesBuildTheirKindThroughCreateGateAndTheReader) {
    using CompilerTarvikIR::detail::keyword_texts;
    auto is_keyword = [](std::string_view w) {
        return std::find(std::begin(keyword_texts), std::end(keyword_texts), w) != std::end(keyword_texts);
    };
    size_t read_back = 0;
    for (const auto& row : gate_table()) {
        if (!row.has(kByName)) continue;
        SCOPED_TRACE(kind_label(row));
        const std::string name(row.name);
        std::vector<double> params;
        // Values rise as 0.25, 0.5, 0.75 and so on, so exchanged or dropped parameters are
        // noticed. IDLE gets 40 instead.
        for (int i = 0; i < row.parameters; ++i) params.push_back(row.kind == GateType::IDLE ? 40 : 0.25 * (i + 1));
        // Three qubits are offered for every name, and the gate must keep just as many targets as
        // its kind has.
        const QGate gate = create_gate(name, {2, 0, 1}, params);
        // TOFFOLI is the exception: the result is an X whose controls are the first two listed
        // qubits, so its kind and target count do not match the row.
        if (row.kind == GateType::TOFFOLI) {
            EXPECT_EQ(gate.gate_type(), GateType::X);
            EXPECT_EQ(gate.control_qubits(), (std::vector<size_t>{2, 0}));
        } else {
            EXPECT_EQ(gate.gate_type(), row.kind);
            EXPECT_EQ(gate.name(), name);
            EXPECT_EQ(gate.target_qubits().size(), static_cast<size_t>(row.targets));
            EXPECT_EQ(gate.parameters(), params);
        }
        // Fewer parameters than the kind takes are refused.
        if (row.parameters > 0) {
            params.pop_back();
            EXPECT_THROW((void)create_gate(name, {2, 0, 1}, params), std::runtime_error);
        }

        // The writer's word for the kind reads back as the same kind.
        const bool written = is_keyword(name) || (row.kind == GateType::RPHI && is_keyword("RPhi"));
        if (!written) continue;
        QProg prog;
        prog << gate;
        const std::string text = prog.tarvikir();
        QProg read = VantrelCompiler::ir_to_qprog(text);
        const std::vector<QGate> gates = read.gate_operations();
        ASSERT_EQ(gates.size(), 1u) << text;
        EXPECT_EQ(gates[0].gate_type(), gate.gate_type()) << text;
        EXPECT_EQ(gates[0].target_qubits(), gate.target_qubits()) << text;
        EXPECT_EQ(gates[0].control_qubits(), gate.control_qubits()) << text;
        // An assertion rather than an expectation, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(gates[0].parameters().size(), gate.parameters().size()) << text;
        for (size_t i = 0; i < gate.parameters().size(); ++i)
            EXPECT_NEAR(gates[0].parameters()[i], gate.parameters()[i], 1e-8) << text;
        // Reached only after a complete round trip. The count is compared at the end, so kinds
        // skipped for lack of a keyword cannot go unnoticed.
        ++read_back;
    }
    // Every by-name kind but MS has a TarvikIR word.
    size_t by_name = 0;
    for (const auto& row : gate_table()) by_name += row.has(kByName) ? 1 : 0;
    EXPECT_EQ(read_back, by_name - 1);
}

TEST(GateTable, BuilderNameLookupFollowsTheTable) {
    using VantrelCompiler::QProgNodeCollector;
    for (const auto& row : gate_table()) {
        if (row.name.empty()) continue;
        // Measure has a row and a name, but this lookup must answer GATE_NOP for it.
        const GateType expect = row.kind == GateType::Measure ? GateType::GATE_NOP : row.kind;
        EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name(std::string(row.name)), expect) << row.name;
    }
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("CRY"), GateType::CRY);
    // This lookup accepts the lower-case rphi that find_gate_info refuses, but it does not ignore
    // case in general, as the cnot line shows.
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("rphi"), GateType::RPHI);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("cnot"), GateType::GATE_NOP);
}

// A kernel may skip matrix elements it takes for granted. Each row's matrix is therefore checked
// for the zeros and ones its kernel relies on, using random parameters.
TEST(GateTable, KernelsFitTheirMatrices) {
    std::mt19937 rng(13);
    auto at = [](const Matrix& m, size_t side, size_t r, size_t c) { return m[r * side + c]; };
    for (const auto& row : gate_table()) {
        SCOPED_TRACE(kind_label(row));
        if (row.kernel == GateKernel::NoKernel) {
            EXPECT_EQ(row.matrix, nullptr);
            continue;
        }
        if (!row.matrix) {
            // ORACLE brings a dense matrix; the directives change nothing.
            EXPECT_TRUE(row.kernel == GateKernel::Dense ? row.kind == GateType::ORACLE
                                                        : row.kernel == GateKernel::Identity);
            continue;
        }
        const size_t side = row.matrix_side();
        const Matrix m = built(row, random_params(rng));
        // Checks that everything outside the listed positions is exactly zero. It says nothing
        // about the listed ones, so fixed values there need their own expectation.
        auto zero_outside = [&](std::initializer_list<std::pair<size_t, size_t>> kept) {
            for (size_t r = 0; r < side; ++r)
                for (size_t c = 0; c < side; ++c) {
                    bool k = false;
                    for (const auto& [kr, kc] : kept) k = k || (kr == r && kc == c);
                    if (!k) EXPECT_EQ(at(m, side, r, c), 0.0) << r << "," << c;
                }
        };
        // For kernels tied to one fixed gate: the row's matrix must equal that gate's exactly,
        // even if the row itself belongs to another kind.
        auto named = [&](GateType kind) { EXPECT_EQ(distance(m, built(gate_info(kind), {})), 0.0); };
        switch (row.kernel) {
        case GateKernel::Identity: EXPECT_EQ(distance(m, identity(side)), 0.0); break;
        case GateKernel::PauliX: named(GateType::X); break;
        case GateKernel::PauliY: named(GateType::Y); break;
        case GateKernel::PauliZ: named(GateType::Z); break;
        case GateKernel::Hadamard: named(GateType::H); break;
        case GateKernel::PhaseS: named(GateType::S); break;
        case GateKernel::Phase:
            ASSERT_EQ(side, 2u);
            // The leading 1 is what sets this case apart from Diagonal below, where both diagonal
            // elements are free.
            EXPECT_EQ(at(m, side, 0, 0), 1.0);
            zero_outside({{0, 0}, {1, 1}});
            break;
        case GateKernel::Diagonal:
            ASSERT_EQ(side, 2u);
            zero_outside({{0, 0}, {1, 1}});
            break;
        case GateKernel::CNOT: named(GateType::CNOT); break;
        case GateKernel::CZ: named(GateType::CZ); break;
        case GateKernel::Swap: named(GateType::SWAP); break;
        case GateKernel::ControlledPhase:
            ASSERT_EQ(side, 4u);
            // The first three diagonal elements are 1, so just the amplitude with both bits set
            // may change.
            for (size_t i = 0; i < 3; ++i) EXPECT_EQ(at(m, side, i, i), 1.0);
            zero_outside({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
            break;
        case GateKernel::ControlledBlock:
            ASSERT_EQ(side, 4u);
            EXPECT_EQ(at(m, side, 0, 0), 1.0);
            EXPECT_EQ(at(m, side, 1, 1), 1.0);
            // Rows 2 and 3 have the high bit set and may hold any 2 x 2 block. Rows 0 and 1 must
            // leave their amplitudes alone.
            zero_outside({{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}});
            break;
        case GateKernel::Exchange:
            ASSERT_EQ(side, 4u);
            EXPECT_EQ(at(m, side, 0, 0), 1.0);
            EXPECT_EQ(at(m, side, 3, 3), 1.0);
            // Indices 1 and 2 trade places, possibly with a factor, and keep nothing of their own:
            // (1, 1) and (2, 2) must be zero.
            zero_outside({{0, 0}, {1, 2}, {2, 1}, {3, 3}});
            break;
        case GateKernel::MiddleBlock:
            ASSERT_EQ(side, 4u);
            EXPECT_EQ(at(m, side, 0, 0), 1.0);
            EXPECT_EQ(at(m, side, 3, 3), 1.0);
            // Unlike Exchange, the elements (1, 1) and (2, 2) may be nonzero, so indices 1 and 2
            // can mix.
            zero_outside({{0, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3}});
            break;
        // Dense assumes no structure, so there is nothing to check. NoKernel was already dealt
        // with before the switch and is listed to complete the cases.
        case GateKernel::Dense:
        case GateKernel::NoKernel: break;
        }
    }
}
