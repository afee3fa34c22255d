// Non-template helpers of the simulated state, shared by every back end.
#include "Core/QuantumMachine/QuantumStateImpl.h"

#include "Core/Utilities/ForkSafety.h"

#include <chrono>

#include "Core/Noise/NoiseUtils.h"

namespace Vantrel3 {
namespace detail {

std::vector<std::complex<double>> gate_matrix_row_major(const QGate& gate, size_t targets) {
    const Eigen::MatrixXcd m = gate.matrix(false);
    if (targets == 0) return {};
    const Eigen::Index dim = Eigen::Index(1) << targets;
    if (m.rows() != dim || m.cols() != dim)
        throw std::runtime_error("gate " + gate.name() + ": matrix of " + std::to_string(m.rows()) + "x" +
                                 std::to_string(m.cols()) + " does not fit " + std::to_string(targets) + " target qubits.");
    std::vector<std::complex<double>> out(static_cast<size_t>(dim * dim));
    for (Eigen::Index r = 0; r < dim; ++r)
        for (Eigen::Index c = 0; c < dim; ++c) out[static_cast<size_t>(r * dim + c)] = m(r, c);
    return out;
}

void check_gate_qubits(const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
    bool repeated = false;
    for (size_t i = 0; i < targets.size() && !repeated; ++i) {
        for (size_t j = i + 1; j < targets.size(); ++j) repeated = repeated || targets[i] == targets[j];
        repeated = repeated || std::binary_search(controls.begin(), controls.end(), targets[i]);
    }
    if (repeated) VANTREL3_THROW_IN("process_gate", "Repeated qubit positions found.");
}

namespace {
// Up to this width the completeness check is cheap next to applying the node.
constexpr size_t kKarusCheckedQubits = 6;
} // namespace

void check_karus(const Karus& karus) {
    const auto& qubits = karus.m_qubits;
    const auto& matrices = karus.karus_matrices();
    if (qubits.empty() || qubits.size() > 20) throw std::runtime_error("Karus node: qubit count " + std::to_string(qubits.size()) + " is not supported.");
    if (matrices.empty()) throw std::runtime_error("Karus node without matrices.");
    for (size_t i = 0; i < qubits.size(); ++i)
        for (size_t j = i + 1; j < qubits.size(); ++j)
            if (qubits[i] == qubits[j]) VANTREL3_THROW_IN("process_karus", "Repeated qubit positions found.");
    const size_t dim = size_t(1) << qubits.size();
    for (const auto& m : matrices)
        if (m.size() != dim * dim)
            throw std::runtime_error("Karus node: a matrix of " + std::to_string(m.size()) + " entries does not fit " +
                                     std::to_string(qubits.size()) + " qubits.");
    // The branch weights sum to the state's norm for every state exactly when
    // the sum of K^dagger K is the identity; otherwise the renormalised
    // branches would report a state the channel cannot produce.
    if (qubits.size() <= kKarusCheckedQubits) {
        const double error = NoiseUtils::completeness_error(matrices);
        if (!(error <= 1e-6))
            throw std::runtime_error("Karus node: the branch weights do not sum to the state's norm (the sum of "
                                     "K^dagger K differs from the identity by " + std::to_string(error) + ").");
    }
}

void check_qubits_in_state(const std::vector<size_t>& qubits, size_t qubits_num) {
    for (size_t q : qubits)
        if (q >= qubits_num)
            throw std::runtime_error("qubit " + std::to_string(q) + " is outside the state of " + std::to_string(qubits_num) +
                                     " qubits.");
}

} // namespace detail
} // namespace Vantrel3
