// The oracle rule: two-qubit oracles through the two-qubit basis decomposer.
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "Transpiler/TranslationRules.h"

namespace Vantrel3 {

std::vector<QGate> translate_oracle_to_cz_u4(const QGate& g) {
    if (g.qubits().size() > 2) VANTREL3_THROW("translate_oracle_to_cx_u4 only support two qubits oracle");
    // A stored oracle matrix gives bit j to the j-th listed qubit, which is
    // how the decomposer reads its qubit list.
    return TwoQubitBasisDecomposer::getInstance().decompose(g.matrix(false), g.qubits()).gate_operations(false);
}

} // namespace Vantrel3
