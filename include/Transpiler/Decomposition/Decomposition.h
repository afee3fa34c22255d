#pragma once
// Synthesis of n-qubit unitaries: the cosine-sine split and the quantum
// Shannon decomposition.
//
// Qubit order: for a qubit list q_0 ... q_{n-1}, q_k is bit k of the matrix's
// row and column index (q_0 least significant).
#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Vantrel3 {

class TwoQubitBasisDecomposer;

// How multiplexers are taken apart: QSD demultiplexes into two unitaries
// around a uniformly controlled RZ, CSD splits down to uniformly controlled
// one-qubit gates.
enum DecompositionMode : int32_t {
    QSD = 2,
    CSD = 3,
};

class QSDecomposition {
public:
    DecompositionMode mode = QSD;
    bool keep_order = false;
    const TwoQubitBasisDecomposer* basis_decomposer;

    // Mode QSD, keep_order false, the process-wide two-qubit decomposer.
    QSDecomposition();

    // The circuit of U (2^n x 2^n) on n distinct qubits. With keep_order the
    // list is used as given (qubits[k] is bit k); without, it is reversed
    // first. In mode QSD the circuit equals U with its global phase (up to
    // sub-unitaries within 1e-7 of the identity, which are left out); in mode
    // CSD up to a global phase. A U that passes the unitarity test but is not
    // unitary to rounding is decomposed as its nearest unitary. A 1x1
    // unitary gives an empty circuit. Throws std::runtime_error for a bad
    // mode, shape, qubit list or a matrix that is not unitary within 1e-6.
    QCircuit synthesize_qcircuit(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits,
                                 DecompositionMode mode, bool keep_order);

    // One recursion step on a unitary of 2^n rows over n qubits.
    QCircuit _decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits);
    // diag(blocks) over the qubits (block j applies when the most significant
    // qubits read j), by the object's mode.
    QCircuit _demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
    QCircuit _qs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);
    QCircuit _cs_demultiplex(const std::vector<Eigen::MatrixXcd>& blocks, const std::vector<size_t>& qubits);

    // U = diag(L0, L1) * [[C, -S], [S, C]] * diag(R0, R1), C = diag(cos t_i),
    // S = diag(sin t_i), t_i in [0, pi/2] appended to `angles`. U must be a
    // unitary of even size; "csd fail!" after an error line when the factors
    // do not rebuild it.
    void _cosine_sine_decomposition(const Eigen::MatrixXcd& U, Eigen::MatrixXcd& L0, Eigen::MatrixXcd& L1,
                                    std::vector<double>& angles, Eigen::MatrixXcd& R0, Eigen::MatrixXcd& R1) const;
};

// Schemes of the isometry decomposition: column by column, or completion to
// a unitary synthesised by the Shannon decomposition (Knill).
enum IsoScheme : int32_t {
    CCD = 0,
    KNILL = 1,
};

// An isometry U (2^n x 2^m, m <= n, orthonormal columns) as a circuit on n
// qubits that maps |j> to column j for j < 2^m, up to one global phase; the
// qubits q_m ... q_{n-1} are the ones that start in |0>. qubits[k] is bit k of
// the row index. Bad input (scheme, sizes, qubit list, columns that are not
// orthonormal within 1e-6) throws std::runtime_error after an error line.
QCircuit isometry_decomposition(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, IsoScheme scheme);

class IsometryDecomposition {
public:
    QCircuit decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, IsoScheme scheme);

    // Column by column on the qubits 0 .. n-1, relabelled to `qubits` at the end.
    QCircuit _ccd(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, size_t n, size_t m);
    QCircuit _knill(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits, Eigen::Index N, Eigen::Index M);
    // U (N x M, orthonormal columns) followed by an orthonormal basis of the
    // complement of its columns.
    Eigen::MatrixXcd _extend_to_unitary(const Eigen::MatrixXcd& U, Eigen::Index N, Eigen::Index M);

    // The steps of one column; qs is the list of positions n-1 ... 0 and V the
    // working matrix, updated by every emitted sub-circuit.
    QCircuit _decompose_column(const std::vector<size_t>& qs, size_t n, size_t c, Eigen::MatrixXcd& V);
    Eigen::MatrixXcd _mc_unitary(const Eigen::MatrixXcd& V, size_t c, size_t k);
    std::vector<Eigen::MatrixXcd> _uc_unitaries(const Eigen::MatrixXcd& V, size_t n, size_t c, size_t k);
    // The 2x2 unitary mapping v = (alpha, beta) to |v| * |basis> (the identity
    // when |v| < 1e-6).
    Eigen::MatrixXcd _unitary(const Eigen::MatrixXcd& v, int basis);
    QCircuit _mc_gate(const Eigen::MatrixXcd& G, const std::vector<size_t>& qs, const std::vector<size_t>& positions,
                      const size_t& t, const std::string& bits);
    // V <- (unitary of C over the positions) * V, gate by gate on V's rows.
    void _update_isometry(const QCircuit& C, const std::vector<size_t>& qs, Eigen::MatrixXcd& V);
};

} // namespace Vantrel3

namespace Utils {
// Entry-wise |a_ij - b_ij| <= tol, for equal shapes and finite entries only.
bool is_approx(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol);
} // namespace Utils
