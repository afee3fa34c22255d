// Synthesis of matrices that are unitary only to a tolerance: the two-qubit
// decomposer and the Shannon decomposition decompose the nearest unitary of
// every matrix their unitarity checks accept, global phase included, also
// when the spectrum is degenerate (named gates, products of one-qubit gates).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/Utilities/Tools.h"
#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

using namespace Vantrel3;
using namespace synthesis_test;
using Eigen::Matrix4cd;

namespace {

const cd I1(0.0, 1.0);

MatrixXcd kron(const MatrixXcd& A, const MatrixXcd& B) {
    MatrixXcd k(A.rows() * B.rows(), A.cols() * B.cols());
    for (Eigen::Index i = 0; i < A.rows(); ++i)
        for (Eigen::Index j = 0; j < A.cols(); ++j) k.block(i * B.rows(), j * B.cols(), B.rows(), B.cols()) = A(i, j) * B;
    return k;
}

// The polar factor W*Q^dag of the SVD W*S*Q^dag: the unitary nearest to U.
MatrixXcd nearest_unitary(const MatrixXcd& U) {
    const Eigen::JacobiSVD<MatrixXcd> svd(U, Eigen::ComputeFullU | Eigen::ComputeFullV);
    return svd.matrixU() * svd.matrixV().adjoint();
}

// A complex Gaussian direction of Frobenius norm 1.
MatrixXcd direction(Eigen::Index dim, std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    MatrixXcd e(dim, dim);
    for (Eigen::Index i = 0; i < e.size(); ++i) e(i) = cd(normal(rng), normal(rng));
    return e / e.norm();
}

double gram_deviation(const MatrixXcd& U) {
    return (U.adjoint() * U - MatrixXcd::Identity(U.cols(), U.cols())).cwiseAbs().maxCoeff();
}

const MatrixXcd& iswap() {
    static const MatrixXcd m = [] {
        MatrixXcd s = MatrixXcd::Zero(4, 4);
        s(0, 0) = s(3, 3) = 1.0;
        s(1, 2) = s(2, 1) = I1;
        return s;
    }();
    return m;
}

struct Named {
    std::string name;
    MatrixXcd u;
};

// Two-qubit matrices with degenerate or near-degenerate Weyl spectra, and
// general ones.
std::vector<Named> two_qubit_cases(std::mt19937_64& rng) {
    const MatrixXcd id2 = MatrixXcd::Identity(2, 2);
    std::vector<Named> cases = {
        {"identity", MatrixXcd::Identity(4, 4)},
        {"phased identity", std::exp(0.7 * I1) * MatrixXcd::Identity(4, 4)},
        {"CZ", GateUnitaryMatrix::CZ()},
        {"CNOT", GateUnitaryMatrix::CNOT()},
        {"SWAP", GateUnitaryMatrix::SWAP()},
        {"iSWAP", iswap()},
        {"product", kron(haar_unitary(2, rng), haar_unitary(2, rng))},
        {"product with identity", kron(id2, haar_unitary(2, rng))},
        {"H (x) H", kron(GateUnitaryMatrix::H(), GateUnitaryMatrix::H())},
        {"CZ between products", kron(haar_unitary(2, rng), haar_unitary(2, rng)) * GateUnitaryMatrix::CZ() *
                                    kron(haar_unitary(2, rng), haar_unitary(2, rng))},
        {"SWAP times phase", std::exp(-2.1 * I1) * GateUnitaryMatrix::SWAP()},
    };
    for (int i = 0; i < 3; ++i) cases.push_back({"Haar " + std::to_string(i), haar_unitary(4, rng)});
    return cases;
}

const double perturbations[] = {0.0, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7};

// The circuit's product against the nearest unitary of the input: the
// decomposition itself adds only rounding, except that a point within the
// specialisation threshold of a named class is moved onto it, by at most
// about the distance of the input from that class.
double allowed(double eps) { return 1e-11 + 2.0 * eps; }

} // namespace

// ---------------------------------------------------------------- two qubits

// Every perturbation the unitarity check lets pass, on every kind of
// spectrum, with the random engine seeded from the device as in use.
TEST(SynthesisPerturbed, TwoQubitDecomposerReproducesTheNearestUnitaryWithItsPhase) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(2201);
    for (const Named& t : two_qubit_cases(rng)) {
        for (double eps : perturbations) {
            for (int trial = 0; trial < 4; ++trial) {
                SCOPED_TRACE(t.name + " perturbed by " + std::to_string(eps) + " trial " + std::to_string(trial));
                const MatrixXcd U = t.u + eps * direction(4, rng);
                const std::vector<size_t> qubits = trial % 2 ? std::vector<size_t>{3, 1} : std::vector<size_t>{0, 1};
                QCircuit c;
                ASSERT_NO_THROW(c = dec.decompose(U, qubits));
                EXPECT_LE(count_kind(c, GateType::CZ), 3);
                const MatrixXcd product = circuit_unitary(c, qubits);
                EXPECT_LE(distance(product, nearest_unitary(U)), allowed(eps));
                EXPECT_LE(distance(product, U), allowed(eps) + eps);
            }
        }
    }
}

// The Weyl decomposition itself multiplies back to the nearest unitary, with
// unit-determinant factors and coordinates in the chamber.
TEST(SynthesisPerturbed, WeylFactorsMultiplyBackToTheNearestUnitary) {
    std::mt19937_64 rng(2202);
    for (const Named& t : two_qubit_cases(rng)) {
        for (double eps : {1e-12, 1e-9, 1e-7}) {
            SCOPED_TRACE(t.name + " perturbed by " + std::to_string(eps));
            const MatrixXcd U = t.u + eps * direction(4, rng);
            const TwoQubitWeylDecomposition w(U, 1e-15);
            EXPECT_LE(distance(w.product(), nearest_unitary(U)), allowed(eps));
            EXPECT_LE(w.a, 3.141592653589793 / 4 + 1e-12);
            EXPECT_GE(w.a + 1e-12, w.b);
            EXPECT_GE(w.b + 1e-12, std::abs(w.c));
            for (const MatrixXcd* f : {&w.k1_left, &w.k1_right, &w.k2_left, &w.k2_right})
                EXPECT_LT(std::abs(Eigen::Matrix2cd(*f).determinant() - 1.0), 1e-12);
        }
    }
}

// Whatever the random engine draws: every seed of the hook decomposes the
// perturbed degenerate gates.
TEST(SynthesisPerturbed, EverySeedDecomposesDegenerateSpectra) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(2203);
    const std::vector<MatrixXcd> inputs = {GateUnitaryMatrix::CZ() + 1e-9 * direction(4, rng),
                                           iswap() + 1e-12 * direction(4, rng),
                                           MatrixXcd::Identity(4, 4) + 1e-7 * direction(4, rng)};
    for (uint32_t seed = 0; seed < 150; ++seed) {
        detail::seed_weyl_decomposition(seed);
        for (const MatrixXcd& U : inputs) {
            QCircuit c;
            EXPECT_NO_THROW(c = dec.decompose(U, {0, 1})) << "seed " << seed;
            EXPECT_LE(distance(circuit_unitary(c, {0, 1}), nearest_unitary(U)), allowed(1e-7)) << "seed " << seed;
        }
    }
    detail::clear_weyl_decomposition_seed();
}

// At the edge of the entry-wise test at 1e-6 that the oracle gates and the
// Shannon entry apply: what passes it decomposes; what is plainly not
// unitary is refused with the unitarity text, not decomposed as its nearest
// unitary.
TEST(SynthesisPerturbed, TwoQubitUnitarityCheckAcceptsTheOracleToleranceAndRefusesTheRest) {
    const auto& dec = TwoQubitBasisDecomposer::getInstance();
    std::mt19937_64 rng(2204);
    const MatrixXcd H = haar_unitary(4, rng);
    // Entry-wise deviation just under 1e-6, in a general direction and
    // along one column.
    MatrixXcd general = H + 1e-6 * direction(4, rng);
    general = H + (general - H) * (0.9e-6 / gram_deviation(general));
    MatrixXcd column = H;
    column.col(2) *= 1.0 + 4.9e-7;
    for (const MatrixXcd& U : {general, column, MatrixXcd(GateUnitaryMatrix::CZ() * (1.0 + 4.9e-7))}) {
        ASSERT_LE(gram_deviation(U), 1e-6);
        QCircuit c;
        ASSERT_NO_THROW(c = dec.decompose(U, {0, 1}));
        EXPECT_LE(distance(circuit_unitary(c, {0, 1}), nearest_unitary(U)), allowed(1e-6));
    }

    MatrixXcd shifted = H;
    shifted(1, 2) += 0.3;
    MatrixXcd nan = H;
    nan(0, 3) = std::numeric_limits<double>::quiet_NaN();
    MatrixXcd inf = H;
    inf(2, 2) = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        MatrixXcd u;
    } refused[] = {
        {"scaled by 2", 2.0 * H},
        {"scaled by 1.0001", 1.0001 * H},
        {"entry shifted", shifted},
        {"rank 3", H * Eigen::Vector4cd(1, 1, 1, 0).asDiagonal()},
        {"zero", MatrixXcd::Zero(4, 4)},
        {"NaN", nan},
        {"infinity", inf},
    };
    for (const auto& t : refused) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(exact_error_text([&] { dec.decompose(t.u, {0, 1}); }), "is not a unitary matrix");
        EXPECT_EQ(exact_error_text([&] { TwoQubitWeylDecomposition w(t.u, 1e-15); }), "is not a unitary matrix");
    }
}

// The diagonalisation on its own: a complex symmetric M2 whose parts commute
// only to 1e-12 (the image of a matrix that is not quite unitary) has no
// combination passing the strict test; the closest real orthogonal basis is
// returned instead of an error.
TEST(SynthesisPerturbed, DiagonalisationReturnsTheBestBasisForNearlyCommutingParts) {
    std::mt19937_64 rng(2205);
    const TwoQubitWeylDecomposition any(MatrixXcd::Identity(4, 4), 1e-15);
    const std::vector<MatrixXcd> bases = {MatrixXcd::Identity(4, 4), GateUnitaryMatrix::CZ(), GateUnitaryMatrix::SWAP(),
                                          iswap(), haar_unitary(4, rng)};
    // The combinations drawn are the decomposition's own: fixed here, so the
    // case is the same on every run.
    detail::seed_weyl_decomposition(2205);
    for (const MatrixXcd& B : bases) {
        for (double eps : {0.0, 1e-12}) {
            const Matrix4cd U = B + eps * direction(4, rng);
            const Matrix4cd Up = transform_to_magic_basis(U / std::pow(U.determinant(), 0.25), true);
            const Matrix4cd M2 = Up.transpose() * Up;
            Eigen::Matrix4d real;
            Matrix4cd P;
            Eigen::Vector4cd D;
            ASSERT_NO_THROW(any.decompose_matrix(M2, real, P, D));
            EXPECT_EQ(P.imag().norm(), 0.0);
            EXPECT_LT((P.real().transpose() * P.real() - Eigen::Matrix4d::Identity()).norm(), 1e-13);
            // A draw is taken once its residual is within 1e-13 of the
            // matrix's norm (2 for these): that, not 1e-13, bounds it.
            EXPECT_LE((P * D.asDiagonal() * P.transpose() - M2).norm(), 1e-13 * M2.norm() * (1 + 1e-9) + 20 * eps);
        }
    }
    detail::clear_weyl_decomposition_seed();
}

// ---------------------------------------------------------------- Shannon decomposition

// Inputs accepted by the entry's test are decomposed as their nearest
// unitary: the product matches it to rounding, at every level of the
// recursion, however far from unitary (within the test) the input is.
TEST(SynthesisPerturbed, ShannonReproducesTheNearestUnitaryOfAcceptedInputs) {
    std::mt19937_64 rng(2206);
    for (size_t n : {3u, 4u, 5u}) {
        const Eigen::Index dim = Eigen::Index(1) << n;
        const MatrixXcd H = haar_unitary(dim, rng);
        std::vector<std::pair<std::string, MatrixXcd>> inputs;
        for (double eps : {1e-15, 1e-12, 1e-9, 1e-7}) inputs.push_back({std::to_string(eps), H + eps * direction(dim, rng)});
        // Close to the test's limit of 1e-6 per entry of U^dag*U.
        MatrixXcd edge = H + direction(dim, rng);
        edge = H + (edge - H) * (0.9e-6 / gram_deviation(edge));
        inputs.push_back({"edge", edge});
        for (const auto& [name, U] : inputs) {
            SCOPED_TRACE(std::to_string(n) + " qubits, " + name);
            ASSERT_TRUE(U.isUnitary(1e-6));
            QCircuit c;
            ASSERT_NO_THROW(c = QSDecomposition().synthesize_qcircuit(U, iota_qubits(n), QSD, true));
            EXPECT_LE(distance(circuit_unitary(c, iota_qubits(n)), nearest_unitary(U)), 1e-10);
        }
    }
    // Reversed order; the cosine-sine mode, which promises the matrix up to
    // a global phase only.
    const MatrixXcd U = haar_unitary(16, rng) + 1e-8 * direction(16, rng);
    const QCircuit qsd = QSDecomposition().synthesize_qcircuit(U, {2, 5, 7, 9}, QSD, false);
    EXPECT_LE(distance(circuit_unitary(qsd, {9, 7, 5, 2}), nearest_unitary(U)), 1e-10);
    const QCircuit csd = QSDecomposition().synthesize_qcircuit(U, {2, 5, 7, 9}, CSD, false);
    EXPECT_LE(distance_up_to_phase(circuit_unitary(csd, {9, 7, 5, 2}), nearest_unitary(U)), 1e-10);
}

// Multi-qubit matrices whose blocks are named gates or products: the
// two-qubit blocks reach the decomposer with degenerate spectra.
TEST(SynthesisPerturbed, ShannonDecomposesPerturbedDegenerateMatrices) {
    std::mt19937_64 rng(2207);
    MatrixXcd ccz = MatrixXcd::Identity(8, 8);
    ccz(7, 7) = -1.0;
    const MatrixXcd id2 = MatrixXcd::Identity(2, 2);
    const std::vector<Named> bases = {
        {"identity", MatrixXcd::Identity(8, 8)},
        {"CCZ", ccz},
        {"CZ (x) I", kron(GateUnitaryMatrix::CZ(), id2)},
        {"I (x) SWAP", kron(id2, GateUnitaryMatrix::SWAP())},
        {"iSWAP (x) H", kron(iswap(), GateUnitaryMatrix::H())},
        {"product of one-qubit gates",
         kron(haar_unitary(2, rng), kron(haar_unitary(2, rng), haar_unitary(2, rng)))},
        {"CNOT (x) CZ", kron(GateUnitaryMatrix::CNOT(), GateUnitaryMatrix::CZ())},
    };
    for (const Named& t : bases) {
        const size_t n = static_cast<size_t>(std::log2(static_cast<double>(t.u.rows())));
        for (double eps : {0.0, 1e-15, 1e-12, 1e-9, 1e-7}) {
            SCOPED_TRACE(t.name + " perturbed by " + std::to_string(eps));
            const MatrixXcd U = t.u + eps * direction(t.u.rows(), rng);
            QCircuit c;
            ASSERT_NO_THROW(c = QSDecomposition().synthesize_qcircuit(U, iota_qubits(n), QSD, true));
            // Sub-unitaries within 1e-7 of the identity are left out, and
            // points near a named class are moved onto it: both cost about
            // the perturbation.
            EXPECT_LE(distance(circuit_unitary(c, iota_qubits(n)), nearest_unitary(U)), 1e-9 + 10 * eps);
        }
    }
}

// The matrix entry of the transpiler goes through the same road.
TEST(SynthesisPerturbed, MatrixEntryDecomposesAPerturbedTwoQubitUnitary) {
    std::mt19937_64 rng(2208);
    for (double eps : {1e-12, 1e-9, 1e-7}) {
        const MatrixXcd U = haar_unitary(4, rng) + eps * direction(4, rng);
        QCircuit c;
        ASSERT_NO_THROW(c = decompose(U, {}, {"CZ", "U4"})) << eps;
        EXPECT_LE(distance(circuit_unitary(c, {0, 1}), nearest_unitary(U)), allowed(eps)) << eps;
    }
}

// The entry's own test still decides: past it, the specified text.
TEST(SynthesisPerturbed, ShannonStillRefusesWhatItsCheckRefuses) {
    std::mt19937_64 rng(2209);
    for (Eigen::Index dim : {4, 8}) {
        const MatrixXcd H = haar_unitary(dim, rng);
        MatrixXcd off = H + direction(dim, rng);
        off = H + (off - H) * (3e-6 / gram_deviation(off));
        ASSERT_FALSE(off.isUnitary(1e-6));
        const size_t n = dim == 4 ? 2 : 3;
        EXPECT_EQ(exact_error_text([&] { QSDecomposition().synthesize_qcircuit(off, iota_qubits(n), QSD, true); }),
                  "is not a unitary matrix");
        MatrixXcd nan = H;
        nan(1, 1) = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(exact_error_text([&] { QSDecomposition().synthesize_qcircuit(nan, iota_qubits(n), QSD, true); }),
                  "is not a unitary matrix");
    }
}
