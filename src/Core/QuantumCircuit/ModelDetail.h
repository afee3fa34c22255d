#pragma once
// Helpers shared by the circuit, program and operation-handler sources.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Vantrel3::detail {

// Destroys the nested nodes (alternative `Node` of the operation variant) of
// an operation list without recursion and without allocating: destruction
// may run when memory has run out and must not throw then. Each level's
// remaining list is parked in the emptied child list of the node below it.
// `children(node)` is the node's own operation list.
template <class Node, class Op, class Children> void take_apart_nested(std::vector<Op>& top, Children children) {
    auto is_open = [&](Op& op) {
        Node* n = std::get_if<Node>(&op);
        return n != nullptr && !children(*n).empty();
    };
    if (std::none_of(top.begin(), top.end(), is_open)) return;
    std::vector<Op> cur = std::move(top);
    std::vector<Op> parent;
    size_t depth = 0;
    for (;;) {
        while (!cur.empty()) {
            if (!is_open(cur.back())) {
                // Nothing nested left below it.
                cur.pop_back();
                continue;
            }
            Node& down = std::get<Node>(cur.back());
            std::vector<Op> below = std::move(children(down));
            children(down) = std::move(parent);
            parent = std::move(cur);
            cur = std::move(below);
            ++depth;
        }
        if (depth == 0) return;
        // Up: the parked list's last operation is the node just emptied.
        Node& emptied = std::get<Node>(parent.back());
        std::vector<Op> grand = std::move(children(emptied));
        cur = std::move(parent);
        cur.pop_back();
        parent = std::move(grand);
        --depth;
    }
}

// Visitor built from lambdas, one per alternative.
template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

// Rewrites every qubit of a circuit through `f`: gate targets and controls
// and the control scopes, in nested circuits at any depth. Every circuit
// touched (this one included) gets its qubit cache marked for a full rescan.
void remap_circuit_qubits(QCircuit& circuit, const std::function<size_t(size_t)>& f);

// The qubits the operations of a circuit use: gate targets and controls and
// the control scopes, at any depth (the register's list is not included).
void collect_circuit_qubits(const QCircuit& circuit, std::set<size_t>& used);

// Refuses a map that would move a used qubit (or bit) onto one that keeps its
// number and stays in use, or two used ones onto the same number:
// std::invalid_argument, before anything is rewritten.
void check_remap_collisions(const std::set<size_t>& used, const std::map<size_t, size_t>& map);

// Writes the warning for an ORACLE gate, whose matrix the text cannot carry.
void warn_oracle_not_written(const char* where);

} // namespace Vantrel3::detail
