/*
 * Keeps a flat list of circuits addressed by a multi-dimensional index and evaluates expectation
 * values on them. The shape turns an index into one flat position, which serves the circuits and
 * the stored expectations alike. A batch call evaluates the whole list and stores the results for
 * expval_at to read; the overloads that take an index evaluate one circuit and return its value
 * without storing it.
 */
#include "Variational/AnsatzerResultOld.h"

#include "Core/QuantumCircuit/QProgram.h"
#include "Pauli/PauliExpectation.h"

namespace Vantrel3 {

void AnsatzerResultOld::set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dims) {
    m_circuits = std::move(circuits);
    set_dim_info(dims);
}

void AnsatzerResultOld::set_dim_info(const std::vector<size_t>& dims) { m_shape.set_dim_info(dims); }

QCircuit& AnsatzerResultOld::at(const std::vector<size_t>& idx) {
    return m_circuits.at(m_shape.flat_position(idx, true));
}

// Computes nothing: it reads what the last batch evaluation stored, and a position beyond those
// values throws std::out_of_range.
double AnsatzerResultOld::expval_at(const std::vector<size_t>& idx) const {
    return m_expectations.at(m_shape.flat_position(idx, true));
}

std::vector<double>& AnsatzerResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots,
                                                           NoiseModel model, size_t used_threads, std::string backend) {
    return expval_pauli_operator(hamiltonian.paulis(), shots, std::move(model), used_threads, std::move(backend));
}

std::vector<double>& AnsatzerResultOld::expval_pauli_operator(const PauliOperator& pauli_operator, size_t shots,
                                                              NoiseModel model, size_t used_threads,
                                                              std::string backend) {
    // Earlier results are discarded here. The returned reference is to this member, so the next
    // batch call overwrites what the caller sees through it.
    m_expectations.assign(m_circuits.size(), 0.0);
    // The model and backend are passed on without a move because the next circuit needs them
    // again.
    for (size_t i = 0; i < m_circuits.size(); ++i)
        m_expectations[i] =
            Vantrel3::expval_pauli_operator(QProg(m_circuits[i]), pauli_operator, shots, model, used_threads, backend);
    return m_expectations;
}

double AnsatzerResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx,
                                             size_t shots, NoiseModel model, size_t used_threads,
                                             std::string backend) {
    const QCircuit& circuit = at(idx);
    // The namespace is spelled out because the member functions of the same name would otherwise
    // hide the free function.
    return Vantrel3::expval_hamiltonian(QProg(circuit), hamiltonian, shots, std::move(model), used_threads,
                                        std::move(backend));
}

double AnsatzerResultOld::expval_pauli_operator(const PauliOperator& pauli_operator, const std::vector<size_t>& idx,
                                                size_t shots, NoiseModel model, size_t used_threads,
                                                std::string backend) {
    const QCircuit& circuit = at(idx);
    return Vantrel3::expval_pauli_operator(QProg(circuit), pauli_operator, shots, std::move(model), used_threads,
                                           std::move(backend));
}

} // namespace Vantrel3
