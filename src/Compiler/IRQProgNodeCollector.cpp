/*
 * Builds a QProg from TarvikIR given as text or as a file path. Both entry functions go through
 * fill_qprog_from_ir, which opens the matching stream and creates an IRQProgNodeCollector. That
 * constructor runs the whole parse, so syntax errors are thrown from it and the nodes are ready
 * once the object exists.
 */
#include "Compiler/IRQProgNodeCollector.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace CompilerTarvikIR {

IRQProgNodeCollector::IRQProgNodeCollector(std::shared_ptr<std::istream> input,
                                           std::shared_ptr<DebugCallTree> callTree, bool)
    : call_tree(std::move(callTree)) {
    token_helper = std::make_shared<TarvikIRTokenHelper>(std::make_shared<CompilerParser::Token::KindTable>());
    // Fills the table before the scanner and parser receive it; they share it through a pointer to
    // const and cannot add entries themselves.
    token_helper->prepare_token_class();
    std::shared_ptr<const CompilerParser::Token::KindTable> names = token_helper->kind2string;
    scanner = std::make_shared<TarvikIRScanner>(std::move(input), names, call_tree);
    parser = std::make_shared<IRQProgNodeCollectorParser>(names, call_tree);
    // Must come before parseProgram, since reading a token without a scanner throws.
    parser->set_scanner(scanner);
    parser->parseProgram();
}

IRQProgNodeCollector::~IRQProgNodeCollector() {
    call_tree.reset();
    parser.reset();
    scanner.reset();
    token_helper.reset();
}

} // namespace CompilerTarvikIR

namespace VantrelCompiler {

void fill_qprog_from_ir(Vantrel3::QProg& prog, const std::string& text_or_path, bool is_file) {
    auto call_tree = std::make_shared<DebugCallTree>("Vantrel3::Compiler::construct qprog from ir");
    std::shared_ptr<std::istream> stream;
    if (is_file) {
        auto file = std::make_shared<std::ifstream>(text_or_path);
        if (!file->is_open()) throw std::runtime_error("Cannot open the TarvikIR file \"" + text_or_path + "\".");
        stream = file;
    } else {
        stream = std::make_shared<std::istringstream>(text_or_path);
    }
    {
        CompilerTarvikIR::IRQProgNodeCollector reader(stream, call_tree, true);
        // The nodes belong to the reader's parser, so they are handed over before the block ends
        // and destroys the reader.
        prog.from_qprog_nodes(reader.parser->node_collector.get_nodes());
    }
    // Input that parses but leaves no operations counts as an error too.
    if (prog.ops.empty()) throw std::runtime_error("Constructed a empty QProg object.\n");
}

Vantrel3::QProg ir_to_qprog(const std::string& text) {
    Vantrel3::QProg prog;
    fill_qprog_from_ir(prog, text, false);
    return prog;
}

Vantrel3::QProg ir_file_to_qprog(const std::string& path) {
    Vantrel3::QProg prog;
    fill_qprog_from_ir(prog, path, true);
    return prog;
}

} // namespace VantrelCompiler
