/*
 * Turns the body of a user-defined gate into concrete qubit numbers and parameter values.
 * update_gate_param first binds values to the parameter names; update_gate_operations then looks
 * up the qubits of the body operations, has substitute_params write the bound values into the
 * parameter texts and evaluates the results with a TarvikIRExpressionParser. Both maps must be
 * filled before that step, because a name without a bound value stays in the text as an
 * identifier.
 */
#include "Compiler/CustomGate.h"

#include <stdexcept>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Compiler/Parser.h"
#include "Compiler/Scanner.h"

namespace CompilerParser {

// Seventeen significant digits are enough for a double to read back as the same value, so 0.1 is
// written as 0.10000000000000001. The longest such text has 24 characters, well within the buffer.
std::string full_precision_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

CustomTarvikIRGate::CustomTarvikIRGate()
    : builtin_gate_names{
          "H", "T", "S", "X", "Y", "Z", "I", "X1", "Y1", "Z1", "P", "PHASE", "RX", "RY", "RZ", "U0", "U1", "U2",
          "U3", "U4", "CZ", "CNOT", "CX", "SWAP", "ISWAP", "CP", "CU", "RXX", "RYY", "RZZ", "RZX", "TOFFOLI", "CCX",
          "SDG", "SX", "SXDG", "SXdg", "sxdg", "DCX", "CS", "cs", "CSDG", "CSdg", "CCZ", "ECR", "R", "XXMinusYY",
          "xx_minus_yy", "XXPlusYY", "xx_plus_yy", "r", "ecr", "ccz", "csdg", "dcx", "sx", "sdg", "h", "t", "s",
          "x", "y", "z", "i", "id", "x1", "y1", "z1", "p", "phase", "rx", "ry", "rz", "u0", "u1", "u2", "u3", "u4",
          "cz", "cnot", "cx", "swap", "iswap", "cp", "rxx", "ryy", "rzz", "rzx", "toffoli", "ccx", "cu", "v", "V",
          "W", "w", "CH", "ch", "crx", "cry", "crz", "CRX", "CRY", "CRZ", "CSWAP", "cswap", "CSX", "csx", "CU1",
          "cu1", "CU3", "cu3", "cphase", "CPHASE", "CY", "C3X", "C3SQRTX", "cy", "c3x", "c3sqrtx", "C4X", "c4x",
          "RC3X", "RCCX", "rc3x", "rccx", "TDG", "Sdg", "tdg", "Tdg"} {}

// Pairs values with names by position and stops at the shorter list: one value for the names a and
// b sets a and leaves any earlier entry for b in place.
void CustomTarvikIRGate::update_gate_param(const std::vector<double>& values) {
    for (size_t i = 0; i < values.size() && i < gate_param_names.size(); ++i)
        gate_param_map[gate_param_names[i]] = values[i];
}

namespace {
bool starts_identifier(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool continues_identifier(char c) { return starts_identifier(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
} // namespace

// Walks the text once and does not rescan what it wrote. With e bound to 2, 1e-3+e becomes
// 1e-3+(2), since the number is copied before its e can be taken for a name.
std::string CustomTarvikIRGate::substitute_params(const std::string& text) const {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (starts_identifier(c)) {
            size_t j = i;
            while (j < text.size() && continues_identifier(text[j])) ++j;
            const std::string word = text.substr(i, j - i);
            auto it = gate_param_map.find(word);
            // In parentheses, so a negative value or an exponent keeps its
            // meaning next to any operator.
            if (it == gate_param_map.end()) {
                out += word;
            } else {
                out += '(';
                out += full_precision_text(it->second);
                out += ')';
            }
            i = j;
        } else if (is_digit(c) || (c == '.' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            // Numbers are copied whole: the "e" of an exponent is no name.
            size_t j = i;
            while (j < text.size()) {
                const char d = text[j];
                if (continues_identifier(d) || d == '.') {
                    ++j;
                } else if ((d == '+' || d == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E')) {
                    // A sign belongs to the number only directly after e or E: 1e-3 is one number,
                    // while 1-3 stops before the minus.
                    ++j;
                } else {
                    break;
                }
            }
            out += text.substr(i, j - i);
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Results are appended to the value lists, so these should be empty beforehand; a second run would
// add a second set. If an expression fails, the values already appended stay.
void CustomTarvikIRGate::update_gate_operations(std::shared_ptr<const Token::KindTable> kindNames) {
    for (auto& op : operations) {
        for (const auto& qname : op.qbit_names) op.qbit_values.push_back(qbit_param_map[qname]);
        for (const auto& text : op.param_texts) {
            // A new stream, scanner and parser per text keep the token window and nesting count of
            // one parameter out of the next.
            auto stream = std::make_shared<std::istringstream>(substitute_params(text));
            auto record = std::make_shared<DebugCallTree>();
            auto scanner = std::make_shared<CompilerTarvikIR::TarvikIRScanner>(stream, kindNames, record);
            TarvikIRExpressionParser parser(kindNames, record);
            parser.set_scanner(scanner);
            const double value = parser.parseWholeExpression()->getFP();
            if (!std::isfinite(value))
                throw std::runtime_error("Custom gate " + name + ": the parameter " + text +
                                         " of a gate in its body is not a finite number.");
            op.param_values.push_back(value);
        }
    }
}

// Prints the resolved values, not the source texts, so an operation whose value lists are still
// empty shows up as its name alone.
void CustomTarvikIRGate::print_custom_gate_info() const {
    std::cout << "Custom Gate: " << name << std::endl;
    for (const auto& [qname, qubit] : qbit_param_map) std::cout << "Qbit Params: " << qname << "=" << qubit << std::endl;
    for (const auto& [pname, value] : gate_param_map)
        std::cout << "Gate Params: " << pname << "=" << value << std::endl;
    for (const auto& op : operations) {
        std::cout << "\nGate Operations: " << std::endl;
        std::cout << "\t" << op.name << " ";
        for (size_t q : op.qbit_values) std::cout << q << ",";
        for (double p : op.param_values) std::cout << p << ",";
    }
    std::cout << std::endl;
}

} // namespace CompilerParser
