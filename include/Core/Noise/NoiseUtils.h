#pragma once
// Free functions over the raw data of error channels: square complex matrices
// stored row-major, ordered Kraus lists, Pauli-string probability maps and
// probability lists. One tolerance, 2^-23, serves every comparison.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"

#include <complex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel3 {
namespace NoiseUtils {

using Matrix = std::vector<std::complex<double>>;
using KarusList = std::vector<Matrix>;
using PauliMap = std::unordered_map<std::string, double>;

inline constexpr double tolerance = 1.1920928955078125e-7; // 2^-23

// Throws "The sum of probabilities is not equal to 1" unless the list is not
// empty and sums to 1 within the tolerance.
void assert_probs_equal_to_one(const std::vector<double>& probs);

// Same length and every real and imaginary part equal within the tolerance.
bool matrix_equal(const Matrix& a, const Matrix& b);

// Replaces the list by its distinct values in ascending order.
void unique_vector(std::vector<size_t>& values);

// Kronecker product A (x) B: A's indices form the high part of the row and column index.
Matrix tensor(const Matrix& a, const Matrix& b);

// 2 when every matrix has 16 entries, 1 for any other common size; throws
// "karus matrices is empty" / "matrices param error".
size_t get_karus_error_qubit_num(const KarusList& karus);

// p[i] * q[j] at index i * len(q) + j; both lists must sum to 1 and have one length.
std::vector<double> get_tensor_probs(const std::vector<double>& p, const std::vector<double>& q);

// Matrix product A * B of two row-major square matrices of equal size.
Matrix operator*(const Matrix& a, const Matrix& b);

// Largest entry of |sum K^dagger K - I| over square row-major matrices of one
// size; infinity when an entry is not finite, a size is not square or the
// sizes differ, or the list is empty.
double completeness_error(const KarusList& karus);

// Refuses (std::runtime_error, the message starting with `where`) a Kraus list
// of matrices other than 2x2 or 4x4, of unequal sizes, with an entry that is
// not finite, or whose sum of K^dagger K differs from the identity by more
// than 1e-6.
void check_karus_completeness(const KarusList& karus, const char* where);

// RX, RY, RZ and CP.
bool is_rotation_gate(GateType type);

// Drops zero matrices and merges matrices that are positive multiples of one
// another into one whose K^dagger K is their sum. Always returns true.
bool optimize_karus_matrices(KarusList& karus);

// tensor(a, b) for each a of A (outer) and b of B (inner), optimised; every
// matrix must be 2x2 ("karus matrices size error").
KarusList get_tensor_matrices(const KarusList& a, const KarusList& b);

// result[s + t] = p * q for every (s, p) of P and (t, q) of Q.
PauliMap tensor_map(const PauliMap& p, const PauliMap& q);

// a * b for each a of A (outer) and b of B (inner), optimised: the channel of B
// followed by the channel of A. An empty side returns a copy of the other.
KarusList get_compose_karus_matrices(const KarusList& a, const KarusList& b);

} // namespace NoiseUtils
} // namespace Vantrel3
