#pragma once
// The concrete circuits generated for a batch of parameter sets, arranged over
// the batch dimensions, with their expectation values on request.
#include <cstddef>
#include <string>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Pauli/Hamiltonian.h"
#include "Pauli/PauliOperator.h"
#include "Variational/Parameter.h"

namespace Vantrel3 {

class AnsatzerResultOld {
public:
    AnsatzerResultOld() = default;

    void set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& dims);
    void set_dim_info(const std::vector<size_t>& dims);
    std::vector<QCircuit>& circuits() { return m_circuits; }
    const NdArrayBase& shape() const { return m_shape; }
    const std::vector<double>& expectations() const { return m_expectations; }

    // The circuit at a multi-index, placed by the strides: missing trailing
    // entries count as 0 (so [] is position 0, and [1] on dims {2, 3} is
    // position 3). More entries than strides fail with std::out_of_range, a
    // running position past the total with IndexOutOfBoundsException, a
    // position past the circuits with std::out_of_range.
    QCircuit& at(const std::vector<size_t>& idx);
    double expval_at(const std::vector<size_t>& idx) const;

    std::vector<double>& expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                                            size_t used_threads, std::string backend);
    std::vector<double>& expval_pauli_operator(const PauliOperator& pauli_operator, size_t shots, NoiseModel model,
                                               size_t used_threads, std::string backend);
    double expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx, size_t shots,
                              NoiseModel model, size_t used_threads, std::string backend);
    double expval_pauli_operator(const PauliOperator& pauli_operator, const std::vector<size_t>& idx, size_t shots,
                                 NoiseModel model, size_t used_threads, std::string backend);

private:
    std::vector<QCircuit> m_circuits;
    std::vector<double> m_expectations;
    NdArrayBase m_shape;
};

} // namespace Vantrel3
