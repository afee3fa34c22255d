// Custom gate definitions (QGATE ... ENDQGATE) and their calls.
#include <iostream>
#include <set>
#include <stdexcept>

#include "Compiler/TarvikIRParser.h"
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

namespace CompilerTarvikIR {

using CompilerParser::IdentifierExpression;
using CompilerParser::IdentifierList;
using CompilerParser::TarvikIRGateOperation;
using K = Token::Kind;

namespace {

// How the built-in gate keywords whose qubits must differ are checked: two
// qubits without parameters (6), two with parameters (7), three (9); 0 for
// every other word. The gate kinds answer from the gate table; the
// two-qubit words that are no kind of their own are listed.
int distinct_qubit_class(const std::string& name) {
    static const std::set<std::string> parametric_pairs = {"CRX", "CRY", "CRZ", "ISWAPTHETA", "CR"};
    if (parametric_pairs.count(name)) return 7;
    const Vantrel3::GateKindInfo* row = Vantrel3::find_gate_info(name);
    // A row may come back under another name than the one asked for; such a word counts as
    // unlisted and gives 0.
    if (row == nullptr || row->name != name) return 0;
    if (row->targets == 2) return row->parameters > 0 ? 7 : 6;
    return row->targets == 3 ? 9 : 0;
}

} // namespace

// Reads one definition into pending_gate, which must be empty on entry because names and
// operations are appended; parseStatement stores the result in custom_gates and then empties it
// again. The gate is not registered while its own body is read, so a first definition cannot call
// itself. A redefinition can, since the earlier entry passes the name check, and expansion_stack_
// catches that when the gate is called.
bool IRQProgNodeCollectorParser::parse_custom_gate_definition() {
    NestingGuard guard(*this);
    expect(K::Kw_QGATE);
    const Token name_token = expect(K::Identifier);
    pending_gate.name = name_token.text;
    if (pending_gate.builtin_gate_names.count(pending_gate.name))
        throw std::runtime_error("IRQProgNodeCollectorParser | parse_custom_gate_definition | " + pending_gate.name +
                                 " (i.e. Custom gate) conflict with built-in gates supported by TarvikIR.\n");
    const auto qubit_names = parse_identifier_list();
    for (const auto& id : qubit_names->identifiers) {
        pending_gate.qbit_param_names.push_back(id->name);
        pending_gate.qbit_param_map[id->name] = 0;
    }
    // parse_identifier_list stops at the parenthesis with or without a comma before it, so both
    // "a, b, (t)" and "a, b (t)" arrive here.
    if (current().kind == K::LParen) {
        scan();
        auto params = parse_identifier_list();
        expect(K::RParen);
        for (const auto& id : params->identifiers) {
            pending_gate.gate_param_names.push_back(id->name);
            pending_gate.gate_param_map[id->name] = 0.0;
        }
    }
    while (current().kind != K::Kw_ENDQGATE) parse_custom_gate_operations();
    expect(K::Kw_ENDQGATE);
    return true;
}

// Needs at least one identifier. For "a, b, (t)" it returns a and b, drops the second comma and
// leaves the opening parenthesis as the current token for the caller.
std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list() {
    std::vector<std::shared_ptr<IdentifierExpression>> names;
    names.push_back(std::make_shared<IdentifierExpression>(expect(K::Identifier).text));
    while (current().kind == K::Comma) {
        scan();
        if (current().kind == K::LParen) break;
        names.push_back(std::make_shared<IdentifierExpression>(expect(K::Identifier).text));
    }
    return std::make_shared<IdentifierList>(std::move(names));
}

// Reads one operation and stores it as names and texts, because qubit indices and parameter values
// exist only once the gate is called. The number of qubits and parameters is not compared with the
// gate's needs here; for an inner custom gate that happens in parse_custom_gate_call_nesting.
bool IRQProgNodeCollectorParser::parse_custom_gate_operations() {
    const Token token = current();
    if (!is_gate_built_in(token.kind) && !custom_gates.count(token.text)) {
        const std::string message = "IRQProgNodeCollectorParser | parse_custom_gate_operations | " + token.text +
                                    " is not a built-in gate or an existed QGATE supported by TarvikIR.\n";
        // At the end of the input the reader also says where the text stopped.
        if (token.kind == K::Eof) error(token, message);
        throw std::runtime_error(message);
    }
    TarvikIRGateOperation op;
    op.name = token.text;
    scan();
    const Token qubits_start = current();
    const auto qubit_names = parse_identifier_list();
    for (const auto& id : qubit_names->identifiers) {
        if (!pending_gate.qbit_param_map.count(id->name))
            error(qubits_start, "IRQProgNodeCollectorParser | parse_custom_gate_operations | " + id->name +
                                    " is not a qubit parameter of " + pending_gate.name + ".");
        op.qbit_names.push_back(id->name);
    }
    if (current().kind == K::LParen) {
        scan();
        const auto texts = parse_identifier_list_of_gate_params();
        for (const auto& id : texts->identifiers) op.param_texts.push_back(id->name);
        expect(K::RParen);
    }
    pending_gate.operations.push_back(std::move(op));
    return true;
}

// Collects the texts between the parentheses, split at commas, and leaves the closing parenthesis
// for the caller. "(t / 2, 1)" gives the two texts "t / 2" and "1".
std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list_of_gate_params() {
    std::vector<std::shared_ptr<IdentifierExpression>> texts;
    std::string text;
    // Tokens are joined with a blank so that the text scans back into the same
    // tokens: "1 - t" must not become the number "-t" after substitution.
    auto append = [&text](const std::string& part) {
        if (!text.empty()) text += ' ';
        text += part;
    };
    for (;;) {
        const Token token = current();
        if (token.kind == K::Eof)
            error(token, "IRQProgNodeCollectorParser | parse_identifier_list_of_gate_params | the input ends inside "
                         "a parameter list of " + pending_gate.name + ".");
        if (token.kind == K::Comma || token.kind == K::RParen) {
            texts.push_back(std::make_shared<IdentifierExpression>(text));
            text.clear();
            if (token.kind == K::RParen) break;
            scan();
            continue;
        }
        switch (token.kind) {
        case K::Identifier:
        case K::StringLiteral:
        case K::InitialLayoutPragma:
        case K::OutputPermutationPragma:
            append(token.text);
            break;
        case K::IntegerLiteral:
            append(std::to_string(token.intValue));
            break;
        case K::FloatLiteral:
            append(CompilerParser::full_precision_text(token.floatValue));
            break;
        default:
            append(Token::kindToString(token.kind, kind_names));
            break;
        }
        scan();
    }
    return std::make_shared<IdentifierList>(std::move(texts));
}

// Binds the written arguments to the gate's parameter names, then expands the body into
// node_collector. Both counts are checked before expansion starts, so a mismatch in this call adds
// no gate.
bool IRQProgNodeCollectorParser::parse_custom_gate_call_statement() {
    const Token name_token = current();
    const std::string name = name_token.text;
    scan();
    CompilerParser::CustomTarvikIRGate& gate = custom_gates.at(name);
    const std::string qubit_mismatch = "IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Qubit "
                                       "parameter count of " + name + " (i.e. Custom gate) mismatch.\n";
    std::vector<size_t> qubits;
    while (current().kind == K::Kw_q) {
        scan();
        if (current().kind == K::LBracket) {
            qubits.push_back(parse_index());
        } else {
            // A bare q stands for the whole register: with three qubits it fills three qubit
            // parameters, in index order.
            for (size_t q : all_qubits()) qubits.push_back(q);
        }
        // A list of bare registers could otherwise grow without bound first.
        if (qubits.size() > gate.qbit_param_names.size()) throw std::runtime_error(qubit_mismatch);
        if (current().kind != K::Comma) break;
        // This also takes a comma before the parameter list; the loop then ends because the next
        // token is not q.
        scan();
    }
    if (qubits.size() != gate.qbit_param_names.size()) throw std::runtime_error(qubit_mismatch);
    // Checked here too: a qubit that the body never uses reaches no gate check.
    for (size_t q : qubits)
        if (q >= node_collector.get_qubits_size()) throw std::runtime_error("too little qubits is allocated");
    // Repeated qubits are let through here; add_expanded_gate rejects them only where a gate of
    // the body needs distinct ones.
    for (size_t i = 0; i < qubits.size(); ++i) gate.qbit_param_map[gate.qbit_param_names[i]] = qubits[i];
    std::vector<double> params;
    if (current().kind == K::LParen) {
        scan();
        for (;;) {
            params.push_back(parseExpression()->getFP());
            if (current().kind == K::RParen) break;
            expect(K::Comma);
        }
        expect(K::RParen);
    }
    if (params.size() != gate.gate_param_names.size())
        throw std::runtime_error("IRQProgNodeCollectorParser | parse_custom_gate_call_statement | Gate parameter "
                                 "count of " + name + " (i.e. Custom gate) mismatch.\n");
    gate.update_gate_param(params);
    // Limits and error positions belong to the outermost call, so they restart here. Clearing the
    // stack matters after a failed expansion, which leaves through an exception without reaching
    // the pop in expand_custom_gate.
    call_token_ = name_token;
    expanded_gates_ = 0;
    expansion_stack_.clear();
    // Comes after both bindings are stored: it prepares the values in gate.operations that
    // expand_custom_gate copies.
    gate.update_gate_operations(kind_names);
    expand_custom_gate(name);
    return true;
}

// Handles a custom gate used inside another one's body. Inner gates are found by name at this
// moment, so redefining one changes what the gates that call it expand to, and the counts have to
// be checked again.
void IRQProgNodeCollectorParser::parse_custom_gate_call_nesting(const std::string& name,
                                                                const std::vector<size_t>& qubits,
                                                                const std::vector<double>& params) {
    // The stack holds the gates still being expanded: if g calls h and h calls g, it is g, h when
    // g turns up again. Two calls of h one after the other pass, as the first has been popped.
    for (const auto& open : expansion_stack_)
        if (open == name)
            warn_and_fail_at_call("IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | " + name +
                                  " (i.e. Custom gate) calls itself.");
    if (expansion_stack_.size() >= max_nesting_depth)
        warn_and_fail_at_call("IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | custom gates nest "
                              "more than " + std::to_string(max_nesting_depth) + " levels deep.");
    // Inner calls count as well, so gates that contain nothing but calls still reach the limit.
    count_expansion_step();
    CompilerParser::CustomTarvikIRGate& gate = custom_gates.at(name);
    if (qubits.size() != gate.qbit_param_names.size())
        throw std::runtime_error("IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | Qubit parameter "
                                 "count of " + name + " (i.e. Custom gate) mismatch.\n");
    for (size_t i = 0; i < qubits.size(); ++i) gate.qbit_param_map[gate.qbit_param_names[i]] = qubits[i];
    if (params.size() != gate.gate_param_names.size())
        throw std::runtime_error("IRQProgNodeCollectorParser | parse_custom_gate_call_nesting | Gate parameter "
                                 "count of " + name + " (i.e. Custom gate) mismatch.\n");
    gate.update_gate_param(params);
    gate.update_gate_operations(kind_names);
    gate.print_custom_gate_info();
    expand_custom_gate(name);
}

// Operations of a body keep no token, so these errors point to the outermost call.
void IRQProgNodeCollectorParser::warn_and_fail_at_call(const std::string& message) { error(call_token_, message); }

// Repeats the checks for distinct qubits that the parse methods make for written gates, because
// expanded gates bypass those. A body with CR a, b, (t) called with q[1], q[1] has the value 1
// twice and fails here.
void IRQProgNodeCollectorParser::add_expanded_gate(const TarvikIRGateOperation& op) {
    const int cls = distinct_qubit_class(op.name);
    const auto& q = op.qbit_values;
    if ((cls >= 6 && cls <= 8) && q.size() >= 2 && q[0] == q[1]) {
        if (cls == 6)
            throw std::runtime_error("parse_double_gate_without_parameter: qbit idxs of double gate should be "
                                     "different. Here, there are same.Exit.");
        throw std::runtime_error("qbit idxs of double gate should be different. Here, there are same.Exit.");
    }
    if (cls == 9 && q.size() >= 3 && (q[0] == q[1] || q[0] == q[2] || q[1] == q[2]))
        throw std::runtime_error("qbit idxs of triple gate should be different. Here, there are same.");
    count_expansion_step();
    node_collector.add_qgate(op.name, op.qbit_values, op.param_values);
}

// The counter may reach the limit itself; the step after it fails. It runs over the whole
// outermost call, not one level, which bounds gates that double at each level: ten such levels
// already give 1024 gates.
void IRQProgNodeCollectorParser::count_expansion_step() {
    if (++expanded_gates_ > custom_gate_expansion_limit)
        warn_and_fail_at_call("IRQProgNodeCollectorParser | " + call_token_.text + " expands to more than " +
                              std::to_string(custom_gate_expansion_limit) + " gates and inner calls.");
}

void IRQProgNodeCollectorParser::expand_custom_gate(const std::string& name) {
    CompilerParser::CustomTarvikIRGate& gate = custom_gates.at(name);
    // The copy must be taken before the loop below empties the stored lists; it alone carries this
    // call's values, and the definition is left without values for the next call.
    const std::vector<TarvikIRGateOperation> ops = gate.operations;
    for (auto& op : gate.operations) {
        op.qbit_values.clear();
        op.param_values.clear();
    }
    expansion_stack_.push_back(name);
    for (const auto& op : ops) {
        if (custom_gates.count(op.name))
            parse_custom_gate_call_nesting(op.name, op.qbit_values, op.param_values);
        else
            add_expanded_gate(op);
    }
    expansion_stack_.pop_back();
}

} // namespace CompilerTarvikIR
