/*
 * Pins down the exact text and the index rules of gradient results. The cases build a ResGradients
 * from a flat vector of doubles and an NdArrayBase shape, then compare printed forms, reads by
 * multi-index or position, and the ResN lists that hold such results. The strides of the shape
 * link flat positions to indices in both directions, so the final case also fixes which dimension
 * lists a shape accepts.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/GradientResult.h"

using namespace Vantrel3;
using namespace Vantrel3::AnsatzerResult;

namespace {
NdArrayBase shape_of(std::vector<size_t> dims) {
    NdArrayBase s;
    s.set_dim_info(dims);
    return s;
}
} // namespace

TEST(GradientResult, Texts) {
    ResGradients flat({0.5, -0.25}, shape_of({1}));
    EXPECT_EQ(flat.to_string(true), "{gradient(double):{Parameter.at([0]):0.5,Parameter.at([1]):-0.25}}");
    EXPECT_EQ(flat.to_string(false), "{Parameter.at([0]):0.5,Parameter.at([1]):-0.25}");

    ResGradients square({1, 2, 3, 4}, shape_of({2, 2}));
    EXPECT_EQ(square.to_string(false),
              "{Parameter.at([0,0]):1,Parameter.at([0,1]):2,Parameter.at([1,0]):3,Parameter.at([1,1]):4}");

    // Numbers print with six significant digits, so 1234567 becomes 1.23457e+06.
    ResGradients small({1e-7, 1234567.0}, shape_of({2}));
    EXPECT_EQ(small.to_string(false), "{Parameter.at([0]):1e-07,Parameter.at([1]):1.23457e+06}");

    EXPECT_EQ(ResGradients().to_string(false), "{}");
    EXPECT_EQ(ResGradients().to_string(true), "{gradient(double):{}}");
    // A shape without dimensions gives no indices to print, yet the value is still shown.
    EXPECT_EQ(ResGradients({1.0}, NdArrayBase()).to_string(false), "{Parameter.at([]):1}");

    ResGradientsAndExpectation ge(ResGradients({0.5}, shape_of({1})), -0.75);
    EXPECT_EQ(ge.to_string(true), "(gradient and expectation){\"expectation\":-0.75,\"gradients\":{Parameter.at([0]):0.5}}");
    EXPECT_EQ(ge.expectation_val(), -0.75);

    ResN<ResGradients> list1({flat, square});
    // The list names the element type once in front, so its items appear in their short form.
    EXPECT_EQ(list1.to_string(), "(gradient(double)):[" + flat.to_string(false) + "," + square.to_string(false) + "]");
    EXPECT_EQ(ResN<ResGradients>().to_string(), "(gradient(double)):[]");
    EXPECT_EQ(ResN<ResGradientsAndExpectation>().to_string(), "((gradient and expectation)):[]");
    EXPECT_EQ(ResN<ResGradientsAndExpectation>({ge}).to_string(),
              "((gradient and expectation)):[{\"expectation\":-0.75,\"gradients\":{Parameter.at([0]):0.5}}]");
}

TEST(GradientResult, ZeroStrideDoesNotDivideByZero) {
    // The trailing 0 makes the first stride 0. Position 1 must still print as [0,1], without a
    // division by that stride.
    ResGradients r({1.0, 2.0}, shape_of({5, 0}));
    EXPECT_EQ(r.shape().strides(), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(r.to_string(false), "{Parameter.at([0,0]):1,Parameter.at([0,1]):2}");
}

TEST(GradientResult, MultiIndexAccessAndListAccess) {
    ResGradients r({0, 1, 2, 3, 4, 5}, shape_of({2, 3}));
    EXPECT_EQ(r.at(std::vector<size_t>{1, 2}), 5.0);
    // An index may exceed its own dimension while the position fits: 0*3 + 5 = 5.
    EXPECT_EQ(r.at(std::vector<size_t>{0, 5}), 5.0);
    EXPECT_EQ(r.at(std::vector<size_t>{1}), 3.0);
    EXPECT_EQ(r.at(std::vector<size_t>{}), 0.0);
    EXPECT_THROW(r.at(std::vector<size_t>{2, 1}), IndexOutOfBoundsException);
    EXPECT_THROW(r.at(std::vector<size_t>{2, 0}), std::out_of_range);
    EXPECT_THROW(r.at(std::vector<size_t>{0, 0, 0}), std::out_of_range);
    EXPECT_THROW(r.at(size_t(6)), std::out_of_range);

    ResN<ResGradients> list({r});
    EXPECT_EQ(list.at(0).size(), 6u);
    try {
        list.at(1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ResN<ResGradients>::at : idx out of range\n");
    }
    try {
        ResN<ResGradientsAndExpectation>().at(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ResN<ResGradientsAndExpectation>::at : idx out of range\n");
    }
}

TEST(GradientResult, ShapeSetting) {
    NdArrayBase s = shape_of({2, 3});
    // An empty list is ignored and leaves the 2 by 3 shape in place.
    s.set_dim_info({});
    EXPECT_EQ(s.total(), 6u);
    NdArrayBase z = shape_of({5, 0});
    EXPECT_EQ(z.total(), 0u);
    try {
        // A zero is accepted as the last dimension, as in {5, 0}, but refused in front. The failed
        // call must leave dims and total as they were.
        s.set_dim_info({0, 5});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NdArrayBase : failed to set dim_size_s\n");
    }
    EXPECT_EQ(s.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(s.total(), 6u);
    EXPECT_EQ(static_cast<uint32_t>(ADJOINT_DIFF), 1u);
}
