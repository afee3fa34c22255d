// Variational ground-state search for the transverse-field Ising chain
//   H = -sum_i Z_i Z_{i+1} - g sum_i X_i   (8 qubits, open chain),
// driven by adjoint gradients of a hardware-efficient ansatz and the Adam
// update rule. The exact ground energy comes from diagonalising H.
#include <Vantrel3.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace Vantrel3;

int main() {
    const size_t n = 8, layers = 4;
    const double g = 1.0;

    std::vector<std::string> terms;
    std::vector<std::complex<double>> coefs;
    for (size_t q = 0; q + 1 < n; ++q) {
        terms.push_back("Z" + std::to_string(q) + " Z" + std::to_string(q + 1));
        coefs.emplace_back(-1.0, 0.0);
    }
    for (size_t q = 0; q < n; ++q) {
        terms.push_back("X" + std::to_string(q));
        coefs.emplace_back(-g, 0.0);
    }
    const Hamiltonian hamiltonian(PauliOperator(terms, coefs));

    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(transPauliOperatorToMatrix(hamiltonian.paulis()),
                                                           Eigen::EigenvaluesOnly);
    const double exact = solver.eigenvalues()(0);

    // Layers of RY and RZ rotations on every qubit, each followed by a CNOT ladder.
    VariationalQuantumCircuit ansatz;
    ansatz.set_Param({layers, 2, n}, {"layer", "axis", "qubit"});
    for (size_t l = 0; l < layers; ++l) {
        for (size_t q = 0; q < n; ++q) ansatz << RY(q, ansatz.Param({l, 0, q}));
        for (size_t q = 0; q < n; ++q) ansatz << RZ(q, ansatz.Param({l, 1, q}));
        for (size_t q = 0; q + 1 < n; ++q) ansatz << CNOT(q, q + 1);
    }

    std::vector<double> theta(ansatz.mutable_parameter_total());
    for (size_t i = 0; i < theta.size(); ++i) theta[i] = 0.1 * std::sin(1.7 * double(i) + 0.3);

    // Adam.
    const double rate = 0.05, beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
    std::vector<double> m(theta.size(), 0.0), v(theta.size(), 0.0);
    std::printf("exact ground energy %.6f\n", exact);
    for (int step = 1; step <= 300; ++step) {
        auto r = ansatz.get_gradients_and_expectation(theta.data(), hamiltonian, ADJOINT_DIFF);
        const auto& grad = r.gradients();
        for (size_t i = 0; i < theta.size(); ++i) {
            m[i] = beta1 * m[i] + (1 - beta1) * grad[i];
            v[i] = beta2 * v[i] + (1 - beta2) * grad[i] * grad[i];
            const double mh = m[i] / (1 - std::pow(beta1, step)), vh = v[i] / (1 - std::pow(beta2, step));
            theta[i] -= rate * mh / (std::sqrt(vh) + eps);
        }
        if (step == 1 || step % 25 == 0)
            std::printf("step %3d  energy %.6f  gap to exact %.2e\n", step, r.expectation_val(),
                        r.expectation_val() - exact);
    }
    return 0;
}
