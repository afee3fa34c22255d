/*
 * Turns a 2x2 unitary into a U3 gate on one qubit, dropping its global phase, and measures how far
 * apart two matrices are in a way that ignores such a phase too.
 */
#include "Transpiler/UnitaryConversions.h"

#include <Eigen/LU>

#include <cmath>
#include <complex>
#include <stdexcept>

namespace Vantrel3 {

namespace {
double arg(std::complex<double> z) { return std::atan2(z.imag(), z.real()); }
} // namespace

QGate unitary_to_u3(size_t qubit, const Eigen::Matrix2cd& m) {
    const std::complex<double> det = m.determinant();
    // The principal power det^(-1/2): a real positive determinant keeps it real.
    const std::complex<double> scale = (det.imag() == 0.0 && det.real() > 0.0)
                                           ? std::complex<double>(1.0 / std::sqrt(det.real()), 0.0)
                                           : std::exp(-0.5 * std::log(det));
    const Eigen::Matrix2cd w = m * scale;
    const double theta = 2.0 * std::atan2(std::abs(w(1, 0)), std::abs(w(0, 0)));
    // With determinant 1, w(1,1) carries the phase (phi + lambda)/2 and w(1,0) carries (phi -
    // lambda)/2, so their sum and difference are the angles. For a Hadamard the determinant is -1
    // and the scale -i, which gives theta = pi/2, phi = 0, lambda = pi.
    const double phi = arg(w(1, 1)) + arg(w(1, 0));
    const double lambda = arg(w(1, 1)) - arg(w(1, 0));
    return implement(GateType::U3, {qubit}, {}, {theta, phi, lambda});
}

} // namespace Vantrel3

namespace Utils {

double matrix_distance_squared(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols())
        throw std::invalid_argument("Matrices A and B must have the same dimensions.");
    if (a.size() == 0) return 0.0; // no entries: nothing tells them apart
    // This is Tr(B^dagger A). Square unitaries that differ by a phase give a modulus equal to the
    // row count, hence distance 0; the identity against X gives sum 0 and distance 1.
    const std::complex<double> s = (a.array() * b.array().conjugate()).sum();
    return std::abs(1.0 - std::abs(s) / static_cast<double>(a.rows()));
}

} // namespace Utils
