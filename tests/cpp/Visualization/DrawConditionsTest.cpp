// QIF programs: brackets around the branches, the condition's double line
// down to the classical wire and the condition text under it.
#include "DrawTestUtil.h"

using namespace Vantrel3;
using draw_test::picture;
using draw_test::printed;

namespace {

class ConditionPictures : public draw_test::PrintOptions {};

// A QIF program: the first branch runs when `cbits` all read 1; an `else_body`
// adds the unconditional branch.
QProg qif(std::vector<size_t> cbits, std::vector<QProgNodeVariant> body,
          std::optional<std::vector<QProgNodeVariant>> else_body = std::nullopt) {
    auto node = std::make_shared<QIFNode>();
    node->kind = 1;
    node->cbits = std::move(cbits);
    node->body = std::move(body);
    if (else_body) {
        QIFNode branch;
        branch.kind = 2;
        branch.body = std::move(*else_body);
        node->else_branches.push_back(std::move(branch));
    }
    return QProg::from_qprog_qifnode(node);
}

// A marker program as the layering makes them.
QProg marker(int kind, std::vector<size_t> qubits, std::optional<std::vector<size_t>> condition) {
    QProg m;
    m.kind = kind;
    if (condition) m.branches = QProgBranches{{CBitConditionExpression(*condition)}, std::nullopt};
    m.qubit_register.qubits = std::move(qubits);
    m.qubit_register.cache_valid = true;
    return m;
}

} // namespace

TEST_F(ConditionPictures, QifOnTwoQubitsWithAWireBelow) {
    QProg prog(3);
    prog << qif({0}, {X(0), H(1)});
    EXPECT_EQ(printed(prog), picture({
                                 "          ┌──────────  ┌─┐ ───────┐ ",
                                 "q_0:  |0>─┤0 QIF     ─ ┤X├  QENDIF├ ",
                                 "          ┤            ├─┤        ├ ",
                                 "q_1:  |0>─┤1         ─ ┤H├        ├ ",
                                 "          └╥─────────  └─┘ ───────┘ ",
                                 "q_2:  |0>──║────────── ─── ──────── ",
                                 "           ║                        ",
                                 " c :   / ══╩═══════════════════════",
                                 "           0:All 0b1               ",
                             }));
}

TEST_F(ConditionPictures, QifWithElseOnOneQubit) {
    // The condition's bits are written in ascending order; the else branch
    // has no condition and no line to the classical wire.
    QProg prog(1);
    prog << qif({2, 0}, {X(0)}, std::vector<QProgNodeVariant>{Y(0)});
    EXPECT_EQ(printed(prog), picture({
                                 "          ┌────────────  ┌─┐ ┌──────── ┌─┐ ───────┐ ",
                                 "q_0:  |0>─┤0 QIF       ─ ┤X├ ┤0 QELSE  ┤Y├  QENDIF├ ",
                                 "          └╥───────────  └─┘ └──────── └─┘ ───────┘ ",
                                 " c :   / ══╩═══════════════════════════════════════",
                                 "           0,2:All 0b1                             ",
                             }));
}

TEST_F(ConditionPictures, MeasurementBesideAQifJoinsWithoutMarks) {
    // The measurement and the QIF share a layer; the QIF's double line is
    // placed after the measurement, and the rows still join into proper
    // box-drawing characters.
    QProg prog(3);
    prog << QMeasure(2, 1) << qif({0}, {X(0), X(1)});
    const std::string text = printed(prog);
    EXPECT_EQ(text.find('@'), std::string::npos);
    EXPECT_EQ(text, picture({
                        "          ┌──────────     ┌─┐ ───────┐ ",
                        "q_0:  |0>─┤0 QIF     ──── ┤X├  QENDIF├ ",
                        "          ┤               ├─┤        ├ ",
                        "q_1:  |0>─┤1         ──── ┤X├        ├ ",
                        "          └┬─┬╥──────     └─┘ ───────┘ ",
                        "q_2:  |0>──┤M├║────────── ─── ──────── ",
                        "           └╥┘║                        ",
                        " c :   / ═══╩═╩═══════════════════════",
                        "             10:All 0b1               ",
                    }));
}

TEST_F(ConditionPictures, QwhileAndPlainProgramsDrawNothing) {
    auto node = std::make_shared<QWhileNode>();
    node->cbits = {0};
    node->body = {X(0)};
    QProg prog(1);
    prog << QProg::from_qprog_qwhilenode(node);
    EXPECT_EQ(printed(prog), picture({
                                 "          ",
                                 "q_0:  |0>─",
                                 "          ",
                                 " c :   / ═",
                                 "          ",
                             }));

    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0};
    pic.init(qubits, qubits);
    QProg plain(1);
    plain << X(0);
    pic.append_qprog(plain);
    pic.append_qprog(QProg::from_qprog_qwhilenode(node));
    EXPECT_EQ(pic.quantum_wires().at(0).back()->getWireLength(), 10);
}

TEST(ConditionMarkers, SpreadQubitsLabelOnlyTheirOwnWires) {
    // Wires 3, 5, 7 and 12; the QIF uses 12, 3 and 5 (not ascending).
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{3, 5, 7, 12};
    pic.init(qubits, qubits);
    pic.append_qprog(marker(QIF, {12, 3, 5}, std::vector<size_t>{0}));
    const auto& wires = pic.quantum_wires();
    auto rows = [&](int q) {
        const auto& w = *wires.at(q).back();
        return std::vector<std::string>{const_cast<Wire&>(w).getTopLine(), w.getMidLine(), w.getBotLine()};
    };
    const std::string blank10(10, ' ');
    EXPECT_EQ(rows(3), (std::vector<std::string>{blank10 + "┌──────────", "q_3:  |0>─┤3  QIF    ",
                                                 blank10 + "┤          "}));
    EXPECT_EQ(rows(5), (std::vector<std::string>{blank10 + "┤          ", "q_5:  |0>─┤5         ",
                                                 blank10 + "┤          "}));
    EXPECT_EQ(rows(7), (std::vector<std::string>{blank10 + "┤          ", "q_7:  |0>─┤          ",
                                                 blank10 + "┤          "}));
    EXPECT_EQ(rows(12), (std::vector<std::string>{blank10 + "┤          ", "q_12: |0>─┤12        ",
                                                  blank10 + "└╥─────────"}));
    const auto& classical = *pic.class_wires().at(0).back();
    EXPECT_EQ(classical.getMidLine(), " c :   / ══╩══════════");
    EXPECT_EQ(classical.getBotLine(), blank10 + " 0:All 0b1  ");

    // The closing half starts at one column on every wire of the range.
    pic.append_qprog(marker(QENDIF, {12, 3, 5}, std::nullopt));
    EXPECT_EQ(rows(3)[1], "q_3:  |0>─┤3  QIF     QENDIF├");
    EXPECT_EQ(rows(7)[1], "q_7:  |0>─┤                 ├");
    EXPECT_EQ(rows(12)[2], blank10 + "└╥────────────────┘");
}

TEST(ConditionMarkers, MarkersWithoutWiresOrConditionsList) {
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0};
    pic.init(qubits, qubits);
    // No qubits, or qubits without wires: nothing drawn.
    pic.append_qprog(marker(QIF, {}, std::vector<size_t>{0}));
    pic.append_qprog(marker(QENDIF, {4}, std::nullopt));
    EXPECT_EQ(pic.quantum_wires().at(0).back()->getWireLength(), 10);
    EXPECT_EQ(pic.class_wires().at(0).back()->getWireLength(), 10);

    try {
        pic.append_qprog(marker(QIF, {0}, std::nullopt));
        FAIL() << "a QIF marker without conditions was drawn";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The prog is not branch qprog. Shouldn't use branch_exps()");
    }
}

TEST_F(ConditionPictures, HugeConditionBitCostsNoMemory) {
    // Layering and drawing cost memory in the bits used, not their largest
    // index (this once asked for tens of gigabytes).
    const size_t far = 4254967297;
    QProg prog(2);
    prog << H(0) << QMeasure(0, 1) << qif({far}, {X(1)});
    const std::string text = printed(prog);
    EXPECT_NE(text.find("QIF"), std::string::npos);
    EXPECT_NE(text.find(std::to_string(far)), std::string::npos) << text;
    std::map<std::string, int> options;
    EXPECT_EQ(prog.layers_of_operation(options).size(), 3u);  // H, the measurement, the QIF
}
