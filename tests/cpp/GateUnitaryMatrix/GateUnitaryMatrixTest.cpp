/*
 * Checks the matrices behind the gate kinds against formulas built independently from Pauli
 * matrices, rotations and permutations. The helpers below produce the expected side, and the
 * library functions produce the other. In a two-qubit matrix the natural form has the first qubit
 * on the high bit for controlled kinds, while the order-aware function rearranges it so that bit k
 * is the k-th smallest qubit. Entries that are merely moved or copied are mostly compared exactly,
 * computed ones within a small tolerance, and no comparison allows for a global phase. The rest
 * covers controlled expansion, row-major conversion and refused input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/KroneckerProduct>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"

using namespace Vantrel3;
using namespace Vantrel3::gate_kinds;
using cd = std::complex<double>;
using Eigen::MatrixXcd;

namespace {

const cd kI(0, 1);
const double kPi = 3.14159265358979323846;

// Any letter other than X, Y or Z gives the identity.
MatrixXcd pauli(char p) {
    MatrixXcd m(2, 2);
    switch (p) {
    case 'X': m << 0, 1, 1, 0; break;
    case 'Y': m << 0, -kI, kI, 0; break;
    case 'Z': m << 1, 0, 0, -1; break;
    default: m = MatrixXcd::Identity(2, 2);
    }
    return m;
}

// exp(-i theta/2 P) for a Pauli product P (P^2 = I).
MatrixXcd rotation(const MatrixXcd& p, double theta) {
    // The series of the exponential splits into a cosine and a sine part only because P squared is
    // the identity. For P = Z it gives diag(exp(-i theta/2), exp(i theta/2)), and for theta = pi
    // it gives -i P.
    return std::cos(theta / 2) * MatrixXcd::Identity(p.rows(), p.cols()) - kI * std::sin(theta / 2) * p;
}

// The first factor lands on the high bit: entry (2a + b, 2c + d) is high(a, c) * low(b, d).
// Swapping the arguments swaps the two qubits.
MatrixXcd kron(const MatrixXcd& high, const MatrixXcd& low) { return Eigen::kroneckerProduct(high, low).eval(); }

MatrixXcd diag(std::vector<cd> d) {
    MatrixXcd m = MatrixXcd::Zero(d.size(), d.size());
    for (size_t i = 0; i < d.size(); ++i) m(i, i) = d[i];
    return m;
}

// Controlled form with the control on the high bit, built block-wise.
MatrixXcd controlled_high(const MatrixXcd& u) {
    // Indices 2 and 3 are those with the high bit set, so only the lower right block carries u;
    // indices 0 and 1 keep the identity.
    MatrixXcd m = MatrixXcd::Identity(4, 4);
    m.block(2, 2, 2, 2) = u;
    return m;
}

// Exchanges rows of the identity for each listed pair. With dim 4 and {1, 2} the basis states 01
// and 10 trade places, which is the SWAP gate.
MatrixXcd permutation(size_t dim, const std::vector<std::pair<size_t, size_t>>& swaps) {
    MatrixXcd m = MatrixXcd::Identity(dim, dim);
    for (auto [a, b] : swaps) m.row(a).swap(m.row(b));
    return m;
}

// The rightmost factor acts first: Z rotation by d, Y rotation by g, Z rotation by b, then the
// global phase a.
MatrixXcd u4_formula(double a, double b, double g, double d) {
    return std::exp(kI * a) * rotation(pauli('Z'), b) * rotation(pauli('Y'), g) * rotation(pauli('Z'), d);
}

// One row of the table below. The expected matrix is a callable, and several of them capture the
// test's angles by reference, so they must run while those locals are alive.
struct KindCase {
    std::string name;
    GateType type;
    std::vector<double> params;
    std::function<MatrixXcd()> expected;
};

} // namespace

TEST(GateUnitaryMatrix, EveryNamedKindMatchesItsFormula) {
    // Four different angles with no special values, so that exchanged parameters do not cancel
    // out.
    const double th = 0.734, ph = -1.21, la = 2.05, de = 0.38;
    const double r = std::sqrt(0.5);
    // In the U2 and U3 rows the factor exp(i (ph + la) / 2) cancels the phases of both Z rotations
    // in the top left entry, leaving the real value cos(theta / 2). Without it the matrices would
    // differ by a global phase and fail.
    const std::vector<KindCase> cases = {
        {"P0", P0, {}, [] { return diag({1, 0}); }},
        {"P1", P1, {}, [] { return diag({0, 1}); }},
        {"I", I, {}, [] { return MatrixXcd::Identity(2, 2); }},
        {"X", X, {}, [] { return pauli('X'); }},
        {"Y", Y, {}, [] { return pauli('Y'); }},
        {"Z", Z, {}, [] { return pauli('Z'); }},
        {"X1", X1, {}, [] { return rotation(pauli('X'), kPi / 2); }},
        {"Y1", Y1, {}, [] { return rotation(pauli('Y'), kPi / 2); }},
        {"Z1", Z1, {}, [] { return rotation(pauli('Z'), kPi / 2); }},
        {"H", H, {}, [r] { return ((pauli('X') + pauli('Z')) * r).eval(); }},
        {"T", T, {}, [] { return diag({1, std::exp(kI * kPi / 4.0)}); }},
        {"S", S, {}, [] { return diag({1, kI}); }},
        {"P", P, {th}, [&] { return diag({1, std::exp(kI * th)}); }},
        {"RX", RX, {th}, [&] { return rotation(pauli('X'), th); }},
        {"RY", RY, {th}, [&] { return rotation(pauli('Y'), th); }},
        {"RZ", RZ, {th}, [&] { return rotation(pauli('Z'), th); }},
        {"RPHI", RPHI, {th, ph},
         [&] { return rotation(std::cos(ph) * pauli('X') + std::sin(ph) * pauli('Y'), th); }},
        {"U1", U1, {th}, [&] { return diag({1, std::exp(kI * th)}); }},
        {"U2", U2, {ph, la},
         [&] { return (std::exp(kI * (ph + la) / 2.0) * rotation(pauli('Z'), ph) * rotation(pauli('Y'), kPi / 2) *
                       rotation(pauli('Z'), la)).eval(); }},
        {"U3", U3, {th, ph, la},
         [&] { return (std::exp(kI * (ph + la) / 2.0) * rotation(pauli('Z'), ph) * rotation(pauli('Y'), th) *
                       rotation(pauli('Z'), la)).eval(); }},
        {"U4", U4, {th, ph, la, de}, [&] { return u4_formula(th, ph, la, de); }},
        {"P00", P00, {}, [] { return diag({1, 1, 1, 0}); }},
        {"P11", P11, {}, [] { return diag({0, 0, 0, 1}); }},
        {"CNOT", CNOT, {}, [] { return controlled_high(pauli('X')); }},
        {"CZ", CZ, {}, [] { return controlled_high(pauli('Z')); }},
        {"CU", CU, {th, ph, la, de}, [&] { return controlled_high(u4_formula(th, ph, la, de)); }},
        {"CP", CP, {th}, [&] { return controlled_high(diag({1, std::exp(kI * th)})); }},
        {"MS", MS, {}, [] { return rotation(kron(pauli('X'), pauli('X')), kPi / 2); }},
        {"RYY", RYY, {th}, [&] { return rotation(kron(pauli('Y'), pauli('Y')), th); }},
        {"RXX", RXX, {th}, [&] { return rotation(kron(pauli('X'), pauli('X')), th); }},
        {"RZZ", RZZ, {th}, [&] { return rotation(kron(pauli('Z'), pauli('Z')), th); }},
        // Z on the low bit, X on the high bit.
        {"RZX", RZX, {th}, [&] { return rotation(kron(pauli('X'), pauli('Z')), th); }},
        {"ISWAP", ISWAP, {}, [] {
             // States 01 and 10 trade places and pick up a factor i; 00 and 11 are unchanged.
             MatrixXcd m = MatrixXcd::Zero(4, 4);
             m(0, 0) = 1; m(1, 2) = kI; m(2, 1) = kI; m(3, 3) = 1;
             return m; }},
        {"SQISWAP", SQISWAP, {}, [] {
             // Applied twice this gives ISWAP: in the middle block the diagonal becomes 0.5 - 0.5
             // = 0 and the off-diagonal 2 * i * 0.5 = i.
             MatrixXcd m = MatrixXcd::Zero(4, 4);
             const double r2 = std::sqrt(0.5);
             m(0, 0) = 1; m(1, 1) = r2; m(1, 2) = kI * r2; m(2, 1) = kI * r2; m(2, 2) = r2; m(3, 3) = 1;
             return m; }},
        {"SWAP", SWAP, {}, [] { return permutation(4, {{1, 2}}); }},
        {"TOFFOLI", TOFFOLI, {}, [] { return permutation(8, {{6, 7}}); }},
    };
    // Counts the named kinds in the code range that has matrices, leaving out ORACLE, whose matrix
    // comes from the user. A kind newly named in that range fails the test until it gets a row
    // above.
    size_t named = 0;
    for (const auto& [type, name] : gate_type_name_map)
        if (static_cast<int>(type) >= 2 && static_cast<int>(type) <= 39 && type != ORACLE) ++named;
    EXPECT_EQ(cases.size(), named) << "every named matrix kind has a row";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate_type_name_map.at(c.type), c.name);
        MatrixXcd got = get_unitary_matrix(c.type, c.params);
        MatrixXcd want = c.expected();
        // Stops here on a size mismatch, because the subtraction below needs equal shapes.
        ASSERT_EQ(got.rows(), want.rows());
        EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-12) << "\ngot\n" << got << "\nwant\n" << want;
        // Extra parameters are ignored.
        std::vector<double> more = c.params;
        // The additional value must not alter a single bit of the result, hence the exact
        // comparison.
        more.push_back(9.9);
        EXPECT_TRUE(get_unitary_matrix(c.type, more) == got);
    }
}

TEST(GateUnitaryMatrix, ConstantsUseTheRoundedRootHalf) {
    // These are exact comparisons of doubles. The imaginary part of T ends in 5 instead of 6,
    // which is a different double, so computing a constant in another way can break this test.
    const double r = 0.7071067811865476;
    EXPECT_EQ(GateUnitaryMatrix::H()(1, 1).real(), -r);
    EXPECT_EQ(GateUnitaryMatrix::X1()(0, 1).imag(), -r);
    EXPECT_EQ(GateUnitaryMatrix::Y1()(0, 1).real(), -r);
    EXPECT_EQ(GateUnitaryMatrix::Z1()(1, 1), cd(r, r));
    EXPECT_EQ(GateUnitaryMatrix::MS()(3, 0).imag(), -r);
    EXPECT_EQ(GateUnitaryMatrix::SQISWAP()(1, 2).imag(), r);
    EXPECT_EQ(GateUnitaryMatrix::T()(1, 1), cd(r, 0.7071067811865475));
    EXPECT_EQ(GateUnitaryMatrix::T_DAGGER()(1, 1), cd(r, -0.7071067811865475));
    EXPECT_EQ(GateUnitaryMatrix::S_DAGGER()(1, 1), cd(0, -1));
    EXPECT_TRUE(get_unitary_matrix(U1, {0.3}) == get_unitary_matrix(P, {0.3}));
    // U2 has to equal U3 with pi/2 as its first angle, bit for bit.
    EXPECT_TRUE(get_unitary_matrix(U2, {0.3, -0.4}) == get_unitary_matrix(U3, {1.5707963267948966, 0.3, -0.4}));
}

TEST(GateUnitaryMatrix, UnsupportedKindsAndMissingParametersFail) {
    // Four parameters are passed, as many as any kind in the table above takes, so the error must
    // come from the kind and not from a missing angle. The message has to contain the numeric
    // code, even a negative one.
    for (int code : {0, 1, 14, 38, 40, 47, 54, 55, 56, 57, 58, 99, -3}) {
        SCOPED_TRACE(code);
        try {
            get_unitary_matrix(static_cast<GateType>(code), {1, 2, 3, 4});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid gate type : " + std::to_string(code));
        }
    }
    // The order-aware function refuses such kinds too, even with two valid qubits.
    for (int code : {0, 1, 14, 40, 56, 99}) {
        EXPECT_THROW(get_unitary_matrix_order(static_cast<GateType>(code), {0, 1}, {1, 2, 3, 4}),
                     std::runtime_error);
    }
    // Too few angles or qubits is refused instead of read past the end.
    EXPECT_THROW(get_unitary_matrix(RX, {}), std::runtime_error);
    // Each list is one short: U3 takes three angles, CU four, CNOT two qubits and TOFFOLI three.
    EXPECT_THROW(get_unitary_matrix(U3, {1, 2}), std::runtime_error);
    EXPECT_THROW(get_unitary_matrix(CU, {1, 2, 3}), std::runtime_error);
    EXPECT_THROW(get_unitary_matrix_order(CNOT, {0}, {}), std::runtime_error);
    EXPECT_THROW(get_unitary_matrix_order(TOFFOLI, {0, 1}, {}), std::runtime_error);
}

TEST(GateUnitaryMatrix, AscendingOrderOfTwoQubitKinds) {
    const MatrixXcd cnot = GateUnitaryMatrix::CNOT();
    // Multiplying by SWAP on both sides exchanges bits 0 and 1 of rows and columns. This turns a
    // matrix with the first qubit on the high bit into one with it on the low bit.
    const MatrixXcd swap = GateUnitaryMatrix::SWAP();
    // Control above the target: the constant; below it: control on bit 0.
    EXPECT_TRUE(get_unitary_matrix_order(CNOT, {3, 1}, {}) == cnot);
    // The control is the smaller qubit and so bit 0. Indices 1 and 3 have it set and differ in the
    // target bit, so those two rows are exchanged.
    EXPECT_TRUE(get_unitary_matrix_order(CNOT, {1, 3}, {}) == permutation(4, {{1, 3}}));
    const std::vector<double> p{0.4, 1.1, -0.7, 2.2};
    MatrixXcd cu = get_unitary_matrix(CU, p);
    EXPECT_TRUE(get_unitary_matrix_order(CU, {5, 2}, p) == cu);
    EXPECT_LT((get_unitary_matrix_order(CU, {2, 5}, p) - swap * cu * swap).norm(), 1e-15);
    // RZX: the first qubit always carries Z.
    MatrixXcd rzx = get_unitary_matrix(RZX, {0.9});
    // Qubit 0 is the smaller one and sits on bit 0, where the stored matrix already has Z. With
    // {5, 0} the Z belongs on the high bit, so the matrix has to be rearranged.
    EXPECT_TRUE(get_unitary_matrix_order(RZX, {0, 5}, {0.9}) == rzx);
    EXPECT_LT((get_unitary_matrix_order(RZX, {5, 0}, {0.9}) - swap * rzx * swap).norm(), 1e-15);
    // Symmetric kinds come back as they are in either order.
    for (GateType t : {CP, RXX, RYY, RZZ})
        EXPECT_TRUE(get_unitary_matrix_order(t, {4, 1}, {0.3}) == get_unitary_matrix(t, {0.3}));
    // Two-qubit oracles store their first target on bit 0.
    MatrixXcd m = MatrixXcd::Random(4, 4);
    // Ascending targets need no change. This is the opposite of CNOT and CU, whose stored form
    // fits the descending order.
    EXPECT_TRUE(get_unitary_matrix_order(ORACLE, {2, 4}, {}, m) == m);
    EXPECT_LT((get_unitary_matrix_order(ORACLE, {4, 2}, {}, m) - swap * m * swap).norm(), 1e-15);
    MatrixXcd m8 = MatrixXcd::Random(8, 8);
    EXPECT_TRUE(get_unitary_matrix_order(ORACLE, {0, 2, 5}, {}, m8) == m8);
    // Listed (2, 0): bit 0 of the stored matrix is qubit 2.
    MatrixXcd m8r = get_unitary_matrix_order(ORACLE, {2, 0, 5}, {}, m8);
    // Index 1 means only qubit 0 is set, and qubit 0 is bit 1 of the stored matrix, so the entry
    // comes from index 2.
    EXPECT_EQ(m8r(1, 1), m8(2, 2));
    // Row 2 means only qubit 2 is set, which is stored index 1. Column 4 is qubit 5, which has the
    // same place in both orders.
    EXPECT_EQ(m8r(2, 4), m8(1, 4));
}

TEST(GateUnitaryMatrix, ToffoliTargetFollowsItsRank) {
    // Qubits (c0, c1, t): the target's bit is its rank among the three.
    struct Case { std::vector<size_t> q; size_t ctrl_mask; size_t tgt_mask; };
    // In {7, 5, 3} the target 3 is the smallest, so it is bit 0 and the controls are bits 1 and 2.
    // The gaps between qubit numbers play no part, just their order.
    const std::vector<Case> cases = {
        {{0, 1, 2}, 0b011, 0b100}, {{1, 0, 2}, 0b011, 0b100}, {{0, 2, 1}, 0b101, 0b010},
        {{2, 0, 1}, 0b101, 0b010}, {{1, 2, 0}, 0b110, 0b001}, {{7, 5, 3}, 0b110, 0b001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.q));
        MatrixXcd got = get_unitary_matrix_order(TOFFOLI, c.q, {});
        // Only the two states with both controls set trade places. For {0, 2, 1} these are 101 and
        // 111, that is 5 and 7.
        MatrixXcd want = permutation(8, {{c.ctrl_mask, c.ctrl_mask | c.tgt_mask}});
        EXPECT_TRUE(got == want) << got;
    }
}

TEST(GateUnitaryMatrixUtils, ControlledFormsOfOneQubitMatrix) {
    Eigen::Matrix2cd u;
    // Four different entries, not unitary, so that a transposed or misplaced block is noticed.
    u << 1.0, 2.0, 3.0, 4.0;
    Eigen::Matrix4cd hi = GateUnitaryMatrixUtils::get_controlled_unitary(u);
    // With the control on bit 0, u sits at indices 1 and 3: here (1, 1) is 1, (1, 3) is 2, (3, 1)
    // is 3 and (3, 3) is 4.
    Eigen::Matrix4cd lo = GateUnitaryMatrixUtils::get_inverse_controlled_unitary(u);
    EXPECT_TRUE(MatrixXcd(hi) == controlled_high(u));
    const MatrixXcd swap = GateUnitaryMatrix::SWAP();
    EXPECT_TRUE(MatrixXcd(lo) == swap * controlled_high(u) * swap);
}

namespace {

// Reference expansion: walk every basis pair and apply U where all control
// bits are 1. Bit k of an index is the k-th smallest qubit.
MatrixXcd expand_directly(const MatrixXcd& u, const std::vector<size_t>& controls, const std::vector<size_t>& targets) {
    std::vector<size_t> all(controls);
    all.insert(all.end(), targets.begin(), targets.end());
    std::sort(all.begin(), all.end());
    // A qubit's bit is its rank among all controls and targets. With control 5 and targets 1 and
    // 3, the bits are 2, 0 and 1.
    auto bit_of = [&](size_t q) { return size_t(std::find(all.begin(), all.end(), q) - all.begin()); };
    // Bits of u follow the targets in ascending order, not in the order listed, so {4, 0} and {0,
    // 4} give the same matrix.
    std::vector<size_t> sorted_t(targets);
    std::sort(sorted_t.begin(), sorted_t.end());
    const size_t dim = size_t{1} << all.size();
    MatrixXcd m = MatrixXcd::Zero(dim, dim);
    for (size_t row = 0; row < dim; ++row)
        for (size_t col = 0; col < dim; ++col) {
            bool on = true;
            // The controls must be set in both row and column. If they differ between the two, row
            // and column differ as well and the entry stays zero.
            for (size_t c : controls) on = on && ((row >> bit_of(c)) & 1) && ((col >> bit_of(c)) & 1);
            // Splits each index into its target bits, gathered into ur and uc, and the remaining
            // bits. For control 0 and target 2, row 1 and column 3 give ur = 0, uc = 1 and a rest
            // of 1 on both sides, so the entry is u(0, 1).
            size_t rest_r = row, rest_c = col, ur = 0, uc = 0;
            for (size_t k = 0; k < sorted_t.size(); ++k) {
                const size_t b = bit_of(sorted_t[k]);
                ur |= ((row >> b) & 1) << k;
                uc |= ((col >> b) & 1) << k;
                rest_r &= ~(size_t{1} << b);
                rest_c &= ~(size_t{1} << b);
            }
            if (on) {
                // Bits outside the targets may not change, so entries that differ there stay zero.
                if (rest_r == rest_c) m(row, col) = u(ur, uc);
            } else if (row == col) {
                // With a control off, the gate leaves the state alone.
                m(row, col) = 1;
            }
        }
    return m;
}

} // namespace

TEST(GateUnitaryMatrixUtils, MultiControlledExpansionMatchesDirectConstruction) {
    struct Case { std::vector<size_t> controls, targets; };
    // Covers no control at all, controls below, above and between the targets, unsorted lists and
    // gaps in the qubit numbers.
    const std::vector<Case> cases = {
        {{}, {3}}, {{0}, {2}}, {{2}, {0}}, {{0, 2}, {1}}, {{5}, {1, 3}}, {{1}, {4, 0}},
        {{3, 0}, {2, 1}}, {{4, 1, 2}, {0}}, {{0, 5}, {2, 7, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.controls) + " " + ::testing::PrintToString(c.targets));
        const size_t side = size_t{1} << c.targets.size();
        // Random entries can be compared exactly because the expansion only places them and does
        // no arithmetic on them.
        MatrixXcd u = MatrixXcd::Random(side, side);
        MatrixXcd got = GateUnitaryMatrixUtils::get_multi_controlled_unitary(u, c.controls, c.targets);
        EXPECT_TRUE(got == expand_directly(u, c.controls, c.targets)) << got;
    }
    // Named cases: X on 2 controlled by 0; X on 1 controlled by 0 and 2.
    EXPECT_TRUE(GateUnitaryMatrixUtils::get_multi_controlled_unitary(pauli('X'), {0}, {2}) ==
                permutation(4, {{1, 3}}));
    // The controls are bits 0 and 2 and the target is bit 1, so 101 and 111 trade places.
    EXPECT_TRUE(GateUnitaryMatrixUtils::get_multi_controlled_unitary(pauli('X'), {0, 2}, {1}) ==
                permutation(8, {{5, 7}}));
}

TEST(GateUnitaryMatrixUtils, ExpansionRefusesBadInput) {
    try {
        GateUnitaryMatrixUtils::get_multi_controlled_unitary(MatrixXcd::Zero(2, 4), {0}, {1});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "matrix U not square");
    }
    // A 4 by 4 matrix acts on two qubits, but only one target is given.
    EXPECT_THROW(GateUnitaryMatrixUtils::get_multi_controlled_unitary(MatrixXcd::Identity(4, 4), {0}, {1}),
                 std::runtime_error);
    // A qubit cannot be both control and target.
    EXPECT_THROW(GateUnitaryMatrixUtils::get_multi_controlled_unitary(pauli('X'), {1}, {1}), std::runtime_error);
    // A 1 by 1 matrix does fit zero targets, so here it is the lack of any qubit that is refused,
    // with a different exception type.
    EXPECT_THROW(GateUnitaryMatrixUtils::get_multi_controlled_unitary(MatrixXcd::Identity(1, 1), {}, {}),
                 std::invalid_argument);
}

TEST(GateUnitaryMatrixUtils, BinarySeriesAndRowMajorConversions) {
    // Each 0 may become 0 or 1 while each 1 stays fixed, and the results come in ascending order.
    // Two zeros therefore give four strings, and none gives the input alone.
    EXPECT_EQ(generateBinarySeries("101"), (std::vector<std::string>{"101", "111"}));
    EXPECT_EQ(generateBinarySeries("00"), (std::vector<std::string>{"00", "01", "10", "11"}));
    EXPECT_EQ(generateBinarySeries("11"), (std::vector<std::string>{"11"}));

    MatrixXcd m = GateUnitaryMatrixUtils::vector_to_matrix({1.0, 2.0, 3.0, 4.0});
    MatrixXcd want(2, 2);
    // Eigen's comma list fills row by row although the matrix is stored by columns, so 2 belongs
    // at (0, 1).
    want << 1.0, 2.0, 3.0, 4.0;
    EXPECT_TRUE(m == want);
    EXPECT_EQ(GateUnitaryMatrixUtils::matrix_to_vector_row_major(m), (std::vector<cd>{1.0, 2.0, 3.0, 4.0}));
    MatrixXcd rect(2, 3);
    // Flattening also takes a matrix that is not square; the other direction needs a square number
    // of values, so 3 are refused.
    rect << 1.0, 2.0, 3.0, 4.0, 5.0, 6.0;
    EXPECT_EQ(GateUnitaryMatrixUtils::matrix_to_vector_row_major(rect), (std::vector<cd>{1, 2, 3, 4, 5, 6}));
    EXPECT_THROW(GateUnitaryMatrixUtils::vector_to_matrix({1.0, 2.0, 3.0}), std::runtime_error);
    // No values is accepted and gives a matrix without rows.
    EXPECT_EQ(GateUnitaryMatrixUtils::vector_to_matrix({}).rows(), 0);
}
