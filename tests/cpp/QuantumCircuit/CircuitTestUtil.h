#pragma once
// Short texts for gates and gate lists, so expectations read like the
// sequences they describe: "X 0", "H 3 +" (daggered), "Y 1 c5,6" (controls);
// and small program builders shared by the program and writer tests.
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace circuit_test {

inline std::string describe(const Vantrel3::QGate& g) {
    std::string s = g.name();
    for (size_t q : g.target_qubits()) s += " " + std::to_string(q);
    if (!g.control_qubits().empty()) {
        s += " c";
        for (size_t i = 0; i < g.control_qubits().size(); ++i) {
            if (i) s += ",";
            s += std::to_string(g.control_qubits()[i]);
        }
    }
    if (g.is_dagger()) s += " +";
    return s;
}

inline std::vector<std::string> describe(const std::vector<Vantrel3::QGate>& gates) {
    std::vector<std::string> out;
    for (const auto& g : gates) out.push_back(describe(g));
    return out;
}

inline std::vector<std::string> flat(const Vantrel3::QCircuit& c) { return describe(c.gate_operations(false)); }

// A program of the given operations, in order.
inline Vantrel3::QProg plain(std::initializer_list<Vantrel3::QProgOperation> ops) {
    Vantrel3::QProg p;
    for (const auto& op : ops) p.append(op);
    return p;
}

// A finished QIF program of (condition, body) branches.
inline Vantrel3::QProg qif(const std::vector<std::pair<Vantrel3::CBitConditionExpression, Vantrel3::QProg>>& branches) {
    Vantrel3::QProg p;
    p.kind = Vantrel3::QIF;
    p.control_flow = true;
    p.branches = Vantrel3::QProgBranches{{}, std::unordered_set<size_t>{}};
    for (const auto& [condition, body] : branches) p.add_condition_branch(condition, body);
    p.finished_branch();
    return p;
}

} // namespace circuit_test
