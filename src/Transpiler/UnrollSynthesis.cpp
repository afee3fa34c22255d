// Unitary synthesis as the unrolling pass uses it, and the size of what
// unrolling a gate builds.
#include "UnrollSynthesis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitDecomposition.h"

namespace Vantrel3 {
namespace detail {

std::vector<QGate> two_qubit_basis_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits) {
    const TwoQubitBasisDecomposer decomposer;
    return decomposer.decompose(u, qubits).gate_operations(false);
}
std::vector<QGate> shannon_gates(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits) {
    QSDecomposition qsd; // bound to the process-wide two-qubit decomposer
    return qsd.synthesize_qcircuit(u, qubits, QSD, true).gate_operations(false);
}
std::vector<QGate> linear_depth_gates(const QGate& gate) {
    check_unrolled_size(gate, linear_depth_size(gate), "unroll");
    LinearDepthDecomposition decomposition;
    return decomposition.decompose(gate);
}

// ---------------------------------------------------------------- sizes
// Counts are doubles: exact integers up to 2^53, far past the bound, and
// no overflow for the sizes that are refused.

namespace {

// Gates of the two-qubit basis decomposer at most: three CZ and eight
// one-qubit gates around them.
constexpr double two_qubit_gates = 11;

UnrolledSize exact(double n) { return {n, true}; }
UnrolledSize bound(double n) { return {n, false}; }
UnrolledSize times(double k, UnrolledSize s) { return {k * s.gates, s.exact}; }
UnrolledSize plus(UnrolledSize a, UnrolledSize b) { return {a.gates + b.gates, a.exact && b.exact}; }
UnrolledSize most(UnrolledSize a, UnrolledSize b) { return {std::max(a.gates, b.gates), false}; }

// synth_mcx_n_dirty_i15 with k controls.
double mcx(size_t k) {
    if (k <= 3) return std::array<double, 4>{0, 1, 15, 31}[k];
    return 2 * (24 + 10 * (static_cast<double>(k) - 3));
}

// mcsu2_real_diagonal with n controls; `wrap` adds the H pair of RX.
double mcsu2(size_t n, bool wrap) {
    if (n <= 1) return 1;
    return 2 * mcx((n + 1) / 2) + 2 * mcx(n / 2) + 4 + (wrap ? 2 : 0);
}

// u1_p_syn with n controls.
double u1p(size_t n) {
    if (n == 0) return 1;
    double total = 2; // the one-control RZ and the closing P
    for (size_t i = 0; i + 1 < n; ++i) total += mcsu2(n - i, false);
    return total;
}

// x_syn with n controls.
double xsyn(size_t n) {
    if (n == 2) return 15;
    if (n == 3) return 31;
    return 2 + u1p(n);
}

// single_unitary_syn with n controls: every block present.
UnrolledSize su(size_t n) { return bound(u1p(n) + 4 * mcsu2(n, false)); }

double cnu(size_t n) { return n >= 2 ? 2 * std::pow(3.0, static_cast<double>(n) - 2) - 1 : 1; }

bool one_qubit_linear_kind(GateType k) {
    using K = GateType;
    static const std::vector<K> kinds{K::X,  K::Y,  K::Z,  K::X1, K::Y1,   K::Z1, K::H,  K::T,  K::S,
                                      K::RX, K::RY, K::RZ, K::RPHI, K::U1, K::U2, K::U3, K::U4};
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

} // namespace

double shannon_size(size_t qubits) {
    if (qubits <= 1) return 1;
    double total = two_qubit_gates;
    // Each level: four half-size decompositions, two RZ multiplexers and one
    // RY multiplexer, a multiplexer with k controls holding 2^k rotations and
    // 2^k CNOT.
    for (size_t n = 3; n <= qubits; ++n) total = 4 * total + 3 * std::pow(2.0, static_cast<double>(n));
    return total;
}

UnrolledSize linear_depth_size(const QGate& g) {
    using K = GateType;
    const size_t q = g.m_control_qubits.size() + g.m_target_qubits.size();
    const K kind = g.gate_type();
    if (kind == K::I || kind == K::BARRIER) return exact(0);
    if (one_qubit_linear_kind(kind)) return exact(q == 1 ? 1 : cnu(q));
    if (kind == K::CNOT || kind == K::CZ || kind == K::CU || kind == K::CP) return exact(cnu(q));
    if (kind == K::SWAP) return exact(3 * cnu(q));
    if (kind == K::ISWAP || kind == K::SQISWAP) return exact(4 * cnu(q));
    return bound(shannon_size(q));
}

UnrolledSize unrolled_size_circuit(const QGate& g) {
    if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) return exact(1);
    if (g.gate_type() == GateType::TOFFOLI && g.m_control_qubits.empty()) return exact(15);
    if (g.gate_type() == GateType::ORACLE) return bound(shannon_size(g.qubits_num()));
    return linear_depth_size(g);
}

UnrolledSize unrolled_size_graph(const QGate& g) {
    using K = GateType;
    if (g.qubits_num() <= 2 || g.gate_type() == K::BARRIER) return exact(1);
    const size_t c = g.m_control_qubits.size();
    const size_t t = g.m_target_qubits.size();
    const UnrolledSize a = exact(2 * xsyn(c + 1)); // the CNOT pair of the two-body kinds
    const UnrolledSize z = exact(mcsu2(c, false));
    switch (g.gate_type()) {
    case K::X: return exact(xsyn(c));
    case K::Z:
    case K::P: return exact(u1p(c));
    case K::RX: return exact(mcsu2(c, true));
    case K::RY:
    case K::RZ: return exact(mcsu2(c, false));
    case K::CNOT: return exact(xsyn(c + 1));
    case K::CZ:
    case K::CP: return exact(u1p(c + 1));
    case K::CU: return su(c + 1);
    case K::SWAP: return exact(3 * xsyn(c + 1));
    case K::RZZ: return plus(a, z);
    case K::RZX: return plus(plus(a, z), times(2, su(c)));
    case K::RXX: return plus(plus(a, z), times(4, su(c)));
    case K::RYY: return plus(plus(a, z), exact(4 * mcsu2(c, true)));
    case K::TOFFOLI: return c == 0 ? exact(15) : linear_depth_size(g);
    default: break;
    }
    if (t == 1) return su(c);
    // Every gate of a synthesis over the targets, controlled.
    const UnrolledSize per_gate =
        most(most(su(c), exact(mcsu2(c, true))), most(exact(u1p(c + 1)), exact(xsyn(c + 1))));
    if (g.gate_type() == K::ORACLE) {
        if (c == 0) return bound(shannon_size(t));
        return bound(shannon_size(t) * per_gate.gates);
    }
    return bound(two_qubit_gates * per_gate.gates);
}

void check_unrolled_size(const QGate& gate, UnrolledSize size, const char* where) {
    if (size.gates <= max_unrolled_gates) return;
    const std::string count = size.gates < 1e18 ? fmt::format("{:.0f}", size.gates) : fmt::format("{:.3e}", size.gates);
    throw std::runtime_error(fmt::format("{}: gate {} with {} control qubit(s) would unroll into {}{} gates, more than "
                                         "the {:.0f} one gate may unroll into",
                                         where, gate.name(), gate.m_control_qubits.size(), size.exact ? "" : "up to ",
                                         count, max_unrolled_gates));
}

void check_unrolled_sizes(const DAGQCircuit& graph, const char* where) {
    for (const DAGNode& n : graph.m_nodes) check_unrolled_size(n.gate, unrolled_size_graph(n.gate), where);
}

} // namespace detail
} // namespace Vantrel3
