/*
 * Checks how Matrix stores its entries and how convert rewrites a matrix from one list of qubits
 * to a longer or reordered one. Inputs are built sparsely by from_rows and results compared entry
 * by entry by expect_rows. The last test goes through the argument lists that convert refuses and
 * the layout of its error text.
 */
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "Core/QuantumInformation/MatrixInterface.h"

using Vantrel3::QuantumInformation::Matrix;
using cd = std::complex<double>;
using QMatrix = Matrix<cd>;

namespace {

// The dimensions are set explicitly and zeros are skipped, so only nonzero entries are stored. The
// stored_entries check on convert depends on that.
QMatrix from_rows(const std::vector<std::vector<cd>>& rows) {
    QMatrix m;
    m.set_rows(rows.size());
    m.set_cols(rows.empty() ? 0 : rows[0].size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (rows[r][c] != cd(0)) m.set(r, c, rows[r][c]);
    return m;
}

void expect_rows(const QMatrix& m, const std::vector<std::vector<cd>>& rows) {
    // The size checks are fatal so that a wrong shape ends the helper before entries are compared.
    // The column count is checked against the number of rows, so only square results fit.
    ASSERT_EQ(m.rows(), rows.size());
    ASSERT_EQ(m.cols(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) EXPECT_EQ(m.at(r, c), rows[r][c]) << r << "," << c;
}

const std::vector<std::vector<cd>> kX = {{0, 1}, {1, 0}};

} // namespace

TEST(QuantumInformationMatrix, IdentityAtAndSet) {
    QMatrix empty;
    EXPECT_EQ(empty.kind(), 5);
    QMatrix zero(0);
    EXPECT_EQ(zero.rows(), 0u);
    EXPECT_EQ(zero.kind(), 4);
    QMatrix id(3);
    EXPECT_EQ(id.at(1, 1), cd(1));
    EXPECT_EQ(id.at(1, 2), cd(0));
    // Row 7 lies outside the 3 by 3 matrix and reads as zero; the lookup must leave no new row
    // behind.
    EXPECT_EQ(id.at(7, 0), cd(0));
    EXPECT_EQ(id.entries().count(7), 0u) << "at must not insert";
    id.set(1, 2, 5.0);
    // A second set overwrites the first, giving 6 and not 11.
    id.set(1, 2, 6.0);
    EXPECT_EQ(id.at(1, 2), cd(6));
    id.set(10, 10, 0.0);
    EXPECT_EQ(id.rows(), 3u);
    // Three diagonal entries, the one at (1, 2) and the zero at (10, 10) make five. Setting
    // outside the dimensions did not enlarge them.
    EXPECT_EQ(id.stored_entries(), 5u) << "explicit zeros are stored";
}

TEST(QuantumInformationMatrix, ConvertPlacesQubitsFirstListedMostSignificant) {
    QMatrix x = from_rows(kX);
    // X on qubit 1, qubit 0 listed first: qubit 1 is the low bit.
    expect_rows(x.convert({1}, {0, 1}), {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}});
    // Qubit 1 is now the high bit, so X exchanges index 0 with 2 and 1 with 3.
    expect_rows(x.convert({1}, {1, 0}), {{0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}});
    // Over [0] to [0, 1]: M on the most significant bit, the Kronecker product M (x) I.
    QMatrix m = from_rows({{1, 2}, {3, 4}});
    expect_rows(m.convert({0}, {0, 1}), {{1, 0, 2, 0}, {0, 1, 0, 2}, {3, 0, 4, 0}, {0, 3, 0, 4}});
    // from == to keeps the matrix, every entry now stored, kind 5.
    QMatrix same = m.convert({0}, {0});
    expect_rows(same, {{1, 2}, {3, 4}});
    EXPECT_EQ(same.kind(), 5);
    QMatrix sparse = from_rows({{1, 0}, {0, 1}});
    // Two entries go in and four come out, because convert also stores the zeros.
    EXPECT_EQ(sparse.convert({0}, {0}).stored_entries(), 4u);
    // A two-qubit matrix with its qubits swapped.
    QMatrix cnot = from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}});
    // Swapping the qubits exchanges indices 1 and 2. The pair 2 and 3 that CNOT exchanged becomes
    // 1 and 3.
    expect_rows(cnot.convert({0, 1}, {1, 0}), {{1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}});
    EXPECT_EQ(m.kind(), 5);
    EXPECT_EQ(m.rows(), 2u) << "convert leaves the source unchanged";
}

TEST(QuantumInformationMatrix, ConvertRefusesOrdersThatAreNotPermutations) {
    QMatrix x = from_rows(kX);
    QMatrix cnot = from_rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}});
    // The matrix is held by pointer because some cases need a two-qubit input to get past the size
    // rule, while "wrong size" uses a one-qubit matrix on purpose.
    struct Case { std::string what; std::vector<size_t> from, to; const QMatrix* m; std::string requirement; };
    const std::vector<Case> cases = {
        {"empty self", {}, {0}, &x, "The input param self shouldn't be 0."},
        {"empty target", {0}, {}, &x, "The input param target shouldn't be 0."},
        {"repeated target", {0}, {0, 0}, &x, "The input param target must list each of the qubits 0 to 1 exactly once."},
        {"gap in target", {0}, {0, 2}, &x, "The input param target must list each of the qubits 0 to 1 exactly once."},
        {"self not in target", {2}, {0, 1}, &x, "The input param self must list distinct qubits of target."},
        {"repeated self", {1, 1}, {0, 1}, &cnot, "The input param self must list distinct qubits of target."},
        {"self longer", {0, 1}, {0}, &cnot, "The input param self shouldn't be longer than target."},
        {"wrong size", {0, 1}, {0, 1}, &x, "The matrix must be 4 by 4 for 2 qubits."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.m->convert(c.from, c.to);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            // rfind from position 0 is a prefix test. The wording after "Problem" varies by case
            // and is left open, apart from the final newline.
            EXPECT_EQ(text.rfind("Error: \t<Code Pos> : MatrixInterface Matrix::convert\n\t<Requirement>: " +
                                     c.requirement + "\n\t<Problem>: ",
                                 0),
                      0u)
                << text;
            EXPECT_EQ(text.back(), '\n');
        }
    }
    try {
        x.convert({}, {0});
    } catch (const std::runtime_error& e) {
        // For this one case the whole message is compared, including the problem text that the
        // loop leaves open.
        EXPECT_STREQ(e.what(), "Error: \t<Code Pos> : MatrixInterface Matrix::convert\n"
                               "\t<Requirement>: The input param self shouldn't be 0.\n\t<Problem>: Here, it's 0.\n");
    }
}
