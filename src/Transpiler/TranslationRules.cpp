// The standard rule functions and the library that registers them.
#include "Transpiler/TranslationRules.h"

#include <cmath>
#include <complex>

#include <Eigen/Core>

#include "Transpiler/EquivalenceLibrary.h"

// Rewrites a single gate as a list of gates of other kinds that act in list order and give the
// same operation, in many rules only up to a global phase. One-qubit rotations go mainly through
// table_a, which folds its angles with normalize_angle and picks a shorter list at multiples of
// pi/2. Several controlled rules share cu3_pattern or cp_pattern, whose pieces cancel when the
// control is 0. get_std_library then registers rules under their source kind and target kinds,
// sometimes several for one kind. The rules keep no state between calls.
double normalize_angle(double x) {
    const double r = std::fmod(x, 6.283185307179586);
    // fmod keeps the sign of x, so a negative remainder is lifted by one turn: -pi/2 stays -pi/2
    // after fmod and becomes 3*pi/2 here.
    return r < 0 ? r + 6.283185307179586 : r;
}

namespace Vantrel3 {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double PI_2 = 1.5707963267948966;
constexpr double PI_4 = 0.7853981633974483;
constexpr double PI3_4 = 2.356194490192345;
constexpr double PI3_2 = 4.71238898038469;
constexpr double PI5_2 = 7.853981633974483;

using Gates = std::vector<QGate>;

// The first listed qubit. The controlled rules take it as the control and q1 as the target, so the
// order of g.qubits() decides the meaning; at() throws if the gate lists too few qubits.
size_t q0(const QGate& g) {
    const auto q = g.qubits();
    return q.at(0);
}
size_t q1(const QGate& g) {
    const auto q = g.qubits();
    return q.at(1);
}
// Returns the parameter as stored, not folded into one turn; a rule that compares angles has to
// call normalize_angle first. at() throws when the gate has fewer parameters than the rule
// expects.
double p(const QGate& g, size_t i) { return g.m_parameters.at(i); }

QGate MSg(size_t a, size_t b) { return implement(GateType::MS, {a, b}, {}, {}); }
QGate CPg(size_t a, size_t b, double l) { return implement(GateType::CP, {a, b}, {}, {l}); }
QGate U2g(size_t q, double f, double l) { return implement(GateType::U2, {q}, {}, {f, l}); }

// An absolute comparison that knows nothing of wrap-around: 0 and 2*pi are not near each other.
// Callers pass angles that normalize_angle has already folded.
bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

// Table A. `half_turn` builds the pi/2 rotation of the special cases and
// `whole_turn` the pi rotation; the general case always uses two X1 gates.
template <class HalfTurn, class WholeTurn, class Quarter>
Gates table_a(size_t q, double theta, double phi, double lambda, HalfTurn half_turn, WholeTurn whole_turn,
              Quarter quarter) {
    // Everything below rests on U3(t, f, l) = RZ(f) RY(t) RZ(l) up to a phase, with RY(t) =
    // RZ(pi/2) RX(t) RZ(-pi/2). Matrix products read right to left, so the RZ holding l is pushed
    // first.
    const double t = normalize_angle(theta), f = normalize_angle(phi), l = normalize_angle(lambda);
    Gates out;
    auto append = [&out](Gates gs) {
        for (auto& g : gs) out.push_back(std::move(g));
    };
    // With no polar rotation the two Z rotations merge into one. A t just below 2*pi does not
    // match here and takes the general branch, which holds for that angle as well.
    if (std::abs(t) < 1e-6) {
        out.push_back(RZ(q, l + f));
    } else if (near(t, PI_2)) {
        // The RZ(-pi/2) and RZ(pi/2) around the RX merge into the outer rotations. For t = pi/2, f
        // = 0, l = pi this gives RZ(pi/2), half turn, RZ(pi/2), the same list as
        // translate_h_to_RZ_X1.
        out.push_back(RZ(q, l - PI_2));
        append(half_turn(q));
        out.push_back(RZ(q, f + PI_2));
    } else if (near(t, PI)) {
        // A pi rotation about X reverses the sign of a Z rotation moved through it, so the -pi/2
        // from the l side joins the pi/2 on the f side: l stays bare and f gains pi.
        out.push_back(RZ(q, l));
        append(whole_turn(q));
        out.push_back(RZ(q, f + PI));
    } else if (near(t, PI3_2)) {
        // A turn of 3*pi/2 is a turn of -pi/2 up to sign, and that is the same half_turn between Z
        // rotations of pi. Hence the shifts have the opposite signs to the pi/2 case.
        out.push_back(RZ(q, l + PI_2));
        append(half_turn(q));
        out.push_back(RZ(q, f - PI_2));
    } else {
        // Two quarter turns with RZ(t + pi) between them reach any t, so the angle sits only in RZ
        // gates. For t = pi/3 the middle gate is RZ(4*pi/3).
        out.push_back(RZ(q, l));
        out.push_back(quarter(q));
        out.push_back(RZ(q, t + PI));
        out.push_back(quarter(q));
        out.push_back(RZ(q, f + PI));
    }
    return out;
}

// With keep_rx the special angles use a single RX, so theta = pi costs one RX(pi); without it the
// list holds X1 and RZ only, and theta = pi costs two X1.
Gates u3_x1_rz(size_t q, double theta, double phi, double lambda, bool keep_rx) {
    if (keep_rx)
        return table_a(
            q, theta, phi, lambda, [](size_t x) { return Gates{RX(x, PI_2)}; },
            [](size_t x) { return Gates{RX(x, PI)}; }, [](size_t x) { return X1(x); });
    return table_a(
        q, theta, phi, lambda, [](size_t x) { return Gates{X1(x)}; }, [](size_t x) { return Gates{X1(x), X1(x)}; },
        [](size_t x) { return X1(x); });
}

// Control 0 leaves the target alone: the U3 halves undo each other and the phases add to zero. For
// phi = 0.2, lambda = 0.6 they are 0.2, -0.4 and 0.2. Control 1 flips the middle U3 between the
// CNOTs, so the theta halves add up, and U1 on the control makes up the phase of (lambda + phi) /
// 2.
Gates cu3_pattern(size_t c, size_t t, double theta, double phi, double lambda) {
    return {U1(c, (lambda + phi) / 2), U1(t, (lambda - phi) / 2), CNOT(c, t), U3(t, -theta / 2, 0, -(phi + lambda) / 2),
            CNOT(c, t),          U3(t, theta / 2, phi, 0)};
}

// Only the state 11 keeps a phase. The control gives x and the last P gives x, while the middle P
// sees a target flipped to 0, so lambda = pi/2 yields pi/4 + pi/4. For 10 the x and -x cancel, and
// for 01 the two target phases do.
Gates cp_pattern(size_t c, size_t t, double lambda) {
    const double x = lambda / 2;
    return {P(c, x), CNOT(c, t), P(t, -x), CNOT(c, t), P(t, x)};
}

} // namespace

// Since RX takes any angle, no special cases are needed: the result is three gates for any theta,
// even 0.
Gates translate_u3_to_rx_rz(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, normalize_angle(p(g, 2)) - PI_2), RX(q, normalize_angle(p(g, 0))), RZ(q, normalize_angle(p(g, 1)) + PI_2)};
}

// A gate of another kind gives an empty list before any parameter is read. An empty list can also
// mean identity in other rules here, such as translate_rx_to_rz_x1 at angle 0.
Gates translate_u3_to_x1_rz(const QGate& g) {
    if (g.gate_type() != GateType::U3) return {};
    return u3_x1_rz(q0(g), p(g, 0), p(g, 1), p(g, 2), false);
}

namespace detail {
Gates translate_u3_to_x1_rz_chip(const QGate& g) {
    if (g.gate_type() != GateType::U3) return {};
    return u3_x1_rz(q0(g), p(g, 0), p(g, 1), p(g, 2), true);
}
} // namespace detail

// U4 takes its parameters as phase, phi, theta, lambda, so theta moves from first to third place.
// translate_u4_to_u3 reads them back in the same order and drops the phase.
Gates translate_u3_to_u4(const QGate& g) { return {U4(q0(g), 0, p(g, 1), p(g, 0), p(g, 2))}; }
Gates translate_h_to_RZ_X1(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, PI_2), X1(q), RZ(q, PI_2)};
}
Gates translate_s_to_RZ(const QGate& g) { return {RZ(q0(g), PI_2)}; }
Gates translate_t_to_RZ(const QGate& g) { return {RZ(q0(g), PI_4)}; }
Gates translate_p_to_RZ(const QGate& g) { return {RZ(q0(g), p(g, 0))}; }
Gates translate_x_to_x1(const QGate& g) { return {X1(q0(g)), X1(q0(g))}; }
// RZ(-pi) acts as Z up to a phase and the two X1 make an X; X after Z is Y up to a phase.
Gates translate_y_to_x1_rz(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, -PI), X1(q), X1(q)};
}
Gates translate_z_to_rz(const QGate& g) { return {RZ(q0(g), -PI)}; }
Gates translate_i_to_u1(const QGate& g) { return {U1(q0(g), 0)}; }

// The general branch needs quarter turns about X, which RPhi(x, PI_2, 0) provides; the second RPhi
// argument stays 0 because RZ gates carry phi and lambda.
Gates translate_u3_to_rphi_rz(const QGate& g) {
    return table_a(
        q0(g), p(g, 0), p(g, 1), p(g, 2), [](size_t x) { return Gates{RPhi(x, PI_2, 0)}; },
        [](size_t x) { return Gates{RPhi(x, PI, 0)}; }, [](size_t x) { return RPhi(x, PI_2, 0); });
}

Gates translate_y1_to_rz_x1(const QGate& g) {
    const size_t q = q0(g);
    return {RZ(q, -PI_2), X1(q), RZ(q, PI_2)};
}
Gates translate_z1_to_rz(const QGate& g) { return {RZ(q0(g), PI_2)}; }

Gates translate_rx_to_rz_x1(const QGate& g) {
    const size_t q = q0(g);
    const double t = normalize_angle(p(g, 0));
    // A zero rotation vanishes from the circuit: the empty list stands for the identity. Folding
    // the angle by 2*pi can change the sign of RX, which is only a global phase.
    if (std::abs(t) < 1e-6) return {};
    if (near(t, PI_2)) return {X1(q)};
    if (near(t, PI)) return {X1(q), X1(q)};
    if (near(t, PI3_2)) return {RZ(q, -PI), X1(q), RZ(q, -PI)};
    // This is the general form of table_a with phi = -pi/2 and lambda = pi/2. The closing angle
    // 5*pi/2 is phi + pi plus one full turn, which only changes the global sign.
    return {RZ(q, PI_2), X1(q), RZ(q, t + PI), X1(q), RZ(q, PI5_2)};
}

Gates translate_ry_to_rz_x1(const QGate& g) {
    const size_t q = q0(g);
    const double t = normalize_angle(p(g, 0));
    if (std::abs(t) < 1e-6) return {};
    if (near(t, PI_2)) return {RZ(q, -PI_2), X1(q), RZ(q, PI_2)};
    if (near(t, PI)) return {RZ(q, -PI), X1(q), X1(q)};
    if (near(t, PI3_2)) return {RZ(q, PI_2), X1(q), RZ(q, -PI_2)};
    // Four gates instead of the five of the general form: starting with RZ(-pi) and using pi - t
    // in the middle leaves no closing RZ. For t = pi/3 the middle angle is 2*pi/3.
    return {RZ(q, -PI), X1(q), RZ(q, PI - t), X1(q)};
}

Gates translate_rphi_to_u3(const QGate& g) {
    using C = std::complex<double>;
    // The angles are read back from the matrix, not from the parameters. Dividing by the square
    // root of the determinant first removes the global phase, so the entries then have the form
    // whose arguments are half sums and half differences of phi and lambda.
    const Eigen::MatrixXcd m = g.matrix(false);
    const C d = m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
    C s;
    // An exactly real positive determinant needs only a real scale. Otherwise the scale also turns
    // by minus half the determinant's angle, to bring the determinant to 1.
    if (d.imag() == 0.0 && d.real() > 0.0) {
        s = 1.0 / std::sqrt(d.real());
    } else {
        const double mag = std::exp(-std::log(std::abs(d)) / 2);
        const double ang = -std::atan2(d.imag(), d.real()) / 2;
        s = mag * C(std::cos(ang), std::sin(ang));
    }
    const C a00 = s * m(0, 0), a10 = s * m(1, 0), a11 = s * m(1, 1);
    auto arg = [](C z) { return std::atan2(z.imag(), z.real()); };
    // atan2 of the two magnitudes stays accurate near 0 and pi, where an acos or asin would lose
    // digits, and keeps theta within [0, pi].
    const double theta = 2 * std::atan2(std::abs(a10), std::abs(a00));
    // After scaling, arg(a11) is (phi + lambda) / 2 and arg(a10) is (phi - lambda) / 2, so their
    // sum and difference give the angles. For a pi/2 turn about X, a10 has argument -pi/2 and a11
    // has 0, giving U3(pi/2, -pi/2, pi/2) as in translate_rx_to_u3.
    return {U3(q0(g), theta, arg(a11) + arg(a10), arg(a11) - arg(a10))};
}

Gates translate_rz_to_u1(const QGate& g) { return {U1(q0(g), p(g, 0))}; }
Gates translate_z_to_u1(const QGate& g) { return {U1(q0(g), PI)}; }
Gates translate_t_to_u1(const QGate& g) { return {U1(q0(g), PI_4)}; }
Gates translate_p_to_u1(const QGate& g) { return {U1(q0(g), p(g, 0))}; }
Gates translate_s_to_u1(const QGate& g) { return {U1(q0(g), PI_2)}; }
Gates translate_u1_to_u3(const QGate& g) { return {U3(q0(g), 0, 0, p(g, 0))}; }
Gates translate_u2_to_u3(const QGate& g) { return {U3(q0(g), PI_2, p(g, 0), p(g, 1))}; }
Gates translate_u4_to_u3(const QGate& g) { return {U3(q0(g), p(g, 2), p(g, 1), p(g, 3))}; }
Gates translate_y_to_u3(const QGate& g) { return {U3(q0(g), PI, PI_2, PI_2)}; }
Gates translate_ry_to_u3(const QGate& g) { return {U3(q0(g), p(g, 0), 0, 0)}; }
Gates translate_x_to_u3(const QGate& g) { return {U3(q0(g), PI, 0, PI)}; }
Gates translate_rx_to_u3(const QGate& g) { return {U3(q0(g), p(g, 0), -PI_2, PI_2)}; }
Gates translate_h_to_u2(const QGate& g) { return {U2g(q0(g), 0, PI)}; }
Gates translate_x_to_rx(const QGate& g) { return {RX(q0(g), PI)}; }
Gates translate_x1_to_rx(const QGate& g) { return {RX(q0(g), PI_2)}; }
Gates translate_y_to_ry(const QGate& g) { return {RY(q0(g), PI)}; }
Gates translate_h_to_rx_ry(const QGate& g) { return {RY(q0(g), PI_2), RX(q0(g), PI)}; }

// The gates before the CNOT are undone in reverse order after it, so control 0 leaves the target
// as it was; with control 1 the same frame turns the X of the CNOT into an H.
Gates translate_ch_to_cx_h_p(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {P(t, PI_2), H(t), P(t, PI_4), CNOT(c, t), P(t, -PI_4), H(t), P(t, -PI_2)};
}
Gates translate_cu1_to_cx_u1(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double l = p(g, 0);
    return {U1(c, l / 2), CNOT(c, t), U1(t, -l / 2), CNOT(c, t), U1(t, l / 2)};
}
Gates translate_cu2_to_cx_u1_u3(const QGate& g) { return cu3_pattern(q0(g), q1(g), PI_2, p(g, 0), p(g, 1)); }
Gates translate_cu3_to_cx_u1_u3(const QGate& g) { return cu3_pattern(q0(g), q1(g), p(g, 0), p(g, 1), p(g, 2)); }
// Parameters come as phase, phi, theta, lambda. This is cu3_pattern with the extra phase on the
// control: its two P gates add up to the first parameter. With phase 1, phi 0.2 and lambda 0.6, m
// is 0.4 and the gates are P(0.6) and P(0.4).
Gates translate_cu4_to_cx_p_u3(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double m = (p(g, 1) + p(g, 3)) / 2;
    return {P(c, p(g, 0) - m), P(c, m), P(t, (p(g, 3) - p(g, 1)) / 2), CNOT(c, t), U3(t, -p(g, 2) / 2, 0, -m),
            CNOT(c, t),        U3(t, p(g, 2) / 2, p(g, 1), 0)};
}
// Registered for CP, CT and CS. The last two take their angle from the kind; any other kind has to
// carry it as its first parameter.
Gates translate_cp_to_cx_p(const QGate& g) {
    double l;
    if (g.gate_type() == GateType::CT)
        l = PI_4;
    else if (g.gate_type() == GateType::CS)
        l = PI_2;
    else
        l = p(g, 0);
    return cp_pattern(q0(g), q1(g), l);
}
Gates translate_cy_to_cx_p(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {P(t, -PI_2), CNOT(c, t), P(t, PI_2)};
}
Gates translate_cz_to_cx_h(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {H(t), CNOT(c, t), H(t)};
}
// The Y rotations cancel for control 0 and add for control 1, while the U1 and the last U3 turn
// the axis from Y to X. CX1 uses a fixed pi/2 and its parameters are not read.
Gates translate_crx_to_cx_u1_u3(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double th = g.gate_type() == GateType::CX1 ? PI_2 : p(g, 0);
    return {U1(t, PI_2), CNOT(c, t), U3(t, -th / 2, 0, 0), CNOT(c, t), U3(t, th / 2, -PI_2, 0)};
}
// The second CNOT is needed to undo the first flip of the target. With control 1 the pair reverses
// the sign of the middle rotation, so th/2 + th/2 = th; with control 0, th/2 - th/2 = 0.
Gates translate_cry_to_cx_ry(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double th = g.gate_type() == GateType::CY1 ? PI_2 : p(g, 0);
    return {RY(t, th / 2), CNOT(c, t), RY(t, -th / 2), CNOT(c, t)};
}
Gates translate_crz_to_cx_rz(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    const double th = g.gate_type() == GateType::CZ1 ? PI_2 : p(g, 0);
    return {RZ(t, th / 2), CNOT(c, t), RZ(t, -th / 2), CNOT(c, t)};
}

// The result is a matrix gate, not a list of elementary gates; going further down to CZ and U4 is
// the work of the rule registered for ORACLE.
Gates translate_crphi_to_oracle(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    QGate r = RPhi(t, p(g, 0), p(g, 1));
    r.control_in_place({c});
    // matrix(true) is over the two qubits in ascending order, and a stored
    // oracle matrix gives bit j to its j-th listed qubit: list them ascending
    // so a control above its target keeps the gate's meaning.
    return {QOracle({std::min(c, t), std::max(c, t)}, r.matrix(true))};
}

// The CNOT pair with RZ on b rotates by the parity of both qubits, as in translate_rzz_to_cx_rz,
// and the H gates turn Z into X on each side. The RYY and RZX rules change only this outer frame.
Gates translate_rxx_to_cx_rz_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(a), H(b), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), H(b), H(a)};
}
Gates translate_ryy_to_cx_rx_rz(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RX(a, PI_2), RX(b, PI_2), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), RX(a, -PI_2), RX(b, -PI_2)};
}
Gates translate_rzx_to_cx_rz_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {H(b), CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b), H(b)};
}
Gates translate_rzz_to_cx_rz(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {CNOT(a, b), RZ(b, p(g, 0)), CNOT(a, b)};
}
Gates translate_ms_to_cz_u3(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {U3(a, PI_2, -PI_4, -PI), U3(b, PI_2, -PI3_4, 0), CZ(a, b), U3(a, PI_2, 0, PI3_4),
            U3(b, PI_2, -PI, -PI3_4)};
}
// The MS rule inverted: CZ = (Uc x Ud)^-1 MS (Ua x Ub)^-1 up to a phase, with
// U3(t, f, l)^-1 = U3(-t, -l, -f).
Gates translate_cz_to_ms_u3(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {U3(a, -PI_2, PI, PI_4), U3(b, -PI_2, 0, PI3_4), MSg(a, b), U3(a, -PI_2, -PI3_4, 0),
            U3(b, -PI_2, PI3_4, PI)};
}
Gates translate_cz_to_ms_rphi(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RPhi(a, PI_2, PI_2), RPhi(b, PI_2, PI_2), MSg(a, b),           RPhi(a, -PI_2, 0),
            RPhi(b, -PI_2, 0),   RPhi(a, -PI_2, PI_2), RPhi(b, -PI_2, PI_2)};
}
Gates translate_iswap_to_cx_s_h(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {S(a), S(b), H(a), CNOT(a, b), CNOT(b, a), H(b)};
}
// Twenty gates with two CZ; the angles were fitted to SQISWAP (equal up to a
// global phase).
Gates translate_sqiswap_to_cz_rz_x1(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {RZ(a, -PI_2), X1(b),        X1(a),    RZ(a, PI_2), CZ(a, b),     RZ(a, 0),     RZ(b, PI_2),
            X1(b),        X1(a),        RZ(a, -PI_4), RZ(b, -PI3_4), X1(b), X1(a),   CZ(a, b),
            RZ(a, PI_2),  RZ(b, PI_2),  X1(b),    X1(a),       RZ(a, PI_2),  RZ(b, -PI)};
}
// Each CNOT adds one bit to the other modulo 2: starting from a = 1, b = 0 the pairs are 11, 01,
// 01, which is the swap.
Gates translate_swap_to_cx(const QGate& g) {
    const size_t a = q0(g), b = q1(g);
    return {CNOT(a, b), CNOT(b, a), CNOT(a, b)};
}
// CNOT is CZ with an H on the target at both ends, and each H is written as the triple of
// translate_h_to_RZ_X1.
Gates translate_cx_to_cz_rz_x1(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {RZ(t, PI_2), X1(t), RZ(t, PI_2), CZ(c, t), RZ(t, PI_2), X1(t), RZ(t, PI_2)};
}
// U3(pi/2, 0, pi) is an H and CP with angle pi is a CZ, so this is again H, CZ, H on the target.
Gates translate_cx_to_cp_u3(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {U3(t, PI_2, 0, PI), CPg(c, t, PI), U3(t, PI_2, 0, PI)};
}
Gates translate_cx_to_cz_h(const QGate& g) {
    const size_t c = q0(g), t = q1(g);
    return {H(t), CZ(c, t), H(t)};
}
Gates translate_x1_to_rphi(const QGate& g) { return {RPhi(g.m_target_qubits.at(0), PI_2, 0)}; }
Gates translate_u4_to_x1_rz(const QGate& g) { return u3_x1_rz(q0(g), p(g, 2), p(g, 1), p(g, 3), true); }

EquivalenceLibrary EquivalenceLibrary::get_std_library() {
    using K = GateType;
    EquivalenceLibrary lib;
    if (!lib.node_set.empty()) return lib;
    // Takes a plain function pointer, so a rule cannot carry captured state. The target set is
    // written by hand and nothing here compares it with what the rule emits; change both together.
    auto add = [&lib](K source, std::unordered_set<K> targets, std::vector<QGate> (*rule)(const QGate&)) {
        lib.add_equivalence(source, std::move(targets), TranslationRule(rule));
    };
    add(K::U3, {K::RZ, K::RX}, translate_u3_to_rx_rz);
    add(K::U3, {K::RZ, K::X1}, translate_u3_to_x1_rz);
    add(K::U3, {K::U4}, translate_u3_to_u4);
    add(K::H, {K::RZ, K::X1}, translate_h_to_RZ_X1);
    add(K::S, {K::RZ}, translate_s_to_RZ);
    add(K::T, {K::RZ}, translate_t_to_RZ);
    add(K::P, {K::RZ}, translate_p_to_RZ);
    add(K::X, {K::X1}, translate_x_to_x1);
    add(K::Y, {K::RZ, K::X1}, translate_y_to_x1_rz);
    add(K::Z, {K::RZ}, translate_z_to_rz);
    add(K::I, {K::U1}, translate_i_to_u1);
    // A further rule for a source that already has some: entries with different target sets stand
    // side by side as alternatives.
    add(K::U3, {K::RPHI, K::RZ}, translate_u3_to_rphi_rz);
    add(K::Y1, {K::RZ, K::X1}, translate_y1_to_rz_x1);
    add(K::Z1, {K::RZ}, translate_z1_to_rz);
    add(K::RX, {K::RZ, K::X1}, translate_rx_to_rz_x1);
    add(K::RY, {K::RZ, K::X1}, translate_ry_to_rz_x1);
    add(K::RPHI, {K::U3}, translate_rphi_to_u3);
    add(K::RZ, {K::U1}, translate_rz_to_u1);
    add(K::Z, {K::U1}, translate_z_to_u1);
    add(K::T, {K::U1}, translate_t_to_u1);
    add(K::P, {K::U1}, translate_p_to_u1);
    add(K::S, {K::U1}, translate_s_to_u1);
    add(K::U1, {K::U3}, translate_u1_to_u3);
    add(K::U2, {K::U3}, translate_u2_to_u3);
    add(K::U4, {K::U3}, translate_u4_to_u3);
    add(K::Y, {K::U3}, translate_y_to_u3);
    add(K::RY, {K::U3}, translate_ry_to_u3);
    add(K::X, {K::U3}, translate_x_to_u3);
    add(K::RX, {K::U3}, translate_rx_to_u3);
    add(K::H, {K::U2}, translate_h_to_u2);
    add(K::X, {K::RX}, translate_x_to_rx);
    add(K::X1, {K::RX}, translate_x1_to_rx);
    add(K::Y, {K::RY}, translate_y_to_ry);
    add(K::H, {K::RX, K::RY}, translate_h_to_rx_ry);
    add(K::CH, {K::CNOT, K::H, K::P}, translate_ch_to_cx_h_p);
    add(K::CU1, {K::CNOT, K::U1}, translate_cu1_to_cx_u1);
    add(K::CU2, {K::CNOT, K::U1, K::U3}, translate_cu2_to_cx_u1_u3);
    add(K::CU3, {K::CNOT, K::U1, K::U3}, translate_cu3_to_cx_u1_u3);
    add(K::CU, {K::CNOT, K::P, K::U3}, translate_cu4_to_cx_p_u3);
    add(K::CP, {K::CNOT, K::P}, translate_cp_to_cx_p);
    add(K::CT, {K::CNOT, K::P}, translate_cp_to_cx_p);
    add(K::CS, {K::CNOT, K::P}, translate_cp_to_cx_p);
    add(K::CY, {K::CNOT, K::P}, translate_cy_to_cx_p);
    add(K::CZ, {K::CNOT, K::H}, translate_cz_to_cx_h);
    add(K::CRX, {K::CNOT, K::U1, K::U3}, translate_crx_to_cx_u1_u3);
    add(K::CX1, {K::CNOT, K::U1, K::U3}, translate_crx_to_cx_u1_u3);
    add(K::CRY, {K::CNOT, K::RY}, translate_cry_to_cx_ry);
    add(K::CY1, {K::CNOT, K::RY}, translate_cry_to_cx_ry);
    add(K::CRZ, {K::CNOT, K::RZ}, translate_crz_to_cx_rz);
    add(K::CZ1, {K::CNOT, K::RZ}, translate_crz_to_cx_rz);
    add(K::CRPHI, {K::ORACLE}, translate_crphi_to_oracle);
    add(K::RXX, {K::CNOT, K::RZ, K::H}, translate_rxx_to_cx_rz_h);
    add(K::RYY, {K::CNOT, K::RX, K::RZ}, translate_ryy_to_cx_rx_rz);
    add(K::RZX, {K::CNOT, K::RZ, K::H}, translate_rzx_to_cx_rz_h);
    add(K::RZZ, {K::CNOT, K::RZ}, translate_rzz_to_cx_rz);
    add(K::MS, {K::CZ, K::U3}, translate_ms_to_cz_u3);
    add(K::CZ, {K::MS, K::U3}, translate_cz_to_ms_u3);
    add(K::CZ, {K::MS, K::RPHI}, translate_cz_to_ms_rphi);
    add(K::ISWAP, {K::CNOT, K::S, K::H}, translate_iswap_to_cx_s_h);
    add(K::SQISWAP, {K::CZ, K::RZ, K::X1}, translate_sqiswap_to_cz_rz_x1);
    add(K::SWAP, {K::CNOT}, translate_swap_to_cx);
    add(K::CNOT, {K::CZ, K::RZ, K::X1}, translate_cx_to_cz_rz_x1);
    add(K::CNOT, {K::CP, K::U3}, translate_cx_to_cp_u3);
    add(K::ORACLE, {K::CZ, K::U4}, translate_oracle_to_cz_u4);
    return lib;
}

} // namespace Vantrel3
