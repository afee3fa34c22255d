/*
 * Checks how an operator stores and merges its terms, the ways to build it, its algebra, its text
 * forms and their reader, the grouping of commuting terms, and the Hamiltonian wrapper around it.
 * listing shows the terms in slot order, so tests that use it pin the layout as well as the
 * values, while operator== pays no heed to slots. The tests rest on shared rules: equal strings
 * merge, a term that sums to zero frees its slot for reuse, and the terms carry the operator's
 * largest qubit index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliOperator.h"
#include "TestSupport.h"

using namespace Vantrel3;
using HamiltonianPauli::PauliTerm;
using cd = std::complex<double>;

namespace {

// The terms as "letters:coef" in slot order, for compact comparisons.
std::vector<std::string> listing(PauliOperator const& op) {
    std::vector<std::string> out;
    // An identity term has no letters, so it shows as a colon and the coefficient, such as ":2 +
    // 0j".
    for (auto const& t : op.terms()) out.push_back(t.data_2tuple_complex_coeff().first + ":" + t.coef_str(""));
    return out;
}

using L = std::vector<std::string>;

} // namespace

TEST(PauliOperator, EqualStringsMergeAndCancelledSlotsAreReused) {
    PauliOperator op;
    op.push_back(PauliTerm("X0", 1.0));
    op.push_back(PauliTerm("X0", -1.0));
    EXPECT_TRUE(op.terms().empty());
    EXPECT_EQ(op.max_qbit_idx(), 0u);

    PauliOperator s;
    // Slots count from 1, so X0, Y0 and Z0 take 1, 2 and 3.
    for (auto t : {"X0", "Y0", "Z0"}) s.push_back(PauliTerm(t, 1.0));
    s.push_back(PauliTerm("X0", -1.0));  // frees slot 1
    s.push_back(PauliTerm("Z0", -1.0));  // frees slot 3
    s.push_back(PauliTerm("X1", 2.0));   // takes slot 3 (freed last)
    s.push_back(PauliTerm("X2", 3.0));   // takes slot 1
    s.push_back(PauliTerm("X3", 4.0));   // fresh slot 4
    EXPECT_EQ(listing(s), (L{"X2:3 + 0j", "Y0:1 + 0j", "X1:2 + 0j", "X3:4 + 0j"}));
    EXPECT_EQ(s.slot_terms().begin()->first, 1u);

    // A zero term changes nothing, not even the qubit range.
    PauliOperator z;
    z.push_back(PauliTerm("X5", 0.0));
    EXPECT_EQ(z.max_qbit_idx(), 0u);
    EXPECT_TRUE(z.terms().empty());
}

TEST(PauliOperator, RaisesEveryTermToTheLargestIndex) {
    PauliOperator op(std::vector<std::string>{"X2"}, std::vector<cd>{1.0});
    // Z7 raises the stored X2 to index 7, and X0, which comes later with a smaller index, is
    // raised as it enters.
    op.push_back(PauliTerm("Z7", 1.0));
    op.push_back(PauliTerm("X0", 1.0));
    EXPECT_EQ(op.max_qbit_idx(), 7u);
    for (auto const& t : op.terms()) EXPECT_EQ(t.get_max_qbit_idx(), 7u);
    // While there are terms the range can't go down from 7 to 6, and the failed call leaves it at
    // 7. The comparison covers the first 60 characters of the message, so its later wording isn't
    // pinned.
    EXPECT_EQ(error_text([&] { op.set_max_qbit_idx(6); }).substr(0, 60),
              std::string("\nError: \t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n").substr(0, 60));
    EXPECT_EQ(op.max_qbit_idx(), 7u);
    op.set_max_qbit_idx(9);
    EXPECT_EQ(op.terms()[0].get_max_qbit_idx(), 9u);
    PauliOperator empty;
    empty.set_max_qbit_idx(4);
    empty.set_max_qbit_idx(2);  // no terms: a lower value is taken
    EXPECT_EQ(empty.max_qbit_idx(), 2u);
}

TEST(PauliOperator, SameLettersAreOneStringWhateverTheKeyLength) {
    // The identity from a scalar, from "I" and from a wide positional string
    // are the same string and merge into one term.
    PauliOperator op(std::string("I"));
    op += cd(2.0, 0.0);
    op.update_by_add(PauliOperator(std::vector<std::string>{std::string(40, 'I')}, std::vector<cd>{cd(1.0, 0.0)}, false));
    // The three coefficients add up to 1 + 2 + 1 = 4. The 40-letter string brings no new term but
    // still widens the operator to index 39.
    ASSERT_EQ(op.terms().size(), 1u);
    EXPECT_EQ(op.terms()[0].coef(), cd(4.0, 0.0));
    EXPECT_EQ(op.max_qbit_idx(), 39u);

    // A letter cancelled on a high qubit leaves a key equal to the short one.
    PauliTerm t("X0 Z40", 1.0);
    // Z times Z is the identity, so what remains is X0 with coefficient 1, which merges with the
    // next X0 into 2.
    t.push_back('Z', 40);
    PauliOperator a(t);
    a.push_back(PauliTerm("X0", 1.0));
    ASSERT_EQ(a.terms().size(), 1u);
    EXPECT_EQ(a.terms()[0].coef(), cd(2.0, 0.0));
    EXPECT_EQ(a.data_dict_complex_coeff().size(), 1u);
}

TEST(PauliOperator, Constructors) {
    EXPECT_EQ(listing(PauliOperator(std::string("Y"))), L{"Y0:1 + 0j"});
    EXPECT_EQ(listing(PauliOperator(std::string("I"))), L{":1 + 0j"});
    // The constructor from one string takes a single capital letter for qubit 0, so "X0" and the
    // empty string fail on length and "x" on its case.
    EXPECT_NE(error_text([] { PauliOperator p(std::string("X0")); }).find("more than a char"), std::string::npos);
    EXPECT_NE(error_text([] { PauliOperator p(std::string("")); }).find("more than a char"), std::string::npos);
    EXPECT_NE(error_text([] { PauliOperator p(std::string("x")); }).find("invalid char:x"), std::string::npos);

    PauliOperator two({"X0 Z1", "Y2"}, {cd(0.5, 0), cd(0, 1)});
    EXPECT_EQ(listing(two), (L{"X0 Z1:0.5 + 0j", "Y2:0 + 1j"}));

    // With a single entry the listing doesn't depend on the iteration order of the map.
    PauliOperator map(std::unordered_map<std::string, cd>{{"Z3", 2.0}});
    EXPECT_EQ(listing(map), L{"Z3:2 + 0j"});
    EXPECT_EQ(map.max_qbit_idx(), 3u);

    PauliOperator pos({"X Z", "XZ"}, {cd(1, 0), cd(2, 0)}, false);
    EXPECT_EQ(listing(pos), (L{"X0 Z2:1 + 0j", "X0 Z1:2 + 0j"}));
    EXPECT_EQ(listing(PauliOperator({"XZ"}, {cd(1, 0)}, true)), L{"Z0 X1:1 + 0j"});
    PauliOperator ii({"II"}, {cd(1, 0)}, false);
    EXPECT_EQ(listing(ii), L{":1 + 0j"});
    EXPECT_EQ(ii.max_qbit_idx(), 1u);
    EXPECT_NE(error_text([] { PauliOperator p({"XQ"}, {cd(1, 0)}, false); }).find("exist invalid char:Q"),
              std::string::npos);

    // "XZ" with qubits 3 and 1 puts X on 3 and Z on 1. "XX" names qubit 0 twice, and X times X
    // leaves the identity.
    PauliOperator tup(std::vector<PauliOperator::PositionalTuple>{{"XZ", {3, 1}, cd(2, 0)}, {"XX", {0, 0}, cd(1, 0)}});
    EXPECT_EQ(listing(tup), (L{"Z1 X3:2 + 0j", ":1 + 0j"}));
    // Letters and qubits pair up one to one; a mismatch is named, either way round.
    EXPECT_EQ(error_text<std::out_of_range>(
                  [] { PauliOperator(std::vector<PauliOperator::PositionalTuple>{{"XZ", {3}, cd(1, 0)}}); }),
              "PauliOperator: the term \"XZ\" has 2 letters but 1 qubits; each letter needs one qubit");
    EXPECT_EQ(error_text<std::out_of_range>(
                  [] { PauliOperator(std::vector<PauliOperator::PositionalTuple>{{"X", {3, 4}, cd(1, 0)}}); }),
              "PauliOperator: the term \"X\" has 1 letters but 2 qubits; each letter needs one qubit");
}

TEST(PauliOperator, ListsOfDifferentLengthsAreRejected) {
    // Both list constructors, with and without the positional flag, are tried with one coefficient
    // too few and with one too many.
    for (bool positional : {false, true}) {
        auto three_two = [&] {
            std::vector<std::string> s{"X0", "Y0", "Z0"};
            std::vector<cd> c{1.0, 2.0};
            if (positional) PauliOperator p(s, c, false);
            else PauliOperator p(s, c);
        };
        auto one_two = [&] {
            std::vector<std::string> s{"X0"};
            std::vector<cd> c{1.0, 2.0};
            if (positional) PauliOperator p(s, c, true);
            else PauliOperator p(s, c);
        };
        EXPECT_NE(error_text(three_two).find("3 Pauli strings were given with 2 coefficients"), std::string::npos);
        EXPECT_NE(error_text(one_two).find("1 Pauli strings were given with 2 coefficients"), std::string::npos);
    }
}

TEST(PauliOperator, QubitsAndEquality) {
    // The first list holds the unused qubits and the second the used ones. An operator without
    // terms still spans qubit 0, which counts as unused.
    auto q = PauliOperator().qubits();
    EXPECT_EQ(q.first, std::vector<size_t>{0});
    EXPECT_TRUE(q.second.empty());
    auto q2 = PauliOperator({"X0", "Z2"}, {cd(1, 0), cd(1, 0)}).qubits();
    EXPECT_EQ(q2.first, std::vector<size_t>{1});
    EXPECT_EQ(q2.second, (std::vector<size_t>{0, 2}));

    PauliOperator a({"X0", "Z1"}, {cd(1, 0), cd(2, 0)});
    PauliOperator b({"Z1", "X0"}, {cd(2, 0.00005), cd(1, 0)});  // other slots, tiny difference
    // A gap of 0.00005 in a coefficient passes as equal and the 0.0002 below doesn't, so the
    // tolerance lies between them.
    EXPECT_TRUE(a == b);
    PauliOperator c({"Z1", "X0"}, {cd(2, 0.0002), cd(1, 0)});
    EXPECT_FALSE(a == c);
    PauliOperator d(b);
    // A different largest index makes two operators unequal even when their strings and
    // coefficients agree.
    d.set_max_qbit_idx(4);
    EXPECT_FALSE(a == d);
    EXPECT_FALSE(a == PauliOperator({"X0"}, {cd(1, 0)}));
}

TEST(PauliOperatorAlgebra, SumsDifferencesAndScalars) {
    PauliOperator a({"X0", "Z1"}, {cd(1, 0), cd(2, 0)});
    PauliOperator b({"X0", "Y1"}, {cd(-1, 0), cd(0, 1)});
    EXPECT_EQ(listing(a + b), (L{"Y1:0 + 1j", "Z1:2 + 0j"}));  // X0 cancels; Y1 takes its slot
    EXPECT_TRUE((a - a).terms().empty());
    PauliTerm t("Y1", 1.5);
    EXPECT_TRUE((a + t) - t == a);
    // Subtracting a scalar adds an identity term with the negated coefficient. Negating 1 + 0i
    // gives an imaginary part of -0, and the text keeps that sign.
    EXPECT_EQ(listing(a - cd(1, 0)), (L{"X0:1 + 0j", "Z1:2 + 0j", ":-1 + -0j"}));
    EXPECT_EQ(listing(a + cd(0, 0)), listing(a));
    EXPECT_EQ(listing(a * cd(0, 2)), (L{"X0:0 + 2j", "Z1:0 + 4j"}));
    EXPECT_TRUE(-a == a * cd(-1, 0));
    EXPECT_TRUE(-a == cd(-1, 0) * a);
    EXPECT_EQ(listing(a / cd(2, 0)), (L{"X0:0.5 + 0j", "Z1:1 + 0j"}));

    PauliOperator self(a);
    // Both sides are the same object, so changes made on the way must not disturb the terms still
    // to be read. The sum doubles the coefficients to 2 and 4, and the subtraction then removes
    // both terms.
    self += self;
    EXPECT_EQ(listing(self), (L{"X0:2 + 0j", "Z1:4 + 0j"}));
    self -= self;
    EXPECT_TRUE(self.terms().empty());

    PauliOperator zeroed(a);
    // Multiplying by zero removes the terms but keeps the largest index at 1.
    zeroed *= cd(0, 0);
    EXPECT_TRUE(zeroed.terms().empty());
    EXPECT_EQ(zeroed.max_qbit_idx(), 1u);
    zeroed.push_back(PauliTerm("Y0", 1.0));  // slots 1 and 2 were freed in order; 2 comes back first
    EXPECT_EQ(zeroed.slot_terms().begin()->first, 2u);
}

TEST(PauliOperatorAlgebra, DivisionByZeroIsRejected) {
    PauliOperator a({"X0"}, {cd(1, 0)});
    const std::string expected =
        "\nError: \t<Code Pos> : PauliOperator::update_by_divide\n\t<Requirement>: Can't divide 0. The scalar must be "
        "no zero.\n\t<Problem>:Here, The scalar equals 0.\n";
    EXPECT_EQ(error_text([&] { a.update_by_divide(cd(0, 0)); }), expected);
    // -0.0 compares equal to 0, so it is refused as well, and operator/ reports the same text as
    // update_by_divide. The operator keeps its value after both failures.
    EXPECT_EQ(error_text([&] { auto r = a / cd(-0.0, 0.0); }), expected);
    EXPECT_EQ(listing(a), L{"X0:1 + 0j"});
    Hamiltonian h(a);
    EXPECT_EQ(error_text([&] { h.update_by_divide(cd(0, 0)); }), expected);
    EXPECT_TRUE(h.paulis() == a);
}

TEST(PauliOperatorAlgebra, ProductsFollowThePauliAlgebra) {
    PauliOperator x(std::string("X")), y(std::string("Y")), z(std::string("Z"));
    // XY = iZ and YX = -iZ, so the order of the factors shows in the sign and the sum of both
    // products is empty.
    EXPECT_EQ(listing(x * y), L{"Z0:0 + 1j"});
    EXPECT_EQ(listing(y * x), L{"Z0:0 -1j"});
    EXPECT_TRUE((x * y + y * x).terms().empty());  // anticommutator vanishes
    // (X + Z)^2 = 2 I: the cross terms cancel.
    PauliOperator s = x + z;
    EXPECT_EQ(listing(s * s), L{":2 + 0j"});
    EXPECT_TRUE((x * PauliOperator()).terms().empty());
    EXPECT_EQ((x * PauliOperator()).max_qbit_idx(), 0u);
    PauliOperator xz = x;
    // The old value stays on the left: XZ = -iY, whereas ZX would give +iY.
    xz *= z;
    EXPECT_EQ(listing(xz), L{"Y0:0 -1j"});
}

TEST(PauliOperatorAlgebra, TensorProductsAndPowers) {
    PauliOperator a({"X0", "Z1"}, {cd(1, 0), cd(2, 0)});
    PauliOperator b({"Y0"}, {cd(0, 1)});
    // The right operand moves up past the two qubits of the left one, so Y0 becomes Y2. The
    // coefficients multiply to 1 * i and 2 * i.
    PauliOperator ab = a ^ b;
    EXPECT_EQ(ab.max_qbit_idx(), 2u);
    EXPECT_EQ(listing(ab), (L{"X0 Y2:0 + 1j", "Z1 Y2:0 + 2j"}));
    // The exponent counts copies, yet 0 gives back the operator itself, just as 1 does.
    EXPECT_TRUE((a ^ size_t{0}) == a);
    EXPECT_TRUE((a ^ size_t{1}) == a);
    PauliOperator a3 = a ^ size_t{3};  // a ^ a ^ a, eight terms on six qubits
    EXPECT_EQ(a3.max_qbit_idx(), 5u);
    EXPECT_EQ(a3.terms().size(), 8u);
    EXPECT_TRUE(a3 == ((a ^ a) ^ a));
    EXPECT_TRUE((a ^ PauliOperator()).terms().empty());
    PauliOperator c(a);
    c ^= size_t{2};
    EXPECT_TRUE(c == (a ^ a));
}

TEST(PauliOperatorAlgebra, PowersPastTheLimitsAreRefusedBeforeWorking) {
    PauliOperator x({"X0"}, {cd(1, 0)});
    PauliOperator wide({"X0", "Z9"}, {cd(1, 0), cd(1, 0)});
    // wide has two terms on ten qubits. Its power 25 would need 2^25 = 33554432 terms, above the
    // limit of 2^24 = 16777216, while 104858 copies would span 1048580 qubits. Such sizes have to
    // be refused from the numbers alone, since building the result first could use up time and
    // memory.
    struct Case {
        std::string what;
        PauliOperator op;
        size_t n;
        std::string error;
    } cases[] = {
        {"a billion", x, 1000000000, "goes beyond the largest supported qubit index"},
        {"the largest size_t", x, SIZE_MAX, "goes beyond the largest supported qubit index"},
        {"width times power past the cap", wide, 104858, "goes beyond the largest supported qubit index"},
        {"too many terms", wide, 25, "would hold more than 16777216 terms"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Working on a copy leaves c.op as the reference that shows a refused power changed
        // nothing.
        PauliOperator op = c.op;
        const std::string text = error_text([&] { op ^= c.n; });
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_TRUE(op == c.op);
    }
    EXPECT_EQ((x ^ size_t{5}).max_qbit_idx(), 4u);
    // An operator without terms stays empty under any number of copies, so even a billion is
    // accepted.
    EXPECT_TRUE((PauliOperator() ^ size_t{1000000000}).terms().empty());

    // A term doubles with each repetition.
    PauliTerm t("X0 Z1", 1.0);
    EXPECT_NE(error_text([&] { t ^ size_t{1000000000}; }).find("beyond the largest supported qubit index"),
              std::string::npos);
    EXPECT_NE(error_text([&] { t ^ size_t{20}; }).find("beyond the largest supported qubit index"), std::string::npos);
    // Two qubits doubled three times make 2 * 2^3 = 16, which puts the largest index at 15. Twenty
    // doublings, as above, would make 2^21 qubits.
    EXPECT_EQ((t ^ size_t{3}).get_max_qbit_idx(), 15u);
}

TEST(PauliOperatorText, PrintableTexts) {
    PauliOperator op({"X0", "Z1"}, {cd(1, 0), cd(0.5, 0)});
    // Identities are written out here and qubit 0 stands on the left, so X0 on two qubits reads
    // 'XI'. The two text forms also use different key names, qbit_totql and qbit_total, and both
    // are pinned exactly.
    EXPECT_EQ(op.to_string_with_I(false), "{ qbit_totql = 2, paulis = [ 'XI', 'IZ', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }");
    EXPECT_EQ(op.to_string_without_I(false),
              "{ qbit_total = 2, pauli_with_coef_s = { 'X0 ':1 + 0j, 'Z1 ':0.5 + 0j, } }");
    PauliOperator wide({"X0", "Z2"}, {cd(1, 0), cd(1, 0)});
    EXPECT_EQ(wide.to_string_with_I(false), "{ qbit_totql = 3, paulis = [ 'XII', 'IIZ', ], coefs = [ 1 + 0j, 1 + 0j, ] }");
    // True turns the letters round and puts qubit 0 on the right, so X0 changes from 'XII' to
    // 'IIX'.
    EXPECT_EQ(wide.to_string_with_I(true), "{ qbit_totql = 3, paulis = [ 'IIX', 'ZII', ], coefs = [ 1 + 0j, 1 + 0j, ] }");
    EXPECT_EQ(PauliOperator().to_string_with_I(false), "{ qbit_totql = 1, paulis = [ ], coefs = [ ] }");
    EXPECT_EQ(PauliOperator().to_string_without_I(false), "{ qbit_total = 1, pauli_with_coef_s = { } }");
    PauliOperator id({"II"}, {cd(2, 0)}, false);
    EXPECT_EQ(id.to_string_without_I(false), "{ qbit_total = 2, pauli_with_coef_s = { '':2 + 0j, } }");
    EXPECT_EQ(Hamiltonian().to_string_with_I(false), "{ qbit_totql = 1, paulis = [ ], coefs = [ ] }");
}

TEST(PauliOperatorText, DictionaryAndTupleForms) {
    PauliOperator op({"X0 Z1", "Y2"}, {cd(0.5, 0), cd(-1, -0.0)});
    // The first flag adds the imaginary parts and the second switches the keys from single to
    // double quotes.
    EXPECT_EQ(op.data_dict_str(false, false), "'X0 Z1':0.500000000000000000,'Y2':-1.000000000000000000");
    // The '+' before the imaginary part is written even when that part has its own sign, as with
    // the -0 here. from_dict_str therefore has to read "+-" as well.
    EXPECT_EQ(op.data_dict_str(true, true),
              "\"X0 Z1\":0.500000000000000000+0.000000000000000000j,\"Y2\":-1.000000000000000000+-0."
              "000000000000000000j");
    EXPECT_EQ(PauliOperator().data_dict_str(true, false), "");

    auto dc = op.data_dict_complex_coeff();
    EXPECT_EQ(dc.size(), 2u);
    EXPECT_EQ(dc.at("Y2"), cd(-1, 0));
    EXPECT_EQ(op.data_dict_float_coeff().at("X0 Z1"), 0.5);
    auto t3 = op.data_3tuple_list_complex_coeff();
    ASSERT_EQ(t3.size(), 2u);
    EXPECT_EQ(std::get<0>(t3[0]), "XZ");
    EXPECT_EQ(std::get<1>(t3[1]), std::vector<size_t>{2});
    EXPECT_EQ(std::get<2>(op.data_3tuple_list_float_coeff()[1]), -1.0);

    PauliOperator y({"Y1"}, {cd(1, 0)});
    y.set_max_qbit_idx(2);
    auto old = y.vantrel2_QHamiltonian();
    ASSERT_EQ(old.size(), 1u);
    // This form has an entry for each qubit up to the largest index, with 'I' where the term has
    // no letter.
    EXPECT_EQ(old[0].first, (std::map<size_t, char>{{0, 'I'}, {1, 'Y'}, {2, 'I'}}));
    EXPECT_EQ(Hamiltonian(y).vantrel2_QHamiltonian(), old);
}

TEST(PauliOperatorText, DictionaryTextReadsBack) {
    PauliOperator op({"X0 Z1", "Y2", ""}, {cd(0.5, -2), cd(-1, 0.25), cd(3, 0)});
    for (bool complex_coef : {true, false}) {
        for (bool dq : {true, false}) {
            PauliOperator back = PauliOperator::from_dict_str(op.data_dict_str(complex_coef, dq));
            // Without the complex flag the text holds the real parts alone, so reading it back
            // gives 0.5 for 0.5 - 2i and -1 for -1 + 0.25i.
            auto want = complex_coef ? listing(op) : L{"X0 Z1:0.5 + 0j", "Y2:-1 + 0j", ":3 + 0j"};
            EXPECT_EQ(listing(back), want) << complex_coef << dq;
        }
    }
    // Blank text gives an empty operator, blanks may surround the separators, and a comma may
    // follow the last entry. A value may be real, imaginary or both, and exponents are allowed.
    struct Case {
        const char* text;
        L terms;
    } cases[] = {
        {"", {}},
        {"  ", {}},
        {"'X0':1", {"X0:1 + 0j"}},
        {"'X0':1 ,'Z1':2", {"X0:1 + 0j", "Z1:2 + 0j"}},
        {"'X0': 1, 'Z1': 2,", {"X0:1 + 0j", "Z1:2 + 0j"}},
        {"\"Y1\" : -2.5e-1", {"Y1:-0.25 + 0j"}},
        {"'Z0':2j", {"Z0:0 + 2j"}},
        {"'Z0':1-2j", {"Z0:1 -2j"}},
        {"'Z0':1e5+1e-3j\n", {"Z0:100000 + 0.001j"}},
    };
    for (auto const& c : cases) EXPECT_EQ(listing(PauliOperator::from_dict_str(c.text)), c.terms) << c.text;
}

TEST(PauliOperatorText, MalformedDictionaryTextIsReported) {
    // Positions count from 0 over the whole text. In 'X0':1+2 the quoted key fills places 0 to 3,
    // the colon is at 4 and the value runs from 5 to 7, so the missing j is reported at 8.
    struct Case {
        const char* text;
        const char* where;
    } cases[] = {
        {"{'X0':1}", "position 0: expected a quoted key"},
        {"'X0':abc,'Z1':2", "position 5: the value is not a number"},
        {"'X0':1e999", "position 5: the value is out of the range of double"},
        {"'X0'1", "position 4: expected ':'"},
        {"'X0", "position 0: the key has no closing quote"},
        {"'X0':", "position 5: the value is missing"},
        {"'X0':1 'Z1':2", "position 7: expected ','"},
        {"'X0':1+2", "position 8: expected 'j'"},
        {"'X0':1x", "position 6: the value is not a number"},
        {"'X0':1jk", "position 7: unexpected character"},
    };
    for (auto const& c : cases) {
        const std::string err = error_text([&] { PauliOperator::from_dict_str(c.text); });
        EXPECT_NE(err.find("PauliOperator::from_dict_str: malformed dictionary text at"), std::string::npos) << c.text;
        EXPECT_NE(err.find(c.where), std::string::npos) << c.text << " -> " << err;
    }
    // A key that the term reader rejects reports the reader's error.
    EXPECT_NE(error_text([] { PauliOperator::from_dict_str("'XY':1"); }).find("qbit idx"), std::string::npos);
}

TEST(PauliGrouping, NoncommutationGraph) {
    // The lower-case x in "xZ" clashes with nothing. With a capital X the pair would clash on its
    // first letter and have an edge in both graphs.
    struct Case {
        std::vector<std::string> strings;
        // An edge joins two strings that don't commute. XX and YY differ on two qubits, and the
        // two sign changes cancel, so the general graph has no edge. The qubit-wise graph has one,
        // since a single clash is enough there.
        std::vector<std::pair<int, int>> general, qubit_wise;
    } cases[] = {
        {{"XX", "YY"}, {}, {{0, 1}}},
        {{"XI", "ZI"}, {{0, 1}}, {{0, 1}}},
        {{"XI", "IZ"}, {}, {}},
        {{"xZ", "ZZ"}, {}, {}},
        {{"XZY", "ZZZ", "YXI"}, {}, {{0, 1}, {0, 2}, {1, 2}}},
        {{"XZY", "ZZZ", "YII"}, {{0, 2}, {1, 2}}, {{0, 1}, {0, 2}, {1, 2}}},
        {{}, {}, {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(noncommutation_graph(c.strings, false), c.general);
        EXPECT_EQ(noncommutation_graph(c.strings, true), c.qubit_wise);
    }
    // Wider than one mask word: anticommuting letters at positions 0 and 100.
    std::string a(130, 'I'), b(130, 'I');
    a[0] = 'X';
    b[0] = 'Z';
    a[100] = 'Y';
    b[100] = 'X';
    std::vector<std::string> wide{a, b};
    // The two clashes lie far apart but must be counted together: two is even, so the strings
    // commute. Missing either one would make the count odd and produce an edge.
    EXPECT_TRUE(noncommutation_graph(wide, false).empty());
    EXPECT_EQ(noncommutation_graph(wide, true).size(), 1u);
    // Strings are compared place by place, so they must have equal lengths.
    std::vector<std::string> short_one{"XX", "X"};
    EXPECT_THROW(noncommutation_graph(short_one, true), std::runtime_error);
}

TEST(PauliGrouping, GreedyColouring) {
    std::vector<std::pair<int, int>> edges{{0, 1}, {0, 2}, {1, 2}, {2, 3}};
    std::vector<int> nodes{0, 1, 2, 3};
    // The colours fit a walk by falling number of edges. Node 2 has three and takes colour 0, node
    // 0 takes 1, node 1 touches both and takes 2, and node 3 touches node 2 alone and takes 1.
    EXPECT_EQ(graph_greedy_color(edges, nodes), (std::map<int, int>{{0, 1}, {1, 2}, {2, 0}, {3, 1}}));
    std::vector<std::pair<int, int>> none;
    std::vector<int> three{0, 1, 2};
    EXPECT_EQ(graph_greedy_color(none, three), (std::map<int, int>{{0, 0}, {1, 0}, {2, 0}}));
    // Node 5 isn't in the node list, so the edge is refused.
    std::vector<std::pair<int, int>> bad{{0, 5}};
    EXPECT_THROW(graph_greedy_color(bad, three), std::runtime_error);
}

TEST(PauliGrouping, GroupsCommuteAndKeepEveryTerm) {
    PauliOperator op({"X0 X1", "Y0 Y1", "Z0 Z1", "Z0", "X1", "Y2"},
                     {cd(1, 0), cd(2, 0), cd(3, 0), cd(4, 0), cd(5, 0), cd(0, 6)});
    for (bool qw : {false, true}) {
        // Two things must hold at once: the terms inside a group commute in the chosen sense, and
        // the groups add up to the original operator, so no term is lost or repeated.
        auto groups = op.group_commuting(qw);
        PauliOperator sum;
        for (auto const& g : groups) {
            EXPECT_EQ(g.max_qbit_idx(), op.max_qbit_idx());
            std::vector<std::string> strings;
            // Identities are written out to give the strings equal length, which
            // noncommutation_graph demands.
            for (auto const& t : g.terms()) strings.push_back(t.paulis_str("", true, false));
            EXPECT_TRUE(noncommutation_graph(strings, qw).empty());
            sum += g;
        }
        EXPECT_TRUE(sum == op) << qw;
        // X0 X1, Y0 Y1 and Z0 Z1 clash with one another on a qubit, so the qubit-wise split needs
        // three groups at least. In the general sense those three commute, but Z0 and X0 X1 don't,
        // so two is the lower bound.
        EXPECT_GE(groups.size(), qw ? 3u : 2u);
    }
    PauliOperator single({"X0", "X1"}, {cd(1, 0), cd(2, 0)});
    auto one = single.group_commuting(true);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0] == single);
    EXPECT_TRUE(PauliOperator().group_commuting(false).empty());
}

TEST(HamiltonianTest, ForwardsToItsOperator) {
    Hamiltonian h({"X0", "Z1"}, {cd(1, 0), cd(2, 0)});
    EXPECT_TRUE(-h == h * cd(-1, 0));
    EXPECT_TRUE(-h == cd(-1, 0) * h);
    EXPECT_TRUE((h - h).paulis().terms().empty());
    Hamiltonian g(std::string("Y"));
    // (X0 + 2 Z1) * Y0 = i Z0 + 2 Y0 Z1, since XY = iZ and Z1 acts on another qubit than Y0.
    EXPECT_EQ(listing((h * g).paulis()), (L{"Z0:0 + 1j", "Y0 Z1:2 + 0j"}));
    EXPECT_EQ(listing((h + cd(1, 0)).paulis()).back(), ":1 + 0j");
    EXPECT_EQ((h ^ g).paulis().max_qbit_idx(), 2u);
    EXPECT_EQ((h ^ size_t{2}).paulis().terms().size(), 4u);
    Hamiltonian acc;
    acc += h;
    acc *= cd(2, 0);
    acc -= h;
    EXPECT_TRUE(acc == h);
    // Dividing by 0.5 doubles h and the chained call takes one h away. The comparison below holds
    // only if update_by_divide returns a reference to acc, since a copy would leave 2h in it.
    acc.update_by_divide(cd(0.5, 0)).update_by_sub(h);
    EXPECT_TRUE(acc == h);

    PauliOperator op({"X3"}, {cd(1, 0)});
    Hamiltonian wrapped(op);
    EXPECT_TRUE(wrapped.paulis() == op);
    wrapped += cd(1, 0);
    EXPECT_EQ(op.terms().size(), 1u);  // the operator it was built from is untouched
    EXPECT_EQ(Hamiltonian(std::vector<PauliOperator::PositionalTuple>{{"Z", {4}, cd(1, 0)}}).paulis().max_qbit_idx(),
              4u);
}
