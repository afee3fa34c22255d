/*
 * Checks the arithmetic on single-site and two-site tensors of a matrix product state, using
 * seeded random data. A tensor holds one matrix per physical state: two for a site, four for a
 * pair, where entry 2 * i + j has the left site in state i and the right in j. Contraction joins
 * two sites through their singular values into such a pair and decomposition splits a pair again,
 * so one is checked against the other. Results that must be exact go through same_bits, rounded
 * ones through a tolerance, and calls that must fail are given preset outputs to show that these
 * survive.
 */
#include "MPSTestSupport.h"

using namespace mps_test;

namespace {

// Fills row by row, so {a, b, c, d} as 2 x 2 has b at (0, 1). The list must hold at least r * c
// values: the iterator is not checked against its end.
MPSMatrix mat(std::initializer_list<std::complex<double>> v, Eigen::Index r, Eigen::Index c) {
    MPSMatrix m(r, c);
    auto it = v.begin();
    for (Eigen::Index i = 0; i < r; ++i)
        for (Eigen::Index j = 0; j < c; ++j) m(i, j) = *it++;
    return m;
}

MPS_Tensor random_tensor(std::mt19937_64& rng, size_t entries, Eigen::Index rows, Eigen::Index cols) {
    std::normal_distribution<double> g;
    MPS_Tensor t;
    for (size_t e = 0; e < entries; ++e) {
        MPSMatrix m(rows, cols);
        for (Eigen::Index i = 0; i < rows; ++i)
            for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = {g(rng), g(rng)};
        t.matrices.push_back(m);
    }
    return t;
}

// Shapes are compared before values because Eigen needs equal sizes for the elementwise ==. That
// comparison has no tolerance; it takes 0.0 and -0.0 as equal and makes a tensor holding a NaN
// differ from itself.
bool same_bits(const MPS_Tensor& a, const MPS_Tensor& b) {
    if (a.matrices.size() != b.matrices.size()) return false;
    for (size_t e = 0; e < a.matrices.size(); ++e)
        if (a.matrices[e].rows() != b.matrices[e].rows() || a.matrices[e].cols() != b.matrices[e].cols() ||
            !(a.matrices[e].array() == b.matrices[e].array()).all())
            return false;
    return true;
}

} // namespace

TEST(MPSTensor, IdentityTestLeavesTheTensorBitForBit) {
    std::mt19937_64 rng(1);
    const MPS_Tensor t = random_tensor(rng, 2, 3, 2);
    struct Case {
        std::complex<double> diag, off;
        bool unchanged;
    };
    // The cases sit on both sides of 1e-12, for the distance of the diagonal from 1 and for the
    // modulus off the diagonal. The last one has parts of about 0.59e-12 and 0.93e-12, each below
    // the limit, so a test of the parts instead of the modulus would wrongly skip it.
    const Case cases[] = {
        {1.0, 0.0, true},
        {1.0 + 1e-13, std::polar(0.9e-12, 0.3), true},
        {1.0 + 2e-12, 0.0, false},
        {1.0, std::polar(1.1e-12, 1.0), false},
    };
    for (const auto& c : cases) {
        MPS_Tensor u = t;
        u.apply_matrix(mat({c.diag, c.off, c.off, c.diag}, 2, 2), false);
        EXPECT_EQ(same_bits(u, t), c.unchanged) << c.diag << " " << c.off;
    }
}

TEST(MPSTensor, SwappedMakesTheRightSiteTheHighBit) {
    std::mt19937_64 rng(2);
    const MPS_Tensor t = random_tensor(rng, 4, 2, 3);
    // Exchanging basis states 1 and 2 is symmetric in the two sites.
    MPSMatrix swap = MPSMatrix::Zero(4, 4);
    swap(0, 0) = swap(3, 3) = swap(1, 2) = swap(2, 1) = 1.0;
    MPS_Tensor a = t, b = t;
    a.apply_matrix(swap, true);
    b.apply_matrix(swap, false);
    EXPECT_TRUE(same_bits(a, b));
    // CNOT shape (flip the low bit where the high bit is 1), swapped: the right
    // site controls, so entries (0,1) and (1,1) exchange.
    MPSMatrix cnot = MPSMatrix::Zero(4, 4);
    cnot(0, 0) = cnot(1, 1) = cnot(2, 3) = cnot(3, 2) = 1.0;
    MPS_Tensor c = t;
    // Entry 1 is left 0, right 1. With the right site as the high bit the gate reads it as index 2
    // and sends it to index 3, which is entry 3. Entries 0 and 2 have the right site at 0 and
    // stay.
    c.apply_matrix(cnot, true);
    EXPECT_TRUE(c.matrices[0] == t.matrices[0]);
    EXPECT_TRUE(c.matrices[1] == t.matrices[3]);
    EXPECT_TRUE(c.matrices[2] == t.matrices[2]);
    EXPECT_TRUE(c.matrices[3] == t.matrices[1]);
}

TEST(MPSTensor, PauliLettersAndTheirRefusal) {
    std::mt19937_64 rng(3);
    const MPS_Tensor t = random_tensor(rng, 2, 2, 2);
    MPS_Tensor y = t;
    y.apply_pauli(GateType::Y);
    EXPECT_TRUE(y.matrices[0].isApprox(std::complex<double>(0, -1) * t.matrices[1]));
    y.apply_pauli(GateType::Y);
    // The factors -i and i multiply to 1, and each only exchanges and negates real and imaginary
    // parts, so two applications return the tensor without rounding.
    EXPECT_TRUE(same_bits(y, t));
    MPS_Tensor h = t;
    EXPECT_EQ(error_text<std::invalid_argument>([&] { h.apply_pauli(GateType::H); }),
              "illegal gate for contract_with_self");
    EXPECT_TRUE(same_bits(h, t));
}

TEST(MPSTensor, SingularValueScalingAndContraction) {
    std::mt19937_64 rng(4);
    MPS_Tensor t = random_tensor(rng, 2, 3, 3);
    const MPS_Tensor orig = t;
    t.handle_gamma_by_lambda(Eigen::VectorXd::Ones(1), false, true);
    EXPECT_TRUE(same_bits(t, orig)); // the chain-end vector, even on three rows
    Eigen::VectorXd l(3);
    l << 0.5, 0.25, 2.0;
    // With both flags true, column j is multiplied by l(j): entry (2, 1) takes l(1) = 0.25, where
    // scaling the rows would take l(2) = 2.0. Clearing the last flag divides by the same values.
    t.handle_gamma_by_lambda(l, true, true);
    EXPECT_NEAR(std::abs(t.matrices[1](2, 1) - orig.matrices[1](2, 1) * 0.25), 0.0, 1e-15);
    t.handle_gamma_by_lambda(l, true, false);
    EXPECT_TRUE(t.matrices[0].isApprox(orig.matrices[0], 1e-15));

    const MPS_Tensor a = random_tensor(rng, 2, 1, 2), b = random_tensor(rng, 2, 2, 1);
    Eigen::VectorXd mid(2);
    mid << 0.8, 0.6;
    const MPS_Tensor c = MPS_Tensor::contract(a, mid, b);
    ASSERT_EQ(c.matrices.size(), 4u);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_TRUE(c.matrices[size_t(2 * i + j)].isApprox(
                a.matrices[size_t(i)] * mid.asDiagonal() * b.matrices[size_t(j)]));
}

TEST(MPSTensor, ContractOverThePhysicalIndexChecksShapesFirst) {
    std::mt19937_64 rng(5);
    MPSMatrix result = MPSMatrix::Constant(1, 1, 7.0);
    EXPECT_EQ(error_text([&] {
                  MPS_Tensor::contract_2_dimensions(random_tensor(rng, 2, 2, 3), random_tensor(rng, 2, 2, 2), result);
              }),
              "left_columns != right_rows");
    // The bonds agree here, 2 with 2, so the call gets past the first check and fails on two
    // entries against four.
    EXPECT_EQ(error_text([&] {
                  MPS_Tensor::contract_2_dimensions(random_tensor(rng, 2, 2, 2), random_tensor(rng, 4, 2, 2), result);
              }),
              "left_size != right_size");
    EXPECT_EQ(result(0, 0), std::complex<double>(7.0)); // untouched
    const MPS_Tensor l = random_tensor(rng, 2, 40, 30), r = random_tensor(rng, 2, 30, 20);
    MPS_Tensor::contract_2_dimensions(l, r, result);
    EXPECT_TRUE(result.isApprox(l.matrices[0] * r.matrices[0] + l.matrices[1] * r.matrices[1]));
}

TEST(MPSTensor, DecomposeRecoversTheBlockAndTruncatesAtTheThreshold) {
    std::mt19937_64 rng(6);
    // A random block of bond dimensions 3 and 5 splits back into itself.
    const MPS_Tensor block = random_tensor(rng, 4, 3, 5);
    MPS_Tensor left, right;
    Eigen::VectorXd lambda;
    MPS_Tensor::decompose(block, left, lambda, right);
    // The four 3 x 5 entries form one matrix of 2 * 3 = 6 rows and 2 * 5 = 10 columns, so there
    // are at most six singular values, and a random block has all of them.
    EXPECT_EQ(lambda.size(), 6);
    const MPS_Tensor back = MPS_Tensor::contract(left, lambda, right);
    for (size_t e = 0; e < 4; ++e) EXPECT_TRUE(back.matrices[e].isApprox(block.matrices[e], 1e-12));

    // A product block has rank 1 and its norm as the one singular value.
    MPS_Tensor product;
    const MPSMatrix u = random_matrix(rng, 1), v = random_matrix(rng, 1);
    // Laid out as [[1, 2], [3, 6]] times u, the second row is three times the first, which gives
    // rank 1.
    product.matrices = {u, 2.0 * u, 3.0 * u, 6.0 * u};
    MPS_Tensor::decompose(product, left, lambda, right);
    ASSERT_EQ(lambda.size(), 1);
    EXPECT_EQ(left.matrices[0].cols(), 1);
    EXPECT_NEAR(lambda[0], std::sqrt(1 + 4 + 9 + 36) * std::abs(u(0, 0)), 1e-12);

    // Singular values 5e-10 and 1e-9 are dropped, 2e-9 and 1.01e-9 kept; the
    // kept ones are not renormalised.
    struct Case {
        double small;
        Eigen::Index kept;
    };
    for (const Case c : {Case{5e-10, 1}, Case{1e-9, 1}, Case{1.01e-9, 2}, Case{2e-9, 2}}) {
        MPS_Tensor d;
        const double big = std::sqrt(1 - c.small * c.small);
        // As a 2 x 2 matrix this is diag(big, small), so the singular values are known without
        // computing them.
        d.matrices = {mat({big}, 1, 1), mat({0.0}, 1, 1), mat({0.0}, 1, 1), mat({c.small}, 1, 1)};
        MPS_Tensor::decompose(d, left, lambda, right);
        EXPECT_EQ(lambda.size(), c.kept) << c.small;
        EXPECT_NEAR(lambda[0], big, 1e-15);
    }
}

TEST(MPSTensor, FailedDecompositionWritesNothing) {
    MPS_Tensor zero;
    zero.matrices.assign(4, MPSMatrix::Zero(2, 2));
    // The outputs start with recognisable values, so a partial write before the error would show.
    MPS_Tensor left(mat({1.0}, 1, 1), mat({2.0}, 1, 1)), right = left;
    Eigen::VectorXd lambda = Eigen::VectorXd::Constant(1, 0.5);
    EXPECT_EQ(error_text([&] { MPS_Tensor::decompose(zero, left, lambda, right); }), "svd  error");
    EXPECT_EQ(left.matrices[1](0, 0), std::complex<double>(2.0));
    EXPECT_EQ(lambda[0], 0.5);
    MPS_Tensor nan = zero;
    nan.matrices[0](0, 0) = std::nan("");
    EXPECT_EQ(error_text([&] { MPS_Tensor::decompose(nan, left, lambda, right); }), "svd  error");
    EXPECT_EQ(lambda[0], 0.5);
}
