/*
 * Splits a 2x2 unitary into the four angles of a U4 gate, where alpha keeps the global phase as
 * half the argument of the determinant.
 */
#include <cmath>
#include <complex>

#include "Transpiler/UnitaryConversions.h"

namespace Vantrel3 {

QGate unitary_to_u4(size_t qubit, const Eigen::Matrix2cd& m) {
    auto arg = [](std::complex<double> z) { return std::atan2(z.imag(), z.real()); };
    const std::complex<double> det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const double alpha = arg(det) / 2.0;
    // The two arguments add up to 2 alpha + beta, so arg(det) is taken off; a Hadamard gives pi +
    // 0 - pi = 0.
    const double beta = arg(m(1, 1)) + arg(m(1, 0)) - arg(det);
    const double gamma = 2.0 * std::atan2(std::abs(m(1, 0)), std::abs(m(0, 0)));
    const double delta = arg(m(1, 1)) - arg(m(1, 0));
    return implement(GateType::U4, {qubit}, {}, {alpha, beta, gamma, delta});
}

} // namespace Vantrel3
