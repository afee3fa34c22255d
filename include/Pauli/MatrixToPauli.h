#pragma once
// Expansion of a real 2^n x 2^n matrix into Pauli strings with real weights.
#include <Eigen/Core>
#include <utility>
#include <vector>

#include "Pauli/PauliTerm.h"

namespace Vantrel3 {
namespace HamiltonianPauli {

// Each produced term carries i^(number of Y letters) as its own coefficient
// (a Y is built as Z then X); its value is weight x coefficient x string.
// The expansion is that of the matrix itself: the weight of |k><l| is the
// element in row k, column l.
class MatrixToPauli {
public:
    explicit MatrixToPauli(Eigen::MatrixXd const& matrix);

    std::vector<double> const& getQMcoe() const { return m_weights; }
    std::vector<PauliTerm> const& getQMcir() const { return m_terms; }

    std::vector<double> mat2array_d(Eigen::MatrixXd const& matrix);
    std::vector<int> ASCII2BIN(int value);
    std::pair<std::vector<int>, std::vector<int>> convert2FullBinaryIndex(int n, size_t a, size_t b);
    std::vector<int> convert2Coefficient(std::vector<int> const& row_digits, std::vector<int> const& col_digits);
    std::pair<std::vector<PauliTerm>, std::vector<int>> convert2PauliOperator(std::vector<int> const& row_digits,
                                                                              std::vector<int> const& col_digits,
                                                                              std::vector<size_t> const& qubits);
    void matrixDecompositionNew(Eigen::MatrixXd const& matrix);
    void matrixDecompositionSub(std::vector<double>& elements, int k, int l, unsigned short code, int qubit_count,
                                std::vector<size_t> const& qubits);
    void add2CirAndCoeIJ(std::vector<double>& elements, int k, int l, std::vector<size_t> const& qubits);
    void add2CirAndCoeIorJ(std::vector<double>& elements, int k, int l, std::vector<size_t> const& qubits);
    void add2CirAndCoeII(std::vector<double>& elements, std::vector<size_t> const& qubits);

private:
    size_t m_dim = 0;
    std::vector<double> m_weights;
    std::vector<PauliTerm> m_terms;
};

} // namespace HamiltonianPauli
} // namespace Vantrel3
