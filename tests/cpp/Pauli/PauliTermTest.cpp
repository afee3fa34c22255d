#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pauli/PauliTerm.h"

using namespace Vantrel3::HamiltonianPauli;
using cd = std::complex<double>;

namespace {

// Returns the message of a std::runtime_error, or a marker text when nothing is thrown, so a
// missing throw shows up as a readable mismatch. An exception of another type passes through and
// fails the calling test.
std::string error_of(auto&& f) {
    try {
        f();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "<no error>";
}

// Dense 2x2 matrices of the letters, to check the product tables against.
using M2 = std::array<cd, 4>;
// Row-major entries for the codes 0 = I, 1 = X, 2 = Y and 3 = Z. The default branch also takes any
// code outside that range, so callers must stay within 0 to 3.
M2 letter_matrix(int code) {
    switch (code) {
    case 0: return {1, 0, 0, 1};
    case 1: return {0, 1, 1, 0};
    case 2: return {0, cd(0, -1), cd(0, 1), 0};
    default: return {1, 0, 0, -1};
    }
}
// Row-major product a·b. The order matters: X·Y gives {i, 0, 0, -i}, which is iZ, while Y·X gives
// -iZ.
M2 mul(M2 const& a, M2 const& b) {
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

} // namespace

TEST(BasePauli, ProductTablesMatchTheMatrices) {
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            // The coefficient is passed by reference and picks up the phase of the product, so it
            // must start at 1 for each pair.
            cd coef = 1.0;
            BasePauli left(a);
            const BasePauli prod = left.multiply(BasePauli(b), coef);
            EXPECT_EQ(left.type(), a);  // multiply leaves the letter alone
            const M2 expected = mul(letter_matrix(a), letter_matrix(b));
            const M2 got = letter_matrix(prod.type());
            // The product letter alone is right only up to a phase, so the phase is multiplied
            // back in before comparing. For a = 1 and b = 2 the letter is Z and coef is i, and i·Z
            // must equal the matrix X·Y.
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(coef * got[i] - expected[i]), 0.0, 1e-15) << a << b;
        }
    }
    cd coef = 1.0;
    BasePauli x(BasePauli::X);
    // Unlike multiply, this form overwrites the left letter with the product.
    x.update_by_multiply(BasePauli(BasePauli::Y), coef);
    EXPECT_TRUE(x.is_Z());
    EXPECT_EQ(coef, cd(0, 1));
}

TEST(BasePauli, NamesAndTextConstructor) {
    for (std::string s : {"I", "X", "Y", "Z"}) EXPECT_EQ(BasePauli(s).to_string(), s);
    std::string bad = "x";
    // Letters are case-sensitive: a lower-case x is refused rather than converted.
    EXPECT_EQ(error_of([&] { BasePauli p(bad); }),
              "\nError.\n\t<Code Pos>BasePauli\n\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n"
              "\t<Problem>Here,the char is x\n");
}

TEST(PauliTerm, PushBackMultipliesLettersWithPhases) {
    PauliTerm t;
    // A letter pushed onto an occupied qubit multiplies from the right, so X followed by Y is X·Y
    // = iZ: one letter remains and the i moves into the coefficient.
    t.push_back(0, BasePauli(BasePauli::X), 1.0).push_back(0, BasePauli(BasePauli::Y), 1.0);
    ASSERT_EQ(t.pauli_map().size(), 1u);
    EXPECT_TRUE(t.pauli_map().at(0).is_Z());
    EXPECT_EQ(t.coef(), cd(0, 1));

    PauliTerm zx;
    // Z·X = iY. Had the new letter been multiplied from the left, the result would be X·Z = -iY
    // and the sign below would differ.
    zx.push_back('Z', 0).push_back('X', 0);
    EXPECT_TRUE(zx.pauli_map().at(0).is_Y());
    EXPECT_EQ(zx.coef(), cd(0, 1));

    // X·X cancels: the letter goes, the key returns to zero, the range stays.
    PauliTerm xx;
    xx.push_back('X', 3).push_back('X', 3);
    EXPECT_TRUE(xx.pauli_map().empty());
    EXPECT_EQ(xx.get_max_qbit_idx(), 3u);
    EXPECT_EQ(xx.key().words(), std::vector<uint64_t>{0});
    EXPECT_TRUE(xx.is_equal_with(PauliTerm()));

    // Scalar factor and the ignored characters.
    PauliTerm s;
    // The ignored characters are dropped together with their qubit index, so the 9 does not widen
    // the range and the highest index stays at 2.
    s.push_back(2, BasePauli(BasePauli::Z), cd(0, 2)).push_back(' ', 9).push_back(',', 9);
    EXPECT_EQ(s.coef(), cd(0, 2));
    EXPECT_EQ(s.get_max_qbit_idx(), 2u);
}

TEST(PauliTerm, ReadsTheIndexedForm) {
    PauliTerm t("X0 Z1", 2.0);
    // The key holds two bits per qubit with qubit 0 lowest: X on qubit 0 gives 1, Z on qubit 1
    // gives 3 << 2 = 12, and together they make 13.
    EXPECT_EQ(t.key().words(), std::vector<uint64_t>{13});
    EXPECT_EQ(t.get_max_qbit_idx(), 1u);
    EXPECT_EQ(t.coef(), cd(2, 0));
    EXPECT_EQ(t.qubits_XYZ(), (std::vector<size_t>{0, 1}));

    // All digits belong to one index: reading only the first would put the X on qubit 1.
    PauliTerm ten("X10", 1.0);
    EXPECT_TRUE(ten.pauli_map().at(10).is_X());

    PauliTerm xy("X Y", 3.0);  // no index means qubit 0: X·Y = iZ
    EXPECT_TRUE(xy.pauli_map().at(0).is_Z());
    EXPECT_EQ(xy.coef(), cd(0, 3));

    // An explicit identity stores no letter but still widens the qubit range.
    PauliTerm i3("I3", 1.0);
    EXPECT_TRUE(i3.pauli_map().empty());
    EXPECT_EQ(i3.get_max_qbit_idx(), 3u);

    // Text made only of blanks is a valid identity term and keeps the given coefficient.
    EXPECT_TRUE(PauliTerm("   ", cd(1, 1)).is_equal_with(PauliTerm(cd(1, 1))));
}

TEST(PauliTerm, ReaderErrors) {
    // Compared in full, spelling included, so any change to the wording in the library has to be
    // repeated here.
    const std::string index_error =
        "\nError:\n\t<Code Pos>PauliOperator PauliTerm\n\t<Requstment>vantrel2 style construst function request that "
        "there must be integer chars as pauli's qbit idx in input string.Like \"X0 Z1\" \n\t<Problem>Here,some pauli "
        "without their qbit idx.\n";
    // A letter without an index is accepted when a blank follows it, as in "X Y" above, but not
    // when another letter follows directly.
    EXPECT_EQ(error_of([] { PauliTerm t("XY", 1.0); }), index_error);
    EXPECT_EQ(error_of([] { PauliTerm t("X1Z", 1.0); }), index_error);
    EXPECT_NE(error_of([] { PauliTerm t("A0", 1.0); }).find("<Problem>Here,the char is A"), std::string::npos);
    // The number has more digits than a 64-bit index can hold, so it is refused while being read.
    // The next case is the largest 64-bit value: it can be read, but exceeds the supported range.
    EXPECT_NE(error_of([] { PauliTerm t("X99999999999999999999999", 1.0); }).find("too large"), std::string::npos);
    // Indices past about a million qubits are refused rather than walked.
    EXPECT_NE(error_of([] { PauliTerm t("I18446744073709551615", 1.0); }).find("beyond the largest supported"),
              std::string::npos);
    // Each step is legal until the doubling: indices 0 to 600000 are 600001 qubits, and two copies
    // would end at index 1200001. The limit therefore has to be checked on the result of a tensor
    // product too.
    EXPECT_NE(error_of([] {
                  PauliTerm t("X0", 1.0);
                  t.set_max_qbit_idx(600000);
                  t.update_by_tensor(1);
              }).find("beyond the largest supported"),
              std::string::npos);
    EXPECT_THROW(PauliTerm().set_max_qbit_idx(kMaxPauliQubitIndex + 1), std::runtime_error);

    const std::string request = "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n";
    // The one-argument text constructor takes exactly one letter and no index, so the same "XY"
    // fails here with a different message than in the two-argument reader.
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("XY")); }),
              "\nError.\n\t<Code Pos>PauliTerm\n" + request + "\t<Problem>Here,the input contains more than a char\n");
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("")); }),
              "\nError.\n\t<Code Pos>PauliTerm\n" + request + "\t<Problem>Here,the input contains more than a char\n");
    EXPECT_EQ(error_of([] { PauliTerm t(std::string("a")); }),
              "\nError.\n\t<Code Pos>PauliOperator\n" + request + "\t<Problem>Here,the input contains the invalid char:a\n");
    // Only the blank and the comma are skipped silently; any other unknown character throws.
    EXPECT_EQ(error_of([] { PauliTerm t; t.push_back('Q', 0); }),
              "\nError: \t<Code Pos> : PauliOperator PauliOperator\n\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' "
              "'I',and the char ' 'and ',' will ignore.\n\t<Problem>:Here, exist invalid char:Q\n");
}

TEST(PauliTerm, KeysAreCanonicalWhateverTheQubitRange) {
    // An identity pushed far out must not make the same letters a different string.
    PauliTerm wide;
    // Qubit 40 would need a second key word, as one 64-bit word holds 32 qubits, but an identity
    // has code 0 and leaves the key at one word.
    wide.push_back(40, BasePauli(BasePauli::I), 1.0);
    EXPECT_EQ(wide.key().words().size(), 1u);
    EXPECT_TRUE(wide.is_equal_with(PauliTerm()));

    PauliTerm far;
    // Z on qubit 40 lies in the second word, since 40 / 32 = 1. Once it cancels, the zero word at
    // the end must be dropped, or the key would differ from that of a plain X1.
    far.push_back('Z', 40).push_back('X', 1);
    EXPECT_EQ(far.key().words().size(), 2u);
    far.push_back('Z', 40);  // cancels the letter of the second word
    EXPECT_EQ(far.key().words().size(), 1u);
    EXPECT_TRUE(far.is_equal_with(PauliTerm("X1", 1.0)));

    // Letters of qubits 15 and up fill the top bits of a word.
    PauliTerm high("Z31 Y15", 1.0);
    // Each code starts at bit 2·qubit: Z (3) on qubit 31 at bit 62, Y (2) on qubit 15 at bit 30.
    // The shifted constants need to be 64 bits wide.
    EXPECT_EQ(high.key().words()[0], (uint64_t{3} << 62) | (uint64_t{2} << 30));

    KeyType k;
    k.insert(0, 1);
    k.insert(1, 3);
    EXPECT_EQ(k.to_pauli_strs(), (std::vector<std::string>{"1", "3"}));
    // Inserting code 0 still extends the list of digits, which runs from qubit 0 up to the highest
    // inserted one: 34 gives 35 entries.
    k.insert(34, 0);
    EXPECT_EQ(k.to_pauli_strs().size(), 35u);
    EXPECT_EQ(k.to_pauli_strs()[34], "0");
}

TEST(PauliTerm, ProductsAndEquality) {
    PauliTerm x("X0", 2.0);
    PauliTerm z("Z0 Z1", 3.0);
    PauliTerm p = x * z;  // X·Z = -iY on qubit 0
    // The coefficients multiply along with the phase: 2 · 3 · (-i) = -6i.
    EXPECT_TRUE(p.is_equal_with(PauliTerm("Y0 Z1", cd(0, -6))));
    EXPECT_TRUE((x * cd(0, 1)).is_equal_with(PauliTerm("X0", cd(0, 2))));
    PauliTerm self("X0 Y1", 1.0);
    // Argument and target are the same object here, so the product must not read letters that it
    // has already overwritten.
    self.update_by_multiply(self);  // a term times itself is the identity
    EXPECT_TRUE(self.is_equal_with(PauliTerm()));

    // Coefficients are compared with a tolerance, on the real and the imaginary part alike: a
    // difference of 0.00009 still counts as equal, 0.00011 does not.
    EXPECT_TRUE(PauliTerm(cd(1.0, 0)).is_equal_with(PauliTerm(cd(1.00009, 0))));
    EXPECT_FALSE(PauliTerm(cd(1.0, 0)).is_equal_with(PauliTerm(cd(1.00011, 0))));
    EXPECT_FALSE(PauliTerm(cd(0, 1.0)).is_equal_with(PauliTerm(cd(0, 1.00011))));
    EXPECT_FALSE(PauliTerm("X0", 1.0).is_equal_with(PauliTerm("Y0", 1.0)));
}

TEST(PauliTerm, TensorProductsAndPowers) {
    PauliTerm t("X0", 2.0);
    // The exponent counts doublings, not copies: 0 returns the term itself, 1 gives two copies
    // with coefficient 2 · 2 = 4.
    EXPECT_TRUE((t ^ size_t{0}).is_equal_with(t));
    PauliTerm t1 = t ^ size_t{1};
    EXPECT_TRUE(t1.is_equal_with(PauliTerm("X0 X1", 4.0)));
    EXPECT_EQ(t1.get_max_qbit_idx(), 1u);
    PauliTerm t2 = t ^ size_t{2};  // doubles twice: four copies, coefficient 2^4
    EXPECT_TRUE(t2.is_equal_with(PauliTerm("X0 X1 X2 X3", 16.0)));

    PauliTerm a("X1", 2.0), b("Z0", cd(0, 1));
    // X1 spans qubits 0 and 1, so the second factor moves up by two and Z0 lands on qubit 2. The
    // shift follows the highest index, not the number of letters.
    PauliTerm ab = a ^ b;
    EXPECT_TRUE(ab.is_equal_with(PauliTerm("X1 Z2", cd(0, 2))));
    EXPECT_EQ(ab.get_max_qbit_idx(), 2u);

    // The identity (max index 0) shifts the other term by one qubit.
    EXPECT_TRUE((PauliTerm() ^ PauliTerm("X0", 1.0)).is_equal_with(PauliTerm("X1", 1.0)));
    PauliTerm self("Y0", 1.0);
    // The term is read while it is being extended, so the copy has to come from its state before
    // the call.
    self.update_by_tensor(self);
    EXPECT_TRUE(self.is_equal_with(PauliTerm("Y0 Y1", 1.0)));
}

TEST(PauliTerm, MaxIndexAndQubitLists) {
    PauliTerm t("X1", 1.0);
    // Identity qubits are the gaps up to the highest index; X1 leaves qubit 0 as a gap.
    EXPECT_EQ(t.qubits_I(), std::vector<size_t>{0});
    // Setting the current value again is allowed; only a smaller one is refused, and a refused
    // call leaves the range as it was.
    t.set_max_qbit_idx(1);
    t.set_max_qbit_idx(3);
    EXPECT_EQ(t.qubits_I(), (std::vector<size_t>{0, 2, 3}));
    const std::string err = error_of([&] { t.set_max_qbit_idx(2); });
    EXPECT_EQ(err, "\nError: \t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n\t<Requestment>new max_qbit_idx "
                   "must larger than old.\n\t<Problem> Here new max_qbit_idx small than old.\n");
    EXPECT_EQ(t.get_max_qbit_idx(), 3u);
    // The first list holds the identity qubits, the second the lettered ones. A default term still
    // covers qubit 0.
    auto q = PauliTerm().qubits();
    EXPECT_EQ(q.first, std::vector<size_t>{0});
    EXPECT_TRUE(q.second.empty());
    // Letters come out in qubit order, whatever order the text had.
    auto ps = PauliTerm("Z2 X0", 1.0).paulis();
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].qbit(), 0u);
    EXPECT_EQ(ps[0].pauli_char(), 'X');
    EXPECT_EQ(ps[1].pauli_char(), 'Z');
}

TEST(PauliTermText, CoefficientFormat) {
    // Numbers print with six significant digits, so 1234567 is rounded to 1.23457e+06. A negative
    // imaginary part brings its own minus sign, while other values, negative zero included, get a
    // plus in front, which yields "1 + -0j".
    struct Case {
        cd c;
        const char* text;
    } cases[] = {
        {{1, 0}, "1 + 0j"},
        {{0, -2}, "0 -2j"},
        {{1e-7, 0}, "1e-07 + 0j"},
        {{1234567, 0}, "1.23457e+06 + 0j"},
        {{0.5, -0.25}, "0.5 -0.25j"},
        {{1, -0.0}, "1 + -0j"},
        {{0.0001, 123456}, "0.0001 + 123456j"},
        {{-0.0, 1e100}, "-0 + 1e+100j"},
    };
    for (auto const& c : cases) EXPECT_EQ(PauliTerm(c.c).coef_str(""), c.text);
    EXPECT_EQ(PauliTerm(cd(1, 0)).coef_str("coef = "), "coef = 1 + 0j");
}

TEST(PauliTermText, LettersAndDescriptions) {
    PauliTerm t("X0 Z2", 1.0);
    // The first flag chooses between one letter per qubit, filled up with I, and the indexed form.
    // The second flag puts the highest qubit first.
    EXPECT_EQ(t.paulis_str("", true, false), "XIZ");
    EXPECT_EQ(t.paulis_str("", true, true), "ZIX");
    EXPECT_EQ(t.paulis_str("", false, false), "X0 Z2 ");
    EXPECT_EQ(t.paulis_str("", false, true), "Z2 X0 ");
    EXPECT_EQ(t.to_string_with_I(false), "coef = 1 + 0j, order = AB_is_A0_B1,  paulis = XIZ\n");
    EXPECT_EQ(t.to_string_with_I(true), "coef = 1 + 0j, order = AB_is_A1_B0,  paulis = ZIX\n");
    EXPECT_EQ(t.to_string_without_I(false), "coef = 1 + 0j,  paulis = X0 Z2 \n");

    PauliTerm id;
    EXPECT_EQ(id.to_string_with_I(false), "coef = 1 + 0j, order = AB_is_A0_B1,  paulis = I\n");
    EXPECT_EQ(id.to_string_without_I(false), "coef = 1 + 0j,  paulis = \n");
    EXPECT_EQ(id.data_2tuple_complex_coeff().first, "");

    PauliTerm y("Y0", 1.0);
    y.set_max_qbit_idx(3);
    EXPECT_EQ(y.paulis_str("", true, false), "YIII");
    EXPECT_EQ(y.paulis_str("", false, false), "Y0 ");
    PauliTerm x1("X1", 1.0);
    EXPECT_EQ(x1.paulis_str("", true, true), "XI");
    EXPECT_EQ(x1.paulis_str("", true, false), "IX");
}

TEST(PauliTermText, DataTuples) {
    PauliTerm t("Z1 X0", cd(2, 3));
    EXPECT_EQ(t.data_2tuple_complex_coeff(), std::make_pair(std::string("X0 Z1"), cd(2, 3)));
    // The float forms keep the real part only, so 2 + 3i becomes 2.
    EXPECT_EQ(t.data_2tuple_float_coeff(), std::make_pair(std::string("X0 Z1"), 2.0));
    auto [s3, q3, c3] = t.data_3tuple_complex_coeff();
    // The three-part form splits letters and qubits into parallel lists, so the letters carry no
    // index.
    EXPECT_EQ(s3, "XZ");
    EXPECT_EQ(q3, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(c3, cd(2, 3));
    EXPECT_EQ(std::get<2>(t.data_3tuple_float_coeff()), 2.0);
    // The indexed text reads back into the same term.
    EXPECT_TRUE(PauliTerm(t.data_2tuple_complex_coeff().first, t.coef()).is_equal_with(t));
}
