/*
 * Turns named gate calls, measurements, barriers and control-flow nodes into a list of program
 * nodes. A gate name selects a function from a table filled by the constructor; a plain gate's
 * function appends one gate, while a composite's mostly calls other entries by name until single
 * gates result. Nodes go into the innermost of a stack of blocks, and closing a block folds it
 * into one circuit, with its controls and dagger, inside the block around it. The qubit and
 * classical bit totals must be set before indices are added, since each check uses the total of
 * that moment.
 */
#include "Compiler/BuildQProg/QProgNodeCollector.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace VantrelCompiler {

using Vantrel3::QCircuit;
using Vantrel3::QGate;

QProgNodeCollector::QProgNodeCollector() : QProgNodeCollector(nullptr) {}

QProgNodeCollector::QProgNodeCollector(std::shared_ptr<DebugCallTree> tree) : debug_call_tree(std::move(tree)) {
    // Spellings are matched exactly, so upper and lower case forms are listed separately. A new
    // table entry needs its names here as well, or add_qgate refuses it before looking at the
    // table.
    static const char* const names[] = {
        "I", "i", "id", "U0", "u0", "H", "h", "X", "x", "X1", "x1", "Y", "y", "Y1", "y1", "Z", "z", "Z1", "z1",
        "S", "s", "T", "t", "ECHO", "IDLE", "P", "p", "phase", "PHASE", "RX", "rx", "RY", "ry", "RZ", "rz", "U1",
        "u1", "U2", "u2", "RPHI", "RPhi", "U3", "u3", "U4", "u4", "CNOT", "cnot", "CX", "cx", "CZ", "cz", "SWAP",
        "swap", "ISWAP", "iswap", "SQISWAP", "CP", "cp", "CU", "cu", "RXX", "rxx", "RYY", "ryy", "RZZ", "rzz",
        "RZX", "rzx", "CRX", "CRY", "CRZ", "TOFFOLI", "toffoli", "CCX", "ccx",
        // composite entries
        "SX", "sx", "SXDG", "SXdg", "sxdg", "DCX", "dcx", "CS", "cs", "CSDG", "CSdg", "csdg", "CCZ", "ccz",
        "ECR", "ecr", "R", "r", "V", "v", "W", "w", "CH", "ch", "CSWAP", "cswap", "CSX", "csx", "XXMinusYY",
        "xx_minus_yy", "XXPlusYY", "xx_plus_yy", "SDG", "TDG", "CU3", "CY", "C3SQRTX", "C3X", "C4X", "RCCX",
        "RC3X",
        // aliases
        "CU1", "cu1", "cphase", "CPHASE", "CR", "cr", "crx", "cry", "crz", "sdg", "Sdg", "cu3", "cy", "c3sqrtx",
        "c3x", "c4x", "rccx", "rc3x", "tdg", "Tdg",
        // barriers have no table entry
        "BARRIER", "barrier"};
    supported_gate_names.insert(std::begin(names), std::end(names));
    // The outer block. It exists from construction on, so node_blocks.back() is valid before any
    // block is opened.
    node_blocks.emplace_back();
    prepare_create_gate_fun();
}

QProgNodeCollector::~QProgNodeCollector() = default;

// Gives the innermost open block, which is the whole program only once every started block has
// been ended.
std::vector<QProgNodeVariant>& QProgNodeCollector::get_nodes() { return node_blocks.back(); }

// Removes one node, not one add_qgate call: after "DCX" only the second CNOT goes, while a closed
// block goes as a whole, being a single circuit node.
void QProgNodeCollector::pop_nodes() {
    if (node_blocks.back().empty())
        throw std::runtime_error("QProgNodeCollector | pop_nodes | the current block holds no node");
    node_blocks.back().pop_back();
}

void QProgNodeCollector::start_add_block_qprog_nodes() { node_blocks.emplace_back(); }

// Folds the innermost block into one circuit node of the enclosing block, keeping the node order.
// An empty block still yields a node, holding an empty circuit.
void QProgNodeCollector::end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool is_dagger) {
    // The outer block is never closed: the program is read from it.
    if (node_blocks.size() < 2)
        throw std::runtime_error("QProgNodeCollector | end_add_block_qprog_nodes | no open block to close");
    // Checked before any node is moved, so a bad control leaves the block open and its nodes
    // intact. SIZE_MAX is not skipped here as it is in add_qgate; it fails the check for every
    // total.
    for (size_t control : controls)
        if (control >= qbit_total) throw std::runtime_error("too little qubits is allocated");
    QCircuit circuit;
    for (auto& node : current_block()) {
        // Only gates and circuits can go into a circuit; any other kind of node, such as an if or
        // while node, ends in the exception below.
        if (auto* gate = std::get_if<QGate>(&node)) {
            circuit << std::move(*gate);
        } else if (auto* inner = std::get_if<QCircuit>(&node)) {
            circuit << *inner;
        } else {
            throw std::runtime_error(std::string("Error: \n") + "\t<Code Pos> QProgNodeCollector\n" +
                                     "\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
        }
    }
    // The controls go on first, so the dagger is applied to the circuit that already carries them.
    circuit.control_in_place(controls);
    if (is_dagger) circuit.dagger_in_place();
    // The closed block must go before the circuit is stored, because back() then names the
    // enclosing block; the other way round the circuit would be dropped with the block.
    node_blocks.pop_back();
    node_blocks.back().emplace_back(circuit);
}

// Nodes already added are not checked again when the total changes. With a total of 2, the indices
// 0 and 1 pass.
void QProgNodeCollector::set_qbit_total(size_t total) { qbit_total = total; }
void QProgNodeCollector::set_cbit_total(size_t total) { cbit_total = total; }
size_t QProgNodeCollector::get_qubits_size() const { return qbit_total; }
size_t QProgNodeCollector::get_cbits_size() const { return cbit_total; }

// True is no promise that add_qgate succeeds: "BARRIER" is listed but has no table entry, and
// barriers are added through the add_barrier methods.
bool QProgNodeCollector::is_supported(std::string name) const { return supported_gate_names.count(name) > 0; }

// Checks the name, then the qubits, then runs the table entry. The first two checks throw their
// own messages; whatever the entry throws is wrapped in a std::runtime_error that keeps the inner
// text.
void QProgNodeCollector::add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params) {
    if (!is_supported(name))
        throw std::runtime_error("BuildQProg | QProgNodeCollector | add_qgate |" + name +
                                 " is not supported by QGate. exit.\n");
    std::vector<size_t> checked;
    checked.reserve(qubits.size());
    for (size_t q : qubits) {
        // SIZE_MAX marks an unused position and is dropped, so later qubits move forward: {0,
        // SIZE_MAX, 1} becomes {0, 1}. A CNOT given {SIZE_MAX, 1} is left with one qubit and is
        // refused by its entry.
        if (q == SIZE_MAX) continue;
        if (q >= qbit_total) throw std::runtime_error("too little qubits is allocated");
        checked.push_back(q);
    }
    try {
        auto it = create_gate_fun_map.find(name);
        // Thrown inside the try on purpose of form: the catch below turns it into the same
        // std::runtime_error as any other failure of an entry.
        if (it == create_gate_fun_map.end()) throw std::out_of_range("unordered_map::at");
        it->second(checked, params);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate") +
                                 e.what());
    }
}

// The classical bit is checked before the qubit, which decides the message when both are out of
// range. Nothing is added on failure.
void QProgNodeCollector::add_measure_literal(size_t qubit, size_t cbit) {
    if (cbit >= cbit_total) throw std::runtime_error("add_measure_literal too little cbits is allocated");
    if (qubit >= qbit_total) throw std::runtime_error("add_measure_literal too little qubits is allocated");
    current_block().emplace_back(Vantrel3::QMeasure(Vantrel3::Qubit(qubit), Vantrel3::CBit(cbit)));
}

void QProgNodeCollector::add_barrier_literal(const std::vector<size_t>& qubits) {
    for (size_t q : qubits)
        if (q >= qbit_total) throw std::runtime_error("too little qubits is allocated");
    current_block().emplace_back(Vantrel3::BARRIER(qubits));
}

// Covers the qubits 0 to qbit_total-1 as of this call; raising the total later does not widen a
// barrier already added.
void QProgNodeCollector::add_barrier_all_qbit() {
    std::vector<size_t> qubits(qbit_total);
    for (size_t i = 0; i < qbit_total; ++i) qubits[i] = i;
    current_block().emplace_back(Vantrel3::BARRIER(qubits));
}

// Reset always fails: the text goes to the error stream and is then thrown, and no node is added.
void QProgNodeCollector::add_reset_literal(size_t) {
    const std::string text = "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset "
                             "operation will be ok in future.Now, it doesn't work.Exit.\n";
    std::cerr << text;
    throw std::runtime_error(text);
}

// The node is copy-constructed behind a shared_ptr. It belongs in a block that is not folded into
// a circuit, since end_add_block_qprog_nodes accepts only gates and circuits.
void QProgNodeCollector::add_qif_literal(const Vantrel3::QIFNode& node) {
    current_block().emplace_back(std::make_shared<Vantrel3::QIFNode>(node));
}

void QProgNodeCollector::add_qwhile_literal(const Vantrel3::QWhileNode& node) {
    current_block().emplace_back(std::make_shared<Vantrel3::QWhileNode>(node));
}

// Maps a spelling to a gate kind without touching the creation table. Unknown names and
// measurements both give GATE_NOP, so a caller cannot tell them apart by the result.
Vantrel3::GateType QProgNodeCollector::get_gate_type_by_name(std::string name) {
    using namespace Vantrel3::gate_kinds;
    // The words of the gate table (a measurement is no gate here), and the
    // reader's own spellings of RPHI and of the controlled rotations.
    static const std::unordered_map<std::string, Vantrel3::GateType> extra = {
        {"rphi", RPHI}, {"CRX", CRX}, {"CRY", CRY}, {"CRZ", CRZ}};
    if (auto it = extra.find(name); it != extra.end()) return it->second;
    const Vantrel3::GateKindInfo* row = Vantrel3::find_gate_info(name);
    // The null test comes first and short-circuits, so row->kind is read only when a row was
    // found.
    return row == nullptr || row->kind == Measure ? GATE_NOP : row->kind;
}

// Looks the name up when the composite runs, not when it is registered, so composites may be
// registered in any order. An unknown name throws std::out_of_range, which add_qgate wraps.
void QProgNodeCollector::call_entry(const std::string& name, const std::vector<size_t>& qubits,
                                    const std::vector<double>& params) {
    create_gate_fun_map.at(name)(qubits, params);
}

// Registers one function per spelling, all building gate_name. The counts are minimums: longer
// lists pass and reach create_gate as they are.
void QProgNodeCollector::add_simple_entry(const std::vector<std::string>& names, const std::string& gate_name,
                                          size_t qubit_count, size_t param_count) {
    for (const auto& name : names) {
        // Name and counts are captured by value because the function runs long after this loop has
        // ended. Keeping `name` makes the error show the spelling that was registered. `this` is
        // kept too, so the table works on the object that filled it and must not be handed to
        // another one.
        create_gate_fun_map[name] = [this, name, gate_name, qubit_count, param_count](
                                        const std::vector<size_t>& qubits, const std::vector<double>& params) {
            // The gate builder reads its positions unchecked; short lists stop here.
            if (qubits.size() < qubit_count || params.size() < param_count)
                throw std::runtime_error("QProgNodeCollector | " + name + " needs " + std::to_string(qubit_count) +
                                         " qubit(s) and " + std::to_string(param_count) + " parameter(s), got " +
                                         std::to_string(qubits.size()) + " and " + std::to_string(params.size()) +
                                         ".");
            // The gate is built before the block is touched, so a throwing create_gate adds
            // nothing.
            QGate gate = Vantrel3::create_gate(gate_name, qubits, params);
            current_block().emplace_back(std::move(gate));
        };
    }
}

// Fills the table in three stages: plain gates, composites, aliases. The aliases must come last,
// because they copy functions that have to exist by then.
void QProgNodeCollector::prepare_create_gate_fun() {
    // The two numbers are the least counts of qubits and parameters. "U0" needs no parameter and
    // builds the same gate as "I".
    add_simple_entry({"I", "i", "id", "U0", "u0"}, "I", 1, 0);
    add_simple_entry({"H", "h"}, "H", 1, 0);
    add_simple_entry({"X", "x"}, "X", 1, 0);
    add_simple_entry({"X1", "x1"}, "X1", 1, 0);
    add_simple_entry({"Y", "y"}, "Y", 1, 0);
    add_simple_entry({"Y1", "y1"}, "Y1", 1, 0);
    add_simple_entry({"Z", "z"}, "Z", 1, 0);
    add_simple_entry({"Z1", "z1"}, "Z1", 1, 0);
    add_simple_entry({"S", "s"}, "S", 1, 0);
    add_simple_entry({"T", "t"}, "T", 1, 0);
    add_simple_entry({"ECHO"}, "ECHO", 1, 0);
    add_simple_entry({"IDLE"}, "IDLE", 1, 1);
    add_simple_entry({"P", "p", "phase", "PHASE"}, "P", 1, 1);
    add_simple_entry({"RX", "rx"}, "RX", 1, 1);
    add_simple_entry({"RY", "ry"}, "RY", 1, 1);
    add_simple_entry({"RZ", "rz"}, "RZ", 1, 1);
    add_simple_entry({"U1", "u1"}, "U1", 1, 1);
    add_simple_entry({"U2", "u2"}, "U2", 1, 2);
    add_simple_entry({"RPHI", "RPhi"}, "RPHI", 1, 2);
    add_simple_entry({"U3", "u3"}, "U3", 1, 3);
    add_simple_entry({"U4", "u4"}, "U4", 1, 4);
    add_simple_entry({"CNOT", "cnot", "CX", "cx"}, "CNOT", 2, 0);
    add_simple_entry({"CZ", "cz"}, "CZ", 2, 0);
    add_simple_entry({"SWAP", "swap"}, "SWAP", 2, 0);
    add_simple_entry({"ISWAP", "iswap"}, "ISWAP", 2, 0);
    add_simple_entry({"SQISWAP"}, "SQISWAP", 2, 0);
    add_simple_entry({"CP", "cp"}, "CP", 2, 1);
    add_simple_entry({"CU", "cu"}, "CU", 2, 4);
    add_simple_entry({"RXX", "rxx"}, "RXX", 2, 1);
    add_simple_entry({"RYY", "ryy"}, "RYY", 2, 1);
    add_simple_entry({"RZZ", "rzz"}, "RZZ", 2, 1);
    add_simple_entry({"RZX", "rzx"}, "RZX", 2, 1);
    add_simple_entry({"CRX"}, "CRX", 2, 1);
    add_simple_entry({"CRY"}, "CRY", 2, 1);
    add_simple_entry({"CRZ"}, "CRZ", 2, 1);
    add_simple_entry({"TOFFOLI", "toffoli", "CCX", "ccx"}, "TOFFOLI", 3, 0);

    add_composite_entries();

    // Copies the source's function as it is at this moment; at() throws if the source is not
    // registered yet. The copy keeps the captured name, so a short list for "cu1" is reported as
    // "CP".
    auto alias = [this](std::initializer_list<const char*> names, const char* source) {
        for (const char* name : names) create_gate_fun_map[name] = create_gate_fun_map.at(source);
    };
    alias({"CU1", "cu1", "cphase", "CPHASE", "CR", "cr"}, "CP");
    alias({"crx"}, "CRX");
    alias({"cry"}, "CRY");
    alias({"crz"}, "CRZ");
    alias({"sdg", "Sdg"}, "SDG");
    alias({"tdg", "Tdg"}, "TDG");
    alias({"cu3"}, "CU3");
    alias({"cy"}, "CY");
    alias({"c3sqrtx"}, "C3SQRTX");
    alias({"c3x"}, "C3X");
    alias({"c4x"}, "C4X");
    alias({"rccx"}, "RCCX");
    alias({"rc3x"}, "RC3X");
}

// Registers the sequences of calls that stand for gates without a builder entry of their own. Each
// call appends to the current block, so one composite name can leave many nodes there.
void QProgNodeCollector::add_composite_entries() {
    using Q = std::vector<size_t>;
    using Pm = std::vector<double>;
    constexpr double pi = 3.141592653589793;
    auto& map = create_gate_fun_map;
    auto reg = [&map](std::initializer_list<const char*> names, const CreateGateFun& fun) {
        for (const char* name : names) map[name] = fun;
    };
    // The composites capture this small function by value, since it is a local that is gone when
    // they run; through it they hold `this`.
    auto call = [this](const char* name, const Q& qubits, const Pm& params) { call_entry(name, qubits, params); };

    // Builds its gate directly instead of going through call_entry, so it needs its own check for
    // an empty list. Given parameters are ignored: the angle is fixed at -pi/2.
    reg({"SDG"}, [this](const Q& q, const Pm&) {
        if (q.empty()) throw std::runtime_error("QProgNodeCollector | SDG needs 1 qubit(s), got 0.");
        current_block().emplace_back(Vantrel3::create_gate("P", q, {-pi / 2}));
    });
    // Needs no check of its own: the "P" entry demands one qubit, and the parameter is supplied
    // here.
    reg({"TDG"}, [call](const Q& q, const Pm&) { call("P", q, {-pi / 4}); });
    // Equals the square root of X up to a global phase. SDG, H and SDG give a matrix with 1 on the
    // diagonal and -i off it, divided by sqrt(2), which is RX(pi/2).
    reg({"SX", "sx"}, [call](const Q& q, const Pm& p) {
        call("SDG", q, p);
        call("H", q, p);
        call("SDG", q, p);
    });
    // The inverse of SX: its three steps in reverse order, each inverted, and H is its own
    // inverse.
    reg({"SXDG", "SXdg", "sxdg"}, [call](const Q& q, const Pm& p) {
        call("S", q, p);
        call("H", q, p);
        call("S", q, p);
    });
    reg({"V", "v"}, [call](const Q& q, const Pm& p) {
        call("SDG", q, p);
        call("H", q, p);
    });
    reg({"W", "w"}, [call](const Q& q, const Pm& p) {
        call("H", q, p);
        call("S", q, p);
    });
    // Both elements are read before the first call, so a list of one qubit throws with no CNOT
    // added. Starting from q0=1, q1=0, the first CNOT gives 1, 1 and the second clears q0, ending
    // at 0, 1.
    reg({"DCX", "dcx"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1);
        call("CNOT", {q0, q1}, p);
        call("CNOT", {q1, q0}, p);
    });
    // SDG before and S after the CNOT turn the X on q1 into Y when q0 is 1; when q0 is 0 the two
    // cancel.
    reg({"CY"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1);
        call("SDG", {q1}, p);
        call("CNOT", {q0, q1}, p);
        call("S", {q1}, p);
    });
    // H on both sides turns the controlled phase on q1 into a controlled X rotation; pi/2 is half
    // of the pi that would give a full X.
    reg({"CSX", "csx"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1);
        call("H", {q1}, p);
        call("CP", {q0, q1}, {pi / 2});
        call("H", {q1}, p);
    });
    reg({"CS", "cs"}, [call](const Q& q, const Pm& p) {
        const size_t q1 = q.at(1);
        call("H", {q1}, p);
        call("CP", q, {pi / 2});
        call("H", {q1}, p);
    });
    reg({"CSDG", "csdg", "CSdg"}, [call](const Q& q, const Pm& p) {
        const size_t q1 = q.at(1);
        call("H", {q1}, p);
        call("CP", q, {-pi / 2});
        call("H", {q1}, p);
    });
    reg({"ECR", "ecr"}, [call](const Q& q, const Pm& p) {
        call("RZX", q, {pi / 4});
        // RZX has already demanded two qubits by now, so this read cannot fail when it is reached.
        const size_t q0 = q.at(0);
        call("X", {q0}, p);
        call("RZX", q, {-pi / 4});
    });
    reg({"CH", "ch"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1);
        call("H", {q1}, p);
        call("SDG", {q1}, p);
        call("CNOT", {q0, q1}, p);
        call("H", {q1}, p);
        call("T", {q1}, p);
        call("CNOT", {q0, q1}, p);
        call("T", {q1}, p);
        call("H", {q1}, p);
        call("S", {q1}, p);
        call("X", {q1}, p);
        call("S", {q0}, p);
    });
    // H on q2 before and after turns the X of TOFFOLI into Z. Reading q.at(2) first also ensures
    // that TOFFOLI has its three qubits.
    reg({"CCZ", "ccz"}, [call](const Q& q, const Pm& p) {
        const size_t q2 = q.at(2);
        call("H", {q2}, p);
        call("TOFFOLI", q, p);
        call("H", {q2}, p);
    });
    // q0 is the control, q1 and q2 are exchanged. For 1, 1, 0 the first CNOT changes nothing,
    // TOFFOLI sets q2, and the last CNOT clears q1, giving 1, 0, 1.
    reg({"CSWAP", "cswap"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1), q2 = q.at(2);
        call("CNOT", {q2, q1}, p);
        call("TOFFOLI", {q0, q1, q2}, p);
        call("CNOT", {q2, q1}, p);
    });
    // U2(0, pi) is the Hadamard matrix. With q0 and q1 both 0 no CNOT acts, the phases pi/4 and
    // -pi/4 cancel in pairs and the two U2 undo each other, so q2 is unchanged.
    reg({"RCCX"}, [call](const Q& q, const Pm&) {
        const size_t q0 = q.at(0), q1 = q.at(1), q2 = q.at(2);
        call("U2", {q2}, {0, pi});
        call("P", {q2}, {pi / 4});
        call("CNOT", {q1, q2}, {});
        call("P", {q2}, {-pi / 4});
        call("CNOT", {q0, q2}, {});
        call("P", {q2}, {pi / 4});
        call("CNOT", {q1, q2}, {});
        call("P", {q2}, {-pi / 4});
        call("U2", {q2}, {0, pi});
    });
    // Adds a phase for each of the 15 nonempty XOR combinations of a, b, c and d: +e for one or
    // three bits, -e for two or four. With all bits 1, the four single bits and four triples count
    // and the rest are 0, so the sum is 8 * pi/8 = pi; in every other case it is 0. The H on d at
    // both ends turns this sign change into an X on d. The CNOTs build the combinations in place,
    // so their order cannot be changed alone.
    reg({"C3X"}, [call](const Q& q, const Pm&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        const double e = pi / 8;
        call("H", {d}, {});
        call("P", {a}, {e});
        call("P", {b}, {e});
        call("P", {c}, {e});
        call("P", {d}, {e});
        call("CNOT", {a, b}, {});
        call("P", {b}, {-e});
        call("CNOT", {a, b}, {});
        call("CNOT", {b, c}, {});
        call("P", {c}, {-e});
        call("CNOT", {a, c}, {});
        call("P", {c}, {e});
        call("CNOT", {b, c}, {});
        call("P", {c}, {-e});
        call("CNOT", {a, c}, {});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("CNOT", {b, d}, {});
        call("P", {d}, {e});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("CNOT", {a, d}, {});
        call("P", {d}, {e});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("CNOT", {b, d}, {});
        call("P", {d}, {e});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("CNOT", {a, d}, {});
        call("H", {d}, {});
    });
    // Uses the same XOR scheme on the three controls. With a, b and c all 1, the blocks for a, b,
    // c and a^b^c act and the pairs are 0, which gives 4 * pi/8 = pi/2, half an X on d. With only
    // a and b set, two positive and two negative blocks cancel.
    reg({"C3SQRTX"}, [call](const Q& q, const Pm&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        const double e = pi / 8;
        // One controlled X rotation of d. Capturing by reference is fine because the block is used
        // only while the enclosing function runs.
        auto block = [&](size_t control, double angle) {
            call("H", {d}, {});
            call("CP", {control, d}, {angle});
            call("H", {d}, {});
        };
        block(a, e);
        call("CNOT", {a, b}, {});
        block(b, -e);
        call("CNOT", {a, b}, {});
        block(b, e);
        call("CNOT", {b, c}, {});
        block(c, -e);
        call("CNOT", {a, c}, {});
        block(c, e);
        call("CNOT", {b, c}, {});
        block(c, -e);
        call("CNOT", {a, c}, {});
        block(c, e);
    });
    // Eighteen steps, with e = pi/4. Each of a, b and c controls exactly two CNOTs, all aimed at
    // d, and changes no other qubit. With all three at 0 the phases cancel and the U2(0, pi) pairs
    // undo each other, leaving d as it was.
    reg({"RC3X"}, [call](const Q& q, const Pm&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3);
        const double e = pi / 4;
        call("U2", {d}, {0, pi});
        call("P", {d}, {e});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("U2", {d}, {0, pi});
        call("CNOT", {a, d}, {});
        call("P", {d}, {e});
        call("CNOT", {b, d}, {});
        call("P", {d}, {-e});
        call("CNOT", {a, d}, {});
        call("P", {d}, {e});
        call("CNOT", {b, d}, {});
        call("P", {d}, {-e});
        call("U2", {d}, {0, pi});
        call("P", {d}, {e});
        call("CNOT", {c, d}, {});
        call("P", {d}, {-e});
        call("U2", {d}, {0, pi});
    });
    // With all controls 1, the first CP adds pi/2, C3X clears d so the second adds nothing, the
    // next C3X restores d, and C3SQRTX adds another pi/2: pi in all, an X on f. With d at 0 and
    // the others at 1, C3X sets d, and -pi/2 cancels the final pi/2. The nested composites expand
    // fully, so the block receives 6 + 2*31 + 27 = 95 gates.
    reg({"C4X"}, [call](const Q& q, const Pm&) {
        const size_t a = q.at(0), b = q.at(1), c = q.at(2), d = q.at(3), f = q.at(4);
        call("H", {f}, {});
        call("CP", {d, f}, {pi / 2});
        call("H", {f}, {});
        call("C3X", {a, b, c, d}, {});
        call("H", {f}, {});
        call("CP", {d, f}, {-pi / 2});
        call("H", {f}, {});
        call("C3X", {a, b, c, d}, {});
        call("C3SQRTX", {a, b, c, f}, {});
    });
    // For phi = pi/2 the angles are (theta, 0, 0), which is RY(theta); for phi = 0 they are
    // (theta, -pi/2, pi/2), which is RX(theta).
    reg({"R", "r"}, [call](const Q& q, const Pm& p) {
        const double theta = p.at(0), phi = p.at(1);
        call("U3", q, {theta, phi - pi / 2, pi / 2 - phi});
    });
    // With q0 at 0 the two U3 on q1 and the phase before them cancel up to a global phase; with q0
    // at 1 the CNOTs flip the middle part, and the phase on q0 completes the result. All five
    // elements are read before the first call.
    reg({"CU3"}, [call](const Q& q, const Pm& p) {
        const size_t q0 = q.at(0), q1 = q.at(1);
        const double theta = p.at(0), phi = p.at(1), lambda = p.at(2);
        call("P", {q0}, {(lambda + phi) * 0.5});
        call("P", {q1}, {(lambda - phi) * 0.5});
        call("CNOT", {q0, q1}, {});
        call("U3", {q1}, {(-theta) * 0.5, 0, (-(phi + lambda)) * 0.5});
        call("CNOT", {q0, q1}, {});
        call("U3", {q1}, {theta * 0.5, phi, 0});
    });
    // Makes both variants from one sequence. The returned function captures `plus` and `call` by
    // value, as both are gone by the time it runs. For theta=1, beta=2 the plus form uses RZ(2),
    // RY(0.5) on both qubits and RZ(-2) at the end; the minus form uses RZ(-2), RY(0.5) on q0,
    // RY(-0.5) on q1 and RZ(2). SX and SXDG add three gates each, so 14 steps leave 18 gates.
    auto xx_yy = [call](bool plus) {
        return [call, plus](const Q& q, const Pm& p) {
            const double theta = p.at(0), beta = p.at(1);
            const size_t q0 = q.at(0), q1 = q.at(1);
            // Subtracting from 0.0 keeps a zero beta at +0.0, where a plain sign change would give
            // -0.0.
            call("RZ", {q1}, {plus ? beta : 0.0 - beta});
            call("RZ", {q0}, {-pi / 2});
            call("SX", {q0}, {});
            call("RZ", {q0}, {pi / 2});
            call("S", {q1}, {});
            call("CNOT", {q0, q1}, {});
            call("RY", {q0}, {theta * 0.5});
            call("RY", {q1}, {plus ? theta * 0.5 : (-theta) * 0.5});
            call("CNOT", {q0, q1}, {});
            call("SDG", {q1}, {});
            call("RZ", {q0}, {-pi / 2});
            call("SXDG", {q0}, {});
            call("RZ", {q0}, {pi / 2});
            call("RZ", {q1}, {plus ? 0.0 - beta : beta});
        };
    };
    reg({"XXPlusYY", "xx_plus_yy"}, xx_yy(true));
    reg({"XXMinusYY", "xx_minus_yy"}, xx_yy(false));
}

} // namespace VantrelCompiler
