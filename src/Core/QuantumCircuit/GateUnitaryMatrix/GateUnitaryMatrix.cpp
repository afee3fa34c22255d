/*
 * Builds dense complex matrices for quantum gates and re-indexes them to the order of the qubits
 * they act on. The entries come mostly from rows of the gate table, which table_matrix lets write
 * into a row-major buffer; fixed_matrix turns the result into fixed-size matrices for the
 * parameterised builders and for the shared constants. Those constants live in one lazily built
 * object that the no-argument accessors refer to. get_unitary_matrix returns the natural order of
 * a kind, while get_unitary_matrix_order also looks at the target list and moves index bits where
 * the smaller qubit would not be on the lower bit. The remaining helpers embed a matrix under
 * control qubits, reshape a flat list into a square matrix and expand the zeros of a bit string.
 */
#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <unordered_map>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {

namespace {

using cd = std::complex<double>;

// cos(pi/4) and sin(pi/4) as the double functions give them.
constexpr double kCosQuarter = 0.7071067811865476;
// Differs from kCosQuarter in the last place, so merging the two constants would change the last
// bit of an entry of T_DAGGER.
constexpr double kSinQuarter = 0.7071067811865475;

const cd kI(0.0, 1.0);

// Sets a lower bound only: surplus parameters pass. A negative count in the table is clamped to 0,
// since a cast of -1 to size_t would demand a huge number of parameters.
void check_param_count(GateType type, const std::vector<double>& params, const char* function) {
    const size_t need = static_cast<size_t>(std::max<int>(gate_info(type).parameters, 0));
    if (params.size() < need) {
        VANTREL3_THROW_IN(function, "gate type " << static_cast<int>(type) << " needs " << need
                                                  << " parameters, " << params.size() << " given");
    }
}

// The natural-order matrix of a matrix kind, built by its table row.
Eigen::MatrixXcd table_matrix(const GateKindInfo& row, const double* params) {
    const auto side = static_cast<Eigen::Index>(row.matrix_side());
    // The row writes row by row; Eigen's default storage is by column.
    Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> m(side, side);
    // The row reads params through a bare pointer, so the caller must have made sure that enough
    // values are there.
    row.matrix(params, m.data());
    // Converting to the column-major return type copies by (row, column), so entries keep their
    // indices although the memory layout changes.
    return m;
}

// The checked way into the table: the count is verified before the bare pointer reaches the row,
// and the function argument names the public caller in the error.
Eigen::MatrixXcd table_matrix(GateType type, const std::vector<double>& params, const char* function) {
    const GateKindInfo& row = gate_info(type);
    check_param_count(type, params, function);
    return table_matrix(row, params.data());
}

// Skips check_param_count, so the call must list as many values as the row reads, and the size of
// Fixed must equal the row's matrix side.
template <class Fixed> Fixed fixed_matrix(GateType type, std::initializer_list<double> params = {}) {
    const std::vector<double> p(params);
    return Fixed(table_matrix(gate_info(type), p.data()));
}

// The range tests come first so that gate_info is not asked about a number outside the table.
bool is_matrix_kind(int t) { return t >= 0 && t < kGateKindCount && gate_info(t).has(kMatrixByKind); }

// result(pi(i), pi(j)) = m(i, j) with pi = (0, 2, 1, 3): the two bits exchanged.
Eigen::MatrixXcd exchange_two_bits(const Eigen::MatrixXcd& m) {
    // This permutation is its own inverse, so applying the function twice gives m back. For a
    // matrix that swaps states 2 and 3, the entry m(2, 3) lands on r(1, 3), and the result swaps 1
    // and 3 instead.
    const auto& pi = SingletonPermutation::get_instance().two_qubit_swap();
    Eigen::MatrixXcd r(4, 4);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j) r(pi[i], pi[j]) = m(i, j);
    return r;
}

// Guards the later reads of targets by index; a list longer than needed is accepted.
void require_targets(GateType type, const std::vector<size_t>& targets, size_t need) {
    if (targets.size() < need) {
        VANTREL3_THROW_IN("get_unitary_matrix_order", "gate type " << static_cast<int>(type) << " needs " << need
                                                                   << " target qubits, " << targets.size()
                                                                   << " given");
    }
}

// Whether a kind's natural-order matrix on two targets is already in
// ascending qubit order (the smaller qubit on bit 0): the target on its high
// bit must be the larger qubit. Equal targets never fit.
bool ascending_order_fits(GateType type, const std::vector<size_t>& targets) {
    // Reads two entries without a check, so callers must have established the size. If the first
    // target is the high bit, {5, 2} fits and {2, 5} does not.
    return first_target_is_high_bit(type, 2) ? targets[1] < targets[0] : targets[0] < targets[1];
}

// A matrix whose bit j belongs to targets[j], re-indexed so that bit j belongs
// to the j-th smallest target. Lists with repeats or of the wrong size for the
// matrix are returned unchanged.
Eigen::MatrixXcd listed_to_ascending(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets) {
    const size_t k = targets.size();
    // The limit on k is tested first, which keeps the shift after it within the width of
    // Eigen::Index.
    if (k > 20 || m.rows() != (Eigen::Index(1) << k) || m.cols() != m.rows()) return m;
    std::vector<size_t> order(k); // order[j]: list position of the j-th smallest target
    for (size_t j = 0; j < k; ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return targets[a] < targets[b]; });
    // After sorting, equal targets are neighbours, so one pass finds any repeat.
    for (size_t j = 1; j < k; ++j)
        if (targets[order[j]] == targets[order[j - 1]]) return m;
    const size_t dim = size_t{1} << k;
    std::vector<Eigen::Index> from(dim);
    // from[a] is the index in m of the state that has index a in ascending order. With targets {7,
    // 3, 5}, order is {1, 2, 0}: a = 1 sets qubit 3, which is bit 1 of m, so from[1] = 2; a = 6
    // sets qubits 5 and 7, so from[6] = 4 + 1 = 5.
    for (size_t a = 0; a < dim; ++a) {
        size_t o = 0;
        for (size_t j = 0; j < k; ++j)
            if ((a >> j) & 1U) o |= size_t{1} << order[j];
        from[a] = static_cast<Eigen::Index>(o);
    }
    // Starts uninitialised; the double loop below fills each entry, as a and b run over all
    // indices.
    Eigen::MatrixXcd r(m.rows(), m.cols());
    for (size_t a = 0; a < dim; ++a)
        for (size_t b = 0; b < dim; ++b) r(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = m(from[a], from[b]);
    return r;
}

// The Toffoli matrix with its first two qubits as controls and its third as
// target, each on the bit of its rank among the three.
Eigen::MatrixXcd toffoli_in_order(const std::vector<size_t>& t) {
    // Counts the listed qubits smaller than q, which is the bit q gets in ascending order.
    auto rank = [&](size_t q) {
        size_t r = 0;
        for (size_t k = 0; k < 3; ++k)
            if (t[k] < q) ++r;
        return r;
    };
    // For t = {4, 1, 2} the ranks are 2, 0 and 1, so ctrl = 4 + 1 = 5 and tgt = 2, and the matrix
    // swaps states 5 and 7.
    const size_t ctrl = (size_t{1} << rank(t[0])) | (size_t{1} << rank(t[1]));
    const size_t tgt = size_t{1} << rank(t[2]);
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(8, 8);
    // The two states with both controls set lose their diagonal ones and get off-diagonal ones
    // instead; the other six stay as in the identity.
    m(ctrl, ctrl) = 0.0;
    m(ctrl | tgt, ctrl | tgt) = 0.0;
    m(ctrl, ctrl | tgt) = 1.0;
    m(ctrl | tgt, ctrl) = 1.0;
    return m;
}

} // namespace

// Runs the table once per constant, so that the accessors can hand out references without building
// anything again. The two daggers are written by hand, and Eigen's comma initialiser takes their
// entries row by row.
ConstUnitaryMatrixData::ConstUnitaryMatrixData() {
    using M2 = Eigen::Matrix2cd;
    using M4 = Eigen::Matrix4cd;
    P0 = fixed_matrix<M2>(GateType::P0);
    P1 = fixed_matrix<M2>(GateType::P1);
    P00 = fixed_matrix<M4>(GateType::P00);
    P11 = fixed_matrix<M4>(GateType::P11);
    I = fixed_matrix<M2>(GateType::I);
    X = fixed_matrix<M2>(GateType::X);
    Y = fixed_matrix<M2>(GateType::Y);
    Z = fixed_matrix<M2>(GateType::Z);
    X1 = fixed_matrix<M2>(GateType::X1);
    Y1 = fixed_matrix<M2>(GateType::Y1);
    Z1 = fixed_matrix<M2>(GateType::Z1);
    H = fixed_matrix<M2>(GateType::H);
    T = fixed_matrix<M2>(GateType::T);
    T_DAGGER << 1, 0, 0, std::complex<double>(kCosQuarter, -kSinQuarter);
    S = fixed_matrix<M2>(GateType::S);
    S_DAGGER << 1, 0, 0, -kI;
    CZ = fixed_matrix<M4>(GateType::CZ);
    CNOT = fixed_matrix<M4>(GateType::CNOT);
    MS = fixed_matrix<M4>(GateType::MS);
    SWAP = fixed_matrix<M4>(GateType::SWAP);
    ISWAP = fixed_matrix<M4>(GateType::ISWAP);
    SQISWAP = fixed_matrix<M4>(GateType::SQISWAP);
    // Held by an owning raw pointer, released in the destructor. Passing null for the parameters
    // relies on this row reading none.
    TOFFOLI = new Eigen::MatrixXcd(table_matrix(gate_info(GateType::TOFFOLI), nullptr));
}

// References obtained from GateUnitaryMatrix::TOFFOLI() point into this heap matrix and end with
// it.
ConstUnitaryMatrixData::~ConstUnitaryMatrixData() { delete TOFFOLI; }

// Each table maps an index to the index with its bits moved. The rows of m_perm8 in turn exchange
// bits 0 and 1, exchange bits 1 and 2, move each bit up one place cyclically (1 to 2, 2 to 4, 4 to
// 1), undo that move, and exchange bits 0 and 2. With the identity these are all six orders of
// three bits.
SingletonPermutation::SingletonPermutation()
    : m_perm4{0, 2, 1, 3},
      m_perm8{{0, 2, 1, 3, 4, 6, 5, 7},
              {0, 1, 4, 5, 2, 3, 6, 7},
              {0, 2, 4, 6, 1, 3, 5, 7},
              {0, 4, 1, 5, 2, 6, 3, 7},
              {0, 4, 2, 6, 1, 5, 3, 7}} {}

// The local static is built on the first call, and the language makes that initialisation safe
// against concurrent first calls.
const SingletonPermutation& SingletonPermutation::get_instance() {
    static const SingletonPermutation instance;
    return instance;
}

namespace GateUnitaryMatrix {

// These builders compute a new matrix per call and return it by value. The angles reach the table
// row in the order written in the braces, so that order must match what the row reads.
Eigen::Matrix2cd P(double theta) { return fixed_matrix<Eigen::Matrix2cd>(GateType::P, {theta}); }
Eigen::Matrix2cd U1(double theta) { return fixed_matrix<Eigen::Matrix2cd>(GateType::U1, {theta}); }
Eigen::Matrix2cd RX(double theta) { return fixed_matrix<Eigen::Matrix2cd>(GateType::RX, {theta}); }
Eigen::Matrix2cd RY(double theta) { return fixed_matrix<Eigen::Matrix2cd>(GateType::RY, {theta}); }
Eigen::Matrix2cd RZ(double theta) { return fixed_matrix<Eigen::Matrix2cd>(GateType::RZ, {theta}); }
Eigen::Matrix2cd RPHI(double theta, double phi) {
    return fixed_matrix<Eigen::Matrix2cd>(GateType::RPHI, {theta, phi});
}
Eigen::Matrix2cd U3(double theta, double phi, double lambda) {
    return fixed_matrix<Eigen::Matrix2cd>(GateType::U3, {theta, phi, lambda});
}
Eigen::Matrix2cd U2(double phi, double lambda) { return fixed_matrix<Eigen::Matrix2cd>(GateType::U2, {phi, lambda}); }
Eigen::Matrix2cd U4(double alpha, double beta, double gamma, double delta) {
    return fixed_matrix<Eigen::Matrix2cd>(GateType::U4, {alpha, beta, gamma, delta});
}
Eigen::Matrix4cd CU(double alpha, double beta, double gamma, double delta) {
    return fixed_matrix<Eigen::Matrix4cd>(GateType::CU, {alpha, beta, gamma, delta});
}
Eigen::Matrix4cd CP(double theta) { return fixed_matrix<Eigen::Matrix4cd>(GateType::CP, {theta}); }
Eigen::Matrix4cd RXX(double theta) { return fixed_matrix<Eigen::Matrix4cd>(GateType::RXX, {theta}); }
Eigen::Matrix4cd RYY(double theta) { return fixed_matrix<Eigen::Matrix4cd>(GateType::RYY, {theta}); }
Eigen::Matrix4cd RZZ(double theta) { return fixed_matrix<Eigen::Matrix4cd>(GateType::RZZ, {theta}); }
Eigen::Matrix4cd RZX(double theta) { return fixed_matrix<Eigen::Matrix4cd>(GateType::RZX, {theta}); }

// The accessors from here on return references into the single static object, which stay valid
// until static destruction at program exit.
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

// Knows nothing of targets, so the result is in the kind's natural order; use
// get_unitary_matrix_order when the qubit numbers matter.
Eigen::MatrixXcd get_unitary_matrix(GateType type, std::vector<double> params) {
    const int t = static_cast<int>(type);
    if (!is_matrix_kind(t)) VANTREL3_THROW("invalid gate type : " << t);
    return table_matrix(type, params, "get_unitary_matrix");
}

Eigen::MatrixXcd get_unitary_matrix_order(GateType type, const std::vector<size_t>& targets,
                                          std::vector<double> params, const Eigen::MatrixXcd& oracle_matrix) {
    const int t = static_cast<int>(type);
    // ORACLE is let through because its matrix comes from the caller and not from the table.
    if (!is_matrix_kind(t) && type != GateType::ORACLE) VANTREL3_THROW("invalid gate type : " << t);

    if (type == GateType::ORACLE) {
        if (targets.size() == 2 && !ascending_order_fits(type, targets)) {
            if (oracle_matrix.rows() != 4 || oracle_matrix.cols() != 4)
                VANTREL3_THROW("the matrix of a two-qubit ORACLE gate must be 4x4, not " << oracle_matrix.rows()
                                                                                       << "x" << oracle_matrix.cols());
            // The size is checked above because the exchange reads and writes fixed 4x4 indices.
            return exchange_two_bits(oracle_matrix);
        }
        // Here bit j of the given matrix belongs to targets[j]. With fewer than two targets, or
        // two already in order, the matrix goes back as given.
        if (targets.size() > 2) return listed_to_ascending(oracle_matrix, targets);
        return oracle_matrix;
    }
    if (type == GateType::TOFFOLI) {
        // The third qubit is the target wherever it stands among the three.
        require_targets(type, targets, 3);
        return toffoli_in_order(targets);
    }
    // For the kinds that return on the next test, the target list is not read, so its length and
    // order have no effect.
    const GateKindInfo& row = gate_info(type);
    // One target, or two the matrix treats alike: the natural order serves.
    if (row.targets != 2 || row.has(kSymmetricTargets)) return table_matrix(type, params, "get_unitary_matrix_order");
    require_targets(type, targets, 2);
    Eigen::MatrixXcd m = table_matrix(type, params, "get_unitary_matrix_order");
    // For a kind whose first target is the high bit, targets {0, 1} put the larger qubit on bit 0,
    // so the bits are exchanged; {1, 0} returns m as built.
    return ascending_order_fits(type, targets) ? m : exchange_two_bits(m);
}

namespace GateUnitaryMatrixUtils {

// The control is bit 1 and the target bit 0: u fills the block of states 2 and 3, where the
// control is set. With u = X the result swaps 2 and 3.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m(2, 2) = u(0, 0);
    m(2, 3) = u(0, 1);
    m(3, 2) = u(1, 0);
    m(3, 3) = u(1, 1);
    return m;
}

// The same gate with the control on bit 0 and the target on bit 1, so u acts on states 1 and 3.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u) {
    Eigen::Matrix4cd m = Eigen::Matrix4cd::Identity();
    m(1, 1) = u(0, 0);
    m(1, 3) = u(0, 1);
    m(3, 1) = u(1, 0);
    m(3, 3) = u(1, 1);
    return m;
}

// Bit b of u belongs to the b-th smallest target, not to targets[b]; the order within either list
// does not affect the result. A caller whose matrix follows the list order must re-index it first.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets) {
    std::vector<size_t> all(controls);
    all.insert(all.end(), targets.begin(), targets.end());
    // Bounds the total before any shift by a qubit count.
    if (all.size() > 31)
        VANTREL3_THROW("too many qubits for a dense matrix: " << all.size());
    if (u.rows() != u.cols()) VANTREL3_THROW("matrix U not square");
    // Must precede the return for empty controls, which would otherwise hand u back for a gate
    // with no qubits.
    if (all.empty()) throw std::invalid_argument("stoull");
    if (controls.empty()) return u;
    const Eigen::Index side = Eigen::Index(1) << targets.size();
    if (u.rows() != side)
        VANTREL3_THROW("matrix U is " << u.rows() << "x" << u.cols() << " but the gate has " << targets.size()
                                      << " target qubits");
    // Sorting serves twice: it brings repeats together for the test below, and the index in all
    // then is the qubit's bit in the result.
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
    // Controls {4} and targets {2, 7} give all = {2, 4, 7}, target_bits = {0, 2} and control_mask
    // = 2, so idx becomes {2, 3, 6, 7}: the states with qubit 4 set.
    std::vector<Eigen::Index> idx(static_cast<size_t>(side));
    for (Eigen::Index i = 0; i < side; ++i) {
        size_t v = control_mask;
        for (size_t b = 0; b < target_bits.size(); ++b)
            if ((static_cast<size_t>(i) >> b) & 1U) v |= size_t{1} << target_bits[b];
        idx[static_cast<size_t>(i)] = static_cast<Eigen::Index>(v);
    }
    const Eigen::Index dim = Eigen::Index(1) << all.size();
    // States with at least one control clear keep their identity rows and columns, which is what
    // leaves them untouched.
    Eigen::MatrixXcd result = Eigen::MatrixXcd::Identity(dim, dim);
    for (Eigen::Index i = 0; i < side; ++i)
        for (Eigen::Index j = 0; j < side; ++j) result(idx[i], idx[j]) = u(i, j);
    return result;
}

// Reads the list row by row: {a, b, c, d} becomes the rows (a, b) and (c, d). An empty list gives
// a 0x0 matrix.
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& v) {
    const auto n = static_cast<size_t>(std::sqrt(static_cast<double>(v.size())));
    size_t side = n;
    // Guard against the square root landing one off for large lengths.
    while (side * side > v.size()) --side;
    while ((side + 1) * (side + 1) <= v.size()) ++side;
    // For length 8 the side settles at 2, and 4 differs from 8, so the call throws.
    if (side * side != v.size()) VANTREL3_THROW("vector length " << v.size() << " is not a perfect square");
    Eigen::MatrixXcd m(side, side);
    for (size_t r = 0; r < side; ++r)
        for (size_t c = 0; c < side; ++c) m(r, c) = v[r * side + c];
    return m;
}

} // namespace GateUnitaryMatrixUtils

} // namespace Vantrel3

// Constructed on first use, after which each accessor shares this one read-only instance.
const Vantrel3::ConstUnitaryMatrixData& get_const_unitary_data() {
    static const Vantrel3::ConstUnitaryMatrixData data;
    return data;
}

// Recurses over positions, fixing one character per level, and appends 2^n strings for n remaining
// positions. Each position must be a valid index into s.
void generateCombinations(std::string s, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out) {
    if (depth == static_cast<int>(positions.size())) {
        out.push_back(s);
        return;
    }
    std::string copy = s;
    // The branch for '0' is finished before the one for '1', so the results come out in ascending
    // binary order of the varied characters.
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '0';
    generateCombinations(copy, positions, depth + 1, out);
    copy[static_cast<size_t>(positions[static_cast<size_t>(depth)])] = '1';
    generateCombinations(copy, positions, depth + 1, out);
}

// Zeros are the free places and other characters stay fixed: "010" gives "010", "011", "110",
// "111". Without a zero, the result is the input string alone. The output doubles with each
// further zero.
std::vector<std::string> generateBinarySeries(const std::string& s) {
    std::vector<int> positions;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '0') positions.push_back(static_cast<int>(i));
    std::vector<std::string> out;
    generateCombinations(s, positions, 0, out);
    return out;
}
