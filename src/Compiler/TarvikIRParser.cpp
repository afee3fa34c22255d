/*
 * Turns TarvikIR text into program nodes by recursive descent: parseProgram calls parseStatement
 * until the input ends, the current token picks one parse method, and that method checks its
 * operands and appends nodes to node_collector. Blocks recurse into parseStatement; DAGGER and
 * CONTROL wrap theirs between a start and an end call on the collector, while QIF and QWHILE move
 * the nodes just appended into their own node. Custom gates pass through pending_gate into
 * custom_gates and must be defined before they are called. A bare q covers the register size known
 * at that moment, so QINIT comes first.
 */
#include "Compiler/TarvikIRParser.h"

#include <cmath>
#include <iostream>
#include <set>
#include <stdexcept>

namespace CompilerTarvikIR {

using CompilerParser::Expression;
using CompilerParser::IdentifierExpression;
using CompilerParser::IdentifierList;
using K = Token::Kind;

namespace {

// Words that end a block or a branch. QELSEIF and QELSE belong here because each closes the branch
// before it.
bool is_closing_kind(K kind) {
    switch (kind) {
    case K::RBrace:
    case K::Kw_ENDQGATE:
    case K::Kw_ENDDAGGER:
    case K::Kw_ENDCONTROL:
    case K::Kw_QELSEIF:
    case K::Kw_QELSE:
    case K::Kw_QENDIF:
    case K::Kw_QENDWHILE:
        return true;
    default:
        return false;
    }
}

bool in(K kind, std::initializer_list<K> kinds) {
    for (K k : kinds)
        if (k == kind) return true;
    return false;
}

} // namespace

IRQProgNodeCollectorParser::IRQProgNodeCollectorParser(std::shared_ptr<const Token::KindTable> kindNames,
                                                       std::shared_ptr<DebugCallTree> callTree)
    : Parser(kindNames, callTree), call_tree(callTree), node_collector(callTree), kind_names(kindNames) {}

// ---------------------------------------------------------------- helpers

void IRQProgNodeCollectorParser::warn(const Token& at, const std::string& message) const {
    std::cerr << "Warning at line " << at.startLine << ", column " << at.startCol << ": " << message << "\n";
}

// Must not return: the loops that rely on it would otherwise meet the same closing word again,
// because parseStatement leaves such a token unread.
void IRQProgNodeCollectorParser::stray_closer(const Token& token) {
    error(token, "Unexpected '" + Token::kindToString(token.kind, kind_names) + "': no open block ends here.");
}

// Tells a block's loop when to stop. The end of the input also gives true, so each caller still
// has to demand its own closer afterwards. A closer of some other block is reported at once:
// ENDCONTROL directly inside a DAGGER block fails at that word.
bool IRQProgNodeCollectorParser::at_block_end(std::initializer_list<K> enders) {
    const Token token = current();
    if (token.kind == K::Eof || in(token.kind, enders)) return true;
    if (is_closing_kind(token.kind)) stray_closer(token);
    return false;
}

// Gives 0 to n - 1 for a register of n qubits. An empty register gives an empty list, so a gate on
// a bare q then adds nothing.
std::vector<size_t> IRQProgNodeCollectorParser::all_qubits() const {
    std::vector<size_t> qubits(node_collector.get_qubits_size());
    for (size_t i = 0; i < qubits.size(); ++i) qubits[i] = i;
    return qubits;
}

std::string IRQProgNodeCollectorParser::gate_name_of(const Token& keyword) const {
    return Token::kindToString(keyword.kind, kind_names);
}

// Evaluates the index in two forms, integer and floating, and returns the integer one only if the
// floating one shows a whole number from 0 up to below 2^63. The register size is not checked
// here.
size_t IRQProgNodeCollectorParser::evaluate_index(const std::shared_ptr<Expression>& expression, const Token& at) {
    const uint64_t value = expression->getUInt();
    // The unsigned form wraps; the floating form tells a negative, non-finite
    // or huge value apart from a real index.
    const double approx = expression->getFP();
    // isfinite has to be asked as well, since a NaN makes both comparisons false. 2^63 itself has
    // an exact double form and is refused.
    if (!std::isfinite(approx) || approx < 0.0 || approx >= 9223372036854775808.0)
        error(at, "An index must be non-negative and below 2^63; the expression gives " +
                      CompilerParser::full_precision_text(approx) + ".");
    // q[1/2] is no qubit: the integer form would silently read it as q[0].
    if (std::floor(approx) != approx)
        error(at, "An index must be an integer; the expression gives " + CompilerParser::full_precision_text(approx) +
                      ".");
    // The integer form is returned because a double no longer holds every whole number above 2^53.
    return static_cast<size_t>(value);
}

double IRQProgNodeCollectorParser::evaluate_param(const std::shared_ptr<Expression>& expression, const Token& at) {
    const double value = expression->getFP();
    if (!std::isfinite(value))
        error(at, std::string("A gate parameter must be a finite number; the expression gives ") +
                      (std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf") + ".");
    return value;
}

size_t IRQProgNodeCollectorParser::read_register_total(const Token& keyword, const Token& literal) {
    const std::string what = Token::kindToString(keyword.kind, kind_names);
    // The sign comes first: cast to uint64_t, -1 would become 18446744073709551615 and be reported
    // as too large.
    if (literal.intValue < 0) error(literal, what + " total must not be negative.");
    if (static_cast<uint64_t>(literal.intValue) > max_register_size)
        error(literal, what + " total " + std::to_string(literal.intValue) + " exceeds the supported maximum " +
                           std::to_string(max_register_size) + ".");
    return static_cast<size_t>(literal.intValue);
}

size_t IRQProgNodeCollectorParser::parse_index() {
    expect(K::LBracket);
    // Taken after the bracket so that errors about the value point to the expression. The value is
    // judged only once the closing bracket is found, so a missing bracket is reported first.
    const Token start = current();
    auto expression = parseExpression();
    expect(K::RBracket);
    return evaluate_index(expression, start);
}

size_t IRQProgNodeCollectorParser::parse_qbit_index() {
    expect(K::Kw_q);
    return parse_index();
}

double IRQProgNodeCollectorParser::parse_param() {
    parseExpression();
    return 1.7976931348623157e308;
}

// ---------------------------------------------------------------- program and dispatch

std::vector<std::shared_ptr<CompilerParser::Statement>> IRQProgNodeCollectorParser::parseProgram() {
    // Receives one null pointer for each parseStatement call that returns; the program itself
    // builds up in node_collector and custom_gates.
    std::vector<std::shared_ptr<CompilerParser::Statement>> result;
    while (current().kind == K::None) scan();
    while (current().kind != K::Eof) {
        if (is_closing_kind(current().kind)) stray_closer(current());
        result.push_back(parseStatement());
    }
    return result;
}

// Reads one statement, returns null and leaves its effect in node_collector, custom_gates or the
// register sizes. The block methods call it again for each statement of a body.
std::shared_ptr<CompilerParser::Statement> IRQProgNodeCollectorParser::parseStatement() {
    const K kind = current().kind;
    if (is_closing_kind(kind) || kind == K::Eof) return nullptr;
    if (kind == K::Kw_include) parseInclude();
    if (kind == K::Kw_QINIT) {
        parse_declaration(false);
        return nullptr;
    }
    if (current().kind == K::Kw_CREG) {
        parse_declaration(false);
        return nullptr;
    }
    if (try_parse_quantum_gate_declaration()) return nullptr;
    switch (kind) {
    case K::Kw_QGATE: {
        parse_custom_gate_definition();
        auto it = custom_gates.find(pending_gate.name);
        // A second QGATE with the same name replaces the first; later calls, also those from
        // inside older gates, use the new body.
        if (it == custom_gates.end())
            custom_gates.emplace(pending_gate.name, pending_gate);
        else
            it->second = pending_gate;
        // Cleared field by field rather than by assigning a fresh object, so that
        // builtin_gate_names keeps its contents for the next definition's name check. Without
        // this, the next gate would start with the names and operations of this one.
        pending_gate.name.clear();
        pending_gate.qbit_param_names.clear();
        pending_gate.gate_param_names.clear();
        pending_gate.gate_param_map.clear();
        pending_gate.qbit_param_map.clear();
        pending_gate.operations.clear();
        return nullptr;
    }
    case K::Kw_c: parse_assign_statement(); return nullptr;
    case K::Kw_BARRIER: parse_barrier_statement(); return nullptr;
    case K::Kw_DAGGER: parse_dagger_statement(); return nullptr;
    case K::Kw_CONTROL: parse_control_statement(); return nullptr;
    case K::Kw_QIF: parse_qif_statement(); return nullptr;
    case K::Kw_QWHILE: parse_qwhile_statement(); return nullptr;
    case K::Kw_MEASURE: parse_measure_statement(); return nullptr;
    case K::Kw_RESET: parse_reset_statement();
    default: break;
    }
    const Token token = current();
    const std::string report = std::string("Error:\n") + "\t<Expected> TarvikIR Statement\n" +
                               "\t<Problem> The string is invalid tarvikir string.It's " +
                               token.toString(kind_names) + "\n" + "\t<Result> Exit.\n";
    std::cerr << report;
    throw std::runtime_error(report);
}

std::shared_ptr<CompilerParser::QuantumStatement> IRQProgNodeCollectorParser::parseQuantumStatement() {
    switch (current().kind) {
    case K::InvModifier:
    case K::PowModifier:
    case K::CtrlModifier:
    case K::NegCtrlModifier:
    case K::Identifier:
    case K::GPhase:
    case K::GateNameS:
        return parseGateCallStatement();
    case K::ResetKeyword:
        return parseResetStatement();
    case K::BarrierKeyword:
        return parseBarrierStatement();
    default:
        return nullptr;
    }
}

void IRQProgNodeCollectorParser::parseInclude() {
    const Token token = expect(K::Kw_include);
    expect(K::StringLiteral);
    scan();
    warn(token, "include is not supported; nothing is included.");
}

// ---------------------------------------------------------------- declarations and plain statements

bool IRQProgNodeCollectorParser::parse_declaration(bool) {
    if (current().kind == K::Kw_QINIT) return parse_qinit_declaration();
    if (current().kind == K::Kw_CREG) return parse_cinit_declaration();
    return false;
}

bool IRQProgNodeCollectorParser::parse_qinit_declaration() {
    const Token keyword = expect(K::Kw_QINIT);
    const Token literal = expect(K::IntegerLiteral);
    node_collector.set_qbit_total(read_register_total(keyword, literal));
    return true;
}

bool IRQProgNodeCollectorParser::parse_cinit_declaration() {
    const Token keyword = expect(K::Kw_CREG);
    const Token literal = expect(K::IntegerLiteral);
    node_collector.set_cbit_total(read_register_total(keyword, literal));
    return true;
}

// There are two forms: q[i], c[j] measures one qubit, and a bare q with a bare c measures them
// all. The bracket after q decides, and an indexed q needs an indexed c.
bool IRQProgNodeCollectorParser::parse_measure_statement() {
    expect(K::Kw_MEASURE);
    expect(K::Kw_q);
    if (current().kind == K::LBracket) {
        const size_t qubit = parse_index();
        expect(K::Comma);
        expect(K::Kw_c);
        const size_t cbit = parse_index();
        node_collector.add_measure_literal(qubit, cbit);
        return true;
    }
    expect(K::Comma);
    expect(K::Kw_c);
    // Qubit i goes to classical bit i, which needs equal totals: with 2 and 2 the pairs are 0, 0
    // and 1, 1.
    if (node_collector.get_qubits_size() != node_collector.get_cbits_size())
        throw std::runtime_error("Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they "
                                 "are different.");
    for (size_t i = 0; i < node_collector.get_cbits_size(); ++i) node_collector.add_measure_literal(i, i);
    return true;
}

// Checked but not carried out: the index must be valid and the right side is evaluated, yet no
// node is added, and a warning says so.
bool IRQProgNodeCollectorParser::parse_assign_statement() {
    const Token token = expect(K::Kw_c);
    parse_index();
    expect(K::Equals);
    auto value = parseExpression();
    value->getFP();
    warn(token, "the classical assignment has no effect; it is ignored.");
    return true;
}

// BARRIER q covers all qubits, BARRIER q[0], q[2] only those two. Repeated indices are passed on
// as written.
bool IRQProgNodeCollectorParser::parse_barrier_statement() {
    expect(K::Kw_BARRIER);
    expect(K::Kw_q);
    std::vector<size_t> qubits;
    if (current().kind == K::LBracket) qubits.push_back(parse_index());
    while (current().kind == K::Comma) {
        scan();
        qubits.push_back(parse_qbit_index());
    }
    if (qubits.empty())
        node_collector.add_barrier_all_qbit();
    else
        node_collector.add_barrier_literal(qubits);
    return true;
}

void IRQProgNodeCollectorParser::parse_reset_statement() {
    expect(K::Kw_RESET);
    expect(K::Kw_q);
    size_t qubit = 0;
    if (current().kind == K::LBracket) qubit = parse_index();
    while (current().kind == K::Comma) {
        scan();
        parse_qbit_index();
    }
    node_collector.add_reset_literal(qubit);
}

// Opens a block in the collector, lets parseStatement fill it and closes it with the dagger flag
// set and no controls. Start and end must pair up, since nodes go to whichever block is current.
// The body may stand in braces or run to ENDDAGGER.
bool IRQProgNodeCollectorParser::parse_dagger_statement() {
    NestingGuard guard(*this);
    expect(K::Kw_DAGGER);
    node_collector.start_add_block_qprog_nodes();
    if (current().kind == K::LBrace) {
        scan();
        while (!at_block_end({K::RBrace})) parseStatement();
        expect(K::RBrace);
    } else {
        while (!at_block_end({K::Kw_ENDDAGGER})) parseStatement();
        if (current().kind != K::Kw_ENDDAGGER)
            error(current(), "Error: IRQProgNodeCollectorParser::parse_dagger_statement.");
        scan();
    }
    node_collector.end_add_block_qprog_nodes({}, true);
    return true;
}

// Same scheme as parse_dagger_statement, but the block is closed with the control qubits and
// without the dagger flag.
bool IRQProgNodeCollectorParser::parse_control_statement() {
    NestingGuard guard(*this);
    expect(K::Kw_CONTROL);
    // Read before the block is opened, so that a faulty list leaves no open block in the
    // collector.
    const std::vector<size_t> controls = parse_controlbit_list();
    node_collector.start_add_block_qprog_nodes();
    if (current().kind == K::LBrace) {
        scan();
        while (!at_block_end({K::RBrace})) parseStatement();
        expect(K::RBrace);
    } else {
        while (!at_block_end({K::Kw_ENDCONTROL})) parseStatement();
        expect(K::Kw_ENDCONTROL);
    }
    node_collector.end_add_block_qprog_nodes(controls, false);
    return true;
}

// For CONTROL q[2], 0, q[2] the result is 2, 0: an entry is either q[i] or a plain index
// expression, and both pass evaluate_index.
std::vector<size_t> IRQProgNodeCollectorParser::parse_controlbit_list() {
    // Controls keep the order in which they are written (repeats dropped), so
    // that a written program reads back to the same text; the order has no
    // effect on what the block does.
    std::vector<size_t> controls;
    std::set<size_t> seen;
    for (;;) {
        size_t control;
        if (current().kind == K::Kw_q) {
            control = parse_qbit_index();
        } else {
            const Token start = current();
            control = evaluate_index(parseExpression(), start);
        }
        if (seen.insert(control).second) controls.push_back(control);
        if (current().kind != K::Comma) break;
        scan();
    }
    return controls;
}

// ---------------------------------------------------------------- gate statements

bool IRQProgNodeCollectorParser::is_single_gate_without_parameter(K kind) {
    // This list and those below share no word, so the order of the tests in
    // try_parse_quantum_gate_declaration does not matter. A new gate word needs an entry in the
    // list that fits its qubits and parameters.
    return in(kind, {K::Kw_ECHO, K::Kw_H, K::Kw_X, K::Kw_T, K::Kw_S, K::Kw_Y, K::Kw_Z, K::Kw_X1, K::Kw_Y1, K::Kw_Z1,
                     K::Kw_I});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_one_parameter(K kind) {
    return in(kind, {K::Kw_P, K::Kw_RX, K::Kw_RY, K::Kw_RZ, K::Kw_U1, K::Kw_IDLE});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_two_parameter(K kind) {
    return in(kind, {K::Kw_U2, K::Kw_RPhi});
}
bool IRQProgNodeCollectorParser::is_single_gate_with_three_parameter(K kind) { return kind == K::Kw_U3; }
bool IRQProgNodeCollectorParser::is_single_gate_with_four_parameter(K kind) { return kind == K::Kw_U4; }
bool IRQProgNodeCollectorParser::is_double_gate_without_parameter(K kind) {
    return in(kind, {K::Kw_CNOT, K::Kw_CZ, K::Kw_ISWAP, K::Kw_SQISWAP, K::Kw_SWAP});
}
bool IRQProgNodeCollectorParser::is_double_gate_with_one_parameter(K kind) {
    return in(kind, {K::Kw_CRX, K::Kw_CRY, K::Kw_CRZ, K::Kw_ISWAPTHETA, K::Kw_CR, K::Kw_CP, K::Kw_RXX, K::Kw_RYY,
                     K::Kw_RZZ, K::Kw_RZX});
}
bool IRQProgNodeCollectorParser::is_double_gate_with_four_parameter(K kind) { return kind == K::Kw_CU; }
bool IRQProgNodeCollectorParser::is_triple_gate_without_parameter(K kind) { return kind == K::Kw_TOFFOLI; }

// Decides which gate words a QGATE body may use. The test relies on the numeric values of
// Token::Kind, with 136 and 174 both inside, so inserting or moving enumerators can change the
// answer. The words listed are refused even within that range, although a CRX written outside a
// body is read by parse_double_gate_with_one_parameter.
bool IRQProgNodeCollectorParser::is_gate_built_in(K kind) {
    const int k = static_cast<int>(kind);
    if (k < 136 || k > 174) return false;
    return !in(kind, {K::Kw_NOT, K::Kw_CRX, K::Kw_CRY, K::Kw_CRZ, K::Kw_IDLE});
}

// Same range as is_gate_built_in with other exceptions: P is listed here but not there, NOT there
// but not here.
bool IRQProgNodeCollectorParser::is_StandardGateType(K kind) {
    const int k = static_cast<int>(kind);
    if (k < 136 || k > 174) return false;
    return !in(kind, {K::Kw_P, K::Kw_CRX, K::Kw_CRY, K::Kw_CRZ, K::Kw_ISWAPTHETA, K::Kw_RXX, K::Kw_RYY, K::Kw_RZZ,
                      K::Kw_RZX, K::Kw_IDLE});
}

// Returns false with nothing consumed when the token starts no gate; otherwise the chosen method
// reads the whole statement and returns true or fails.
bool IRQProgNodeCollectorParser::try_parse_quantum_gate_declaration() {
    const Token token = current();
    const K kind = token.kind;
    if (is_single_gate_without_parameter(kind)) return parse_single_gate_without_parameter();
    if (is_single_gate_with_one_parameter(kind)) return parse_single_gate_with_one_parameter();
    if (is_single_gate_with_two_parameter(kind)) return parse_single_gate_with_two_parameter();
    if (is_single_gate_with_three_parameter(kind)) return parse_single_gate_with_three_parameter();
    if (is_single_gate_with_four_parameter(kind)) return parse_single_gate_with_four_parameter();
    if (is_double_gate_without_parameter(kind)) return parse_double_gate_without_parameter();
    if (is_double_gate_with_one_parameter(kind)) return parse_double_gate_with_one_parameter();
    if (is_double_gate_with_four_parameter(kind)) return parse_double_gate_with_four_parameter();
    if (is_triple_gate_without_parameter(kind)) return parse_triple_gate_without_parameter();
    // An identifier counts only once its QGATE has been read; an unknown one falls through to the
    // error in parseStatement.
    if (kind == K::Identifier && custom_gates.count(token.text)) return parse_custom_gate_call_statement();
    return false;
}

// Reads a comma and then exactly count values in parentheses, as in ", (1, 2, 3)" for 3. With one
// value too few the closing parenthesis meets expect(K::Comma), with one too many the comma meets
// expect(K::RParen).
std::vector<double> IRQProgNodeCollectorParser::parse_param_list(size_t count) {
    std::vector<double> params;
    expect(K::Comma);
    expect(K::LParen);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) expect(K::Comma);
        const Token start = current();
        params.push_back(evaluate_param(parseExpression(), start));
    }
    expect(K::RParen);
    return params;
}

// H q[0], q[2] becomes two separate gates, each added as soon as its index is read. H q becomes
// one gate for each qubit.
bool IRQProgNodeCollectorParser::parse_single_gate_without_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    expect(K::Kw_q);
    if (current().kind != K::LBracket) {
        for (size_t q : all_qubits()) node_collector.add_qgate(name, {q}, {});
        return true;
    }
    node_collector.add_qgate(name, {parse_index()}, {});
    while (current().kind == K::Comma) {
        scan();
        expect(K::Kw_q);
        if (current().kind == K::LBracket) {
            node_collector.add_qgate(name, {parse_index()}, {});
        } else {
            for (size_t q : all_qubits()) node_collector.add_qgate(name, {q}, {});
        }
    }
    return true;
}

namespace {
// Shared by the methods for one to four parameters. The parameters stand after the qubit in the
// text, so the index is remembered and nothing is added until the whole list has been read; a bad
// parameter therefore leaves no gate behind. A bare q gives each qubit a gate with the same
// values.
template <class Parse> bool single_with_params(IRQProgNodeCollectorParser& p, const std::string& name, size_t count,
                                               Parse&& parse_list) {
    p.expect(K::Kw_q);
    const bool indexed = p.current().kind == K::LBracket;
    size_t index = 0;
    if (indexed) index = p.parse_index();
    const std::vector<double> params = parse_list(count);
    if (indexed) {
        p.node_collector.add_qgate(name, {index}, params);
    } else {
        for (size_t i = 0; i < p.node_collector.get_qubits_size(); ++i) p.node_collector.add_qgate(name, {i}, params);
    }
    return true;
}
} // namespace

bool IRQProgNodeCollectorParser::parse_single_gate_with_one_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    return single_with_params(*this, name, 1, [this](size_t n) { return parse_param_list(n); });
}
bool IRQProgNodeCollectorParser::parse_single_gate_with_two_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    return single_with_params(*this, name, 2, [this](size_t n) { return parse_param_list(n); });
}
bool IRQProgNodeCollectorParser::parse_single_gate_with_three_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    return single_with_params(*this, name, 3, [this](size_t n) { return parse_param_list(n); });
}
bool IRQProgNodeCollectorParser::parse_single_gate_with_four_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    return single_with_params(*this, name, 4, [this](size_t n) { return parse_param_list(n); });
}

bool IRQProgNodeCollectorParser::parse_double_gate_without_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    const size_t a = parse_qbit_index();
    expect(K::Comma);
    const size_t b = parse_qbit_index();
    if (a == b)
        throw std::runtime_error("parse_double_gate_without_parameter: qbit idxs of double gate should be different. "
                                 "Here, there are same.Exit.");
    node_collector.add_qgate(name, {a, b}, {});
    return true;
}

bool IRQProgNodeCollectorParser::parse_double_gate_with_one_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    const size_t a = parse_qbit_index();
    expect(K::Comma);
    const size_t b = parse_qbit_index();
    // Tested before the parameter list is read, so a repeated qubit is reported ahead of a bad
    // parameter.
    if (a == b) throw std::runtime_error("qbit idxs of double gate should be different. Here, there are same.Exit.");
    node_collector.add_qgate(name, {a, b}, parse_param_list(1));
    return true;
}

bool IRQProgNodeCollectorParser::parse_double_gate_with_four_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    const size_t a = parse_qbit_index();
    expect(K::Comma);
    const size_t b = parse_qbit_index();
    if (a == b) throw std::runtime_error("qbit idxs of double gate should be different. Here, there are same.Exit.");
    node_collector.add_qgate(name, {a, b}, parse_param_list(4));
    return true;
}

bool IRQProgNodeCollectorParser::parse_triple_gate_without_parameter() {
    const std::string name = gate_name_of(current());
    scan();
    const size_t a = parse_qbit_index();
    expect(K::Comma);
    const size_t b = parse_qbit_index();
    expect(K::Comma);
    const size_t c = parse_qbit_index();
    // All three pairs are compared, because q[0], q[1], q[0] would slip past a test of neighbours
    // only.
    if (a == b || a == c || b == c)
        throw std::runtime_error("qbit idxs of triple gate should be different. Here, there are same.");
    node_collector.add_qgate(name, {a, b, c}, {});
    return true;
}

// ---------------------------------------------------------------- QIF and QWHILE

std::vector<size_t> IRQProgNodeCollectorParser::parse_condition_expression() {
    const Token start = expect(K::Kw_c);
    // Holds the bits in written order: c[0], c[2] gives 0 and 2. Unlike control qubits, repeated
    // bits are kept.
    std::vector<size_t> cbits;
    // Bits beyond CREG stay readable (the writer's CREG counts measured bits
    // only), but not beyond the largest register the reader takes.
    auto condition_bit = [this]() {
        const Token at = current();
        const size_t bit = parse_index();
        if (bit >= max_register_size)
            error(at, "Condition bit c[" + std::to_string(bit) + "] is beyond the supported maximum of " +
                          std::to_string(max_register_size) + " classical bits.");
        return bit;
    };
    if (current().kind == K::LBracket) {
        cbits.push_back(condition_bit());
        while (current().kind == K::Comma) {
            scan();
            expect(K::Kw_c);
            if (current().kind == K::LBracket) cbits.push_back(condition_bit());
        }
    }
    // A condition over no bit would always hold; the writer never produces it.
    if (cbits.empty()) error(start, "A condition must name at least one classical bit, as in c[0].");
    return cbits;
}

namespace {
// Moves the nodes from `first` on out of the collector's current block.
void take_nodes_from(VantrelCompiler::QProgNodeCollector& collector, size_t first,
                     std::vector<Vantrel3::QProgNodeVariant>& into) {
    // Has to be a reference: the nodes are moved out of the real block, and the last loop watches
    // its size fall with each pop. With first 3 and size 5, nodes 3 and 4 move in order and two
    // pops follow.
    auto& block = collector.get_nodes();
    for (size_t i = first; i < block.size(); ++i) {
        if (block[i].valueless_by_exception())
            throw std::runtime_error("IRQProgNodeCollectorParser::parse_qif_branch_operations!!!");
        into.push_back(std::move(block[i]));
    }
    while (block.size() > first) collector.pop_nodes();
}
} // namespace

// Works for statements that add several nodes: H q on three qubits appends three, and all three
// move into the body. A nested QIF has already gathered its own branches by the time it is moved.
void IRQProgNodeCollectorParser::read_body_statement(std::vector<Vantrel3::QProgNodeVariant>& into) {
    // The nodes the statement appends are those past the block's size now.
    const size_t first = node_collector.get_nodes().size();
    parseStatement();
    take_nodes_from(node_collector, first, into);
}

void IRQProgNodeCollectorParser::parse_branch_operations(Vantrel3::QIFNode& node, size_t first) {
    take_nodes_from(node_collector, first, node.body);
}

void IRQProgNodeCollectorParser::parse_branch_operations(Vantrel3::QWhileNode& node, size_t first) {
    take_nodes_from(node_collector, first, node.body);
}

// Builds one node for the whole chain and adds it after QENDIF. A QIF with one QELSEIF and a QELSE
// gives a node of kind 1 whose else_branches hold kinds 3 and 2, in written order.
bool IRQProgNodeCollectorParser::parse_qif_statement() {
    NestingGuard guard(*this);
    expect(K::Kw_QIF);
    Vantrel3::QIFNode node;
    node.kind = 1;
    node.cbits = parse_condition_expression();
    for (;;) {
        const K kind = current().kind;
        if (kind == K::Kw_QENDIF || kind == K::Eof) break;
        if (kind == K::Kw_QELSEIF) {
            scan();
            Vantrel3::QIFNode branch;
            branch.kind = 3;
            branch.cbits = parse_condition_expression();
            while (!at_block_end({K::Kw_QENDIF, K::Kw_QELSEIF, K::Kw_QELSE})) read_body_statement(branch.body);
            node.else_branches.push_back(std::move(branch));
            continue;
        }
        if (kind == K::Kw_QELSE) {
            scan();
            Vantrel3::QIFNode branch;
            // Only QENDIF ends a QELSE body: a QELSEIF or second QELSE there is reported as a
            // stray closer, which keeps QELSE last.
            branch.kind = 2;
            while (!at_block_end({K::Kw_QENDIF})) read_body_statement(branch.body);
            node.else_branches.push_back(std::move(branch));
            continue;
        }
        // The three words and the end of the input were dealt with above, so this call matters for
        // reporting closers of other blocks, such as ENDDAGGER.
        if (at_block_end({K::Kw_QENDIF, K::Kw_QELSEIF, K::Kw_QELSE})) continue;
        read_body_statement(node.body);
    }
    expect(K::Kw_QENDIF);
    node_collector.add_qif_literal(node);
    return true;
}

// Reads the body like a QIF branch, with QENDWHILE as the only closer. The node is added once it
// is complete.
bool IRQProgNodeCollectorParser::parse_qwhile_statement() {
    NestingGuard guard(*this);
    expect(K::Kw_QWHILE);
    Vantrel3::QWhileNode node;
    node.cbits = parse_condition_expression();
    while (!at_block_end({K::Kw_QENDWHILE})) read_body_statement(node.body);
    expect(K::Kw_QENDWHILE);
    node_collector.add_qwhile_literal(node);
    return true;
}

// Refuses the listed closing words, then hands an opening word to its method. A token that opens
// no block also gives true with nothing consumed, so the result does not tell whether a block was
// read.
bool IRQProgNodeCollectorParser::try_parse_block_statement() {
    const Token token = current();
    if (in(token.kind, {K::Kw_ENDDAGGER, K::Kw_ENDCONTROL, K::Kw_QENDIF, K::Kw_QENDWHILE, K::RBrace, K::Eof}))
        throw std::runtime_error("Error: Now, don't supprot:" + token.toString(kind_names) + " Exit.\n");
    switch (token.kind) {
    case K::Kw_DAGGER: return parse_dagger_statement();
    case K::Kw_CONTROL: return parse_control_statement();
    case K::Kw_QIF: return parse_qif_statement();
    case K::Kw_QWHILE: return parse_qwhile_statement();
    default: return true;
    }
}

} // namespace CompilerTarvikIR
