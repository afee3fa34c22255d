/*
 * Stores matrices sparsely, as a map from row to a map from column to value, and widens a matrix
 * on a few qubits to a longer qubit list. An entry that is absent reads as zero, yet zeros that
 * are written stay stored. Widening checks both qubit lists and the matrix size first, then
 * computes one index translation used for rows and columns alike, and fills the result by reading
 * the source through at.
 */
#include "Core/QuantumInformation/MatrixInterface.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Vantrel3 {
namespace QuantumInformation {

namespace {

// Being noreturn, it lets convert use each check as a guard and carry on as if the condition
// holds.
[[noreturn]] void convert_error(const std::string& requirement, const std::string& problem) {
    throw std::runtime_error(std::string("Error: ") + "\t<Code Pos> : MatrixInterface Matrix::convert\n" +
                             "\t<Requirement>: " + requirement + "\n" + "\t<Problem>: " + problem + "\n");
}

std::string list_text(const std::vector<size_t>& v) {
    std::ostringstream ss;
    ss << "[";
    for (size_t i = 0; i < v.size(); ++i) ss << (i ? ", " : "") << v[i];
    ss << "]";
    return ss.str();
}

} // namespace

template <class T>
Matrix<T>::Matrix(size_t n) : m_rows(n), m_cols(n), m_kind(4) {
    // Only the diagonal is stored, so an identity of order n costs n entries instead of n squared.
    for (size_t i = 0; i < n; ++i) m_entries[i].emplace(i, T(1));
}

template <class T>
T Matrix<T>::at(size_t row, size_t col) const {
    // find is used instead of operator[] so that a read never inserts. Indexes are not compared
    // with the matrix size: one outside it also reads as zero.
    auto r = m_entries.find(row);
    if (r == m_entries.end()) return T(0);
    auto c = r->second.find(col);
    return c == r->second.end() ? T(0) : c->second;
}

template <class T>
void Matrix<T>::set(size_t row, size_t col, T value) {
    // Overwrites an earlier value and stores zeros too. The row and column counts do not grow with
    // it; they are set separately.
    m_entries[row][col] = value;
}

template <class T>
size_t Matrix<T>::stored_entries() const {
    size_t n = 0;
    for (const auto& row : m_entries) n += row.second.size();
    return n;
}

template <class T>
Matrix<T> Matrix<T>::convert(const std::vector<size_t>& from, const std::vector<size_t>& to) const {
    if (from.empty()) convert_error("The input param self shouldn't be 0.", "Here, it's 0.");
    if (to.empty()) convert_error("The input param target shouldn't be 0.", "Here, it's 0.");

    const size_t n = to.size();
    const size_t f = from.size();
    // The result is stored densely (4^n entries); larger orders cannot be held.
    if (n > 30)
        convert_error("The input param target shouldn't list more than 30 qubits.",
                      "Here, it lists " + std::to_string(n) + ".");

    // `to` must be a permutation of 0 .. n-1: each qubit's digit is looked up by number.
    std::vector<size_t> pos_in_to(n, n);
    for (size_t u = 0; u < n; ++u) {
        // The value n marks a qubit not yet seen. The range test comes first because to[u] is used
        // as an index in the second. With n entries, all in range and none repeated, the list must
        // be a permutation.
        if (to[u] >= n || pos_in_to[to[u]] != n)
            convert_error("The input param target must list each of the qubits 0 to " + std::to_string(n - 1) +
                              " exactly once.",
                          "Here, target is " + list_text(to) + ".");
        pos_in_to[to[u]] = u;
    }
    // Keeps n - f from wrapping below zero, and f within the shift range used for side.
    if (f > n)
        convert_error("The input param self shouldn't be longer than target.",
                      "Here, self is " + list_text(from) + " and target is " + list_text(to) + ".");
    std::vector<bool> in_from(n, false);
    for (size_t q : from) {
        if (q >= n || in_from[q])
            convert_error("The input param self must list distinct qubits of target.",
                          "Here, self is " + list_text(from) + " and target is " + list_text(to) + ".");
        in_from[q] = true;
    }
    const size_t side = size_t{1} << f;
    if (m_rows != side || m_cols != side)
        convert_error("The matrix must be " + std::to_string(side) + " by " + std::to_string(side) + " for " +
                          std::to_string(f) + " qubits.",
                      "Here, it is " + std::to_string(m_rows) + " by " + std::to_string(m_cols) + ".");

    // Full order: `from`, then the qubits of `to` missing from it; position p
    // of this list is bit n-1-p of the widened matrix's index.
    std::vector<size_t> full(from);
    for (size_t q : to)
        if (!in_from[q]) full.push_back(q);

    const size_t dim = size_t{1} << n;
    const size_t d = size_t{1} << (n - f); // identity factor of the widening
    // Maps an index of the result to the index in full order. The first qubit of a list is the
    // most significant bit. With from {0} and to {1, 0}, full is {0, 1} and source is {0, 2, 1,
    // 3}: result index 1 has qubit 0 set, which is the high bit in full order.
    std::vector<size_t> source(dim);
    for (size_t r = 0; r < dim; ++r) {
        size_t s = 0;
        for (size_t p = 0; p < n; ++p) {
            const size_t bit = (r >> (n - 1 - pos_in_to[full[p]])) & 1U;
            s |= bit << (n - 1 - p);
        }
        source[r] = s;
    }

    Matrix<T> result;
    result.m_rows = dim;
    result.m_cols = dim;
    result.m_kind = 5;
    for (size_t r = 0; r < dim; ++r) {
        // Rows and columns are produced in ascending order, so hinting at the end makes each
        // insertion constant time on average.
        auto& row = result.m_entries.emplace_hint(result.m_entries.end(), r, std::map<size_t, T>())->second;
        const size_t rs = source[r];
        for (size_t c = 0; c < dim; ++c) {
            // In the example above d is 2: row 1 and column 0 have sources 2 and 0, whose low
            // parts agree, giving M(1, 0). Row 1 and column 3 have sources 2 and 3, which differ
            // in qubit 1, giving zero.
            const size_t cs = source[c];
            // Kronecker product with the identity: M(i, j) where the low parts agree.
            const T v = (rs % d == cs % d) ? at(rs / d, cs / d) : T(0);
            row.emplace_hint(row.end(), c, v);
        }
    }
    return result;
}

template class Matrix<std::complex<double>>;
template class SquareMatrix<std::complex<double>>;

} // namespace QuantumInformation
} // namespace Vantrel3
