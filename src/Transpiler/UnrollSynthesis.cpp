// Unitary synthesis as the unrolling pass uses it.
#include "UnrollSynthesis.h"

#include <stdexcept>

namespace Vantrel3 {
namespace detail {

std::vector<QGate> two_qubit_basis_gates(const Eigen::MatrixXcd&, const std::vector<size_t>&) {
    throw std::runtime_error("two-qubit basis decomposer not available yet");
}
std::vector<QGate> shannon_gates(const Eigen::MatrixXcd&, const std::vector<size_t>&) {
    throw std::runtime_error("Shannon decomposition not available yet");
}
std::vector<QGate> linear_depth_gates(const QGate&) {
    throw std::runtime_error("linear-depth decomposition not available yet");
}

} // namespace detail
} // namespace Vantrel3
