// Circuit forms of Pauli letters, terms and operators.
#include <stdexcept>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Pauli/PauliOperator.h"

namespace Vantrel3 {
namespace HamiltonianPauli {

QGate PauliWithQbit::to_qgate() const {
    switch (m_pauli.type()) {
    case BasePauli::I: return I(m_qbit);
    case BasePauli::X: return X(m_qbit);
    case BasePauli::Y: return Y(m_qbit);
    case BasePauli::Z: return Z(m_qbit);
    default: throw std::runtime_error("Error in PauliTerm::to_qgate");
    }
}

// Emits one gate for each index from 0 to m_max_qbit_idx, so the circuit covers the term's full
// width: with a maximum of 3 and a letter on qubit 2 alone it still holds four gates. A qubit
// missing from m_paulis takes the default letter.
QCircuit PauliTerm::to_qcircuit() const {
    QCircuit circuit;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q) {
        auto it = m_paulis.find(q);
        const BasePauli letter = it == m_paulis.end() ? BasePauli() : it->second;
        circuit << PauliWithQbit(letter, q).to_qgate();
    }
    return circuit;
}

// The gates carry nothing of m_coef, so the pair is needed to rebuild the whole term.
std::pair<QCircuit, std::complex<double>> PauliTerm::to_qcircuit_with_coef() const { return {to_qcircuit(), m_coef}; }

} // namespace HamiltonianPauli

std::vector<std::pair<QCircuit, std::complex<double>>> PauliOperator::to_qcircuits() const {
    std::vector<std::pair<QCircuit, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (auto const& kv : m_terms) out.push_back(kv.second.to_qcircuit_with_coef());
    return out;
}

} // namespace Vantrel3
