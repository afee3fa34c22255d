/*
 * Tests QuantumError, a noise channel held as Pauli strings with probabilities or as a list of
 * Kraus matrices, from construction through the factories to tensor, compose and expand. Expected
 * matrices are worked out by hand and compared in list order, and the sum of K^dagger K is
 * compared with the identity to show that probability is preserved. Where the order of two
 * channels matters, the tests follow a basis state through the matrices instead. Refused arguments
 * are checked by exception type or by exact message.
 */
#include <gtest/gtest.h>
#include "Core/Noise/QuantumError.h"
#include "TestSupport.h"

#include <cmath>
#include <functional>

using namespace Vantrel3;
using NoiseUtils::KarusList;
using NoiseUtils::Matrix;

namespace {
const std::complex<double> i1{0.0, 1.0};

void expect_matrix_near(const Matrix& got, const Matrix& want, const std::string& what = "") {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(std::abs(got[i] - want[i]), 0.0, 1e-12) << what << " entry " << i;
}

// Lists are compared position by position, so a channel that returns the same matrices in another
// order fails.
void expect_list_near(const KarusList& got, const KarusList& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) expect_matrix_near(got[k], want[k], what + " matrix " + std::to_string(k));
}

// Sum over K of K^dagger K, row-major d x d.
Matrix completeness(const KarusList& ks) {
    // The dimension comes from the first matrix: 4 entries give 2, 16 give 4. An empty list makes
    // at(0) throw.
    const size_t d = static_cast<size_t>(std::sqrt(double(ks.at(0).size())));
    Matrix s(d * d, 0.0);
    // Entry (r, c) pairs column r, conjugated, with column c of the same matrix, which is K^dagger
    // K without building the transpose. The total is the identity exactly when the channel
    // preserves probability.
    for (const auto& k : ks)
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c)
                for (size_t m = 0; m < d; ++m) s[r * d + c] += std::conj(k[m * d + r]) * k[m * d + c];
    return s;
}

} // namespace

TEST(QuantumError, PauliConstructor) {
    QuantumError e(NoiseUtils::PauliMap{{"XY", 0.1}, {"IZ", 0.9}});
    EXPECT_EQ(e.qubit_num(), 2u);
    EXPECT_EQ(e.error_type(), PAULI_STRINGS);
    // Building from a Pauli map fills in no matrices, unlike the one-qubit Pauli factories tested
    // below, which supply both forms.
    EXPECT_TRUE(e.karus_matrices().empty());
    EXPECT_EQ(error_text([] { QuantumError(NoiseUtils::PauliMap{{"XA", 1.0}}); }), "quantum error ops in [X, Y, Z, I]");
    EXPECT_EQ(error_text([] { QuantumError(NoiseUtils::PauliMap{}); }), "quantum error ops is empty.");
}

TEST(QuantumError, KarusConstructor) {
    Matrix identity4(16, 0.0);
    // In a flat 4 by 4 matrix the diagonal lies at indices 0, 5, 10 and 15.
    for (size_t i = 0; i < 4; ++i) identity4[i * 5] = 1.0;
    QuantumError e(KarusList{identity4});
    EXPECT_EQ(e.qubit_num(), 2u);
    EXPECT_EQ(e.error_type(), KARUS_MATRICES);
    EXPECT_TRUE(e.paulis().empty());
    EXPECT_EQ(error_text([] { QuantumError(KarusList{}); }), "karus matrices is empty");
    EXPECT_EQ(error_text([] { QuantumError(KarusList{Matrix(4), Matrix(16)}); }), "matrices param error");
}

TEST(QuantumError, FactoryMatrices) {
    const double p = 0.3;
    const double a = std::sqrt(1 - p), b = std::sqrt(p);
    struct Case {
        const char* name;
        QuantumError e;
        NoiseOpType kind;
        KarusList want;
    };
    const double g = 0.36;
    // Phase damping is expressed as a Z flip. With g = 0.36, sqrt(1 - g) = 0.8 and z = (1 - 0.8) /
    // 2 = 0.1; such a flip scales the off-diagonal terms by 1 - 2z = 0.8, just as the damping
    // does.
    const double z = (1 - std::sqrt(1 - g)) / 2;
    const Case cases[] = {
        {"pauli_x", pauli_x_error(p), PAULI_STRINGS, {{a, 0, 0, a}, {0, b, b, 0}}},
        {"pauli_y", pauli_y_error(p), PAULI_STRINGS, {{a, 0, 0, a}, {0, -i1 * b, i1 * b, 0}}},
        {"pauli_z", pauli_z_error(p), PAULI_STRINGS, {{a, 0, 0, a}, {b, 0, 0, -b}}},
        {"depolarizing",
         depolarizing_error(0.4),
         PAULI_STRINGS,
         {{std::sqrt(0.7), 0, 0, std::sqrt(0.7)},
          {0, std::sqrt(0.1), std::sqrt(0.1), 0},
          {0, -i1 * std::sqrt(0.1), i1 * std::sqrt(0.1), 0},
          {std::sqrt(0.1), 0, 0, -std::sqrt(0.1)}}},
        {"phase_damping", phase_damping_error(g), PAULI_STRINGS,
         {{std::sqrt(1 - z), 0, 0, std::sqrt(1 - z)}, {std::sqrt(z), 0, 0, -std::sqrt(z)}}},
        {"amplitude_damping", amplitude_damping_error(g), KARUS_MATRICES, {{1, 0, 0, std::sqrt(1 - g)}, {0, std::sqrt(g), 0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.error_type(), c.kind) << c.name;
        EXPECT_EQ(c.e.qubit_num(), 1u) << c.name;
        expect_list_near(c.e.karus_matrices(), c.want, c.name);
        // The table above could itself contain a slip; this check does not depend on it.
        expect_matrix_near(completeness(c.e.karus_matrices()), {1, 0, 0, 1}, c.name);
    }
    auto dep = depolarizing_error(0.4).paulis();
    EXPECT_DOUBLE_EQ(dep.at("X"), 0.1);
    EXPECT_DOUBLE_EQ(dep.at("Y"), 0.1);
    EXPECT_DOUBLE_EQ(dep.at("Z"), 0.1);
    EXPECT_NEAR(dep.at("I"), 0.7, 1e-15);
    EXPECT_DOUBLE_EQ(pauli_x_error(0.3).paulis().at("X"), 0.3);
    EXPECT_DOUBLE_EQ(phase_damping_error(1.0).paulis().at("Z"), 0.5);
    // The "Z" key must exist even at probability zero, since at() would throw without it.
    EXPECT_DOUBLE_EQ(phase_damping_error(0.0).paulis().at("Z"), 0.0);
}

TEST(QuantumError, DecoherenceMatrices) {
    const double t1 = 5.0, t2 = 3.0, t = 1.0;
    const double g = 1 - std::exp(-t / t1);
    // Relaxation alone already shrinks the off-diagonal terms by exp(-t / (2 * t1)), so the Z flip
    // has to supply only the rest of exp(-t / t2). Here t / t2 - t / (2 * t1) is 1/3 - 0.1 =
    // 0.2333, giving p of about 0.104, and g is about 0.181.
    const double p = (1 - std::exp(-(t / t2 - t / (2 * t1)))) / 2;
    auto e = decoherence_error(t1, t2, t);
    EXPECT_EQ(e.error_type(), KARUS_MATRICES);
    // The order is the no-decay matrix without and with the flip, then the decay matrix without
    // and with it. The minus signs sit in column 1, the column that a Z acting first negates.
    expect_list_near(e.karus_matrices(),
                     {{std::sqrt(1 - p), 0, 0, std::sqrt(1 - p) * std::sqrt(1 - g)},
                      {std::sqrt(p), 0, 0, -std::sqrt(p) * std::sqrt(1 - g)},
                      {0, std::sqrt(1 - p) * std::sqrt(g), 0, 0},
                      {0, -std::sqrt(p) * std::sqrt(g), 0, 0}},
                     "decoherence");
    expect_matrix_near(completeness(e.karus_matrices()), {1, 0, 0, 1}, "decoherence");
    // No time elapsed: the identity and three zero matrices, kept as they are.
    expect_list_near(decoherence_error(t1, t2, 0.0).karus_matrices(), {{1, 0, 0, 1}, Matrix(4), Matrix(4), Matrix(4)}, "t=0");
    // t2 == 2 t1 is the pure-relaxation limit and still a channel.
    EXPECT_NO_THROW(decoherence_error(2.0, 4.0, 1.0));
}

TEST(QuantumError, FactoriesRefuseArgumentsWithoutAChannel) {
    // For decoherence_error(1, 3, 1), t2 exceeds 2 * t1: the exponent 1/3 - 1/2 turns negative and
    // the flip probability would be about -0.09. An infinite t1 is refused too.
    const std::function<void()> bad[] = {
        [] { pauli_x_error(-0.1); },          [] { pauli_y_error(1.5); },
        [] { pauli_z_error(NAN); },           [] { depolarizing_error(1.01); },
        [] { phase_damping_error(-1e-9); },   [] { amplitude_damping_error(2.0); },
        [] { decoherence_error(0.0, 1.0, 1.0); }, [] { decoherence_error(1.0, -1.0, 1.0); },
        [] { decoherence_error(1.0, 1.0, -1.0); }, [] { decoherence_error(1.0, 3.0, 1.0); },
        [] { decoherence_error(INFINITY, 1.0, 1.0); },
    };
    for (size_t k = 0; k < std::size(bad); ++k) EXPECT_THROW(bad[k](), std::runtime_error) << "case " << k;
    // Both ends of the range are valid; only values beyond them are refused.
    for (double p : {0.0, 1.0}) {
        EXPECT_NO_THROW(pauli_x_error(p));
        EXPECT_NO_THROW(depolarizing_error(p));
        EXPECT_NO_THROW(amplitude_damping_error(p));
    }
    // amplitude_damping_error(1) takes |1> to |0> with certainty.
    auto k = amplitude_damping_error(1.0).karus_matrices();
    // Index 3 is row 1, column 1, the amplitude for |1> to stay; index 1 of the second matrix is
    // row 0, column 1, the amplitude to decay.
    EXPECT_NEAR(std::abs(k[0][3]), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(k[1][1]), 1.0, 1e-15);
}

TEST(QuantumError, TensorOfPauliChannels) {
    auto t = pauli_x_error(0.1).tensor(pauli_z_error(0.2));
    EXPECT_EQ(t.error_type(), PAULI_STRINGS);
    EXPECT_EQ(t.qubit_num(), 2u);
    EXPECT_TRUE(t.karus_matrices().empty());
    auto m = t.paulis();
    ASSERT_EQ(m.size(), 4u);
    // The first letter belongs to the channel tensor is called on: X with 0.1 and Z with 0.2 give
    // 0.02.
    EXPECT_NEAR(m.at("XZ"), 0.02, 1e-15);
    EXPECT_NEAR(m.at("XI"), 0.08, 1e-15);
    EXPECT_NEAR(m.at("IZ"), 0.18, 1e-15);
    EXPECT_NEAR(m.at("II"), 0.72, 1e-15);
}

TEST(QuantumError, TensorOfKarusChannelsPutsThisOnTheFirstQubit) {
    // Full damping on the first listed qubit (the low bit of the matrix index):
    // |q1=0, q0=1> (index 1) decays to index 0, |q1=1, q0=0> (index 2) stays.
    auto t = amplitude_damping_error(1.0).tensor(QuantumError(KarusList{{1, 0, 0, 1}}));
    EXPECT_EQ(t.qubit_num(), 2u);
    // Summing the squared magnitudes of one column over the list gives the outcome probabilities
    // for that input state. NoiseUtils::tensor puts its left factor on the high bits, so for this
    // result the matrices of the calling channel have to be the right factor.
    Matrix image1(4, 0.0), image2(4, 0.0);
    for (const auto& k : t.karus_matrices())
        for (size_t r = 0; r < 4; ++r) {
            image1[r] += std::norm(k[r * 4 + 1]);
            image2[r] += std::norm(k[r * 4 + 2]);
        }
    expect_matrix_near(image1, {1, 0, 0, 0}, "from index 1");
    expect_matrix_near(image2, {0, 0, 1, 0}, "from index 2");
    expect_matrix_near(completeness(t.karus_matrices()), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "tensor");
}

TEST(QuantumError, TensorRefusals) {
    auto two = pauli_x_error(0.1).tensor(pauli_x_error(0.1));
    EXPECT_EQ(error_text([&] { two.tensor(pauli_x_error(0.1)); }), "tensor qubit num error");
    // Both channels carry matrices, yet the call is refused because their error types differ.
    EXPECT_EQ(error_text([] { pauli_x_error(0.1).tensor(amplitude_damping_error(0.1)); }), "tensor error_type error");
    EXPECT_EQ(error_text([] {
                  QuantumError odd(KarusList{{1, 0, 0, 1}});
                  // The constructor is given a valid matrix and the setter then swaps in one of
                  // nine entries, so it is tensor itself that must notice the size.
                  odd.set_karus_matrices({Matrix(9, 0.1)});
                  odd.tensor(odd);
              }),
              "karus matrices size error");
    auto inplace = amplitude_damping_error(0.2);
    inplace.tensor_inplace();
    EXPECT_EQ(inplace.qubit_num(), 2u);
    // tensor_inplace must agree with two_qubit_karus_matrices, which computes the same widening
    // without changing its channel.
    expect_list_near(inplace.karus_matrices(), amplitude_damping_error(0.2).two_qubit_karus_matrices(), "tensor_inplace");
}

TEST(QuantumError, ComposeAndExpand) {
    auto c = pauli_x_error(0.3).compose(pauli_x_error(0.3));
    EXPECT_EQ(c.error_type(), KARUS_MATRICES);
    expect_list_near(c.karus_matrices(), {{std::sqrt(0.58), 0, 0, std::sqrt(0.58)}, {0, std::sqrt(0.42), std::sqrt(0.42), 0}}, "compose");

    // Order: compose applies other first, expand applies this first.
    auto damp = amplitude_damping_error(1.0);  // |1> -> |0>
    auto flip = QuantumError(KarusList{{0, 1, 1, 0}});
    // damp then flip leaves |1> in |1>; flip then damp leaves |0>.
    auto image_of_one = [](const QuantumError& e) {
        Matrix img(2, 0.0);
        // Column 1 holds the amplitudes that start from |1>, so img[r] is the probability of
        // ending in state r.
        for (const auto& k : e.karus_matrices())
            for (size_t r = 0; r < 2; ++r) img[r] += std::norm(k[r * 2 + 1]);
        return img;
    };
    expect_matrix_near(image_of_one(damp.expand(flip)), {0, 1}, "expand");
    expect_matrix_near(image_of_one(flip.compose(damp)), {0, 1}, "compose");
    expect_matrix_near(image_of_one(damp.compose(flip)), {1, 0}, "compose reversed");

    EXPECT_EQ(error_text([&] { damp.compose(damp.tensor(damp)); }), "compose qubit num error");
    // Both operands here have two qubits, so the sizes match and expand still refuses them.
    EXPECT_EQ(error_text([&] { damp.tensor(damp).expand(damp.tensor(damp)); }), "expand qubit num error");

    auto twice = pauli_x_error(0.3);
    // compose_inplace composes the channel with itself, hence the same matrices as c.
    twice.compose_inplace();
    expect_list_near(twice.karus_matrices(), c.karus_matrices(), "compose_inplace");
    EXPECT_EQ(twice.error_type(), KARUS_MATRICES);
    auto pauli_only = QuantumError(NoiseUtils::PauliMap{{"X", 1.0}});
    // This channel came from a map and so has no matrices, which expand_inplace needs even for a
    // one-qubit Pauli error.
    EXPECT_EQ(error_text([&] { pauli_only.expand_inplace(); }), "karus matrices is empty");
}

TEST(QuantumError, NoiseModelNameTable) {
    EXPECT_EQ(noise_model_name_map.size(), 7u);
    // The strings repeat the enumerator names letter for letter, including their spelling, so
    // renaming one means changing the other.
    EXPECT_EQ(noise_model_name_map.at(BIT_PHASE_FLIP_OPRATOR), "BIT_PHASE_FLIP_OPRATOR");
    EXPECT_EQ(noise_model_name_map.at(PHASE_DAMPING_OPRATOR), "PHASE_DAMPING_OPRATOR");
    // The numeric value is fixed as well, so inserting or reordering enumerators ahead of this one
    // fails the test.
    EXPECT_EQ(int(DEPOLARIZING_KRAUS_OPERATOR), 5);
}
