#pragma once
// Two-qubit synthesis: the Weyl (KAK) decomposition of a 4x4 unitary, its
// specialisations to the named classes of the Weyl chamber, the split of a
// product of one-qubit gates, and the decomposer that writes any two-qubit
// unitary as U4 gates around at most three CZ gates.
//
// Index convention: for a two-qubit matrix over (q0, q1) the index is
// 2*x1 + x0. The left Kronecker factor, (A (x) B)[2i+k][2j+l] = A[i][j]*B[k][l],
// acts on the more significant bit, that is on q1.
#include <Eigen/Core>

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// i*X, i*Y and i*Z, built once at load.
extern const Eigen::Matrix2cd ipx;
extern const Eigen::Matrix2cd ipy;
extern const Eigen::Matrix2cd ipz;

// U = e^(i*global_phase) * (k1_left (x) k1_right) * Ud(a, b, c) * (k2_left (x) k2_right),
// Ud(a, b, c) = exp(i*(a*XX + b*YY + c*ZZ)), pi/4 >= a >= b >= |c|.
class TwoQubitWeylDecomposition {
public:
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double global_phase = 0.0;
    Eigen::MatrixXcd k1_left;
    Eigen::MatrixXcd k1_right;
    Eigen::MatrixXcd k2_left;
    Eigen::MatrixXcd k2_right;
    bool flipped = false;

    // U must be a 4x4 matrix whose singular values lie within 1e-5 of 1
    // (which every matrix passing an entry-wise unitarity test at 1e-6 does);
    // others, and non-finite entries, throw "is not a unitary matrix". The
    // decomposition is that of the unitary nearest to U, whose product it
    // reproduces global phase included. The fidelity argument is kept for
    // callers and not read: acceptance uses the fixed threshold of _is_close.
    TwoQubitWeylDecomposition(const Eigen::MatrixXcd& U, double fidelity);
    TwoQubitWeylDecomposition(const TwoQubitWeylDecomposition&) = default;
    TwoQubitWeylDecomposition& operator=(const TwoQubitWeylDecomposition&) = default;
    ~TwoQubitWeylDecomposition();

    void build(const Eigen::MatrixXcd& U, double fidelity);

    // A real orthogonal P with P^T * M2 * P diagonal, for a complex symmetric
    // M2 whose real and imaginary parts commute; D is that diagonal. Tries
    // random real combinations of the two parts first, then a diagonalisation
    // of one part and of the other within each group of (near) equal
    // eigenvalues, and keeps the best basis. Throws "Eigen decomposition
    // failed!" when the solver does not converge, and the same text followed
    // by "no real combination diagonalises the matrix" when even the best
    // basis misses by more than 1e-10 relative.
    void decompose_matrix(const Eigen::Matrix4cd& M2, Eigen::Matrix4d& M2real, Eigen::Matrix4cd& P,
                          Eigen::Vector4cd& D) const;

    // 1.0 when (a, b, c) is within the fidelity threshold of (ap, bp, cp).
    double _is_close(double ap, double bp, double cp) const;
    double _closest_partial_swap(double a, double b, double c) const;
    // Folds each coordinate into [0, pi/4]; the other arguments are untouched.
    void reorder_to_weyl_chamber(Eigen::Vector3d& coordinates, Eigen::Vector4d&, Eigen::Matrix4cd&) const;

    // Moves the coordinates onto one class of the chamber and rebalances the
    // factors and phase so that the product keeps its value (to the move).
    void GeneralSpecialize();
    void IdEquivSpecialize();
    void SWAPEquivSpecialize();
    void PartialSWAPEquivSpecialize();
    void PartialSWAPFlipEquivSpecialize();
    void ControlledEquivSpecialize();
    void MirrorControlledEquivSpecialize();
    void fSimaabEquivSpecialize();
    void fSimabbEquivSpecialize();
    void fSimabmbEquivSpecialize();

    // The product the decomposition stands for.
    Eigen::Matrix4cd product() const;

private:
    TwoQubitWeylDecomposition() = default;
    friend class TwoQubitBasisDecomposer;
};

// Ud(a, b, c) = exp(i*(a*XX + b*YY + c*ZZ)).
Eigen::Matrix4cd weyl_interaction(double a, double b, double c);

// B'*X*B when reverse is true, B*X*B' otherwise (B the magic basis).
Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& X, bool reverse);

// K = e^(i*phase) * (L (x) R) with det L = det R = 1; throws std::runtime_error
// when K is not, numerically, such a product.
std::tuple<Eigen::Matrix2cd, Eigen::Matrix2cd, double> decompose_two_qubit_product_gate(const Eigen::Matrix4cd& K);

// (theta, phi, lambda, gamma) with U = e^(i*gamma) * RZ(phi) * RY(theta) * RZ(lambda).
std::array<double, 4> zyz_angles(const Eigen::Matrix2cd& U);
// (theta, phi, lambda, gamma) with U = e^(i*gamma) * RX(phi) * RY(theta) * RX(lambda).
std::array<double, 4> xyx_angles(const Eigen::Matrix2cd& U);

// diag(e^(-i*theta/2), e^(i*theta/2)).
Eigen::MatrixXcd rz_array(double theta);

// The U4 gate on `qubit` whose matrix is M, global phase included. Fusion
// uses the same parameters (detail::u4_parameters).
QGate unitary_to_u4(size_t qubit, const Eigen::Matrix2cd& M);

// The process-wide decomposer of two-qubit unitaries over CZ.
class TwoQubitBasisDecomposer {
public:
    static const TwoQubitBasisDecomposer& getInstance();

    TwoQubitBasisDecomposer();
    TwoQubitBasisDecomposer(const TwoQubitBasisDecomposer&) = delete;
    TwoQubitBasisDecomposer& operator=(const TwoQubitBasisDecomposer&) = delete;
    ~TwoQubitBasisDecomposer();

    // U4 gates and at most three CZ on (qubits[0], qubits[1]); qubits[0] is
    // bit 0 of U's index. The circuit's unitary equals U (the unitary nearest
    // to it, for a U unitary only to a tolerance), global phase included. A U
    // that is not 4x4, fewer than two qubits or two equal qubits throw
    // std::invalid_argument; a U that is not unitary, as the Weyl
    // decomposition, "is not a unitary matrix".
    QCircuit decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits) const;

    std::vector<std::complex<double>> traces(const TwoQubitWeylDecomposition& target) const;
    std::vector<Eigen::Matrix2cd> decomp0(const TwoQubitWeylDecomposition& target, double fidelity) const;
    std::vector<Eigen::Matrix2cd> decomp1(const TwoQubitWeylDecomposition& target) const;
    std::vector<Eigen::Matrix2cd> decomp2_supercontrolled(const TwoQubitWeylDecomposition& target) const;
    std::vector<Eigen::Matrix2cd> decomp3_supercontrolled(const TwoQubitWeylDecomposition& target) const;

    // Weyl-chamber coordinates (a, b, c) of a 4x4 unitary, without factors.
    std::array<double, 3> weyl_coordinates(const Eigen::Matrix4cd& U) const;
    // Number of CZ gates (0..3) that decompose() needs for U.
    int num_basis_gates(const Eigen::Matrix4cd& U) const;

    const TwoQubitWeylDecomposition& basis() const { return basis_decomposition; }

private:
    void computeMatrices();

    TwoQubitWeylDecomposition basis_decomposition;
    Eigen::MatrixXcd t3_last_left, t3_last_right, t3_mid2_left, t3_mid2_right_a, t3_mid2_right_b, t3_mid1_left_a,
        t3_mid1_left_b, t3_mid1_right_a, t3_mid1_right_b, t3_first_left, t3_first_right, t2_last_left, t2_last_right,
        t2_mid_left_a, t2_mid_left_b, t2_mid_right_a, t2_mid_right_b, t2_first_left, t2_first_right;
    bool basis_supercontrolled = false;
};

} // namespace Vantrel3

// fmod(x, m) brought into [0, m) for positive m.
double mod(double x, double m);
// Element-wise x - m*floor(x/m).
Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m);
