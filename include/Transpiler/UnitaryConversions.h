#pragma once
// 2x2 unitaries as one-qubit gates, and the identity test up to a global
// phase that every one-qubit merging step uses to drop runs doing nothing.
#include <Eigen/Core>

#include <cstddef>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// One U4 gate reproducing M, global phase included:
// (arg det/2, arg m11 + arg m10 - arg det, 2 atan2(|m10|, |m00|), arg m11 - arg m10).
QGate unitary_to_u4(size_t qubit, const Eigen::Matrix2cd& matrix);

// One U3 gate reproducing M up to a global phase (M scaled to determinant 1 first).
QGate unitary_to_u3(size_t qubit, const Eigen::Matrix2cd& matrix);

} // namespace Vantrel3

namespace Utils {

// |1 - |sum_ij A_ij conj(B_ij)| / rows(A)|: 0 exactly when the unitaries A and B
// differ by a global phase. Throws std::invalid_argument on different shapes.
double matrix_distance_squared(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b);

} // namespace Utils
