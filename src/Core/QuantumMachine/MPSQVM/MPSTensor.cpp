/*
 * Carries out the per-site arithmetic of a matrix-product state: a tensor is a list of matrices,
 * one per value of its site or pair of sites. A two-site update contracts two neighbours over
 * their bond, mixes the resulting four matrices with a gate, and splits the block again by a
 * truncated SVD. Bond values are kept apart from the tensors, so callers must multiply them in
 * before a split and divide them out afterwards. The SVD tries LAPACK first and falls back to
 * Eigen, and its result is accepted only when free of NaN.
 */
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"

#include "Core/QuantumMachine/MPSQVM/Lapack.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"

#include <Eigen/SVD>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Vantrel3 {

namespace {

// Squared distances are compared, so 1e-24 means 1e-12 in magnitude: a diagonal entry of 1 + 1e-13
// passes, 1 + 1e-11 does not. A global phase is not ignored; -I is no identity here.
bool is_identity(const MPSMatrix& M) {
    if (M.rows() != M.cols()) return false;
    for (Eigen::Index i = 0; i < M.rows(); ++i)
        for (Eigen::Index j = 0; j < M.cols(); ++j) {
            const std::complex<double> m = M(i, j);
            if (i == j) {
                const double d = std::norm(m - 1.0);
                if (d > 1e-24 * std::min(std::norm(m), 1.0)) return false;
            } else if (std::norm(m) > 1e-24) {
                return false;
            }
        }
    return true;
}

// Reads the complex entries as pairs of doubles, hence 2 * size. Infinities are not reported.
bool has_nan(const MPSMatrix& m) {
    const double* p = reinterpret_cast<const double*>(m.data());
    for (Eigen::Index i = 0; i < 2 * m.size(); ++i)
        if (std::isnan(p[i])) return true;
    return false;
}

// The comparison is exact on purpose: a one-entry bond holding 0.5 carries weight and must still
// be applied.
bool is_chain_end(const Eigen::VectorXd& lambda) { return lambda.size() == 1 && lambda[0] == 1.0; }

} // namespace

// Replaces the matrices by out[k] = sum over l of M(k, l) * matrices[l], so M needs one column per
// matrix. With swapped, the tensor must hold four matrices: exchanging entries 1 (binary 01) and 2
// (binary 10) lists the two sites in M's order, and the second exchange restores chain order.
void MPS_Tensor::apply_matrix(const MPSMatrix& M, bool swapped) {
    if (is_identity(M)) return;
    if (swapped) std::swap(matrices[1], matrices[2]);
    std::vector<MPSMatrix> out(static_cast<size_t>(M.rows()));
    for (Eigen::Index k = 0; k < M.rows(); ++k) {
        MPSMatrix& e = out[static_cast<size_t>(k)];
        // Assigned even when the coefficient is zero, since this gives e its shape for the
        // additions below, which do skip zeros.
        e = M(k, 0) * matrices[0];
        for (Eigen::Index l = 1; l < M.cols(); ++l) {
            const std::complex<double> c = M(k, l);
            if (c != std::complex<double>(0.0, 0.0)) e += c * matrices[static_cast<size_t>(l)];
        }
    }
    matrices = std::move(out);
    if (swapped) std::swap(matrices[1], matrices[2]);
}

void MPS_Tensor::apply_pauli_letter(char letter) {
    switch (letter) {
    case 'I': return;
    case 'X': std::swap(matrices[0], matrices[1]); return;
    case 'Y': {
        // The new first matrix is held aside because the next line still reads the old
        // matrices[0].
        MPSMatrix m0 = std::complex<double>(0.0, -1.0) * matrices[1];
        matrices[1] = std::complex<double>(0.0, 1.0) * matrices[0];
        matrices[0] = std::move(m0);
        return;
    }
    case 'Z': matrices[1] = -matrices[1]; return;
    default: throw std::invalid_argument("illegal gate for contract_with_self");
    }
}

// Scales the columns (right) or rows (left) of every matrix by the bond values, or by their
// inverses. Dividing needs nonzero values, which holds for bonds cut at the truncation threshold.
void MPS_Tensor::handle_gamma_by_lambda(const Eigen::VectorXd& lambda, bool right, bool multiply) {
    if (is_chain_end(lambda)) return;
    if (matrices.empty()) return;
    const Eigen::Index n = right ? matrices[0].cols() : matrices[0].rows();
    // lambda must have at least n entries; surplus ones at its end are ignored.
    Eigen::VectorXd s = lambda.head(n);
    if (!multiply) s = s.cwiseInverse();
    for (auto& m : matrices) {
        if (right) m = m * s.asDiagonal();
        else m = s.asDiagonal() * m;
    }
}

// The bond values enter once, through the scaled copy of left. The left index is the more
// significant: with two matrices each, the results are ordered 00, 01, 10, 11, so entry 2 is left
// 1 with right 0.
MPS_Tensor MPS_Tensor::contract(const MPS_Tensor& left, const Eigen::VectorXd& lambda, const MPS_Tensor& right) {
    MPS_Tensor scaled = left;
    scaled.handle_gamma_by_lambda(lambda, true, true);
    MPS_Tensor out;
    out.matrices.reserve(scaled.matrices.size() * right.matrices.size());
    for (const auto& a : scaled.matrices)
        for (const auto& b : right.matrices) out.matrices.emplace_back(a * b);
    return out;
}

// Sums left[k] * right[k] over k, closing both the site index and the shared bond.
void MPS_Tensor::contract_2_dimensions(const MPS_Tensor& left, const MPS_Tensor& right, MPSMatrix& result) {
    if (left.matrices.empty() || right.matrices.empty() || left.matrices[0].cols() != right.matrices[0].rows())
        throw std::runtime_error("left_columns != right_rows");
    if (left.matrices.size() != right.matrices.size()) throw std::runtime_error("left_size != right_size");
    const Eigen::Index rows = left.matrices[0].rows();
    const Eigen::Index cols = right.matrices[0].cols();
    MPSMatrix out = MPSMatrix::Zero(rows, cols);
    const uint64_t work = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    // Each worker writes only its own band of rows, so the sums need no lock. For a 256 x 256
    // result, 65536 / 64 = 1024 items decide the thread count.
    parallel::parallel_for(static_cast<uint64_t>(rows), parallel::threads_for_items(work / 64),
                           [&](uint64_t b, uint64_t e) {
                               const Eigen::Index r0 = static_cast<Eigen::Index>(b);
                               const Eigen::Index nr = static_cast<Eigen::Index>(e - b);
                               for (size_t k = 0; k < left.matrices.size(); ++k)
                                   out.middleRows(r0, nr).noalias() +=
                                       left.matrices[k].middleRows(r0, nr) * right.matrices[k];
                           });
    result = std::move(out);
}

namespace detail {

namespace {
// LAPACK's divide-and-conquer SVD. A row-major W is, read column-major, its
// transpose A = W^T = Ua S Va^H, so W = conj(Va) S Ua^T: the row-major U of W
// is the memory of Va^H and the row-major V^H of W that of Ua.
bool lapack_thin_svd(const MPSMatrix& W, MPSMatrix& U, Eigen::VectorXd& S, MPSMatrix& V) {
    // Every false return leaves U, S and V untouched, and W is never modified, so the caller can
    // start over with Eigen.
    if (!lapack::available()) return false;
    if (W.rows() > std::numeric_limits<int>::max() / 2 || W.cols() > std::numeric_limits<int>::max() / 2) return false;
    const int m = static_cast<int>(W.cols()), n = static_cast<int>(W.rows());
    const int k = std::min(m, n);
    // zgesdd destroys its input, hence the copy. For a 6 x 4 W the call sees m = 4, n = 6, k = 4,
    // so ua is 4 x 4 and vta 6 x 4.
    MPSMatrix a = W;
    Eigen::VectorXd s(k);
    MPSMatrix ua(k, m);  // column-major m x k: Ua
    MPSMatrix vta(n, k); // column-major k x n: Va^H
    std::vector<double> rwork(static_cast<size_t>(lapack::zgesdd_rwork_size(m, n)));
    std::vector<int> iwork(static_cast<size_t>(8) * static_cast<size_t>(k));
    std::complex<double> query;
    if (lapack::zgesdd(m, n, a.data(), m, s.data(), ua.data(), m, vta.data(), k, &query, -1, rwork.data(),
                       iwork.data()) != 0)
        return false;
    const double wanted = std::ceil(query.real());
    // Written as a negation so that a NaN size is rejected as well, before the cast to int.
    if (!(wanted < double(std::numeric_limits<int>::max()))) return false;
    const int lwork = std::max(1, static_cast<int>(wanted));
    std::vector<std::complex<double>> work(static_cast<size_t>(lwork));
    if (lapack::zgesdd(m, n, a.data(), m, s.data(), ua.data(), m, vta.data(), k, work.data(), lwork, rwork.data(),
                       iwork.data()) != 0)
        return false;
    U = std::move(vta);           // row-major n x k
    V = ua.adjoint();             // V = (V^H)^H, V^H being row-major k x m
    S = std::move(s);
    return true;
}
} // namespace

// On success W = U diag(S) V^H with S in descending order; V itself is returned, not its adjoint.
// False means an empty or NaN result, and the outputs must then not be used.
bool mps_thin_svd(const MPSMatrix& W, MPSMatrix& U, Eigen::VectorXd& S, MPSMatrix& V) {
    const bool done = lapack_thin_svd(W, U, S, V);
    // Without LAPACK (or when it reports no convergence): Eigen. Its divide
    // and conquer hands blocks below 16 columns to the Jacobi SVD itself; the
    // preconditioned Jacobi is used directly for small blocks, where it is
    // the more accurate of the two.
    if (!done) {
        if (std::min(W.rows(), W.cols()) <= 32) {
            Eigen::JacobiSVD<MPSMatrix, Eigen::ColPivHouseholderQRPreconditioner> svd(
                W, Eigen::ComputeThinU | Eigen::ComputeThinV);
            U = svd.matrixU();
            S = svd.singularValues();
            V = svd.matrixV();
        } else {
            Eigen::BDCSVD<MPSMatrix> svd(W, Eigen::ComputeThinU | Eigen::ComputeThinV);
            U = svd.matrixU();
            S = svd.singularValues();
            V = svd.matrixV();
        }
    }
    if (S.size() == 0) return false;
    for (Eigen::Index i = 0; i < S.size(); ++i)
        if (std::isnan(S[i])) return false;
    return !has_nan(U) && !has_nan(V);
}

} // namespace detail

namespace {
// Counts the leading values above the threshold; stopping at the first small one is enough because
// S is descending.
Eigen::Index kept_count(const Eigen::VectorXd& S) {
    Eigen::Index r = 0;
    while (r < S.size() && S[r] > kMPSTruncationThreshold) ++r;
    return r;
}
} // namespace

// Splits a two-site block into two tensors and their bond. The kept values are not renormalised,
// and nothing reports the weight cut off. A failed SVD, or one with no value kept, throws before
// any output is assigned.
void MPS_Tensor::decompose(const MPS_Tensor& source, MPS_Tensor& left, Eigen::VectorXd& lambda, MPS_Tensor& right) {
    const auto& T = source.matrices;
    const Eigen::Index chiL = T[0].rows(), chiR = T[0].cols();
    // Rows combine the left site's value with the left bond, columns the right site's with the
    // right bond. With chiL = chiR = 3, W is 6 x 6 and T[2] (left 1, right 0) fills rows 3 to 5,
    // columns 0 to 2.
    MPSMatrix W(2 * chiL, 2 * chiR);
    W.topLeftCorner(chiL, chiR) = T[0];
    W.topRightCorner(chiL, chiR) = T[1];
    W.bottomLeftCorner(chiL, chiR) = T[2];
    W.bottomRightCorner(chiL, chiR) = T[3];
    MPSMatrix U, V;
    Eigen::VectorXd S;
    const bool ok = detail::mps_thin_svd(W, U, S, V);
    const Eigen::Index r = ok ? kept_count(S) : 0;
    if (!ok || r == 0) VANTREL3_THROW("svd  error");
    MPS_Tensor l, rt;
    l.matrices = {U.block(0, 0, chiL, r), U.block(chiL, 0, chiL, r)};
    const MPSMatrix Vh = V.leftCols(r).adjoint();
    rt.matrices = {Vh.leftCols(chiR), Vh.rightCols(chiR)};
    // Outputs are written last, after the final read of T, so source may be the same object as
    // left or right.
    left = std::move(l);
    right = std::move(rt);
    lambda = S.head(r);
}

} // namespace Vantrel3
