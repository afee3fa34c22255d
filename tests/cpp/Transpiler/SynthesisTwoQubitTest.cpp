// Two-qubit synthesis: Weyl decomposition and its specialisations, the split
// of one-qubit products, the CZ basis decomposer and the Weyl coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <Eigen/LU>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/Utilities/Tools.h"
#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

using namespace Vantrel3;
using namespace synthesis_test;
using Eigen::Matrix2cd;
using Eigen::Matrix4cd;

namespace {

constexpr double PI = 3.141592653589793;
constexpr double PI4 = PI / 4;
const cd I1(0.0, 1.0);

// A acts on the high bit of the index and B on the low one: row 2, column 1 gets A(1, 0) * B(0,
// 1). With circuit_unitary's bit order, B therefore belongs to qubits[0] and A to qubits[1].
Matrix4cd kron2(const Matrix2cd& A, const Matrix2cd& B) {
    Matrix4cd k;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < 2; ++q) k(2 * i + p, 2 * j + q) = A(i, j) * B(p, q);
    return k;
}

Matrix2cd haar2(std::mt19937_64& rng) { return haar_unitary(2, rng); }

// Dividing a 2x2 matrix by s divides its determinant by s*s, so the square root of the determinant
// brings it to 1. The result is fixed only up to sign, since either root would do.
Matrix2cd special(const Matrix2cd& m) { return m / std::sqrt(m.determinant()); }

double det_error(const Eigen::MatrixXcd& m) { return std::abs(Matrix2cd(m).determinant() - 1.0); }

// Random local layer times the interaction times another local layer.
Matrix4cd locally_equivalent(double a, double b, double c, double phase, std::mt19937_64& rng) {
    // One-qubit layers and the phase do not change the Weyl coordinates, so for a point inside the
    // chamber (a, b, c) is what the decomposition should report.
    return std::exp(I1 * phase) * kron2(haar2(rng), haar2(rng)) * weyl_interaction(a, b, c) *
           kron2(haar2(rng), haar2(rng));
}

// k CZ gates between random local layers.
Matrix4cd from_k_cz(int k, std::mt19937_64& rng) {
    const Matrix4cd cz = GateUnitaryMatrix::CZ();
    Matrix4cd u = kron2(haar2(rng), haar2(rng));
    // Each pass multiplies from the left, so it adds gates that act later. With k = 0 the result
    // is a plain product of one-qubit gates, with no CZ.
    for (int i = 0; i < k; ++i) u = kron2(haar2(rng), haar2(rng)) * cz * u;
    return u;
}

// RY(t)*RZ(z) is the special unitary [[alpha, -conj beta], [beta, conj alpha]]
// with alpha*conj(beta) real.
bool is_ry_rz(const Matrix2cd& m) {
    // The first column of RY(t)*RZ(z) is (cos(t/2), sin(t/2)) times exp(-iz/2), so the phase
    // cancels in m(0, 0) * conj(m(1, 0)) and the imaginary part must vanish. The other two tests
    // look for the determinant and the diagonal of a special unitary matrix.
    return std::abs(m.determinant() - 1.0) < 1e-12 && std::abs((m(0, 0) * std::conj(m(1, 0))).imag()) < 1e-12 &&
           std::abs(m(1, 1) - std::conj(m(0, 0))) < 1e-12;
}
// H*RY(t)*RX(l)*H = RY(-t)*RZ(l).
bool is_ry_rx(const Matrix2cd& m) {
    const Matrix2cd h = GateUnitaryMatrix::H();
    return is_ry_rz(h * m * h);
}

const Matrix4cd& iswap() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const Matrix4cd m = [] {
        Matrix4cd s = Matrix4cd::Zero();
        s(0, 0) = s(3, 3) = 1.0;
        s(1, 2) = s(2, 1) = I1;
        return s;
    }();
    return m;
}

} // namespace

// ---------------------------------------------------------------- one-qubit gates

TEST(SynthesisUnitaryToU4, ReproducesTheMatrixWithItsPhase) {
    std::mt19937_64 rng(11);
    // -I and i*Z differ from simpler gates by a phase alone, so they fail if the U4 loses it;
    // distance() does not forgive a phase.
    std::vector<Matrix2cd> cases = {Matrix2cd::Identity(),  GateUnitaryMatrix::X(), GateUnitaryMatrix::Y(),
                                    GateUnitaryMatrix::H(), -Matrix2cd::Identity(), I1 * GateUnitaryMatrix::Z(),
                                    GateUnitaryMatrix::S()};
    for (int i = 0; i < 20; ++i) cases.push_back(haar2(rng));
    for (const auto& m : cases) {
        const QGate g = unitary_to_u4(3, m);
        EXPECT_EQ(g.gate_type(), GateType::U4);
        EXPECT_EQ(g.target_qubits(), std::vector<size_t>{3});
        EXPECT_TRUE(g.control_qubits().empty());
        EXPECT_LT(distance(g.matrix(true), m), 1e-14) << m;
    }
    // H: real entries give the parameters (pi/2, 0, pi/2, pi).
    const auto p = unitary_to_u4(0, GateUnitaryMatrix::H()).parameters();
    // i*RY(pi/2)*RZ(pi) equals H, which gives the phase pi/2 in p[0], the RY angle pi/2 in p[2]
    // and the RZ angle pi in p[3].
    EXPECT_NEAR(p[0], PI / 2, 1e-15);
    EXPECT_NEAR(p[1], 0.0, 1e-15);
    EXPECT_NEAR(p[2], PI / 2, 1e-15);
    EXPECT_NEAR(p[3], PI, 1e-15);
}

// ---------------------------------------------------------------- product-gate split

TEST(SynthesisProductGate, SplitsAPhasedKroneckerProduct) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 5; ++trial) {
        Matrix2cd L0 = special(haar2(rng)), R0 = special(haar2(rng));
        // The top-left 2x2 block of K is 0.05*R0 times a phase, with a determinant of size 0.0025,
        // under the 0.1 limit named in the error text. The bottom-left block has a determinant of
        // size 0.9975 and gives a usable R.
        if (trial == 4) L0 << 0.05, std::sqrt(1 - 0.0025), -std::sqrt(1 - 0.0025), 0.05; // bottom-left block path
        const Matrix4cd K = std::exp(0.7 * I1) * kron2(L0, R0);
        const auto [L, R, phase] = decompose_two_qubit_product_gate(K);
        EXPECT_NEAR(phase, 0.7, 1e-12);
        EXPECT_LT(std::abs(L.determinant() - 1.0), 1e-11);
        EXPECT_LT(std::abs(R.determinant() - 1.0), 1e-11);
        // L and R may both change sign without changing the product, so they are compared through
        // the product and not with L0 and R0.
        EXPECT_LT(distance(std::exp(I1 * phase) * kron2(L, R), K), 1e-11);
    }
}

TEST(SynthesisProductGate, RefusesWhatIsNotAProduct) {
    const std::string detr = "decompose_two_qubit_product_gate: unable to decompose: detR < 0.1";
    const std::string detl = "decompose_two_qubit_product_gate: unable to decompose: detL < 0.9";
    const std::string dev = "decompose_two_qubit_product_gate: decomposition failed: deviation too large";
    std::mt19937_64 rng(4);
    const Matrix2cd A = haar2(rng), B = haar2(rng);
    auto with_zz = [&](double eps) {
        Eigen::Vector4cd d(std::exp(I1 * eps), std::exp(-I1 * eps), std::exp(-I1 * eps), std::exp(I1 * eps));
        // The conversion to Matrix4cd evaluates the product before returning; a lazy Eigen
        // expression would still refer to the local d.
        return Matrix4cd(kron2(A, B) * d.asDiagonal());
    };
    // NaN fails whichever check reads it first.
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    Matrix4cd nan_left = kron2(A, B);
    // The NaNs hit both the top-left and the bottom-left block, so neither can supply R. The other
    // two matrices keep at least one of these blocks intact and are refused by later checks.
    nan_left(0, 0) = nan_left(2, 0) = not_a_number;
    Matrix4cd nan = kron2(A, B);
    nan(0, 0) = not_a_number;
    Matrix4cd nan_late = kron2(A, B);
    nan_late(3, 3) = not_a_number;
    const struct {
        Matrix4cd k;
        std::string text;
    } cases[] = {
        {GateUnitaryMatrix::CNOT(), detl},
        {GateUnitaryMatrix::SWAP(), detr},
        {with_zz(1e-3), dev},
        {nan_left, detr},
        {nan, detl},
        {nan_late, dev},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exact_error_text([&] { decompose_two_qubit_product_gate(c.k); }), c.text) << c.k;
    EXPECT_NO_THROW(decompose_two_qubit_product_gate(with_zz(1e-5)));
}

// ---------------------------------------------------------------- Weyl decomposition

TEST(SynthesisWeyl, HaarUnitariesAreReproducedInsideTheChamber) {
    std::mt19937_64 rng(21);
    for (int trial = 0; trial < 20; ++trial) {
        const Matrix4cd U = haar_unitary(4, rng);
        const TwoQubitWeylDecomposition w(U, 1e-15);
        EXPECT_LT(distance(w.product(), U), 1e-12);
        // The chamber is pi/4 >= a >= b >= |c|, so c is the one coordinate that may be negative.
        // The upper end gets a rounding slack, while the order of the three must hold without one.
        EXPECT_LE(w.a, PI4 + 1e-12);
        EXPECT_GE(w.a, w.b);
        EXPECT_GE(w.b, std::abs(w.c));
        for (const auto* f : {&w.k1_left, &w.k1_right, &w.k2_left, &w.k2_right}) EXPECT_LT(det_error(*f), 1e-12);
    }
}

TEST(SynthesisWeyl, NamedGatesLandOnTheirClasses) {
    const struct {
        const char* name;
        Matrix4cd u;
        double a, b, c;
    } cases[] = {
        {"identity", Matrix4cd::Identity(), 0, 0, 0},
        {"CZ", GateUnitaryMatrix::CZ(), PI4, 0, 0},
        {"CNOT", GateUnitaryMatrix::CNOT(), PI4, 0, 0},
        {"SWAP", GateUnitaryMatrix::SWAP(), PI4, PI4, PI4},
        {"iSWAP", iswap(), PI4, PI4, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const TwoQubitWeylDecomposition w(t.u, 1e-15);
        EXPECT_NEAR(w.a, t.a, 1e-12);
        EXPECT_NEAR(w.b, t.b, 1e-12);
        // On the face a = pi/4 the points c and -c are the same class, so SWAP may come back with
        // either sign.
        EXPECT_NEAR(std::abs(w.c), t.c, 1e-12);
        EXPECT_LT(distance(w.product(), t.u), 1e-12);
    }
}

TEST(SynthesisWeyl, GeneralPointKeepsItsCoordinates) {
    std::mt19937_64 rng(8);
    const Matrix4cd U = locally_equivalent(0.6, 0.4, -0.2, 0.3, rng);
    const TwoQubitWeylDecomposition w(U, 1e-15);
    EXPECT_NEAR(w.a, 0.6, 1e-12);
    EXPECT_NEAR(w.b, 0.4, 1e-12);
    // Away from a = pi/4 the sign of c tells two mirror classes apart, so here it is checked with
    // its sign.
    EXPECT_NEAR(w.c, -0.2, 1e-12);
    EXPECT_FALSE(w.flipped);
    EXPECT_LT(distance(w.product(), U), 1e-11);
    // The fidelity argument is not read.
    const TwoQubitWeylDecomposition w2(U, 0.99);
    EXPECT_NEAR(w2.a, w.a, 1e-11);
    EXPECT_NEAR(w2.c, w.c, 1e-11);
}

// Each class: a point on it, its factors after the specialisation and an
// exact product (the point does not move).
TEST(SynthesisWeyl, SpecialisationsKeepTheProductOnTheirClass) {
    // The form k2 takes after a specialisation. One-qubit rotations that commute with the
    // interaction can move from k2 across into k1. At a = b = c the interaction commutes with the
    // same gate on both qubits, so k2_left can become the identity; with b = c = 0 it commutes
    // with RX, which leaves RY*RX.
    enum K2 { BOTH_IDENTITY, LEFT_IDENTITY, LEFT_RY_RX, LEFT_RY_RZ, ANY };
    const struct {
        const char* name;
        double a, b, c;
        K2 k2;
    } cases[] = {
        {"identity", 0, 0, 0, BOTH_IDENTITY},
        {"swap", PI4, PI4, PI4, BOTH_IDENTITY},
        {"swap flipped", PI4, PI4, -PI4, BOTH_IDENTITY},
        {"partial swap", 0.5, 0.5, 0.5, LEFT_IDENTITY},
        {"partial swap flip", 0.5, 0.5, -0.5, LEFT_IDENTITY},
        {"controlled", 0.3, 0, 0, LEFT_RY_RX},
        {"mirror controlled", PI4, PI4, 0.2, LEFT_RY_RZ},
        {"fSim aab", 0.5, 0.5, 0.1, LEFT_RY_RZ},
        {"fSim abb", 0.6, 0.3, 0.3, LEFT_RY_RX},
        {"fSim abmb", 0.6, 0.3, -0.3, LEFT_RY_RX},
        {"general", 0.6, 0.4, -0.2, ANY},
    };
    std::mt19937_64 rng(30);
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        for (int trial = 0; trial < 3; ++trial) {
            const Matrix4cd U = locally_equivalent(t.a, t.b, t.c, 1.1 * trial - 0.4, rng);
            const TwoQubitWeylDecomposition w(U, 1e-15);
            EXPECT_LT(distance(w.product(), U), 1e-12);
            EXPECT_NEAR(w.a, t.a, 1e-10);
            EXPECT_NEAR(w.b, t.b, 1e-10);
            EXPECT_NEAR(std::abs(w.c), std::abs(t.c), 1e-10);
            const Matrix2cd l = w.k2_left, r = w.k2_right;
            switch (t.k2) {
            case BOTH_IDENTITY:
                EXPECT_LT(distance(r, Matrix2cd::Identity()), 1e-12);
                [[fallthrough]];
            case LEFT_IDENTITY: EXPECT_LT(distance(l, Matrix2cd::Identity()), 1e-12); break;
            case LEFT_RY_RX: EXPECT_TRUE(is_ry_rx(l)) << l; break;
            case LEFT_RY_RZ: EXPECT_TRUE(is_ry_rz(l)) << l; break;
            case ANY: break;
            }
        }
    }
    // fSim (a, b, -b) leaves c = -b exactly.
    const TwoQubitWeylDecomposition w(locally_equivalent(0.6, 0.3, -0.3, 0.0, rng), 1e-15);
    // Exact equality on purpose: c must be the negative of b to the last bit, not just close to
    // it.
    EXPECT_EQ(w.c, -w.b);
}

TEST(SynthesisWeyl, NearPointsMoveOntoTheClassWithinTheFidelity) {
    std::mt19937_64 rng(31);
    // 1e-6 away from the class: accepted, moved, and still close.
    const Matrix4cd U = locally_equivalent(0.5 + 1e-6, 0.5, 0.5 - 1e-6, 0.2, rng);
    const TwoQubitWeylDecomposition w(U, 1e-15);
    // The coordinates start 1e-6 apart and must come out equal to the last bit. Moving the point
    // that far shifts the product by a similar amount, so the distance limit below is 1e-5 instead
    // of the 1e-12 used for points on a class.
    EXPECT_EQ(w.a, w.b);
    EXPECT_EQ(w.b, w.c);
    EXPECT_LT(distance(w.k2_left, Matrix2cd::Identity()), 1e-12);
    EXPECT_LT(distance(w.product(), U), 1e-5);
}

TEST(SynthesisWeyl, HelpersFollowTheirDefinitions) {
    // The result lies in [0, 2*pi): -1 wraps to 2*pi - 1, where std::fmod would return -1, and the
    // period itself maps to 0.
    EXPECT_DOUBLE_EQ(mod(-1, 2 * PI), 2 * PI - 1);
    EXPECT_EQ(mod(2 * PI, 2 * PI), 0.0);
    const Eigen::ArrayXd m = modArray((Eigen::ArrayXd(2) << -1, 7).finished(), 2 * PI);
    EXPECT_DOUBLE_EQ(m(0), 2 * PI - 1);
    EXPECT_DOUBLE_EQ(m(1), 7 - 2 * PI);

    std::mt19937_64 rng(2);
    const Matrix4cd X = haar_unitary(4, rng);
    EXPECT_LT(distance(transform_to_magic_basis(transform_to_magic_basis(X, true), false), X), 1e-14);

    const auto zyz = zyz_angles(Matrix2cd::Identity());
    for (double v : zyz) EXPECT_EQ(v, 0.0);
    const auto xyx = xyx_angles(Matrix2cd::Identity());
    // These angles still mean the identity: RX(-pi)*RX(-pi) = RX(-2*pi) = -I, and the phase
    // exp(-i*pi) = -1 turns it back. A caller cannot count on zeros here as it can with
    // zyz_angles.
    EXPECT_NEAR(xyx[0], 0.0, 1e-15);
    EXPECT_NEAR(xyx[1], -PI, 1e-15);
    EXPECT_NEAR(xyx[2], -PI, 1e-15);
    EXPECT_NEAR(xyx[3], -PI, 1e-15);
    for (int i = 0; i < 10; ++i) {
        const Matrix2cd u = haar2(rng);
        const auto z = zyz_angles(u);
        // The result holds the middle angle first, then the left one, the right one and the phase.
        EXPECT_LT(distance(std::exp(I1 * z[3]) * GateUnitaryMatrix::RZ(z[1]) * GateUnitaryMatrix::RY(z[0]) *
                               GateUnitaryMatrix::RZ(z[2]),
                           u),
                  1e-14);
        const auto x = xyx_angles(u);
        EXPECT_LT(distance(std::exp(I1 * x[3]) * GateUnitaryMatrix::RX(x[1]) * GateUnitaryMatrix::RY(x[0]) *
                               GateUnitaryMatrix::RX(x[2]),
                           u),
                  1e-14);
    }
    const TwoQubitWeylDecomposition w(haar_unitary(4, rng), 1e-15);
    EXPECT_EQ(w._is_close(w.a, w.b, w.c), 1.0);
    EXPECT_EQ(w._closest_partial_swap(0.3, 0.3, 0.3), 0.3);
    EXPECT_EQ(rz_array(0.4)(0, 1), cd(0.0));
    EXPECT_LT(distance(rz_array(0.4), GateUnitaryMatrix::RZ(0.4)), 1e-16);
}

TEST(SynthesisWeyl, EigenBasisIsRealOrthogonalAndAscending) {
    std::mt19937_64 rng(5);
    const Matrix4cd U = haar_unitary(4, rng);
    // Dividing by the fourth root of the determinant gives determinant 1. In the magic basis,
    // products of special one-qubit gates are real orthogonal, so Up^T * Up drops the left local
    // layer, and the symmetric unitary M2 can be diagonalised by a real orthogonal matrix.
    const Matrix4cd Up = transform_to_magic_basis(U / std::pow(U.determinant(), 0.25), true);
    const Matrix4cd M2 = Up.transpose() * Up;
    const TwoQubitWeylDecomposition w(U, 1e-15);
    Eigen::Matrix4d real;
    Matrix4cd P;
    Eigen::Vector4cd D;
    w.decompose_matrix(M2, real, P, D);
    EXPECT_EQ(P.imag().norm(), 0.0);
    EXPECT_LT((P.real().transpose() * P.real() - Eigen::Matrix4d::Identity()).norm(), 1e-11);
    // P is real and orthogonal, so its transpose is its inverse, and what remains off the diagonal
    // measures the error.
    const Matrix4cd diag = P.transpose() * M2 * P;
    EXPECT_LT((diag - Matrix4cd(diag.diagonal().asDiagonal())).norm(), 1e-11);
    const Eigen::Vector4d lam = (P.real().transpose() * real * P.real()).diagonal();
    for (int i = 0; i < 3; ++i) EXPECT_LE(lam(i), lam(i + 1) + 1e-11);
}

TEST(SynthesisWeyl, SeedHookRepeatsADecomposition) {
    std::mt19937_64 rng(6);
    const Matrix4cd U = haar_unitary(4, rng);
    detail::seed_weyl_decomposition(1234);
    // Both objects are built under one seed setting, so the first must not use it up: the second
    // has to start from 1234 again.
    const TwoQubitWeylDecomposition w1(U, 1e-15), w2(U, 1e-15);
    detail::clear_weyl_decomposition_seed();
    uint32_t seed;
    EXPECT_FALSE(detail::weyl_decomposition_seed(seed));
    EXPECT_EQ(w1.global_phase, w2.global_phase);
    EXPECT_EQ(w1.k1_left, w2.k1_left);
    EXPECT_EQ(w1.k2_right, w2.k2_right);
}

// What cannot be a two-qubit unitary fails instead of giving factors that do
// not multiply back to it.
TEST(SynthesisWeyl, RefusesMatricesItCannotReproduce) {
    std::mt19937_64 rng(7);
    Matrix4cd scaled = 2.0 * haar_unitary(4, rng);
    Matrix4cd non_unitary = haar_unitary(4, rng);
    non_unitary(1, 2) += 0.3;
    Matrix4cd nan = haar_unitary(4, rng);
    nan(2, 2) = std::numeric_limits<double>::quiet_NaN();
    for (const Matrix4cd& m : {non_unitary, nan}) {
        const std::string text = exact_error_text([&] { TwoQubitWeylDecomposition w(m, 1e-15); });
        EXPECT_FALSE(text.empty());
    }
    // A scaled unitary is refused too, not decomposed as its nearest unitary.
    EXPECT_THROW(TwoQubitWeylDecomposition(scaled, 1e-15), std::runtime_error);
}

// ---------------------------------------------------------------- basis decomposer

TEST(SynthesisBasisDecomposer, KCzInputsGiveBackKCzExactly) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(40);
    const std::vector<std::vector<size_t>> lists = {{0, 1}, {1, 0}, {4, 2}};
    // The decomposer gets a matrix and not k, so it has to find the count from the Weyl
    // coordinates. Random layers between the CZ gates keep them from simply cancelling.
    for (int k = 0; k <= 3; ++k) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE("k " + std::to_string(k) + " trial " + std::to_string(trial));
            const Matrix4cd U = from_k_cz(k, rng);
            // Four trials share three lists, so trial 3 takes {0, 1} again. The reversed lists
            // check that gates are placed by position in the list and not by label.
            const auto& qubits = lists[static_cast<size_t>(trial) % lists.size()];
            const QCircuit c = dec.decompose(U, qubits);
            EXPECT_EQ(count_kind(c, GateType::CZ), k);
            EXPECT_EQ(c.gate_operations().size(), static_cast<size_t>(count_kind(c, GateType::CZ) + count_kind(c, GateType::U4)));
            EXPECT_LE(distance(circuit_unitary(c, qubits), U), 1e-10);
            EXPECT_EQ(dec.num_basis_gates(U), k);
        }
    }
}

TEST(SynthesisBasisDecomposer, HaarUnitariesTakeThreeCzWithTheirPhase) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(41);
    for (int trial = 0; trial < 10; ++trial) {
        const Matrix4cd U = haar_unitary(4, rng);
        const QCircuit c = dec.decompose(U, {0, 1});
        EXPECT_EQ(count_kind(c, GateType::CZ), 3);
        // Three CZ gates leave four layers of two qubits each, so 8 is the ceiling; a factor equal
        // to the identity needs no gate.
        EXPECT_LE(count_kind(c, GateType::U4), 8);
        EXPECT_LE(distance(circuit_unitary(c, {0, 1}), U), 1e-10);
        // Gate order: U4 q0, U4 q1, CZ, ...
        const auto gates = c.gate_operations();
        EXPECT_EQ(gates.front().gate_type(), GateType::U4);
        EXPECT_EQ(gates.front().target_qubits(), std::vector<size_t>{0});
    }
}

// Scalar factors and products of one-qubit gates keep the global phase, so
// that a controlled copy of the circuit is the controlled input.
TEST(SynthesisBasisDecomposer, PhaseSurvivesDroppedFactors) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(42);
    const Matrix2cd A = haar2(rng), B = haar2(rng);
    const struct {
        const char* name;
        Matrix4cd u;
        // Expected number of gates, with -1 for a count left unchecked. A pure phase costs one
        // gate because a gate has to carry it, while the exact identity costs none.
        int gates;
    } cases[] = {
        {"identity", Matrix4cd::Identity(), 0},
        {"phase", std::exp(0.9 * I1) * Matrix4cd::Identity(), 1},
        {"minus identity", -Matrix4cd::Identity(), 1},
        {"phased left factor", kron2(std::exp(0.4 * I1) * Matrix2cd::Identity(), B), 1},
        {"phased right factor", kron2(A, std::exp(-1.3 * I1) * Matrix2cd::Identity()), 1},
        {"product", kron2(A, B), 2},
        {"phased CZ", std::exp(0.5 * I1) * Matrix4cd(GateUnitaryMatrix::CZ()), -1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const QCircuit c = dec.decompose(t.u, {2, 0});
        if (t.gates >= 0) EXPECT_EQ(c.gate_operations().size(), static_cast<size_t>(t.gates));
        EXPECT_LE(distance(circuit_unitary(c, {2, 0}), t.u), 1e-12);
        // Controlled by qubit 1: the controlled input, exactly.
        QCircuit controlled = c;
        controlled.control_in_place({1});
        // A global phase becomes a relative one under a control, so a phase lost in c would show
        // here. The top-left 4x4 block stays the identity because nothing may happen while qubit 1
        // reads 0.
        Eigen::MatrixXcd expected = Eigen::MatrixXcd::Identity(8, 8);
        expected.bottomRightCorner(4, 4) = t.u; // qubit 1 is bit 2 of the list {2, 0, 1}
        EXPECT_LE(distance(circuit_unitary(controlled, {2, 0, 1}), expected), 1e-12);
    }
    // B's gate stands on qubits[0] before A's on qubits[1].
    const auto gates = dec.decompose(kron2(A, B), {5, 3}).gate_operations();
    // Stops before the indexing below if a gate is absent. B is the low factor in kron2, which is
    // why it belongs to qubits[0], here qubit 5.
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0].target_qubits(), std::vector<size_t>{5});
    EXPECT_EQ(gates[1].target_qubits(), std::vector<size_t>{3});
}

TEST(SynthesisBasisDecomposer, ControlledCopiesOfHaarCircuitsAreExact) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(43);
    for (int trial = 0; trial < 3; ++trial) {
        const Matrix4cd U = haar_unitary(4, rng);
        QCircuit c = dec.decompose(U, {0, 1});
        // Qubit 2 comes last in the list {0, 1, 2}, so it is the top bit and U fills the
        // bottom-right block. The phase of each U4 now counts, so an error in one of them cannot
        // hide.
        c.control_in_place({2});
        Eigen::MatrixXcd expected = Eigen::MatrixXcd::Identity(8, 8);
        expected.bottomRightCorner(4, 4) = U;
        EXPECT_LE(distance(circuit_unitary(c, {0, 1, 2}), expected), 1e-10);
    }
}

TEST(SynthesisBasisDecomposer, RefusesBadShapesAndQubitLists) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    const std::string shape = "Expected a 4x4 matrix for target.";
    const std::string qubits = "Expected two distinct qubits for target.";
    const Eigen::MatrixXcd id4 = Eigen::MatrixXcd::Identity(4, 4);
    // The near misses matter most: 4x3 has the right number of rows but not of columns, and {2, 2}
    // has two entries but one qubit. These errors are std::invalid_argument, unlike the
    // std::runtime_error expected for a scaled matrix in the Weyl tests.
    const struct {
        Eigen::MatrixXcd u;
        std::vector<size_t> q;
        std::string text;
    } cases[] = {
        {Eigen::MatrixXcd::Identity(4, 3), {0, 1}, shape},
        {Eigen::MatrixXcd::Identity(2, 2), {0, 1}, shape},
        {Eigen::MatrixXcd::Identity(8, 8), {0, 1}, shape},
        {id4, {}, qubits},
        {id4, {3}, qubits},
        {id4, {2, 2}, qubits},
    };
    for (const auto& t : cases)
        EXPECT_EQ(exact_error_text<std::invalid_argument>([&] { dec.decompose(t.u, t.q); }), t.text);
    // A list longer than two: the first two qubits are used.
    EXPECT_LE(distance(circuit_unitary(dec.decompose(GateUnitaryMatrix::CZ(), {0, 1, 2}), {0, 1}),
                       GateUnitaryMatrix::CZ()),
              1e-12);
}

TEST(SynthesisBasisDecomposer, NamedGatesUseTheFewestCz) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    // One CZ reaches just the class (pi/4, 0, 0), two reach the points with c = 0, and three reach
    // the rest. RZZ(0.3) has a = 0.15 and b = c = 0, so it takes two CZ although it is a weaker
    // interaction than a single CZ.
    const struct {
        const char* name;
        Matrix4cd u;
        int cz;
    } cases[] = {
        {"CZ", GateUnitaryMatrix::CZ(), 1},   {"CNOT", GateUnitaryMatrix::CNOT(), 1},
        {"iSWAP", iswap(), 2},                {"SWAP", GateUnitaryMatrix::SWAP(), 3},
        {"RZZ", GateUnitaryMatrix::RZZ(0.3), 2}, {"identity", Matrix4cd::Identity(), 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const QCircuit c = dec.decompose(t.u, {0, 1});
        EXPECT_EQ(count_kind(c, GateType::CZ), t.cz);
        EXPECT_LE(distance(circuit_unitary(c, {0, 1}), t.u), 1e-12);
        EXPECT_EQ(dec.num_basis_gates(t.u), t.cz);
    }
}

// ---------------------------------------------------------------- Weyl coordinates

TEST(SynthesisWeylCoordinates, NamedGatesAndCounts) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(50);
    // The c column is a magnitude: the general point is built with c = -0.2 and listed as 0.2, and
    // the check below takes the absolute value.
    const struct {
        const char* name;
        Matrix4cd u;
        double a, b, c;
        int count;
    } cases[] = {
        {"identity", Matrix4cd::Identity(), 0, 0, 0, 0},
        {"product", kron2(haar2(rng), haar2(rng)), 0, 0, 0, 0},
        {"CZ", GateUnitaryMatrix::CZ(), PI4, 0, 0, 1},
        {"CNOT", GateUnitaryMatrix::CNOT(), PI4, 0, 0, 1},
        {"iSWAP", iswap(), PI4, PI4, 0, 2},
        {"SWAP", GateUnitaryMatrix::SWAP(), PI4, PI4, PI4, 3},
        {"general", locally_equivalent(0.6, 0.4, -0.2, 0.1, rng), 0.6, 0.4, 0.2, 3},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto w = dec.weyl_coordinates(t.u);
        EXPECT_NEAR(w[0], t.a, 1e-7);
        EXPECT_NEAR(w[1], t.b, 1e-7);
        EXPECT_NEAR(std::abs(w[2]), t.c, 1e-7);
        EXPECT_EQ(dec.num_basis_gates(t.u), t.count);
    }
    // Haar unitaries: the decomposer and the count agree.
    for (int i = 0; i < 5; ++i) {
        const Matrix4cd U = haar_unitary(4, rng);
        const auto w = dec.weyl_coordinates(U);
        const TwoQubitWeylDecomposition full(U, 1e-15);
        EXPECT_NEAR(w[0], full.a, 1e-9);
        EXPECT_NEAR(w[1], full.b, 1e-9);
        // Here c is compared with its sign, so the coordinate routine and the full decomposition
        // must choose the same mirror class.
        EXPECT_NEAR(w[2], full.c, 1e-9);
        // The predicted count must equal the CZ gates really placed, so callers can use it as a
        // cost without building the circuit.
        EXPECT_EQ(dec.num_basis_gates(U), count_kind(dec.decompose(U, {0, 1}), GateType::CZ));
    }
}
