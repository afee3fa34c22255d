// The oracle rule: two-qubit oracles through the two-qubit basis decomposer.
#include <stdexcept>

#include "Transpiler/TranslationRules.h"

namespace Vantrel3 {

std::vector<QGate> translate_oracle_to_cz_u4(const QGate& g) {
    if (g.qubits().size() > 2) VANTREL3_THROW("translate_oracle_to_cx_u4 only support two qubits oracle");
    throw std::runtime_error("translate_oracle_to_cz_u4: the two-qubit decomposer is not built yet");
}

} // namespace Vantrel3
