#pragma once
// Collects the statements of one TarvikIR reading into program nodes. It keeps
// a stack of node blocks: every node goes into the innermost open block, and
// closing a DAGGER or CONTROL block turns it into one circuit appended to the
// block around it. Gates are made by name through the gate-constructor table.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Compiler/DebugCallTree.h"
#include "Compiler/QProgNodes.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace VantrelCompiler {

using Vantrel3::QProgNodeVariant;

// One entry of the gate-constructor table: appends the gate or gates of one
// name, for the given qubits and parameters, to the collector's current block.
using CreateGateFun = std::function<void(const std::vector<size_t>&, const std::vector<double>&)>;

class QProgNodeCollector {
public:
    QProgNodeCollector();
    explicit QProgNodeCollector(std::shared_ptr<DebugCallTree> tree);
    ~QProgNodeCollector();
    // Entries are bound to the collector that made them, so it is not copied.
    QProgNodeCollector(const QProgNodeCollector&) = delete;
    QProgNodeCollector& operator=(const QProgNodeCollector&) = delete;

    std::vector<QProgNodeVariant>& get_nodes();
    void pop_nodes();
    void start_add_block_qprog_nodes();
    void end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool is_dagger);

    void set_qbit_total(size_t total);
    void set_cbit_total(size_t total);
    size_t get_qubits_size() const;
    size_t get_cbits_size() const;
    // Number of open blocks, the outer one included.
    size_t block_depth() const { return node_blocks.size(); }

    bool is_supported(std::string name) const;
    void add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params);
    void add_measure_literal(size_t qubit, size_t cbit);
    void add_barrier_literal(const std::vector<size_t>& qubits);
    void add_barrier_all_qbit();
    [[noreturn]] void add_reset_literal(size_t qubit);
    void add_qif_literal(const Vantrel3::QIFNode& node);
    void add_qwhile_literal(const Vantrel3::QWhileNode& node);

    static Vantrel3::GateType get_gate_type_by_name(std::string name);

    // Fills create_gate_fun_map; the constructor calls it once.
    void prepare_create_gate_fun();

    const std::unordered_map<std::string, CreateGateFun>& gate_table() const { return create_gate_fun_map; }
    const std::set<std::string>& supported_names() const { return supported_gate_names; }

private:
    std::vector<QProgNodeVariant>& current_block() { return node_blocks.back(); }
    void call_entry(const std::string& name, const std::vector<size_t>& qubits, const std::vector<double>& params);
    void add_simple_entry(const std::vector<std::string>& names, const std::string& gate_name);
    void add_composite_entries();

    std::deque<std::vector<QProgNodeVariant>> node_blocks;
    size_t qbit_total = 0;
    size_t cbit_total = 0;
    std::shared_ptr<DebugCallTree> debug_call_tree;
    std::unordered_map<std::string, CreateGateFun> create_gate_fun_map;
    std::set<std::string> supported_gate_names;
};

} // namespace VantrelCompiler
