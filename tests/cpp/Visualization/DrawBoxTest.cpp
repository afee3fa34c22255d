// Boxes and glyphs: the three rows and the width of every box kind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Visualization/DrawBox.h"

using Vantrel3::DrawBox;
using Vantrel3::draw_text::text_columns;
using Vantrel3::ulongToUtf8;

namespace {

// The expected picture of one box. The width is stated beside the rows rather than counted from
// them, because the two may differ: TimeSequenceLine has one-column rows and a length of 0.
struct Rows {
    std::string top, mid, bot;
    int len;
};

void expect_rows(const DrawBox& box, const Rows& want) {
    EXPECT_EQ(box.getTopStr(), want.top);
    EXPECT_EQ(box.getMidStr(), want.mid);
    EXPECT_EQ(box.getBotStr(), want.bot);
    EXPECT_EQ(box.getLen(), want.len);
}

// Every row of a box is as many columns wide as the box says.
void expect_square(const DrawBox& box) {
    // text_columns counts characters, so a three-byte glyph weighs one column; the cast keeps both
    // sides of the comparison unsigned.
    EXPECT_EQ(text_columns(box.getTopStr()), static_cast<size_t>(box.getLen())) << box.getTopStr();
    EXPECT_EQ(text_columns(box.getMidStr()), static_cast<size_t>(box.getLen())) << box.getMidStr();
    EXPECT_EQ(text_columns(box.getBotStr()), static_cast<size_t>(box.getLen())) << box.getBotStr();
}

} // namespace

// A code holds the UTF-8 bytes with the first one highest: 0xE29480 gives E2 94 80, which is "─".
TEST(Glyphs, PackedCodesGiveTheirNonZeroBytes) {
    const struct {
        unsigned long code;
        std::string text;
    } cases[] = {
        {0, ""},
        {0x2A, "*"},
        {0xE29480, "─"},
        {0xE29590, "═"},
        {0xE295AB, "╫"},
        {0xE20094, "\xE2\x94"},               // a zero byte in between is skipped
        {0x4100000000000042UL, "AB"},         // leading and inner zeros
    };
    for (const auto& c : cases) EXPECT_EQ(ulongToUtf8(c.code), c.text) << std::hex << c.code;
}

TEST(Glyphs, ColumnsCountCharactersNotBytes) {
    EXPECT_EQ(text_columns(""), 0u);
    EXPECT_EQ(text_columns("q_0:  |0>─"), 10u);
    EXPECT_EQ(text_columns("┌──┐"), 4u);
    // Padding is counted in columns. "┤" already has three bytes, so a byte count would add no
    // spaces here. Text wider than the target comes back whole, not cut.
    EXPECT_EQ(Vantrel3::draw_text::pad_right("┤", 3), "┤  ");
    EXPECT_EQ(Vantrel3::draw_text::pad_left("├", 3), "  ├");
    EXPECT_EQ(Vantrel3::draw_text::pad_right("long", 2), "long");
}

TEST(FixedBoxes, RowsWidthsAndConnections) {
    expect_rows(MeasureFrom(), {" ┌─┐", "─┤M├", " └╥┘", 4});
    expect_rows(MeasureLine("╫"), {"║", "╫", "║", 1});
    expect_rows(ControlLine(), {"│", "┼", "│", 1});
    expect_rows(BarrierBridgeLine(), {" ", " ", " ", 1});
    expect_rows(LayerLine(), {" ", " ", " ", 1});
    expect_rows(WrapLine(), {">", ">", ">", 1});
    expect_rows(TimeSequenceLine(), {":", ":", ":", 0});

    // The swap ends start with opposite links, SwapFrom downwards and SwapTo upwards. Setting the
    // missing side gives both the same three rows.
    SwapFrom from;
    expect_rows(from, {" ", "X", "│", 1});
    from.set_top_connected();
    expect_rows(from, {"│", "X", "│", 1});
    SwapTo to;
    expect_rows(to, {"│", "X", " ", 1});
    to.set_bot_connected();
    expect_rows(to, {"│", "X", "│", 1});

    ControlQuBit point;
    expect_rows(point, {"  ", "*─", "  ", 2});
    point.set_to_circuit_control();
    point.set_bot_connected();
    point.set_top_connected();
    expect_rows(point, {"│ ", "*─", "│ ", 2});

    BarrierLine barrier;
    barrier.set_top_connected();
    barrier.set_bot_connected();
    expect_rows(barrier, {"!", "!", "!", 1});
}

// The width is the digit count, but at least two. The number is right-aligned while the joint
// stays in the first column, so a single digit stands one column to the right of its ╩.
TEST(FixedBoxes, MeasureToIsAsWideAsItsBitNumber) {
    expect_rows(MeasureTo(3), {"  ", "╩═", " 3", 2});
    expect_rows(MeasureTo(12), {"  ", "╩═", "12", 2});
    // Wider numbers widen the box rather than its bottom row alone.
    expect_rows(MeasureTo(123), {"   ", "╩══", "123", 3});
    expect_square(MeasureTo(98765));
}

// The joint column is the width divided by two, rounded down: column 1 of 3 for H, column 2 of 4
// for RX, counting from 0.
TEST(BoxOnQuWire, LabelInsideAndJointsAtTheCentre) {
    BoxOnQuWire h("H");
    expect_rows(h, {"┌─┐", "┤H├", "└─┘", 3});
    h.set_top_connected();
    h.set_bot_connected();
    expect_rows(h, {"┌┴┐", "┤H├", "└┬┘", 3});

    BoxOnQuWire rx("RX");
    rx.set_top_connected();
    rx.set_bot_connected();
    expect_rows(rx, {"┌─┴┐", "┤RX├", "└─┬┘", 4});

    // Without a label the box is two columns wide and the joint falls on column 1, where it takes
    // the place of the right corner.
    BoxOnQuWire empty("");
    empty.set_top_connected();
    expect_rows(empty, {"┌┴", "┤├", "└┘", 2});

    // The label is plain text, not a format string: four characters and two walls make six
    // columns.
    BoxOnQuWire percent("%s%d");
    expect_rows(percent, {"┌────┐", "┤%s%d├", "└────┘", 6});
}

TEST(BoxOnWire, WidthIsSetByItsUserAndSetStrIsChecked) {
    BoxOnWire box("┌──", "┤ab", "└──", "─");
    // The rows passed in do not set the length; it stays 0 until the user assigns m_len.
    EXPECT_EQ(box.getLen(), 0);
    box.m_len = 3;
    EXPECT_EQ(box.getLen(), 3);
    box.setStr(box.m_top_str, 2, "┐");
    EXPECT_EQ(box.getTopStr(), "┌─┐");
    // setStr replaces the character at a column index, so index 3 is already past the end of a
    // three-column row.
    EXPECT_THROW(box.setStr(box.m_top_str, 3, "┐"), std::out_of_range);
}

TEST(SpanningPieces, TwoWireBoxShowsTheLabelBetweenItsWires) {
    // The width is the label, the index label and five more columns: 2 + 1 + 5 = 8 for "MS". The
    // label is written in the top row of the lower piece, which puts it between the two wires.
    expect_rows(BoxMoreTopWire("MS", "0"), {"┌──────┐", "┤0     ├", "│      │", 8});
    expect_rows(BoxMoreBotWire("MS", "1"), {"│  MS  │", "┤1     ├", "└──────┘", 8});
}

TEST(SpanningPieces, EveryPieceKind) {
    expect_rows(BoxMoreMidWire("U", "1"), {"│     │", "┤1 U  ├", "│     │", 7});
    // A blank index label stands for a wire that the box covers without targeting it. The name
    // still counts towards the width in pieces that do not show it.
    expect_rows(BoxMoreMidTWire("U", " "), {"│  U  │", "┤     ├", "│     │", 7});
    expect_rows(BoxMoreMidBWire("U", " "), {"│     │", "┤     ├", "│     │", 7});
    expect_rows(BoxMoreOraBotWire("U", "2"), {"│     │", "┤2    ├", "└─────┘", 7});
}

TEST(SpanningPieces, WideIndexLabelsWidenEveryPieceAlike) {
    // A box with eleven or more targets has two-digit index labels: every
    // piece of the box grows by one column, so its rows stay aligned.
    expect_rows(BoxMoreTopWire("U", "0", 2), {"┌──────┐", "┤0     ├", "│      │", 8});
    expect_rows(BoxMoreMidWire("U", "10", 2), {"│      │", "┤10 U  ├", "│      │", 8});
    expect_rows(BoxMoreOraBotWire("U", "10", 2), {"│      │", "┤10    ├", "└──────┘", 8});
    // An index shorter than the given index width must be padded, or the middle row would be
    // narrower than the other two.
    expect_square(BoxMoreMidTWire("ORACLE", "7", 3));
    expect_square(BoxMoreBotWire("ORACLE", "123", 3));
}
