#include <gtest/gtest.h>
#include <Vantrel3.h>

using namespace Vantrel3;

namespace {
// Index of the layer that holds the first operation satisfying pred, or -1.
template <class Pred>
int layer_of(const std::vector<std::vector<QProgOperation>>& layers, Pred pred) {
    for (size_t i = 0; i < layers.size(); ++i)
        for (const auto& op : layers[i])
            if (pred(op)) return static_cast<int>(i);
    return -1;
}

bool is_qif_marker(const QProgOperation& op) {
    const auto* p = std::get_if<QProg>(&op);
    return p && p->kind == QIF;
}

bool is_measure_of(const QProgOperation& op, size_t cbit) {
    const auto* m = std::get_if<QMeasure>(&op);
    return m && m->get_cbit().index == cbit;
}

QProg branch_on(size_t cbit, const QGate& then_gate) {
    auto node = std::make_shared<QIFNode>();
    node->kind = 1;
    node->cbits = {cbit};
    node->body = {then_gate};
    return QProg::from_qprog_qifnode(node);
}
} // namespace

// A branch acts on other qubits than the measurement that writes its
// condition bit; it must still come after that measurement, or a picture
// shows the condition tested before it is known.
TEST(ClassicalLayering, BranchFollowsTheMeasurementOfItsConditionBit) {
    QProg prog;
    prog << H(0) << QMeasure(0, 0) << branch_on(0, X(1)) << QMeasure(1, 1);
    const auto layers = prog.layers_of_operation({{"all", 1}});
    const int measure = layer_of(layers, [](const QProgOperation& op) { return is_measure_of(op, 0); });
    const int marker = layer_of(layers, is_qif_marker);
    ASSERT_GE(measure, 0);
    ASSERT_GE(marker, 0);
    EXPECT_LT(measure, marker);
}

TEST(ClassicalLayering, MeasurementsIntoOneBitKeepTheirOrderAndOthersStayTogether) {
    QProg prog;
    prog << QMeasure(0, 0) << QMeasure(1, 0) << QMeasure(2, 1);
    const auto layers = prog.layers_of_operation({});
    ASSERT_EQ(layers.size(), 2u);
    // The first and third measurement share nothing and stay in one layer;
    // the second writes the same bit as the first and must come after it.
    EXPECT_EQ(layers[0].size(), 2u);
    ASSERT_EQ(layers[1].size(), 1u);
    EXPECT_EQ(std::get<QMeasure>(layers[1][0]).get_qubit(), 1u);
}
