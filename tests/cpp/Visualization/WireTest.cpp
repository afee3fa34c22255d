// Wires: filling, placing boxes by column, evening up and drawing.
#include <gtest/gtest.h>

#include "Visualization/Wire.h"

namespace {

QuantumWire named(const std::string& name, unsigned long width) {
    QuantumWire wire;
    wire.setName(name, width);
    return wire;
}

} // namespace

TEST(Wire, SetNameStartsTheRowsAndTheLength) {
    QuantumWire wire = named("q_0:  |0>─", 10);
    EXPECT_EQ(wire.getTopLine(), std::string(10, ' '));
    EXPECT_EQ(wire.getMidLine(), "q_0:  |0>─");
    EXPECT_EQ(wire.getBotLine(), std::string(10, ' '));
    EXPECT_EQ(wire.getWireLength(), 10);

    QuantumWire unnamed = named("", 0);
    EXPECT_EQ(unnamed.getTopLine(), "");
    EXPECT_EQ(unnamed.getWireLength(), 0);
}

TEST(Wire, AppendFillsUpToTheColumnThenPlacesTheBox) {
    QuantumWire wire = named("ab", 2);
    // At the current length: nothing filled.
    EXPECT_EQ(wire.append(BoxOnQuWire("H"), 2), 5);
    EXPECT_EQ(wire.getMidLine(), "ab┤H├");
    // Two columns beyond the length: exactly two filled columns first.
    EXPECT_EQ(wire.append(BoxOnQuWire("X"), 7), 10);
    EXPECT_EQ(wire.getTopLine(), "  ┌─┐  ┌─┐");
    EXPECT_EQ(wire.getMidLine(), "ab┤H├──┤X├");
    EXPECT_EQ(wire.getBotLine(), "  └─┘  └─┘");
    EXPECT_EQ(wire.getWireLength(), 10);
}

TEST(Wire, AppendBelowTheLengthGoesToTheEnd) {
    QuantumWire wire = named("abcd", 4);
    // Nothing drawn is overwritten; the result is the given column + width.
    EXPECT_EQ(wire.append(LayerLine(), 1), 2);
    EXPECT_EQ(wire.getMidLine(), "abcd ");
    EXPECT_EQ(wire.getWireLength(), 5);
}

TEST(Wire, UpdateWireLenFillsOrOnlyLowersTheLength) {
    ClassWire wire;
    wire.setName("c", 1);
    wire.updateWireLen(4);
    EXPECT_EQ(wire.getMidLine(), "c═══");
    EXPECT_EQ(wire.getTopLine(), "    ");
    wire.updateWireLen(4);
    EXPECT_EQ(wire.getMidLine(), "c═══");
    wire.updateWireLen(2);
    EXPECT_EQ(wire.getMidLine(), "c═══");
    EXPECT_EQ(wire.getWireLength(), 2);
}

TEST(Wire, QuantumAndClassicalFillersHaveEqualColumnsOtherBytes) {
    QuantumWire quantum;
    ClassWire classical;
    quantum.updateWireLen(3);
    classical.updateWireLen(3);
    EXPECT_EQ(quantum.getMidLine(), "───");
    EXPECT_EQ(classical.getMidLine(), "═══");
    EXPECT_EQ(quantum.getWireLength(), classical.getWireLength());
}

TEST(Wire, DrawLeavesTheWireUnchanged) {
    QuantumWire wire = named("q", 1);
    wire.append(BoxOnQuWire("H"), 1);
    const std::string once = wire.draw();
    EXPECT_EQ(once, " ┌─┐\nq┤H├\n └─┘\n");
    // Drawing again gives the same text, and the rows have no line ends.
    EXPECT_EQ(wire.draw(), once);
    EXPECT_EQ(wire.getMidLine(), "q┤H├");

    wire.setMergedFlag(true);
    EXPECT_EQ(wire.draw(), " ┌─┐\nq┤H├\n");
}
