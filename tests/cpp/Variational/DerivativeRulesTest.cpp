/*
 * Pins down the symbolic derivatives of variational gates and circuits, where a derivative is a
 * list of terms, each a complex coefficient and a circuit template. gradient_lookup gives the
 * terms of one gate, derive_circuit combines them over a template, and itertools_product forms the
 * combinations of several lists. All three append to the caller's list, so the tests either start
 * with entries that must survive or clear the list between calls. Templates are compared through
 * their printed text, which also fixes the gate order.
 */
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/DerivativeRules.h"

using namespace Vantrel3;
using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;
using cd = std::complex<double>;

namespace {
// Returns a marker text when nothing is thrown, so the comparison fails with a readable message.
// Exceptions not derived from std::runtime_error pass through.
template <class F> std::string runtime_error_text(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}

// SetUp runs before every test, giving it a fresh two-entry parameter; a and b stand for its
// entries 0 and 1 and print as Param([0]) and Param([1]).
struct Rules : ::testing::Test {
    void SetUp() override {
        p = std::make_shared<Parameter>();
        p->set_dims_info({2});
        a = ParamExpression(ParamPlaceholder(p, 0));
        b = ParamExpression(ParamPlaceholder(p, 1));
    }
    std::shared_ptr<Parameter> p;
    ParamExpression a, b;
};
} // namespace

// The derivative of exp(-i*t*X/2) is -i/2 times X after the rotation, hence one term. A controlled
// rotation changes only where the control is 1, and that projector is (I - Z)/2, hence two terms
// with an uncontrolled rotation. With control 1, Z gives -1 and the sum is -0.25i - 0.25i = -0.5i;
// with control 0 it is -0.25i + 0.25i = 0.
TEST_F(Rules, RotationTerms) {
    const struct {
        VariationalQuantumGate gate;
        std::vector<cd> coefs;
        std::vector<std::string> texts;
    } cases[] = {
        {RX(3, a), {cd(0, -0.5)}, {"RX q[3],(Param([0]))\nX q[3]\n"}},
        {RY(0, a), {cd(0, -0.5)}, {"RY q[0],(Param([0]))\nY q[0]\n"}},
        {RZ(1, b), {cd(0, -0.5)}, {"RZ q[1],(Param([1]))\nZ q[1]\n"}},
        {CRX(0, 1, a), {cd(0, -0.25), cd(0, 0.25)}, {"RX q[1],(Param([0]))\nX q[1]\n", "Z q[0]\nRX q[1],(Param([0]))\nX q[1]\n"}},
        {CRY(2, 0, a), {cd(0, -0.25), cd(0, 0.25)}, {"RY q[0],(Param([0]))\nY q[0]\n", "Z q[2]\nRY q[0],(Param([0]))\nY q[0]\n"}},
        {CRZ(0, 1, a), {cd(0, -0.25), cd(0, 0.25)}, {"RZ q[1],(Param([0]))\nZ q[1]\n", "Z q[0]\nRZ q[1],(Param([0]))\nZ q[1]\n"}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.gate.to_string(8));
        std::vector<DerivativeTerm> terms(1);  // entries already there stay in front
        gradient_lookup(c.gate, terms);
        ASSERT_EQ(terms.size(), c.coefs.size() + 1);
        for (size_t i = 0; i < c.coefs.size(); ++i) {
            EXPECT_EQ(terms[i + 1].first, c.coefs[i]);
            EXPECT_EQ(terms[i + 1].second.to_string(), c.texts[i]);
        }
    }
}

// A daggered rotation turns by the negated angle, so each coefficient changes sign. The dagger
// wraps the rotation alone; the Pauli follows outside it.
TEST_F(Rules, DaggeredRotationFlipsTheSign) {
    VariationalQuantumGate g = RY(0, a);
    g.dagger_in_place();
    std::vector<DerivativeTerm> terms;
    gradient_lookup(g, terms);
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].first, cd(0, 0.5));
    EXPECT_EQ(terms[0].second.to_string(), "DAGGER\nRY q[0],(Param([0]))\nENDDAGGER\nY q[0]\n");

    VariationalQuantumGate c = CRZ(0, 1, a);
    c.dagger_in_place();
    terms.clear();
    gradient_lookup(c, terms);
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].first, cd(0, 0.25));
    EXPECT_EQ(terms[1].first, cd(0, -0.25));
}

TEST_F(Rules, Refusals) {
    const std::string head = "Cannot implement gradient for GateType:";
    const struct {
        VariationalQuantumGate gate;
        // Ending of the message. In the last row it is RY, the kind of the wrapped gate, although
        // the type passed beside it is CRY.
        std::string name;
    } refused[] = {
        {CP(0, 1, a), "CP"}, {U1(0, a), "U1"}, {RZZ(0, 1, a), "RZZ"}, {U3(0, a, 0.1, 0.2), "U3"},
        // A rotation that merely carries a control is not the uncontrolled rotation.
        {VariationalQuantumGate(RX(1, 0.0).add_control(0), {a}, GateType::RX), "RX"},
        {VariationalQuantumGate(RZ(2, 0.0).add_control(0).add_control(1), {a}, GateType::RZ), "RZ"},
        {VariationalQuantumGate(RY(2, 0.0).add_control(0).add_control(1), {a}, GateType::CRY), "RY"},
    };
    for (auto c : refused) {
        // Two entries are there beforehand so that a refusal can be seen to add and remove
        // nothing.
        std::vector<DerivativeTerm> terms(2);
        EXPECT_EQ(runtime_error_text([&] { gradient_lookup(c.gate, terms); }), head + c.name);
        EXPECT_EQ(terms.size(), 2u);
    }
    // A type value cast from a bare integer fails with std::out_of_range, not with the refusal
    // message above.
    VariationalQuantumGate unnamed(X(0), {a}, static_cast<GateType>(41));
    std::vector<DerivativeTerm> terms;
    EXPECT_THROW(gradient_lookup(unnamed, terms), std::out_of_range);
    // The first parameter here is a plain number, so asking the variant for an expression throws.
    VariationalQuantumGate number_first(RX(0, 0.0), {0.5}, GateType::RX);
    EXPECT_THROW(gradient_lookup(number_first, terms), std::bad_variant_access);
    VariationalQuantumGate fixed(RX(0, 0.5));
    gradient_lookup(fixed, terms);
    // Covers the two throwing calls as well: the list has not been cleared since it was made.
    EXPECT_TRUE(terms.empty());
}

// Fixed gates stay in place in the terms, and the Pauli comes right after its own rotation. With
// two parametrised gates both are differentiated at once and the coefficients multiply:
// (-0.5i)(-0.25i) = -0.125 and (-0.5i)(0.25i) = 0.125.
TEST_F(Rules, TemplateDerivatives) {
    AnsatzerTemplate one;
    one.append(H(0));
    one.append(RY(0, a));
    one.append(CNOT(0, 1));
    std::vector<DerivativeTerm> terms;
    derive_circuit(one, terms);
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].first, cd(0, -0.5));
    EXPECT_EQ(terms[0].second.to_string(), "H q[0]\nRY q[0],(Param([0]))\nY q[0]\nCNOT q[0],q[1]\n");

    AnsatzerTemplate two;
    two.append(RX(0, a));
    two.append(CRY(0, 1, b));
    terms.clear();
    derive_circuit(two, terms);
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0].first, cd(-0.125, 0));
    EXPECT_EQ(terms[1].first, cd(0.125, 0));
    EXPECT_EQ(terms[1].second.to_string(),
              "RX q[0],(Param([0]))\nX q[0]\nZ q[0]\nRY q[1],(Param([1]))\nY q[1]\n");

    AnsatzerTemplate fixed;
    fixed.append(H(0));
    derive_circuit(fixed, terms);
    // A template without parameters has a zero derivative and adds no term, so the two from before
    // remain.
    EXPECT_EQ(terms.size(), 2u);
}

// The last list varies fastest. Lists of 2, 1 and 2 terms give 4 combinations, which follow the
// entry already in results, so 5 in all. The coefficients serve as tags to show which term was
// picked.
TEST(Itertools, ProductOrder) {
    using V = std::vector<std::vector<DerivativeTerm>>;
    auto term = [](double c) { return DerivativeTerm(cd(c, 0), AnsatzerTemplate()); };
    V lists{{term(1), term(2)}, {term(3)}, {term(4), term(5)}};
    V results(1);
    itertools_product(lists, results);
    ASSERT_EQ(results.size(), 5u);
    const double expect[4][3] = {{1, 3, 4}, {1, 3, 5}, {2, 3, 4}, {2, 3, 5}};
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(results[i + 1][j].first.real(), expect[i][j]);
    V none;
    // No lists at all yields no combination, not a single empty one, and one empty list anywhere
    // also yields none.
    itertools_product(V{}, none);
    itertools_product(V{{}, {term(1)}}, none);
    itertools_product(V{{term(1)}, {}}, none);
    EXPECT_TRUE(none.empty());
}
