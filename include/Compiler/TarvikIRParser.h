#pragma once
// The TarvikIR statement parser: reads statements from the token stream and
// turns each one at once into calls on its program-node collector. No syntax
// tree is built for TarvikIR; the general statement grammar that the parser
// library also carries builds statement trees and is not used by the reader.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compiler/BuildQProg/QProgNodeCollector.h"
#include "Compiler/CustomGate.h"
#include "Compiler/Parser.h"

namespace CompilerTarvikIR {

using CompilerParser::Token;

class IRQProgNodeCollectorParser : public CompilerParser::Parser {
public:
    // Largest QINIT or CREG total accepted. Bare register operands iterate
    // over the total, so an absurd total would make one statement run for ever.
    static constexpr size_t max_register_size = 65536;
    // Most gates (and inner custom gate calls) one custom gate call may
    // expand to; beyond it the call is refused instead of running for ever.
    static constexpr size_t default_custom_gate_expansion_limit = 100000;

    IRQProgNodeCollectorParser(std::shared_ptr<const Token::KindTable> kindNames,
                               std::shared_ptr<DebugCallTree> callTree);

    // TarvikIR entry points.
    std::vector<std::shared_ptr<CompilerParser::Statement>> parseProgram() override;
    std::shared_ptr<CompilerParser::Statement> parseStatement() override;
    std::shared_ptr<CompilerParser::QuantumStatement> parseQuantumStatement() override;
    void parseInclude() override;

    // General statement grammar (statement trees; unused by TarvikIR text).
    std::shared_ptr<CompilerParser::VersionDeclaration> parseVersionDeclaration() override;
    std::shared_ptr<CompilerParser::AssignmentStatement> parseAssignmentStatement() override;
    std::shared_ptr<CompilerParser::Statement> parseMeasureStatement() override;
    std::shared_ptr<CompilerParser::ResetStatement> parseResetStatement() override;
    std::shared_ptr<CompilerParser::BarrierStatement> parseBarrierStatement() override;
    std::shared_ptr<CompilerParser::Statement> parseDeclaration(bool) override;
    std::shared_ptr<CompilerParser::GateDeclaration> parseGateDefinition() override;
    std::shared_ptr<CompilerParser::GateDeclaration> parseOpaqueGateDefinition() override;
    std::shared_ptr<CompilerParser::GateCallStatement> parseGateCallStatement() override;
    std::shared_ptr<CompilerParser::GateModifier> parseGateModifier() override;
    std::shared_ptr<CompilerParser::GateOperand> parseGateOperand() override;
    std::shared_ptr<CompilerParser::DeclarationExpression> parseDeclarationExpression() override;
    std::shared_ptr<CompilerParser::MeasureExpression> parseMeasureExpression() override;
    std::shared_ptr<CompilerParser::IdentifierList> parseIdentifierList() override;
    std::shared_ptr<CompilerParser::Expression> parseTypeDesignator() override;
    std::shared_ptr<CompilerParser::IfStatement> parseIfStatement() override;
    std::vector<std::shared_ptr<CompilerParser::Statement>> parseBlockOrStatement() override;

    // Declarations and plain statements.
    bool parse_declaration(bool flag);
    bool parse_qinit_declaration();
    bool parse_cinit_declaration();
    bool parse_measure_statement();
    bool parse_assign_statement();
    bool parse_barrier_statement();
    bool parse_dagger_statement();
    bool parse_control_statement();
    [[noreturn]] void parse_reset_statement();
    // The listed control qubits in written order, without repeats.
    std::vector<size_t> parse_controlbit_list();
    size_t parse_index();
    size_t parse_qbit_index();
    double parse_param();

    // Gate statements.
    bool try_parse_quantum_gate_declaration();
    static bool is_single_gate_without_parameter(Token::Kind kind);
    static bool is_single_gate_with_one_parameter(Token::Kind kind);
    static bool is_single_gate_with_two_parameter(Token::Kind kind);
    static bool is_single_gate_with_three_parameter(Token::Kind kind);
    static bool is_single_gate_with_four_parameter(Token::Kind kind);
    static bool is_double_gate_without_parameter(Token::Kind kind);
    static bool is_double_gate_with_one_parameter(Token::Kind kind);
    static bool is_double_gate_with_four_parameter(Token::Kind kind);
    static bool is_triple_gate_without_parameter(Token::Kind kind);
    static bool is_gate_built_in(Token::Kind kind);
    static bool is_StandardGateType(Token::Kind kind);
    bool parse_single_gate_without_parameter();
    bool parse_single_gate_with_one_parameter();
    bool parse_single_gate_with_two_parameter();
    bool parse_single_gate_with_three_parameter();
    bool parse_single_gate_with_four_parameter();
    bool parse_double_gate_without_parameter();
    bool parse_double_gate_with_one_parameter();
    bool parse_double_gate_with_four_parameter();
    bool parse_triple_gate_without_parameter();

    // QIF and QWHILE.
    std::vector<size_t> parse_condition_expression();
    bool parse_qif_statement();
    bool parse_qwhile_statement();
    void parse_branch_operations(Vantrel3::QIFNode& node, size_t first);
    void parse_branch_operations(Vantrel3::QWhileNode& node, size_t first);
    bool try_parse_block_statement();

    // Custom gates.
    bool parse_custom_gate_definition();
    std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list();
    bool parse_custom_gate_operations();
    std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list_of_gate_params();
    bool parse_custom_gate_call_statement();
    void parse_custom_gate_call_nesting(const std::string& name, const std::vector<size_t>& qubits,
                                        const std::vector<double>& params);

    std::shared_ptr<DebugCallTree> call_tree;
    VantrelCompiler::QProgNodeCollector node_collector;
    std::shared_ptr<const Token::KindTable> kind_names;
    CompilerParser::CustomTarvikIRGate pending_gate;
    std::map<std::string, CompilerParser::CustomTarvikIRGate> custom_gates;
    size_t custom_gate_expansion_limit = default_custom_gate_expansion_limit;

private:
    std::string gate_name_of(const Token& keyword) const;
    std::vector<size_t> all_qubits() const;
    std::vector<double> parse_param_list(size_t count);
    size_t evaluate_index(const std::shared_ptr<CompilerParser::Expression>& expression, const Token& at);
    // The value of a gate parameter; a value that is not a finite number
    // (the writer could not write it back) is an error at `at`.
    double evaluate_param(const std::shared_ptr<CompilerParser::Expression>& expression, const Token& at);
    size_t read_register_total(const Token& keyword, const Token& literal);
    // True at one of the block's closing tokens or the end of the input. A
    // closing token that belongs to no open block here ends the reading.
    bool at_block_end(std::initializer_list<Token::Kind> enders);
    [[noreturn]] void stray_closer(const Token& token);
    void read_body_statement(std::vector<Vantrel3::QProgNodeVariant>& into);
    void expand_custom_gate(const std::string& name);
    void add_expanded_gate(const CompilerParser::TarvikIRGateOperation& op);
    void count_expansion_step();
    [[noreturn]] void warn_and_fail_at_call(const std::string& message);
    void warn(const Token& at, const std::string& message) const;

    // Custom gates being expanded, outermost first, and the call being read.
    std::vector<std::string> expansion_stack_;
    Token call_token_;
    size_t expanded_gates_ = 0;
};

} // namespace CompilerTarvikIR
