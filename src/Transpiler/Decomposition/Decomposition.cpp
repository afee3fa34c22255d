// The cosine-sine split and the quantum Shannon decomposition.
#include "Transpiler/Decomposition/Decomposition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>

#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/Utilities/Stop.h"
#include "Core/Utilities/ForkSafety.h"
#include "Core/Utilities/Tools.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"
#include "Transpiler/Decomposition/UniformlyControlledGates.h"

namespace Utils {

bool is_approx(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b, double tol) {
    if (!a.allFinite() || !b.allFinite()) return false;
    if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
    // Squared moduli: the same test without a hypot per entry.
    const double tol2 = tol * tol;
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < a.cols(); ++j)
            if (std::norm(a(i, j) - b(i, j)) > tol2) return false;
    return true;
}

} // namespace Utils

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;
using Eigen::MatrixXcd;

detail::ForkSafeMutex note_lock;

// The note of a demultiplexing that needed the closest unitary: one whole line,
// never interleaved with the same note from another thread.
void note_closest_unitary() {
    std::lock_guard<std::mutex> lock(note_lock);
    std::cout << "need closest unitary\n" << std::flush;
}

std::vector<size_t> leading(const std::vector<size_t>& q, size_t count) {
    return std::vector<size_t>(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(count));
}

int log2_of(Eigen::Index n) { return static_cast<int>(std::log2(static_cast<double>(n))); }

// A = P * diag(sigma) * Q^dag, sigma decreasing, P and Q unitary. From 4x4 on
// the matrix is first brought to real bidiagonal form, whose SVD is real:
// the two-sided Jacobi sweeps over complex 2x2 blocks cost several times
// more. (Divide and conquer on the bidiagonal would be faster from 32x32 on,
// but doubles the compile time of this unit.) A result that does not rebuild
// A falls back to the complex sweeps.
void svd_of(const MatrixXcd& A, MatrixXcd& P, Eigen::VectorXd& sigma, MatrixXcd& Q) {
    const Eigen::Index h = A.rows();
    if (h >= 4) {
        Eigen::internal::UpperBidiagonalization<MatrixXcd> bid(A);
        const Eigen::MatrixXd B = bid.bidiagonal().toDenseMatrix();
        Eigen::JacobiSVD<Eigen::MatrixXd> real(B, Eigen::ComputeFullU | Eigen::ComputeFullV);
        P = MatrixXcd(bid.householderU()) * real.matrixU().cast<cd>();
        Q = MatrixXcd(bid.householderV()) * real.matrixV().cast<cd>();
        sigma = real.singularValues();
        if ((P * sigma.cast<cd>().asDiagonal() * Q.adjoint() - A).norm() <= 1e-12 * (1.0 + A.norm())) return;
    }
    Eigen::JacobiSVD<MatrixXcd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    P = svd.matrixU();
    Q = svd.matrixV();
    sigma = svd.singularValues();
}

// The lower triangle (diagonal included) of the Gram matrix U^dag * U, by a
// rank update: half the work of a product, and no parallel region, whose
// threads cost more than they save on a loaded machine at these sizes.
MatrixXcd lower_gram(const MatrixXcd& U) {
    MatrixXcd G = MatrixXcd::Zero(U.cols(), U.cols());
    G.selfadjointView<Eigen::Lower>().rankUpdate(U.adjoint());
    return G;
}

// Eigen's isUnitary(prec), read from the lower Gram triangle: each column's
// squared norm within prec of 1 (relative), each pair of columns with an
// inner product of modulus at most prec. NaN fails.
bool gram_is_unitary(const MatrixXcd& G, double prec) {
    for (Eigen::Index j = 0; j < G.cols(); ++j) {
        const double d = G(j, j).real();
        if (!(std::abs(d - 1.0) <= std::min(std::abs(d), 1.0) * prec)) return false;
        for (Eigen::Index i = j + 1; i < G.rows(); ++i)
            if (!(std::norm(G(i, j)) <= prec * prec)) return false;
    }
    return true;
}

// max |G - I| over the lower triangle.
double gram_deviation(const MatrixXcd& G) {
    double worst = 0.0;
    for (Eigen::Index j = 0; j < G.cols(); ++j) {
        worst = std::max(worst, std::abs(G(j, j) - 1.0));
        for (Eigen::Index i = j + 1; i < G.rows(); ++i) worst = std::max(worst, std::abs(G(i, j)));
    }
    return worst;
}

// The unitary nearest to U (its polar factor), for a U that passed the
// unitarity check, by the Newton-Schulz iteration X <- X*(3I - X^dag X)/2:
// it converges quadratically once X^dag X is within 1 of I in norm, which
// the check grants. G is the lower Gram triangle of U. The split below
// rebuilds blocks from U itself (the second right block is solved for, not
// orthogonalised), so a U a little off unitary would hand ever less unitary
// blocks down the recursion, and the demultiplexing checks would refuse a
// matrix the entry accepted.
MatrixXcd nearest_unitary(const MatrixXcd& U, MatrixXcd G) {
    const Eigen::Index N = U.rows();
    MatrixXcd X = U;
    for (int iteration = 0; iteration < 30 && gram_deviation(G) > 1e-14; ++iteration) {
        const MatrixXcd full = G.selfadjointView<Eigen::Lower>();
        X = X * (1.5 * MatrixXcd::Identity(N, N) - 0.5 * full);
        G = lower_gram(X);
    }
    return X;
}

} // namespace

QSDecomposition::QSDecomposition() : basis_decomposer(&TwoQubitBasisDecomposer::getInstance()) {}

// ---------------------------------------------------------------- cosine-sine split

void QSDecomposition::_cosine_sine_decomposition(const MatrixXcd& U, MatrixXcd& L0, MatrixXcd& L1,
                                                 std::vector<double>& angles, MatrixXcd& R0, MatrixXcd& R1) const {
    // Non-finite entries would only travel through the factorisations.
    if (!U.allFinite()) VANTREL3_THROW("csd fail!");
    const int h = static_cast<int>(U.rows() / 2);
    const MatrixXcd U00 = U.topLeftCorner(h, h);
    const MatrixXcd U01 = U.topRightCorner(h, h);
    const MatrixXcd U10 = U.bottomLeftCorner(h, h);
    const MatrixXcd U11 = U.bottomRightCorner(h, h);

    MatrixXcd P, Q;
    Eigen::VectorXd sigma;
    svd_of(U00, P, sigma, Q);
    check_stop();  // each factorisation of a large block takes seconds
    // Reversed, so that the cosines increase along the diagonal.
    L0.resize(h, h);
    MatrixXcd Qr(h, h);
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(h, h);
    for (int j = 0; j < h; ++j) {
        L0.col(j) = P.col(h - 1 - j);
        Qr.col(j) = Q.col(h - 1 - j);
        C(j, j) = sigma(h - 1 - j);
    }
    R0 = Qr.adjoint();

    const MatrixXcd M = U10 * Qr;
    Eigen::HouseholderQR<MatrixXcd> qr(M);
    L1 = qr.householderQ() * MatrixXcd::Identity(h, h);
    MatrixXcd R = qr.matrixQR().triangularView<Eigen::Upper>();
    check_stop();

    bool complex_r = false;
    for (int i = 0; i < h && !complex_r; ++i)
        for (int j = 0; j < h; ++j)
            if (std::abs(R(i, j).imag()) > 1e-12) {
                complex_r = true;
                break;
            }
    if (complex_r) {
        for (int i = 0; i < h; ++i) {
            const double m = std::abs(R(i, i));
            if (m > 1e-11) {
                L1.col(i) *= R(i, i) / m;
                R(i, i) = m;
            }
        }
    }
    Eigen::MatrixXd S = R.real();
    for (int i = 0; i < h; ++i) {
        if (S(i, i) < 0) {
            S(i, i) = -S(i, i);
            L1.col(i) = -L1.col(i);
        }
    }

    R1.resize(h, h);
    const MatrixXcd A = L1.adjoint() * U11;
    const MatrixXcd B = L0.adjoint() * U01;
    for (int i = 0; i < h; ++i) {
        if (S(i, i) <= C(i, i))
            R1.row(i) = A.row(i) / C(i, i);
        else
            R1.row(i) = -B.row(i) / S(i, i);
    }
    for (int i = 0; i < h; ++i) angles.push_back(std::atan2(S(i, i), C(i, i)));
    check_stop();

    MatrixXcd X(2 * h, 2 * h);
    const MatrixXcd Cc = C.cast<cd>(), Sc = S.cast<cd>();
    X.topLeftCorner(h, h) = L0 * Cc * R0;
    X.bottomLeftCorner(h, h) = L1 * Sc * R0;
    X.topRightCorner(h, h) = -L0 * Sc * R1;
    X.bottomRightCorner(h, h) = L1 * Cc * R1;
    if (!Utils::is_approx(X, U, 0.01)) VANTREL3_THROW("csd fail!");
}

// ---------------------------------------------------------------- Shannon decomposition

QCircuit QSDecomposition::synthesize_qcircuit(const MatrixXcd& U, const std::vector<size_t>& qubits,
                                              DecompositionMode mode_, bool keep_order_) {
    detail::StopCall stop_call;
    std::vector<size_t> q = qubits;
    if (static_cast<uint32_t>(static_cast<int32_t>(mode_) - 2) > 1) throw std::runtime_error("supports qsd or csd");
    // No logarithm of an empty size.
    if (U.rows() == 0) throw std::runtime_error("matrix dim need 2**qnum");
    const int n = log2_of(U.rows());
    if (static_cast<size_t>(n) != q.size()) throw std::runtime_error("matrix dim not matching qubits size");
    if (std::pow(2.0, n) != static_cast<double>(U.rows())) throw std::runtime_error("matrix dim need 2**qnum");
    if (U.rows() != U.cols()) throw std::runtime_error("is not a unitary matrix");
    const MatrixXcd G = lower_gram(U);
    if (!gram_is_unitary(G, 1e-6)) throw std::runtime_error("is not a unitary matrix");
    for (size_t i = 0; i < q.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (q[i] == q[j])
                throw std::runtime_error("synthesize_qcircuit: qubit " + std::to_string(q[i]) + " is repeated");
    if (!keep_order_ && !q.empty()) std::reverse(q.begin(), q.end());
    mode = mode_;
    keep_order = keep_order_;
    // A 1x1 unitary is a global phase only.
    if (n == 0) return QCircuit(0);
    // Inputs unitary to rounding go as they are; others are decomposed as
    // their nearest unitary, which differs from them by about as much as
    // they differ from unitary.
    if (gram_deviation(G) <= 1e-13) return _decompose(U, q);
    return _decompose(nearest_unitary(U, G), q);
}

QCircuit QSDecomposition::_decompose(const MatrixXcd& U, const std::vector<size_t>& q) {
    check_stop();  // between blocks of the recursion
    const Eigen::Index N = U.rows();
    const int n = log2_of(N);
    QCircuit result(static_cast<size_t>(n));
    if (Utils::is_approx(U, MatrixXcd::Identity(N, N), 1e-7)) return result;
    if (N == 2) {
        result << unitary_to_u4(q[0], Eigen::Matrix2cd(U));
        return result;
    }
    if (N == 4) {
        result << basis_decomposer->decompose(U, q);
        return result;
    }
    const Eigen::Index h = N / 2;
    bool block_diagonal = true;
    for (Eigen::Index i = 0; i < h && block_diagonal; ++i)
        for (Eigen::Index j = 0; j < h; ++j)
            if (std::norm(U(h + i, j)) > 1e-16 || std::norm(U(i, h + j)) > 1e-16) {
                block_diagonal = false;
                break;
            }
    if (block_diagonal) {
        result = _demultiplex({U.topLeftCorner(h, h), U.bottomRightCorner(h, h)}, q);
        return result;
    }
    MatrixXcd L0, L1, R0, R1;
    std::vector<double> theta;
    _cosine_sine_decomposition(U, L0, L1, theta, R0, R1);
    for (double& t : theta) t *= 2;
    result << _demultiplex({R0, R1}, q);
    result << ucry_decomposition(leading(q, static_cast<size_t>(n - 1)), q[static_cast<size_t>(n - 1)], theta);
    result << _demultiplex({L0, L1}, q);
    return result;
}

QCircuit QSDecomposition::_demultiplex(const std::vector<MatrixXcd>& blocks, const std::vector<size_t>& q) {
    if (mode == QSD) return _qs_demultiplex(blocks, q);
    if (mode == CSD) {
        if (!blocks.empty() && blocks[0].rows() == 2)
            return uc_decomposition(std::vector<size_t>(q.begin() + 1, q.end()), q[0], blocks, false);
        return _cs_demultiplex(blocks, q);
    }
    VANTREL3_THROW("QSDecomposition DecompositionMode error.");
}

QCircuit QSDecomposition::_qs_demultiplex(const std::vector<MatrixXcd>& blocks, const std::vector<size_t>& q) {
    if (blocks.size() != 2) throw std::runtime_error("um_vec size != 2 ");
    const MatrixXcd& U1 = blocks[0];
    const MatrixXcd& U2 = blocks[1];
    if (U1.rows() != U1.cols() || U1.rows() != U2.rows() || U1.cols() != U2.cols() || !U1.allFinite() ||
        !U2.allFinite())
        VANTREL3_THROW("Demultiplexing of unitary not correct!");
    const MatrixXcd X = U1 * U2.adjoint();
    check_stop();  // each factorisation of a large block takes seconds
    MatrixXcd V;
    Eigen::VectorXcd mu;
    if (X == X.adjoint()) {
        Eigen::SelfAdjointEigenSolver<MatrixXcd> solver(X, Eigen::ComputeEigenvectors);
        V = solver.eigenvectors();
        mu = solver.eigenvalues().cast<cd>().unaryExpr([](cd z) { return std::sqrt(z); });
    } else {
        Eigen::ComplexSchur<MatrixXcd> schur(X, true);
        V = schur.matrixU();
        mu = schur.matrixT().diagonal().unaryExpr([](cd z) { return std::sqrt(z); });
    }
    check_stop();
    if (V.rows() != V.cols() || !V.isUnitary(1e-6)) {
        note_closest_unitary();
        // The solvers give a square V: its thin factors are the full ones.
        Eigen::JacobiSVD<MatrixXcd> svd(V, Eigen::ComputeThinU | Eigen::ComputeThinV);
        V = svd.matrixU() * svd.matrixV().adjoint();
    }
    const MatrixXcd W = mu.asDiagonal() * V.adjoint() * U2;
    check_stop();
    const bool ok = V.rows() == V.cols() && V.isUnitary(1e-6) && W.rows() == W.cols() && W.isUnitary(1e-6) &&
                    Utils::is_approx(U1, V * mu.asDiagonal() * W, 0.01) &&
                    Utils::is_approx(U2, V * mu.conjugate().asDiagonal() * W, 0.01);
    if (!ok) VANTREL3_THROW("Demultiplexing of unitary not correct!");

    const size_t n = q.size();
    const std::vector<size_t> lower = leading(q, n - 1);
    std::vector<double> phi(static_cast<size_t>(mu.size()));
    for (Eigen::Index i = 0; i < mu.size(); ++i) phi[static_cast<size_t>(i)] = -2.0 * std::arg(mu(i));
    QCircuit result;
    result << _decompose(W, lower);
    result << ucrz_decomposition(lower, q[n - 1], phi);
    result << _decompose(V, lower);
    return result;
}

QCircuit QSDecomposition::_cs_demultiplex(const std::vector<MatrixXcd>& blocks, const std::vector<size_t>& q) {
    QCircuit result;
    std::vector<MatrixXcd> right, left;
    std::vector<double> angles;
    for (const MatrixXcd& b : blocks) {
        MatrixXcd L0, L1, R0, R1;
        std::vector<double> theta;
        _cosine_sine_decomposition(b, L0, L1, theta, R0, R1);
        right.push_back(R0);
        right.push_back(R1);
        left.push_back(L0);
        left.push_back(L1);
        for (double t : theta) angles.push_back(2 * t);
    }
    result << _demultiplex(right, q);
    const size_t target = q[q.size() - static_cast<size_t>(log2_of(static_cast<Eigen::Index>(right.size())))];
    std::vector<size_t> controls;
    bool skipped = false;
    for (size_t x : q) {
        if (x == target && !skipped) {
            skipped = true;
            continue;
        }
        controls.push_back(x);
    }
    result << ucry_decomposition(controls, target, angles);
    result << _demultiplex(left, q);
    return result;
}

// ---------------------------------------------------------------- isometries

QCircuit isometry_decomposition(const MatrixXcd& U, const std::vector<size_t>& qubits, IsoScheme scheme) {
    return IsometryDecomposition().decompose(U, qubits, scheme);
}

QCircuit IsometryDecomposition::decompose(const MatrixXcd& U, const std::vector<size_t>& qubits, IsoScheme scheme) {
    detail::StopCall stop_call;
    if (scheme != CCD && scheme != KNILL) {
        detail::write_error_line(__FILE__, __LINE__, "decompose", "type error!");
        throw std::runtime_error("\"type error!\"");
    }
    // Checked here rather than left to the schemes: the column scheme would
    // index out of range, and neither may take a logarithm of zero.
    const Eigen::Index N = U.rows(), M = U.cols();
    auto power_of_two = [](Eigen::Index x) { return x > 0 && (x & (x - 1)) == 0; };
    if (!power_of_two(N) || !power_of_two(M))
        VANTREL3_THROW("isometry_decomposition: the matrix needs 2^n rows and 2^m columns, got " << N << "x" << M);
    if (M > N) VANTREL3_THROW("isometry_decomposition: more columns than rows, got " << N << "x" << M);
    const size_t n = static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(N)));
    const size_t m = static_cast<size_t>(std::countr_zero(static_cast<uint64_t>(M)));
    if (qubits.size() != n) VANTREL3_THROW("matrix dim not matching qubits size");
    for (size_t i = 0; i < qubits.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (qubits[i] == qubits[j]) VANTREL3_THROW("isometry_decomposition: qubit " << qubits[i] << " is repeated");
    const double off = (U.adjoint() * U - MatrixXcd::Identity(M, M)).cwiseAbs().maxCoeff();
    if (!(off <= 1e-6)) VANTREL3_THROW("isometry_decomposition: the columns are not orthonormal");

    QCircuit result;
    const QCircuit r = scheme == CCD ? _ccd(U, qubits, n, m) : _knill(U, qubits, N, M);
    result = r;
    return result;
}

QCircuit IsometryDecomposition::_ccd(const MatrixXcd& U, const std::vector<size_t>& qubits, size_t n, size_t m) {
    QCircuit acc;
    MatrixXcd V = U;
    // The scheme runs on the positions 0 .. n-1 (position j is row bit j) and
    // the circuit is relabelled to the caller's qubits at the end.
    std::vector<size_t> positions(n);
    for (size_t j = 0; j < n; ++j) positions[j] = j;
    const std::vector<size_t> qs(positions.rbegin(), positions.rend());
    for (size_t c = 0; c < (size_t{1} << m); ++c) acc << _decompose_column(qs, n, c, V);
    if (m != 0) {
        std::vector<cd> x(size_t{1} << m);
        for (size_t j = 0; j < x.size(); ++j) {
            const cd v = V(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(j));
            x[j] = std::exp(cd(0.0, -std::atan2(v.imag(), v.real())));
        }
        acc << diagonal_decomposition(positions, x);
    }
    QCircuit result = acc.dagger();
    std::map<size_t, size_t> relabel;
    for (size_t j = 0; j < n; ++j) relabel[j] = qubits[j];
    result.remap(relabel);
    return result;
}

QCircuit IsometryDecomposition::_decompose_column(const std::vector<size_t>& qs, size_t n, size_t c, MatrixXcd& V) {
    QCircuit result;
    std::string bits(n, '0');
    for (size_t p = 0; p < n; ++p) bits[p] = ((c >> (n - 1 - p)) & 1U) ? '1' : '0';
    if (n == 0) return result;
    for (size_t s = 1; s <= n; ++s) {
        check_stop();
        const size_t k = s - 1;
        const size_t t = n - s;
        std::vector<size_t> positions;
        for (size_t p = 0; p < n; ++p)
            if (p != t) positions.push_back(p);
        std::vector<size_t> controls;
        for (size_t p = t; p-- > 0;) controls.push_back(qs[p]);
        const bool bit_k = (c >> k) & 1U;
        const size_t below = c & ((size_t{1} << s) - 1);
        if (!bit_k && below != 0) {
            const MatrixXcd G = _mc_unitary(V, c, k);
            const QCircuit g = _mc_gate(G, qs, positions, t, bits);
            _update_isometry(g, qs, V);
            result << g;
        }
        const std::vector<MatrixXcd> L = _uc_unitaries(V, n, c, k);
        const QCircuit g = uc_decomposition(controls, qs[t], L, true);
        _update_isometry(g, qs, V);
        result << g;
    }
    return result;
}

MatrixXcd IsometryDecomposition::_mc_unitary(const MatrixXcd& V, size_t c, size_t k) {
    const size_t a = c >> (k + 1);
    const size_t b = c & ((size_t{1} << (k + 1)) - 1);
    const Eigen::Index r0 = static_cast<Eigen::Index>(2 * a * (size_t{1} << k) + b);
    const Eigen::Index r1 = static_cast<Eigen::Index>((2 * a + 1) * (size_t{1} << k) + b);
    const Eigen::Index col = static_cast<Eigen::Index>(c);
    MatrixXcd v(2, 1);
    v << V(r0, col), V(r1, col);
    return _unitary(v, 0);
}

std::vector<MatrixXcd> IsometryDecomposition::_uc_unitaries(const MatrixXcd& V, size_t n, size_t c, size_t k) {
    const size_t a = c >> (k + 1);
    const size_t b1 = c & ((size_t{1} << (k + 1)) - 1);
    const size_t bk = c & ((size_t{1} << k) - 1);
    const int basis = static_cast<int>((c >> k) & 1U);
    const size_t start = a + (b1 != 0 ? 1 : 0);
    const size_t count = size_t{1} << (n - k - 1);
    std::vector<MatrixXcd> list(start, MatrixXcd::Identity(2, 2));
    const Eigen::Index col = static_cast<Eigen::Index>(c);
    for (size_t i = start; i < count; ++i) {
        MatrixXcd v(2, 1);
        v << V(static_cast<Eigen::Index>(2 * i * (size_t{1} << k) + bk), col),
            V(static_cast<Eigen::Index>((2 * i + 1) * (size_t{1} << k) + bk), col);
        list.push_back(_unitary(v, basis));
    }
    return list;
}

MatrixXcd IsometryDecomposition::_unitary(const MatrixXcd& v, int basis) {
    const double r = std::sqrt(v.squaredNorm());
    if (std::abs(r) < 1e-6) return MatrixXcd::Identity(2, 2);
    const cd alpha = v(0, 0), beta = v(1, 0);
    MatrixXcd u(2, 2);
    if (basis == 0)
        u << std::conj(alpha), std::conj(beta), -beta, alpha;
    else
        u << -beta, alpha, std::conj(alpha), std::conj(beta);
    return u / r;
}

QCircuit IsometryDecomposition::_mc_gate(const MatrixXcd& G, const std::vector<size_t>& qs,
                                         const std::vector<size_t>& positions, const size_t& t,
                                         const std::string& bits) {
    std::vector<size_t> controls;
    for (size_t p : positions)
        if (bits[p] == '1') controls.push_back(qs[p]);
    std::reverse(controls.begin(), controls.end());
    std::vector<MatrixXcd> blocks(size_t{1} << controls.size(), MatrixXcd::Identity(2, 2));
    blocks.back() = G;
    return uc_decomposition(controls, qs[t], blocks, true);
}

namespace {

// Multiplies V from the left by the gate's matrix over the positions: each
// group of 2^k rows the gate mixes is rewritten in every column.
void apply_to_rows(const detail::LocalGate& gate, MatrixXcd& V) {
    const size_t k = gate.positions.size();
    const size_t side = size_t{1} << k;
    size_t mask = 0;
    std::vector<Eigen::Index> offset(side, 0);
    for (size_t b = 0; b < k; ++b) mask |= size_t{1} << gate.positions[b];
    for (size_t j = 0; j < side; ++j)
        for (size_t b = 0; b < k; ++b)
            if ((j >> b) & 1U) offset[j] |= Eigen::Index(1) << gate.positions[b];
    MatrixXcd in(static_cast<Eigen::Index>(side), V.cols());
    for (Eigen::Index base = 0; base < V.rows(); ++base) {
        if (static_cast<size_t>(base) & mask) continue;
        for (size_t j = 0; j < side; ++j) in.row(static_cast<Eigen::Index>(j)) = V.row(base | offset[j]);
        for (size_t r = 0; r < side; ++r) {
            auto row = V.row(base | offset[r]);
            row.setZero();
            for (size_t c = 0; c < side; ++c)
                row += gate.matrix(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) *
                       in.row(static_cast<Eigen::Index>(c));
        }
    }
}

} // namespace

void IsometryDecomposition::_update_isometry(const QCircuit& C, const std::vector<size_t>& qs, MatrixXcd& V) {
    // Each gate acts on the rows it touches: no full unitary of the circuit
    // and no thread per basis state.
    std::vector<size_t> block(qs.begin(), qs.end());
    std::sort(block.begin(), block.end());
    for (const QGate& g : C.gate_operations(false)) apply_to_rows(detail::make_local_gate(g, block), V);
}

QCircuit IsometryDecomposition::_knill(const MatrixXcd& U, const std::vector<size_t>& qubits, Eigen::Index N,
                                       Eigen::Index M) {
    const MatrixXcd E = _extend_to_unitary(U, N, M);
    QSDecomposition qsd;
    return qsd.synthesize_qcircuit(E, qubits, QSD, true);
}

MatrixXcd IsometryDecomposition::_extend_to_unitary(const MatrixXcd& U, Eigen::Index N, Eigen::Index M) {
    if (N == M) return U;
    const MatrixXcd A = U.adjoint();
    Eigen::CompleteOrthogonalDecomposition<MatrixXcd> cod(A);
    const MatrixXcd P = cod.colsPermutation().toDenseMatrix().cast<cd>();
    const MatrixXcd Z = cod.matrixZ();
    const Eigen::Index r = cod.rank();
    const MatrixXcd K = (P * Z.adjoint()).rightCols(N - r);
    MatrixXcd E(N, N);
    E.leftCols(M) = U;
    E.rightCols(N - M) = K.leftCols(N - M);
    return E;
}

} // namespace Vantrel3
