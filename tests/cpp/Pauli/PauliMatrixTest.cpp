/*
 * Checks the conversion between Pauli operators and dense matrices in both directions, the
 * reversal of a matrix's qubit order, and the application of operators to state vectors.
 * dense_reference builds a matrix entry by entry from the 2x2 letter matrices, which gives a slow
 * but independent result to hold the matrix form against. The evolution tests then use that matrix
 * form, multiplied out by mat_vec, as their own reference. Qubit 0 is the lowest bit of a row or
 * column index.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

#include "Pauli/Hamiltonian.h"
#include "Pauli/MatrixToPauli.h"
#include "Pauli/PauliEvolution.h"
#include "Pauli/PauliMatrix.h"
#include "TestSupport.h"

using namespace Vantrel3;
using HamiltonianPauli::MatrixToPauli;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

namespace {

// Dense reference: sigma_{n-1} (x) ... (x) sigma_0 times the coefficient, per term.
Eigen::MatrixXcd dense_reference(PauliOperator const& op) {
    const size_t n = op.max_qbit_idx() + 1;
    const Eigen::Index d = Eigen::Index{1} << n;
    // Indexed by letter code, 0 to 3 for I, X, Y and Z. Code 0 also serves qubits that have no
    // entry in the term's map.
    Eigen::Matrix2cd sig[4];
    sig[0] << 1, 0, 0, 1;
    sig[1] << 0, 1, 1, 0;
    sig[2] << 0, cd(0, -1), cd(0, 1), 0;
    sig[3] << 1, 0, 0, -1;
    Eigen::MatrixXcd R = Eigen::MatrixXcd::Zero(d, d);
    for (auto const& t : op.terms()) {
        for (Eigen::Index r = 0; r < d; ++r) {
            for (Eigen::Index c = 0; c < d; ++c) {
                cd v = t.coef();
                for (size_t q = 0; q < n; ++q) {
                    auto it = t.pauli_map().find(q);
                    const int code = it == t.pauli_map().end() ? 0 : it->second.type();
                    // Bit q of the row and of the column picks the entry for qubit q. For X0 on
                    // two qubits, r = 2 and c = 3 differ in bit 0 alone, so the factors are
                    // sig[1](0, 1) = 1 and sig[0](1, 1) = 1.
                    v *= sig[code]((r >> q) & 1, (c >> q) & 1);
                }
                R(r, c) += v;
            }
        }
    }
    return R;
}

// Six terms on four qubits, with an identity string, even and odd numbers of Y letters, and real,
// imaginary and mixed coefficients, so phases are tested as well as positions.
PauliOperator sample_operator() {
    return PauliOperator({"X0 Y1", "Y0 Y2", "Z1 Y3", "X2 X3 Z0", "", "Y1 X2"},
                         {cd(0.5, 0), cd(-1.25, 0.5), cd(0.75, 0), cd(0, 1), cd(2, 0), cd(-0.3, -0.2)});
}

std::vector<cd> random_state(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g;
    std::vector<cd> s(size_t{1} << n);
    // The entries aren't scaled to length 1; the tests here compare linear maps, for which the
    // length doesn't matter.
    for (auto& a : s) a = cd(g(gen), g(gen));
    return s;
}

std::vector<cd> mat_vec(Eigen::MatrixXcd const& m, std::vector<cd> const& s) {
    // The elements start at zero, which the sums below rely on.
    std::vector<cd> out(s.size());
    for (size_t r = 0; r < s.size(); ++r)
        for (size_t c = 0; c < s.size(); ++c) out[r] += m(r, c) * s[c];
    return out;
}

void expect_vectors_near(std::vector<cd> const& a, std::vector<cd> const& b, double tol = 1e-12) {
    // A failed ASSERT_EQ returns from this helper, so the loop can't read past the shorter vector,
    // but the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(std::abs(a[i] - b[i]), 0.0, tol) << "index " << i;
}

} // namespace

TEST(PauliMatrix, MatchesTheDenseKroneckerReference) {
    Eigen::Matrix2cd y;
    y << 0, cd(0, -1), cd(0, 1), 0;
    EXPECT_TRUE(transPauliOperatorToMatrix(PauliOperator(std::string("Y"))).isApprox(y));
    const PauliOperator op = sample_operator();
    EXPECT_LT((transPauliOperatorToMatrix(op) - dense_reference(op)).norm(), 1e-12);
    PauliOperator yy({"Y0 Y1"}, {cd(1, 0)});
    EXPECT_TRUE(transPauliOperatorToMatrix(yy).isApprox(Eigen::MatrixXcd(dense_reference(yy))));

    // A term on qubit 0 of a two-qubit operator acts as the identity on qubit 1.
    PauliOperator x({"X0"}, {cd(1, 0)});
    x.set_max_qbit_idx(1);
    Eigen::MatrixXcd ix = Eigen::MatrixXcd::Zero(4, 4);
    // X0 flips bit 0 and keeps bit 1, so it links index 0 with 1 and 2 with 3.
    ix(0, 1) = ix(1, 0) = ix(2, 3) = ix(3, 2) = 1;
    EXPECT_TRUE(transPauliOperatorToMatrix(x).isApprox(ix));

    PauliOperator empty;
    empty.set_max_qbit_idx(2);
    // isApprox is relative to the norms of the matrices and so doesn't suit a comparison with
    // zero; isZero uses an absolute bound.
    EXPECT_TRUE(transPauliOperatorToMatrix(empty).isZero());
    EXPECT_EQ(transPauliOperatorToMatrix(empty).rows(), 8);
}

TEST(MatrixToPauli, WorkedExpansions) {
    Eigen::MatrixXd sym(2, 2);
    sym << 1, 2, 2, 3;
    MatrixToPauli e(sym);
    // X has weight (2 + 2) / 2 = 2, the identity (1 + 3) / 2 = 2 and Z (1 - 3) / 2 = -1. The order
    // X, I, Z is checked too.
    EXPECT_EQ(e.getQMcoe(), (std::vector<double>{2, 2, -1}));
    ASSERT_EQ(e.getQMcir().size(), 3u);
    EXPECT_TRUE(e.getQMcir()[0].is_equal_with(PauliTerm("X0", 1.0)));
    EXPECT_TRUE(e.getQMcir()[1].is_equal_with(PauliTerm()));
    EXPECT_TRUE(e.getQMcir()[2].is_equal_with(PauliTerm("Z0", 1.0)));

    // |0><1| = (X + iY) / 2: the expansion follows the matrix itself.
    Eigen::MatrixXd up(2, 2);
    up << 0, 1, 0, 0;
    PauliOperator op(up);
    EXPECT_TRUE(op == PauliOperator({"X0", "Y0"}, {cd(0.5, 0), cd(0, 0.5)}));

    Eigen::MatrixXd anti(2, 2);
    anti << 0, 1, -1, 0;  // = iY
    MatrixToPauli a(anti);
    // The weights are real numbers, so the factor i of iY sits in the coefficient of the term and
    // the weight is 1.
    EXPECT_EQ(a.getQMcoe(), std::vector<double>{1});
    EXPECT_TRUE(a.getQMcir()[0].is_equal_with(PauliTerm("Y0", cd(0, 1))));

    Eigen::MatrixXd swapm(2, 2);
    swapm << 0, 1, 1, 0;
    EXPECT_TRUE(PauliOperator(swapm) == PauliOperator({"X0"}, {cd(1, 0)}));

    // Strings with weight zero are left out: the identity matrix gives one entry and the zero
    // matrix none. The remaining term still records both qubits through its largest index.
    MatrixToPauli id(Eigen::MatrixXd::Identity(4, 4));
    EXPECT_EQ(id.getQMcoe(), std::vector<double>{1});
    EXPECT_EQ(id.getQMcir()[0].get_max_qbit_idx(), 1u);
    EXPECT_TRUE(MatrixToPauli(Eigen::MatrixXd::Zero(8, 8)).getQMcoe().empty());

    Eigen::MatrixXd diag = Eigen::MatrixXd::Zero(4, 4);
    diag.diagonal() << 1, 2, 3, 5;
    const MatrixToPauli diag_expansion(diag);
    // Without this check the loop below would pass on an empty expansion.
    EXPECT_FALSE(diag_expansion.getQMcir().empty());
    for (auto const& t : diag_expansion.getQMcir())
        for (auto const& p : t.paulis()) EXPECT_TRUE(p.is_Z());

    Eigen::MatrixXd single = Eigen::MatrixXd::Zero(8, 8);
    // Row 2 (010) and column 5 (101) differ in all three bits, so each qubit must carry X or Y.
    // That makes 2^3 = 8 strings, each with a weight of size 4 / 8 = 0.5.
    single(2, 5) = 4.0;
    MatrixToPauli s(single);
    EXPECT_EQ(s.getQMcoe().size(), 8u);
    for (double w : s.getQMcoe()) EXPECT_DOUBLE_EQ(std::abs(w), 0.5);
    for (auto const& t : s.getQMcir()) EXPECT_EQ(t.get_max_qbit_idx(), 2u);
}

TEST(MatrixToPauli, RoundTripsThroughTheMatrixForm) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 1; n <= 4; ++n) {
        const int d = 1 << n;
        Eigen::MatrixXd m(d, d);
        for (int r = 0; r < d; ++r)
            for (int c = 0; c < d; ++c) m(r, c) = (r * 7 + c * 3) % 5 == 0 ? 0.0 : u(gen);  // not symmetric
        const PauliOperator op(m);
        const Eigen::MatrixXcd back = transPauliOperatorToMatrix(op);
        EXPECT_LT((back - m.cast<cd>()).norm(), 1e-12) << "n = " << n;
        EXPECT_TRUE(Hamiltonian(m).paulis() == op);
    }
}

TEST(MatrixToPauli, ShapeChecks) {
    const std::string msg = "The input matrix is not a 2^n-dimensional square matrix!";
    EXPECT_EQ(error_text([] { PauliOperator p(Eigen::MatrixXd::Ones(2, 3)); }), msg);
    EXPECT_EQ(error_text([] { PauliOperator p(Eigen::MatrixXd(0, 0)); }), msg);
    EXPECT_EQ(error_text([] { PauliOperator p(Eigen::MatrixXd::Ones(3, 3)); }), msg);
    EXPECT_EQ(error_text([] { MatrixToPauli p(Eigen::MatrixXd::Ones(6, 6)); }), msg);
    // 1 is 2^0, so a 1x1 matrix is accepted and becomes an identity term with its entry as
    // coefficient.
    Eigen::MatrixXd one(1, 1);
    one << 2.5;
    PauliOperator scalar(one);
    ASSERT_EQ(scalar.terms().size(), 1u);
    EXPECT_TRUE(scalar.terms()[0].is_equal_with(PauliTerm(cd(2.5, 0))));
}

TEST(ReverseQubitOrder, PermutesIndicesByBitReversal) {
    Eigen::MatrixXcd two(2, 2);
    two << 1, 2, 3, 4;
    EXPECT_EQ(reverse_qbit_order(two), two);
    Eigen::MatrixXd four(4, 4);
    for (int i = 0; i < 16; ++i) four(i / 4, i % 4) = i;
    Eigen::MatrixXd r4 = reverse_qbit_order(four);
    // Reversing two bits swaps 01 and 10, so indices 1 and 2 trade places, in rows and columns
    // alike.
    const int perm4[4] = {0, 2, 1, 3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(r4(perm4[i], perm4[j]), four(i, j));
    Eigen::MatrixXd eight = Eigen::MatrixXd::Zero(8, 8);
    for (int i = 0; i < 8; ++i) eight(i, 0) = i;
    Eigen::MatrixXd r8 = reverse_qbit_order(eight);
    // Three-bit reversal sends 1 (001) to 4 (100) and 3 (011) to 6 (110); 0, 2, 5 and 7 read the
    // same both ways.
    EXPECT_EQ(r8.col(0).transpose(), (Eigen::RowVectorXd(8) << 0, 4, 2, 6, 1, 5, 3, 7).finished());

    const std::string msg =
        "<Code Pos>Vantrel3::reverse_qbit_order\n<Requirement>The input matrix src'shape should be (2^N,2^N),where "
        "N>=1 and N<=sizeof(size_t) \n<Problem>The input matrix src'shape isn't (2^N,2^N).\n";
    // 1x1 is refused here, unlike in the Pauli expansion, because at least one qubit is required.
    for (auto [r, c] : {std::pair{1, 1}, {3, 3}, {6, 6}, {2, 4}, {0, 0}})
        EXPECT_EQ(error_text([&] { reverse_qbit_order(Eigen::MatrixXd(r, c)); }), msg) << r << "x" << c;
    // Sizes past 2^8 work too.
    Eigen::MatrixXcd big = Eigen::MatrixXcd::Zero(512, 512);
    big(1, 3) = 1;
    Eigen::MatrixXcd rb = reverse_qbit_order(big);
    // Over nine bits, 1 becomes 256 and 3 becomes 256 + 128 = 384. Reversing twice restores the
    // matrix.
    EXPECT_EQ(rb(256, 384), cd(1, 0));
    EXPECT_EQ(reverse_qbit_order(rb), big);
}

TEST(PauliEvolution, AddYPhase) {
    const cd c(2, 3);
    // Each step multiplies by -i: (2 + 3i) * -i = 3 - 2i, then -2 - 3i, then -3 + 2i. The fourth
    // step is back at c, so k counts modulo 4.
    const cd want[4] = {c, cd(3, -2), cd(-2, -3), cd(-3, 2)};
    for (size_t k = 0; k < 8; ++k) {
        cd v = c;
        add_y_phase(k, v);
        EXPECT_EQ(v, want[k % 4]) << k;
    }
}

TEST(PauliEvolution, OperatorAgreesWithItsMatrix) {
    const PauliOperator op = sample_operator();
    const Eigen::MatrixXcd m = transPauliOperatorToMatrix(op);
    const auto state = random_state(4, 3);
    std::vector<cd> out;
    evolve_state_by_pauli_operator(state, op, out);
    expect_vectors_near(out, mat_vec(m, state));

    // The v1 form prints its operator, state and matrices, so stdout is captured and the layout
    // checked below.
    testing::internal::CaptureStdout();
    const auto v1 = evolve_state_by_pauli_operator_v1(state, op);
    const std::string dump = testing::internal::GetCapturedStdout();
    expect_vectors_near(v1, out);
    // rfind with start position 0 can match at the very beginning alone, so a result of 0 means
    // the dump starts with this text.
    EXPECT_EQ(dump.rfind("pauli_operator:\n" + op.to_string_without_I(false) + "\nstate:\n(", 0), 0u);
    EXPECT_NE(dump.find("\nmat:\n"), std::string::npos);
    EXPECT_NE(dump.find("\nmat.T:\n"), std::string::npos);
    EXPECT_NE(dump.find("\nvec:"), std::string::npos);

    // Every term alone, in both forms, and through the threaded loops (2^10 amplitudes).
    const auto big = random_state(10, 5);
    PauliOperator wide({"X9 Y0", "Z3 Z9", "Y4 Y5 X6", "I9"}, {cd(1, 0), cd(0, 1), cd(0.5, 0.5), cd(2, 0)});
    for (auto const& t : wide.terms()) {
        PauliOperator single(t);
        std::vector<cd> serial(big.size()), threaded(big.size());
        // The last argument is a factor on top of the term's own coefficient, so the reference
        // below is halved as well.
        evolve_state(big, t, serial, 1, cd(0.5, 0));
        evolve_state(big, t, threaded, 8, cd(0.5, 0));
        expect_vectors_near(serial, threaded);
        std::vector<cd> expect = mat_vec(transPauliOperatorToMatrix(single), big);
        for (auto& a : expect) a *= 0.5;
        expect_vectors_near(serial, expect);
    }
}

TEST(PauliEvolution, SmallCasesAndAccumulation) {
    struct Case {
        const char* term;
        std::vector<cd> adds;
    } cases[] = {
        {"Y0", {0, cd(0, 1)}},  // applied to (1, 0)
        {"X0", {0, 1}},
        {"Z0", {1, 0}},
    };
    for (auto const& c : cases) {
        // evolve_state adds to its output, so zeros are needed here to see the term's action
        // alone.
        std::vector<cd> out(2);
        evolve_state({1, 0}, PauliTerm(c.term, 1.0), out, 1, 1.0);
        expect_vectors_near(out, c.adds);
    }
    std::vector<cd> ab{cd(2, 1), cd(-1, 3)}, out(2);
    evolve_state(ab, PauliTerm("Z0", 1.0), out, 1, 1.0);
    expect_vectors_near(out, {ab[0], -ab[1]});

    // A longer output: the state's part accumulates, the rest stays as it was.
    std::vector<cd> longer{cd(1, 0), cd(0, 0), cd(9, 9)};
    evolve_state({1, 0}, PauliTerm("X0", 1.0), longer, 1, 1.0);
    expect_vectors_near(longer, {cd(1, 0), cd(1, 0), cd(9, 9)});

    std::vector<cd> id(2);
    // The term's coefficient 2 and the extra factor 3 multiply to 6.
    evolve_state(ab, PauliTerm(cd(2, 0)), id, 1, cd(3, 0));
    expect_vectors_near(id, {6.0 * ab[0], 6.0 * ab[1]});

    // out is never cleared; an empty operator only resizes it.
    PauliOperator x(std::string("X"));
    std::vector<cd> acc;
    // X swaps the two amplitudes, and the second call adds the same again, which gives (2b, 2a)
    // for a state (a, b).
    evolve_state_by_pauli_operator(ab, x, acc);
    evolve_state_by_pauli_operator(ab, x, acc);
    expect_vectors_near(acc, {2.0 * ab[1], 2.0 * ab[0]});
    std::vector<cd> sized{cd(9, 9), cd(1, 1), cd(5, 5)};
    evolve_state_by_pauli_operator(ab, PauliOperator(), sized);
    expect_vectors_near(sized, {cd(9, 9), cd(1, 1)});
}

TEST(PauliEvolution, BadSizesAreRejectedBeforeAnythingChanges) {
    std::vector<cd> two{1, 0}, out{cd(7, 0)};
    EXPECT_THROW(evolve_state(two, PauliTerm("X0", 1.0), out, 1, 1.0), std::runtime_error);  // out too short
    std::vector<cd> out2(2);
    EXPECT_THROW(evolve_state(two, PauliTerm("X1", 1.0), out2, 1, 1.0), std::runtime_error);  // beyond the state
    // Input and output may not be the same vector, since amplitudes would change while they are
    // still to be read.
    EXPECT_THROW(evolve_state(two, PauliTerm("X0", 1.0), two, 1, 1.0), std::runtime_error);
    std::vector<cd> three(3), out3(3);
    EXPECT_THROW(evolve_state(three, PauliTerm("X0", 1.0), out3, 1, 1.0), std::runtime_error);

    PauliOperator op({"X0", "Z3"}, {cd(1, 0), cd(1, 0)});
    std::vector<cd> keep{cd(5, 0)};
    // X0 alone would fit the state, but Z3 doesn't. keep must still hold its one entry, so the
    // range of later terms has to be checked before any resizing or summing.
    EXPECT_THROW(evolve_state_by_pauli_operator(two, op, keep), std::runtime_error);
    EXPECT_EQ(keep, std::vector<cd>{cd(5, 0)});
    EXPECT_THROW(evolve_state_by_pauli_operator_v1(two, op), std::runtime_error);
}

TEST(PauliEvolution, SingleLetterOperationsInPlace) {
    std::vector<cd> s{1, 0};
    // The arguments after the state are the qubit count and the qubit. Y sends (1, 0) to (0, i).
    Y_evolove(s, 1, 0);
    expect_vectors_near(s, {0, cd(0, 1)});

    const auto base = random_state(3, 11);
    const char* letters[3] = {"X", "Y", "Z"};
    void (*ops[3])(std::vector<cd>&, size_t const&, size_t) = {X_evolove, Y_evolove, Z_evolove};
    for (int l = 0; l < 3; ++l) {
        for (size_t q = 0; q < 3; ++q) {
            auto s2 = base;
            ops[l](s2, 3, q);
            PauliOperator op({std::string(letters[l]) + std::to_string(q)}, {cd(1, 0)});
            // Without this an operator on qubit 0 would have a 2x2 matrix, too small for the eight
            // amplitudes.
            op.set_max_qbit_idx(2);
            expect_vectors_near(s2, mat_vec(transPauliOperatorToMatrix(op), base));
        }
    }
    auto s3 = base;
    // Refused in turn: a qubit index equal to the count, a count that doesn't match the eight
    // amplitudes, and a count of zero.
    EXPECT_THROW(X_evolove(s3, 3, 3), std::runtime_error);
    EXPECT_THROW(Z_evolove(s3, 2, 0), std::runtime_error);
    EXPECT_THROW(Y_evolove(s3, 0, 0), std::runtime_error);
}
