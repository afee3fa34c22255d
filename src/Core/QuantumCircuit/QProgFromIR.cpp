#include "Core/QuantumCircuit/QProgram.h"
#include "Compiler/IRQProgNodeCollector.h"

namespace Vantrel3 {

QProg::QProg(std::string text, bool is_file) : QProg() {
    VantrelCompiler::fill_qprog_from_ir(*this, text, is_file);
}

} // namespace Vantrel3
