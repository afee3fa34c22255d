#pragma once
// Custom gates of TarvikIR (QGATE ... ENDQGATE): a named body of operations
// over formal qubit and parameter names. Parameter expressions of the body stay
// text until a call puts the actual values in place of the formal names.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Compiler/Token.h"

namespace CompilerParser {

struct TarvikIRGateOperation {
    std::string name;
    std::vector<std::string> param_texts;
    std::vector<std::string> qbit_names;
    std::vector<size_t> qbit_values;
    std::vector<double> param_values;
};

class CustomTarvikIRGate {
public:
    CustomTarvikIRGate();

    std::string name;
    std::vector<std::string> qbit_param_names;
    std::vector<std::string> gate_param_names;
    std::map<std::string, double> gate_param_map;
    std::map<std::string, size_t> qbit_param_map;
    std::vector<TarvikIRGateOperation> operations;
    std::set<std::string> builtin_gate_names;

    void update_gate_param(const std::vector<double>& values);
    // Resolves every operation's qubits and parameter values for the current
    // call. Formal parameters are replaced as whole identifiers, each by its
    // value in full precision and in parentheses, in one pass that never
    // rescans inserted text; each text must read as exactly one expression.
    void update_gate_operations(std::shared_ptr<const Token::KindTable> kindNames);
    void print_custom_gate_info() const;

    // The parameter text with the current values put in place of the formal
    // parameter names.
    std::string substitute_params(const std::string& text) const;
};

// Writes a double with 17 significant digits (the %.17g form), so a value
// survives a round trip through text.
std::string full_precision_text(double value);

} // namespace CompilerParser
