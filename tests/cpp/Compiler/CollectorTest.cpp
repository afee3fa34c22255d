/*
 * Checks how QProgNodeCollector turns gate names, qubit lists and parameters into program nodes. A
 * test sets the qubit and cbit totals first, because indices are checked against them, then adds
 * nodes and reads them back through get_nodes(). Closing a block folds its nodes into one QCircuit
 * in the block around it. Refused calls are compared by message, and the node count is checked as
 * well, since a composite gate that fails halfway keeps its earlier gates.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "Compiler/BuildQProg/QProgNodeCollector.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

using VantrelCompiler::QProgNodeCollector;
using namespace Vantrel3;

namespace {

// The placeholder returned when nothing is thrown matches none of the expected messages, so a call
// that wrongly succeeds shows up as a failed comparison.
std::string what(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// Throws on an index past the end or a node that is not a plain gate. The reference points into
// the collector's list, so read it before adding more nodes.
const QGate& gate_at(QProgNodeCollector& c, size_t i) { return std::get<QGate>(c.get_nodes().at(i)); }

// add_qgate puts this prefix directly before the inner exception's text, with no separator, so
// tests append that text or check just the start.
const std::string kFailed = "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate";

} // namespace

TEST(NodeCollector, FreshCollectorAndTableSizes) {
    QProgNodeCollector c;
    EXPECT_TRUE(c.get_nodes().empty());
    EXPECT_EQ(c.get_qubits_size(), 0u);
    EXPECT_EQ(c.get_cbits_size(), 0u);
    // Two more names are supported than have a table entry. BARRIER is such a name: it passes the
    // support check and then fails the lookup. A new table name raises both counts.
    EXPECT_EQ(c.gate_table().size(), 136u);
    EXPECT_EQ(c.supported_names().size(), 138u);
    for (const auto& [name, entry] : c.gate_table()) EXPECT_TRUE(c.is_supported(name)) << name;
}

TEST(NodeCollector, QubitChecksAndNotSupportedNames) {
    QProgNodeCollector c;
    EXPECT_EQ(what([&] { c.add_qgate("H", {0}, {}); }), "too little qubits is allocated");
    // An index must be below the total, so 3 is accepted and 4 refused. The total starts at 0,
    // which is why even qubit 0 failed above.
    c.set_qbit_total(4);
    c.add_qgate("H", {3}, {});
    EXPECT_EQ(what([&] { c.add_qgate("H", {4}, {}); }), "too little qubits is allocated");
    EXPECT_EQ(what([&] { c.add_qgate("FOO", {0}, {}); }),
              "BuildQProg | QProgNodeCollector | add_qgate |FOO is not supported by QGate. exit.\n");
    EXPECT_EQ(what([&] { c.add_qgate("rX", {0}, {1.0}); }),
              "BuildQProg | QProgNodeCollector | add_qgate |rX is not supported by QGate. exit.\n");
    EXPECT_EQ(what([&] { c.add_qgate("BARRIER", {0}, {}); }), kFailed + "unordered_map::at");
    EXPECT_EQ(c.get_nodes().size(), 1u);
    // A SIZE_MAX entry is dropped instead of failing the range check, and the gate is built from
    // the qubits after it.
    c.add_qgate("CNOT", {SIZE_MAX, 0, 1}, {});
    EXPECT_EQ(gate_at(c, 1).gate_type(), GateType::CNOT);
    EXPECT_EQ(gate_at(c, 1).qubits(), (std::vector<size_t>{0, 1}));
}

// Entries that append exactly one gate. Lists may be longer than needed: h takes qubit 3 of {3, 5}
// and RX keeps 0.5 of {0.5, 0.7}. Equal qubits in a CNOT are not refused at this level.
TEST(NodeCollector, SimpleEntriesBuildTheirGates) {
    struct Case {
        const char* name;
        std::vector<size_t> qubits;
        std::vector<double> params;
        GateType type;
        // cx, CP and CU list both qubits as targets, while CCX and CRX become an X or RX whose
        // leading qubits are controls: CRX on {1, 0} gives target 0 and control 1.
        std::vector<size_t> targets;
        std::vector<size_t> controls;
        size_t param_count;
    } cases[] = {
        {"h", {3, 5}, {}, GateType::H, {3}, {}, 0},
        {"x1", {0}, {}, GateType::X1, {0}, {}, 0},
        {"id", {1}, {}, GateType::I, {1}, {}, 0},
        {"u0", {1}, {}, GateType::I, {1}, {}, 0},
        {"RPhi", {0}, {0.1, 0.2}, GateType::RPHI, {0}, {}, 2},
        {"cx", {0, 1}, {}, GateType::CNOT, {0, 1}, {}, 0},
        {"CCX", {0, 1, 2}, {}, GateType::X, {2}, {0, 1}, 0},
        {"phase", {2}, {0.5}, GateType::P, {2}, {}, 1},
        {"cphase", {0, 1}, {0.5}, GateType::CP, {0, 1}, {}, 1},
        {"CR", {0, 1}, {0.5}, GateType::CP, {0, 1}, {}, 1},
        {"RX", {0}, {0.5, 0.7}, GateType::RX, {0}, {}, 1},
        {"X", {0}, {0.5}, GateType::X, {0}, {}, 0},
        {"CRX", {1, 0}, {0.3}, GateType::RX, {0}, {1}, 1},
        {"crz", {0, 2}, {0.3}, GateType::RZ, {2}, {0}, 1},
        {"CNOT", {2, 2}, {}, GateType::CNOT, {2, 2}, {}, 0},
        {"U4", {0}, {1, 2, 3, 4}, GateType::U4, {0}, {}, 4},
        {"CU", {0, 1}, {1, 2, 3, 4}, GateType::CU, {0, 1}, {}, 4},
        {"IDLE", {0}, {5}, GateType::IDLE, {0}, {}, 1},
        {"ECHO", {0}, {}, GateType::ECHO, {0}, {}, 0},
    };
    for (const auto& k : cases) {
        QProgNodeCollector c;
        c.set_qbit_total(6);
        c.add_qgate(k.name, k.qubits, k.params);
        ASSERT_EQ(c.get_nodes().size(), 1u) << k.name;
        const QGate& g = gate_at(c, 0);
        EXPECT_EQ(g.gate_type(), k.type) << k.name;
        EXPECT_EQ(g.target_qubits(), k.targets) << k.name;
        EXPECT_EQ(g.control_qubits(), k.controls) << k.name;
        EXPECT_EQ(g.parameters().size(), k.param_count) << k.name;
    }
}

TEST(NodeCollector, ShortListsFailWithoutAppending) {
    QProgNodeCollector c;
    c.set_qbit_total(3);
    for (const auto& [name, qubits, params] :
         std::vector<std::tuple<std::string, std::vector<size_t>, std::vector<double>>>{
             {"H", {}, {}}, {"RX", {0}, {}}, {"CNOT", {0}, {}}, {"U3", {0}, {1, 2}}, {"TOFFOLI", {0, 1}, {}},
             {"SX", {}, {}}, {"SDG", {}, {}}, {"TDG", {}, {}}, {"R", {}, {1, 2}}, {"ECR", {0}, {}}}) {
        const std::string message = what([&] { c.add_qgate(name, qubits, params); });
        EXPECT_EQ(message.rfind(kFailed, 0), 0u) << name << ": " << message;
        EXPECT_TRUE(c.get_nodes().empty()) << name;
    }
    // The inner texts are those of libstdc++'s vector::at and give the missing index and the
    // list's size; another standard library words them differently.
    EXPECT_EQ(what([&] { c.add_qgate("DCX", {}, {}); }),
              kFailed + "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)");
    EXPECT_EQ(what([&] { c.add_qgate("CS", {0}, {}); }),
              kFailed + "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)");
    EXPECT_EQ(what([&] { c.add_qgate("CCZ", {0, 1}, {}); }),
              kFailed + "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)");
    EXPECT_EQ(what([&] { c.add_qgate("R", {0}, {1.0}); }),
              kFailed + "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)");
    EXPECT_EQ(what([&] { c.add_qgate("CU3", {0, 1}, {1, 2}); }),
              kFailed + "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)");
    // Both lists are too short, the qubits at index 0 and the parameters at index 1. The message
    // reports index 1, so the parameters are read before the qubits.
    EXPECT_EQ(what([&] { c.add_qgate("XXPlusYY", {}, {1}); }),
              kFailed + "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)");
    EXPECT_TRUE(c.get_nodes().empty());
}

// Composite entries are checked by the number of nodes they append. Surplus input is ignored here
// too: DCX gets three qubits and still appends two gates.
TEST(NodeCollector, CompositeEntriesAppendTheirSequences) {
    struct Case {
        const char* name;
        std::vector<size_t> qubits;
        std::vector<double> params;
        size_t gates;
    } cases[] = {
        {"SX", {0}, {}, 3},        {"sxdg", {0}, {}, 3},       {"V", {0}, {}, 2},          {"w", {0}, {}, 2},
        {"TDG", {0}, {}, 1},       {"Sdg", {0}, {}, 1},        {"DCX", {0, 1, 2}, {}, 2}, {"CY", {0, 1}, {}, 3},
        {"cy", {0, 1}, {}, 3},     {"CSX", {0, 1}, {}, 3},    {"CS", {0, 1}, {}, 3},     {"CSdg", {0, 1}, {}, 3},
        {"ECR", {0, 1}, {}, 3},    {"CH", {0, 1}, {}, 11},    {"CCZ", {0, 1, 2}, {}, 3}, {"CSWAP", {0, 1, 2}, {}, 3},
        {"rccx", {0, 1, 2}, {}, 9}, {"C3X", {0, 1, 2, 3}, {}, 31}, {"c3sqrtx", {0, 1, 2, 3}, {}, 27},
        {"RC3X", {0, 1, 2, 3}, {}, 18}, {"C4X", {0, 1, 2, 3, 4}, {}, 95}, {"r", {0}, {1, 2, 3}, 1},
        {"cu3", {0, 1}, {1, 2, 3}, 6}, {"XXPlusYY", {0, 1}, {1, 2}, 18}, {"xx_minus_yy", {0, 1}, {1, 2}, 18},
    };
    for (const auto& k : cases) {
        QProgNodeCollector c;
        c.set_qbit_total(5);
        c.add_qgate(k.name, k.qubits, k.params);
        EXPECT_EQ(c.get_nodes().size(), k.gates) << k.name;
    }
}

TEST(NodeCollector, CompositeDetails) {
    QProgNodeCollector c;
    c.set_qbit_total(3);
    c.add_qgate("TDG", {2}, {});
    EXPECT_EQ(gate_at(c, 0).gate_type(), GateType::P);
    EXPECT_DOUBLE_EQ(gate_at(c, 0).parameters()[0], -3.141592653589793 / 4);
    c.add_qgate("sdg", {1}, {});
    EXPECT_DOUBLE_EQ(gate_at(c, 1).parameters()[0], -3.141592653589793 / 2);
    c.add_qgate("R", {0}, {0.3, 0.4, 9});
    const auto p = gate_at(c, 2).parameters();
    ASSERT_EQ(p.size(), 3u);
    // R(theta, phi) is stored with three parameters: theta, phi - pi/2 and pi/2 - phi. For phi =
    // 0.4 the last two are about -1.1708 and 1.1708; the surplus 9 is dropped.
    EXPECT_DOUBLE_EQ(p[0], 0.3);
    EXPECT_DOUBLE_EQ(p[1], 0.4 - 3.141592653589793 / 2);
    EXPECT_DOUBLE_EQ(p[2], 3.141592653589793 / 2 - 0.4);
    // A failing step leaves the gates of the earlier steps in place.
    const std::string message = what([&] { c.add_qgate("CCZ", {0, 1, 1}, {}); });
    EXPECT_EQ(message.rfind(kFailed + "You have set same control and target qubit", 0), 0u) << message;
    // Three gates from above plus the first H of CCZ; the controlled step then fails because qubit
    // 1 is both control and target. A caller therefore cannot treat add_qgate as all or nothing.
    EXPECT_EQ(c.get_nodes().size(), 4u);
    EXPECT_EQ(gate_at(c, 3).gate_type(), GateType::H);
}

TEST(NodeCollector, MeasurementsBarriersAndReset) {
    QProgNodeCollector c;
    c.set_qbit_total(3);
    c.set_cbit_total(2);
    c.add_measure_literal(2, 1);
    EXPECT_EQ(std::get<QMeasure>(c.get_nodes()[0]).get_qubit(), 2u);
    EXPECT_EQ(what([&] { c.add_measure_literal(0, 2); }), "add_measure_literal too little cbits is allocated");
    EXPECT_EQ(what([&] { c.add_measure_literal(3, 0); }), "add_measure_literal too little qubits is allocated");
    c.add_barrier_all_qbit();
    EXPECT_EQ(gate_at(c, 1).gate_type(), GateType::BARRIER);
    EXPECT_EQ(gate_at(c, 1).target_qubits(), (std::vector<size_t>{0, 1, 2}));
    // A barrier keeps the given order and repeated qubits, and an empty list gives a barrier
    // without targets, not one on every qubit.
    c.add_barrier_literal({2, 0, 2});
    EXPECT_EQ(gate_at(c, 2).target_qubits(), (std::vector<size_t>{2, 0, 2}));
    c.add_barrier_literal({});
    EXPECT_TRUE(gate_at(c, 3).target_qubits().empty());
    EXPECT_EQ(what([&] { c.add_barrier_literal({3}); }), "too little qubits is allocated");
    // A reset is refused in two ways at once: the same text is written to stderr and thrown, so
    // both are recorded and compared.
    testing::internal::CaptureStderr();
    const std::string reset = what([&] { c.add_reset_literal(0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), reset);
    EXPECT_EQ(reset, "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation "
                     "will be ok in future.Now, it doesn't work.Exit.\n");
    EXPECT_EQ(c.get_nodes().size(), 4u);
}

TEST(NodeCollector, BlocksCloseIntoCircuits) {
    QProgNodeCollector c;
    c.set_qbit_total(3);
    c.set_cbit_total(1);
    c.start_add_block_qprog_nodes();
    c.add_qgate("H", {0}, {});
    c.add_qgate("CNOT", {0, 1}, {});
    c.end_add_block_qprog_nodes({}, true);
    ASSERT_EQ(c.get_nodes().size(), 1u);
    const auto& circuit = std::get<QCircuit>(c.get_nodes()[0]);
    EXPECT_EQ(circuit.operations.size(), 2u);
    EXPECT_TRUE(circuit.is_dagger(0));

    c.start_add_block_qprog_nodes();
    c.start_add_block_qprog_nodes();
    c.add_qgate("H", {0}, {});
    // Blocks close innermost first, so the control on qubit 1 belongs to the inner circuit and the
    // dagger to the outer one, which holds the inner as its single operation.
    c.end_add_block_qprog_nodes({1}, false);
    c.end_add_block_qprog_nodes({}, true);
    const auto& outer = std::get<QCircuit>(c.get_nodes()[1]);
    ASSERT_EQ(outer.operations.size(), 1u);
    EXPECT_EQ(std::get<QCircuit>(outer.operations[0]).control_qubits(), (std::vector<size_t>{1}));

    c.start_add_block_qprog_nodes();
    c.add_qgate("H", {0}, {});
    EXPECT_EQ(what([&] { c.end_add_block_qprog_nodes({0}, false); }), "You have set an illegal control qubit 0.");
    c.start_add_block_qprog_nodes();
    c.add_measure_literal(0, 0);
    EXPECT_EQ(what([&] { c.end_add_block_qprog_nodes({}, false); }),
              "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
    c.start_add_block_qprog_nodes();
    EXPECT_EQ(what([&] { c.end_add_block_qprog_nodes({3}, false); }), "too little qubits is allocated");
    // The control index is checked before the block is taken off, so the block refused above is
    // still open. This call closes it, and having no nodes it becomes an empty circuit.
    c.end_add_block_qprog_nodes({}, false);
    EXPECT_TRUE(std::get<QCircuit>(c.get_nodes().back()).operations.empty());
}

// The outermost list counts as depth 1 and has no enclosing block to fold into, so both calls must
// throw and leave the depth alone.
TEST(NodeCollector, OuterBlockIsNeverClosedOrOverPopped) {
    QProgNodeCollector c;
    EXPECT_THROW(c.end_add_block_qprog_nodes({}, true), std::runtime_error);
    EXPECT_THROW(c.pop_nodes(), std::runtime_error);
    EXPECT_EQ(c.block_depth(), 1u);
}

TEST(NodeCollector, QifAndQwhileNodesAreCopiedAndShared) {
    QProgNodeCollector c;
    c.set_qbit_total(1);
    QIFNode node;
    node.kind = 1;
    node.cbits = {0};
    c.add_qif_literal(node);
    node.cbits.push_back(5);
    auto stored = std::get<std::shared_ptr<QIFNode>>(c.get_nodes()[0]);
    EXPECT_EQ(stored->cbits, (std::vector<size_t>{0}));
    // Copying the node list copies the shared pointer, so both lists refer to the same QIFNode.
    auto copy = c.get_nodes();
    EXPECT_EQ(std::get<std::shared_ptr<QIFNode>>(copy[0]).get(), stored.get());
    QWhileNode loop;
    loop.cbits = {0};
    // Adding the loop also opens its body: the H goes there, and pop_nodes returns to the outer
    // list, which then has two nodes and not three.
    c.add_qwhile_literal(loop);
    c.add_qgate("H", {0}, {});
    c.pop_nodes();
    EXPECT_EQ(c.get_nodes().size(), 2u);
    EXPECT_EQ(c.get_nodes()[1].index(), 4u);
}

// This lookup is separate from building: it gives CRZ for "CRZ", whereas the crz entry builds an
// RZ with a control. A spelling it does not know, such as rx, gives GATE_NOP instead of an
// exception, so callers must test for that value.
TEST(NodeCollector, GateTypeByName) {
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("RPhi"), GateType::RPHI);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("rphi"), GateType::RPHI);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("RXX"), GateType::RXX);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("RYY"), GateType::RYY);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("CRZ"), GateType::CRZ);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("IDLE"), GateType::IDLE);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("RZ"), GateType::RZ);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("rx"), GateType::GATE_NOP);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("Measure"), GateType::GATE_NOP);
}
