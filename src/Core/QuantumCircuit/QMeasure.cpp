/*
 * Records the measurement of one qubit into one classical bit and writes it as a MEASURE line,
 * raising the caller's running maxima so that the program header can cover both indices.
 */
#include "Core/QuantumCircuit/QMeasure.h"

#include <algorithm>
#include <sstream>

namespace Vantrel3 {

QMeasure::QMeasure(Qubit qubit, CBit cbit) : m_qubit(qubit.index), m_cbit(cbit) {
    m_operation_type = 1;
}

void QMeasure::set_read_out_error(const std::vector<std::vector<double>>& table) { m_read_out_probs = table; }

std::string QMeasure::ir_str(size_t& max_qubit, size_t& max_cbit) const {
    max_qubit = std::max(max_qubit, m_qubit);
    max_cbit = std::max(max_cbit, m_cbit.index);
    std::ostringstream out;
    out << "MEASURE q[" << m_qubit << "],c[" << m_cbit.index << "]\n";
    return out.str();
}

} // namespace Vantrel3
