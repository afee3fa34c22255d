/*
 * Pins down the numeric helpers beneath the noise channels: tolerance checks, tensor and matrix
 * products, merging of matrix lists, and products of Pauli maps. Matrices are flat row-major
 * vectors of complex numbers, and the order of factors matters throughout, so the inputs are often
 * chosen to give another result when swapped. Expected failures are std::runtime_error, in places
 * with the exact message.
 */
#include <gtest/gtest.h>
#include "Core/Noise/NoiseUtils.h"

#include <cmath>

using namespace Vantrel3;
using namespace Vantrel3::NoiseUtils;

namespace {
const Matrix Xm = {0.0, 1.0, 1.0, 0.0};
const Matrix Im = {1.0, 0.0, 0.0, 1.0};
const Matrix Zero = {0.0, 0.0, 0.0, 0.0};

// The matrix is taken by value, so scaling leaves the shared constants as they were.
Matrix scaled(Matrix m, std::complex<double> s) {
    for (auto& v : m) v *= s;
    return m;
}

void expect_matrix_near(const Matrix& got, const Matrix& want) {
    // A size mismatch ends only this helper, before the loop could index past the shorter matrix;
    // the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-12) << "entry " << i;
}
} // namespace

TEST(NoiseUtils, ProbabilitySumTolerance) {
    // The sums are 1.0000001 and 1.0000002, so the tolerance lies between those two deviations. An
    // empty list sums to 0 and is refused as well.
    EXPECT_NO_THROW(assert_probs_equal_to_one({0.5, 0.5000001}));
    EXPECT_THROW(assert_probs_equal_to_one({0.5, 0.5000002}), std::runtime_error);
    EXPECT_THROW(assert_probs_equal_to_one({}), std::runtime_error);
    EXPECT_THROW(assert_probs_equal_to_one({NAN}), std::runtime_error);
}

TEST(NoiseUtils, MatrixEqualAndUnique) {
    EXPECT_TRUE(matrix_equal({}, {}));
    // The inner braces form one complex entry with imaginary part 1e-7, not two entries.
    EXPECT_TRUE(matrix_equal(Xm, {{0.0, 1e-7}, 1.0, 1.0, 0.0}));
    EXPECT_FALSE(matrix_equal(Xm, {{0.0, 2e-7}, 1.0, 1.0, 0.0}));
    EXPECT_FALSE(matrix_equal(Xm, {0.0, 1.0, 1.0}));
    std::vector<size_t> v = {3, 1, 3, 0};
    unique_vector(v);
    EXPECT_EQ(v, (std::vector<size_t>{0, 1, 3}));
}

TEST(NoiseUtils, TensorPutsLeftFactorOnHighBits) {
    Matrix t = tensor(Xm, Im);
    ASSERT_EQ(t.size(), 16u);
    // Index i is row * 4 + column, so the ones sit at (0,2), (1,3), (2,0) and (3,1): X flips the
    // high bit and the low bit stays.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(t[i], (i == 2 || i == 7 || i == 8 || i == 13) ? 1.0 : 0.0) << i;
    // A non-symmetric pair: entry ((ra*2+rb), (ca*2+cb)) = A(ra,ca) * B(rb,cb).
    Matrix a = {1.0, 2.0, 3.0, 4.0}, b = {5.0, 6.0, 7.0, 8.0};
    Matrix ab = tensor(a, b);
    EXPECT_EQ(ab[0 * 4 + 3], 2.0 * 6.0);
    EXPECT_EQ(ab[3 * 4 + 0], 3.0 * 7.0);
    // Of the three entries only this one reveals the factor order: swapped factors would give 6 *
    // 3 = 18 here instead of 14, but the same 12 and 21 above.
    EXPECT_EQ(ab[1 * 4 + 2], 2.0 * 7.0);
}

TEST(NoiseUtils, KarusQubitCount) {
    // Nine entries, a 3 by 3 matrix, still count as one qubit, so a result of 1 does not prove
    // that a matrix has four entries.
    EXPECT_EQ(get_karus_error_qubit_num({Matrix(9), Matrix(9)}), 1u);
    EXPECT_EQ(get_karus_error_qubit_num({Matrix(16)}), 2u);
    EXPECT_EQ(get_karus_error_qubit_num({Xm}), 1u);
    // EXPECT_THROW would check only the type; the catch block is needed to compare the message,
    // and FAIL is reached only if nothing was thrown.
    try {
        get_karus_error_qubit_num({});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "karus matrices is empty");
    }
    try {
        get_karus_error_qubit_num({Xm, Matrix(16)});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "matrices param error");
    }
}

TEST(NoiseUtils, TensorProbs) {
    auto t = get_tensor_probs({0.2, 0.8}, {0.5, 0.5});
    ASSERT_EQ(t.size(), 4u);
    // The first list varies slowest: entries 0 and 1 use 0.2, entries 2 and 3 use 0.8.
    EXPECT_DOUBLE_EQ(t[0], 0.1);
    EXPECT_DOUBLE_EQ(t[1], 0.1);
    EXPECT_DOUBLE_EQ(t[2], 0.4);
    EXPECT_DOUBLE_EQ(t[3], 0.4);
    try {
        get_tensor_probs({1.0}, {0.5, 0.5});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "probs size error");
    }
    // The sizes agree here, so it is the sums, 0.3 each, that must be refused.
    EXPECT_THROW(get_tensor_probs({0.3}, {0.3}), std::runtime_error);
}

TEST(NoiseUtils, MatrixProductAndRotationKinds) {
    Matrix a = {1.0, 2.0, 3.0, 4.0}, b = {5.0, 6.0, 7.0, 8.0};
    expect_matrix_near(a * b, {19.0, 22.0, 43.0, 50.0});
    for (GateType g : {GateType::RX, GateType::RY, GateType::RZ, GateType::CP}) EXPECT_TRUE(is_rotation_gate(g)) << g;
    // U3 and RXX do not count as rotation kinds, although CP does.
    for (GateType g : {GateType::X, GateType::H, GateType::U3, GateType::CNOT, GateType::RXX}) EXPECT_FALSE(is_rotation_gate(g)) << g;
}

TEST(NoiseUtils, OptimizeMergesPositiveMultiples) {
    struct Case {
        const char* name;
        KarusList in;
        KarusList want;
    };
    const double h = std::sqrt(0.5);
    // Factors combine as the root of the sum of squares: 0.6 and 0.8 give sqrt(0.36 + 0.64) = 1. X
    // and -X describe the same channel but stay separate, since only positive multiples merge.
    const Case cases[] = {
        {"equal halves merge", {scaled(Xm, h), scaled(Xm, h)}, {Xm}},
        {"sign is kept apart", {Xm, scaled(Xm, -1.0)}, {Xm, scaled(Xm, -1.0)}},
        {"zero dropped", {Zero, Im}, {Im}},
        {"empty stays empty", {}, {}},
        {"all zero becomes empty", {Zero, Matrix{}}, {}},
        {"merge continues after removal", {scaled(Im, 0.6), Xm, scaled(Im, 0.8)}, {Im, Xm}},
    };
    for (const auto& c : cases) {
        KarusList k = c.in;
        // The result is true even when the list was empty or nothing could be merged.
        EXPECT_TRUE(optimize_karus_matrices(k));
        ASSERT_EQ(k.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < k.size(); ++i) expect_matrix_near(k[i], c.want[i]);
    }
}

TEST(NoiseUtils, TensorAndComposeLists) {
    KarusList t = get_tensor_matrices({Xm}, {Im});
    ASSERT_EQ(t.size(), 1u);
    expect_matrix_near(t[0], tensor(Xm, Im));
    // An empty factor is no error here; it gives an empty list.
    EXPECT_TRUE(get_tensor_matrices({}, {Xm}).empty());
    try {
        get_tensor_matrices({Xm}, {Matrix(16)});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "karus matrices size error");
    }

    KarusList kept = get_compose_karus_matrices({}, {Zero, Im});
    ASSERT_EQ(kept.size(), 2u);  // no optimisation on the copy road
    // Composition applies B first: Z then X gives X*Z.
    const Matrix Zm = {1.0, 0.0, 0.0, -1.0};
    // X*Z is {0, -1, 1, 0} and Z*X has the opposite signs, so a reversed product would fail.
    KarusList c = get_compose_karus_matrices({Xm}, {Zm});
    ASSERT_EQ(c.size(), 1u);
    expect_matrix_near(c[0], Xm * Zm);
}

TEST(NoiseUtils, TensorMapConcatenatesKeys) {
    PauliMap m = tensor_map({{"X", 0.1}, {"I", 0.9}}, {{"Z", 0.5}, {"I", 0.5}});
    ASSERT_EQ(m.size(), 4u);
    // The left key comes first, and the probabilities multiply: 0.1 * 0.5 = 0.05.
    EXPECT_DOUBLE_EQ(m.at("XZ"), 0.05);
    EXPECT_DOUBLE_EQ(m.at("XI"), 0.05);
    EXPECT_DOUBLE_EQ(m.at("IZ"), 0.45);
    EXPECT_DOUBLE_EQ(m.at("II"), 0.45);
    EXPECT_TRUE(tensor_map({}, {{"X", 1.0}}).empty());
}
