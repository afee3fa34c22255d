// The gate table's rows and the natural-order matrices of the named kinds.
//
// The matrix builders compute each entry with the same expressions, in the
// same order, as the Eigen matrices of the gate-matrix layer, so both give
// the same bits (the table test compares them exactly).
#include "Core/QuantumCircuit/QuantumGate/GateTable.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

// The correctly rounded sqrt(1/2); 1/std::sqrt(2.0) is one unit lower.
constexpr double kR = 0.7071067811865476;
// cos(pi/4) and sin(pi/4) as the double functions give them.
constexpr double kCosQuarter = 0.7071067811865476;
// One unit in the last place below kCosQuarter, so the two parts of the T entry differ in their
// final bit. Using one constant for both would break an exact comparison.
constexpr double kSinQuarter = 0.7071067811865475;
constexpr double kHalfPi = 1.5707963267948966;
const cd kI(0.0, 1.0);

// ---- helpers writing row-major matrices

void fill2(cd* o, cd a, cd b, cd c, cd d) {
    o[0] = a;
    o[1] = b;
    o[2] = c;
    o[3] = d;
}
// Here n counts entries, not the side: a 4x4 matrix needs 16.
void zero(cd* o, size_t n) {
    for (size_t i = 0; i < n; ++i) o[i] = 0.0;
}
// Writes side * side entries, so the buffer must hold that many. For side 4 the ones land at
// indices 0, 5, 10 and 15.
void identity(cd* o, size_t side) {
    zero(o, side * side);
    for (size_t i = 0; i < side; ++i) o[i * side + i] = 1.0;
}
// 4x4 identity with u in the lower-right block (rows and columns 2, 3).
void controlled(cd* o, const cd* u) {
    // The identity is written first and the block then overwrites indices 10, 11, 14 and 15.
    // Because u is read after o is filled, the two buffers must not overlap.
    identity(o, 4);
    o[2 * 4 + 2] = u[0];
    o[2 * 4 + 3] = u[1];
    o[3 * 4 + 2] = u[2];
    o[3 * 4 + 3] = u[3];
}

// ---- constant kinds

void m_p0(const double*, cd* o) { fill2(o, 1, 0, 0, 0); }
// The constant builders ignore the parameter pointer. They take it so that they share one
// signature with the parametric builders and fit the same table column.
void m_p1(const double*, cd* o) { fill2(o, 0, 0, 0, 1); }
void m_i(const double*, cd* o) { fill2(o, 1, 0, 0, 1); }
void m_x(const double*, cd* o) { fill2(o, 0, 1, 1, 0); }
void m_y(const double*, cd* o) { fill2(o, 0, -kI, kI, 0); }
void m_z(const double*, cd* o) { fill2(o, 1, 0, 0, -1); }
// Squaring this gives -i times X: the diagonal cancels and each off-diagonal entry becomes -2i *
// 1/2. The Y1 and Z1 matrices below square to -i times Y and Z in the same way, so none of the
// three is its own inverse.
void m_x1(const double*, cd* o) { fill2(o, kR, cd(0, -kR), cd(0, -kR), kR); }
void m_y1(const double*, cd* o) { fill2(o, kR, -kR, kR, kR); }
void m_z1(const double*, cd* o) { fill2(o, cd(kR, -kR), 0, 0, cd(kR, kR)); }
void m_h(const double*, cd* o) { fill2(o, kR, kR, kR, -kR); }
// Mathematically the phase gate at pi/4, with the cosine and sine taken from their separate
// constants instead of kR.
void m_t(const double*, cd* o) { fill2(o, 1, 0, 0, cd(kCosQuarter, kSinQuarter)); }
void m_s(const double*, cd* o) { fill2(o, 1, 0, 0, kI); }

// The diagonal is 1, 1, 1, 0, the complement of m_p11: the two matrices add up to the identity.
void m_p00(const double*, cd* o) {
    identity(o, 4);
    o[15] = 0.0;
}
void m_p11(const double*, cd* o) {
    zero(o, 16);
    o[15] = 1.0;
}
// The X block acts on basis states 2 and 3, so the high bit of the index is the control and the
// low bit is flipped.
void m_cnot(const double*, cd* o) {
    const cd x[4] = {0, 1, 1, 0};
    controlled(o, x);
}
void m_cz(const double*, cd* o) {
    identity(o, 4);
    o[15] = -1.0;
}
// Has the shape of m_rxx at theta = pi/2, but both magnitudes are kR. Computing it through m_rxx
// could change the last bit of the sine entries.
void m_ms(const double*, cd* o) {
    const cd r = kR, mir(0, -kR);
    const cd v[16] = {r, 0, 0, mir, 0, r, mir, 0, 0, mir, r, 0, mir, 0, 0, r};
    for (int i = 0; i < 16; ++i) o[i] = v[i];
}
// Basis states 1 and 2 trade places, while 0 and 3 keep their identity entries.
void m_swap(const double*, cd* o) {
    identity(o, 4);
    o[1 * 4 + 1] = 0.0;
    o[2 * 4 + 2] = 0.0;
    o[1 * 4 + 2] = 1.0;
    o[2 * 4 + 1] = 1.0;
}
void m_iswap(const double*, cd* o) {
    identity(o, 4);
    o[1 * 4 + 1] = 0.0;
    o[2 * 4 + 2] = 0.0;
    o[1 * 4 + 2] = kI;
    o[2 * 4 + 1] = kI;
}
// The middle block is kR * [[1, i], [i, 1]]. Its square is [[0, i], [i, 0]], the middle block of
// m_iswap.
void m_sqiswap(const double*, cd* o) {
    const cd ir(0, kR);
    identity(o, 4);
    o[1 * 4 + 1] = kR;
    o[2 * 4 + 2] = kR;
    o[1 * 4 + 2] = ir;
    o[2 * 4 + 1] = ir;
}
// Only states 6 (110) and 7 (111) are exchanged, so the two high bits are the controls and the
// lowest bit is the target.
void m_toffoli(const double*, cd* o) {
    identity(o, 8);
    o[6 * 8 + 6] = 0.0;
    o[7 * 8 + 7] = 0.0;
    o[6 * 8 + 7] = 1.0;
    o[7 * 8 + 6] = 1.0;
}

// ---- parametric kinds

void phase(double theta, cd* o) { fill2(o, 1, 0, 0, cd(std::cos(theta), std::sin(theta))); }
void m_p(const double* p, cd* o) { phase(p[0], o); }
// The half angle means theta = pi gives -i times X, not X itself, and theta = 2 pi gives minus the
// identity.
void m_rx(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    fill2(o, c, cd(0, -s), cd(0, -s), c);
}
void m_ry(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    fill2(o, c, -s, s, c);
}
// Equals the phase gate times a global factor exp(-i theta/2). The two can't replace each other
// once a control is added, because that factor then becomes observable.
void m_rz(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    fill2(o, cd(c, -s), 0, 0, cd(c, s));
}
// p[0] is the rotation angle and p[1] turns the axis in the XY plane. With p[1] = 0 this is m_rx;
// with p[1] = pi/2 the off-diagonal entries become -s and s, as in m_ry.
void m_rphi(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    const cd em(std::cos(p[1]), -std::sin(p[1])), ep(std::cos(p[1]), std::sin(p[1]));
    fill2(o, c, -kI * em * s, -kI * ep * s, c);
}
void u3(double theta, double phi, double lambda, cd* o) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    // The last phase is taken from the sum phi + lambda, not from the product ep * el, which could
    // round differently.
    const cd el = std::polar(1.0, lambda), ep = std::polar(1.0, phi), epl = std::polar(1.0, phi + lambda);
    fill2(o, c, -el * s, ep * s, epl * c);
}
// Fixes theta at pi/2 and passes p[0] as phi and p[1] as lambda. For example, (0, pi) gives the
// Hadamard matrix up to rounding.
void m_u2(const double* p, cd* o) { u3(kHalfPi, p[0], p[1], o); }
void m_u3(const double* p, cd* o) { u3(p[0], p[1], p[2], o); }
// Mathematically exp(i alpha) * RZ(beta) * RY(gamma) * RZ(delta), multiplied out entry by entry.
// The parameter order is alpha, beta, gamma, delta, so the RY angle is p[2].
void m_u4(const double* p, cd* o) {
    const double alpha = p[0], beta = p[1], gamma = p[2], delta = p[3];
    const double c = std::cos(gamma / 2), s = std::sin(gamma / 2);
    fill2(o, std::polar(1.0, alpha - beta / 2 - delta / 2) * c, -std::polar(1.0, alpha - beta / 2 + delta / 2) * s,
          std::polar(1.0, alpha + beta / 2 - delta / 2) * s, std::polar(1.0, alpha + beta / 2 + delta / 2) * c);
}
// Alpha is only a global phase in m_u4, but here it applies to the lower block alone and so
// becomes a relative phase that must be kept.
void m_cu(const double* p, cd* o) {
    cd u[4];
    m_u4(p, u);
    controlled(o, u);
}
// Gives the diagonal 1, 1, 1, exp(i theta). Exchanging the two qubits leaves it unchanged, which
// is why its row carries the symmetric flag as well as the first-target-controls flag.
void m_cp(const double* p, cd* o) {
    cd u[4];
    phase(p[0], u);
    controlled(o, u);
}
void m_rxx(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    const cd m_is(0, -s);
    const cd v[16] = {c, 0, 0, m_is, 0, c, m_is, 0, 0, m_is, c, 0, m_is, 0, 0, c};
    for (int i = 0; i < 16; ++i) o[i] = v[i];
}
// The corners have the opposite sign to m_rxx because Y on both qubits maps state 0 to minus state
// 3, while states 1 and 2 map to each other with a plus sign.
void m_ryy(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    const cd p_is(0, s), m_is(0, -s);
    const cd v[16] = {c, 0, 0, p_is, 0, c, m_is, 0, 0, m_is, c, 0, p_is, 0, 0, c};
    for (int i = 0; i < 16; ++i) o[i] = v[i];
}
// The phase depends on parity: states 0 and 3, whose bits agree, get exp(-i theta/2), and states 1
// and 2 get exp(i theta/2).
void m_rzz(const double* p, cd* o) {
    const cd em = std::exp(cd(0, -p[0] / 2)), ep = std::exp(cd(0, p[0] / 2));
    zero(o, 16);
    o[0] = em;
    o[5] = ep;
    o[10] = ep;
    o[15] = em;
}
// X acts on the high bit and Z on the low bit: states 0 and 2 couple with -i s, states 1 and 3
// with +i s. Exchanging the qubits gives a different matrix, so the row has kLo and not kSy.
void m_rzx(const double* p, cd* o) {
    const double c = std::cos(p[0] / 2), s = std::sin(p[0] / 2);
    const cd p_is(0, s), m_is(0, -s);
    const cd v[16] = {c, 0, m_is, 0, 0, c, 0, p_is, m_is, 0, c, 0, 0, p_is, 0, c};
    for (int i = 0; i < 16; ++i) o[i] = v[i];
}

// ---- the rows

constexpr GateType U = GateType::GATE_UNDEFINED;
constexpr uint32_t kN = kNamed, kM = kMatrixByKind, kUn = kUnitary, kDg = kDiagonal, kSi = kSelfInverse,
                   kRo = kRotation, kPa = kParametric, kDi = kDirective, kCf = kControlledForm,
                   kFc = kFirstTargetControls, kS1 = kNoiseSingle, kS2 = kNoiseDouble, kLo = kTargetsLowFirst,
                   kBn = kByName, kSy = kSymmetricTargets;
using GK = GateKernel;
using DS = DrawShape;
using DR = DerivativeRule;

// One row: the kind, its counts and flags, then the rest in field order.
// The heavy kinds are exactly those after CZ, so the flag is set here.
constexpr GateKindInfo row(GateType k, std::string_view name, int8_t targets, int8_t params, uint32_t flags,
                           GK kernel, DS draw, GateMatrixBuilder m, GateType partner = U, DR d = DR::None,
                           GateType generator = U, GateType control_pair = U) {
    // The comparison uses enum values, so a newly inserted kind gets or misses the flag by its
    // position alone. CNOT stays light, while CU and the controlled forms become heavy.
    if (k > GateType::CZ) flags |= kHeavy;
    // The argument order here differs from the parameter order: generator comes before partner.
    // Both are GateType, so swapping them would still compile.
    return GateKindInfo{k, name, targets, params, flags, kernel, draw, d, generator, partner, control_pair, m};
}

using namespace gate_kinds;

// Flags every one-qubit and two-qubit matrix kind shares.
constexpr uint32_t k1 = kN | kM | kUn | kS1 | kBn;
// Differs from k1 only in the noise flag. P00 and P11 spell out their flags instead, because they
// are projectors and must not be marked unitary.
constexpr uint32_t k2 = kN | kM | kUn | kS2 | kBn;

// A row's index is its kind's value. The partner column links a one-qubit kind with its controlled
// form, and control_pair links pairs such as X and CNOT; both links are entered in both rows and
// must be changed together. Controlled-form rows reuse the base kind's 2x2 builder, so their
// matrix covers the target alone, and they lack kM. Rows with a null builder have no matrix to
// call. U fills a link that doesn't apply, often just to reach a later argument.
constexpr std::array<GateKindInfo, kGateKindCount> kRows = {{
    row(GATE_NOP, "GATE_NOP", -1, 0, kN, GK::NoKernel, DS::None, nullptr),
    row(GATE_UNDEFINED, "GATE_UNDEFINED", -1, -1, kN, GK::NoKernel, DS::None, nullptr),
    row(P0, "P0", 1, 0, kN | kM | kDg, GK::Dense, DS::Single, m_p0),
    row(P1, "P1", 1, 0, kN | kM | kDg, GK::Dense, DS::Single, m_p1),
    row(I, "I", 1, 0, k1 | kDg | kSi, GK::Identity, DS::Single, m_i),
    row(X, "X", 1, 0, k1 | kSi, GK::PauliX, DS::Single, m_x, U, DR::None, U, CNOT),
    row(Y, "Y", 1, 0, k1 | kSi, GK::PauliY, DS::Single, m_y, CY),
    row(Z, "Z", 1, 0, k1 | kDg | kSi, GK::PauliZ, DS::Single, m_z, U, DR::None, U, CZ),
    row(X1, "X1", 1, 0, k1, GK::Dense, DS::Single, m_x1, CX1),
    row(Y1, "Y1", 1, 0, k1, GK::Dense, DS::Single, m_y1, CY1),
    row(Z1, "Z1", 1, 0, k1 | kDg, GK::Diagonal, DS::Single, m_z1, CZ1),
    row(H, "H", 1, 0, k1 | kSi, GK::Hadamard, DS::Single, m_h, CH),
    row(T, "T", 1, 0, k1 | kDg, GK::Phase, DS::Single, m_t, CT),
    row(S, "S", 1, 0, k1 | kDg, GK::PhaseS, DS::Single, m_s, CS),
    row(kUnnamedKind, "", -1, -1, 0, GK::NoKernel, DS::None, nullptr, kUnnamedControlled),
    row(P, "P", 1, 1, k1 | kDg | kPa, GK::Phase, DS::Single, m_p, U, DR::None, U, CP),
    row(RX, "RX", 1, 1, k1 | kRo | kPa, GK::Dense, DS::Single, m_rx, CRX, DR::Rotation, X),
    row(RY, "RY", 1, 1, k1 | kRo | kPa, GK::Dense, DS::Single, m_ry, CRY, DR::Rotation, Y),
    row(RZ, "RZ", 1, 1, k1 | kDg | kRo | kPa, GK::Diagonal, DS::Single, m_rz, CRZ, DR::Rotation, Z),
    row(RPHI, "RPHI", 1, 2, k1 | kRo | kPa, GK::Dense, DS::Single, m_rphi, CRPHI),
    row(U1, "U1", 1, 1, k1 | kDg | kPa, GK::Phase, DS::Single, m_p, CU1),
    row(U2, "U2", 1, 2, k1 | kPa, GK::Dense, DS::Single, m_u2, CU2),
    row(U3, "U3", 1, 3, k1 | kPa, GK::Dense, DS::Single, m_u3, CU3),
    row(U4, "U4", 1, 4, k1 | kPa, GK::Dense, DS::Single, m_u4, U, DR::None, U, CU),
    row(P00, "P00", 2, 0, kN | kM | kDg | kSy, GK::Dense, DS::None, m_p00),
    row(P11, "P11", 2, 0, kN | kM | kDg | kSy, GK::Dense, DS::None, m_p11),
    row(CNOT, "CNOT", 2, 0, k2 | kSi | kFc, GK::CNOT, DS::Controlled, m_cnot, U, DR::None, U, X),
    row(CZ, "CZ", 2, 0, k2 | kDg | kSi | kSy, GK::CZ, DS::Controlled, m_cz, U, DR::None, U, Z),
    row(CU, "CU", 2, 4, k2 | kPa | kFc, GK::ControlledBlock, DS::Controlled, m_cu, U, DR::None, U, U4),
    row(CP, "CP", 2, 1, k2 | kDg | kPa | kFc | kSy, GK::ControlledPhase, DS::Controlled, m_cp, U, DR::None, U, P),
    row(MS, "MS", 2, 0, k2 | kSy, GK::Dense, DS::Double, m_ms),
    row(RYY, "RYY", 2, 1, k2 | kRo | kPa | kSy, GK::Dense, DS::Double, m_ryy),
    row(RXX, "RXX", 2, 1, k2 | kRo | kPa | kSy, GK::Dense, DS::Double, m_rxx),
    row(RZZ, "RZZ", 2, 1, k2 | kDg | kRo | kPa | kSy, GK::Dense, DS::Double, m_rzz),
    row(RZX, "RZX", 2, 1, k2 | kRo | kPa | kLo, GK::Dense, DS::Double, m_rzx),
    row(ISWAP, "ISWAP", 2, 0, k2 | kSy, GK::Exchange, DS::Swap, m_iswap),
    row(SQISWAP, "SQISWAP", 2, 0, k2 | kSy, GK::MiddleBlock, DS::Swap, m_sqiswap),
    row(SWAP, "SWAP", 2, 0, k2 | kSi | kSy, GK::Swap, DS::Swap, m_swap),
    row(ORACLE, "ORACLE", -1, 0, kN | kUn | kLo, GK::Dense, DS::Oracle, nullptr),
    row(TOFFOLI, "TOFFOLI", 3, 0, kN | kM | kUn | kSi | kBn, GK::Dense, DS::None, m_toffoli),
    row(CY, "", 1, 0, kCf | kUn | kSi, GK::PauliY, DS::Single, m_y, Y),
    row(CX1, "", 1, 0, kCf | kUn, GK::Dense, DS::Single, m_x1, X1),
    row(CY1, "", 1, 0, kCf | kUn, GK::Dense, DS::Single, m_y1, Y1),
    row(CZ1, "", 1, 0, kCf | kUn | kDg, GK::Diagonal, DS::Single, m_z1, Z1),
    row(CH, "", 1, 0, kCf | kUn | kSi, GK::Hadamard, DS::Single, m_h, H),
    row(CT, "", 1, 0, kCf | kUn | kDg, GK::Phase, DS::Single, m_t, T),
    row(CS, "", 1, 0, kCf | kUn | kDg, GK::PhaseS, DS::Single, m_s, S),
    row(kUnnamedControlled, "", 1, -1, kCf, GK::NoKernel, DS::None, nullptr, kUnnamedKind),
    row(CRX, "", 1, 1, kCf | kUn | kRo | kPa, GK::Dense, DS::Single, m_rx, RX, DR::ControlledRotation, X),
    row(CRY, "", 1, 1, kCf | kUn | kRo | kPa, GK::Dense, DS::Single, m_ry, RY, DR::ControlledRotation, Y),
    row(CRZ, "", 1, 1, kCf | kUn | kDg | kRo | kPa, GK::Diagonal, DS::Single, m_rz, RZ, DR::ControlledRotation, Z),
    row(CRPHI, "", 1, 2, kCf | kUn | kRo | kPa, GK::Dense, DS::Single, m_rphi, RPHI),
    row(CU1, "", 1, 1, kCf | kUn | kDg | kPa, GK::Phase, DS::Single, m_p, U1),
    row(CU2, "", 1, 2, kCf | kUn | kPa, GK::Dense, DS::Single, m_u2, U2),
    row(CU3, "", 1, 3, kCf | kUn | kPa, GK::Dense, DS::Single, m_u3, U3),
    row(BARRIER, "BARRIER", -1, 0, kN | kDi, GK::Identity, DS::Barrier, nullptr),
    row(Measure, "Measure", -1, -1, kN | kDi, GK::NoKernel, DS::None, nullptr),
    row(ECHO, "ECHO", 1, 0, kN | kDi | kBn, GK::Identity, DS::Single, nullptr),
    row(IDLE, "IDLE", 1, 1, kN | kDi | kPa | kBn, GK::Identity, DS::Single, nullptr),
}};

// The rows stand at their values.
constexpr bool rows_in_order(const std::array<GateKindInfo, kGateKindCount>& rows) {
    for (int i = 0; i < kGateKindCount; ++i)
        if (static_cast<int>(rows[static_cast<size_t>(i)].kind) != i) return false;
    return true;
}
// The lookups below index by value without checking the stored kind, so a misplaced row would
// silently return another gate's data. This turns that mistake into a build error.
static_assert(rows_in_order(kRows), "every row stands at its kind's value");

} // namespace

// The span views static storage, so it and pointers to its rows stay valid for the whole program.
std::span<const GateKindInfo> gate_table() { return kRows; }

const GateKindInfo& gate_info(int value) {
    // Negative values must be rejected before the cast to size_t, which would turn them into huge
    // indices.
    if (value < 0 || value >= kGateKindCount)
        throw std::out_of_range("gate kind " + std::to_string(value) + " is not in the gate table");
    return kRows[static_cast<size_t>(value)];
}

const GateKindInfo& gate_info(GateType kind) { return gate_info(static_cast<int>(kind)); }

// The non-throwing counterpart of gate_info: a value outside the table gives null, which the
// caller must check.
const GateKindInfo* find_gate_info(GateType kind) noexcept {
    const int v = static_cast<int>(kind);
    return v >= 0 && v < kGateKindCount ? &kRows[static_cast<size_t>(v)] : nullptr;
}

// The answer rests on the noise flag, not the target count. P0 and CY have one target but don't
// carry kNoiseSingle.
bool is_single_gate(GateType t) { return gate_has(t, kNoiseSingle); }
bool is_double_gate(GateType t) { return gate_has(t, kNoiseDouble); }

// Names match exactly, including case, and the scan is linear. The returned pointer refers to the
// static table and must not be freed.
const GateKindInfo* find_gate_info(std::string_view name) noexcept {
    // Accepts a second spelling of RPHI, which the case-sensitive scan below wouldn't find.
    if (name == "RPhi") return &kRows[static_cast<size_t>(GateType::RPHI)];
    // Nameless rows are skipped, so an empty query finds nothing instead of matching the first of
    // them.
    for (const auto& r : kRows)
        if (!r.name.empty() && r.name == name) return &r;
    return nullptr;
}

} // namespace Vantrel3
