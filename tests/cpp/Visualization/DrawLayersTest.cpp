// Work across wires: merging facing rows, evening up, gap and wrap columns,
// re-layering of circuits and the small list helpers.
#include "DrawTestUtil.h"

using namespace Vantrel3;
using draw_test::picture;
using draw_test::printed;

namespace {

// The joined row is written into the second argument, so lower is taken by value and the changed
// copy is returned. The picture itself needs no wires for that.
std::string merged(const std::string& upper, std::string lower) {
    DrawPicture pic(QProg(), {}, 0);
    pic.merge(upper, lower);
    return lower;
}

} // namespace

// Rows are joined column by column. In the first case └ over ┌ gives ├, ─ over ─ stays ─, and ┘
// over ┐ gives ┤, so two boxes on neighbouring wires share one edge.
TEST(Merge, JoinsBoxEdgesAndMarkers) {
    const struct {
        const char* upper;
        const char* lower;
        const char* joined;
    } cases[] = {
        {"└─┘", "┌─┐", "├─┤"},
        {"   ", "┌─┐", "┌─┐"},
        {"└─┘", "   ", "└─┘"},
        {"┘", "┐", "┤"},
        {"┘", "┌", "┼"},
        {"┘", "─", "┴"},
        {"└", "┌", "├"},
        {"└", "┐", "┼"},
        {"└", "─", "┴"},
        {"│", "┴", "┴"},
        {"┬", "│", "┬"},
        {"╥", "║", "╥"},
        {"─", "┌", "┬"},
        {"─", "┐", "┬"},
        {"│", "│", "│"},
        // Barrier marks give way to whatever faces them.
        {"!", "!", "!"},
        {"!", " ", " "},
        {" ", "!", " "},
        {"!", "─", "─"},
        {"─", "!", "─"},
        // Wrap and time-sequence columns survive.
        {">", ">", ">"},
        {">", " ", ">"},
        {":", ":", ":"},
        {":", " ", ":"},
        // Labels on a box's top row meet the blank inside the box above.
        {"│      │", "│  MS  │", "│  MS  │"},
    };
    // All cases run through one expectation, so the two rows are added to the message to tell
    // which pair failed.
    for (const auto& c : cases) EXPECT_EQ(merged(c.upper, c.lower), c.joined) << c.upper << " over " << c.lower;
}

// The results follow one rule: the upper character gives the arm going up, the lower one the arm
// going down, and horizontal arms come from either. ╥ over ─ therefore loses its stem, because ─
// has no arm going down, while ─ over ║ gains one and becomes ╥.
TEST(Merge, JoinsOutsideTheUsualPairsWithBoxDrawingCharacters) {
    // Pairs that meet when operations of one layer are drawn at different
    // columns (a measurement beside a QIF, for example): no "@" marks.
    const struct {
        const char* upper;
        const char* lower;
        const char* joined;
    } cases[] = {
        {"─", "┴", "─"},  // nothing leaves the upper edge downwards
        {"╥", "┌", "┬"},
        {"─", "║", "╥"},
        {"║", "┌", "╟"},
        {"┘", "║", "╢"},
        {"═", "│", "╤"},
        {"╥", "─", "─"},
        {"┌", "└", "─"},  // only horizontal arms remain
    };
    for (const auto& c : cases) EXPECT_EQ(merged(c.upper, c.lower), c.joined) << c.upper << " over " << c.lower;
}

TEST(Merge, RowsOfDifferentLengths) {
    // The longer row's rest is kept.
    EXPECT_EQ(merged("└─┘ >", "┌─┐"), "├─┤ >");
    // Rows are matched from the left: the first three columns are joined, then the lower row's own
    // blanks and ┌┐ follow unchanged.
    EXPECT_EQ(merged("└─┘", "┌─┐   ┌┐"), "├─┤   ┌┐");
    EXPECT_EQ(merged("", "┌─┐"), "┌─┐");
    EXPECT_EQ(merged("└─┘", ""), "└─┘");
}

TEST(Layering, CircuitLayersAreSplitWhereBoxesWouldReachIntoEachOther) {
    // Returns the number of operations in each layer, in drawing order. The "all" option matters,
    // since without it a circuit is kept whole instead of being layered gate by gate.
    auto layer_sizes = [](const QCircuit& circuit) {
        DrawPicture pic(circuit, {{"all", 1}}, 0);
        std::vector<size_t> sizes;
        for (const auto& layer : pic.layers()) sizes.push_back(layer.size());
        return sizes;
    };
    QCircuit cnot_then_h;
    cnot_then_h << CNOT(1, 3) << H(2);
    // CNOT(1, 3) covers wires 1 to 3 and H(2) would sit on its connecting line, so the H must open
    // a second layer.
    EXPECT_EQ(layer_sizes(cnot_then_h), (std::vector<size_t>{1, 1}));

    // The test is one-sided: a later gate whose span encloses an earlier
    // span, none of its qubits inside it, joins the layer.
    QCircuit h_then_cnot;
    // The same two gates in the opposite order: what is already in the layer is the span 2 to 2,
    // and neither 1 nor 3 lies inside it.
    h_then_cnot << H(2) << CNOT(1, 3);
    EXPECT_EQ(layer_sizes(h_then_cnot), (std::vector<size_t>{2}));

    QCircuit two_h;
    two_h << H(0) << H(1);
    EXPECT_EQ(layer_sizes(two_h), (std::vector<size_t>{2}));

    // An empty circuit has no layers at all, rather than one layer of size 0.
    EXPECT_TRUE(layer_sizes(QCircuit()).empty());
}

TEST(Layering, ListHelpers) {
    DrawPicture pic(QProg(), {}, 0);
    // Spans include both ends: 4 overlaps {1, 4} and 5 does not. An empty qubit list overlaps
    // nothing.
    std::vector<std::vector<size_t>> spans{{1, 4}};
    std::vector<size_t> five{5}, four{4}, none;
    EXPECT_FALSE(pic.has_overlap(five, spans));
    EXPECT_TRUE(pic.has_overlap(four, spans));
    EXPECT_FALSE(pic.has_overlap(none, spans));

    std::vector<size_t> a{3, 1, 2, 2}, b{2};
    // Duplicates are removed one for one: {1, 2, 2, 3} without a single 2 still keeps the other 2.
    EXPECT_EQ(pic.get_qvec_difference(a, b), (std::vector<size_t>{1, 2, 3}));
    // The call sorts its first argument in place, so a caller that relies on the old order of the
    // list has to keep a copy.
    EXPECT_EQ(a, (std::vector<size_t>{1, 2, 2, 3}));

    EXPECT_TRUE(pic.is_qubit_in_vec(2, {1, 2}));
    EXPECT_FALSE(pic.is_qubit_in_vec(-1, {1, 2}));
}

TEST(WireLengths, EvenUpGapAndLongestWire) {
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0, 1};
    pic.init(qubits, qubits);
    // The accessors hand out const maps. Casting that away lets the test set wire lengths directly
    // instead of drawing gates until they fit.
    auto& wires = const_cast<DrawPicture::WireMap&>(pic.quantum_wires());
    auto& classical = const_cast<DrawPicture::WireMap&>(pic.class_wires());
    // An empty range has no longest wire and yields -1, which cannot be mistaken for a length.
    EXPECT_EQ(pic.getMaxQuWireLength(wires.begin(), wires.begin()), -1);

    wires[0].back()->updateWireLen(12);
    wires[1].back()->updateWireLen(15);
    // Both wires are first filled to the longest, 15, and then get one blank column, which makes
    // 16. The classical wire is not part of this step and keeps its 10 columns.
    pic.append_layer_line();
    EXPECT_EQ(wires[0].back()->getWireLength(), 16);
    EXPECT_EQ(wires[1].back()->getWireLength(), 16);
    EXPECT_EQ(wires[0].back()->getMidLine(), "q_0:  |0>────── ");
    EXPECT_EQ(classical[0].back()->getWireLength(), 10);

    // The classical wire is evened up with the quantum ones; nothing else grows.
    wires[0].back()->updateWireLen(14);
    // The quantum wires stand at 16 here, so 14 lowers them, while the classical wire is raised
    // from 10 to 13. That leaves the classical wire as the one to be evened up.
    wires[1].back()->updateWireLen(14);
    classical[0].back()->updateWireLen(13);
    pic.updateTextPicLen();
    EXPECT_EQ(classical[0].back()->getWireLength(), 14);
    EXPECT_EQ(wires[0].back()->getWireLength(), 14);
}

TEST(WireLengths, TimeSequenceColumn) {
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0, 1};
    pic.init(qubits, qubits);
    // The mark takes exactly one column, from 10 to 11, and no blank layer column is put before
    // it.
    pic.append_time_sequence_line();
    const auto& wires = pic.quantum_wires();
    EXPECT_EQ(wires.at(0).back()->getMidLine(), "q_0:  |0>─:");
    EXPECT_EQ(wires.at(1).back()->getMidLine(), "q_1:  |0>─:");
    EXPECT_EQ(wires.at(0).back()->getWireLength(), 11);
}

namespace {
// The base fixture restores the print options after each test, so the narrow widths set here do
// not leak into other tests. The empty class only gives the tests their own suite name.
class Wrapping : public draw_test::PrintOptions {};
} // namespace

TEST_F(Wrapping, NarrowLineWidthCutsAfterTheLayerThatPassesIt) {
    set("linewidth", 15);
    // The label takes 10 columns and each layer 4, so the layers end at 14 and 18. The second
    // passes 15 and is followed by the cut. The next segment starts with 9 columns, without the
    // filler, and reaches 17 after the fourth layer, but with one layer left it is not cut again.
    QCircuit circuit;
    for (int k = 0; k < 5; ++k) circuit << H(0);
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌─┐ ┌─┐ >",
                                    "q_0:  |0>─┤H├ ┤H├ >",
                                    "          └─┘ └─┘ >",
                                    " c :   / ════════",
                                    "                 ",
                                    "",
                                    "         ┌─┐ ┌─┐ ┌─┐ ",
                                    "q_0:  |0>┤H├ ┤H├ ┤H├ ",
                                    "         └─┘ └─┘ └─┘ ",
                                    " c :   / ═══════════",
                                    "                    ",
                                }));
}

TEST_F(Wrapping, EveryWireIsCutAtTheSameColumn) {
    set("linewidth", 12);
    // X and Y sit on different wires and share a layer, which gives four layers of two boxes. The
    // first ends at 14, past 12, so both wires break there.
    QCircuit circuit;
    for (int k = 0; k < 4; ++k) circuit << X(0) << Y(1);
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌─┐ >",
                                    "q_0:  |0>─┤X├ >",
                                    "          ├─┤ >",
                                    "q_1:  |0>─┤Y├ >",
                                    "          └─┘ >",
                                    " c :   / ════",
                                    "             ",
                                    "",
                                    "         ┌─┐ ┌─┐ ┌─┐ ",
                                    "q_0:  |0>┤X├ ┤X├ ┤X├ ",
                                    "         ├─┤ ├─┤ ├─┤ ",
                                    "q_1:  |0>┤Y├ ┤Y├ ┤Y├ ",
                                    "         └─┘ └─┘ └─┘ ",
                                    " c :   / ═══════════",
                                    "                    ",
                                }));
}

TEST_F(Wrapping, ZeroOrNegativeWidthAndShortPicturesAreNeverCut) {
    QCircuit four;
    // Four layers are enough for a cut at width 12, so what keeps this picture whole is the width
    // of 0 or -1 and not the number of layers.
    for (int k = 0; k < 4; ++k) four << H(0);
    const std::string uncut = picture({
        "          ┌─┐ ┌─┐ ┌─┐ ┌─┐ ",
        "q_0:  |0>─┤H├ ┤H├ ┤H├ ┤H├ ",
        "          └─┘ └─┘ └─┘ └─┘ ",
        " c :   / ════════════════",
        "                         ",
    });
    set("linewidth", 0);
    EXPECT_EQ(printed(four), uncut);
    set("linewidth", -1);
    EXPECT_EQ(printed(four), uncut);

    // Three layers are never cut, however narrow the line.
    set("linewidth", 1);
    QCircuit three;
    for (int k = 0; k < 3; ++k) three << H(0);
    EXPECT_EQ(printed(three), picture({
                                  "          ┌─┐ ┌─┐ ┌─┐ ",
                                  "q_0:  |0>─┤H├ ┤H├ ┤H├ ",
                                  "          └─┘ └─┘ └─┘ ",
                                  " c :   / ════════════",
                                  "                     ",
                              }));
}

TEST_F(Wrapping, LongLabelsContinueWithTheirFirstNineBytes) {
    DrawPicture pic(QProg(), {}, 1);
    std::vector<size_t> qubits{1234};
    pic.init(qubits, qubits);
    auto& wires = const_cast<DrawPicture::WireMap&>(pic.quantum_wires());
    EXPECT_EQ(wires.at(1234).front()->getMidLine(), "q_1234:|0>─");
    EXPECT_EQ(wires.at(1234).front()->getWireLength(), 11);
    // Calling the wrap directly cuts the wire without a single layer drawn. The new segment is
    // added behind the old one, which stays reachable through front().
    pic.auto_wrap();
    ASSERT_EQ(wires.at(1234).size(), 2u);
    // An ordinary label such as "q_0:  |0>" is exactly nine bytes and survives whole, while this
    // longer one loses its ">". The nine bytes are plain ASCII, so no multi-byte filler character
    // is split.
    EXPECT_EQ(wires.at(1234).back()->getMidLine(), "q_1234:|0");
    EXPECT_EQ(pic.class_wires().at(0).back()->getMidLine(), " c :   / ");
    EXPECT_EQ(pic.class_wires().at(0).front()->getMidLine(), " c :   / ═");
}
