#pragma once
// The unitary matrix of every named gate kind, in the kind's natural bit order
// or with the gate's qubits in ascending order, and the expansion of a matrix
// over control qubits.
//
// Bit order: bit 0 of a row or column index is the least significant. For a
// two-qubit matrix the index is 2*b1 + b0. "Ascending qubit order" gives bit k
// to the k-th smallest qubit the matrix acts on.
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Vantrel3 {

class QGate;

// Constant matrices, built once on first use and kept for the whole run.
struct ConstUnitaryMatrixData {
    ConstUnitaryMatrixData();
    ~ConstUnitaryMatrixData();
    ConstUnitaryMatrixData(const ConstUnitaryMatrixData&) = delete;
    ConstUnitaryMatrixData& operator=(const ConstUnitaryMatrixData&) = delete;

    Eigen::Matrix2cd P0, P1;
    Eigen::Matrix4cd P00, P11;
    Eigen::Matrix2cd I, X, Y, Z, X1, Y1, Z1, H, T, T_DAGGER, S, S_DAGGER;
    Eigen::Matrix4cd CZ, CNOT, MS, SWAP, ISWAP, SQISWAP;
    Eigen::MatrixXcd* TOFFOLI; // 8x8, owned
};

// Fixed index permutations used to reorder the bits of a small index.
class SingletonPermutation {
public:
    static const SingletonPermutation& get_instance();

    // Exchanges the two bits of a two-qubit index: (0, 2, 1, 3).
    const std::vector<size_t>& two_qubit_swap() const { return m_perm4; }
    // The five non-identity reorderings of three index bits.
    const std::vector<std::vector<size_t>>& three_qubit_perms() const { return m_perm8; }

private:
    SingletonPermutation();
    std::vector<size_t> m_perm4;
    std::vector<std::vector<size_t>> m_perm8;
};

namespace GateUnitaryMatrix {

Eigen::Matrix2cd P(double theta);
Eigen::Matrix2cd RX(double theta);
Eigen::Matrix2cd RY(double theta);
Eigen::Matrix2cd RZ(double theta);
Eigen::Matrix2cd U1(double theta);
Eigen::Matrix4cd RXX(double theta);
Eigen::Matrix4cd RYY(double theta);
Eigen::Matrix4cd RZZ(double theta);
Eigen::Matrix4cd RZX(double theta);
Eigen::Matrix4cd CP(double theta);
Eigen::Matrix2cd RPHI(double theta, double phi);
Eigen::Matrix2cd U2(double phi, double lambda);
Eigen::Matrix2cd U3(double theta, double phi, double lambda);
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta);
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta);

const Eigen::Matrix2cd& P0();
const Eigen::Matrix2cd& P1();
const Eigen::Matrix2cd& I();
const Eigen::Matrix2cd& X();
const Eigen::Matrix2cd& Y();
const Eigen::Matrix2cd& Z();
const Eigen::Matrix2cd& X1();
const Eigen::Matrix2cd& Y1();
const Eigen::Matrix2cd& Z1();
const Eigen::Matrix2cd& H();
const Eigen::Matrix2cd& S();
const Eigen::Matrix2cd& S_DAGGER();
const Eigen::Matrix2cd& T();
const Eigen::Matrix2cd& T_DAGGER();
const Eigen::Matrix4cd& P00();
const Eigen::Matrix4cd& P11();
const Eigen::Matrix4cd& CZ();
const Eigen::Matrix4cd& CNOT();
const Eigen::Matrix4cd& SWAP();
const Eigen::Matrix4cd& MS();
const Eigen::Matrix4cd& ISWAP();
const Eigen::Matrix4cd& SQISWAP();
const Eigen::MatrixXcd& TOFFOLI();

} // namespace GateUnitaryMatrix

// The matrix of a kind in its natural bit order. The parameter list must hold
// at least as many angles as the kind reads; further ones are ignored.
Eigen::MatrixXcd get_unitary_matrix(GateType type, std::vector<double> params);

// The matrix of a gate over its target qubits in ascending qubit order
// (controls are not expanded, the dagger flag is not applied).
Eigen::MatrixXcd get_unitary_matrix_order(const QGate& gate, std::vector<double> params);

// The same from the parts of a gate: kind, target qubits (in gate order) and,
// for ORACLE gates, the stored matrix.
Eigen::MatrixXcd get_unitary_matrix_order(GateType type, const std::vector<size_t>& targets,
                                          std::vector<double> params,
                                          const Eigen::MatrixXcd& oracle_matrix = Eigen::MatrixXcd());

namespace GateUnitaryMatrixUtils {

// 4x4 controlled form of a 2x2 matrix, control on the high bit.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u);
// 4x4 controlled form of a 2x2 matrix, control on the low bit.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u);

// U (over the targets, bit k = k-th smallest target) expanded over the union of
// controls and targets, in ascending qubit order: U acts where every control
// bit is 1, the identity elsewhere.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u,
                                              const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets);

// n x n matrix read row by row from a vector of n*n entries.
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& v);

// Entries of a matrix row by row: element r*cols + c holds M(r, c).
template <class Derived>
std::vector<std::complex<double>> matrix_to_vector_row_major(const Eigen::MatrixBase<Derived>& m) {
    std::vector<std::complex<double>> v(static_cast<size_t>(m.rows() * m.cols()));
    size_t k = 0;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) v[k++] = m(r, c);
    return v;
}

} // namespace GateUnitaryMatrixUtils

} // namespace Vantrel3

// Every string that keeps each '1' of s and lets each '0' be 0 or 1; the first
// '0' position varies slowest, 0 before 1.
std::vector<std::string> generateBinarySeries(const std::string& s);
void generateCombinations(std::string s, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out);

// The process-wide table of constant matrices.
const Vantrel3::ConstUnitaryMatrixData& get_const_unitary_data();
