// Pictures of gates, printed through the stream operators: one-qubit gates,
// controlled gates, swaps, barriers, spanning boxes, measurements, labels
// with parameters and dagger marks.
#include "DrawTestUtil.h"

#include <Eigen/Core>

using namespace Vantrel3;
using draw_test::picture;
using draw_test::printed;

namespace {
// Tests on this fixture change options through set(). The plain GateLabels test below does not use
// it, so it saves and restores the options itself.
class GatePictures : public draw_test::PrintOptions {};
} // namespace

// Even without any qubit, the picture has the ten-column lead-in of wire 0 and of the classical
// wire.
TEST_F(GatePictures, EmptyCircuitAndProgramShowQubitZeroAndTheClassicalWire) {
    const std::string empty = picture({
        "          ",
        "q_0:  |0>─",
        "          ",
        " c :   / ═",
        "          ",
    });
    EXPECT_EQ(printed(QCircuit()), empty);
    EXPECT_EQ(printed(QProg()), empty);
}

// A layer is as wide as its widest box, and a blank gap column follows it on the quantum rows: 10
// + 3 + 1 = 14 columns here. The classical row ends without the last gap, at 13.
TEST_F(GatePictures, OneQubitGate) {
    QCircuit circuit;
    circuit << H(0);
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌─┐ ",
                                    "q_0:  |0>─┤H├ ",
                                    "          └─┘ ",
                                    " c :   / ════",
                                    "             ",
                                }));
}

// The box is six columns wide, so its joint is in column 3, and the control's star is placed in
// that same column above it. Neighbouring wires share one printed row: the bottom of q_0 and the
// top of q_1 are merged.
TEST_F(GatePictures, CnotBoxBelowItsControl) {
    QCircuit circuit;
    circuit << CNOT(0, 1);
    EXPECT_EQ(printed(circuit), picture({
                                    "                 ",
                                    "q_0:  |0>────*── ",
                                    "          ┌──┴─┐ ",
                                    "q_1:  |0>─┤CNOT├ ",
                                    "          └────┘ ",
                                    " c :   / ═══════",
                                    "                ",
                                }));
}

// With the control below, the joint moves to the bottom edge but keeps column 3. The program is
// made with three qubits, so q_1 is drawn although no gate uses it, and the link crosses it as ┼.
TEST_F(GatePictures, CnotBoxAboveItsControlCrossesTheWireBetween) {
    QProg prog(3);
    prog << CNOT(2, 0);
    EXPECT_EQ(printed(prog), picture({
                                 "          ┌────┐ ",
                                 "q_0:  |0>─┤CNOT├ ",
                                 "          └──┬─┘ ",
                                 "q_1:  |0>────┼── ",
                                 "             │   ",
                                 "q_2:  |0>────*── ",
                                 "                 ",
                                 " c :   / ═══════",
                                 "                ",
                             }));
}

// A control added with control() is drawn as a star and leaves the label alone: the box still
// reads H, not a name for the controlled gate. The three-column box puts star and joint in column
// 1.
TEST_F(GatePictures, ControlledOneQubitGate) {
    QCircuit circuit;
    circuit << H(1).control({0});
    EXPECT_EQ(printed(circuit), picture({
                                    "              ",
                                    "q_0:  |0>──*─ ",
                                    "          ┌┴┐ ",
                                    "q_1:  |0>─┤H├ ",
                                    "          └─┘ ",
                                    " c :   / ════",
                                    "             ",
                                }));
}

TEST_F(GatePictures, ControlledCzJoinedOnBothSides) {
    // Points on 1 and 5, the box on 3, crossings on 2 and 4, one column.
    QProg prog(6);
    // CZ(1, 3) already brings control 1, and control({5}) adds a second one. The box is four
    // columns wide, so both joints, both stars and both crossings fall in column 2.
    prog << CZ(1, 3).control({5});
    EXPECT_EQ(printed(prog), picture({
                                 "               ",
                                 "q_0:  |0>───── ",
                                 "               ",
                                 "q_1:  |0>───*─ ",
                                 "            │  ",
                                 "q_2:  |0>───┼─ ",
                                 "          ┌─┴┐ ",
                                 "q_3:  |0>─┤CZ├ ",
                                 "          └─┬┘ ",
                                 "q_4:  |0>───┼─ ",
                                 "            │  ",
                                 "q_5:  |0>───*─ ",
                                 "               ",
                                 " c :   / ═════",
                                 "              ",
                             }));
}

TEST_F(GatePictures, SwapEndsAndCrossingInOneColumn) {
    QProg prog(4);
    // The qubits are given in descending order on purpose: the link must still run from the
    // smaller wire down to the larger one. Both ends are one column wide, so the layer is one
    // column plus its gap.
    prog << SWAP(3, 1);
    EXPECT_EQ(printed(prog), picture({
                                 "            ",
                                 "q_0:  |0>── ",
                                 "            ",
                                 "q_1:  |0>─X ",
                                 "          │ ",
                                 "q_2:  |0>─┼ ",
                                 "          │ ",
                                 "q_3:  |0>─X ",
                                 "            ",
                                 " c :   / ══",
                                 "           ",
                             }));
}

TEST_F(GatePictures, BarrierAcrossAGap) {
    // The barrier column lies half a "BARRIER" box into the layer; the wire
    // it passes gets a blank, and the barrier's marks give way to blanks
    // where rows merge.
    QProg prog(3);
    // A "BARRIER" box would be 7 + 2 = 9 columns wide, and 9 / 2 = 4, so four wire columns come
    // before the mark.
    prog << BARRIER({0, 2});
    EXPECT_EQ(printed(prog), picture({
                                 "              ! ",
                                 "q_0:  |0>─────! ",
                                 "                ",
                                 "q_1:  |0>─────  ",
                                 "                ",
                                 "q_2:  |0>─────! ",
                                 "                ",
                                 " c :   / ══════",
                                 "               ",
                             }));
}

// With a single wire the mark above it stays, while the row below it is blank, just as under the
// wires of the previous picture.
TEST_F(GatePictures, BarrierOnOneQubit) {
    QProg prog(1);
    prog << BARRIER({0});
    EXPECT_EQ(printed(prog), picture({
                                 "              ! ",
                                 "q_0:  |0>─────! ",
                                 "                ",
                                 " c :   / ══════",
                                 "               ",
                             }));
}

// Both gates share a layer because they act on different qubits. "RX(1.571)" makes it 9 + 2 = 11
// columns wide, and the 7-column S box is filled up with wire to match. In the shared row, └ over
// ┌ becomes ├, and the right corner of the S box meets the edge above as ┬.
TEST_F(GatePictures, ParametersAndDaggerShownWhenAsked) {
    set("param_show", 1);
    set("precision", 3);
    QCircuit circuit;
    circuit << RX(0, 1.5707963) << S(1).dagger();
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌─────────┐ ",
                                    "q_0:  |0>─┤RX(1.571)├ ",
                                    "          ├─────┬───┘ ",
                                    "q_1:  |0>─┤S.dag├──── ",
                                    "          └─────┘     ",
                                    " c :   / ════════════",
                                    "                     ",
                                }));
}

// The same circuit as above without the options: the angle and the dagger mark both vanish, so an
// S and its dagger look alike. The layer shrinks to the four columns of RX.
TEST_F(GatePictures, ParametersAndDaggerHiddenByDefault) {
    QCircuit circuit;
    circuit << RX(0, 1.5707963) << S(1).dagger();
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌──┐ ",
                                    "q_0:  |0>─┤RX├ ",
                                    "          ├─┬┘ ",
                                    "q_1:  |0>─┤S├─ ",
                                    "          └─┘  ",
                                    " c :   / ═════",
                                    "              ",
                                }));
}

// The options are erased, not set to 0, so the printing has to cope with absent keys. Read as
// zero, they hide the parameters and leave the picture in one piece.
TEST_F(GatePictures, MissingOptionsReadAsZero) {
    auto& options = VantrelOptions::cout_options;
    options.erase("param_show");
    options.erase("linewidth");
    QCircuit circuit;
    circuit << RX(0, 0.5);
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌──┐ ",
                                    "q_0:  |0>─┤RX├ ",
                                    "          └──┘ ",
                                    " c :   / ═════",
                                    "              ",
                                }));
}

TEST(GateLabels, ParameterTextDaggerAndRenamedGates) {
    // The options are global, and label_of overwrites the precision on each call. EXPECT macros
    // carry on after a failed comparison, so the restore at the end is still reached.
    const auto saved = VantrelOptions::cout_options;
    // Returns the text that append_gate_param makes of the gate's name. The label is changed in
    // place, and the gate is first wrapped as a QProgOperation, the variant that the call takes.
    auto label_of = [](QGate gate, int precision) {
        VantrelOptions::cout_options["precision"] = precision;
        // No init() call is needed: a label can be built on a picture that has no wires yet.
        DrawPicture pic(QProg(), {}, 0);
        QProgOperation op = gate;
        std::string label = gate.name();
        pic.append_gate_param(label, op);
        return label;
    };
    EXPECT_EQ(label_of(RX(0, 1.5707963), 3), "RX(1.571)");
    // Each parameter is written in fixed-point form with the full number of decimals, so 0.1
    // becomes 0.100, and they are joined by a comma and a space.
    EXPECT_EQ(label_of(U3(0, 0.1, 0.2, 0.3), 3), "U3(0.100, 0.200, 0.300)");
    EXPECT_EQ(label_of(S(0).dagger(), 3), "S.dag");
    // The dagger mark follows the parameter list, and the angle keeps the sign it was given; it is
    // not negated for the dagger.
    EXPECT_EQ(label_of(RZ(0, -0.5).dagger(), 3), "RZ(-0.500).dag");
    // Precision 0 rounds to a whole number and drops the decimal point: 1.5707963 becomes 2.
    EXPECT_EQ(label_of(RX(0, 1.5707963), 0), "RX(2)");
    EXPECT_EQ(label_of(RX(0, 1.5707963), -3), "RX(2)"); // a negative precision counts as 0
    EXPECT_EQ(label_of(RX(0, 0.25), 8), "RX(0.25000000)");
    // A gate without parameters gets no parentheses, whatever the precision.
    EXPECT_EQ(label_of(H(0), 8), "H");

    // Some names are replaced by others for display. The parameter list is still added after the
    // new name, here with one decimal.
    QGate cphase = RZ(0, 0.5);
    cphase.m_name = "CPHASE";
    EXPECT_EQ(label_of(cphase, 1), "CR(0.5)");
    QGate oracular = H(0);
    oracular.m_name = "OracularGate";
    EXPECT_EQ(label_of(oracular, 1), "Unitary");

    DrawPicture pic(QProg(), {}, 0);
    QProgOperation not_a_gate = QMeasure(0, 0);
    std::string label = "M";
    // Only a gate can be labelled: an operation that holds a measurement throws, so callers must
    // know that they have a gate before they ask for its label.
    EXPECT_THROW(pic.append_gate_param(label, not_a_gate), std::bad_variant_access);
    VantrelOptions::cout_options = saved;
}

TEST_F(GatePictures, TwoQubitBoxShowsPositionsInTheTargetList) {
    QCircuit circuit;
    // The numbers inside the box are positions in the target list, not qubit numbers. In {1, 0}
    // qubit 0 comes second, so wire q_0 shows 1. The width is 3 + 1 + 5 = 9 columns.
    circuit << QGate(GateType::RXX, {1, 0}, {0.5});
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌───────┐ ",
                                    "q_0:  |0>─┤1      ├ ",
                                    "          │  RXX  │ ",
                                    "q_1:  |0>─┤0      ├ ",
                                    "          └───────┘ ",
                                    " c :   / ══════════",
                                    "                   ",
                                }));
}

TEST_F(GatePictures, OracleLabelOnTheMiddleWire) {
    QCircuit circuit;
    // Qubit 0 is at position 1 of the list, qubit 1 at position 2 and qubit 2 at position 0, which
    // gives 1, 2, 0 from top to bottom. Three qubits need a matrix of 2^3 = 8 rows and columns.
    circuit << QOracle({2, 0, 1}, Eigen::MatrixXcd::Identity(8, 8));
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌──────────┐ ",
                                    "q_0:  |0>─┤1         ├ ",
                                    "          │          │ ",
                                    "q_1:  |0>─┤2 ORACLE  ├ ",
                                    "          │          │ ",
                                    "q_2:  |0>─┤0         ├ ",
                                    "          └──────────┘ ",
                                    " c :   / ═════════════",
                                    "                      ",
                                }));
}

TEST_F(GatePictures, TwoQubitBoxCoversTheWiresBetweenItsQubits) {
    QProg prog(4);
    // Wires 1 and 2 are covered but not targeted, so they get walls and no index. The four wires
    // have three rows between them, and the label takes the middle one, between q_1 and q_2.
    prog << QGate(GateType::RZZ, {0, 3}, {0.5});
    EXPECT_EQ(printed(prog), picture({
                                 "          ┌───────┐ ",
                                 "q_0:  |0>─┤0      ├ ",
                                 "          │       │ ",
                                 "q_1:  |0>─┤       ├ ",
                                 "          │  RZZ  │ ",
                                 "q_2:  |0>─┤       ├ ",
                                 "          │       │ ",
                                 "q_3:  |0>─┤1      ├ ",
                                 "          └───────┘ ",
                                 " c :   / ══════════",
                                 "                   ",
                             }));
}

TEST_F(GatePictures, GatesWithoutAPictureDrawNothing) {
    // Projectors on two targets and three-target kinds other than ORACLE.
    QProg prog(3);
    // The gates share qubits 0 and 1, so they cannot stand in one layer. Each layer is empty and
    // adds just its gap column: 10 + 2 = 12 columns on the quantum rows.
    prog << QGate(GateType::P00, {0, 1}, {}) << QGate(GateType::TOFFOLI, {0, 1, 2}, {});
    // Two layers: gap columns, nothing else.
    EXPECT_EQ(printed(prog), picture({
                                 "            ",
                                 "q_0:  |0>─  ",
                                 "            ",
                                 "q_1:  |0>─  ",
                                 "            ",
                                 "q_2:  |0>─  ",
                                 "            ",
                                 " c :   / ══",
                                 "           ",
                             }));
}

TEST_F(GatePictures, MeasurementsDownToTheClassicalWire) {
    // The second measurement of the first layer lands beside the first;
    // a three-digit bit number widens its mark instead of breaking columns.
    QProg prog(2);
    // The mark for bit 123 starts in column 2 and is three columns wide, so the first layer takes
    // 2 + 3 = 5 columns and H is filled up with wire. Qubit 0 is measured after its H, hence in
    // the second layer, where the double line crosses q_1 as ╫.
    prog << H(0) << QMeasure(0, 0) << QMeasure(1, 123);
    EXPECT_EQ(printed(prog), picture({
                                 "          ┌─┐    ┌─┐ ",
                                 "q_0:  |0>─┤H├── ─┤M├ ",
                                 "          └┬┴┐   └╥┘ ",
                                 "q_1:  |0>──┤M├─ ──╫─ ",
                                 "           └╥┘    ║  ",
                                 " c :   / ═══╩═════╩═",
                                 "            123    0",
                             }));
}

TEST_F(GatePictures, MeasurementOnTheLowestOfFourWires) {
    QProg prog(4);
    // Qubit 0 is measured into bit 3. The bit number appears only under the classical wire; it
    // does not choose a quantum wire. The double line starts at the box on q_0 and crosses each
    // wire below it as ╫, with ║ in the rows between.
    prog << QMeasure(0, 3);
    EXPECT_EQ(printed(prog), picture({
                                 "           ┌─┐ ",
                                 "q_0:  |0>──┤M├ ",
                                 "           └╥┘ ",
                                 "q_1:  |0>───╫─ ",
                                 "            ║  ",
                                 "q_2:  |0>───╫─ ",
                                 "            ║  ",
                                 "q_3:  |0>───╫─ ",
                                 "            ║  ",
                                 " c :   / ═══╩═",
                                 "             3",
                             }));
}
