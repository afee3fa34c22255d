#pragma once
// Pauli operators as dense matrices, and the reversal of the qubit order of a
// square matrix.
#include <Eigen/Core>

#include "Pauli/PauliOperator.h"

namespace Vantrel3 {

// The operator's matrix over qubits 0 .. max_qbit_idx (bit q of a basis index
// is qubit q): 1.0*Y0 gives rows (0, -i) and (i, 0).
Eigen::MatrixXcd transPauliOperatorToMatrix(PauliOperator const& op);

// dst(perm(i), perm(j)) = src(i, j), perm reversing the N bits of an index;
// src must be 2^N x 2^N with 1 <= N <= 30.
Eigen::MatrixXcd reverse_qbit_order(Eigen::MatrixXcd const& src);
Eigen::MatrixXd reverse_qbit_order(Eigen::MatrixXd const& src);

} // namespace Vantrel3
