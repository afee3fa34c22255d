// How two-qubit gates bring their qubits together on the chain: the first
// qubit the gate names (its control, or its first target) keeps its site and
// the other comes to it, and the state and every read-out stay those of the
// CPU state vector whatever order the chain ends in.
#include "MPSTestSupport.h"

#include <algorithm>
#include <numeric>

using namespace mps_test;

namespace {

// A 6-qubit state with amplitude on every basis state, the same on both
// sides, on a chain in qubit order (a state read from amplitudes starts
// with its qubits the other way round).
Pair spread_pair(std::mt19937_64& rng) {
    Pair s(6, random_state(rng, 6));
    s.mps.move_all_qubits_to_sorted_ordering();
    return s;
}

// `gates` random two-qubit gates, each on two qubits drawn at random and
// listed in a random order, on both sides of the pair: the chain is left in
// a scrambled order (its waiting steps run).
void scramble(Pair& s, std::mt19937_64& rng, int gates) {
    const size_t n = s.mps.qubits_num();
    for (int g = 0; g < gates; ++g) {
        std::vector<size_t> q(n);
        std::iota(q.begin(), q.end(), size_t(0));
        std::shuffle(q.begin(), q.end(), rng);
        cvec m = to_list(random_unitary(rng, 4)), m2 = m;
        s.mps.apply_double_gate(q[0], q[1], m, false);
        s.cpu.apply_double_gate(q[0], q[1], m2, false, GateType::ORACLE);
    }
    s.mps.run_waiting_steps();
}

} // namespace

TEST(MPSMoves, TheFirstNamedQubitStaysAndTheOtherComesToIt) {
    // Every row acts on qubits 1 and 5 of a sorted chain. When the gate names
    // 1 first, qubit 5 comes to site 2 and qubits 2, 3, 4 move one site
    // right; when it names 5 first, qubit 1 comes to site 4 and 2, 3, 4 move
    // one site left.
    const std::vector<size_t> one_stays{0, 1, 5, 2, 3, 4}, five_stays{0, 2, 3, 4, 1, 5};
    using Apply = void (*)(Pair&, std::mt19937_64&);
    struct Row {
        const char* name;
        Apply apply;
        const std::vector<size_t>& layout;
    };
    const Row rows[] = {
        {"CNOT control 1", [](Pair& s, std::mt19937_64&) {
             cvec m(16), m2(16);
             s.mps.apply_double_gate(1, 5, m, false, GateType::CNOT);
             s.cpu.apply_double_gate(1, 5, m2, false, GateType::CNOT);
         }, one_stays},
        {"CNOT control 5", [](Pair& s, std::mt19937_64&) {
             cvec m(16), m2(16);
             s.mps.apply_double_gate(5, 1, m, false, GateType::CNOT);
             s.cpu.apply_double_gate(5, 1, m2, false, GateType::CNOT);
         }, five_stays},
        {"CZ listed 5, 1", [](Pair& s, std::mt19937_64&) {
             cvec m(16), m2(16);
             s.mps.apply_double_gate(5, 1, m, false, GateType::CZ);
             s.cpu.apply_double_gate(5, 1, m2, false, GateType::CZ);
         }, five_stays},
        {"matrix on 5, 1", [](Pair& s, std::mt19937_64& rng) {
             cvec m = to_list(random_unitary(rng, 4)), m2 = m;
             s.mps.apply_double_gate(5, 1, m, false);
             s.cpu.apply_double_gate(5, 1, m2, false, GateType::ORACLE);
         }, five_stays},
        {"daggered matrix on 1, 5", [](Pair& s, std::mt19937_64& rng) {
             cvec m = to_list(random_unitary(rng, 4)), m2 = m;
             s.mps.apply_double_gate(1, 5, m, true);
             s.cpu.apply_double_gate(1, 5, m2, true, GateType::ORACLE);
         }, one_stays},
        {"target 1 controlled by 5", [](Pair& s, std::mt19937_64& rng) {
             cvec m = to_list(random_unitary(rng, 2)), m2 = m;
             std::vector<size_t> controls{5};
             s.mps.apply_single_gate_with_control(1, controls, m, false);
             s.cpu.apply_single_gate_with_control(1, {5}, m2, false, GateType::U4);
         }, five_stays},
        {"target 5 controlled by 1", [](Pair& s, std::mt19937_64& rng) {
             cvec m = to_list(random_unitary(rng, 2)), m2 = m;
             std::vector<size_t> controls{1};
             s.mps.apply_single_gate_with_control(5, controls, m, false);
             s.cpu.apply_single_gate_with_control(5, {1}, m2, false, GateType::U4);
         }, one_stays},
    };
    for (const Row& row : rows) {
        std::mt19937_64 rng(41);
        Pair s = spread_pair(rng);
        row.apply(s, rng);
        s.mps.run_waiting_steps();
        EXPECT_EQ(s.mps.qubit_of_site, row.layout) << row.name;
        EXPECT_LT(s.diff(), 1e-10) << row.name;
        // A second gate on the same pair, named the other way, moves nothing.
        cvec m = to_list(random_unitary(rng, 4)), m2 = m;
        s.mps.apply_double_gate(1, 5, m, false);
        s.cpu.apply_double_gate(1, 5, m2, false, GateType::ORACLE);
        s.mps.run_waiting_steps();
        EXPECT_EQ(s.mps.qubit_of_site, row.layout) << row.name;
        EXPECT_LT(s.diff(), 1e-10) << row.name;
    }
}

TEST(MPSMoves, BandedCircuitKeepsTheBondsOfItsBand) {
    // Each qubit in turn meets the four qubits after it, every gate naming the
    // later qubit first (as a QFT's controlled phases do): the earlier qubit
    // walks right past the ones it has met and leaves the band in order, so
    // the bonds stay at 2^4. Bringing the later qubit to the earlier one
    // instead scatters the band and the bonds grow to 128 on 20 qubits.
    const size_t n = 20;
    Pair s(n);
    for (size_t q = 0; q < n; ++q) {
        const double a = 0.15 + 0.05 * double(q % 7);
        cvec ry{std::cos(a), -std::sin(a), std::sin(a), std::cos(a)}, ry2 = ry;
        s.mps.apply_single_gate(q, ry, false);
        s.cpu.apply_single_gate(q, ry2, false, GateType::RY);
    }
    const double h = std::sqrt(0.5);
    size_t largest = 1;
    for (size_t q = 0; q < n; ++q) {
        cvec H{h, h, h, -h}, H2 = H;
        s.mps.apply_single_gate(q, H, false);
        s.cpu.apply_single_gate(q, H2, false, GateType::H);
        for (size_t k = 1; k <= 4 && q + k < n; ++k) {
            const auto phase = std::polar(1.0, M_PI / double(size_t(1) << k));
            cvec m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, phase}, m2 = m;
            s.mps.apply_double_gate(q + k, q, m, false);
            s.cpu.apply_double_gate(q + k, q, m2, false, GateType::ORACLE);
            s.mps.run_waiting_steps();
            largest = std::max(largest, s.mps.max_bond_dimension());
        }
    }
    EXPECT_LE(largest, 16u);
    EXPECT_LT(s.diff(), 1e-10);
}

TEST(MPSMoves, ReadOutsKeepTheirMeaningOnAMovedChain) {
    // Random two-qubit gates between distant qubits, each listed in a random
    // order, leave the chain in a scrambled order; probabilities, amplitudes,
    // Z strings and the density matrix still speak of qubits, not sites.
    std::mt19937_64 rng(43);
    const size_t n = 7;
    Pair s(n, random_state(rng, n));
    scramble(s, rng, 24);
    std::vector<size_t> sorted(n);
    std::iota(sorted.begin(), sorted.end(), size_t(0));
    ASSERT_NE(s.mps.qubit_of_site, sorted) << "the gates should have moved qubits";
    EXPECT_LT(s.diff(), 1e-10);
    const std::vector<std::vector<size_t>> lists{{6, 0, 3}, {2}, {4, 5}, {1, 6, 2, 0}};
    for (const auto& list : lists) {
        std::vector<size_t> a = list, b = list;
        std::vector<double> pa, pb;
        s.mps.pmeasure(a, pa);
        s.cpu.pmeasure(b, pb);
        ASSERT_EQ(pa.size(), pb.size());
        for (size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-10) << i;
        // <Z...Z> over the list from the amplitudes.
        const cvec v = s.cpu.m_state;
        double z = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            size_t ones = 0;
            for (size_t q : list) ones += (i >> q) & 1u;
            z += (ones % 2 ? -1.0 : 1.0) * std::norm(v[i]);
        }
        EXPECT_NEAR(s.mps.expectation_value_pauli(list).real(), z, 1e-10);
    }
    // Read-outs do not sort the chain they read.
    const auto before = s.mps.qubit_of_site;
    (void)s.mps.get_state_vector();
    (void)s.mps.expectation_value_pauli({0, 6});
    EXPECT_EQ(s.mps.qubit_of_site, before);
}

TEST(MPSMoves, GraphStateOfCyclesOnAMovedChainIsExact) {
    // The graph state of two 10-cycles over scrambled qubit labels, its CZs
    // in the order of their higher qubit (as public generators list a
    // graph's edges), which move most qubits. The state is that of the CPU
    // state vector, and every stabiliser X_i prod Z_j (neighbours j) is 1.
    const std::vector<size_t> p{8, 3, 6, 5, 15, 16, 2, 12, 0, 1, 13, 10, 19, 9, 14, 11, 4, 17, 18, 7};
    const size_t n = p.size();
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 10; ++i) {
            const size_t a = p[c * 10 + i], b = p[c * 10 + (i + 1) % 10];
            edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(edges.begin(), edges.end(), [](auto x, auto y) { return std::pair(x.second, x.first) < std::pair(y.second, y.first); });
    Pair s(n);
    const double h = std::sqrt(0.5);
    for (size_t q = 0; q < n; ++q) {
        cvec H{h, h, h, -h}, H2 = H;
        s.mps.apply_single_gate(q, H, false);
        s.cpu.apply_single_gate(q, H2, false, GateType::H);
    }
    for (const auto& [a, b] : edges) {
        cvec m(16), m2(16);
        s.mps.apply_double_gate(a, b, m, false, GateType::CZ);
        s.cpu.apply_double_gate(a, b, m2, false, GateType::CZ);
    }
    EXPECT_LT(s.diff(), 1e-10);
    for (size_t i = 0; i < n; ++i) {
        // X_i prod Z_j: H on i turns it into a Z string.
        QStateMPS c;
        c.init_state(s.mps);
        cvec H{h, h, h, -h};
        c.apply_single_gate(i, H, false);
        std::vector<size_t> z{i};
        for (const auto& [a, b] : edges)
            if (a == i || b == i) z.push_back(a == i ? b : a);
        EXPECT_NEAR(c.expectation_value_pauli(z).real(), 1.0, 1e-10) << i;
    }
}

TEST(MPSMoves, OverlapsOfChainsInDifferentOrders) {
    // Two states whose gates left their chains in different, unsorted
    // orders: the overlap and a Pauli matrix element are those of the
    // amplitudes, in both directions, and neither chain is moved by them.
    std::mt19937_64 rng(47);
    const size_t n = 6;
    Pair a(n), b(n);
    scramble(a, rng, 10);
    scramble(b, rng, 10);
    ASSERT_NE(a.mps.qubit_of_site, b.mps.qubit_of_site);
    const auto order_a = a.mps.qubit_of_site, order_b = b.mps.qubit_of_site;
    const cvec& va = a.cpu.m_state;
    const cvec& vb = b.cpu.m_state;
    std::complex<double> ab = 0;
    for (size_t i = 0; i < va.size(); ++i) ab += std::conj(va[i]) * vb[i];
    EXPECT_LT(std::abs(a.mps.inner_product(b.mps) - ab), 1e-10);
    EXPECT_LT(std::abs(b.mps.inner_product(a.mps) - std::conj(ab)), 1e-10);
    // <a| Z_2 X_4 |b>.
    PreparedPauliTerm term;
    term.letters = {{2, 'Z'}, {4, 'X'}};
    term.identity = false;
    term.coefficient = 1.0;
    std::complex<double> zx = 0;
    for (size_t i = 0; i < vb.size(); ++i)
        zx += std::conj(va[i ^ (size_t(1) << 4)]) * (((i >> 2) & 1u) ? -1.0 : 1.0) * vb[i];
    EXPECT_LT(std::abs(a.mps.pauli_inner(b.mps, term) - zx), 1e-10);
    EXPECT_EQ(a.mps.qubit_of_site, order_a);
    EXPECT_EQ(b.mps.qubit_of_site, order_b);
}

TEST(MPSMoves, ProductQubitsMoveThroughEachOther) {
    // A product state (every bond of dimension 1, one bond holding a weight
    // other than 1) moved about by swaps and by gates that entangle nothing:
    // the amplitudes stay those of the CPU state, the bonds stay of
    // dimension 1, and once a gate entangles two qubits, moves past them go
    // through the decomposition again and still agree.
    std::mt19937_64 rng(53);
    const size_t n = 6;
    Pair s(n);
    for (size_t q = 0; q < n; ++q) {
        cvec m = to_list(random_unitary(rng, 2)), m2 = m;
        s.mps.apply_single_gate(q, m, false);
        s.cpu.apply_single_gate(q, m2, false, GateType::U4);
    }
    s.mps.lambdas[2][0] = 0.5; // the weight may sit in a bond of dimension 1
    for (auto& m : s.mps.gammas[2].matrices) m *= 2.0;
    EXPECT_LT(s.diff(), 1e-12);
    s.mps.swap_qubits_location(0, 5);
    EXPECT_EQ(s.mps.qubit_of_site, (std::vector<size_t>{5, 1, 2, 3, 4, 0}));
    s.mps.change_qubits_location(1, 4);
    EXPECT_EQ(s.mps.qubit_of_site, (std::vector<size_t>{5, 2, 3, 4, 1, 0}));
    EXPECT_EQ(s.mps.max_bond_dimension(), 1u);
    EXPECT_LT(s.diff(), 1e-12);
    // X on one qubit entangles nothing; a random gate on 2 and 3 does.
    cvec x{0, 1, 1, 0}, x2 = x;
    s.mps.apply_single_gate(4, x, false);
    s.cpu.apply_single_gate(4, x2, false, GateType::X);
    cvec u = to_list(random_unitary(rng, 4)), u2 = u;
    s.mps.apply_double_gate(2, 3, u, false);
    s.cpu.apply_double_gate(2, 3, u2, false, GateType::ORACLE);
    ASSERT_GT(s.mps.max_bond_dimension(), 1u);
    for (const auto& [a, b] : std::vector<std::pair<size_t, size_t>>{{5, 3}, {0, 2}, {4, 1}, {1, 5}}) {
        cvec m = to_list(random_unitary(rng, 4)), m2 = m;
        s.mps.apply_double_gate(a, b, m, false);
        s.cpu.apply_double_gate(a, b, m2, false, GateType::ORACLE);
        EXPECT_LT(s.diff(), 1e-10) << a << " " << b;
    }
}

TEST(MPSMoves, LongRunsOfMovesKeepAProductChainCanonical) {
    // The QFT of |0...0> on 30 qubits never entangles: its controlled
    // phases move product qubits past each other hundreds of times. The
    // bonds must stay at weight 1 (a chain that drifts from its canonical
    // form grows them gate by gate until a step has nothing left to keep),
    // and the result is |+...+>.
    const size_t n = 30;
    QStateMPS s;
    s.init_state(n, {});
    const double h = std::sqrt(0.5);
    for (size_t j = n; j-- > 0;) {
        cvec H{h, h, h, -h};
        s.apply_single_gate(j, H, false);
        for (size_t k = j; k-- > 0;) {
            cvec cp(16, 0.0);
            cp[0] = cp[5] = cp[10] = 1.0;
            cp[15] = std::polar(1.0, M_PI / double(size_t(1) << std::min<size_t>(j - k, 60)));
            s.apply_double_gate(j, k, cp, false, GateType::CP);
        }
    }
    for (size_t q = 0; q < n / 2; ++q) {
        cvec sw(16);
        s.apply_double_gate(q, n - 1 - q, sw, false, GateType::SWAP);
    }
    s.run_waiting_steps();
    EXPECT_EQ(s.max_bond_dimension(), 1u);
    for (const auto& l : s.lambdas) EXPECT_NEAR(l[0], 1.0, 1e-12);
    EXPECT_NEAR(s.squared_norm(), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(s.pmeasure_bin_index(std::string(n, '0'))), std::pow(2.0, -double(n) / 2), 1e-15);
    for (size_t q = 0; q < n; ++q) EXPECT_NEAR(s.expectation_value_pauli({q}).real(), 0.0, 1e-12) << q;
}
