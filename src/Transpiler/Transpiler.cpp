/*
 * Runs programs and circuits through a list of passes on a graph and, in the entries taking gate
 * names or a ChipBackend, translates the result into the basis gates. These entries check names,
 * topology and mapping before any pass runs. A program with branches, loops or Karus operations is
 * cut into plain segments, each transpiled alone and put back in its place. The pass list is the
 * state shared by all the overloads.
 */
#include "Transpiler/Transpiler.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/Utilities/Stop.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DefaultPasses.h"
#include "Transpiler/GateChecks.h"
#include "Transpiler/TranspilationParameter.h"
#include "UnrollSynthesis.h"

namespace Vantrel3 {

namespace {

// Six strings, passed on as o1 to o6. Levels 0 and 1 are all defaults; any other level, negative
// ones included, switches the third to "decay".
std::vector<std::string> option_strings(int level) {
    if (level == 0 || level == 1) return {"default", "default", "default", "default", "default", "default"};
    return {"default", "default", "decay", "default", "default", "default"};
}

std::set<int> topology_qubits(const std::vector<std::vector<int>>& topology) {
    std::set<int> all;
    for (const auto& e : topology) all.insert(e.begin(), e.end());
    return all;
}

// Whether the program holds anything a single graph cannot carry.
bool has_structure(const QProg& prog) {
    // A nested PLAIN program is not structure in itself; the search goes into it and reports only
    // what it finds inside.
    if (prog.kind != PLAIN) return true;
    for (const auto& op : prog.ops) {
        if (std::holds_alternative<Karus>(op)) return true;
        if (const auto* p = std::get_if<QProg>(&op); p && has_structure(*p)) return true;
    }
    return false;
}

// Names the first structured node in depth-first order, for the error message. A kind that is
// neither QIF, QWHILE nor PLAIN is reported as a branch.
const char* structure_kind(const QProg& prog) {
    if (prog.kind == QIF) return "QIF";
    if (prog.kind == QWHILE) return "QWHILE";
    if (prog.kind != PLAIN) return "branch";
    for (const auto& op : prog.ops) {
        if (std::holds_alternative<Karus>(op)) return "Karus";
        if (const auto* p = std::get_if<QProg>(&op); p && has_structure(*p)) return structure_kind(*p);
    }
    return "plain";
}

// The checks transpile_plain runs before its passes build anything (the
// gates as the graph takes them, then the unrolled sizes), over every
// segment that transpile_segments cuts, in the order it cuts them. Run
// before any segment is transpiled, they refuse a gate too large to unroll
// in a late segment without first synthesizing, routing and optimizing the
// earlier ones; among these refusals, the one the segment walk would meet
// first is still the one given.
void check_segments(const QProg& prog) {
    if (prog.kind != PLAIN) {
        for (const auto& op : prog.ops)
            if (const auto* body = std::get_if<QProg>(&op)) check_segments(*body);
        return;
    }
    QProg segment;
    bool open = false;
    auto flush = [&] {
        // Without an open segment there is nothing to check, so neighbouring structured nodes, or
        // one at the very start, cause no empty graph.
        if (!open) return;
        DAGQCircuit dag;
        dag.from_qprog(segment, false, false);
        detail::check_graph_for_transpile(dag, "transpile");
        detail::check_unrolled_sizes(dag, "unroll");
        segment = QProg();
        open = false;
    };
    for (const auto& op : prog.flatten_operations()) {
        if (std::holds_alternative<Karus>(op)) {
            flush();
        } else if (const auto* p = std::get_if<QProg>(&op)) {
            // The gates collected so far come before this node, so they are checked first;
            // swapping the two calls would change which refusal is reported.
            flush();
            check_segments(*p);
        } else {
            segment.append(op);
            open = true;
        }
    }
    // Gates after the last structured node have nothing behind them to trigger a flush, so the
    // final one is done here.
    flush();
}

// The gate walk before the last translation step: controls folded into
// two-qubit kinds, the kinds used, the count of kinds above CZ and the
// highest qubit.
struct TranslationInput {
    std::vector<QGate> gates;
    std::unordered_set<GateType> used;
    size_t heavy = 0;
    size_t max_qubit = 0;
};

TranslationInput translation_input(const DAGQCircuit& dag, const BasicTranslationPass& pass) {
    TranslationInput in;
    in.gates = dag.gate_list();
    for (auto& g : in.gates) {
        // Runs before the kind is read, because folding a control into a gate can change its kind;
        // the set and the heavy count must describe the folded gates.
        pass.handle_control(g);
        in.used.insert(g.gate_type());
        if (is_heavy_gate(g.gate_type())) ++in.heavy;
        for (size_t q : g.qubits()) in.max_qubit = std::max(in.max_qubit, q);
    }
    return in;
}

// The last step of the program entry. With basis gates the gates are merged
// and translated into the basis; with none they come back as they are.
QProg finish(DAGQCircuit& dag, int level, const std::vector<GateType>& basis) {
    // No basis means no translation at all: the gates leave as the passes left them, without the
    // merging step either.
    if (basis.empty()) return dag.to_qprog();
    const BasicTranslationPass pass("default", 1);
    TranslationInput in = translation_input(dag, pass);
    QProg out;
    pass.merage_and_translation(in.gates, out, in.used, in.max_qubit, in.heavy, level, basis);
    return out;
}

// The chip entry's last step: as above, with RPHI gates carrying virtual-Z
// phases and the chip's CZ compensation when the basis holds RPHI and CZ.
QProg finish_chip(DAGQCircuit& dag, int level, const std::vector<GateType>& basis, const ChipBackend& backend) {
    if (basis.empty()) return dag.to_qprog();
    const BasicTranslationPass pass("default", 1);
    TranslationInput in = translation_input(dag, pass);
    QProg out;
    // Compensation is asked for only when the backend supplies angles; the table itself is passed
    // along even when empty.
    const bool has_compensation = !backend.compensate_angles.empty();
    pass.merage_and_translation(in.gates, out, in.used, in.max_qubit, in.heavy, level, basis, backend.compensate_angles,
                                has_compensation);
    return out;
}

} // namespace

// Keeps the order and any repeats of the names. The first name missing from the table throws, so a
// misspelt gate stops the public entries before they build a graph.
std::vector<GateType> basis_gate_types(const std::vector<std::string>& names) {
    std::vector<GateType> types;
    types.reserve(names.size());
    for (const auto& name : names) {
        auto it = gate_name_type_map.find(name);
        if (it == gate_name_type_map.end()) throw std::runtime_error(name + " not supported by the basic_gates");
        types.push_back(it->second);
    }
    return types;
}

Transpiler::Transpiler() : passes(DefaultTranspilationPasses().get_transpilation_passes()) {}

// The list holds references, not passes, so the caller has to keep the pass objects alive for as
// long as this Transpiler is used.
Transpiler::Transpiler(const std::vector<std::reference_wrapper<TranspilationPass>>& pass_list) : passes(pass_list) {}

// The overload that the others reach in the end. It works on the graph in place and passes the
// basis on as a parameter; the translation done by finish is not part of it.
void Transpiler::transpile(DAGQCircuit& dag, std::vector<std::vector<int>> topology, std::string o1, std::string o2,
                           std::string o3, std::string o4, std::string o5, std::string o6, int level,
                           std::vector<GateType> basis) {
    detail::check_graph_for_transpile(dag, "transpile");
    const TranspilationParameter param(std::move(topology), o1, o2, o3, o4, o5, o6, level, basis);
    for (TranspilationPass& pass : passes) {
        // Runs before each pass, in list order, so there is one stop check between any two passes.
        check_stop();
        pass.operate(dag, param);
    }
}

QProg Transpiler::transpile(const QProg& prog, std::vector<std::vector<int>> topology, std::string o1,
                            std::string o2, std::string o3, std::string o4, std::string o5, std::string o6, int level,
                            std::vector<GateType> basis) {
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    transpile(dag, std::move(topology), o1, o2, o3, o4, o5, o6, level, std::move(basis));
    return dag.to_qprog();
}

DAGQCircuit Transpiler::transpile(const QCircuit& circuit, std::vector<std::vector<int>> topology, std::string o1,
                                  std::string o2, std::string o3, std::string o4, std::string o5, std::string o6,
                                  int level, std::vector<GateType> basis) {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    transpile(dag, std::move(topology), o1, o2, o3, o4, o5, o6, level, std::move(basis));
    return dag;
}

// Graph, passes and final translation for a program without structure. The mapping and topology
// may both be empty, which is how transpile_segments calls it.
QProg Transpiler::transpile_plain(const QProg& prog, const std::vector<std::vector<int>>& topology,
                                  const std::unordered_map<int, int>& mapping, int level,
                                  const std::vector<GateType>& basis) {
    DAGQCircuit dag;
    dag.m_mapping = mapping;
    dag.from_qprog(prog, false, false);
    const auto s = option_strings(level);
    transpile(dag, topology, s[0], s[1], s[2], s[3], s[4], s[5], level, basis);
    return finish(dag, level, basis);
}

QProg Transpiler::transpile_segments(const QProg& prog, int level, const std::vector<GateType>& basis) {
    if (prog.kind != PLAIN) {
        // A QIF or QWHILE node (or a branch marker): its bodies one by one,
        // conditions and branches kept.
        QProg out(prog);
        // The copy above keeps the node's kind and conditions; only its operations are emptied and
        // filled again, with the bodies transpiled and the rest copied over.
        out.ops.clear();
        for (const auto& op : prog.ops) {
            if (const auto* body = std::get_if<QProg>(&op)) out << transpile_segments(*body, level, basis);
            else out.append(op);
        }
        // Set again after the refill, so the flag matches the source node whatever the appends did
        // to it.
        out.control_flow = prog.control_flow;
        return out;
    }
    QProg out;
    QProg segment;
    bool open = false;
    auto flush = [&] {
        if (!open) return;
        // No topology and no mapping: segments are transpiled independently, and a layout chosen
        // for each one alone would not have to agree with its neighbours.
        const QProg done = transpile_plain(segment, {}, {}, level, basis);
        for (const auto& op : done.ops) out.append(op);
        segment = QProg();
        open = false;
    };
    for (const auto& op : prog.flatten_operations()) {
        if (std::holds_alternative<Karus>(op)) {
            flush();
            // A Karus operation is copied through untouched. The flush before it keeps earlier
            // gates ahead of it and stops gates from being merged across it.
            out.append(op);
        } else if (const auto* p = std::get_if<QProg>(&op)) {
            flush();
            out << transpile_segments(*p, level, basis);
        } else {
            segment.append(op);
            open = true;
        }
    }
    flush();
    // Only ever raises the flag: if the appended parts have set it already, a source without it
    // does not clear it.
    if (prog.control_flow) out.control_flow = true;
    return out;
}

QProg Transpiler::transpile(const QProg& prog, const std::vector<std::vector<int>>& topology,
                            const std::unordered_map<int, int>& init_mapping, const int& level,
                            const std::vector<std::string>& basic_gates) {
    detail::StopCall stop_call;
    const std::vector<GateType> basis = basis_gate_types(basic_gates);
    check_topology_edges(topology);
    if (!init_mapping.empty()) {
        const std::vector<size_t> qubits = prog.qubits();
        // Equal sizes, together with the lookup of each logical qubit below, mean that the mapping
        // covers the whole program and names nothing outside it.
        if (init_mapping.size() != qubits.size())
            throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
        const std::set<int> chip = topology_qubits(topology);
        for (const auto& [logical, physical] : init_mapping) {
            // With an empty topology the chip set is empty too, so any non-empty mapping is
            // refused here: a mapping needs a topology.
            if (!chip.count(physical))
                throw std::runtime_error(
                    fmt::format("The physical qubit {} in init_mapping  are not in the chip_topology", physical));
            // Widens through a signed type, so a negative key becomes a huge index instead of a
            // small one: with 64-bit sizes, -1 turns into 18446744073709551615 and is reported as
            // not in the program.
            const size_t as_qubit = static_cast<size_t>(static_cast<int64_t>(logical));
            if (std::find(qubits.begin(), qubits.end(), as_qubit) == qubits.end())
                throw std::runtime_error(fmt::format("The logic qubit {} in init_mapping are not in the prog", logical));
        }
    }
    if (has_structure(prog)) {
        if (!topology.empty())
            throw std::runtime_error(fmt::format(
                "transpile: a program with a {} node cannot be laid out on a chip topology as a whole", structure_kind(prog)));
        check_segments(prog);
        // init_mapping is not passed on and nothing is lost by that: the topology is empty at this
        // point, and the checks above refuse any mapping without one.
        return transpile_segments(prog, level, basis);
    }
    return transpile_plain(prog, topology, init_mapping, level, basis);
}

QProg Transpiler::transpile(const QProg& prog, const ChipBackend& backend,
                            const std::unordered_map<int, int>& init_mapping, const int& level) {
    detail::StopCall stop_call;
    const std::vector<GateType> basis = basis_gate_types(backend.basic_gates);
    check_topology_edges(backend.chip_topology);
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    if (!init_mapping.empty()) {
        if (init_mapping.size() != prog.qubits_num())
            throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
        const std::set<int> chip = topology_qubits(backend.chip_topology);
        // Stricter than the other entry on the logical side: those indices must be chip qubits
        // too. On a chip with qubits 0 to 4, a mapping from logical 7 is refused even if the
        // program uses qubit 7.
        for (const auto& [logical, physical] : init_mapping)
            if (!chip.count(logical) || !chip.count(physical))
                throw std::runtime_error("The qubits in init_mapping  are not in the chip_topology");
        dag.m_mapping = init_mapping;
    }
    const auto s = option_strings(level);
    transpile(dag, backend.chip_topology, s[0], s[1], s[2], s[3], s[4], s[5], level, basis);
    return finish_chip(dag, level, basis, backend);
}

} // namespace Vantrel3
