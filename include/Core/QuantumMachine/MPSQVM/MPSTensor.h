#pragma once
// The site tensor of the matrix-product-state back end: one matrix per value
// of the physical index, rows on the left bond, columns on the right bond.
// A block of k neighbouring sites has 2^k matrices; the leftmost site is the
// most significant bit of the matrix index. Singular values of bonds are kept
// outside the tensors (Vidal form) and are multiplied in and divided out by
// the operations that need them.
//
// Only Eigen/Core is included: the decompositions live in the .cpp files.
#include <Eigen/Core>

#include <complex>
#include <cstdint>
#include <vector>

namespace Vantrel3 {

// apply_pauli names its letter by gate kind; the tensor itself works with the
// letters 'I', 'X', 'Y', 'Z' and needs nothing of the program model.
namespace gate_kinds {
enum GateType : int32_t;
}
using gate_kinds::GateType;

using MPSMatrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Singular values at or below this absolute value are dropped by every split.
inline constexpr double kMPSTruncationThreshold = 1e-9;

class MPS_Tensor {
public:
    MPS_Tensor() = default;
    MPS_Tensor(const MPSMatrix& m0, const MPSMatrix& m1) : matrices{m0, m1} {}

    // Applies M to the physical index: new entry k = sum_l M(k, l) * entry l.
    // A matrix within 1e-12 of the identity leaves the tensor untouched. With
    // `swapped` (two-site blocks), the right site is the most significant bit
    // of M's index.
    void apply_matrix(const MPSMatrix& M, bool swapped);

    // I, X, Y or Z on a single site; any other kind throws
    // std::invalid_argument "illegal gate for contract_with_self". (Defined
    // with the named entries, NamedEntries/MPSEntries.cpp.)
    void apply_pauli(GateType type);
    // The same by letter: 'I', 'X', 'Y' or 'Z'.
    void apply_pauli_letter(char letter);

    // Multiplies (or divides) rows (right = false) or columns (right = true)
    // by the singular values; the chain-end vector [1.0] changes nothing.
    void handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool right, bool multiply);

    // The two-site block left * diag(lambda) * right, entry i * |right| + j.
    static MPS_Tensor contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right);

    // result = sum_k left_k * right_k (no conjugation). Throws
    // "left_columns != right_rows" or "left_size != right_size" before writing.
    static void contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, MPSMatrix& result);

    // Splits a two-site block by a singular-value decomposition, keeping the
    // singular values above kMPSTruncationThreshold (no cap, no
    // renormalisation). Throws "svd  error" for a block without a kept value
    // or with NaNs; the outputs are written only on success.
    static void decompose(const MPS_Tensor& source, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right);

    std::vector<MPSMatrix> matrices;
};

namespace detail {
// Thin SVD of a dense matrix, U * diag(S) * V^H, the singular values in
// decreasing order: LAPACK's divide and conquer where the library was built
// with LAPACK, else (and when LAPACK reports no convergence) Eigen's
// preconditioned Jacobi SVD for small blocks and its divide and conquer for
// larger ones. The factors agree up to rounding and the phases of singular
// vectors. Returns false when the result holds NaNs or no singular value.
bool mps_thin_svd(const MPSMatrix& W, MPSMatrix& U, Eigen::VectorXd& S, MPSMatrix& V);
} // namespace detail

} // namespace Vantrel3
