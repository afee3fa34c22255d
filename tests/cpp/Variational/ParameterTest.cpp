/*
 * Covers the array that expressions and gates refer to: its shape and strides, labels for
 * dimensions and elements, the bound values, and the accumulated gradients and expectation value.
 * A shape has to be set before data can be bound, and each successful binding restarts the
 * accumulators from zero. Much of the checking concerns failure: a refused shape, label or binding
 * must leave the earlier state readable. The bound values stay in the caller's array, reached
 * through a pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/Parameter.h"

using namespace Vantrel3;

namespace {
// Catches only std::runtime_error and hands back its message as a string; an exception of another
// type escapes and fails the test. The marker returned when nothing is thrown cannot equal an
// expected message.
template <class F> std::string runtime_error_text(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}
} // namespace

TEST(Parameter, ShapeStridesAndPositions) {
    Parameter p;
    p.set_dims_info({2, 3, 4});
    EXPECT_EQ(p.size(), 24u);
    EXPECT_EQ(p.dims_total(), 3u);
    EXPECT_EQ(p.shape().strides(), (std::vector<size_t>{12, 4, 1}));
    // 1*12 + 2*4 + 3*1 = 23, the last position. Nd_idx reverses this and answers 24, one past the
    // end, with an empty index instead of an exception.
    EXPECT_EQ(p.pos_at(std::vector<size_t>{1, 2, 3}), 23u);
    EXPECT_EQ(p.Nd_idx(23), (std::vector<size_t>{1, 2, 3}));
    EXPECT_TRUE(p.Nd_idx(24).empty());
    EXPECT_EQ(p.gradients().size(), 24u);
}

TEST(Parameter, MultiIndexRules) {
    Parameter p;
    p.set_dims_info({2, 3});
    EXPECT_EQ(p.pos_at(std::vector<size_t>{0, 5}), 5u);  // may pass its own dimension
    EXPECT_EQ(p.pos_at(std::vector<size_t>{1}), 3u);     // missing trailing indices are 0
    EXPECT_EQ(p.pos_at(std::vector<size_t>{}), 0u);
    EXPECT_THROW(p.pos_at(std::vector<size_t>{2, 0}), IndexOutOfBoundsException);
    EXPECT_THROW(p.pos_at(std::vector<size_t>{0, 0, 0}), std::out_of_range);
    // Index arithmetic that would wrap around is refused, not folded back in range.
    const size_t huge = std::numeric_limits<size_t>::max() / 3 + 1;
    // Multiplied by the stride 3, huge would wrap around to 2, which looks like a valid position
    // among the six.
    EXPECT_THROW(p.pos_at(std::vector<size_t>{huge, 0}), IndexOutOfBoundsException);
    EXPECT_THROW(p.pos_at(std::vector<size_t>{0, std::numeric_limits<size_t>::max()}), IndexOutOfBoundsException);

    Parameter empty;
    // The empty index normally means position 0, but an array without a shape has no position 0.
    EXPECT_THROW(empty.pos_at(std::vector<size_t>{}), IndexOutOfBoundsException);
    EXPECT_STREQ(IndexOutOfBoundsException().what(), "std::exception");
}

TEST(Parameter, SizeRulesAndFailedShapeLeavesArrayUnchanged) {
    struct Case {
        std::vector<size_t> dims;
        bool ok;
        size_t total;
    };
    const size_t two32 = size_t(1) << 32;
    // A zero is allowed only as the last dimension. 2^32 * 2^32 would wrap to 0 in 64 bits, and
    // 2^32 * (2^32 - 1) is refused too although that product still fits.
    const Case cases[] = {
        {{0}, true, 0},          {{3, 0}, true, 0},        {{0, 3}, false, 0},
        {{3, 0, 2}, false, 0},   {{two32, two32}, false, 0}, {{two32, two32 - 1}, false, 0},
        {{two32 - 1, 4}, true, (two32 - 1) * 4},
    };
    for (const auto& c : cases) {
        Parameter p;
        // Sets labels, a binding and a gradient first, so that a refused shape would show if it
        // had disturbed any of them.
        p.set_dims_info({2, 2}, {"a", "b"});
        std::vector<double> values{1, 2, 3, 4};
        p.bind_data(values.data());
        p.collect_gradient(3, 1.5);
        if (!c.ok) {
            EXPECT_EQ(runtime_error_text([&] { p.set_dims_info(c.dims); }), "NdArrayBase : failed to set dim_size_s\n");
            EXPECT_EQ(p.size(), 4u);
            EXPECT_EQ(p.dims(), (std::vector<size_t>{2, 2}));
            EXPECT_EQ(p.shape().strides(), (std::vector<size_t>{2, 1}));
            EXPECT_EQ(p.gradient_at(3), 1.5);
            EXPECT_EQ(p.label_of_dim(1), "b");
            EXPECT_EQ(p.val_at(2), 3.0);
        } else if (c.total < (size_t(1) << 24)) {
            // Only small totals are really set, since the gradients take one double per element.
            // The row with 2^34 - 4 elements would need about 128 GiB and is passed over.
            p.set_dims_info(c.dims);
            EXPECT_EQ(p.size(), c.total);
            EXPECT_EQ(p.gradients().size(), c.total);
        }
    }
}

TEST(Parameter, HugeShapeThatCannotBeAllocatedLeavesArrayUnchanged) {
    Parameter p;
    p.set_dims_info({3});
    p.collect_gradient(2, 7.0);
    // 2^60 elements can be counted in 64 bits, but as doubles they need 2^63 bytes. The type of
    // exception is left open; what matters is that size and gradients survive.
    EXPECT_ANY_THROW(p.set_dims_info({size_t(1) << 40, 1 << 20}));
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(p.gradients().size(), 3u);
    EXPECT_EQ(p.gradient_at(2), 7.0);
}

TEST(Parameter, ReshapeKeepsAccumulatorsAndLabels) {
    Parameter p;
    p.set_dims_info({2, 3}, {"a", "b"});
    p.collect_gradient(1, 2.5);
    // Shrinking from six elements to four keeps accumulators by flat position, so 2.5 stays at
    // position 1.
    p.set_dims_info({4});
    EXPECT_EQ(p.gradients(), (std::vector<double>{0, 2.5, 0, 0}));
    EXPECT_EQ(p.label_of_dim(0), "a");
    EXPECT_EQ(p.dim_size_of("a"), 4u);
    // The label b is still known but points at dimension 1, which has gone, hence
    // std::out_of_range. An unknown label gives a std::runtime_error instead.
    EXPECT_THROW(p.dim_size_of("b"), std::out_of_range);
    EXPECT_EQ(runtime_error_text([&] { p.label_of_dim(1); }), "Parameter: Error dim out range");
    EXPECT_EQ(runtime_error_text([&] { p.dim_size_of(size_t(1)); }), "Parameter: Error dim out range");
    EXPECT_EQ(runtime_error_text([&] { p.dim_size_of("zz"); }), "Parameter: no dim_label(zz)");
}

TEST(Parameter, LabelledShapeErrors) {
    Parameter p;
    p.set_dims_info({3});
    EXPECT_EQ(runtime_error_text([&] { p.set_dims_info({2, 2}, {"x", "x"}); }),
              "Parameter: Error, set_dims_info, can't use same labels");
    // Passing an empty label list is not the same as passing none: one dimension against zero
    // labels is a mismatch.
    EXPECT_EQ(runtime_error_text([&] { p.set_dims_info({2}, {}); }),
              "Parameter: Error, set_dims_info, dim_size_s.size() should be same with dim_label_s.size()");
    EXPECT_EQ(p.dims(), (std::vector<size_t>{3}));
}

TEST(Parameter, ElementLabels) {
    Parameter p;
    p.set_dims_info({2, 3});
    // Looks up the position and attaches the label in one call, so repeating it fails even for the
    // same element.
    EXPECT_EQ(p.pos_at({0, 1}, "w"), 1u);
    EXPECT_EQ(runtime_error_text([&] { p.pos_at({0, 1}, "w"); }),
              "Can't set same label to different data element of the parameter");
    EXPECT_EQ(p.pos_at(std::string("w")), 1u);
    EXPECT_EQ(p.label_of_element_at(1), "w");
    EXPECT_EQ(p.label_of_element_at(2), "");

    p.set_label_of_element({0}, "a");
    // The newer label becomes the one reported for the element, while the older one still finds
    // it.
    p.set_label_of_element({0}, "b");
    EXPECT_EQ(p.label_of_element_at(0), "b");
    EXPECT_EQ(p.pos_at(std::string("a")), 0u);
    EXPECT_EQ(p.pos_at(std::string("b")), 0u);
    EXPECT_EQ(runtime_error_text([&] { p.pos_at(std::string("nope")); }),
              "Parameter: Error, pos_at, no element with label(nope)");
    // 5*3 + 0 = 15 is outside the six elements, and the label must not be stored when the index
    // fails.
    EXPECT_THROW(p.pos_at({5, 0}, "far"), IndexOutOfBoundsException);
    EXPECT_THROW(p.pos_at(std::string("far")), std::runtime_error);  // nothing recorded
}

TEST(Parameter, BindingLifecycle) {
    Parameter p;
    // The missing shape is reported ahead of the null pointer. Once a shape exists, null gives the
    // other message further down.
    EXPECT_EQ(runtime_error_text([&] { p.bind_data(nullptr); }), "NdArray: Before bind data,should set dims first");
    // Without a shape this read throws, whereas a shaped but unbound array reads as 0.0.
    EXPECT_EQ(runtime_error_text([&] { p.val_at(0); }), "NdArray: No data is bound");

    Parameter q;
    q.set_dims_info({3});
    EXPECT_EQ(q.val_at(1), 0.0);  // not bound yet
    std::vector<double> v{0.1, 0.2, 0.3};
    q.bind_data(v.data());
    EXPECT_EQ(q.val_at(2), 0.3);
    q.collect_gradient(0, 1.0);
    q.collect_expectation_val(0.5);
    q.collect_expectation_val(0.25);
    EXPECT_EQ(q.expectation_val(), 0.75);
    q.bind_data(v.data());  // every binding starts from zero
    EXPECT_EQ(q.gradient_at(0), 0.0);
    EXPECT_EQ(q.expectation_val(), 0.0);

    q.set_dims_info({3}, {"d"});  // labelled shape clears the binding
    EXPECT_EQ(q.val_at(2), 0.0);
    q.bind_data(v.data());
    EXPECT_EQ(runtime_error_text([&] { q.bind_data(nullptr); }), "NdArray: No data to bind");
    EXPECT_EQ(q.val_at(2), 0.3);  // the earlier pointer stays after a failed binding

    q.collect_gradient(1, 4.0);
    q.unbind_data();
    EXPECT_FALSE(q.is_bound());
    EXPECT_EQ(q.val_at(2), 0.0);
    EXPECT_EQ(q.gradient_at(1), 4.0);  // results survive the unbinding
}

TEST(Parameter, PositionsAreRangeChecked) {
    Parameter p;
    p.set_dims_info({2});
    std::vector<double> v{1.0, 2.0};
    p.bind_data(v.data());
    EXPECT_THROW(p.val_at(2), std::runtime_error);
    EXPECT_THROW(p.gradient_at(2), std::runtime_error);
    EXPECT_THROW(p.collect_gradient(2, 1.0), std::runtime_error);
    EXPECT_THROW(p.set_gradient_zero(7), std::runtime_error);
    p.collect_gradient(1, 3.0);
    p.set_gradient_zero(1);
    EXPECT_EQ(p.gradient_at(1), 0.0);
    // A position taken before the array shrank is refused afterwards.
    p.set_dims_info({1});
    // v still holds two numbers, so the check has to use the current size of the array.
    EXPECT_THROW(p.val_at(1), std::runtime_error);
}
