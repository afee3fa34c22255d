// Uniformly controlled rotations, diagonal gates and uniformly controlled
// one-qubit gates.
#include "Transpiler/Decomposition/UniformlyControlledGates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/Utilities/ParallelFor.h"
#include "Core/Utilities/Tools.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;
constexpr cd I1(0.0, 1.0);
constexpr double PI = 3.141592653589793;

// Controls distinct, target not among them, k < 31 and 2^k entries. The
// ladder and the Gray code index with 32-bit integers, hence the bound on k.
void check_multiplexer(const char* function, const std::vector<size_t>& controls, size_t target, size_t entries) {
    const std::string f(function);
    // The count is tested before the shift below, because shifting by the width of size_t or more
    // is undefined.
    if (controls.size() >= 31)
        throw std::runtime_error(f + ": at most 30 control qubits, got " + std::to_string(controls.size()));
    if (entries != (size_t{1} << controls.size()))
        throw std::runtime_error(f + ": " + std::to_string(controls.size()) + " control qubits need " +
                                 std::to_string(size_t{1} << controls.size()) + " angles, got " +
                                 std::to_string(entries));
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i] == target)
            throw std::runtime_error(f + ": the target qubit " + std::to_string(target) + " is also a control");
        for (size_t j = 0; j < i; ++j)
            if (controls[j] == controls[i])
                throw std::runtime_error(f + ": control qubit " + std::to_string(controls[i]) + " is repeated");
    }
}

enum class Axis { Y, Z };

// Angle j applies when the controls read j, with controls[0] as the lowest bit. Rotations
// alternate with CNOTs, and a toggled target reverses the sign of a rotation, so each control
// pattern sums the thetas with its own signs. With one control and angles a0, a1 the thetas are
// (a0+a1)/2 and (a0-a1)/2: control 0 yields their sum a0, control 1 their difference a1.
QCircuit rotation_ladder(const char* function, Axis axis, const std::vector<size_t>& controls, size_t target,
                         const std::vector<double>& angles) {
    check_multiplexer(function, controls, target, angles.size());
    auto rotation = [&](double angle) { return axis == Axis::Y ? RY(target, angle) : RZ(target, angle); };
    QCircuit circuit;
    // A one-element Gray sequence XORed with itself is 0, for which countr_zero returns 32, no
    // valid index into controls. The single angle is therefore handled here.
    if (controls.empty()) {
        if (std::abs(angles[0]) > 1e-10) circuit << rotation(angles[0]);
        return circuit;
    }
    const std::vector<double> theta = _compute_theta(angles);
    const int k = static_cast<int>(controls.size());
    const std::vector<int> g = _gray_code(k);
    const uint64_t n = uint64_t{1} << k;
    // The bit in which the pattern changes after step i.
    std::vector<int> idx(n);
    // The modulo closes the Gray cycle, so the last CNOT takes the pattern back to 0 and leaves no
    // net flip on the target. For k = 2 the patterns 0, 1, 3, 2 give idx 0, 1, 0, 1.
    parallel::parallel_for(n, parallel::threads_for_items(n), [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i)
            idx[i] = std::countr_zero(static_cast<unsigned>(g[(i + 1) % n] ^ g[i]));
    });
    for (uint64_t i = 0; i < n; ++i) {
        // A negligible rotation is dropped but its CNOT stays, since the signs of the later
        // rotations depend on it.
        if (std::abs(theta[i]) > 1e-10) circuit << rotation(theta[i]);
        circuit << CNOT(controls[static_cast<size_t>(idx[i])], target);
    }
    return circuit;
}

// k receives the number of trailing zeros even when the answer is false: 12 sets k to 2. Zero
// leaves k untouched, so callers must test the result before using k.
bool is_power_of_two_size(size_t n, int& k) {
    if (n == 0) return false;
    k = std::countr_zero(n);
    return std::has_single_bit(n);
}

} // namespace

// ---------------------------------------------------------------- rotations

std::vector<int> _gray_code(int k) {
    if (k < 0 || k >= 31) throw std::runtime_error("_gray_code: k must lie in [0, 31), got " + std::to_string(k));
    const uint64_t n = uint64_t{1} << k;
    std::vector<int> g(n);
    parallel::parallel_for(n, parallel::threads_for_items(n), [&](uint64_t b, uint64_t e) {
        // Neighbouring values differ in one bit, which lets the ladder get by with one CNOT per
        // step. Each chunk writes its own range of g, so no locking is needed.
        for (uint64_t i = b; i < e; ++i) g[i] = static_cast<int>(i ^ (i >> 1));
    });
    return g;
}

// The sign is the parity of the bits shared by a and the Gray code of b. For b = 2 the code is 3,
// so a = 1 gives -1 and a = 3 gives 1.
int _matrix_M_entry(int a, int b) {
    const unsigned g = static_cast<unsigned>(b) ^ (static_cast<unsigned>(b) >> 1);
    return (std::popcount(static_cast<unsigned>(a) & g) % 2 == 0) ? 1 : -1;
}

// Solves for the ladder angles by averaging alpha under the signs of column i of M. M is its own
// transpose inverse up to the factor 2^k, hence the divisor. The work grows as n squared. An empty
// input returns an empty result.
std::vector<double> _compute_theta(std::vector<double> alpha) {
    const size_t n = alpha.size();
    std::vector<double> theta(n, 0.0);
    if (n == 0) return theta;
    int k = 0;
    if (!is_power_of_two_size(n, k) || k >= 31)
        throw std::runtime_error("_compute_theta: the number of angles must be 2^k with k < 31, got " +
                                 std::to_string(n));
    const double divisor = static_cast<double>(1U << k);
    parallel::parallel_for(n, parallel::threads_for_items(n), [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
            double sum = 0.0;
            for (size_t j = 0; j < n; ++j) sum += _matrix_M_entry(static_cast<int>(j), static_cast<int>(i)) * alpha[j];
            theta[i] = sum / divisor;
        }
    });
    return theta;
}

QCircuit ucry_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    return rotation_ladder("ucry_decomposition", Axis::Y, controls, target, angles);
}

QCircuit ucrz_decomposition(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    return rotation_ladder("ucrz_decomposition", Axis::Z, controls, target, angles);
}

// Applies one fully controlled rotation per control pattern instead of a ladder. The controls are
// sorted first, so the lowest bit of x belongs to the smallest qubit number whatever order the
// caller used, whereas rotation_ladder ties that bit to controls[0].
QCircuit ucry_circuit(std::vector<size_t> controls, size_t target, std::vector<double> angles) {
    check_multiplexer("ucry_circuit", controls, target, angles.size());
    std::sort(controls.begin(), controls.end(), std::greater<size_t>());
    const size_t k = controls.size();
    QCircuit circuit;
    for (size_t x = 0; x < (size_t{1} << k); ++x) {
        QCircuit flips;
        // Controls whose bit in x is 0 are flipped around the rotation, so that it fires on
        // pattern x. With controls 2 and 5 and x = 1, qubit 5 is flipped and qubit 2 is not.
        for (size_t j = 0; j < k; ++j)
            if (!((x >> (k - 1 - j)) & 1U)) flips << X(controls[j]);
        circuit << flips;
        circuit << RY(target, angles[x]).control(controls);
        circuit << flips;
    }
    return circuit;
}

// ---------------------------------------------------------------- diagonal gates

QCircuit diagonal_decomposition(std::vector<size_t> qubits, std::vector<std::complex<double>> diag) {
    QCircuit circuit;
    const size_t n = diag.size();
    if (n == 0) return circuit;
    int k = 0;
    if (!is_power_of_two_size(n, k)) throw std::runtime_error("diag size must be 2^k");
    if (k >= 31)
        throw std::runtime_error("diagonal_decomposition: at most 2^30 diagonal entries, got " + std::to_string(n));
    // Surplus qubits are accepted; the first k are used, with qubits[0] as the lowest bit of the
    // diagonal index.
    if (qubits.size() < static_cast<size_t>(k))
        throw std::runtime_error("diagonal_decomposition: " + std::to_string(n) + " diagonal entries need " +
                                 std::to_string(k) + " qubits, got " + std::to_string(qubits.size()));
    for (size_t i = 0; i < static_cast<size_t>(k); ++i)
        for (size_t j = 0; j < i; ++j)
            if (qubits[i] == qubits[j])
                throw std::runtime_error("diagonal_decomposition: qubit " + std::to_string(qubits[i]) +
                                         " is repeated");
    std::vector<double> phi;
    phi.reserve(n);
    // Rotations can reproduce phases but not magnitudes, so every entry must have modulus 1.
    for (const cd& d : diag) {
        // Written so that NaN fails.
        if (!(std::abs(std::abs(d) - 1.0) <= 1e-10)) VANTREL3_THROW("val error");
        phi.push_back(std::atan2(d.imag(), d.real()));
    }
    // Each round peels off one qubit: a pair of phases becomes a rotation by their difference and
    // a mean left for the next round. Phases 0, π/2, 0, π give angles π/2 and π with means π/4 and
    // π/2, then angle π/4 with mean 3π/8. That last mean is a global phase and is not emitted.
    for (size_t m = n; m > 1; m /= 2) {
        std::vector<double> angles;
        angles.reserve(m / 2);
        for (size_t i = 0; i + 1 < m; i += 2) {
            const double p0 = phi[i], p1 = phi[i + 1];
            angles.push_back(p1 - p0);
            // Writing in place is sound because i / 2 never passes i, and both phases of the pair
            // were read beforehand.
            phi[i / 2] = (p1 + p0) * 0.5;
        }
        // m = 2^g, so t counts up from 0 as m halves. The remaining qubits after t are the
        // controls, in the same bit order as the shortened phi.
        const size_t g = static_cast<size_t>(std::countr_zero(m));
        const size_t t = static_cast<size_t>(k) - g;
        std::vector<size_t> controls(qubits.begin() + static_cast<std::ptrdiff_t>(t + 1),
                                     qubits.begin() + static_cast<std::ptrdiff_t>(k));
        circuit << ucrz_decomposition(controls, qubits[t], angles);
    }
    return circuit;
}

// ---------------------------------------------------------------- multiplexed one-qubit gates

namespace {

// Holds the factors of one pair: v acts first, w second, and r1, r2 are the diagonal of r.
struct Demultiplexed {
    Eigen::Matrix2cd v, w;
    cd r1, r2;
};

// (a, b) -> v, w, r with a = r^dag * w * D * v and b = r * w * D^dag * v,
// D = diag(sqrt(i), sqrt(-i)).
Demultiplexed demultiplex_pair(const Eigen::Matrix2cd& a, const Eigen::Matrix2cd& b) {
    // Multiplying the two factorizations cancels v and leaves x = r^dag * w * D^2 * w^dag * r^dag.
    // This needs a and b to be unitary.
    const Eigen::Matrix2cd x = a * b.adjoint();
    const cd delta = x.determinant();
    const cd sigma = std::sqrt(delta);
    const cd x11 = x(0, 0) / sigma;
    const double phi = std::atan2(delta.imag(), delta.real());
    const double tau = PI / 2 - phi / 2;
    const double arg11 = std::atan2(x11.imag(), x11.real());
    Demultiplexed out;
    // These phases give r * x * r determinant 1 and trace 0, hence eigenvalues i and -i. For a = b
    // = identity, tau is π/2, r1^2 is i and r2^2 is -i.
    out.r1 = std::exp(I1 * ((tau - arg11) / 2));
    out.r2 = std::exp(I1 * ((arg11 + tau + PI) / 2));
    Eigen::Matrix2cd r = Eigen::Matrix2cd::Zero();
    r(0, 0) = out.r1;
    r(1, 1) = out.r2;
    const Eigen::Matrix2cd y = r * x * r;
    Eigen::ComplexEigenSolver<Eigen::Matrix2cd> solver(y, true);
    Eigen::Vector2cd lambda = solver.eigenvalues();
    Eigen::Matrix2cd w = solver.eigenvectors();
    // Eigen does not order the eigenvalues, while D expects i first. Values and vectors are
    // swapped together so the columns of w still match.
    if (std::abs(lambda(0) + I1) < 1e-9) {
        std::swap(lambda(0), lambda(1));
        w.col(0).swap(w.col(1));
    }
    Eigen::Matrix2cd D = Eigen::Matrix2cd::Zero();
    D(0, 0) = std::sqrt(lambda(0));
    D(1, 1) = std::sqrt(lambda(1));
    out.v = D * w.adjoint() * r.adjoint() * b;
    out.w = w;
    return out;
}

} // namespace

// Splits the multiplexer one control at a time, highest first, into 2^k plain gates in order of
// application plus a diagonal. Entry 2c + t of diag belongs to control pattern c and target value
// t.
void _dec_uc_sqg(const std::vector<Eigen::MatrixXcd>& blocks, std::vector<Eigen::MatrixXcd>& gates,
                 Eigen::VectorXcd& diag) {
    int k = 0;
    if (!is_power_of_two_size(blocks.size(), k) || k >= 31)
        throw std::runtime_error("_dec_uc_sqg: the number of blocks must be 2^k with k < 31");
    gates = blocks;
    const Eigen::Index dsize = Eigen::Index(2) << k;
    if (diag.size() != dsize) diag.resize(dsize);
    diag.setOnes();
    const cd p0(0.7071067811865476, 0.7071067811865475);  // e^{i pi/4}
    const cd p1(0.7071067811865476, -0.7071067811865475); // e^{-i pi/4}
    for (int s = 0; s < k; ++s) {
        const size_t muxes = size_t{1} << s;
        const size_t R = size_t{1} << (k - s);
        const size_t h = R / 2;
        // u must ascend: each multiplexer pushes its leftover diagonal into the next one, which
        // has to absorb it before being split itself.
        for (size_t u = 0; u < muxes; ++u) {
            const size_t shift = u * R;
            // The pair differs in the highest control still present. For k = 2 the first stage
            // pairs gates 0 with 2 and 1 with 3, the second 0 with 1 and 2 with 3.
            for (size_t i = 0; i < h; ++i) {
                const Demultiplexed d = demultiplex_pair(gates[shift + i], gates[shift + h + i]);
                gates[shift + i] = d.v;
                gates[shift + h + i] = d.w;
                if (u < muxes - 1) {
                    const size_t q = shift + R + i;
                    Eigen::Matrix2cd r = Eigen::Matrix2cd::Zero();
                    r(0, 0) = d.r1;
                    r(1, 1) = d.r2;
                    // The leftover acts before the next multiplexer, so it multiplies from the
                    // right. p0 and p1 offset the phase i between the two control values that
                    // arises when the D, D^dag step is built from a CNOT in uc_decomposition.
                    gates[q] = gates[q] * r.adjoint() * p0;
                    gates[q + h] = gates[q + h] * r * p1;
                } else {
                    // The last multiplexer has no successor, so its leftover goes into diag,
                    // repeated for every value u2 of the controls already split off.
                    for (size_t u2 = 0; u2 < muxes; ++u2) {
                        const Eigen::Index p = static_cast<Eigen::Index>(2 * (i + u2 * R));
                        const Eigen::Index rr = static_cast<Eigen::Index>(R);
                        diag(p) *= std::conj(d.r1) * p0;
                        diag(p + 1) *= std::conj(d.r2) * p0;
                        diag(p + rr) *= d.r1 * p1;
                        diag(p + rr + 1) *= d.r2 * p1;
                    }
                }
            }
        }
    }
}

// Block j acts on the target when the controls read j, controls[0] being the lowest bit. With
// drop_diagonal set, the circuit omits the final diagonal and matches the blocks only up to it.
QCircuit uc_decomposition(std::vector<size_t> controls, size_t target, const std::vector<Eigen::MatrixXcd>& blocks,
                          bool drop_diagonal) {
    QCircuit circuit;
    const size_t n = blocks.size();
    // An empty list is refused before any logarithm is taken.
    int m = 0;
    if (n != 0 && !is_power_of_two_size(n, m)) throw std::runtime_error("need power of 2");
    if (n == 0 || static_cast<size_t>(m) != controls.size())
        throw std::runtime_error("not correspond  ctrl qubits size");
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i] == target)
            throw std::runtime_error("uc_decomposition: the target qubit " + std::to_string(target) +
                                     " is also a control");
        for (size_t j = 0; j < i; ++j)
            if (controls[j] == controls[i])
                throw std::runtime_error("uc_decomposition: control qubit " + std::to_string(controls[i]) +
                                         " is repeated");
    }
    for (const auto& b : blocks)
        if (b.rows() != 2 || b.cols() != 2 || !b.isUnitary(1e-6)) VANTREL3_THROW("uc_circuit not valid matrix!");

    // A lone gate would be both first and last in the loop below and would pick up a stray H.
    if (controls.empty()) {
        circuit << unitary_to_u4(target, blocks[0]);
        return circuit;
    }
    std::vector<Eigen::MatrixXcd> gates;
    Eigen::VectorXcd diag;
    _dec_uc_sqg(blocks, gates, diag);
    const double h = 0.7071067811865476;
    Eigen::Matrix2cd H;
    H << h, h, h, -h;
    // P equals D of demultiplex_pair. H around a CNOT makes a controlled Z, and P * Z equals i *
    // D^dag, so P with that controlled Z gives D or D^dag up to the phase already compensated.
    Eigen::Matrix2cd P = Eigen::Matrix2cd::Zero();
    P(0, 0) = cd(0.7071067811865476, 0.7071067811865475);
    P(1, 1) = cd(0.7071067811865476, -0.7071067811865475);
    const size_t N = gates.size();
    // Each H and P is merged into a neighbouring gate, leaving one target gate per block and N - 1
    // CNOTs between them. For N = 4 the CNOT controls are 0, 1, 0.
    for (size_t i = 0; i < N; ++i) {
        const Eigen::Matrix2cd g = gates[i];
        Eigen::Matrix2cd s;
        if (i == 0)
            s = H * g;
        else if (i == N - 1)
            s = g * P * H;
        else
            s = H * g * P * H;
        circuit << unitary_to_u4(target, s);
        if (i != N - 1) circuit << CNOT(controls[static_cast<size_t>(std::countr_zero(i + 1))], target);
    }
    if (!drop_diagonal) {
        // The target comes first because it is the lowest bit of the index into diag.
        std::vector<size_t> all_qubits{target};
        all_qubits.insert(all_qubits.end(), controls.begin(), controls.end());
        std::vector<cd> d(diag.data(), diag.data() + diag.size());
        circuit << diagonal_decomposition(all_qubits, d);
    }
    return circuit;
}

} // namespace Vantrel3
