/*
 * Exercises symbolic expressions over the elements of a shared Parameter: how they print,
 * evaluate, differentiate, combine and move to another Parameter. Values flow from the bound array
 * into caches inside the expression when calculate_expression_val runs; calculate_gradient_val
 * then reads those caches and adds its results to the Parameter. Evaluation therefore has to come
 * before differentiation wherever a product is involved. Binding data again clears the gradients
 * but not the caches, and several cases rely on that difference.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/ParamExpression.h"

using namespace Vantrel3;
using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;

namespace {
// Returns the message of a std::runtime_error thrown by f, copied into a string before the
// exception dies. Other exception types pass through and fail the test, and a call that throws
// nothing yields a marker that matches no expected message.
template <class F> std::string runtime_error_text(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}

// Gives the cases one Parameter with two elements, x standing for position 0 and y for position 1.
// Nothing is bound until a case calls bind.
struct TwoParams : ::testing::Test {
    void SetUp() override {
        p = std::make_shared<Parameter>();
        p->set_dims_info({2});
        x = ParamExpression(ParamPlaceholder(p, 0));
        y = ParamExpression(ParamPlaceholder(p, 1));
    }
    void bind(double a, double b) {
        values = {a, b};
        // The Parameter keeps this pointer, so the numbers live in a member that outlasts the
        // call, and they are assigned first because assignment may move the storage. Binding also
        // resets the gradients to zero.
        p->bind_data(values.data());
    }
    std::shared_ptr<Parameter> p;
    ParamExpression x, y;
    std::vector<double> values;
};
} // namespace

TEST_F(TwoParams, Texts) {
    // Sums are parenthesised and keep operand order, products are not parenthesised, and a numeric
    // factor moves to the front. Position 9 lies outside the two elements and prints with no
    // index.
    const struct {
        ParamExpression e;
        const char* text;
    } cases[] = {
        {x + y, "(Param([0])+Param([1]))"},
        {x * y, "Param([0])*Param([1])"},
        {x * 2.0, "2*Param([0])"},
        {x + 2.0, "(Param([0])+2)"},
        {(x + y) * x, "(Param([0])+Param([1]))*Param([0])"},
        {x * (y * x), "Param([0])*Param([1])*Param([0])"},
        {x + (-1.5), "(Param([0])+-1.5)"},
        {x * (2.0 / 3.0), "0.666667*Param([0])"},
        {x * 1e-7, "1e-07*Param([0])"},
        {x + 1234567.0, "(Param([0])+1.23457e+06)"},
        {ParamExpression(2.0) + x, "(2+Param([0]))"},
        {ParamExpression(ParamPlaceholder(p, 9)), "Param([])"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.to_string(), c.text);

    p->set_label_of_element({0}, "theta");
    // x existed before the label was set, so the new name has to come from the shared Parameter.
    EXPECT_EQ((x + y).to_string(), "(theta+Param([1]))");

    auto q = std::make_shared<Parameter>();
    q->set_dims_info({2, 3});
    // With strides {3, 1}, position 5 splits into 5/3 = 1 and remainder 2.
    EXPECT_EQ(ParamExpression(ParamPlaceholder(q, 5)).to_string(), "Param([1,2])");
}

TEST_F(TwoParams, ProductGradientUsesEvaluatedValues) {
    bind(0.3, 0.5);
    ParamExpression e = x * y;
    EXPECT_DOUBLE_EQ(e.calculate_expression_val(), 0.15);
    // Each factor's gradient is the other factor's cached value times the seed, so the evaluation
    // above must come first: x receives 0.5 and y receives 0.3.
    e.calculate_gradient_val(1.0);
    EXPECT_DOUBLE_EQ(p->gradient_at(0), 0.5);
    EXPECT_DOUBLE_EQ(p->gradient_at(1), 0.3);

    // Square: both variable nodes contribute.
    bind(0.3, 0.5);
    ParamExpression sq = x * x;
    sq.calculate_expression_val();
    sq.calculate_gradient_val(1.0);
    EXPECT_DOUBLE_EQ(p->gradient_at(0), 0.6);
}

TEST_F(TwoParams, MixedExpressionMatchesFiniteDifferences) {
    // f = 3*(x + 2)*y*x + (y + 0.5) - chain of every node kind.
    ParamExpression f = ((x + 2.0) * 3.0) * y * x + (y + 0.5);
    const double a = 0.7, b = -1.3;
    auto value_at = [&](double u, double v) {
        bind(u, v);
        return f.calculate_expression_val();
    };
    const double h = 1e-6;
    const double dfa = (value_at(a + h, b) - value_at(a - h, b)) / (2 * h);
    const double dfb = (value_at(a, b + h) - value_at(a, b - h)) / (2 * h);
    // Evaluates at the centre point last, because the probes left the caches at shifted values.
    // The binding inside also clears the gradients.
    const double fa = value_at(a, b);
    EXPECT_NEAR(fa, 3 * (a + 2) * b * a + b + 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(f.get_expression_val(), fa);
    // The seed 2.0 scales every contribution, hence the doubled finite differences below.
    f.calculate_gradient_val(2.0);
    EXPECT_NEAR(p->gradient_at(0), 2 * dfa, 1e-6);
    EXPECT_NEAR(p->gradient_at(1), 2 * dfb, 1e-6);
}

TEST_F(TwoParams, CachesAndCopies) {
    // Never evaluated: products see 0.0, sums and constants are exact.
    bind(0.3, 0.5);
    (x * y).calculate_gradient_val(1.0);
    EXPECT_EQ(p->gradients(), (std::vector<double>{0.0, 0.0}));
    (x + y).calculate_gradient_val(1.0);
    (x * 3.0).calculate_gradient_val(1.0);
    // The sum adds 1 to both elements and the scaled variable adds 3 to the first, giving 1 + 3 =
    // 4 and 1.
    EXPECT_EQ(p->gradients(), (std::vector<double>{4.0, 1.0}));

    ParamExpression e = x * y;
    // Copied before evaluation, this one holds empty caches and later yields zero gradients. The
    // copy taken after evaluation keeps 0.3 and 0.5, so it yields 0.5 for x even though y is bound
    // to 4.0 by then.
    ParamExpression before = e;
    e.calculate_expression_val();
    ParamExpression after = e;
    bind(2.0, 4.0);
    EXPECT_DOUBLE_EQ(e.get_expression_val(), 0.15);  // stale until re-evaluated
    before.calculate_gradient_val(1.0);
    EXPECT_EQ(p->gradients(), (std::vector<double>{0.0, 0.0}));
    after.calculate_gradient_val(1.0);
    EXPECT_DOUBLE_EQ(p->gradient_at(0), 0.5);
    EXPECT_DOUBLE_EQ(e.calculate_expression_val(), 8.0);

    auto unbound = std::make_shared<Parameter>();
    unbound->set_dims_info({2});
    EXPECT_EQ((ParamExpression(ParamPlaceholder(unbound, 1)) + 1.0).calculate_expression_val(), 1.0);
}

TEST_F(TwoParams, PlaceholderIdxAndKinds) {
    EXPECT_EQ(x.placeholder_idx(), 0u);
    const std::string not_var = "ParamExpression::first_placeholder_idx : The ParamExpression object is not a variable";
    const std::string none = "ParamExpression::first_placeholder_idx : The ParamExpression object has no placeholder.";
    EXPECT_EQ(runtime_error_text([&] { (x + 1.0).placeholder_idx(); }), not_var);
    EXPECT_EQ(runtime_error_text([&] { (x * x).placeholder_idx(); }), not_var);
    EXPECT_EQ(runtime_error_text([&] { (x + y).placeholder_idx(); }), none);
    EXPECT_EQ(runtime_error_text([&] { ParamExpression(1.0).placeholder_idx(); }), none);
    EXPECT_TRUE(x.is_variable());
    EXPECT_TRUE(ParamExpression(1.0).is_constant());
    EXPECT_FALSE((x + y).is_variable());
    EXPECT_EQ((x * y + x).variables(), (std::set<size_t>{0, 1}));
}

TEST_F(TwoParams, ParameterRuleOfCombinations) {
    // The left operand's Parameter decides: a constant expression on the right has none and is
    // refused, though the plain number in x + 2.0 is accepted. With the constant on the left, the
    // result takes over the Parameter of x.
    EXPECT_EQ(runtime_error_text([&] { x + ParamExpression(2.0); }), "parameter must same.");
    auto other = std::make_shared<Parameter>();
    other->set_dims_info({2});
    EXPECT_EQ(runtime_error_text([&] { x * ParamExpression(ParamPlaceholder(other, 0)); }), "parameter must same.");
    ParamExpression c = ParamExpression(2.0) + x;
    EXPECT_EQ(c.parameter(), p);
    EXPECT_EQ(x.to_string(), "Param([0])");  // operands unchanged
}

TEST_F(TwoParams, EmptyExpressionIsRefused) {
    ParamExpression empty;
    EXPECT_FALSE(empty.is_constant());
    EXPECT_FALSE(empty.is_variable());
    EXPECT_THROW(x + empty, std::runtime_error);
    EXPECT_THROW(ParamExpression(1.0) * empty, std::runtime_error);
    EXPECT_THROW(empty + x, std::runtime_error);
    EXPECT_THROW(empty + 1.0, std::runtime_error);
    EXPECT_THROW(empty.calculate_expression_val(), std::runtime_error);
    EXPECT_THROW(empty.get_expression_val(), std::runtime_error);
    EXPECT_THROW(empty.calculate_gradient_val(1.0), std::runtime_error);
    EXPECT_THROW(empty.to_string(), std::runtime_error);
    EXPECT_EQ(x.flatten_exps().size(), 1u);
}

TEST_F(TwoParams, SelfCombinationAndDeepSums) {
    ParamExpression e = x + y;
    // The operand is the object being changed, so the append must use its state from before the
    // call: (1 + 2) * (1 + 2) = 9.
    e.append_exps(VQCParamSystem::MULTIPLY, e);
    EXPECT_EQ(e.to_string(), "(Param([0])+Param([1]))*(Param([0])+Param([1]))");
    bind(1.0, 2.0);
    EXPECT_DOUBLE_EQ(e.calculate_expression_val(), 9.0);

    // A long sum evaluates, differentiates and prints without deep recursion.
    ParamExpression sum = x;
    // Even i adds y and odd i adds x, 100000 times each, so with the starting x the gradient of
    // position 0 is 100001.
    for (int i = 0; i < 200000; ++i) sum.append_exps(VQCParamSystem::ADD, (i % 2) ? x : y);
    EXPECT_DOUBLE_EQ(sum.calculate_expression_val(), 1.0 + 100000 * 1.0 + 100000 * 2.0);
    sum.calculate_gradient_val(1.0);
    EXPECT_DOUBLE_EQ(p->gradient_at(0), 100001.0);
    // The first term takes 10 characters, and each further one adds 13: its own 10, a plus sign
    // and a pair of parentheses.
    EXPECT_EQ(sum.to_string().size(), 200000 * 13 + 10u);
}

TEST_F(TwoParams, AnotherObject) {
    auto q = std::make_shared<Parameter>();
    q->set_dims_info({4});
    std::vector<double> qv{0, 0, 0, 7.0};
    bind(0.25, 0.0);
    x.calculate_expression_val();
    // The map sends old position 0 to position 3 of q. A position without an entry, such as that
    // of y below, throws std::out_of_range, while a constant needs no entry.
    ParamExpression moved = x.another_object(q, {{0, 3}});
    EXPECT_EQ(moved.parameter(), q);
    EXPECT_EQ(moved.variables(), (std::set<size_t>{3}));
    EXPECT_EQ(moved.get_expression_val(), 0.25);  // cache travels
    q->bind_data(qv.data());
    EXPECT_EQ(moved.calculate_expression_val(), 7.0);
    EXPECT_THROW((x + y).another_object(q, {{0, 3}}), std::out_of_range);
    ParamExpression c = ParamExpression(1.5).another_object(q, {});
    EXPECT_EQ(c.parameter(), q);
    EXPECT_EQ(c.to_string(), "1.5");
}
