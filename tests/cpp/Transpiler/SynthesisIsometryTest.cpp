// Isometry decomposition: column by column and by Knill's completion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/Decomposition.h"

using namespace Vantrel3;
using namespace synthesis_test;

namespace {

const cd I1(0.0, 1.0);

// The first 2^m columns of a Haar random unitary are orthonormal, which is all an isometry needs.
// m must not exceed n. For n = 3 and m = 1 the result is 8x2; m = 0 gives a single column, that
// is, a state.
MatrixXcd random_isometry(size_t n, size_t m, std::mt19937_64& rng) {
    return haar_unitary(Eigen::Index(1) << n, rng).leftCols(Eigen::Index(1) << m);
}

// The first columns of the circuit's unitary against U, up to one phase.
double isometry_error(const QCircuit& c, const MatrixXcd& U, const std::vector<size_t>& qubits) {
    // U says nothing about the circuit's remaining columns, and a decomposition may complete them
    // in any way, so only the leading ones are compared.
    return distance_up_to_phase(circuit_unitary(c, qubits).leftCols(U.cols()), U);
}

std::vector<size_t> permuted(size_t n) {
    // [2, 0, 1] for three qubits; other sizes get a shifted list with gaps.
    if (n == 3) return {2, 0, 1};
    std::vector<size_t> q;
    // The labels are odd and distinct and wrap round at the end: n = 2 gives [3, 1], n = 4 gives
    // [3, 5, 7, 1].
    for (size_t i = 0; i < n; ++i) q.push_back(((i + 1) % n) * 2 + 1);
    return q;
}

} // namespace

TEST(SynthesisIsometry, EverySizeUpToFiveQubitsOnAnyList) {
    std::mt19937_64 rng(120);
    for (size_t n = 1; n <= 5; ++n) {
        for (size_t m = 0; m <= n; ++m) {
            // Drawn once per size, so both schemes and both qubit lists face the same matrix.
            const MatrixXcd U = random_isometry(n, m, rng);
            for (IsoScheme scheme : {CCD, KNILL}) {
                // Four and five qubits on the permuted list only, and five
                // qubits for a few column counts, one scheme each: the test
                // program must stay quick under the sanitizers.
                if (n == 5 && scheme == CCD && m != 0 && m != 1 && m != 3) continue;
                // With the line above, five qubits run column by column for m = 0, 1 and 3 and by
                // completion for m = 2; m = 4 and 5 are not run.
                if (n == 5 && scheme == KNILL && m != 2) continue;
                for (const auto& qubits : {iota_qubits(n), permuted(n)}) {
                    if (n >= 4 && qubits == iota_qubits(n)) continue;
                    SCOPED_TRACE("n " + std::to_string(n) + " m " + std::to_string(m) +
                                 (scheme == CCD ? " CCD" : " KNILL") + " first qubit " + std::to_string(qubits[0]));
                    const QCircuit c = isometry_decomposition(U, qubits, scheme);
                    EXPECT_LE(isometry_error(c, U, qubits), 1e-10);
                    // A correct product alone would also accept a circuit that keeps wide gates,
                    // so the width of each gate is bounded separately.
                    for (const QGate& g : c.gate_operations()) EXPECT_LE(g.qubits_num(), 2u);
                }
            }
        }
    }
}

TEST(SynthesisIsometry, ColumnSchemeShapes) {
    std::mt19937_64 rng(121);
    // A state (m = 0): no multi-controlled step, no diagonal.
    const MatrixXcd state = random_isometry(3, 0, rng);
    const QCircuit s = isometry_decomposition(state, {0, 1, 2}, CCD);
    EXPECT_LE(isometry_error(s, state, {0, 1, 2}), 1e-10);
    // A pair already zero in the working matrix: identity blocks.
    MatrixXcd basis = MatrixXcd::Zero(4, 1);
    // The column is i times the first basis state. Its other entries are zero, so there is nothing
    // to rotate away, and the factor i is a global phase that the error measure ignores.
    basis(0, 0) = I1;
    EXPECT_LE(isometry_error(isometry_decomposition(basis, {0, 1}, CCD), basis, {0, 1}), 1e-12);
    // n = 1: one uncontrolled block per column.
    const MatrixXcd u = haar_unitary(2, rng);
    // The label 7 shows that a one-qubit list need not start at zero.
    EXPECT_LE(isometry_error(isometry_decomposition(u, {7}, CCD), u, {7}), 1e-12);
    // A 1x1 isometry is a phase: empty circuit.
    MatrixXcd phase(1, 1);
    phase(0, 0) = I1;
    EXPECT_TRUE(isometry_decomposition(phase, {}, CCD).gate_operations().empty());
    EXPECT_TRUE(isometry_decomposition(phase, {}, KNILL).gate_operations().empty());
}

TEST(SynthesisIsometry, CompletionToAUnitary) {
    IsometryDecomposition iso;
    MatrixXcd v(2, 1);
    v << 1.0, I1;
    v /= std::sqrt(2.0);
    // The sizes are row and column counts, not qubit numbers. The second call below passes three
    // columns, which isometry_decomposition would refuse as no power of two, but which the
    // completion has to take.
    const MatrixXcd e = iso._extend_to_unitary(v, 2, 1);
    EXPECT_LE(distance(e.col(0), v), 1e-15);
    MatrixXcd w(2, 1);
    w << 1.0, -I1;
    w /= std::sqrt(2.0);
    // In two dimensions the column orthogonal to (1, i)/sqrt(2) is (1, -i)/sqrt(2) up to a phase:
    // the conjugated inner product is 1 + (-i)(-i) = 0.
    EXPECT_LE(distance_up_to_phase(e.col(1), w), 1e-14);
    EXPECT_NEAR(std::abs(e.col(1).dot(w.col(0))), 1.0, 1e-14);
    // A real isometry is completed with real columns.
    std::mt19937_64 rng(122);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd g(8, 3);
    for (Eigen::Index i = 0; i < g.size(); ++i) g(i) = normal(rng);
    // Multiplying by the 8x3 identity keeps the first three columns of the 8x8 orthogonal factor.
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(g).householderQ() * Eigen::MatrixXd::Identity(8, 3);
    const MatrixXcd real = q.cast<cd>();
    const MatrixXcd er = iso._extend_to_unitary(real, 8, 3);
    EXPECT_LE(er.imag().norm(), 1e-14);
    EXPECT_LE((er.adjoint() * er - MatrixXcd::Identity(8, 8)).norm(), 1e-12);
    // The given columns must come back in front, not merely some basis of the space they span.
    EXPECT_LE(distance(er.leftCols(3), real), 1e-15);
}

TEST(SynthesisIsometry, RefusesInputOutsideTheModel) {
    std::mt19937_64 rng(123);
    const MatrixXcd good = random_isometry(2, 1, rng);
    MatrixXcd skewed = good;
    // Moving one entry by 0.01 changes the norm of its column and the overlap with the other one
    // by far more than rounding.
    skewed(0, 1) += 0.01;
    MatrixXcd nan = good;
    // Every ordered comparison with NaN is false, so a check that only asks whether the deviation
    // exceeds a limit would let this matrix through.
    nan(1, 0) = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        MatrixXcd u;
        std::vector<size_t> q;
        std::string text;
    } cases[] = {
        {"three rows", MatrixXcd::Identity(3, 1), {0, 1}, "isometry_decomposition: the matrix needs 2^n rows and 2^m columns, got 3x1"},
        {"three columns", MatrixXcd::Identity(4, 3), {0, 1}, "isometry_decomposition: the matrix needs 2^n rows and 2^m columns, got 4x3"},
        {"empty", MatrixXcd(0, 0), {}, "isometry_decomposition: the matrix needs 2^n rows and 2^m columns, got 0x0"},
        {"no columns", MatrixXcd(4, 0), {0, 1}, "isometry_decomposition: the matrix needs 2^n rows and 2^m columns, got 4x0"},
        {"more columns than rows", MatrixXcd::Identity(2, 4), {0}, "isometry_decomposition: more columns than rows, got 2x4"},
        {"qubit count", good, {0, 1, 2}, "matrix dim not matching qubits size"},
        {"repeated qubit", good, {3, 3}, "isometry_decomposition: qubit 3 is repeated"},
        {"not orthonormal", skewed, {0, 1}, "isometry_decomposition: the columns are not orthonormal"},
        {"NaN", nan, {0, 1}, "isometry_decomposition: the columns are not orthonormal"},
    };
    for (const auto& t : cases) {
        for (IsoScheme scheme : {CCD, KNILL}) {
            SCOPED_TRACE(std::string(t.name) + (scheme == CCD ? " CCD" : " KNILL"));
            const auto [text, err] = error_and_stderr([&] { isometry_decomposition(t.u, t.q, scheme); });
            EXPECT_EQ(text, t.text);
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix.
            EXPECT_EQ(err.rfind("Decomposition.cpp ", 0), 0u) << err;
            EXPECT_NE(err.find(" decompose " + t.text + "\n"), std::string::npos) << err;
        }
    }
    // An unknown scheme: the message in quotes, before anything else is read.
    const auto [text, err] =
        error_and_stderr([&] { isometry_decomposition(MatrixXcd(0, 0), {}, static_cast<IsoScheme>(2)); });
    // The quotes belong to the thrown text but not to the logged line checked next. The matrix is
    // empty as well, so a shape message here would mean that the scheme was looked at too late.
    EXPECT_EQ(text, "\"type error!\"");
    EXPECT_NE(err.find(" decompose type error!\n"), std::string::npos) << err;
}
