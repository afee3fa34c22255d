// The picture driver: wires from the qubit list, circuits with recorded
// controls and daggers, nested circuits, presenting twice, the visitors,
// operations on missing wires, and the drawing file.
#include "DrawTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace Vantrel3;
using draw_test::picture;
using draw_test::printed;
using draw_text::text_columns;

namespace {

// Starts each test with a line width of 120 and parameters hidden, and puts the previous options
// back afterwards.
class Pictures : public draw_test::PrintOptions {};

// Reads in binary mode so that the text is compared byte for byte. A file that cannot be opened
// reads as an empty string, so a missing file shows up as a mismatch and not as an error of its
// own.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every row of every wire segment is as many columns wide as the wire is long.
void expect_aligned(const DrawPicture& pic) {
    // Columns are counted instead of bytes, because a box-drawing character takes three bytes in
    // UTF-8 but one column on screen. Classical wires are not checked.
    for (const auto& [key, list] : pic.quantum_wires()) {
        for (const auto& wire : list) {
            const auto len = static_cast<size_t>(wire->getWireLength());
            EXPECT_EQ(text_columns(wire->getTopLine()), len) << "qubit " << key;
            EXPECT_EQ(text_columns(wire->getMidLine()), len) << "qubit " << key;
            EXPECT_EQ(text_columns(wire->getBotLine()), len) << "qubit " << key;
        }
    }
}

} // namespace

TEST_F(Pictures, WiresInAscendingQubitOrder) {
    QCircuit circuit;
    // The higher qubit is added first to show that insertion order does not decide the row order.
    // Qubits 0 and 2 are unused and get no wire.
    circuit << H(3) << H(1);
    EXPECT_EQ(printed(circuit), picture({
                                    "          ┌─┐ ",
                                    "q_1:  |0>─┤H├ ",
                                    "          ├─┤ ",
                                    "q_3:  |0>─┤H├ ",
                                    "          └─┘ ",
                                    " c :   / ════",
                                    "             ",
                                }));
}

TEST(PictureInit, LabelsAndRepeatedQubits) {
    DrawPicture pic(QProg(), {}, 0);
    // Qubit 12 appears twice but gets one wire, so four entries make three wires. The wires are
    // keyed by qubit number, not by position in the list.
    std::vector<size_t> qubits{12, 1234, 12, 0};
    std::vector<size_t> cbits{0, 1, 2, 3, 4, 5, 6, 7};
    pic.init(qubits, cbits);
    const auto& wires = pic.quantum_wires();
    ASSERT_EQ(wires.size(), 3u);
    EXPECT_EQ(wires.at(0).front()->getMidLine(), "q_0:  |0>─");
    EXPECT_EQ(wires.at(12).front()->getMidLine(), "q_12: |0>─");
    // Labels are padded to six columns before "|0>". "q_1234:" already takes seven, so this wire
    // starts at length 11 while the others start at 10.
    EXPECT_EQ(wires.at(1234).front()->getMidLine(), "q_1234:|0>─");
    EXPECT_EQ(wires.at(1234).front()->getWireLength(), 11);
    // One classical wire whatever the classical bits.
    ASSERT_EQ(pic.class_wires().size(), 1u);
    EXPECT_EQ(pic.class_wires().at(0).front()->getMidLine(), " c :   / ═");
    EXPECT_EQ(pic.draw_encoding(), "utf-8");
    pic.set_draw_encoding("gbk");
    EXPECT_EQ(pic.draw_encoding(), "gbk");
}

TEST_F(Pictures, CircuitControlsAndDaggerAreApplied) {
    QCircuit controlled;
    controlled << X(1);
    // The control belongs to the circuit and not to the X gate, so the drawing has to hand it
    // down: a * on qubit 0 and a ┴ on the box edge facing it.
    controlled.control_in_place({0});
    EXPECT_EQ(printed(controlled), picture({
                                       "              ",
                                       "q_0:  |0>──*─ ",
                                       "          ┌┴┐ ",
                                       "q_1:  |0>─┤X├ ",
                                       "          └─┘ ",
                                       " c :   / ════",
                                       "             ",
                                   }));

    set("param_show", 1);
    QCircuit daggered;
    daggered << S(0) << T(0);
    // The inverse of a sequence runs backwards with every gate inverted, so S then T is drawn as
    // T.dag then S.dag.
    daggered.dagger_in_place();
    EXPECT_EQ(printed(daggered), picture({
                                     "          ┌─────┐ ┌─────┐ ",
                                     "q_0:  |0>─┤T.dag├ ┤S.dag├ ",
                                     "          └─────┘ └─────┘ ",
                                     " c :   / ════════════════",
                                     "                         ",
                                 }));
}

TEST_F(Pictures, NestedCircuitsKeptWholeAreBoxesNamedLikeTheCircuit) {
    QCircuit one;
    one << H(0);
    QCircuit two;
    two << CNOT(0, 1);
    QProg prog;
    prog << one << two;
    // Without "all" the layering keeps circuits whole.
    DrawPicture pic(prog, {}, 0);
    std::vector<size_t> qubits{0, 1};
    pic.init(qubits, qubits);
    // The wires must exist before the layers are drawn, since a gate whose qubits have no wire
    // leaves no trace.
    pic.draw_by_layer();
    const std::string text = pic.present("");
    const auto& q0 = pic.quantum_wires().at(0).front();
    // A box on a single wire carries its name in the middle row, between the two side marks.
    EXPECT_NE(q0->getMidLine().find("┤" + one.name + "├"), std::string::npos) << text;
    const auto& q1 = pic.quantum_wires().at(1).front();
    // With two wires the centre of the box falls between them, so the name is on the top row of
    // the lower wire, with two blanks on each side.
    EXPECT_NE(q1->getTopLine().find("│  " + two.name + "  │"), std::string::npos) << text;
    expect_aligned(pic);
}

TEST_F(Pictures, PresentingTwiceGivesTheSameText) {
    QProg prog(2);
    prog << H(0) << CNOT(0, 1) << QMeasure(1, 0);
    // The flattened program, the "all" option and the width of 120 match what printing to a stream
    // does under these print options, which the last comparison relies on.
    DrawPicture pic(prog.flatten(), {{"all", 1}}, 120);
    std::vector<size_t> qubits = prog.qubits();
    std::vector<size_t> cbits = prog.cbits();
    pic.init(qubits, cbits);
    pic.draw_by_layer();
    const std::string first = pic.present("");
    // Joining facing rows while presenting must not alter the wires in a way that shows, or a
    // second call would give a different text.
    EXPECT_EQ(pic.present(""), first);
    EXPECT_EQ(first, printed(prog));
}

TEST_F(Pictures, SeveralThreadsDrawTheirOwnCircuits) {
    QCircuit circuit;
    circuit << H(0) << CNOT(0, 2) << SWAP(1, 2) << RX(1, 0.5);
    // The reference text is made before any thread starts, so it cannot be affected by concurrent
    // drawing.
    const std::string expected = printed(circuit);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // Each thread writes only its own slot of a vector that is never resized, so no lock is
        // needed. Every round overwrites the slot, and the text of the last one is compared after
        // the join.
        threads.emplace_back([&results, t, copy = circuit] {
            for (int k = 0; k < 10; ++k) results[t] = printed(copy);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& text : results) EXPECT_EQ(text, expected);
}

TEST(PictureIndexLabels, ElevenTargetsKeepTheBoxAligned) {
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    pic.init(qubits, qubits);
    std::vector<size_t> targets = qubits;
    // The index 10 needs two columns, so the shorter ones are padded. Every wire then has six
    // columns between the side marks, and the length is 10 + 8 = 18. The name stands on the middle
    // target, number 5 of 0 to 10.
    pic.append_oracle_gate("U", targets);
    expect_aligned(pic);
    const auto& wires = pic.quantum_wires();
    EXPECT_EQ(wires.at(0).back()->getMidLine(), "q_0:  |0>─┤0     ├");
    EXPECT_EQ(wires.at(5).back()->getMidLine(), "q_5:  |0>─┤5  U  ├");
    EXPECT_EQ(wires.at(10).back()->getMidLine(), "q_10: |0>─┤10    ├");
    EXPECT_EQ(wires.at(10).back()->getBotLine(), "          └──────┘");
    for (const auto& [key, list] : wires) EXPECT_EQ(list.back()->getWireLength(), 18) << key;
}

TEST(PictureMissingWires, EmptyListsAndQubitsWithoutAWireDrawNothing) {
    // Builds a picture with wires 0 and 1 and nothing drawn on them. It is used both for the
    // reference text and for the picture under test.
    auto fresh = [] {
        auto pic = std::make_unique<DrawPicture>(QProg(), std::map<std::string, int>{}, 0);
        std::vector<size_t> qubits{0, 1};
        pic->init(qubits, qubits);
        return pic;
    };
    const std::string untouched = fresh()->present("");

    auto pic = fresh();
    std::vector<size_t> none, missing{7}, zero{0};
    pic->append_single_gate("H", none, none);
    pic->append_single_gate("H", missing, zero);
    pic->append_ctrl_gate("CNOT", 7, zero, none);
    pic->append_swap_gate("SWAP", none, none);
    pic->append_swap_gate("SWAP", missing, none);
    pic->append_barrier_gate("BARRIER", none, none);
    pic->append_barrier_gate("BARRIER", missing, none);
    pic->append_double_gate("RXX", none);
    pic->append_oracle_gate("U", none);
    // Both targets lie past the last wire, so the box has no row to be drawn on.
    std::vector<size_t> beyond{5, 9};
    pic->append_oracle_gate("U", beyond);
    QMeasure measure(7, 0);
    pic->appendMeasure(measure);
    // One comparison covers all the calls before it: a stray box or even a longer wire from any of
    // them would change the text.
    EXPECT_EQ(pic->present(""), untouched);

    // A control without a wire is left out; the gate is still drawn.
    std::vector<size_t> target{1};
    pic->append_single_gate("H", target, missing);
    EXPECT_EQ(pic->quantum_wires().at(1).back()->getMidLine(), "q_1:  |0>─┤H├");
    // Wire 0 keeps its starting length, so the left-out control did not stretch a connection
    // across other wires.
    EXPECT_EQ(pic->quantum_wires().at(0).back()->getWireLength(), 10);

    // A picture that was never initialised presents an empty text.
    DrawPicture bare(QProg(), {}, 0);
    bare.draw_by_layer();
    EXPECT_EQ(bare.present(""), "\n");
}

TEST(PictureConnections, FirstBelowLastAboveMiddleBoth) {
    DrawPicture pic(QProg(), {}, 0);
    // The chain lists the connected wires from top to bottom, and a wire's place in it decides
    // which edges are marked: 1 only has neighbours below, 4 only above, and 2 on both sides.
    const std::vector<int> chain{1, 2, 4};
    auto marked = [&](int q) {
        BoxOnQuWire box("H");
        pic.set_connect_direction(q, chain, box);
        return box.getTopStr() + box.getBotStr();
    };
    EXPECT_EQ(marked(1), "┌─┐└┬┘");
    EXPECT_EQ(marked(4), "┌┴┐└─┘");
    EXPECT_EQ(marked(2), "┌┴┐└┬┘");
    BoxOnQuWire alone("H");
    // A chain of one wire has nothing to connect to, and neither has an empty one. The same box
    // can be used for both checks because neither call marks it.
    pic.set_connect_direction(3, {3}, alone);
    EXPECT_EQ(alone.getTopStr() + alone.getBotStr(), "┌─┐└─┘");
    pic.set_connect_direction(3, {}, alone);
    EXPECT_EQ(alone.getTopStr() + alone.getBotStr(), "┌─┐└─┘");
}

TEST(Visitors, UsedQubitsAreCollectedWithoutOutput) {
    std::vector<size_t> used;
    // The collector keeps a reference to the list and appends to it, so the results of all the
    // calls below add up in used.
    GetUsedQubits collect(used);
    QProgOperation gate = CNOT(0, 1).control({2});
    QProgOperation measure = QMeasure(3, 0);
    QCircuit circuit;
    circuit << H(4);
    QProgOperation circuit_op = circuit;
    QProg prog;
    prog << X(5);
    QProgOperation prog_op = prog;

    testing::internal::CaptureStdout();
    collect.handle_work(GATE_NODE, gate);
    collect.handle_work(MEASURE_NODE, measure);
    collect.handle_work(CIRCUIT_NODE, circuit_op);
    collect.handle_work(PROG_NODE, prog_op);
    // The node type selects the handler, not the content of the operation. With this type the gate
    // is passed over, and the list still ends with 5.
    collect.handle_work(KARUS_NODE, gate);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Qubits are neither sorted nor made unique: the gate alone adds 2, 0, 1, 2, with its control
    // twice. Setting up a picture copes with that, since it makes one wire per qubit number.
    EXPECT_EQ(used, (std::vector<size_t>{2, 0, 1, 2, 3, 4, 5}));

    // The handler takes the gate out of a variant, so calling it directly with a measurement
    // throws instead of collecting wrong qubits.
    EXPECT_THROW(collect.handle_gate_node(measure), std::bad_variant_access);
}

TEST(Visitors, LayerVisitorNeedsTheAlternativeItHandles) {
    DrawPicture pic(QProg(), {}, 0);
    std::vector<size_t> qubits{0};
    pic.init(qubits, qubits);
    DrawByLayer draw(pic);
    QProgOperation gate = H(0);
    QProgOperation measure = QMeasure(0, 0);
    EXPECT_THROW(draw.handle_measure_node(gate), std::bad_variant_access);
    EXPECT_THROW(draw.handle_gate_node(measure), std::bad_variant_access);
    EXPECT_THROW(draw.handle_prog_node(gate), std::bad_variant_access);
    EXPECT_THROW(draw.handle_circuit_node(gate), std::bad_variant_access);
    draw.handle_work(GATE_NODE, gate);
    // The box starts right after the label, which also shows that the four refused calls left
    // nothing on the wire.
    EXPECT_EQ(pic.quantum_wires().at(0).back()->getMidLine(), "q_0:  |0>─┤H├");
}

// The file is bound once for the whole process, so the order of the steps matters, and the test
// needs to be the first in its process to present to a file.
TEST(DrawingFile, PicturesFollowEachOtherInTheOneFileOfTheProcess) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("vantrel3_drawing_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "pictures.txt").string();
    const std::string other = (dir / "other.txt").string();
    // The temporary stream is closed at the end of the statement, so the old text is in the file
    // before the picture opens it.
    std::ofstream(path) << "left from an earlier run";

    // A file that cannot be opened throws and binds nothing.
    EXPECT_THROW(WriteQCircuitTextFile::get_instance((dir / "no_such_dir" / "x.txt").string()), std::runtime_error);

    auto drawn = [](const QCircuit& circuit) {
        auto pic = std::make_unique<DrawPicture>(circuit, std::map<std::string, int>{{"all", 1}}, 120);
        std::vector<size_t> qubits = circuit.qubits();
        pic->init(qubits, qubits);
        pic->draw_by_layer();
        return pic;
    };
    QCircuit first_circuit;
    first_circuit << H(0);
    QCircuit second_circuit;
    second_circuit << X(0) << Y(1);
    auto first = drawn(first_circuit);
    auto second = drawn(second_circuit);

    const std::string p = first->present(path);
    EXPECT_EQ(read_file(path), p + "\n"); // emptied when opened
    // The separator goes in front of a following picture and carries the number of the one it
    // closes, starting at 0. A single picture therefore has none.
    const std::string q = second->present(path);
    const std::string separator0 = "\n\n\n//-----------------------  QCircuit_0 END -----------------------\n\n\n";
    EXPECT_EQ(read_file(path), p + "\n" + separator0 + q + "\n");

    // Another file name is refused; nothing is written anywhere.
    EXPECT_THROW(first->present(other), std::runtime_error);
    // The refusal must come before the other file is opened, as opening it for writing would
    // already create it.
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(read_file(path), p + "\n" + separator0 + q + "\n");

    // The same name again goes on numbering the separators.
    first->present(path);
    const std::string separator1 = "\n\n\n//-----------------------  QCircuit_1 END -----------------------\n\n\n";
    EXPECT_EQ(read_file(path), p + "\n" + separator0 + q + "\n" + separator1 + p + "\n");
    // Three pictures were written. The refused one is not counted and used up no separator number,
    // which is why the last separator is number 1.
    EXPECT_EQ(WriteQCircuitTextFile::get_instance(path).count(), 3u);

    // Printing to a stream never touches the file.
    std::ostringstream out;
    out << first_circuit;
    EXPECT_EQ(read_file(path), p + "\n" + separator0 + q + "\n" + separator1 + p + "\n");
    fs::remove_all(dir);
}
