/*
 * Checks expectation values of Pauli operators on state vectors: first on one-qubit states with
 * answers known by hand, then against dense matrix products on a random five-qubit state, and last
 * with sizes that must be rejected. random_state supplies normalised vectors from a given seed, so
 * the runs are repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Pauli/PauliMatrix.h"
#include "Pauli/PauliExpectationCore.h"

using namespace Vantrel3;
using cd = std::complex<double>;

namespace {
std::vector<cd> random_state(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g;
    std::vector<cd> s(size_t{1} << n);
    double norm = 0;
    for (auto& a : s) {
        a = cd(g(gen), g(gen));
        norm += std::norm(a);
    }
    for (auto& a : s) a /= std::sqrt(norm);
    return s;
}
} // namespace

TEST(PauliExpectationOnState, SingleQubitStates) {
    const double r = 1 / std::sqrt(2.0);
    // (1, i) / sqrt(2) is the +1 eigenvector of Y, so Y gives 1 while X and Z give 0.
    const std::vector<cd> plus_i{r, cd(0, r)};
    EXPECT_NEAR(detail::expval_on_state(plus_i, PauliOperator(std::string("Y")), 1), 1.0, 1e-15);
    EXPECT_NEAR(detail::expval_on_state(plus_i, PauliOperator(std::string("X")), 1), 0.0, 1e-15);
    EXPECT_NEAR(detail::expval_on_state(plus_i, PauliOperator(std::string("Z")), 1), 0.0, 1e-15);
    EXPECT_NEAR(detail::expval_on_state({r, r}, PauliOperator(std::string("X")), 1), 1.0, 1e-15);
    // Only the real part of a coefficient counts; identity terms add it directly.
    EXPECT_NEAR(detail::expval_on_state({1, 0}, PauliOperator({"Z0", ""}, {cd(2, 3), cd(0.5, 7)}), 1), 2.5, 1e-15);
    EXPECT_EQ(detail::expval_on_state({1, 0}, PauliOperator(), 4), 0.0);
}

TEST(PauliExpectationOnState, AgreesWithTheDenseMatrix) {
    // Terms that share their X/Y qubits ("X0 Y1", "Y0 Y1", "X0 X1 Z2") are evaluated together.
    PauliOperator op({"X0 Y1", "Y0 Y2", "Z1 Z3", "X2 X3 Z0", "", "Y1 X2 Y3 Z4", "Z4", "Y0 Y1", "X0 X1 Z2", "Y2 X3"},
                     {cd(0.5, 0), cd(-1.25, 0.5), cd(0.75, 0), cd(1, 1), cd(2, 0), cd(-0.3, -0.2), cd(0.1, 0),
                      cd(0.7, 0), cd(-0.4, 0), cd(0.9, 0)});
    const auto s = random_state(5, 9);
    double expected = 0;
    Eigen::Map<const Eigen::VectorXcd> v(s.data(), static_cast<Eigen::Index>(s.size()));
    for (auto const& t : op.terms()) {
        HamiltonianPauli::PauliTerm unit(t);
        // With coefficient 1 the matrix is Hermitian, so the product is real up to rounding; the
        // real part of the true coefficient is multiplied in afterwards. Eigen's dot conjugates
        // its left side, which gives <v|P|v>.
        unit.set_coef(1.0);
        PauliOperator single(unit);
        // The matrix has 2^(largest index + 1) rows, so index 4 gives the 32 that the state needs.
        single.set_max_qbit_idx(4);
        const Eigen::MatrixXcd p = transPauliOperatorToMatrix(single);
        expected += t.coef().real() * v.dot(p * v).real();
    }
    // Both 0 threads and more threads than the 16 amplitude pairs must give the same value.
    for (size_t threads : {0, 1, 3, 64})
        EXPECT_NEAR(detail::expval_on_state(s, op, threads), expected, 1e-12) << threads;
    // A bigger state runs the threaded sums over many pairs.
    const auto big = random_state(11, 2);
    PauliOperator b({"X10 Y3", "Z0 Z10"}, {cd(1, 0), cd(1, 0)});
    EXPECT_NEAR(detail::expval_on_state(big, b, 1), detail::expval_on_state(big, b, 4), 1e-12);
}

TEST(PauliExpectationOnState, TermsBeyondTheStateAreRejected) {
    EXPECT_THROW(detail::expval_on_state({1, 0}, PauliOperator({"X1"}, {cd(1, 0)}), 1), std::runtime_error);
    EXPECT_THROW(detail::expval_on_state({1, 0, 0}, PauliOperator({"X0"}, {cd(1, 0)}), 1), std::runtime_error);
    PauliOperator id({"I5"}, {cd(3, 0)});
    // I5 names a qubit beyond the state but acts on no amplitude, so it is accepted and adds its
    // coefficient 3.
    EXPECT_EQ(detail::expval_on_state({1, 0}, id, 1), 3.0);
}
