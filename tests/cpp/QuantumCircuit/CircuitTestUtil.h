#pragma once
// Short texts for gates and gate lists, so expectations read like the
// sequences they describe: "X 0", "H 3 +" (daggered), "Y 1 c5,6" (controls).
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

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

} // namespace circuit_test
