#pragma once
// Sparse complex matrix of the quantum-information layer: entries kept in an
// ordered map of rows, each an ordered map of columns. Absent entries are 0;
// explicit zeros may be stored and count as entries.
#include <complex>
#include <cstddef>
#include <map>
#include <vector>

namespace Vantrel3 {
namespace QuantumInformation {

template <class T>
class Matrix {
public:
    using Entries = std::map<size_t, std::map<size_t, T>>;

    // Digits of one index pair during a qubit-order conversion (radix 2).
    struct RowColIdxTotal {
        size_t row_digit = 0;
        size_t col_digit = 0;
        size_t row_radix = 2;
        size_t col_radix = 2;
    };

    Matrix() = default;
    // The n by n identity.
    explicit Matrix(size_t n);

    // The stored entry, or 0 when absent; never inserts.
    T at(size_t row, size_t col) const;
    // Inserts or overwrites one entry (zeros are stored too). Any index pair is
    // accepted; rows and cols are not changed.
    void set(size_t row, size_t col, T value);

    // This matrix, whose index bits belong to the qubits listed in `from`
    // (first listed = most significant bit), widened with an identity and
    // re-expressed over the qubits listed in `to`. `to` must be a permutation
    // of 0 .. n-1, `from` distinct qubits of `to`, and the matrix 2^f by 2^f.
    Matrix convert(const std::vector<size_t>& from, const std::vector<size_t>& to) const;

    const Entries& entries() const { return m_entries; }
    size_t rows() const { return m_rows; }
    size_t cols() const { return m_cols; }
    int kind() const { return m_kind; }

    void set_rows(size_t r) { m_rows = r; }
    void set_cols(size_t c) { m_cols = c; }
    void set_kind(int k) { m_kind = k; }
    // Number of stored entries, zeros included.
    size_t stored_entries() const;

protected:
    Entries m_entries;
    size_t m_rows = 0;
    size_t m_cols = 0;
    int m_kind = 5;
};

template <class T>
class SquareMatrix : public Matrix<T> {
public:
    using Matrix<T>::Matrix;
    SquareMatrix() = default;
    SquareMatrix(const Matrix<T>& m) : Matrix<T>(m) {}
};

extern template class Matrix<std::complex<double>>;
extern template class SquareMatrix<std::complex<double>>;

} // namespace QuantumInformation
} // namespace Vantrel3
