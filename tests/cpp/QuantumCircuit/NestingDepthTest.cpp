// Deeply nested circuits and programs: appending stops at a fixed depth, so
// no later walk can run off the stack, and destruction never recurses.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "TestSupport.h"
#include "Visualization/DrawQProg.h"

using namespace Vantrel3;

namespace {

// A circuit of `levels` levels with one gate at the bottom.
QCircuit nested_circuit(size_t levels) {
    QCircuit c;
    c << H(0);
    for (size_t i = 1; i < levels; ++i) {
        QCircuit outer;
        outer << std::move(c);
        c = std::move(outer);
    }
    return c;
}

// A program of `levels` levels: plain programs inside each other around one gate.
QProg nested_program(size_t levels) {
    QProg p;
    p << X(1);
    for (size_t i = 1; i < levels; ++i) {
        QProg outer(size_t{0});  // reserves no room for operations
        outer << std::move(p);
        p = std::move(outer);
    }
    return p;
}

// QIF programs inside each other, as the reader builds them, around one gate.
QProg nested_qif(size_t levels) {
    QProg body;
    body << X(1);
    for (size_t i = 1; i < levels; ++i) {
        QProg qif;
        qif.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
        qif.kind = QIF;
        qif.control_flow = true;
        qif.add_condition_branch(CBitConditionExpression({0}), body);
        qif.finished_branch();
        body = std::move(qif);
    }
    return body;
}

} // namespace

TEST(NestingDepth, AppendingRefusesTheLevelPastTheLimit) {
    QCircuit deepest = nested_circuit(max_nesting_depth - 1);
    QCircuit outer;
    outer << deepest;  // max_nesting_depth levels: accepted
    EXPECT_EQ(detail::nesting_depth(outer), max_nesting_depth);
    const std::string expected = "QCircuit: appending this circuit would nest circuits and programs deeper than " +
                                 std::to_string(max_nesting_depth) + " levels";
    QCircuit top;
    EXPECT_EQ(error_text([&] { top << outer; }), expected);
    EXPECT_TRUE(top.operations.empty());
    QProg prog;
    EXPECT_EQ(error_text([&] { prog << outer; }),
              "QProg: appending this circuit would nest circuits and programs deeper than " +
                  std::to_string(max_nesting_depth) + " levels");
    EXPECT_TRUE(prog.ops.empty());

    QProg programs = nested_program(max_nesting_depth);
    QProg holder;
    EXPECT_EQ(error_text([&] { holder << programs; }),
              "QProg: appending this program would nest circuits and programs deeper than " +
                  std::to_string(max_nesting_depth) + " levels");
}

TEST(NestingDepth, EveryWalkCopesWithTheDeepestAcceptedNesting) {
    QProg prog;
    prog << nested_circuit(max_nesting_depth - 1) << QMeasure(0, 0);
    ASSERT_EQ(detail::nesting_depth(prog), max_nesting_depth);
    const QProg copy = prog;
    EXPECT_EQ(copy.qubits(), std::vector<size_t>{0});
    EXPECT_EQ(copy.tarvikir(), "QINIT 1\nCREG 1\nH q[0]\nMEASURE q[0],c[0]\n");
    std::ostringstream drawn;
    drawn << copy;
    EXPECT_NE(drawn.str().find("H"), std::string::npos);
    CPUQVM<double> machine;
    machine.run(copy, 8, NoiseModel());
    EXPECT_EQ(machine.result().shots, 8u);

    // Nested QIF programs: written and read back.
    const QProg qifs = nested_qif(150);
    const std::string text = qifs.tarvikir();
    EXPECT_EQ(QProg(text, false).tarvikir(), text);
}

TEST(NestingDepth, DestructionDoesNotRecurse) {
    // Built around the appending check: a program or circuit may still be
    // nested this deeply through its public operation list.
    const size_t levels = 100000;
    {
        QProg p;
        p << H(0);
        for (size_t i = 0; i < levels; ++i) {
            QProg outer(size_t{0});  // reserves no room for operations
            outer.ops.emplace_back(std::in_place_type<QProg>, std::move(p));
            p = std::move(outer);
        }
    }
    {
        QCircuit c;
        c << H(0);
        for (size_t i = 0; i < levels; ++i) {
            QCircuit outer;
            outer.operations.emplace_back(std::in_place_type<QCircuit>, std::move(c));
            c = std::move(outer);
        }
        QProg holder;
        holder.ops.emplace_back(std::in_place_type<QCircuit>, std::move(c));
    }
    SUCCEED();
}
