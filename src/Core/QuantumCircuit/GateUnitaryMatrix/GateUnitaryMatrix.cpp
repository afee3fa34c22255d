#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

// The correctly rounded sqrt(1/2); 1/std::sqrt(2.0) is one unit lower and
// would make H and its relatives differ in the last bit.
constexpr double kR = 0.7071067811865476;
// cos(pi/4) and sin(pi/4) as the double functions give them.
constexpr double kCosQuarter = 0.7071067811865476;
constexpr double kSinQuarter = 0.7071067811865475;
constexpr double kHalfPi = 1.5707963267948966;

const cd kI(0.0, 1.0);

// Angle counts a kind reads from its parameter list.
size_t params_needed(GateType type) {
    switch (type) {
    case GateType::P: case GateType::RX: case GateType::RY: case GateType::RZ: case GateType::U1: case GateType::CP:
    case GateType::RYY: case GateType::RXX: case GateType::RZZ: case GateType::RZX:
        return 1;
    case GateType::RPHI: case GateType::U2:
        return 2;
    case GateType::U3:
        return 3;
    case GateType::U4: case GateType::CU:
        return 4;
    default:
        return 0;
    }
}

void check_param_count(GateType type, const std::vector<double>& params, const char* function) {
    const size_t need = params_needed(type);
    if (params.size() < need) {
        VANTREL3_THROW_IN(function, "gate type " << static_cast<int>(type) << " needs " << need
                                                  << " parameters, " << params.size() << " given");
    }
}

bool is_constant_kind(int t) {
    return (t >= 2 && t <= 13) || (t >= 24 && t <= 27) || t == 30 || (t >= 35 && t <= 37) || t == 39;
}

Eigen::MatrixXcd constant_matrix(GateType t) {
    namespace G = GateUnitaryMatrix;
    switch (t) {
    case GateType::P0: return G::P0();
    case GateType::P1: return G::P1();
    case GateType::I: return G::I();
    case GateType::X: return G::X();
    case GateType::Y: return G::Y();
    case GateType::Z: return G::Z();
    case GateType::X1: return G::X1();
    case GateType::Y1: return G::Y1();
    case GateType::Z1: return G::Z1();
    case GateType::H: return G::H();
    case GateType::T: return G::T();
    case GateType::S: return G::S();
    case GateType::P00: return G::P00();
    case GateType::P11: return G::P11();
    case GateType::CNOT: return G::CNOT();
    case GateType::CZ: return G::CZ();
    case GateType::MS: return G::MS();
    case GateType::ISWAP: return G::ISWAP();
    case GateType::SQISWAP: return G::SQISWAP();
    case GateType::SWAP: return G::SWAP();
    case GateType::TOFFOLI: return G::TOFFOLI();
    default: break;
    }
    throw std::logic_error("not a constant gate kind");
}

using OneArgTable = std::unordered_map<int, std::function<Eigen::MatrixXcd(double)>>;

OneArgTable make_one_arg_table() {
    namespace G = GateUnitaryMatrix;
    OneArgTable t;
    t[GateType::P] = [](double a) { return Eigen::MatrixXcd(G::P(a)); };
    t[GateType::RX] = [](double a) { return Eigen::MatrixXcd(G::RX(a)); };
    t[GateType::RY] = [](double a) { return Eigen::MatrixXcd(G::RY(a)); };
    t[GateType::RZ] = [](double a) { return Eigen::MatrixXcd(G::RZ(a)); };
    t[GateType::U1] = [](double a) { return Eigen::MatrixXcd(G::U1(a)); };
    t[GateType::CP] = [](double a) { return Eigen::MatrixXcd(G::CP(a)); };
    t[GateType::RYY] = [](double a) { return Eigen::MatrixXcd(G::RYY(a)); };
    t[GateType::RXX] = [](double a) { return Eigen::MatrixXcd(G::RXX(a)); };
    t[GateType::RZZ] = [](double a) { return Eigen::MatrixXcd(G::RZZ(a)); };
    t[GateType::RZX] = [](double a) { return Eigen::MatrixXcd(G::RZX(a)); };
    return t;
}

const OneArgTable& one_arg_table_natural() {
    static const OneArgTable table = make_one_arg_table();
    return table;
}

const OneArgTable& one_arg_table_order() {
    static const OneArgTable table = make_one_arg_table();
    return table;
}

Eigen::MatrixXcd call_one_arg(const OneArgTable& table, GateType type, double angle, const char* function) {
    auto it = table.find(type);
    if (it == table.end()) VANTREL3_THROW_IN(function, "invalid type for gate_with_one_arg_functions.");
    return it->second(angle);
}

bool is_one_arg_kind(int t) {
    return t == GateType::P || t == GateType::RX || t == GateType::RY || t == GateType::RZ || t == GateType::U1 || t == GateType::CP || (t >= GateType::RYY && t <= GateType::RZX);
}

// result(pi(i), pi(j)) = m(i, j) with pi = (0, 2, 1, 3): the two bits exchanged.
Eigen::MatrixXcd exchange_two_bits(const Eigen::MatrixXcd& m) {
    const auto& pi = SingletonPermutation::get_instance().two_qubit_swap();
    Eigen::MatrixXcd r(4, 4);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) r(pi[i], pi[j]) = m(i, j);
    return r;
}

void require_targets(GateType type, const std::vector<size_t>& targets, size_t need) {
    if (targets.size() < need) {
        VANTREL3_THROW_IN("get_unitary_matrix_order", "gate type " << static_cast<int>(type) << " needs " << need
                                                                   << " target qubits, " << targets.size()
                                                                   << " given");
    }
}

// A matrix whose bit j belongs to targets[j], re-indexed so that bit j belongs
// to the j-th smallest target. Lists with repeats or of the wrong size for the
// matrix are returned unchanged.
Eigen::MatrixXcd listed_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets) {
    const size_t k = targets.size();
    if (k > 20 || m.rows() != (Eigen::Index(1) << k) || m.cols() != m.rows()) return m;
    std::vector<size_t> order(k); // order[j]: list position of the j-th smallest target
    for (size_t j = 0; j < k; ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    for (size_t j = 1; j < k; ++j)
        if (targets[order[j]] == targets[order[j - 1]]) return m;
    const size_t dim = size_t{1} << k;
    std::vector<Eigen::Index> from(dim);
    for (size_t a = 0; a < dim; ++a) {
        size_t o = 0;
        for (size_t j = 0; j < k; ++j)
            if ((a >> j) & 1U) o |= size_t{1} << order[j];
        from[a] = static_cast<Eigen::Index>(o);
    }
    Eigen::MatrixXcd r(m.rows(), m.cols());
    for (size_t a = 0; a < dim; ++a)
        for (size_t b = 0; b < dim; ++b) r(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = m(from[a], from[b]);
    return r;
}

// The Toffoli matrix with its first two qubits as controls and its third as
// target, each on the bit of its rank among the three.
Eigen::MatrixXcd toffoli_in_order(const std::vector<size_t>& t) {
    auto rank = [&](size_t q) {
        size_t r = 0;
        for (size_t k = 0; k < 3; ++k)
            if (t[k] < q) ++r;
        return r;
    };
    const size_t ctrl = (size_t{1} << rank(t[0])) | (size_t{1} << rank(t[1]));
    const size_t tgt = size_t{1} << rank(t[2]);
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(8, 8);
    m(ctrl, ctrl) = 0.0;
    m(ctrl | tgt, ctrl | tgt) = 0.0;
    m(ctrl, ctrl | tgt) = 1.0;
    m(ctrl | tgt, ctrl) = 1.0;
    return m;
}

} // namespace

ConstUnitaryMatrixData::ConstUnitaryMatrixData() {
    P0 << 1, 0, 0, 0;
    P1 << 0, 0, 0, 1;
    P00.setIdentity();
    P00(3, 3) = 0.0;
    P11.setZero();
    P11(3, 3) = 1.0;
    I.setIdentity();
    X << 0, 1, 1, 0;
    Y << 0, -kI, kI, 0;
    Z << 1, 0, 0, -1;
    X1 << kR, cd(0, -kR), cd(0, -kR), kR;
    Y1 << kR, -kR, kR, kR;
    Z1 << cd(kR, -kR), 0, 0, cd(kR, kR);
    H << kR, kR, kR, -kR;
    T << 1, 0, 0, cd(kCosQuarter, kSinQuarter);
    T_DAGGER << 1, 0, 0, cd(kCosQuarter, -kSinQuarter);
    S << 1, 0, 0, kI;
    S_DAGGER << 1, 0, 0, -kI;
    CZ.setIdentity();
    CZ(3, 3) = -1.0;
    CNOT << 1, 0, 0, 0,
            0, 1, 0, 0,
            0, 0, 0, 1,
            0, 0, 1, 0;
    const cd mir(0, -kR);
    MS << kR, 0, 0, mir,
          0, kR, mir, 0,
          0, mir, kR, 0,
          mir, 0, 0, kR;
    SWAP << 1, 0, 0, 0,
            0, 0, 1, 0,
            0, 1, 0, 0,
            0, 0, 0, 1;
    ISWAP << 1, 0, 0, 0,
             0, 0, kI, 0,
             0, kI, 0, 0,
             0, 0, 0, 1;
    const cd ir(0, kR);
    SQISWAP << 1, 0, 0, 0,
               0, kR, ir, 0,
               0, ir, kR, 0,
               0, 0, 0, 1;
    TOFFOLI = new Eigen::MatrixXcd(Eigen::MatrixXcd::Identity(8, 8));
    (*TOFFOLI)(6, 6) = 0.0;
    (*TOFFOLI)(7, 7) = 0.0;
    (*TOFFOLI)(6, 7) = 1.0;
    (*TOFFOLI)(7, 6) = 1.0;
}

ConstUnitaryMatrixData::~ConstUnitaryMatrixData() { delete TOFFOLI; }

SingletonPermutation::SingletonPermutation()
    : m_perm4{0, 2, 1, 3},
      m_perm8{{0, 2, 1, 3, 4, 6, 5, 7},
              {0, 1, 4, 5, 2, 3, 6, 7},
              {0, 2, 4, 6, 1, 3, 5, 7},
              {0, 4, 1, 5, 2, 6, 3, 7},
              {0, 4, 2, 6, 1, 5, 3, 7}} {}

const SingletonPermutation& SingletonPermutation::get_instance() {
    static const SingletonPermutation instance;
    return instance;
}

namespace GateUnitaryMatrix {

Eigen::Matrix2cd P(double theta) {
    Eigen::Matrix2cd m;
    m << 1, 0, 0, cd(std::cos(theta), std::sin(theta));
    return m;
}

Eigen::Matrix2cd U1(double theta) { return P(theta); }

Eigen::Matrix2cd RX(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    Eigen::Matrix2cd m;
    m << c, cd(0, -s), cd(0, -s), c;
    return m;
}

Eigen::Matrix2cd RY(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    Eigen::Matrix2cd m;
    m << c, -s, s, c;
    return m;
}

Eigen::Matrix2cd RZ(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    Eigen::Matrix2cd m;
    m << cd(c, -s), 0, 0, cd(c, s);
    return m;
}

Eigen::Matrix2cd RPHI(double theta, double phi) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const cd em(std::cos(phi), -std::sin(phi)), ep(std::cos(phi), std::sin(phi));
    Eigen::Matrix2cd m;
    m << c, -kI * em * s, -kI * ep * s, c;
    return m;
}

Eigen::Matrix2cd U3(double theta, double phi, double lambda) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const cd el = std::polar(1.0, lambda), ep = std::polar(1.0, phi), epl = std::polar(1.0, phi + lambda);
    Eigen::Matrix2cd m;
    m << c, -el * s, ep * s, epl * c;
    return m;
}

Eigen::Matrix2cd U2(double phi, double lambda) { return U3(kHalfPi, phi, lambda); }

Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta) {
    const double c = std::cos(gamma / 2), s = std::sin(gamma / 2);
    Eigen::Matrix2cd m;
    m << std::polar(1.0, alpha - beta / 2 - delta / 2) * c, -std::polar(1.0, alpha - beta / 2 + delta / 2) * s,
        std::polar(1.0, alpha + beta / 2 - delta / 2) * s, std::polar(1.0, alpha + beta / 2 + delta / 2) * c;
    return m;
}

Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta) {
    return GateUnitaryMatrixUtils::get_controlled_unitary(U4(alpha, beta, gamma, delta));
}

Eigen::Matrix4cd CP(double theta) { return GateUnitaryMatrixUtils::get_controlled_unitary(P(theta)); }

Eigen::Matrix4cd RXX(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const cd m_is(0, -s);
    Eigen::Matrix4cd m;
    m << c, 0, 0, m_is,
         0, c, m_is, 0,
         0, m_is, c, 0,
         m_is, 0, 0, c;
    return m;
}

Eigen::Matrix4cd RYY(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const cd p_is(0, s), m_is(0, -s);
    Eigen::Matrix4cd m;
    m << c, 0, 0, p_is,
         0, c, m_is, 0,
         0, m_is, c, 0,
         p_is, 0, 0, c;
    return m;
}

Eigen::Matrix4cd RZZ(double theta) {
    const cd em = std::exp(cd(0, -theta / 2)), ep = std::exp(cd(0, theta / 2));
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Zero();
    m(0, 0) = em;
    m(1, 1) = ep;
    m(2, 2) = ep;
    m(3, 3) = em;
    return m;
}

Eigen::Matrix4cd RZX(double theta) {
    const double c = std::cos(theta / 2), s = std::sin(theta / 2);
    const cd p_is(0, s), m_is(0, -s);
    Eigen::Matrix4cd m;
    m << c, 0, m_is, 0,
         0, c, 0, p_is,
         m_is, 0, c, 0,
         0, p_is, 0, c;
    return m;
}

const Eigen::Matrix2cd& P0() { return get_const_unitary_data().P0; }
const Eigen::Matrix2cd& P1() { return get_const_unitary_data().P1; }
const Eigen::Matrix2cd& I() { return get_const_unitary_data().I; }
const Eigen::Matrix2cd& X() { return get_const_unitary_data().X; }
const Eigen::Matrix2cd& Y() { return get_const_unitary_data().Y; }
const Eigen::Matrix2cd& Z() { return get_const_unitary_data().Z; }
const Eigen::Matrix2cd& X1() { return get_const_unitary_data().X1; }
const Eigen::Matrix2cd& Y1() { return get_const_unitary_data().Y1; }
const Eigen::Matrix2cd& Z1() { return get_const_unitary_data().Z1; }
const Eigen::Matrix2cd& H() { return get_const_unitary_data().H; }
const Eigen::Matrix2cd& S() { return get_const_unitary_data().S; }
const Eigen::Matrix2cd& S_DAGGER() { return get_const_unitary_data().S_DAGGER; }
const Eigen::Matrix2cd& T() { return get_const_unitary_data().T; }
const Eigen::Matrix2cd& T_DAGGER() { return get_const_unitary_data().T_DAGGER; }
const Eigen::Matrix4cd& P00() { return get_const_unitary_data().P00; }
const Eigen::Matrix4cd& P11() { return get_const_unitary_data().P11; }
const Eigen::Matrix4cd& CZ() { return get_const_unitary_data().CZ; }
const Eigen::Matrix4cd& CNOT() { return get_const_unitary_data().CNOT; }
const Eigen::Matrix4cd& SWAP() { return get_const_unitary_data().SWAP; }
const Eigen::Matrix4cd& MS() { return get_const_unitary_data().MS; }
const Eigen::Matrix4cd& ISWAP() { return get_const_unitary_data().ISWAP; }
const Eigen::Matrix4cd& SQISWAP() { return get_const_unitary_data().SQISWAP; }
const Eigen::MatrixXcd& TOFFOLI() { return *get_const_unitary_data().TOFFOLI; }

} // namespace GateUnitaryMatrix

Eigen::MatrixXcd get_unitary_matrix(GateType type, std::vector<double> params) {
    namespace G = GateUnitaryMatrix;
    const int t = static_cast<int>(type);
    if (is_constant_kind(t)) return constant_matrix(type);
    if (is_one_arg_kind(t)) {
        check_param_count(type, params, "get_unitary_matrix");
        return call_one_arg(one_arg_table_natural(), type, params[0], "get_unitary_matrix");
    }
    switch (type) {
    case GateType::RPHI:
        check_param_count(type, params, "get_unitary_matrix");
        return G::RPHI(params[0], params[1]);
    case GateType::U2:
        check_param_count(type, params, "get_unitary_matrix");
        return G::U2(params[0], params[1]);
    case GateType::U3:
        check_param_count(type, params, "get_unitary_matrix");
        return G::U3(params[0], params[1], params[2]);
    case GateType::U4:
        check_param_count(type, params, "get_unitary_matrix");
        return G::U4(params[0], params[1], params[2], params[3]);
    case GateType::CU:
        check_param_count(type, params, "get_unitary_matrix");
        return G::CU(params[0], params[1], params[2], params[3]);
    default:
        break;
    }
    VANTREL3_THROW("invalid gate type : " << t);
}

Eigen::MatrixXcd get_unitary_matrix_order(GateType type, const std::vector<size_t>& targets,
                                          std::vector<double> params, const Eigen::MatrixXcd& oracle_matrix) {
    namespace G = GateUnitaryMatrix;
    const int t = static_cast<int>(type);
    if (t < 2 || t == 14 || t > 39) VANTREL3_THROW("invalid gate type : " << t);

    switch (type) {
    case GateType::CNOT:
        require_targets(type, targets, 2);
        if (targets[1] < targets[0]) return G::CNOT();
        return GateUnitaryMatrixUtils::get_inverse_controlled_unitary(G::X());
    case GateType::CU: {
        require_targets(type, targets, 2);
        check_param_count(type, params, "get_unitary_matrix_order");
        Eigen::MatrixXcd m = G::CU(params[0], params[1], params[2], params[3]);
        return targets[1] < targets[0] ? m : exchange_two_bits(m);
    }
    case GateType::RZX: {
        require_targets(type, targets, 2);
        check_param_count(type, params, "get_unitary_matrix_order");
        Eigen::MatrixXcd m = call_one_arg(one_arg_table_order(), type, params[0], "get_unitary_matrix_order");
        return targets[0] < targets[1] ? m : exchange_two_bits(m);
    }
    case GateType::ORACLE: {
        // A stored oracle matrix gives bit j to its j-th listed target.
        if (targets.size() == 2 && !(targets[0] < targets[1])) {
            if (oracle_matrix.rows() != 4 || oracle_matrix.cols() != 4)
                VANTREL3_THROW("the matrix of a two-qubit ORACLE gate must be 4x4, not " << oracle_matrix.rows()
                                                                                       << "x" << oracle_matrix.cols());
            return exchange_two_bits(oracle_matrix);
        }
        if (targets.size() > 2) return listed_to_ascending(oracle_matrix, targets);
        return oracle_matrix;
    }
    case GateType::TOFFOLI:
        // The third qubit is the target wherever it stands among the three.
        require_targets(type, targets, 3);
        return toffoli_in_order(targets);
    default:
        break;
    }
    if (is_one_arg_kind(t)) {
        check_param_count(type, params, "get_unitary_matrix_order");
        return call_one_arg(one_arg_table_order(), type, params[0], "get_unitary_matrix_order");
    }
    return get_unitary_matrix(type, std::move(params));
}

namespace GateUnitaryMatrixUtils {

Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m(2, 2) = u(0, 0);
    m(2, 3) = u(0, 1);
    m(3, 2) = u(1, 0);
    m(3, 3) = u(1, 1);
    return m;
}

Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m(1, 1) = u(0, 0);
    m(1, 3) = u(0, 1);
    m(3, 1) = u(1, 0);
    m(3, 3) = u(1, 1);
    return m;
}

Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets) {
    std::vector<size_t> all(controls);
    all.insert(all.end(), targets.begin(), targets.end());
    if (all.size() > 31)
        VANTREL3_THROW("too many qubits for a dense matrix: " << all.size());
    if (u.rows() != u.cols()) VANTREL3_THROW("matrix U not square");
    if (all.empty()) throw std::invalid_argument("stoull");
    if (controls.empty()) return u;
    const Eigen::Index side = Eigen::Index(1) << targets.size();
    if (u.rows() != side)
        VANTREL3_THROW("matrix U is " << u.rows() << "x" << u.cols() << " but the gate has " << targets.size()
                                      << " target qubits");
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end())
        VANTREL3_THROW("control and target qubits must be distinct");

    // Bit positions (in ascending qubit order) of the targets, and the mask
    // with every control bit set. Scattering the bits of i onto the target
    // positions keeps the order of i, so this is the sorted pattern list.
    std::vector<size_t> target_bits;
    size_t control_mask = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        if (std::find(targets.begin(), targets.end(), all[k]) != targets.end())
            target_bits.push_back(k);
        else
            control_mask |= size_t{1} << k;
    }
    std::vector<Eigen::Index> idx(static_cast<size_t>(side));
    for (Eigen::Index i = 0; i < side; ++i) {
        size_t v = control_mask;
        for (size_t b = 0; b < target_bits.size(); ++b)
            if ((static_cast<size_t>(i) >> b) & 1U) v |= size_t{1} << target_bits[b];
        idx[static_cast<size_t>(i)] = static_cast<Eigen::Index>(v);
    }
    const Eigen::Index dim = Eigen::Index(1) << all.size();
    Eigen::MatrixXcd result = Eigen::MatrixXcd::Identity(dim, dim);
    for (Eigen::Index i = 0; i < side; ++i)
        for (Eigen::Index j = 0; j < side; ++j) result(idx[i], idx[j]) = u(i, j);
    return result;
}

Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& v) {
    const auto n = static_cast<size_t>(std::sqrt(static_cast<double>(v.size())));
    size_t side = n;
    // Guard against the square root landing one off for large lengths.
    while (side * side > v.size()) --side;
    while ((side + 1) * (side + 1) <= v.size()) ++side;
    if (side * side != v.size()) VANTREL3_THROW("vector length " << v.size() << " is not a perfect square");
    Eigen::MatrixXcd m(side, side);
    for (size_t r = 0; r < side; ++r)
        for (size_t c = 0; c < side; ++c) m(r, c) = v[r * side + c];
    return m;
}

} // namespace GateUnitaryMatrixUtils

} // namespace Vantrel3

const Vantrel3::ConstUnitaryMatrixData& get_const_unitary_data() {
    static const Vantrel3::ConstUnitaryMatrixData data;
    return data;
}

void generateCombinations(std::string s, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out) {
    if (depth == static_cast<int>(positions.size())) {
        out.push_back(s);
        return;
    }
    std::string copy = s;
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '0';
    generateCombinations(copy, positions, depth + 1, out);
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '1';
    generateCombinations(copy, positions, depth + 1, out);
}

std::vector<std::string> generateBinarySeries(const std::string& s) {
    std::vector<int> positions;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '0') positions.push_back(static_cast<int>(i));
    std::vector<std::string> out;
    generateCombinations(s, positions, 0, out);
    return out;
}
