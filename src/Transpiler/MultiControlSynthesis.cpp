// Multi-controlled X, SU(2) and one-qubit unitary networks.
#include "Transpiler/MultiControlSynthesis.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <Eigen/Core>

namespace Vantrel3 {

namespace {
using Gates = std::vector<QGate>;
constexpr double PI = 3.141592653589793;
constexpr double PI_8 = 0.39269908169872414;

QGate Tdg(size_t q) { return T(q).dagger(); }

void append(Gates& out, Gates more) {
    for (auto& g : more) out.push_back(std::move(g));
}

void append_to(QCircuit& c, const Gates& gates) {
    for (const auto& g : gates) c << g;
}

double arg(std::complex<double> z) { return std::atan2(z.imag(), z.real()); }
} // namespace

// The inverse of a product is the inverses in reverse order, so conjugating the gates alone is not
// enough. The synthesizers below build the plain network first and call this last.
void apply_dagger_rule(std::vector<QGate>& gates, bool dagger) {
    if (!dagger) return;
    for (auto& g : gates) g.dagger_in_place();
    std::reverse(gates.begin(), gates.end());
}

// T and Tdg put +π/4 on the parities a, b, t and a^b^t and -π/4 on a^b, a^t and b^t. With all
// three qubits at 1 this adds up to 4·π/4 = π, otherwise to 0, and the two H on t turn that sign
// into a flip. The gates after the second H leave t alone.
Gates toffoli_network(size_t a, size_t b, size_t t) {
    return {H(t),  CNOT(b, t), Tdg(t), CNOT(a, t), T(t), CNOT(b, t), Tdg(t),    CNOT(a, t),
            T(b),  T(t),       H(t),   CNOT(a, b), T(a), Tdg(b),     CNOT(a, b)};
}

// The parity scheme of the Toffoli with steps of π/8: parities over one or three qubits get +a,
// those over two or four get -a. All ones give 4 + 4 = 8 steps, which is π; three ones give 3 + 1
// - 3 - 1 = 0. Entries of q past the fourth are ignored.
QCircuit synth_c3x(const std::vector<size_t>& q) {
    if (q.size() < 4) VANTREL3_THROW("synth_c3x needs four qubits (three controls and the target), got " << q.size());
    const size_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const double a = PI_8;
    QCircuit c;
    c << H(q3) << U1(q0, a) << U1(q1, a) << U1(q2, a) << U1(q3, a);
    c << CNOT(q0, q1) << U1(q1, -a) << CNOT(q0, q1);
    c << CNOT(q1, q2) << U1(q2, -a) << CNOT(q0, q2) << U1(q2, a) << CNOT(q1, q2) << U1(q2, -a) << CNOT(q0, q2);
    c << CNOT(q2, q3) << U1(q3, -a) << CNOT(q1, q3) << U1(q3, a) << CNOT(q2, q3) << U1(q3, -a) << CNOT(q0, q3)
      << U1(q3, a) << CNOT(q2, q3) << U1(q3, -a) << CNOT(q1, q3) << U1(q3, a) << CNOT(q2, q3) << U1(q3, -a)
      << CNOT(q0, q3);
    c << H(q3);
    return c;
}

// For k of 1 or more, flips t when all controls are 1. It borrows k - 2 qubits from a in whatever
// state they hold and gives them back unchanged; up to three controls need none. Borrowed qubits
// must differ from the controls and the target.
QCircuit synth_mcx_n_dirty_i15(int k, const std::vector<size_t>& c, const std::vector<size_t>& a, size_t t) {
    if (k < 0 || static_cast<size_t>(k) != c.size()) VANTREL3_THROW("Decompose error!!!!!!!!");
    QCircuit out;
    if (k == 0) return out;
    if (k == 1) {
        out << CNOT(c[0], t);
        return out;
    }
    if (k == 2) {
        append_to(out, toffoli_network(c[0], c[1], t));
        return out;
    }
    if (k == 3) {
        out << synth_c3x({c[0], c[1], c[2], t});
        return out;
    }
    const size_t need = static_cast<size_t>(k) - 2;
    if (a.size() < need)
        VANTREL3_THROW("synth_mcx_n_dirty_i15: " << k << " controls need " << need << " borrowed qubits, got "
                                                 << a.size());
    std::vector<size_t> w{t};
    for (size_t i = need; i-- > 0;) w.push_back(a[i]);
    // The first sweep flips t by c[k-1] and the old a[k-3], the second by c[k-1] and a[k-3] after
    // the ladder has toggled it, so the old value drops out. Everything after the Toffoli in a
    // sweep is its own inverse, hence the second sweep also restores the borrowed qubits.
    for (int sweep = 0; sweep < 2; ++sweep) {
        for (int i = 0; i <= k - 3; ++i) {
            // For k = 5, w is {t, a[2], a[1], a[0]}: i = 0 targets t from c[4] and a[2], i = 1
            // targets a[2] from c[3] and a[1], i = 2 targets a[1] from c[2] and a[0].
            const int j = k - 3 - i;
            const size_t wi = w[i];
            if (wi == t) {
                append_to(out, toffoli_network(c[j + 2], a[j], t));
            } else {
                out << H(wi) << T(wi) << CNOT(c[j + 2], wi) << Tdg(wi) << CNOT(a[j], wi);
            }
        }
        const size_t a0 = a[0];
        out << H(a0) << T(a0) << CNOT(c[0], a0) << Tdg(a0) << CNOT(c[1], a0) << T(a0) << CNOT(c[0], a0) << Tdg(a0)
            << H(a0);
        for (int i = 1; i <= k - 3; ++i)
            out << CNOT(a[i - 1], a[i]) << T(a[i]) << CNOT(c[i + 1], a[i]) << Tdg(a[i]) << H(a[i]);
    }
    return out;
}

Gates mcsu2_real_diagonal(const QGate& gate, int n, const std::vector<size_t>& C, size_t target) {
    if (n <= 1) return {gate};
    if (static_cast<size_t>(n) > C.size())
        VANTREL3_THROW("mcsu2_real_diagonal: " << n << " controls asked, " << C.size() << " given");
    QGate s;
    bool wrap = false;
    const GateType kind = gate.gate_type();
    if (kind == GateType::RY || kind == GateType::RZ || kind == GateType::RX) {
        const double theta = gate.m_parameters.at(0);
        s = kind == GateType::RY ? RY(target, -theta / 4) : RZ(target, -theta / 4);
        wrap = kind == GateType::RX;
    } else {
        using Cx = std::complex<double>;
        const Eigen::MatrixXcd u = gate.matrix(false);
        if (u.rows() != 2 || u.cols() != 2)
            VANTREL3_THROW("mcsu2_real_diagonal needs a one-qubit gate, got a " << u.rows() << "x" << u.cols()
                                                                               << " matrix");
        const Cx det = u(0, 0) * u(1, 1) - u(0, 1) * u(1, 0);
        if (std::abs(std::abs(det) - 1.0) > 1e-10) VANTREL3_THROW("Unitary must have determinant 1.");
        Cx x, z;
        if (std::abs(u(0, 1).imag()) < 1e-10 && std::abs(u(1, 0).imag()) < 1e-10) {
            x = u(0, 1);
            z = u(1, 1);
        } else if (std::abs(u(0, 0).imag()) < 1e-10 && std::abs(u(1, 1).imag()) < 1e-10) {
            // H U H moves the imaginary part of u(0, 1) onto the diagonal and negates its real
            // part, so the code below can assume real off-diagonal entries. The H pair around the
            // circuit undoes the change of basis.
            x = -u(0, 1).real();
            z = u(1, 1) - Cx(0, u(0, 1).imag());
            wrap = true;
        } else {
            VANTREL3_THROW("Matrix must have one real diagonal.");
        }
        Eigen::Matrix2cd sm;
        // At z = -1 both r and d below are 0 and beta would divide by zero. diag(1, i) serves
        // instead: S† X S X is then diag(i, -i), and its square is -I.
        if (std::abs(z + 1.0) < 1e-10) {
            sm << 1, 0, 0, Cx(0, 1);
        } else {
            const double r = z.real() + 1;
            const double sq = std::sqrt(r / 2);
            const double d = 2 * std::sqrt(r * (sq + 1));
            const Cx alpha = std::sqrt((sq + 1) / 2) + Cx(0, 1) * z.imag() / d;
            const Cx beta = x / d;
            sm << alpha, -std::conj(beta), beta, std::conj(alpha);
        }
        const double phi = arg(sm(0, 0) * sm(1, 1) - sm(0, 1) * sm(1, 0));
        s = implement(GateType::U4, {target}, {},
                      {phi / 2, arg(sm(1, 1)) + arg(sm(1, 0)) - phi, 2 * std::atan2(std::abs(sm(1, 0)), std::abs(sm(0, 0))),
                       arg(sm(1, 1)) - arg(sm(1, 0))});
    }
    // Each half borrows its spare qubits from the other: n = 8 gives 4 and 4, with b1 = C[4], C[5]
    // and b2 = C[2], C[3].
    const int k1 = (n + 1) / 2, k2 = n / 2;
    std::vector<size_t> c1(C.begin(), C.begin() + k1), c2(C.begin() + k1, C.begin() + n), b1, b2;
    if (k1 > 2) b1.assign(C.begin() + k1, C.begin() + 2 * k1 - 2);
    if (k2 > 2) b2.assign(C.begin() + (k1 - k2 + 2), C.begin() + k1);
    const QCircuit m1 = synth_mcx_n_dirty_i15(k1, c1, b1, target);
    const QCircuit m2 = synth_mcx_n_dirty_i15(k2, c2, b2, target);
    const QGate sd = s.dagger();
    QCircuit circ;
    if (wrap) circ << H(target);
    // With both halves at 1 the target sees S† X S X twice; for s = RZ(-θ/4), X S X equals S†, so
    // the four factors multiply to RZ(θ). With only one half at 1, or neither, s meets sd and the
    // X gates cancel, leaving the identity.
    circ << m1 << s << m2.dagger() << sd << m1 << s << m2 << sd;
    if (wrap) circ << H(target);
    return circ.gate_operations(false);
}

// RZ(a) is P(a) times a phase of -a/2, so a controlled RZ still owes a/2 on its controls, which is
// a P with one control fewer. λ = π under three controls gives RZ(π), RZ(π/2), RZ(π/4) and a final
// P(π/8). Without controls only P(λ) remains.
Gates u1_p_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
    const double lambda = gate.m_parameters.at(0);
    const int n = static_cast<int>(controls.size());
    std::vector<size_t> L = controls;
    size_t u = target;
    Gates out;
    for (int i = 0; i < n; ++i) {
        const double a = std::ldexp(lambda, -i);
        if (i < n - 1) {
            append(out, mcsu2_real_diagonal(RZ(u, a).control(L), static_cast<int>(L.size()), L, u));
            u = L.back();
            L.pop_back();
        } else {
            out.push_back(RZ(u, a).control(L[0]));
            u = L[0];
        }
    }
    out.push_back(P(u, std::ldexp(lambda, -n)));
    apply_dagger_rule(out, gate.is_dagger());
    return out;
}

Gates x_syn(const QGate& gate, const std::vector<size_t>& C, size_t t) {
    Gates out;
    if (C.size() == 2) {
        out = toffoli_network(C[0], C[1], t);
    } else if (C.size() == 3) {
        out = synth_c3x({C[0], C[1], C[2], t}).gate_operations(false);
    } else {
        out.push_back(H(t));
        append(out, u1_p_syn(P(t, PI).control(C), C, t));
        out.push_back(H(t));
    }
    apply_dagger_rule(out, gate.is_dagger());
    return out;
}

Gates single_unitary_syn(const QGate& gate, const std::vector<size_t>& C, size_t t) {
    using Cx = std::complex<double>;
    const Eigen::MatrixXcd u = gate.matrix_expanded();
    if (u.rows() != 2 || u.cols() != 2)
        VANTREL3_THROW("single_unitary_syn needs a one-qubit gate, got a " << u.rows() << "x" << u.cols()
                                                                           << " matrix");
    const Cx det = u(0, 0) * u(1, 1) - u(0, 1) * u(1, 0);
    const double phi = arg(det);
    // U is e^(i·phi/2) RZ(beta) RY(theta) RZ(alpha), with RZ(alpha) applied first. X gives phi =
    // π, theta = π, alpha = 0 and beta = -π.
    const double theta = 2 * std::atan2(std::abs(u(1, 0)), std::abs(u(0, 0)));
    const double alpha = arg(u(1, 1)) - arg(u(1, 0));
    const double beta = arg(u(1, 1)) + arg(u(1, 0)) - phi;
    const int n = static_cast<int>(C.size());
    Gates out;
    // Under control a global phase becomes observable: P(phi) followed by RZ(-phi) is e^(i·phi/2)
    // times the identity, which supplies it.
    if (std::abs(phi / 2) > 1e-8) {
        append(out, u1_p_syn(P(t, phi).control(C), C, t));
        append(out, mcsu2_real_diagonal(RZ(t, -phi).control(C), n, C, t));
    }
    // Angles are compared with 0 and not with multiples of 2π, since RZ(2π) is -I and that sign
    // matters once controlled.
    if (std::abs(alpha) > 1e-8) append(out, mcsu2_real_diagonal(RZ(t, alpha).control(C), n, C, t));
    if (std::abs(theta) > 1e-8) append(out, mcsu2_real_diagonal(RY(t, theta).control(C), n, C, t));
    if (std::abs(beta) > 1e-8) append(out, mcsu2_real_diagonal(RZ(t, beta).control(C), n, C, t));
    apply_dagger_rule(out, gate.is_dagger());
    return out;
}

} // namespace Vantrel3
