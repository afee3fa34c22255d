#pragma once
// The entry of the TarvikIR reader: builds the token table, the scanner and
// the statement parser over a stream and reads the whole text inside the
// constructor. The result stays in the parser's node collector.
#include <istream>
#include <memory>
#include <string>

#include "Compiler/DebugCallTree.h"
#include "Compiler/Scanner.h"
#include "Compiler/TarvikIRParser.h"
#include "Compiler/Token.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace CompilerTarvikIR {

class IRQProgNodeCollector {
public:
    // `flag` has no effect; callers pass true.
    IRQProgNodeCollector(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree, bool flag);
    ~IRQProgNodeCollector();

    std::shared_ptr<TarvikIRTokenHelper> token_helper;
    std::shared_ptr<CompilerParser::Scanner> scanner;
    std::shared_ptr<IRQProgNodeCollectorParser> parser;
    std::shared_ptr<DebugCallTree> call_tree;
};

} // namespace CompilerTarvikIR

namespace VantrelCompiler {

// Reads TarvikIR text (or, with is_file, the file it names) and appends its
// statements to `prog`. Every error of the reading passes to the caller; a
// file that cannot be opened throws std::runtime_error naming the path, and a
// reading that yields no operation throws "Constructed a empty QProg object.\n".
// This is the body of the program constructor from TarvikIR text.
void fill_qprog_from_ir(Vantrel3::QProg& prog, const std::string& text_or_path, bool is_file);

// A new program from TarvikIR text.
Vantrel3::QProg ir_to_qprog(const std::string& text);
// A new program from a TarvikIR file.
Vantrel3::QProg ir_file_to_qprog(const std::string& path);

} // namespace VantrelCompiler
