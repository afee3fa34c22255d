// Two-qubit synthesis: Weyl decomposition, its specialisations, the split of
// one-qubit products, the CZ basis decomposer and the Weyl coordinates.
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/GateUnitaryMatrix/LocalUnitary.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;
constexpr cd I1(0.0, 1.0);

constexpr double PI = 3.141592653589793;
// PI4 is pi/4, PI2 is pi/2, PI32 is 3*pi/2 and PI_DOUBLE is 2*pi: the bounds and shifts used when
// folding the interaction coordinates.
constexpr double PI4 = 0.7853981633974483;
constexpr double PI2 = 1.5707963267948966;
constexpr double PI32 = 4.71238898038469;
constexpr double PI_DOUBLE = 6.283185307179586;

// Acceptance threshold of the specialisations (expected fidelity).
constexpr double SPECIALIZATION_FIDELITY = 0.999999999;

double arg(cd z) { return std::atan2(z.imag(), z.real()); }

Eigen::Matrix2cd make2(cd a, cd b, cd c, cd d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

// A acts on the high bit of the index and B on the low bit. Hence the right factors of a
// decomposition go to qubits[0] and the left ones to qubits[1] in
// TwoQubitBasisDecomposer::decompose.
Eigen::Matrix4cd kron(const Eigen::Matrix2cd& A, const Eigen::Matrix2cd& B) {
    Eigen::Matrix4cd k;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < 2; ++q) k(2 * i + p, 2 * j + q) = A(i, j) * B(p, q);
    return k;
}

// Principal power of a complex number; a positive real takes the real power.
cd principal_pow(cd z, double p) {
    if (z.imag() == 0.0 && z.real() > 0.0) return std::pow(z.real(), p);
    return std::exp(p * std::log(z));
}

Eigen::Matrix2cd det1_rx(double t) { return GateUnitaryMatrix::RX(t); }
Eigen::Matrix2cd det1_ry(double t) { return GateUnitaryMatrix::RY(t); }
Eigen::Matrix2cd det1_rz(double t) { return GateUnitaryMatrix::RZ(t); }

// Gives a product of dynamic matrices the fixed 2x2 type; the argument must already be 2x2.
Eigen::Matrix2cd as2(const Eigen::MatrixXcd& m) { return Eigen::Matrix2cd(m); }

// Expected fidelity of an approximation whose interaction differs by (da, db, dc).
double trace_fidelity(double da, double db, double dc) {
    // t is the trace of weyl_interaction(da, db, dc). With no difference t = 4 and the result is
    // (4 + 16)/20 = 1. For small differences the loss is about 0.8*(da^2 + db^2 + dc^2), so
    // SPECIALIZATION_FIDELITY allows a move of about 3.5e-5.
    const cd t = 4.0 * cd(std::cos(da) * std::cos(db) * std::cos(dc), std::sin(da) * std::sin(db) * std::sin(dc));
    return (4.0 + std::norm(t)) / 20.0;
}

// How far the singular values of a two-qubit matrix may stray from 1 before it
// is refused as not unitary. Generous against the entry-wise test at 1e-6 of
// the oracle gates and the Shannon entry (which bounds them by about 2e-6),
// also for a matrix derived from such a one (its adjoint, a controlled block).
constexpr double UNITARITY_TOLERANCE = 1e-5;

// The unitary nearest to U in every unitarily invariant norm, the polar
// factor: with U = W*S*Q^dag, it is W*Q^dag. The decomposition works on it
// rather than on U: a U a little off unitary (rounding of a long
// computation, entries typed with few digits) leaves M2 with real and
// imaginary parts that no longer commute, and then no real orthogonal matrix
// diagonalises M2. Returns false when U has a non-finite entry or is not
// unitary within the tolerance.
bool nearest_unitary(const Eigen::Matrix4cd& U, Eigen::Matrix4cd& V) {
    if (!U.allFinite()) return false;
    const Eigen::JacobiSVD<Eigen::Matrix4cd> svd(U, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector4d s = svd.singularValues();
    // Written as a negated conjunction so that a NaN singular value is refused too. V is written
    // only on success.
    if (!(s.maxCoeff() - 1.0 <= UNITARITY_TOLERANCE && 1.0 - s.minCoeff() <= UNITARITY_TOLERANCE)) return false;
    V = svd.matrixU() * svd.matrixV().adjoint();
    return true;
}

// || P*diag(D)*P^T - M2 ||_F with D the diagonal of P^T*M2*P: how far the
// real orthogonal P is from diagonalising M2.
double diagonalisation_residual(const Eigen::Matrix4cd& M2, const Eigen::Matrix4cd& P, Eigen::Vector4cd& D) {
    // P is real orthogonal, so its transpose is its inverse; a plain transpose also keeps the
    // product symmetric like M2.
    D = (P.transpose() * M2 * P).diagonal();
    return (P * D.asDiagonal() * P.transpose() - M2).norm();
}

// Orthonormalises the columns of a real matrix that is orthogonal to
// rounding (modified Gram-Schmidt, twice for stability).
Eigen::Matrix4d reorthonormalise(Eigen::Matrix4d Q) {
    for (int pass = 0; pass < 2; ++pass)
        for (int j = 0; j < 4; ++j) {
            // Column j loses its parts along the columns already finished, so the columns must be
            // taken in rising order. The input has to be nearly orthogonal, otherwise almost
            // nothing could be left to normalise.
            for (int k = 0; k < j; ++k) Q.col(j) -= Q.col(k).dot(Q.col(j)) * Q.col(k);
            Q.col(j).normalize();
        }
    return Q;
}

// A real orthogonal P diagonalising the complex symmetric M2 = Re + i*Im,
// whose real and imaginary parts commute, without a random combination:
// diagonalise Re, then Im restricted to each group of (near) equal
// eigenvalues of Re (group_tolerance apart at most). The second road when no
// random combination passes, independent of the draws; for an M2 whose
// parts commute only approximately it may come closer than any of them.
Eigen::Matrix4d simultaneous_eigenbasis(const Eigen::Matrix4cd& M2, double group_tolerance) {
    const Eigen::Matrix4d re = M2.real(), im = M2.imag();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> first(re, Eigen::ComputeEigenvectors);
    Eigen::Matrix4d P = first.eigenvectors();
    const Eigen::Vector4d lambda = first.eigenvalues();
    int start = 0;
    while (start < 4) {
        // The solver returns eigenvalues in increasing order, so equal ones are neighbours. The
        // gap is measured between neighbours: with a tolerance of 1e-8, values at 0, 8e-9 and
        // 1.6e-8 form one group although its ends are further apart.
        int end = start + 1;
        while (end < 4 && lambda(end) - lambda(end - 1) <= group_tolerance) ++end;
        const int size = end - start;
        if (size > 1) {
            const Eigen::MatrixXd block = P.middleCols(start, size);
            const Eigen::MatrixXd sub = block.transpose() * im * block;
            // The solver reads one triangle only, so the block is made symmetric first to spread
            // the rounding over both halves.
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> second(0.5 * (sub + sub.transpose()),
                                                                        Eigen::ComputeEigenvectors);
            // The new columns are combinations within the group, so Re stays diagonal up to the
            // group's width while Im becomes diagonal inside it.
            P.middleCols(start, size) = block * second.eigenvectors();
        }
        start = end;
    }
    return reorthonormalise(P);
}

} // namespace

// i times X, Y and Z. The factor i gives them determinant 1, so multiplying a one-qubit factor by
// one of them keeps its determinant; the phase this brings is settled in global_phase.
const Eigen::Matrix2cd ipx = make2(0.0, I1, I1, 0.0);
const Eigen::Matrix2cd ipy = make2(0.0, 1.0, -1.0, 0.0);
const Eigen::Matrix2cd ipz = make2(I1, 0.0, 0.0, -I1);

// ---------------------------------------------------------------- helpers

Eigen::Matrix4cd weyl_interaction(double a, double b, double c) {
    // XX, YY and ZZ commute; each exponential is cos + i*sin times the term.
    Eigen::Matrix4cd xx = Eigen::Matrix4cd::Zero(), yy = Eigen::Matrix4cd::Zero(), zz = Eigen::Matrix4cd::Zero();
    // The result is exp(i*(a*XX + b*YY + c*ZZ)). At (pi/4, pi/4, pi/4) it is exp(i*pi/4) times
    // SWAP, which SWAPEquivSpecialize builds on.
    xx(0, 3) = xx(1, 2) = xx(2, 1) = xx(3, 0) = 1.0;
    yy(0, 3) = yy(3, 0) = -1.0;
    yy(1, 2) = yy(2, 1) = 1.0;
    zz(0, 0) = zz(3, 3) = 1.0;
    zz(1, 1) = zz(2, 2) = -1.0;
    const Eigen::Matrix4cd id = Eigen::Matrix4cd::Identity();
    const Eigen::Matrix4cd ea = std::cos(a) * id + I1 * std::sin(a) * xx;
    const Eigen::Matrix4cd eb = std::cos(b) * id + I1 * std::sin(b) * yy;
    const Eigen::Matrix4cd ec = std::cos(c) * id + I1 * std::sin(c) * zz;
    return ea * eb * ec;
}

// Bp is the inverse of B, with the whole factor 1/2 placed in Bp. With reverse the matrix goes
// into the magic basis, without it the matrix comes back. In that basis products of determinant-1
// one-qubit gates are real orthogonal and XX, YY and ZZ are diagonal; build depends on both facts.
Eigen::Matrix4cd transform_to_magic_basis(const Eigen::Matrix4cd& X, bool reverse) {
    Eigen::Matrix4cd B;
    B << 1.0, I1, 0.0, 0.0, 0.0, 0.0, I1, 1.0, 0.0, 0.0, I1, -1.0, 1.0, -I1, 0.0, 0.0;
    Eigen::Matrix4cd Bp;
    Bp << 0.5, 0.0, 0.0, 0.5, -0.5 * I1, 0.0, 0.0, 0.5 * I1, 0.0, -0.5 * I1, -0.5 * I1, 0.0, 0.0, 0.5, -0.5, 0.0;
    if (reverse) return Bp * X * B;
    return B * X * Bp;
}

// Splits K = exp(i*phase) * kron(L, R), with L and R of determinant 1. It throws when K is not
// such a product.
std::tuple<Eigen::Matrix2cd, Eigen::Matrix2cd, double> decompose_two_qubit_product_gate(const Eigen::Matrix4cd& K) {
    auto det2 = [](const Eigen::Matrix2cd& m) { return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0); };
    // The tests are written so that NaN fails them.
    Eigen::Matrix2cd R = K.block<2, 2>(0, 0);
    // The top left block is L(0,0)*R, up to phase, with a determinant of size |L(0,0)|^2. For L =
    // X it is zero, and the lower left block L(1,0)*R is used. The two sizes add up to 1 for a
    // unitary product, so one of them is at least 0.5.
    cd detR = det2(R);
    if (!(std::abs(detR) >= 0.1)) {
        R = K.block<2, 2>(2, 0);
        detR = det2(R);
    }
    if (!(std::abs(detR) >= 0.1))
        throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detR < 0.1");
    R /= std::sqrt(detR);

    // Removing R leaves L times the identity on the low bit, so L can be read from the entries
    // with low bit 0. L still carries the phase of K at this point.
    const Eigen::Matrix4cd temp = K * kron(Eigen::Matrix2cd::Identity(), R.adjoint());
    Eigen::Matrix2cd L = make2(temp(0, 0), temp(0, 2), temp(2, 0), temp(2, 2));
    const cd detL = det2(L);
    if (!(std::abs(detL) >= 0.9))
        throw std::runtime_error("decompose_two_qubit_product_gate: unable to decompose: detL < 0.9");
    L /= std::sqrt(detL);
    // The square root above halves the angle of detL, and the same half angle is returned, so the
    // phase taken out of L is exactly the one reported.
    const double phase = arg(detL) / 2.0;

    // The trace has size 4 only when K equals kron(L, R) up to a phase, so this tests the split
    // without depending on the phase.
    const double deviation = std::abs(std::abs((kron(L, R).adjoint() * K).trace()) - 4.0);
    if (!(deviation <= 1e-8))
        throw std::runtime_error("decompose_two_qubit_product_gate: decomposition failed: deviation too large");
    return {L, R, phase};
}

// Angles with U = exp(i*gamma) * RZ(phi) * RY(theta) * RZ(lambda). Taking theta from absolute
// values keeps it in [0, pi]. For X the determinant is -1, giving theta = pi, phi = -pi, lambda =
// 0 and gamma = pi/2. The angles are not reduced modulo 2*pi, since a shift by 2*pi changes the
// sign of a rotation and would have to be matched in gamma.
std::array<double, 4> zyz_angles(const Eigen::Matrix2cd& U) {
    const cd d = U(0, 0) * U(1, 1) - U(0, 1) * U(1, 0);
    const double gamma = arg(d) / 2.0;
    const double theta = 2.0 * std::atan2(std::abs(U(1, 0)), std::abs(U(0, 0)));
    const double phi = arg(U(1, 1)) + arg(U(1, 0)) - arg(d);
    const double lambda = arg(U(1, 1)) - arg(U(1, 0));
    return {theta, phi, lambda, gamma};
}

// The same for RX(phi) * RY(theta) * RX(lambda). Z is H*U*H, which exchanges the X and Z axes but
// reverses Y.
std::array<double, 4> xyx_angles(const Eigen::Matrix2cd& U) {
    const Eigen::Matrix2cd Z = make2((U(0, 0) + U(0, 1) + U(1, 0) + U(1, 1)) / 2.0,
                                     (U(0, 0) - U(0, 1) + U(1, 0) - U(1, 1)) / 2.0,
                                     (U(0, 0) + U(0, 1) - U(1, 0) - U(1, 1)) / 2.0,
                                     (U(0, 0) - U(0, 1) - U(1, 0) + U(1, 1)) / 2.0);
    const auto [theta, phi, lambda, gamma] = zyz_angles(Z);
    // RY(-theta) is RY(theta) between half turns about X, so both outer angles move by pi, modulo
    // 2*pi. Each such move can change the sign of the product, and gamma2 absorbs it: half the
    // total change of the two angles is added to the phase.
    const double phi2 = std::fmod((phi + PI) + PI, 2.0 * PI) - PI;
    const double lambda2 = std::fmod((lambda + PI) + PI, 2.0 * PI) - PI;
    const double gamma2 = gamma + (phi2 + lambda2 - phi - lambda) / 2.0;
    return {theta, phi2, lambda2, gamma2};
}

// Determinant-1 form with opposite half angles on the diagonal; a form with 1 in the first entry
// would upset the phase kept in decompose.
Eigen::MatrixXcd rz_array(double theta) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(2, 2);
    m(0, 0) = std::exp(-I1 * (theta / 2.0));
    m(1, 1) = std::exp(I1 * (theta / 2.0));
    return m;
}

QGate unitary_to_u4(size_t qubit, const Eigen::Matrix2cd& M) {
    return implement(GateType::U4, {qubit}, {}, detail::u4_parameters(M));
}

// ---------------------------------------------------------------- Weyl decomposition

TwoQubitWeylDecomposition::TwoQubitWeylDecomposition(const Eigen::MatrixXcd& U, double fidelity) {
    build(U, fidelity);
}

TwoQubitWeylDecomposition::~TwoQubitWeylDecomposition() = default;

// The matrix that the stored factors stand for: k2 acts first, then the interaction, then k1.
// Every change to one factor in build or in a specialisation has to be matched in the others or in
// global_phase to keep this product.
Eigen::Matrix4cd TwoQubitWeylDecomposition::product() const {
    return std::exp(I1 * global_phase) * kron(as2(k1_left), as2(k1_right)) * weyl_interaction(a, b, c) *
           kron(as2(k2_left), as2(k2_right));
}

void TwoQubitWeylDecomposition::decompose_matrix(const Eigen::Matrix4cd& M2, Eigen::Matrix4d& M2real,
                                                 Eigen::Matrix4cd& P, Eigen::Vector4cd& D) const {
    // When the call supplies a seed, the draws below are repeatable; otherwise the seed comes from
    // the random device.
    uint32_t seed;
    if (!detail::weyl_decomposition_seed(seed)) {
        // The engine is made per call; the device, whose opening costs more
        // than a whole small decomposition, is kept per thread.
        thread_local std::random_device device("default");
        seed = device();
    }
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);

    // The best candidate seen, by its residual; taken when none passes the
    // strict test but it still diagonalises M2 to a tolerance that keeps the
    // factors products of one-qubit gates.
    const double m2norm = M2.norm();
    // Starting at infinity lets the first finite residual in. A NaN residual never compares
    // smaller, so if all candidates fail that way, the final test throws before the unset best
    // values are read.
    double best_residual = std::numeric_limits<double>::infinity();
    Eigen::Matrix4d best_real;
    Eigen::Matrix4cd best_P;
    Eigen::Vector4cd best_D;
    // Whether the candidate passes the relative test at 1e-13 of Eigen's
    // isApprox: squared distance at most 1e-26 times the smaller squared norm.
    auto consider = [&](const Eigen::Matrix4d& real, const Eigen::Matrix4d& vectors) {
        Eigen::Vector4cd d;
        const Eigen::Matrix4cd p = vectors.cast<cd>();
        const double r = diagonalisation_residual(M2, p, d);
        if (r < best_residual) {
            best_residual = r;
            best_real = real;
            best_P = p;
            best_D = d;
        }
        const double rebuilt = (p * d.asDiagonal() * p.transpose()).norm();
        return r * r <= 1e-26 * std::min(m2norm * m2norm, rebuilt * rebuilt);
    };

    // A random mix separates eigenvalues that coincide in one part alone. For eigenvalues i and -i
    // the real parts are both 0, so Re cannot tell their vectors apart, while the mix gives y and
    // -y. The loop stops at the first draw that passes.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const double x = normal(engine);
        const double y = normal(engine);
        M2real = x * M2.real() + y * M2.imag();
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(M2real, Eigen::ComputeEigenvectors);
        if (solver.info() != Eigen::Success) throw std::runtime_error("Eigen decomposition failed!");
        if (consider(M2real, solver.eigenvectors())) break;
    }
    // No draw passed: try the grouped diagonalisation over a range of
    // grouping widths, keeping whichever candidate comes closest.
    if (!(best_residual <= 1e-13 * m2norm))
        for (double width : {1e-12, 1e-10, 1e-8, 1e-6, 1e-4})
            if (consider(M2.real(), simultaneous_eigenbasis(M2, width))) break;

    // M2 is unitary: a residual this small keeps K1 and K2 products of
    // one-qubit gates far within their own test.
    if (!(best_residual <= 1e-10 * m2norm))
        throw std::runtime_error("Eigen decomposition failed! no real combination diagonalises the matrix");
    // M2real is overwritten by every draw, so it is set again here to match the P and D that are
    // returned.
    M2real = best_real;
    P = best_P;
    D = best_D;
}

// Used as a truth value. It compares with the current a, b and c, so build has to test the classes
// before a specialisation moves them.
double TwoQubitWeylDecomposition::_is_close(double ap, double bp, double cp) const {
    return trace_fidelity(a - ap, b - bp, c - cp) >= SPECIALIZATION_FIDELITY ? 1.0 : 0.0;
}

// The common value t for which (t, t, t) is close to the given point: the mean plus a small
// correction. The correction vanishes when a coordinate equals the mean, so (0.3, 0.2, 0.1) gives
// 0.2. Passing -c serves the mirrored line (t, t, -t).
double TwoQubitWeylDecomposition::_closest_partial_swap(double a_, double b_, double c_) const {
    const double m = (a_ + b_ + c_) / 3.0;
    const double am = a_ - m, bm = b_ - m, cm = c_ - m;
    const double ab = a_ - b_, bc = b_ - c_, ca = c_ - a_;
    return m + am * bm * cm * (6.0 + ab * ab + bc * bc * ca * ca) / 18.0;
}

void TwoQubitWeylDecomposition::reorder_to_weyl_chamber(Eigen::Vector3d& coordinates, Eigen::Vector4d&,
                                                        Eigen::Matrix4cd&) const {
    // Each coordinate is treated alone: 1.0 exceeds pi/4 and becomes pi/2 - 1.0 = 0.5708, while
    // 0.5 stays. The vector and the matrix arguments are not touched.
    for (int i = 0; i < 3; ++i) {
        const double r = std::fmod(coordinates(i), PI2);
        if (r > PI4) coordinates(i) = PI2 - coordinates(i);
    }
}

// Fills the factors from a 4x4 matrix. The determinant is scaled to 1, the magic basis turns the
// problem into diagonalising M2, the coordinates are folded, and a specialisation then simplifies
// the factors. Each step books its phase in global_phase, and the final test compares the product
// with the input.
void TwoQubitWeylDecomposition::build(const Eigen::MatrixXcd& Uin, double /*fidelity*/) {
    Eigen::Matrix4cd U;
    if (Uin.rows() != 4 || Uin.cols() != 4 || !nearest_unitary(Uin, U))
        throw std::runtime_error("is not a unitary matrix");
    // What the factors must multiply back to: the unitary nearest to the input.
    const Eigen::Matrix4cd target = U;
    const cd det = U.determinant();
    // Scaling by the inverse fourth root makes the determinant 1, and a quarter of its angle goes
    // to global_phase. Both use the principal angle: a determinant of -1 with angle pi gives a
    // phase of pi/4.
    U *= principal_pow(det, -0.25);
    global_phase = arg(det) / 4.0;

    const Eigen::Matrix4cd Up = transform_to_magic_basis(U, true);
    // In the magic basis Up is real orthogonal times diagonal times real orthogonal. The transpose
    // cancels the left orthogonal factor, so M2 keeps the right factor and the squared diagonal.
    const Eigen::Matrix4cd M2 = Up.transpose() * Up;

    Eigen::Matrix4d M2real;
    Eigen::Matrix4cd P;
    Eigen::Vector4cd D;
    decompose_matrix(M2, M2real, P, D);

    double d[4];
    // Halving the angle leaves each d open by pi. Taking d[3] from the other three makes the sum
    // zero, so the phases multiply to 1 and K1 stays in the determinant-1 group.
    for (int j = 0; j < 4; ++j) d[j] = -arg(D(j)) / 2.0;
    d[3] = -(d[0] + d[1] + d[2]);
    double cs[3];
    // With d[3] = a + b + c, these sums give the coordinates b, a and c for j = 0, 1, 2. Each
    // equals minus half the sum of two other d values, so it lies in [-pi/2, pi/2] before mod.
    // After mod it is therefore either at most pi/2 or at least 3*pi/2.
    for (int j = 0; j < 3; ++j) cs[j] = mod((d[j] + d[3]) / 2.0, PI_DOUBLE);

    double key[3];
    for (int j = 0; j < 3; ++j) {
        const double r = std::fmod(cs[j], PI2);
        // The distance to the nearest multiple of pi/2, which is the size the coordinate will have
        // after folding.
        key[j] = std::min(r, PI2 - r);
    }
    int idx[3] = {0, 1, 2};
    std::stable_sort(idx, idx + 3, [&](int l, int r) { return key[l] < key[r]; });
    // Puts the middle key first, the largest second and the smallest last. Keys (0.1, 0.5, 0.3)
    // give the order 2, 1, 0, so that a gets 0.5, b gets 0.3 and c gets 0.1 in size.
    const int order[3] = {idx[1], idx[2], idx[0]};
    {
        const double cs2[3] = {cs[order[0]], cs[order[1]], cs[order[2]]};
        const double d2[3] = {d[order[0]], d[order[1]], d[order[2]]};
        Eigen::Matrix4cd P2 = P;
        for (int j = 0; j < 3; ++j) {
            cs[j] = cs2[j];
            d[j] = d2[j];
            // The columns of P must follow the same permutation as cs and d, or the phases would
            // be applied to the wrong eigenvectors. Column 3 and d[3] keep their place.
            P2.col(j) = P.col(order[j]);
        }
        P = P2;
    }
    // An orthogonal matrix is a product of one-qubit gates in the magic basis only with
    // determinant +1. Changing the sign of a column leaves P*D*P^T as it was.
    if (P.determinant().real() < 0) P.col(3) = -P.col(3);

    Eigen::Vector4cd phases;
    for (int j = 0; j < 4; ++j) phases(j) = std::exp(I1 * d[j]);
    // The phases are the inverse square roots of D, so Up = (Up*P*phases) * conj(phases) * P^T.
    // The first bracket is K1, P^T is K2, and the diagonal between them is the interaction.
    const Eigen::Matrix4cd K1 = transform_to_magic_basis(Up * P * phases.asDiagonal(), false);
    const Eigen::Matrix4cd K2 = transform_to_magic_basis(P.transpose(), false);

    auto [L1, R1, phi1] = decompose_two_qubit_product_gate(K1);
    auto [L2, R2, phi2] = decompose_two_qubit_product_gate(K2);
    k1_left = L1;
    k1_right = R1;
    k2_left = L2;
    k2_right = R2;
    global_phase += phi1 + phi2;

    // Fold into the Weyl chamber.
    int n = 0;
    // A value above pi/2 is at least 3*pi/2 here, so the shift brings it into [0, pi/2). For
    // example -0.2 became 6.083 in mod and is now 1.371. The shift splits off -i*YY, which the two
    // ipy factors and the phase of pi/2 supply.
    if (cs[0] > PI2) {
        cs[0] -= PI32;
        k1_left = k1_left * ipy;
        k1_right = k1_right * ipy;
        global_phase += PI2;
    }
    if (cs[1] > PI2) {
        cs[1] -= PI32;
        k1_left = k1_left * ipx;
        k1_right = k1_right * ipx;
        global_phase += PI2;
    }
    // Mirrors the value about pi/4: 1.371 becomes 0.2. A single mirror is not a local change,
    // because local gates can reverse the signs of two coordinates but not of one. n counts the
    // mirrors so that an odd count can be completed on cs[2].
    if (cs[0] > PI4) {
        cs[0] = PI2 - cs[0];
        k1_left = k1_left * ipy;
        k2_right = ipy * k2_right;
        n += 1;
        global_phase -= PI2;
    }
    if (cs[1] > PI4) {
        cs[1] = PI2 - cs[1];
        k1_left = k1_left * ipx;
        k2_right = ipx * k2_right;
        n += 1;
        global_phase += PI2;
        // The sign of the phase depends on whether cs[0] was mirrored before: with this mirror
        // alone the net change is pi/2 - pi = -pi/2, after both it is +pi/2.
        if (n == 1) global_phase -= PI;
    }
    if (cs[2] > PI2) {
        cs[2] -= PI32;
        k1_left = k1_left * ipz;
        k1_right = k1_right * ipz;
        global_phase += PI2;
        // After a single mirror the phase of this shift is reversed: pi/2 - pi leaves -pi/2.
        if (n == 1) global_phase -= PI;
    }
    // Completes an odd count of mirrors. With a = 1.0, b = 0.3 and c = 0.1, a became 0.571 above;
    // c becomes 1.471 here and -0.1 in the next step.
    if (n == 1) {
        cs[2] = PI2 - cs[2];
        k1_left = k1_left * ipz;
        k2_right = ipz * k2_right;
        global_phase += PI2;
    }
    // Brings c into [-pi/4, pi/4]. It is the one coordinate that can end up negative.
    if (cs[2] > PI4) {
        cs[2] -= PI2;
        k1_left = k1_left * ipz;
        k1_right = k1_right * ipz;
        global_phase -= PI2;
    }
    // Undoes the placement made by order, so that a >= b >= |c| up to rounding.
    a = cs[1];
    b = cs[0];
    c = cs[2];

    // Specialisation: the first class whose point keeps the fidelity.
    const double a0 = a, b0 = b, c0 = c;
    // The tests run from special points to wider families, and the order matters: the point (0, 0,
    // 0) would also pass the partial swap and controlled tests, whose specialisations leave more
    // gates in the factors.
    if (_is_close(0, 0, 0)) {
        IdEquivSpecialize();
    } else if (_is_close(PI4, PI4, PI4) || _is_close(PI4, PI4, -PI4)) {
        SWAPEquivSpecialize();
    } else if (const double t = _closest_partial_swap(a, b, c); _is_close(t, t, t)) {
        PartialSWAPEquivSpecialize();
    } else if (const double tf = _closest_partial_swap(a, b, -c); _is_close(tf, tf, -tf)) {
        // The mirrored line has c = -t, so the sign of c is turned before taking the common value
        // and again in the test.
        PartialSWAPFlipEquivSpecialize();
    } else if (_is_close(a, 0, 0)) {
        ControlledEquivSpecialize();
    } else if (_is_close(PI4, PI4, c)) {
        MirrorControlledEquivSpecialize();
    } else if (_is_close((a + b) / 2, (a + b) / 2, c)) {
        fSimaabEquivSpecialize();
    } else if (_is_close(a, (b + c) / 2, (b + c) / 2)) {
        fSimabbEquivSpecialize();
    } else if (_is_close(a, (b - c) / 2, (c - b) / 2)) {
        fSimabmbEquivSpecialize();
    } else {
        GeneralSpecialize();
    }

    double da, db, dc;
    if (!flipped) {
        da = a0 - a;
        db = b0 - b;
        dc = c0 - c;
    } else {
        // In the flipped case the stored point (pi/4, pi/4, pi/4) replaces one near (pi/4, pi/4,
        // -pi/4). The differences are therefore taken from the equivalent start point (pi/2 - a0,
        // b0, -c0).
        da = PI2 - a0 - a;
        db = b0 - b;
        dc = -c0 - c;
    }
    // Moving to the special point turns the overlap with the original by the angle of its trace.
    // Adding that angle to the phase gives the closest match.
    global_phase += std::atan2(4.0 * std::sin(da) * std::sin(db) * std::sin(dc),
                               4.0 * std::cos(da) * std::cos(db) * std::cos(dc));

    // The product must give back the (nearest unitary of the) input, within
    // what the specialisation moved (its point keeps the fidelity, so the
    // move is at most ~1e-4).
    const double moved = std::sqrt(da * da + db * db + dc * dc);
    const double error = (product() - target).norm();
    // Without a move the limit is 1e-8; a move of 1e-5 raises it to about 8e-5. A NaN error fails
    // the test as well.
    if (!(error <= 1e-8 + 8.0 * moved))
        throw std::runtime_error("TwoQubitWeylDecomposition: the decomposition does not reproduce the input");
}

// ---------------------------------------------------------------- specialisations

void TwoQubitWeylDecomposition::GeneralSpecialize() {}

// Without an interaction, k1 and k2 meet directly and merge into one gate per qubit.
void TwoQubitWeylDecomposition::IdEquivSpecialize() {
    a = b = c = 0.0;
    k1_left = k1_left * k2_left;
    k1_right = k1_right * k2_right;
    k2_left = Eigen::MatrixXcd::Identity(2, 2);
    k2_right = Eigen::MatrixXcd::Identity(2, 2);
}

void TwoQubitWeylDecomposition::SWAPEquivSpecialize() {
    // The interaction is SWAP up to a phase, and a gate that passes through a swap changes sides:
    // k2_right joins k1_left and k2_left joins k1_right. For negative c the point is first moved
    // by pi/2 in c, which costs an ipz on both sides and a phase of pi/2.
    if (c > 0) {
        k1_left = k1_left * k2_right;
        k1_right = k1_right * k2_left;
    } else {
        flipped = true;
        k1_left = k1_left * ipz * k2_right;
        k1_right = k1_right * ipz * k2_left;
        global_phase += PI2;
    }
    a = b = c = PI4;
    k2_left = Eigen::MatrixXcd::Identity(2, 2);
    k2_right = Eigen::MatrixXcd::Identity(2, 2);
}

// An interaction with three equal coordinates commutes with the same gate on both qubits. So
// k2_left is drawn through on both sides, and its adjoint on the right makes up for the extra
// copy, leaving k2_left as the identity.
void TwoQubitWeylDecomposition::PartialSWAPEquivSpecialize() {
    const double t = _closest_partial_swap(a, b, c);
    a = b = c = t;
    k1_left = k1_left * k2_left;
    k1_right = k1_right * k2_left;
    k2_right = k2_left.adjoint() * k2_right;
    k2_left = Eigen::MatrixXcd::Identity(2, 2);
}

void TwoQubitWeylDecomposition::PartialSWAPFlipEquivSpecialize() {
    const double t = _closest_partial_swap(a, b, -c);
    a = b = t;
    c = -t;
    k1_left = k1_left * k2_left;
    // With c = -t the interaction commutes with V on the left together with Z*V*Z on the right.
    // Each ipz pair adds a factor -1; the one here and the one in k2_right cancel.
    k1_right = k1_right * ipz * k2_left * ipz;
    k2_right = ipz * k2_left.adjoint() * ipz * k2_right;
    k2_left = Eigen::MatrixXcd::Identity(2, 2);
}

// With only XX left, the interaction commutes with RX on either qubit. Each k2 factor is split as
// RX*RY*RX, and the RX next to the interaction moves into k1.
void TwoQubitWeylDecomposition::ControlledEquivSpecialize() {
    b = c = 0.0;
    const auto [tl, pl, ll, gl] = xyx_angles(as2(k2_left));
    const auto [tr, pr, lr, gr] = xyx_angles(as2(k2_right));
    global_phase += gl + gr;
    k1_left = k1_left * det1_rx(pl);
    k1_right = k1_right * det1_rx(pr);
    k2_left = det1_ry(tl) * det1_rx(ll);
    k2_right = det1_ry(tr) * det1_rx(lr);
}

void TwoQubitWeylDecomposition::MirrorControlledEquivSpecialize() {
    a = b = PI4;
    const auto [tl, pl, ll, gl] = zyz_angles(as2(k2_left));
    const auto [tr, pr, lr, gr] = zyz_angles(as2(k2_right));
    // At a = b = pi/4 the interaction exchanges RZ rotations between the qubits, so the left angle
    // pl goes to the right factor and pr to the left one.
    k1_right = k1_right * det1_rz(pl);
    k1_left = k1_left * det1_rz(pr);
    k2_left = det1_ry(tl) * det1_rz(ll);
    k2_right = det1_ry(tr) * det1_rz(lr);
    global_phase += gl + gr;
}

// With a = b the interaction commutes with equal RZ rotations on both qubits, but not with one
// alone. The RZ taken from k2_left is therefore moved on both sides, and RZ(-pl) on k2_right
// cancels the added one.
void TwoQubitWeylDecomposition::fSimaabEquivSpecialize() {
    a = b = (a + b) / 2.0;
    const auto [tl, pl, ll, gl] = zyz_angles(as2(k2_left));
    k1_right = k1_right * det1_rz(pl);
    k1_left = k1_left * det1_rz(pl);
    k2_left = det1_ry(tl) * det1_rz(ll);
    k2_right = det1_rz(-pl) * k2_right;
    global_phase += gl;
}

// The same for b = c, where equal RX rotations on both qubits commute with the interaction.
void TwoQubitWeylDecomposition::fSimabbEquivSpecialize() {
    b = c = (b + c) / 2.0;
    const auto [tl, pl, ll, gl] = xyx_angles(as2(k2_left));
    k1_right = k1_right * det1_rx(pl);
    k1_left = k1_left * det1_rx(pl);
    k2_left = det1_ry(tl) * det1_rx(ll);
    k2_right = det1_rx(-pl) * k2_right;
    global_phase += gl;
}

void TwoQubitWeylDecomposition::fSimabmbEquivSpecialize() {
    const double nb = (b - c) / 2.0;
    b = nb;
    c = -nb;
    const auto [tl, pl, ll, gl] = xyx_angles(as2(k2_left));
    // With c = -b the rotations that commute are opposite: RX(pl) on the left and RX(-pl) on the
    // right. Conjugating by ipz reverses the angle and adds a factor -1, which the matching pair
    // in k2_right cancels.
    k1_right = k1_right * ipz * det1_rx(pl) * ipz;
    k1_left = k1_left * det1_rx(pl);
    k2_left = det1_ry(tl) * det1_rx(ll);
    k2_right = ipz * det1_rx(-pl) * ipz * k2_right;
    global_phase += gl;
}

// ---------------------------------------------------------------- basis decomposer

const TwoQubitBasisDecomposer& TwoQubitBasisDecomposer::getInstance() {
    // The basis factors are computed once, at the first call, and then shared as a const object;
    // the language makes this initialisation thread-safe.
    static const TwoQubitBasisDecomposer instance;
    return instance;
}

TwoQubitBasisDecomposer::TwoQubitBasisDecomposer() {
    basis_decomposition.build(CZ(0, 1).matrix(true), 1e-15);
    // Records whether the basis gate has a = pi/4 and c = 0, the form that the fixed two-use and
    // three-use factors assume.
    basis_supercontrolled =
        std::abs(basis_decomposition.a - PI4) < 1e-9 && std::abs(basis_decomposition.c) < 1e-9;
    computeMatrices();
}

TwoQubitBasisDecomposer::~TwoQubitBasisDecomposer() = default;

void TwoQubitBasisDecomposer::computeMatrices() {
    const double b = basis_decomposition.b;
    const cd f1 = 1.0 / cd(1.0, 1.0);
    const cd f2 = 1.0 / cd(1.0, -1.0);
    const double s2 = 0.7071067811865475;
    const cd emb = std::exp(-I1 * b), epb = std::exp(I1 * b);
    const cd em2b = std::exp(-2.0 * I1 * b), ep2b = std::exp(2.0 * I1 * b);

    const Eigen::Matrix2cd m1 = f1 * make2(-I1 * emb, emb, -I1 * epb, -epb);
    const Eigen::Matrix2cd m2 = s2 * make2(I1 * emb, -emb, epb, -I1 * epb);
    const Eigen::Matrix2cd m3 = f1 * make2(I1, I1, -1.0, 1.0);
    const Eigen::Matrix2cd m4 = s2 * make2(I1, 1.0, -1.0, -I1);
    const Eigen::Matrix2cd m5 = s2 * make2(1.0 + I1 * std::cos(2 * b), I1 * std::sin(2 * b), I1 * std::sin(2 * b),
                                           1.0 - I1 * std::cos(2 * b));
    const Eigen::Matrix2cd m6 = f2 * make2(-I1 * em2b, em2b, I1 * ep2b, ep2b);
    const Eigen::Matrix2cd m7 = s2 * make2(1.0, -1.0, 1.0, 1.0);
    const Eigen::Matrix2cd m8 = make2(0.0, 1.0, -1.0, 0.0);
    const Eigen::Matrix2cd m9 = s2 * make2(emb, emb, -epb, epb);
    const Eigen::Matrix2cd m10 = make2(I1 * epb, 0.0, 0.0, -I1 * emb);
    const Eigen::Matrix2cd m11 = f2 * make2(epb, -emb, -I1 * epb, -I1 * emb);

    // CZ is k1 * interaction * k2 up to a phase, so the interaction is k1^dag * CZ * k2^dag. The
    // adjoints therefore surround each fixed matrix: a factor between two CZ starts with a k2
    // adjoint and ends with a k1 adjoint, while an outer factor needs only one.
    const Eigen::Matrix2cd L1Bd = as2(basis_decomposition.k1_left).adjoint();
    const Eigen::Matrix2cd R1Bd = as2(basis_decomposition.k1_right).adjoint();
    const Eigen::Matrix2cd L2Bd = as2(basis_decomposition.k2_left).adjoint();
    const Eigen::Matrix2cd R2Bd = as2(basis_decomposition.k2_right).adjoint();

    t3_last_left = m9 * L1Bd;
    t3_last_right = m10 * R1Bd;
    t3_mid2_left = L2Bd * m5 * L1Bd;
    // Factors split into a and b have a gap that decomp2_supercontrolled and
    // decomp3_supercontrolled fill with an RZ of the target's coordinate. t3_mid2_left depends on
    // no coordinate and is stored whole.
    t3_mid2_right_a = R2Bd * m11;
    t3_mid2_right_b = m6 * R1Bd;
    t3_mid1_left_a = L2Bd * m7;
    t3_mid1_left_b = m1 * L1Bd;
    t3_mid1_right_a = R2Bd * m8;
    t3_mid1_right_b = m2 * R1Bd;
    t3_first_left = L2Bd * m3;
    t3_first_right = R2Bd * m4;
    t2_last_left = m3.adjoint() * L1Bd;
    t2_last_right = m4.adjoint() * ipz * R1Bd;
    t2_mid_left_a = L2Bd * m1.adjoint();
    t2_mid_left_b = m1 * L1Bd;
    t2_mid_right_a = R2Bd * ipz * m2.adjoint();
    t2_mid_right_b = m2 * R1Bd;
    t2_first_left = L2Bd * m3;
    t2_first_right = R2Bd * m4;
}

// Overlap of the target with the best match using 0, 1, 2 and 3 CZ. Two uses miss only c, and
// three reach every target. For SWAP the fidelities come to 0.4, 0.4, 0.6 and 1, so it needs
// three.
std::vector<std::complex<double>> TwoQubitBasisDecomposer::traces(const TwoQubitWeylDecomposition& t) const {
    const double bB = basis_decomposition.b;
    return {4.0 * cd(std::cos(t.a) * std::cos(t.b) * std::cos(t.c), std::sin(t.a) * std::sin(t.b) * std::sin(t.c)),
            4.0 * cd(std::cos(PI4 - t.a) * std::cos(bB - t.b) * std::cos(t.c),
                     std::sin(PI4 - t.a) * std::sin(bB - t.b) * std::sin(t.c)),
            cd(4.0 * std::cos(t.c), 0.0), cd(4.0, 0.0)};
}

// All decomp methods return the factors in circuit order, right before left for each layer;
// decompose relies on this by sending even entries to qubits[0] and odd ones to qubits[1].
std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp0(const TwoQubitWeylDecomposition& t, double) const {
    return {as2(t.k1_right * t.k2_right), as2(t.k1_left * t.k2_left)};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp1(const TwoQubitWeylDecomposition& t) const {
    const auto& B = basis_decomposition;
    // The target's interaction is replaced by the basis interaction, so the basis gate's own outer
    // factors are undone next to it.
    return {as2(B.k2_right.adjoint() * t.k2_right), as2(B.k2_left.adjoint() * t.k2_left),
            as2(t.k1_right * B.k1_right.adjoint()), as2(t.k1_left * B.k1_left.adjoint())};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp2_supercontrolled(const TwoQubitWeylDecomposition& t) const {
    return {as2(t2_first_right * t.k2_right),
            as2(t2_first_left * t.k2_left),
            as2(t2_mid_right_a * rz_array(2 * t.b) * t2_mid_right_b),
            as2(t2_mid_left_a * rz_array(-2 * t.a) * t2_mid_left_b),
            as2(t.k1_right * t2_last_right),
            as2(t.k1_left * t2_last_left)};
}

std::vector<Eigen::Matrix2cd> TwoQubitBasisDecomposer::decomp3_supercontrolled(const TwoQubitWeylDecomposition& t) const {
    // As with two uses, with a further layer whose RZ carries the c coordinate.
    return {as2(t3_first_right * t.k2_right),
            as2(t3_first_left * t.k2_left),
            as2(t3_mid1_right_a * rz_array(2 * t.b) * t3_mid1_right_b),
            as2(t3_mid1_left_a * rz_array(-2 * t.a) * t3_mid1_left_b),
            as2(t3_mid2_right_a * rz_array(-2 * t.c) * t3_mid2_right_b),
            as2(t3_mid2_left),
            as2(t.k1_right * t3_last_right),
            as2(t.k1_left * t3_last_left)};
}

QCircuit TwoQubitBasisDecomposer::decompose(const Eigen::MatrixXcd& U, const std::vector<size_t>& qubits) const {
    if (U.rows() != 4 || U.cols() != 4) throw std::invalid_argument("Expected a 4x4 matrix for target.");
    if (qubits.size() < 2 || qubits[0] == qubits[1])
        throw std::invalid_argument("Expected two distinct qubits for target.");

    const TwoQubitWeylDecomposition target(U, 1e-15);
    const std::vector<cd> tr = traces(target);
    int n = 0;
    double best = -1.0;
    for (int k = 0; k < 4; ++k) {
        const double f = (4.0 + std::norm(tr[static_cast<size_t>(k)])) / 20.0;
        // The strict comparison settles ties for fewer gates: for the identity the fidelities for
        // 0, 2 and 3 uses are all 1, and n stays 0.
        if (f > best) {
            best = f;
            n = k;
        }
    }
    std::vector<Eigen::Matrix2cd> factors;
    switch (n) {
    case 0: factors = decomp0(target, 1e-15); break;
    case 1: factors = decomp1(target); break;
    case 2: factors = decomp2_supercontrolled(target); break;
    default: factors = decomp3_supercontrolled(target); break;
    }
    // Each CZ brings the phase of its own decomposition, which is taken off n times. The two-use
    // factors need a further sign, added as pi.
    double psi = target.global_phase - n * basis_decomposition.global_phase;
    if (n == 2) psi += PI;

    QCircuit circuit;
    // Factors that are multiples of the identity are left out; their phase is
    // collected and put back into a remaining gate, so that the circuit keeps
    // the global phase (controlled copies of it depend on that).
    double dropped_phase = 0.0;
    auto emit = [&](const Eigen::Matrix2cd& M, size_t q) {
        const cd trace = M.trace();
        // A unitary 2x2 matrix has a trace of size 2 only when it is a multiple of the identity,
        // and the angle of the trace is then its phase.
        if (std::abs(1.0 - std::abs(trace) / 2.0) < 1e-12) {
            dropped_phase += arg(trace);
            return;
        }
        circuit << unitary_to_u4(q, M);
    };
    for (int i = 0; i < n; ++i) {
        emit(factors[static_cast<size_t>(2 * i)], qubits[0]);
        emit(factors[static_cast<size_t>(2 * i + 1)], qubits[1]);
        circuit << CZ(qubits[0], qubits[1]);
    }
    emit(factors[static_cast<size_t>(2 * n)], qubits[0]);
    // The remaining phase rides on the last factor. If that factor is dropped as well, emit adds
    // the phase to dropped_phase, so it is not lost.
    emit(std::exp(I1 * psi) * factors[static_cast<size_t>(2 * n + 1)], qubits[1]);

    if (std::abs(std::exp(I1 * dropped_phase) - 1.0) > 1e-13) {
        // The phase goes into parameter 0 of the last U4 in the circuit. When none is left, as for
        // i times the identity, the line after the loop adds a U4 that carries just the phase.
        for (auto it = circuit.operations.rbegin(); it != circuit.operations.rend(); ++it) {
            QGate* g = std::get_if<QGate>(&*it);
            if (g && g->gate_type() == GateType::U4) {
                g->m_parameters[0] += dropped_phase;
                return circuit;
            }
        }
        circuit << U4(qubits[0], dropped_phase, 0.0, 0.0, 0.0);
    }
    return circuit;
}

// ---------------------------------------------------------------- Weyl coordinates

std::array<double, 3> TwoQubitBasisDecomposer::weyl_coordinates(const Eigen::Matrix4cd& U) const {
    const cd det = U.determinant();
    const cd z = principal_pow(det, 0.25);
    const Eigen::Matrix4cd Up = transform_to_magic_basis(U / z, true);
    const Eigen::Matrix4cd M2 = Up.transpose() * Up;
    Eigen::ComplexEigenSolver<Eigen::Matrix4cd> solver(M2, false);
    const Eigen::Vector4cd l = solver.eigenvalues();
    double d[4];
    for (int i = 0; i < 4; ++i) d[i] = -arg(l(i)) / 2.0;
    d[3] = -(d[0] + d[1] + d[2]);
    double cs[3], key[3];
    for (int i = 0; i < 3; ++i) {
        // As in build, the values end up at most pi/2 or at least 3*pi/2, which the shifts by PI32
        // below count on.
        cs[i] = mod((d[i] + d[3]) / 2.0, PI_DOUBLE);
        const double r = std::fmod(cs[i], PI2);
        key[i] = std::min(PI2 - r, r);
    }
    int o[3] = {0, 1, 2};
    // Insertion sort: equal keys keep their index order.
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && key[o[j]] < key[o[j - 1]]; --j) std::swap(o[j], o[j - 1]);
    // x, y and w take the middle, largest and smallest key, matching b, a and c; the return puts
    // them back in the order a, b, c.
    double x = cs[o[1]], y = cs[o[2]], w = cs[o[0]];
    if (x > PI2) x -= PI32;
    if (y > PI2) y -= PI32;
    int flips = 0;
    if (x > PI4) {
        x = PI2 - x;
        ++flips;
    }
    if (y > PI4) {
        y = PI2 - y;
        ++flips;
    }
    if (w > PI2) w -= PI32;
    // An odd number of mirrors has to be completed on w, as build does with n.
    if (flips == 1) w = PI2 - w;
    if (w > PI4) w -= PI2;
    return {y, x, w};
}

// Applies the fidelity comparison of decompose to the bare coordinates, without building a
// circuit. Ties again go to the smaller count.
int TwoQubitBasisDecomposer::num_basis_gates(const Eigen::Matrix4cd& U) const {
    const auto [a, b, c] = weyl_coordinates(U);
    const double bB = basis_decomposition.b;
    const cd t[4] = {4.0 * cd(std::cos(a) * std::cos(b) * std::cos(c), std::sin(a) * std::sin(b) * std::sin(c)),
                     4.0 * cd(std::cos(PI4 - a) * std::cos(bB - b) * std::cos(c),
                              std::sin(PI4 - a) * std::sin(bB - b) * std::sin(c)),
                     cd(4.0 * std::cos(c), 0.0), cd(4.0, 0.0)};
    int best = 0;
    double fbest = (4.0 + std::norm(t[0])) / 20.0;
    for (int k = 1; k < 4; ++k) {
        const double f = (4.0 + std::norm(t[k])) / 20.0;
        if (f > fbest) {
            fbest = f;
            best = k;
        }
    }
    return best;
}

} // namespace Vantrel3

double mod(double x, double m) {
    // fmod keeps the sign of x, so a negative remainder is lifted by m: mod(-1, 2*pi) gives 5.283.
    // m is expected to be positive.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// Uses floor rather than fmod, which gives the same lift for negative entries: for x = -1 and m =
// 2*pi, floor gives -1 and the result is 5.283.
Eigen::ArrayXd modArray(const Eigen::ArrayXd& x, double m) { return x - m * (x / m).floor(); }
