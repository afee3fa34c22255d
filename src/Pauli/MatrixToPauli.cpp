/*
 * Expands a real 2^n by 2^n matrix into a weighted sum of Pauli strings. Each element in row k,
 * column l weights the matrix unit |k><l|, which is a signed sum of 2^n strings divided by 2^n.
 * Pairs of off-diagonal elements are handled first, then the whole diagonal in one pass, and both
 * append to m_weights and m_terms, which must stay parallel. The same string can appear several
 * times, because different pairs are not merged here. The PauliOperator constructor at the end
 * turns the two lists into operator terms.
 */
#include "Pauli/MatrixToPauli.h"

#include <stdexcept>

#include "Pauli/PauliOperator.h"

namespace Vantrel3 {
namespace HamiltonianPauli {

namespace {
const char* const kShapeError = "The input matrix is not a 2^n-dimensional square matrix!";

bool is_power_of_two_square(Eigen::MatrixXd const& m) {
    const auto r = m.rows();
    // A power of two shares no bit with its predecessor: 4 & 3 is 0, but 6 & 5 is 4. The r > 0
    // test is needed because an empty matrix would pass the bit test. A 1x1 matrix is accepted.
    return r > 0 && r == m.cols() && (r & (r - 1)) == 0;
}
} // namespace

MatrixToPauli::MatrixToPauli(Eigen::MatrixXd const& matrix) {
    // Indices k * 2^n + l would leave the element array for any other shape.
    if (!is_power_of_two_square(matrix)) throw std::runtime_error(kShapeError);
    matrixDecompositionNew(matrix);
}

// Copies in storage order, which is column by column for MatrixXd: rows (1, 2) and (3, 4) come out
// as 1, 3, 2, 4. A caller that wants row order passes the transpose.
std::vector<double> MatrixToPauli::mat2array_d(Eigen::MatrixXd const& matrix) {
    return std::vector<double>(matrix.data(), matrix.data() + matrix.size());
}

// Digits come lowest first, so 6 gives 0, 1, 1. The do loop makes 0 yield one digit instead of an
// empty list.
std::vector<int> MatrixToPauli::ASCII2BIN(int value) {
    std::vector<int> digits;
    do {
        digits.push_back(value % 2);
        value /= 2;
    } while (value > 0);
    return digits;
}

std::pair<std::vector<int>, std::vector<int>> MatrixToPauli::convert2FullBinaryIndex(int n, size_t a, size_t b) {
    auto full = [&](size_t v) {
        std::vector<int> d = ASCII2BIN(static_cast<int>(v));
        while (d.size() < static_cast<size_t>(n)) d.push_back(0);
        // Padding goes at the high end and the list is then reversed, so the highest bit comes
        // first: v = 3 with n = 3 gives 0, 1, 1.
        return std::vector<int>(d.rbegin(), d.rend());
    };
    return {full(a), full(b)};
}

// signs[m] is -1 when m and the row index share an odd number of set bits. Row digits 1, 0 give
// +1, +1, -1, -1 for m = 0 to 3. Only the row matters because Z stands to the left of X in each
// string, so it acts on the row index.
std::vector<int> MatrixToPauli::convert2Coefficient(std::vector<int> const& row_digits,
                                                    std::vector<int> const& col_digits) {
    const size_t n = row_digits.size();
    std::vector<int> signs(size_t{1} << n, 1);
    for (size_t m = 0; m < signs.size(); ++m)
        for (size_t b = 0; b < n; ++b)
            if (((m >> b) & 1) && row_digits[n - 1 - b] == 1) signs[m] = -signs[m];
    return signs;
}

std::pair<std::vector<PauliTerm>, std::vector<int>> MatrixToPauli::convert2PauliOperator(
    std::vector<int> const& row_digits, std::vector<int> const& col_digits, std::vector<size_t> const& qubits) {
    const size_t n = row_digits.size();
    if (col_digits.size() != n || qubits.size() < n)
        throw std::runtime_error("MatrixToPauli::convert2PauliOperator: digit lists and qubit list do not match");
    std::vector<PauliTerm> terms;
    terms.reserve(size_t{1} << n);
    for (size_t m = 0; m < (size_t{1} << n); ++m) {
        PauliTerm t;
        // The test reads b before the decrement, so the unsigned counter stops after qubit 0
        // without wrapping into the body.
        for (size_t b = n; b-- > 0;) {
            const bool same = row_digits[n - 1 - b] == col_digits[n - 1 - b];
            const bool second = (m >> b) & 1;
            if (same) {
                t.push_back(second ? 'Z' : 'I', qubits[b]);
            } else if (second) {
                // Z times X equals iY, a real matrix, so a real input needs only real weights. The
                // order matters, since X times Z has the opposite sign.
                t.push_back('Z', qubits[b]);
                t.push_back('X', qubits[b]);
            } else {
                t.push_back('X', qubits[b]);
            }
        }
        terms.push_back(std::move(t));
    }
    // Term m and sign m belong together, so callers walk both lists with one index.
    return {std::move(terms), convert2Coefficient(row_digits, col_digits)};
}

void MatrixToPauli::matrixDecompositionNew(Eigen::MatrixXd const& matrix) {
    if (!is_power_of_two_square(matrix)) throw std::runtime_error(kShapeError);
    m_dim = static_cast<size_t>(matrix.rows());
    int n = 0;
    while ((size_t{1} << n) < m_dim) ++n;
    std::vector<size_t> qubits(static_cast<size_t>(n));
    // Qubit q stands for bit q of the row and column indices.
    for (int q = 0; q < n; ++q) qubits[q] = static_cast<size_t>(q);
    // Laid out so that A[k * D + l] is the element in row k, column l: the
    // weight of |k><l| is the matrix's own element.
    if (m_dim == 1) {
        // No qubit to expand over: the element is the weight of the identity.
        if (!(matrix(0, 0) == 0.0)) {
            m_weights.push_back(matrix(0, 0));
            // An empty term stands for the identity.
            m_terms.emplace_back();
        }
        // The general path cannot serve n = 0: convert2FullBinaryIndex still returns one digit for
        // it, and convert2PauliOperator would throw because the qubit list is empty.
        return;
    }
    const Eigen::MatrixXd transposed = matrix.transpose();
    std::vector<double> A = mat2array_d(transposed);
    const int D = static_cast<int>(m_dim);
    for (int k = 0; k + 1 < D; ++k) {
        // Visits each pair above the diagonal once; the mirrored element is read along with it. A
        // 4x4 matrix has 6 such pairs.
        for (int l = k + 1; l < D; ++l) {
            const double a = A[static_cast<size_t>(k) * m_dim + l];
            const double b = A[static_cast<size_t>(l) * m_dim + k];
            const bool an = !(a == 0.0);
            const bool bn = !(b == 0.0);
            // 1 means both elements are nonzero, 2 only the one at (k, l), 3 only the one at (l,
            // k), and 10 neither, which matrixDecompositionSub ignores.
            const unsigned short code = an && bn ? 1 : an ? 2 : bn ? 3 : 10;
            matrixDecompositionSub(A, k, l, code, n, qubits);
        }
    }
    add2CirAndCoeII(A, qubits);
}

void MatrixToPauli::matrixDecompositionSub(std::vector<double>& elements, int k, int l, unsigned short code,
                                           int qubit_count, std::vector<size_t> const& qubits) {
    switch (code) {
    case 1: add2CirAndCoeIJ(elements, k, l, qubits); break;
    case 2: add2CirAndCoeIorJ(elements, k, l, qubits); break;
    // The indices are swapped so that the nonzero element is again the one at (first, second).
    case 3: add2CirAndCoeIorJ(elements, l, k, qubits); break;
    default: break;
    }
}

// Expands a single element. With n = 1 and 3 at row 0, column 1, it adds 1.5 X and 1.5 ZX; at row
// 1, column 0 the second weight becomes -1.5.
void MatrixToPauli::add2CirAndCoeIorJ(std::vector<double>& A, int k, int l, std::vector<size_t> const& qubits) {
    const int n = static_cast<int>(qubits.size());
    const double w = A[static_cast<size_t>(k) * m_dim + l];
    auto [row, col] = convert2FullBinaryIndex(n, static_cast<size_t>(k), static_cast<size_t>(l));
    auto [terms, signs] = convert2PauliOperator(row, col, qubits);
    const double scale = static_cast<double>(size_t{1} << n);
    for (size_t m = 0; m < terms.size(); ++m) {
        const double x = signs[m] * w;
        if (!(x == 0.0)) {
            m_weights.push_back(x / scale);
            m_terms.push_back(terms[m]);
        }
    }
}

void MatrixToPauli::add2CirAndCoeIJ(std::vector<double>& A, int k, int l, std::vector<size_t> const& qubits) {
    const int n = static_cast<int>(qubits.size());
    auto [row, col] = convert2FullBinaryIndex(n, static_cast<size_t>(k), static_cast<size_t>(l));
    auto [terms, signs] = convert2PauliOperator(row, col, qubits);
    // |k><l| and |l><k| use the same strings, because their digits differ at the same qubits. Only
    // the signs change, so both elements fold into one weight per string.
    const std::vector<int> mirrored = convert2Coefficient(col, row);
    const double akl = A[static_cast<size_t>(k) * m_dim + l];
    const double alk = A[static_cast<size_t>(l) * m_dim + k];
    const double scale = static_cast<double>(size_t{1} << n);
    for (size_t m = 0; m < terms.size(); ++m) {
        const double v = signs[m] * akl + mirrored[m] * alk;
        // Equal elements cancel half of the strings: with n = 1 and both equal to 3, X gets 6 / 2
        // = 3 and ZX gets 0 and is dropped.
        if (!(v == 0.0)) {
            m_weights.push_back(v / scale);
            m_terms.push_back(terms[m]);
        }
    }
}

void MatrixToPauli::add2CirAndCoeII(std::vector<double>& A, std::vector<size_t> const& qubits) {
    const int n = static_cast<int>(qubits.size());
    auto [row, col] = convert2FullBinaryIndex(n, 0, 0);
    auto [terms, signs0] = convert2PauliOperator(row, col, qubits);
    std::vector<double> d(terms.size(), 0.0);
    for (size_t i = 0; i < m_dim; ++i) {
        const double a = A[i * m_dim + i];
        std::vector<int> signs;
        if (i == 0) {
            signs = signs0;
        } else {
            auto [r, c] = convert2FullBinaryIndex(n, i, i);
            signs = convert2Coefficient(r, c);
        }
        // Sums over the whole diagonal before zeros are dropped, so each string is added at most
        // once here. Diagonal 5, 1 gives sums 6 and 4, hence 3 I + 2 Z.
        for (size_t m = 0; m < d.size(); ++m) d[m] += signs[m] * a;
    }
    const double scale = static_cast<double>(size_t{1} << n);
    for (size_t m = 0; m < d.size(); ++m) {
        if (!(d[m] == 0.0)) {
            m_weights.push_back(d[m] / scale);
            m_terms.push_back(terms[m]);
        }
    }
}

} // namespace HamiltonianPauli

PauliOperator::PauliOperator(PauliRealMatrix const& matrix) {
    const auto r = matrix.rows();
    if (r <= 0 || r != matrix.cols() || (r & (r - 1)) != 0)
        throw std::runtime_error("The input matrix is not a 2^n-dimensional square matrix!");
    HamiltonianPauli::MatrixToPauli expansion(matrix);
    auto const& weights = expansion.getQMcoe();
    auto const& terms = expansion.getQMcir();
    // Real weights are widened to complex to scale the terms, and the list order is kept.
    for (size_t n = 0; n < weights.size(); ++n) push_back(terms.at(n) * std::complex<double>(weights[n], 0.0));
}

} // namespace Vantrel3
