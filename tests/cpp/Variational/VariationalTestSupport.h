#pragma once
// Fixtures shared by the variational tests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Variational/ParamExpression.h"

namespace variational_test {

// A parameter of two values and one placeholder expression for each;
// bind() gives the two values.
struct TwoParams : ::testing::Test {
    void SetUp() override {
        p = std::make_shared<Vantrel3::Parameter>();
        p->set_dims_info({2});
        x = Vantrel3::VQCParamSystem::ParamExpression(Vantrel3::VQCParamSystem::ParamPlaceholder(p, 0));
        y = Vantrel3::VQCParamSystem::ParamExpression(Vantrel3::VQCParamSystem::ParamPlaceholder(p, 1));
    }
    void bind(double a, double b) {
        values = {a, b};
        p->bind_data(values.data());
    }
    std::shared_ptr<Vantrel3::Parameter> p;
    Vantrel3::VQCParamSystem::ParamExpression x, y;
    std::vector<double> values;
};

} // namespace variational_test
