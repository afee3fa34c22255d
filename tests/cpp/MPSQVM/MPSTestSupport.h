#pragma once
// Shared pieces of the MPS tests: random matrices and states, a comparison
// of amplitude vectors, and the CPU state as the reference back end.
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "TestSupport.h"

#include <Eigen/QR>

#include <complex>
#include <random>
#include <vector>

namespace mps_test {
using namespace Vantrel3;
using cvec = std::vector<std::complex<double>>;

inline MPSMatrix random_matrix(std::mt19937_64& rng, Eigen::Index d) {
    std::normal_distribution<double> g;
    MPSMatrix m(d, d);
    for (Eigen::Index i = 0; i < d; ++i)
        for (Eigen::Index j = 0; j < d; ++j) m(i, j) = {g(rng), g(rng)};
    return m;
}

inline MPSMatrix random_unitary(std::mt19937_64& rng, Eigen::Index d) {
    const MPSMatrix m = random_matrix(rng, d);
    Eigen::HouseholderQR<MPSMatrix> qr(m);
    return qr.householderQ() * MPSMatrix::Identity(d, d);
}

inline cvec to_list(const MPSMatrix& m) {
    cvec out;
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) out.push_back(m(i, j));
    return out;
}

inline cvec random_state(std::mt19937_64& rng, size_t n) {
    std::normal_distribution<double> g;
    cvec v(size_t(1) << n);
    double norm = 0;
    for (auto& a : v) {
        a = {g(rng), g(rng)};
        norm += std::norm(a);
    }
    for (auto& a : v) a /= std::sqrt(norm);
    return v;
}

// Largest |a_i - b_i|; infinity for vectors of different lengths.
inline double max_diff(const cvec& a, const cvec& b) {
    if (a.size() != b.size()) return 1e300;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// A CPU state and an MPS state over the same n qubits, both |0...0>.
struct Pair {
    explicit Pair(size_t n) : cpu(n) {
        cpu.init_state(n, {});
        mps.init_state(n, {});
    }
    Pair(size_t n, const cvec& init) : cpu(n) {
        cpu.init_state(n, init);
        mps.init_state(n, init);
    }
    double diff() { return max_diff(mps.get_state_vector(), cpu.m_state); }
    QStateCPU<double> cpu;
    QStateMPS mps;
};

} // namespace mps_test
