#include "Compiler/BuildQProg/QProgNodeCollector.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "Compiler/BuildQProg/CompositeGates.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace VantrelCompiler {

using Vantrel3::QCircuit;
using Vantrel3::QGate;

QProgNodeCollector::QProgNodeCollector() : QProgNodeCollector(nullptr) {}

QProgNodeCollector::QProgNodeCollector(std::shared_ptr<DebugCallTree> tree) : debug_call_tree(std::move(tree)) {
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
    node_blocks.emplace_back();
    prepare_create_gate_fun();
}

QProgNodeCollector::~QProgNodeCollector() = default;

std::vector<QProgNodeVariant>& QProgNodeCollector::get_nodes() { return node_blocks.back(); }

void QProgNodeCollector::pop_nodes() {
    if (node_blocks.back().empty())
        throw std::runtime_error("QProgNodeCollector | pop_nodes | the current block holds no node");
    node_blocks.back().pop_back();
}

void QProgNodeCollector::start_add_block_qprog_nodes() { node_blocks.emplace_back(); }

void QProgNodeCollector::end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool is_dagger) {
    // The outer block is never closed: the program is read from it.
    if (node_blocks.size() < 2)
        throw std::runtime_error("QProgNodeCollector | end_add_block_qprog_nodes | no open block to close");
    for (size_t control : controls)
        if (control >= qbit_total) throw std::runtime_error("too little qubits is allocated");
    QCircuit circuit;
    for (auto& node : current_block()) {
        if (auto* gate = std::get_if<QGate>(&node)) {
            circuit << std::move(*gate);
        } else if (auto* inner = std::get_if<QCircuit>(&node)) {
            circuit << *inner;
        } else {
            throw std::runtime_error(std::string("Error: \n") + "\t<Code Pos> QProgNodeCollector\n" +
                                     "\t<Note>Now shouldn't add QMeasure to QCircuit.\n");
        }
    }
    circuit.control_in_place(controls);
    if (is_dagger) circuit.dagger_in_place();
    node_blocks.pop_back();
    node_blocks.back().emplace_back(circuit);
}

void QProgNodeCollector::set_qbit_total(size_t total) { qbit_total = total; }
void QProgNodeCollector::set_cbit_total(size_t total) { cbit_total = total; }
size_t QProgNodeCollector::get_qubits_size() const { return qbit_total; }
size_t QProgNodeCollector::get_cbits_size() const { return cbit_total; }

bool QProgNodeCollector::is_supported(std::string name) const { return supported_gate_names.count(name) > 0; }

void QProgNodeCollector::add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params) {
    if (!is_supported(name))
        throw std::runtime_error("BuildQProg | QProgNodeCollector | add_qgate |" + name +
                                 " is not supported by QGate. exit.\n");
    std::vector<size_t> checked;
    checked.reserve(qubits.size());
    for (size_t q : qubits) {
        if (q == SIZE_MAX) continue;
        if (q >= qbit_total) throw std::runtime_error("too little qubits is allocated");
        checked.push_back(q);
    }
    try {
        auto it = create_gate_fun_map.find(name);
        if (it == create_gate_fun_map.end()) throw std::out_of_range("unordered_map::at");
        it->second(checked, params);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate") +
                                 e.what());
    }
}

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

void QProgNodeCollector::add_barrier_all_qbit() {
    std::vector<size_t> qubits(qbit_total);
    for (size_t i = 0; i < qbit_total; ++i) qubits[i] = i;
    current_block().emplace_back(Vantrel3::BARRIER(qubits));
}

void QProgNodeCollector::add_reset_literal(size_t) {
    const std::string text = "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset "
                             "operation will be ok in future.Now, it doesn't work.Exit.\n";
    std::cerr << text;
    throw std::runtime_error(text);
}

void QProgNodeCollector::add_qif_literal(const Vantrel3::QIFNode& node) {
    current_block().emplace_back(std::make_shared<Vantrel3::QIFNode>(node));
}

void QProgNodeCollector::add_qwhile_literal(const Vantrel3::QWhileNode& node) {
    current_block().emplace_back(std::make_shared<Vantrel3::QWhileNode>(node));
}

Vantrel3::GateType QProgNodeCollector::get_gate_type_by_name(std::string name) {
    using namespace Vantrel3::gate_kinds;
    // The words of the gate table (a measurement is no gate here), and the
    // reader's own spellings of RPHI and of the controlled rotations.
    static const std::unordered_map<std::string, Vantrel3::GateType> extra = {
        {"rphi", RPHI}, {"CRX", CRX}, {"CRY", CRY}, {"CRZ", CRZ}};
    if (auto it = extra.find(name); it != extra.end()) return it->second;
    const Vantrel3::GateKindInfo* row = Vantrel3::find_gate_info(name);
    return row == nullptr || row->kind == Measure ? GATE_NOP : row->kind;
}

void QProgNodeCollector::call_entry(const std::string& name, const std::vector<size_t>& qubits,
                                    const std::vector<double>& params) {
    create_gate_fun_map.at(name)(qubits, params);
}

void QProgNodeCollector::add_simple_entry(const std::vector<std::string>& names, const std::string& gate_name) {
    // The counts of the gate's kind in the gate table; the controlled
    // rotations take their control as a first qubit.
    const Vantrel3::GateKindInfo& row = Vantrel3::gate_info(get_gate_type_by_name(gate_name));
    const size_t qubit_count = static_cast<size_t>(row.targets) + (row.has(Vantrel3::kControlledForm) ? 1 : 0);
    const size_t param_count = static_cast<size_t>(row.parameters);
    for (const auto& name : names) {
        create_gate_fun_map[name] = [this, name, gate_name, qubit_count, param_count](
                                        const std::vector<size_t>& qubits, const std::vector<double>& params) {
            // The gate builder reads its positions unchecked; short lists stop here.
            if (qubits.size() < qubit_count || params.size() < param_count)
                throw std::runtime_error("QProgNodeCollector | " + name + " needs " + std::to_string(qubit_count) +
                                         " qubit(s) and " + std::to_string(param_count) + " parameter(s), got " +
                                         std::to_string(qubits.size()) + " and " + std::to_string(params.size()) +
                                         ".");
            QGate gate = Vantrel3::create_gate(gate_name, qubits, params);
            current_block().emplace_back(std::move(gate));
        };
    }
}

void QProgNodeCollector::prepare_create_gate_fun() {
    add_simple_entry({"I", "i", "id", "U0", "u0"}, "I");
    add_simple_entry({"H", "h"}, "H");
    add_simple_entry({"X", "x"}, "X");
    add_simple_entry({"X1", "x1"}, "X1");
    add_simple_entry({"Y", "y"}, "Y");
    add_simple_entry({"Y1", "y1"}, "Y1");
    add_simple_entry({"Z", "z"}, "Z");
    add_simple_entry({"Z1", "z1"}, "Z1");
    add_simple_entry({"S", "s"}, "S");
    add_simple_entry({"T", "t"}, "T");
    add_simple_entry({"ECHO"}, "ECHO");
    add_simple_entry({"IDLE"}, "IDLE");
    add_simple_entry({"P", "p", "phase", "PHASE"}, "P");
    add_simple_entry({"RX", "rx"}, "RX");
    add_simple_entry({"RY", "ry"}, "RY");
    add_simple_entry({"RZ", "rz"}, "RZ");
    add_simple_entry({"U1", "u1"}, "U1");
    add_simple_entry({"U2", "u2"}, "U2");
    add_simple_entry({"RPHI", "RPhi"}, "RPHI");
    add_simple_entry({"U3", "u3"}, "U3");
    add_simple_entry({"U4", "u4"}, "U4");
    add_simple_entry({"CNOT", "cnot", "CX", "cx"}, "CNOT");
    add_simple_entry({"CZ", "cz"}, "CZ");
    add_simple_entry({"SWAP", "swap"}, "SWAP");
    add_simple_entry({"ISWAP", "iswap"}, "ISWAP");
    add_simple_entry({"SQISWAP"}, "SQISWAP");
    add_simple_entry({"CP", "cp"}, "CP");
    add_simple_entry({"CU", "cu"}, "CU");
    add_simple_entry({"RXX", "rxx"}, "RXX");
    add_simple_entry({"RYY", "ryy"}, "RYY");
    add_simple_entry({"RZZ", "rzz"}, "RZZ");
    add_simple_entry({"RZX", "rzx"}, "RZX");
    add_simple_entry({"CRX"}, "CRX");
    add_simple_entry({"CRY"}, "CRY");
    add_simple_entry({"CRZ"}, "CRZ");
    add_simple_entry({"TOFFOLI", "toffoli", "CCX", "ccx"}, "TOFFOLI");

    add_composite_entries();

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

void QProgNodeCollector::add_composite_entries() {
    // "SDG" builds its one gate itself; every other composite entry is a
    // sequence of calls of other entries, kept as data (CompositeGates.cpp).
    create_gate_fun_map["SDG"] = [this](const std::vector<size_t>& q, const std::vector<double>&) {
        constexpr double pi = 3.141592653589793;
        if (q.empty()) throw std::runtime_error("QProgNodeCollector | SDG needs 1 qubit(s), got 0.");
        current_block().emplace_back(Vantrel3::create_gate("P", q, {-pi / 2}));
    };
    const composite::CallEntry call = [this](const std::string& name, const std::vector<size_t>& qubits,
                                             const std::vector<double>& params) { call_entry(name, qubits, params); };
    for (const composite::Entry& entry : composite::entries()) {
        for (const std::string& name : entry.names) {
            create_gate_fun_map[name] = [call, e = &entry](const std::vector<size_t>& q, const std::vector<double>& p) {
                composite::run(*e, q, p, call);
            };
        }
    }
}

} // namespace VantrelCompiler
