/*
 * Builds the dense matrix of an operator, and reorders matrices for the opposite qubit order. Each
 * term adds one entry per column, found from its bit masks instead of by tensor products. The
 * reordering moves rows and columns alike by reversing the bits of their index.
 */
#include "Pauli/PauliMatrix.h"

#include <stdexcept>

#include "PreparedTerms.h"

namespace Vantrel3 {

Eigen::MatrixXcd transPauliOperatorToMatrix(PauliOperator const& op) {
    const size_t qubits = op.max_qbit_idx() + 1;
    if (qubits > 30)
        throw std::runtime_error("transPauliOperatorToMatrix: an operator on " + std::to_string(qubits) +
                                 " qubits has no dense matrix that fits in memory");
    const size_t d = size_t{1} << qubits;
    Eigen::MatrixXcd R = Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
    for (auto const& [slot, term] : op.slot_terms()) {
        const PreparedPauliTerm m = detail::prepared_term(term);
        // P|k> = i^y * (-1)^popcount(k & z) |k ^ x>.
        std::complex<double> phase = term.coef();
        // For a lone Y with coefficient 1, x and z are both 1 and the phase becomes i. Column 0
        // then puts i in row 1, and column 1, with sign -1, puts -i in row 0.
        for (uint32_t i = 0; i < m.y_count % 4; ++i) phase *= std::complex<double>(0.0, 1.0);
        for (size_t k = 0; k < d; ++k) {
            const double s = detail::parity_sign(k, m.z);
            // Adds instead of assigning, because terms with the same x mask, such as X and Y on
            // one qubit, meet in the same entries.
            R(static_cast<Eigen::Index>(k ^ m.x), static_cast<Eigen::Index>(k)) += s * phase;
        }
    }
    return R;
}

namespace {
template <class M> M reverse_qbit_order_impl(M const& src) {
    const auto r = src.rows();
    const auto c = src.cols();
    size_t n = 0;
    while (n < 63 && (Eigen::Index{1} << (n + 1)) <= r) ++n;
    if (r <= 1 || r != c || (Eigen::Index{1} << n) != r || n < 1 || n > 30)
        throw std::runtime_error(std::string("<Code Pos>Vantrel3::reverse_qbit_order\n") +
                                 "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and "
                                 "N<=sizeof(size_t) \n" +
                                 "<Problem>The input matrix src'shape isn't (2^N,2^N).\n");
    std::vector<Eigen::Index> perm(static_cast<size_t>(r));
    // Reverses the low n bits of j: for n = 3, index 1 (001) goes to 4 (100) and index 3 (011) to
    // 6 (110). Doing it twice restores the index, so a second call undoes the first.
    for (Eigen::Index j = 0; j < r; ++j) {
        Eigen::Index p = 0;
        for (size_t b = 0; b < n; ++b)
            if ((j >> b) & 1) p |= Eigen::Index{1} << (n - 1 - b);
        perm[static_cast<size_t>(j)] = p;
    }
    M dst(r, c);
    for (Eigen::Index j = 0; j < c; ++j)
        for (Eigen::Index i = 0; i < r; ++i) dst(perm[i], perm[j]) = src(i, j);
    return dst;
}
} // namespace

Eigen::MatrixXcd reverse_qbit_order(Eigen::MatrixXcd const& src) { return reverse_qbit_order_impl(src); }
Eigen::MatrixXd reverse_qbit_order(Eigen::MatrixXd const& src) { return reverse_qbit_order_impl(src); }

} // namespace Vantrel3
