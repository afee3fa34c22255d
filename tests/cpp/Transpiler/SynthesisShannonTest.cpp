// The cosine-sine split, Utils::is_approx and the quantum Shannon decomposition.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/Utilities/Tools.h"
#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/Decomposition.h"

using namespace Vantrel3;
using namespace synthesis_test;

namespace {

constexpr double PI = 3.141592653589793;
const cd I1(0.0, 1.0);

bool unitary(const MatrixXcd& m) {
    // The shape test comes first because the subtraction needs matching shapes, so a non-square
    // matrix stops there with false. A NaN entry makes the comparison false and also counts as not
    // unitary.
    return m.rows() == m.cols() && (m.adjoint() * m - MatrixXcd::Identity(m.rows(), m.cols())).norm() < 1e-12;
}

struct Split {
    MatrixXcd L0, L1, R0, R1;
    std::vector<double> angles;
};

Split split(const MatrixXcd& U) {
    Split s;
    // The call appends to the angle list, so the fresh, empty vector in s is what makes angles[0]
    // belong to row 0. An error thrown here passes on to the caller, which the failure test relies
    // on.
    QSDecomposition()._cosine_sine_decomposition(U, s.L0, s.L1, s.angles, s.R0, s.R1);
    return s;
}

// diag(L0, L1) * [[C, -S], [S, C]] * diag(R0, R1) from the angles.
MatrixXcd rebuild(const Split& s) {
    const Eigen::Index h = s.L0.rows();
    MatrixXcd mid = MatrixXcd::Zero(2 * h, 2 * h), left = MatrixXcd::Zero(2 * h, 2 * h),
              right = MatrixXcd::Zero(2 * h, 2 * h);
    for (Eigen::Index i = 0; i < h; ++i) {
        const double t = s.angles[static_cast<size_t>(i)];
        // Row i of the upper half pairs with row h + i, the same index with the top bit set. With
        // h = 1 and angle 0.3 this gives [[cos 0.3, -sin 0.3], [sin 0.3, cos 0.3]], the matrix of
        // RY(0.6).
        mid(i, i) = mid(h + i, h + i) = std::cos(t);
        mid(h + i, i) = std::sin(t);
        mid(i, h + i) = -std::sin(t);
    }
    left.topLeftCorner(h, h) = s.L0;
    left.bottomRightCorner(h, h) = s.L1;
    right.topLeftCorner(h, h) = s.R0;
    right.bottomRightCorner(h, h) = s.R1;
    return left * mid * right;
}

QCircuit synthesize(const MatrixXcd& U, const std::vector<size_t>& q, DecompositionMode mode = QSD,
                    bool keep_order = true) {
    return QSDecomposition().synthesize_qcircuit(U, q, mode, keep_order);
}

} // namespace

// ---------------------------------------------------------------- is_approx

TEST(SynthesisIsApprox, ComparesEntriesShapesAndFiniteness) {
    MatrixXcd a = MatrixXcd::Zero(2, 2), b = MatrixXcd::Zero(2, 2);
    b(1, 0) = 0.5;
    EXPECT_TRUE(Utils::is_approx(a, b, 0.5)); // a difference equal to tol passes
    EXPECT_FALSE(Utils::is_approx(a, b, 0.49));
    MatrixXcd nan = a;
    nan(0, 1) = cd(0.0, std::numeric_limits<double>::quiet_NaN());
    // NaN does not count as close even between a matrix and itself, and a NaN in the imaginary
    // part alone is enough.
    EXPECT_FALSE(Utils::is_approx(nan, nan, 1.0));
    EXPECT_FALSE(Utils::is_approx(a, nan, 1.0));
    MatrixXcd inf = a;
    inf(0, 0) = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(Utils::is_approx(inf, a, 1e300));
    EXPECT_FALSE(Utils::is_approx(a, MatrixXcd::Zero(2, 3), 1.0));
    EXPECT_TRUE(Utils::is_approx(MatrixXcd(0, 3), MatrixXcd(0, 3), 0.0));
}

// ---------------------------------------------------------------- cosine-sine split

TEST(SynthesisCosineSine, RandomUnitariesSplitIntoUnitaryBlocks) {
    std::mt19937_64 rng(90);
    for (Eigen::Index dim : {2, 4, 8, 16}) {
        SCOPED_TRACE(dim);
        const MatrixXcd U = haar_unitary(dim, rng);
        const Split s = split(U);
        EXPECT_LE(distance(rebuild(s), U), 1e-10);
        for (const MatrixXcd* m : {&s.L0, &s.L1, &s.R0, &s.R1}) EXPECT_TRUE(unitary(*m)) << *m;
        ASSERT_EQ(s.angles.size(), static_cast<size_t>(dim / 2));
        for (size_t i = 0; i < s.angles.size(); ++i) {
            // In [0, pi/2] neither cosine nor sine is negative, so signs and phases have to sit in
            // the four unitary blocks.
            EXPECT_GE(s.angles[i], 0.0);
            EXPECT_LE(s.angles[i], PI / 2);
            // The angles run from large to small; the slack of 1e-12 allows for rounding between
            // nearly equal neighbours.
            if (i > 0) EXPECT_LE(s.angles[i], s.angles[i - 1] + 1e-12);
        }
    }
}

TEST(SynthesisCosineSine, StructuredInputs) {
    const MatrixXcd id = MatrixXcd::Identity(4, 4);
    MatrixXcd x_top = MatrixXcd::Zero(4, 4); // X on the most significant qubit
    x_top.topRightCorner(2, 2) = MatrixXcd::Identity(2, 2);
    x_top.bottomLeftCorner(2, 2) = MatrixXcd::Identity(2, 2);
    std::mt19937_64 rng(91);
    MatrixXcd block = MatrixXcd::Zero(4, 4);
    block.topLeftCorner(2, 2) = haar_unitary(2, rng);
    block.bottomRightCorner(2, 2) = haar_unitary(2, rng);
    const struct {
        const char* name;
        MatrixXcd u;
        double angle;
    } cases[] = {
        {"identity", id, 0.0},
        {"X on the top qubit", x_top, PI / 2},
        {"block diagonal", block, 0.0},
        {"RY(2*0.3)", GateUnitaryMatrix::RY(0.6), 0.3},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const Split s = split(t.u);
        EXPECT_LE(distance(rebuild(s), t.u), 1e-12);
        for (double a : s.angles) EXPECT_NEAR(a, t.angle, 1e-12);
    }
    // The angle list is appended to.
    MatrixXcd L0, L1, R0, R1;
    std::vector<double> angles{9.0};
    // The 9.0 put in beforehand must survive in front, followed by the two zeros of the 4x4
    // identity.
    QSDecomposition()._cosine_sine_decomposition(id, L0, L1, angles, R0, R1);
    EXPECT_EQ(angles, (std::vector<double>{9.0, 0.0, 0.0}));
}

TEST(SynthesisCosineSine, FailsWithAnErrorLineWhenTheFactorsDoNotRebuild) {
    // With unitary 1x1 blocks the rebuilt entries have sizes |cos t| and |sin t|. These cannot
    // both be 1, so no factors give the all-ones matrix.
    MatrixXcd ones = MatrixXcd::Ones(2, 2);
    MatrixXcd nan = MatrixXcd::Identity(4, 4);
    nan(3, 0) = std::numeric_limits<double>::quiet_NaN();
    for (const MatrixXcd& m : {ones, nan}) {
        const auto [text, err] = error_and_stderr([&] { split(m); });
        EXPECT_EQ(text, "csd fail!");
        // rfind with position 0 is a starts-with test. What stands between the file name and the
        // function name is left open.
        EXPECT_EQ(err.rfind("Decomposition.cpp ", 0), 0u) << err;
        EXPECT_NE(err.find(" _cosine_sine_decomposition csd fail!\n"), std::string::npos) << err;
    }
}

// ---------------------------------------------------------------- Shannon decomposition

TEST(SynthesisShannon, HaarUnitariesWithTheirPhaseAndTheExpectedCounts) {
    std::mt19937_64 rng(100);
    // Several lists are out of order, so that mixing up a qubit's label with its position in the
    // list changes the resulting matrix.
    const struct {
        std::vector<size_t> qubits;
        int cz, cnot;
    } cases[] = {
        {{4}, 0, 0},
        {{1, 3}, 3, 0},
        {{2, 0, 1}, 12, 12},
        {{0, 1, 2, 3}, 48, 72},
        {{4, 0, 3, 1, 2}, 192, 336},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.qubits.size()) + " qubits");
        const MatrixXcd U = haar_unitary(Eigen::Index(1) << t.qubits.size(), rng);
        const QCircuit c = synthesize(U, t.qubits);
        EXPECT_LE(distance(circuit_unitary(c, t.qubits), U), 1e-10);
        EXPECT_EQ(count_kind(c, GateType::CZ), t.cz);
        EXPECT_EQ(count_kind(c, GateType::CNOT), t.cnot);
        // (9/16)*4^n - (3/2)*2^n two-qubit gates from 3 qubits on.
        if (t.qubits.size() >= 3) {
            const int n = static_cast<int>(t.qubits.size());
            // For n = 3 this is 36 - 12 = 24, matching 12 CZ plus 12 CNOT; for n = 5 it is 576 -
            // 48 = 528, matching 192 + 336. It ties the table to the formula, while the two count
            // checks above tie the circuit to the table.
            EXPECT_EQ(t.cz + t.cnot, 9 * (1 << (2 * n)) / 16 - 3 * (1 << n) / 2);
        }
        for (const QGate& g : c.gate_operations()) EXPECT_LE(g.qubits_num(), 2u);
    }
}

TEST(SynthesisShannon, CosineSineModeUpToPhase) {
    std::mt19937_64 rng(101);
    for (size_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(std::to_string(n) + " qubits");
        std::vector<size_t> q = iota_qubits(n);
        std::reverse(q.begin(), q.end());
        const MatrixXcd U = haar_unitary(Eigen::Index(1) << n, rng);
        const QCircuit c = synthesize(U, q, CSD);
        EXPECT_LE(distance_up_to_phase(circuit_unitary(c, q), U), 1e-10);
        if (n == 1) EXPECT_EQ(c.gate_operations().size(), 1u);
        if (n == 2) EXPECT_EQ(count_kind(c, GateType::CZ), 3);
    }
    // Three qubits: the multiplexed RY between the two splits of each block
    // has target q1 and controls [q0, q2].
    const MatrixXcd U = haar_unitary(8, rng);
    const QCircuit c = synthesize(U, {5, 6, 7}, CSD);
    // std::get throws if the operation is not a nested circuit, so these lines also pin the
    // nesting: the first block is a circuit, and its second operation is one too.
    const QCircuit& first = std::get<QCircuit>(c.operations[0]);
    const auto ry = first.operations[1];
    const auto gates = std::get<QCircuit>(ry).gate_operations();
    // Without this stop an empty piece would pass the loop below unchecked.
    ASSERT_FALSE(gates.empty());
    for (const QGate& g : gates) {
        if (g.gate_type() == GateType::RY) EXPECT_EQ(g.target_qubits(), std::vector<size_t>{6});
        if (g.gate_type() == GateType::CNOT) EXPECT_NE(g.target_qubits()[0], 6u);
    }
}

TEST(SynthesisShannon, SpecialInputs) {
    // The identity: no operations, a register of three qubits.
    const QCircuit id = synthesize(MatrixXcd::Identity(8, 8), {0, 1, 2});
    EXPECT_TRUE(id.operations.empty());
    EXPECT_EQ(id.qubit_register.size, 3u);
    // A 1x1 unitary is a phase: empty circuit.
    MatrixXcd phase(1, 1);
    phase(0, 0) = I1;
    // Size 1 is 2^0, so an empty qubit list fits, and there is no qubit to carry a gate for the
    // phase i.
    EXPECT_TRUE(synthesize(phase, {}).gate_operations().empty());
    // One qubit: one U4 with the matrix's parameters; near-identity: nothing.
    const auto ry = synthesize(GateUnitaryMatrix::RY(PI / 2), {3}).gate_operations();
    ASSERT_EQ(ry.size(), 1u);
    const std::vector<double> expected{0.0, 0.0, PI / 2, 0.0};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(ry[0].parameters()[i], expected[i], 1e-15);
    // RY(1e-8) has off-diagonal entries of about 5e-9, close enough to the identity to be dropped.
    EXPECT_TRUE(synthesize(GateUnitaryMatrix::RY(1e-8), {3}).gate_operations().empty());
    // A block-diagonal unitary skips the multiplexed RY.
    Eigen::VectorXcd d = Eigen::VectorXcd::Ones(8);
    d(7) = -1;
    // Only index 7, where the three qubits read 1, changes sign. For a top qubit of 0 the block is
    // the identity, for 1 it is diag(1, 1, 1, -1), and nothing couples the halves, so the split's
    // angles are zero.
    const MatrixXcd ccz = d.asDiagonal();
    const QCircuit c = synthesize(ccz, {0, 1, 2});
    EXPECT_EQ(count_kind(c, GateType::RY), 0);
    EXPECT_LE(distance(circuit_unitary(c, {0, 1, 2}), ccz), 1e-10);
}

TEST(SynthesisShannon, KeepOrderFalseReversesTheList) {
    std::mt19937_64 rng(102);
    const MatrixXcd U = haar_unitary(8, rng);
    // The comparisons below are exact, so both runs need the same seed for the Weyl step. It is
    // cleared straight afterwards so that it does not carry over into other tests.
    detail::seed_weyl_decomposition(17);
    const auto reversed = QSDecomposition().synthesize_qcircuit(U, {4, 2, 0}, QSD, false).gate_operations();
    const auto kept = QSDecomposition().synthesize_qcircuit(U, {0, 2, 4}, QSD, true).gate_operations();
    detail::clear_weyl_decomposition_seed();
    ASSERT_EQ(reversed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(reversed[i].gate_type(), kept[i].gate_type());
        EXPECT_EQ(reversed[i].qubits(), kept[i].qubits());
        EXPECT_EQ(reversed[i].parameters(), kept[i].parameters());
    }
}

TEST(SynthesisShannon, EntryChecksComeInOrderAndWriteNothing) {
    const MatrixXcd id8 = MatrixXcd::Identity(8, 8);
    MatrixXcd not_unitary = MatrixXcd::Identity(4, 4);
    not_unitary(0, 1) = 0.5;
    // Rows with two faults show which check wins. The 6x6 matrix with mode 4 reports the mode, 6x6
    // on two qubits reports the power of two and not the size mismatch, and the 4x2 matrix, whose
    // row count fits two qubits, gets as far as the unitarity check.
    const struct {
        const char* name;
        MatrixXcd u;
        std::vector<size_t> q;
        int mode;
        std::string text;
    } cases[] = {
        {"mode 4 before a bad matrix", MatrixXcd::Identity(6, 6), {0}, 4, "supports qsd or csd"},
        {"mode 0", id8, {0, 1, 2}, 0, "supports qsd or csd"},
        {"mode 1", id8, {0, 1, 2}, 1, "supports qsd or csd"},
        {"8x8 on two qubits", id8, {0, 1}, QSD, "matrix dim not matching qubits size"},
        {"6x6 on two qubits", MatrixXcd::Identity(6, 6), {0, 1}, QSD, "matrix dim need 2**qnum"},
        {"4x2", MatrixXcd::Identity(4, 2), {0, 1}, QSD, "is not a unitary matrix"},
        {"not unitary", not_unitary, {0, 1}, CSD, "is not a unitary matrix"},
        {"0x0", MatrixXcd(0, 0), {}, QSD, "matrix dim need 2**qnum"},
        {"0x0 with qubits", MatrixXcd(0, 0), {0, 1}, QSD, "matrix dim need 2**qnum"},
        {"repeated qubit", id8, {0, 2, 2}, QSD, "synthesize_qcircuit: qubit 2 is repeated"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto [text, err] = error_and_stderr(
            [&] { QSDecomposition().synthesize_qcircuit(t.u, t.q, static_cast<DecompositionMode>(t.mode), true); });
        EXPECT_EQ(text, t.text);
        // The entry checks throw without a line on standard error, in contrast to the failures
        // found inside the decomposition.
        EXPECT_EQ(err, "");
    }
}

TEST(SynthesisShannon, InternalContractsFailClearly) {
    const MatrixXcd id = MatrixXcd::Identity(2, 2);
    QSDecomposition qsd;
    EXPECT_EQ(exact_error_text([&] { qsd._qs_demultiplex({id, id, id}, {0, 1}); }), "um_vec size != 2 ");

    auto [text, err] = error_and_stderr([&] { qsd._qs_demultiplex({2.0 * id, id}, {0, 1}); });
    EXPECT_EQ(text, "Demultiplexing of unitary not correct!");
    EXPECT_NE(err.find(" _qs_demultiplex Demultiplexing of unitary not correct!\n"), std::string::npos) << err;

    std::tie(text, err) = error_and_stderr([&] { qsd._qs_demultiplex({id, MatrixXcd::Identity(4, 4)}, {0, 1}); });
    EXPECT_EQ(text, "Demultiplexing of unitary not correct!");

    // Setting the member directly skips the mode check of synthesize_qcircuit, so _demultiplex
    // itself has to refuse the value.
    qsd.mode = static_cast<DecompositionMode>(5);
    std::tie(text, err) = error_and_stderr([&] { qsd._demultiplex({id, id}, {0, 1}); });
    EXPECT_EQ(text, "QSDecomposition DecompositionMode error.");
    EXPECT_EQ(err.rfind("Decomposition.cpp ", 0), 0u) << err;
    EXPECT_NE(err.find(" _demultiplex QSDecomposition DecompositionMode error.\n"), std::string::npos) << err;
}
