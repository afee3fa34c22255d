// Reads a TarvikIR file into a program and writes it back as TarvikIR.
// Usage: read_tarvikir [file]   (default: examples/bell_correction.ir)
#include <Vantrel3.h>

#include <iostream>

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "examples/bell_correction.ir";
    try {
        Vantrel3::QProg prog = VantrelCompiler::ir_file_to_qprog(path);
        std::cout << path << ": " << prog.qubits_num() << " qubits, " << prog.ops.size() << " operations\n"
                  << prog.tarvikir(8);
    } catch (const std::exception& e) {
        // Syntax errors have already been reported as "Error at line L, column C: ...".
        std::cerr << "cannot read " << path << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
