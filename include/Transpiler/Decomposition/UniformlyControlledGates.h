#pragma once
// Uniformly controlled (multiplexed) gates: rotations by a Gray-code ladder of
// CNOTs, diagonal gates as stages of uniformly controlled RZ, and uniformly
// controlled one-qubit gates with a trailing diagonal.
//
// Pattern convention: entry x (angle, phase or block) applies when controls[j]
// (qubits[j] for diagonals) holds bit j of x; controls[0] is the least
// significant bit.
#include <Eigen/Core>

#include <complex>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"

namespace Vantrel3 {

// g[i] = i XOR (i >> 1), 2^k entries; k must lie in [0, 31).
std::vector<int> _gray_code(int k);
// +1 when a AND g[b] has an even number of set bits, else -1.
int _matrix_M_entry(int a, int b);
// Ladder angles theta of the multiplexed angles alpha (size a power of two):
// theta_i = 2^-k * sum_j M(j, i) * alpha_j.
std::vector<double> _compute_theta(std::vector<double> alpha);

// Multiplexed RY (RZ) on `target`: angles[x] applies when the controls read x.
// 2^k angles for k < 31 distinct controls, target not among them; anything
// else throws std::runtime_error. The circuit is exact, without global phase.
QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles);
// One multi-controlled RY per pattern, bit b of the pattern belonging to the
// control with the b-th smallest index; the same argument checks.
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles);

// The diagonal unitary diag (2^k unit-modulus entries) on the first k qubits,
// up to a global phase. Throws "diag size must be 2^k", "val error" (after an
// error line) and std::runtime_error for too few or repeated qubits.
QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diag);

// Multiplexed one-qubit gate: 2^k unitary 2x2 blocks for k controls. Up to a
// global phase; with drop_diagonal, up to the diagonal of _dec_uc_sqg applied
// after it (over [target, controls...]).
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& blocks,
                          bool drop_diagonal);
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& blocks, std::vector<Eigen::MatrixXcd>& gates,
                 Eigen::VectorXcd& diag);

} // namespace Vantrel3
