// The MPS back end against the CPU state vector: gates of every kind and
// qubit order, Kraus operators, weights, probabilities, the density matrix and
// the contract's overlaps.
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "MPSTestSupport.h"

#include <algorithm>
#include <numeric>

using namespace mps_test;

namespace {

// Shuffles 0 to n - 1 and keeps the front. count must not exceed n: resize would otherwise pad
// with zeros and repeat qubit 0.
std::vector<size_t> distinct_qubits(std::mt19937_64& rng, size_t n, size_t count) {
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t(0));
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(count);
    return all;
}

// A random gate of `kind` on n qubits, sometimes daggered, sometimes with
// extra controls.
QGate random_gate(std::mt19937_64& rng, GateType kind, size_t n) {
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<double> params{angle(rng), angle(rng), angle(rng), angle(rng)};
    // At most five qubits are drawn, in random order, and the gate takes its own from the front.
    // What lies behind them is free to serve as extra controls without overlapping the gate.
    const std::vector<size_t> q = distinct_qubits(rng, n, std::min<size_t>(n, 5));
    QGate g;
    if (kind == GateType::ORACLE) {
        const size_t k = 1 + rng() % std::min<size_t>(3, n);
        std::vector<size_t> targets(q.begin(), q.begin() + Eigen::Index(k));
        const MPSMatrix u = random_unitary(rng, Eigen::Index(1) << k);
        g = QOracle(targets, Eigen::MatrixXcd(u));
    } else {
        g = create_gate(gate_type_name_map.at(kind), q, params);
    }
    if (rng() % 3 == 0) g.set_dagger(true);
    const size_t used = g.qubits_num();
    // Controls are added only when at least two drawn qubits are unused. With five drawn and two
    // used, end is 3 or 4, giving one or two new controls. The gate's existing controls are put in
    // front of them in the list handed to control().
    if (rng() % 3 == 0 && used + 1 < q.size()) {
        const size_t end = std::min(q.size(), used + 1 + rng() % 2);
        std::vector<size_t> controls(q.begin() + Eigen::Index(used), q.begin() + Eigen::Index(end));
        std::vector<size_t> all = g.control_qubits();
        all.insert(all.end(), controls.begin(), controls.end());
        g = g.control(all);
    }
    return g;
}

// Runs the same circuit walker over either state class, so the two results can be compared
// amplitude by amplitude. The state must be restarted at n qubits before the circuit is processed.
template <class B> cvec walk(const QCircuit& c, size_t n) {
    QuantumState<B> vm;
    vm.set_optimize_status(false);
    vm.m_state.restart(n);
    vm.process_circuit(c);
    return vm.m_state.get_state_vector();
}

const std::vector<GateType>& unitary_kinds() {
    static const std::vector<GateType> kinds = [] {
        std::vector<GateType> k;
        for (const auto& [type, name] : gate_type_name_map)
            if (type >= GateType::I && type <= GateType::TOFFOLI && type != GateType::P00 && type != GateType::P11)
                k.push_back(type);
        return k;
    }();
    return kinds;
}

} // namespace

TEST(MPSvsCPU, RandomCircuitsOfEveryGateKind) {
    std::mt19937_64 rng(11);
    for (size_t n : {1u, 2u, 3u, 5u, 8u, 12u}) {
        QCircuit c;
        const size_t gates = n == 12 ? 50 : 60;
        for (size_t i = 0; i < gates; ++i) {
            const GateType kind = unitary_kinds()[rng() % unitary_kinds().size()];
            if (n < 3 && (kind == GateType::TOFFOLI)) continue;
            // Relies on the enum placing the kinds that need two qubits from CNOT upward. A
            // skipped draw is not replaced, so the circuits on one and two qubits can hold fewer
            // than 60 gates.
            if (n < 2 && kind >= GateType::CNOT) continue;
            const QGate g = random_gate(rng, kind, n);
            // Targets and controls are gathered and sorted so that a repeated qubit ends up next
            // to its twin. This catches a fault in random_gate itself before it could look like a
            // disagreement between the back ends.
            std::vector<size_t> all = g.target_qubits();
            for (size_t q : g.control_qubits()) all.push_back(q);
            std::sort(all.begin(), all.end());
            ASSERT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << g.name() << " " << all.size();
            c << g;
        }
        EXPECT_LT(max_diff(walk<QStateMPS>(c, n), walk<QStateCPU<double>>(c, n)), 1e-8) << n << " qubits";
    }
}

TEST(MPSvsCPU, AsymmetricGatesInEveryQubitOrder) {
    std::mt19937_64 rng(12);
    const size_t n = 5;
    std::vector<QGate> gates;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b) {
            if (a == b) continue;
            gates.push_back(QGate(GateType::RZX, {a, b}, {0.7}));
            gates.push_back(QOracle({a, b}, Eigen::MatrixXcd(random_unitary(rng, 4))));
            // The even-sum rule thins the triples but keeps all six orders of each set it admits,
            // since a sum does not depend on order: 0, 1, 3 is used in every order and 0, 1, 2 in
            // none.
            for (size_t c = 0; c < n; ++c)
                if (c != a && c != b && (a + b + c) % 2 == 0) gates.push_back(QGate(GateType::TOFFOLI, {a, b, c}, {}));
        }
    std::vector<size_t> three{0, 2, 4};
    // The list starts sorted, so next_permutation passes through all six orders before it returns
    // false. The do loop is needed to include the sorted order itself, and each order gets a fresh
    // unitary.
    do gates.push_back(QOracle(three, Eigen::MatrixXcd(random_unitary(rng, 8))));
    while (std::next_permutation(three.begin(), three.end()));
    for (const QGate& g : gates) {
        QCircuit c;
        // Each qubit gets its own angles, 0.3, 0.7, 1.1 and so on for RY, and the two CNOTs then
        // entangle some of them. On equal qubits, a gate applied with its targets exchanged could
        // go unnoticed.
        for (size_t q = 0; q < n; ++q) c << RY(q, 0.3 + 0.4 * double(q)) << RZ(q, 0.2 * double(q));
        c << CNOT(0, 3) << CNOT(4, 1) << g;
        EXPECT_LT(max_diff(walk<QStateMPS>(c, n), walk<QStateCPU<double>>(c, n)), 1e-10) << g.name();
    }
}

TEST(MPSvsCPU, BackEndEntriesReadMatricesInTheCPUOrder) {
    std::mt19937_64 rng(13);
    const size_t n = 6;
    Pair s(n, random_state(rng, n));
    // Each of the six entries gets five rounds. The states are not reset in between, so later
    // rounds also act on whatever site order and entanglement the earlier ones left behind.
    for (int round = 0; round < 30; ++round) {
        const auto q = distinct_qubits(rng, n, 5);
        const bool dagger = rng() % 2;
        switch (round % 6) {
        case 0: {
            // Each back end works on its own copy of the matrix, so whatever a call does to its
            // argument cannot reach the other side.
            cvec m = to_list(random_unitary(rng, 2)), m2 = m;
            s.mps.apply_single_gate(q[0], m, dagger);
            s.cpu.apply_single_gate(q[0], m2, dagger, GateType::U4);
            break;
        }
        case 1: {
            cvec m = to_list(random_unitary(rng, 4)), m2 = m;
            s.mps.apply_double_gate(q[0], q[1], m, dagger);
            s.cpu.apply_double_gate(q[0], q[1], m2, dagger, GateType::ORACLE);
            break;
        }
        case 2: {
            cvec m = to_list(random_unitary(rng, 2)), m2 = m;
            std::vector<size_t> controls{q[1], q[2]};
            s.mps.apply_single_gate_with_control(q[0], controls, m, dagger);
            EXPECT_EQ(controls.back(), q[0]); // the widened list is built in the caller's vector
            // The CPU call gets a fresh list because the MPS call has just appended the target to
            // controls; reusing that vector would make q[0] control itself.
            s.cpu.apply_single_gate_with_control(q[0], {q[1], q[2]}, m2, dagger, GateType::U4);
            break;
        }
        case 3: {
            cvec m = to_list(random_unitary(rng, 4)), m2 = m;
            std::vector<size_t> controls{q[2]};
            s.mps.apply_double_gate_with_control(q[0], q[1], controls, m, dagger);
            s.cpu.apply_double_gate_with_control(q[0], q[1], {q[2]}, m2, dagger, GateType::ORACLE);
            break;
        }
        case 4: {
            cvec m = to_list(random_unitary(rng, 8)), m2 = m;
            std::vector<size_t> t{q[0], q[1], q[2]}, t2 = t;
            s.mps.apply_gate(t, m, dagger);
            s.cpu.apply_gate(t2, m2, dagger);
            break;
        }
        default: {
            cvec m = to_list(random_unitary(rng, 4)), m2 = m;
            std::vector<size_t> t{q[0], q[1]}, t2 = t;
            s.mps.apply_control_gate(t, {q[2], q[3]}, m, dagger);
            s.cpu.apply_control_gate(t2, {q[2], q[3]}, m2, dagger);
        }
        }
        // Stops at the first mismatch, because the states carry over and every later round would
        // start from amplitudes that already differ.
        ASSERT_LT(s.diff(), 1e-10) << "round " << round;
    }
}

TEST(MPSvsCPU, DaggerUndoesEveryEntry) {
    std::mt19937_64 rng(14);
    const size_t n = 5;
    QStateMPS s;
    s.init_state(n, random_state(rng, n));
    const cvec start = s.get_state_vector();
    cvec m3 = to_list(random_unitary(rng, 8)), m2 = to_list(random_unitary(rng, 4));
    std::vector<size_t> t{4, 0, 2};
    cvec a = m3, b = m3;
    // The unsorted targets {4, 0, 2} are used with the dagger first and the controlled pair with
    // the dagger second. Both orders must cancel, since a unitary times its adjoint is the
    // identity from either side.
    s.apply_gate(t, a, true);
    s.apply_gate(t, b, false);
    cvec c = m2, d = m2;
    s.apply_control_gate({3, 1}, {0, 2}, c, false);
    s.apply_control_gate({3, 1}, {0, 2}, d, true);
    EXPECT_LT(max_diff(s.get_state_vector(), start), 1e-10);
}

TEST(MPSvsCPU, WeightsOfOperatorsMatchTheCPUState) {
    std::mt19937_64 rng(15);
    const size_t n = 5;
    Pair s(n, random_state(rng, n));
    for (const std::vector<size_t>& q : std::vector<std::vector<size_t>>{{0}, {3}, {0, 4}, {4, 0}, {2, 1}}) {
        // The operator is random and not unitary, so its weight depends on the state and on which
        // listed qubit is which bit of the matrix index. That is why both {0, 4} and {4, 0} are
        // tried.
        cvec k = to_list(random_matrix(rng, Eigen::Index(1) << q.size())), k2 = k;
        EXPECT_NEAR(s.mps.get_expectation_value(q, k), s.cpu.get_expectation_value(q, k2), 1e-9);
    }
    // 64 values are a well-formed 8 x 8 matrix for three qubits, so the refusal is about the
    // number of qubits and not about the length of the list.
    cvec three(64, 0.0);
    EXPECT_EQ(error_text([&] { s.mps.get_expectation_value({0, 1, 2}, three); }), "expectation_value param error");
    cvec two(16, 0.0);
    EXPECT_EQ(error_text<std::invalid_argument>([&] { s.mps.get_expectation_value({2, 2}, two); }), "insert error");
}

TEST(MPSvsCPU, KrausBranchesKeepTheChainCanonical) {
    // A damping branch applied to an entangled chain, renormalised as the
    // walker does: the local <Z> of every qubit (what measurement draws from)
    // must still be that of the state vector.
    std::mt19937_64 rng(16);
    const size_t n = 6;
    Pair s(n, random_state(rng, n));
    const double g = 0.4;
    // This is diag(1, sqrt(0.6)): the first element works out to exactly 1, whatever g is.
    const cvec k1{std::sqrt(1 - g) * 0.0 + 1.0, 0.0, 0.0, std::sqrt(1 - g)};
    for (size_t q : {2u, 0u, 5u}) {
        cvec k = k1, kk = k1;
        // The weight has to come from the current state, after the branches already applied.
        // Dividing the operator by sqrt(p) makes the result have norm 1 again. On a normalised
        // state p is at least 0.6 here, so the division is well defined.
        const double p = s.cpu.get_expectation_value({q}, kk);
        for (auto& v : k) v /= std::sqrt(p);
        cvec k2 = k;
        std::vector<size_t> t{q}, t2{q};
        s.mps.apply_gate(t, k, false);
        s.cpu.apply_gate(t2, k2, false);
    }
    cvec kk = to_list(random_matrix(rng, 4)); // a two-qubit operator, then renormalised
    cvec kk2 = kk;
    const double p = s.cpu.get_expectation_value({1, 3}, kk2);
    for (auto& v : kk) v /= std::sqrt(p);
    cvec kk3 = kk;
    s.mps.apply_double_gate(1, 3, kk, false);
    s.cpu.apply_double_gate(1, 3, kk3, false, GateType::ORACLE);
    // The amplitudes are settled first. The loop below can then fail only through the local
    // expectation, which reads tensors near one site and goes wrong on a chain that is no longer
    // canonical even where the full vector is right.
    ASSERT_LT(s.diff(), 1e-9);
    const cvec v = s.cpu.m_state;
    for (size_t q = 0; q < n; ++q) {
        double z = 0;
        // An index counts positive where bit q is 0 and negative where it is 1: for q = 1, indices
        // 0 and 1 add their weight and indices 2 and 3 subtract it.
        for (size_t i = 0; i < v.size(); ++i) z += ((i >> q) & 1u ? -1.0 : 1.0) * std::norm(v[i]);
        EXPECT_NEAR(s.mps.expectation_value_pauli({q}).real(), z, 1e-9) << q;
    }
}

TEST(MPSvsCPU, ProbabilitiesOfListedQubitsInAnyOrder) {
    std::mt19937_64 rng(17);
    const size_t n = 7;
    Pair s(n, random_state(rng, n));
    // Move qubits away from their sites first.
    cvec m = to_list(random_unitary(rng, 4));
    s.mps.apply_double_gate(0, 6, m, false);
    s.cpu.apply_double_gate(0, 6, m, false, GateType::ORACLE);
    for (size_t k = 1; k <= n; ++k) {
        // The list is shuffled and not sorted, so the order of the outcome bits is checked as
        // well, up to the full register at k = 7.
        std::vector<size_t> q = distinct_qubits(rng, n, k), q2 = q;
        std::vector<double> a, b;
        s.mps.pmeasure(q, a);
        s.cpu.pmeasure(q2, b);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-10) << k;
    }
    std::vector<double> p;
    // A repeated qubit, an empty list, and qubit 7 on a register whose last qubit is 6.
    std::vector<size_t> bad{1, 1}, none{}, outside{7};
    EXPECT_THROW(s.mps.pmeasure(bad, p), std::invalid_argument);
    EXPECT_THROW(s.mps.pmeasure(none, p), std::invalid_argument);
    EXPECT_THROW(s.mps.pmeasure(outside, p), std::invalid_argument);
}

TEST(MPSvsCPU, DensityMatrixInChainOrder) {
    std::mt19937_64 rng(18);
    const size_t n = 5;
    QStateMPS s;
    const cvec v = random_state(rng, n);
    s.init_state(n, v);
    // Reference: the listed qubits sorted, the lowest the most significant bit.
    for (const std::vector<size_t>& q : std::vector<std::vector<size_t>>{{2}, {4, 0}, {0, 4}, {3, 1, 2}}) {
        std::vector<size_t> sorted = q;
        std::sort(sorted.begin(), sorted.end());
        const size_t k = q.size(), dim = size_t(1) << k;
        MPSMatrix ref = MPSMatrix::Zero(Eigen::Index(dim), Eigen::Index(dim));
        // Traces out the unlisted qubits directly: a pair (i, j) contributes v[i] * conj(v[j])
        // only when both indices agree on every unlisted bit.
        for (size_t i = 0; i < v.size(); ++i)
            for (size_t j = 0; j < v.size(); ++j) {
                bool rest_equal = true;
                for (size_t b = 0; b < n; ++b)
                    if (std::find(q.begin(), q.end(), b) == q.end() && (((i ^ j) >> b) & 1u)) rest_equal = false;
                if (!rest_equal) continue;
                size_t r = 0, c = 0;
                // The lowest sorted qubit is shifted in first and ends up highest. For qubits 0
                // and 4, i = 1 gives row 2 and i = 16 gives row 1. {4, 0} and {0, 4} therefore
                // share one reference.
                for (size_t t = 0; t < k; ++t) {
                    r = (r << 1) | ((i >> sorted[t]) & 1u);
                    c = (c << 1) | ((j >> sorted[t]) & 1u);
                }
                ref(Eigen::Index(r), Eigen::Index(c)) += v[i] * std::conj(v[j]);
            }
        // Listed qubits may be far apart in the chain, so the site order is compared as well: the
        // query must leave it as it found it.
        const auto before = s.qubit_of_site;
        EXPECT_TRUE(s.density_matrix(q).isApprox(ref, 1e-10));
        EXPECT_EQ(s.qubit_of_site, before);
    }
}

TEST(MPSvsCPU, ContractOperationsAgreeWithTheStateVector) {
    std::mt19937_64 rng(19);
    const size_t n = 5;
    const cvec va = random_state(rng, n), vb = random_state(rng, n);
    QStateMPS a, b;
    a.init_state(n, va);
    b.init_state(n, vb);
    cvec m = to_list(random_unitary(rng, 4));
    b.apply_double_gate(4, 0, m, false); // different site orders
    const cvec wb = b.get_state_vector();
    std::complex<double> ip = 0;
    // The left state is the conjugated one, so exchanging a and b would give the conjugate of this
    // value.
    for (size_t i = 0; i < va.size(); ++i) ip += std::conj(va[i]) * wb[i];
    EXPECT_LT(std::abs(a.inner_product(b) - ip), 1e-10);
    EXPECT_NEAR(a.squared_norm(), 1.0, 1e-10);

    // X on 1, Y on 3, Z on 4, projector on qubit 0.
    PreparedPauliTerm term;
    term.letters = {{1, 'X'}, {3, 'Y'}, {4, 'Z'}};
    term.identity = false;
    term.projector = 1;
    term.coefficient = {0.5, -0.25};
    // Reference for the term on a plain vector, without its coefficient. The projector keeps
    // indices with bit 0 set, Y gives i on a 0 bit and -i on a 1 bit, Z negates where bit 4 is
    // set, and X and Y flip bits 1 and 3. For i = 25 (11001) the phase is -i * -1 = i and the
    // target is 19 (10011).
    auto apply_term = [&](const cvec& v, bool projector) {
        cvec out(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            if (projector && !(i & 1u)) continue;
            std::complex<double> ph = 1;
            if ((i >> 3) & 1u) ph *= std::complex<double>(0, -1);
            else ph *= std::complex<double>(0, 1);
            if ((i >> 4) & 1u) ph = -ph;
            out[i ^ (1u << 1) ^ (1u << 3)] += ph * v[i];
        }
        return out;
    };
    // expectation() is compared with the letters alone: neither the term's projector nor its
    // coefficient enters. pauli_inner() below does apply the projector, still without the
    // coefficient.
    const cvec pa = apply_term(va, false);
    std::complex<double> e = 0;
    for (size_t i = 0; i < va.size(); ++i) e += std::conj(va[i]) * pa[i];
    EXPECT_NEAR(a.expectation(term), e.real(), 1e-10);
    const cvec pb = apply_term(wb, true);
    std::complex<double> pi = 0;
    for (size_t i = 0; i < va.size(); ++i) pi += std::conj(va[i]) * pb[i];
    EXPECT_LT(std::abs(a.pauli_inner(b, term) - pi), 1e-10);

    // a += coef * coefficient * P Pi b, from an accumulator at zero as well.
    const std::complex<double> coef(0.3, 0.1);
    const cvec pw = apply_term(wb, true); // the projector applies here too
    cvec sum = va;
    // Here both factors count: (0.3 + 0.1i) * (0.5 - 0.25i) = 0.175 - 0.025i multiplies the
    // projected term.
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += coef * term.coefficient * pw[i];
    QStateMPS acc = a;
    acc.add_pauli_term(b, term, coef);
    EXPECT_LT(max_diff(acc.get_state_vector(), sum), 1e-10);
    QStateMPS zero;
    zero.set_zero(n);
    EXPECT_NEAR(zero.squared_norm(), 0.0, 1e-30);
    zero.add_pauli_term(b, term, coef);
    cvec only(pw.size());
    for (size_t i = 0; i < pw.size(); ++i) only[i] = coef * term.coefficient * pw[i];
    EXPECT_LT(max_diff(zero.get_state_vector(), only), 1e-10);
}

TEST(MPSvsCPU, PreparedGatesOfEveryFamily) {
    std::mt19937_64 rng(20);
    const size_t n = 5;
    const cvec init = random_state(rng, n);
    using C = std::complex<double>;
    // order[j] is the position among the sorted targets of the gate's own j-th qubit. Targets {1,
    // 3} with order {1, 0} mean that the gate names qubit 3 first, which for a CNOT makes it the
    // control.
    struct Case {
        const char* name;
        GateKernel family;
        std::vector<uint32_t> targets, controls;
        std::vector<uint8_t> order;
        MPSMatrix dense; // over the sorted targets, bit j = targets[j]
    };
    const double h = std::sqrt(0.5);
    MPSMatrix X(2, 2), Y(2, 2), Z(2, 2), H(2, 2), S(2, 2);
    X << 0, 1, 1, 0;
    Y << 0, C(0, -1), C(0, 1), 0;
    Z << 1, 0, 0, -1;
    H << h, h, h, -h;
    S << 1, 0, 0, C(0, 1);
    // CNOT whose control (the gate's first target) is targets[1].
    MPSMatrix cnot_hi = MPSMatrix::Zero(4, 4);
    cnot_hi(0, 0) = cnot_hi(1, 1) = cnot_hi(2, 3) = cnot_hi(3, 2) = 1;
    MPSMatrix cnot_lo = MPSMatrix::Zero(4, 4);
    // With the control on bit 0, indices 1 (01) and 3 (11) exchange; above, with the control on
    // bit 1, it is 2 (10) and 3 (11).
    cnot_lo(0, 0) = cnot_lo(2, 2) = cnot_lo(1, 3) = cnot_lo(3, 1) = 1;
    MPSMatrix iswap = MPSMatrix::Identity(4, 4);
    iswap(1, 1) = iswap(2, 2) = 0;
    iswap(1, 2) = iswap(2, 1) = C(0, 1);
    MPSMatrix cu = MPSMatrix::Identity(4, 4); // control targets[0]: block over indices 1, 3
    const MPSMatrix u = random_unitary(rng, 2);
    // Entry (a, b) of u lands at (1 + 2a, 1 + 2b), the indices whose bit 0 is set; indices 0 and 2
    // keep the identity.
    cu(1, 1) = u(0, 0);
    cu(1, 3) = u(0, 1);
    cu(3, 1) = u(1, 0);
    cu(3, 3) = u(1, 1);
    const std::vector<Case> cases = {
        {"X", GateKernel::PauliX, {2}, {}, {0}, X},
        {"Y controlled", GateKernel::PauliY, {3}, {0, 4}, {0}, Y},
        {"Z", GateKernel::PauliZ, {1}, {}, {0}, Z},
        {"H controlled", GateKernel::Hadamard, {0}, {3}, {0}, H},
        {"S", GateKernel::PhaseS, {4}, {}, {0}, S},
        {"dense 1", GateKernel::Dense, {2}, {1}, {0}, random_unitary(rng, 2)},
        {"CNOT high control", GateKernel::CNOT, {1, 3}, {}, {1, 0}, cnot_hi},
        {"CNOT low control", GateKernel::CNOT, {0, 4}, {2}, {0, 1}, cnot_lo},
        {"swap", GateKernel::Swap, {0, 3}, {}, {0, 1}, iswap.cwiseAbs().cast<C>()},
        {"iSWAP", GateKernel::Exchange, {2, 4}, {}, {0, 1}, iswap},
        {"CU", GateKernel::ControlledBlock, {1, 2}, {}, {0, 1}, cu},
        {"dense 2", GateKernel::Dense, {0, 2}, {4}, {1, 0}, random_unitary(rng, 4)},
        {"dense 3", GateKernel::Dense, {0, 1, 3}, {4}, {2, 0, 1}, random_unitary(rng, 8)},
    };
    for (const auto& c : cases) {
        PreparedGate<double> g;
        g.kernel = c.family;
        g.k = uint32_t(c.targets.size());
        g.c = uint32_t(c.controls.size());
        for (size_t j = 0; j < c.targets.size(); ++j) {
            g.qubits[j] = c.targets[j];
            g.order[j] = c.order[j];
        }
        // Controls follow the targets in the same array: the controlled Y has k = 1 and c = 2, so
        // qubits starts 3, 0, 4.
        for (size_t j = 0; j < c.controls.size(); ++j) g.qubits[g.k + j] = c.controls[j];
        const cvec flat = to_list(c.dense);
        // Matrices for one or two targets, at most 16 values, go into the in-place array; the 8 x
        // 8 ones go into wide.
        if (g.k <= 2) std::copy(flat.begin(), flat.end(), g.m.begin());
        else g.wide = flat;
        Pair s(n, init);
        s.mps.apply(g);
        std::vector<size_t> t(c.targets.begin(), c.targets.end());
        std::vector<size_t> ctl(c.controls.begin(), c.controls.end());
        cvec m = flat;
        // The CPU side sees just the dense matrix on sorted targets, with no family and no order,
        // so a kernel that misreads either one shows up as a difference.
        s.cpu.apply_control_gate(t, ctl, m, false);
        EXPECT_LT(s.diff(), 1e-10) << c.name;
    }
}

namespace {

// The kind's matrix in its natural order, from the gate table.
cvec kind_matrix(GateType kind, const std::vector<double>& params) {
    const auto& info = gate_info(kind);
    // The buffer is sized before the call because the table function writes through a raw pointer.
    // Nothing checks the length of params, so it must hold every parameter the kind reads.
    cvec m(info.matrix_side() * info.matrix_side());
    info.matrix(params.data(), m.data());
    return m;
}

} // namespace

TEST(MPSvsCPU, NamedEntriesApplyTheGateTheCPUStateApplies) {
    // Each row: the kind given to the MPS entry, the kind given to the CPU
    // entry (the CPU state names a plain matrix U4 or ORACLE where the MPS
    // default GATE_UNDEFINED does), the targets, and the matrix. Kinds whose
    // kernels ignore or read only part of the matrix get the table's own.
    std::mt19937_64 rng(19);
    const std::vector<double> p{0.7, -1.3, 0.4, 2.1};
    struct Row {
        GateType mps_kind, cpu_kind;
        size_t targets;
        cvec matrix;
    };
    std::vector<Row> rows;
    for (GateType k : {GateType::I, GateType::X, GateType::Y, GateType::Z, GateType::H, GateType::S, GateType::T,
                       GateType::P, GateType::RX, GateType::RY, GateType::RZ, GateType::U1, GateType::U3, GateType::X1,
                       GateType::Z1, GateType::P0})
        rows.push_back({k, k, 1, kind_matrix(k, p)});
    for (GateType k : {GateType::CNOT, GateType::CZ, GateType::SWAP, GateType::CU, GateType::CP, GateType::ISWAP,
                       GateType::SQISWAP, GateType::RZX, GateType::RXX, GateType::RYY, GateType::RZZ, GateType::MS})
        rows.push_back({k, k, 2, kind_matrix(k, p)});
    rows.push_back({GateType::GATE_UNDEFINED, GateType::U4, 1, to_list(random_matrix(rng, 2))});
    rows.push_back({GateType::GATE_UNDEFINED, GateType::ORACLE, 2, to_list(random_matrix(rng, 4))});
    rows.push_back({GateType::ORACLE, GateType::ORACLE, 2, to_list(random_unitary(rng, 4))});

    const size_t n = 5;
    for (const Row& row : rows)
        for (int variant = 0; variant < 4; ++variant) {
            // Bit 0 of variant selects the dagger and bit 1 the control, so 0 to 3 cover plain,
            // daggered, controlled, and both together.
            const bool dagger = variant & 1, controlled = variant & 2;
            Pair s(n, random_state(rng, n));
            // Move qubits off their sites first, as earlier gates would.
            cvec u = to_list(random_unitary(rng, 4)), u2 = u;
            s.mps.apply_double_gate(0, 4, u, false);
            s.cpu.apply_double_gate(0, 4, u2, false, GateType::ORACLE);
            const auto q = distinct_qubits(rng, n, 3);
            cvec a = row.matrix, b = row.matrix;
            std::vector<size_t> controls{q[2]};
            if (row.targets == 1 && !controlled) {
                s.mps.apply_single_gate(q[0], a, dagger, row.mps_kind);
                s.cpu.apply_single_gate(q[0], b, dagger, row.cpu_kind);
            } else if (row.targets == 1) {
                s.mps.apply_single_gate_with_control(q[0], controls, a, dagger, row.mps_kind);
                // The MPS entry leaves the caller's vector as controls first, then targets in call
                // order. Code that reuses the vector afterwards must expect this widened list.
                EXPECT_EQ(controls, (std::vector<size_t>{q[2], q[0]}));
                s.cpu.apply_single_gate_with_control(q[0], {q[2]}, b, dagger, row.cpu_kind);
            } else if (!controlled) {
                s.mps.apply_double_gate(q[0], q[1], a, dagger, row.mps_kind);
                s.cpu.apply_double_gate(q[0], q[1], b, dagger, row.cpu_kind);
            } else {
                s.mps.apply_double_gate_with_control(q[0], q[1], controls, a, dagger, row.mps_kind);
                EXPECT_EQ(controls, (std::vector<size_t>{q[2], q[0], q[1]}));
                s.cpu.apply_double_gate_with_control(q[0], q[1], {q[2]}, b, dagger, row.cpu_kind);
            }
            // P0 leaves a state of norm below 1: compare amplitudes as they are.
            EXPECT_LT(s.diff(), 1e-10) << gate_type_name_map.at(row.mps_kind) << " variant " << variant;
        }

    // The entries keep their checks: nothing changes on a refusal.
    Pair s(3, random_state(rng, 3));
    const cvec before = s.mps.get_state_vector();
    cvec two(4, 0.0), four(16, 0.0);
    std::vector<size_t> dup{1};
    // In turn: a qubit beyond the last one, a matrix too large for one qubit, two equal targets,
    // and a target that is also its own control.
    EXPECT_THROW(s.mps.apply_single_gate(3, two, false), std::invalid_argument);
    EXPECT_THROW(s.mps.apply_single_gate(0, four, false), std::invalid_argument);
    EXPECT_THROW(s.mps.apply_double_gate(1, 1, four, false, GateType::CNOT), std::invalid_argument);
    EXPECT_THROW(s.mps.apply_single_gate_with_control(1, dup, two, false), std::invalid_argument);
    EXPECT_EQ(dup, std::vector<size_t>{1}); // a refused call leaves the caller's controls alone
    EXPECT_LT(max_diff(s.mps.get_state_vector(), before), 1e-15);
}

TEST(MPSvsCPU, MatrixFormWeightsMatchTheCPUState) {
    // Random states and random (non-unitary, non-symmetric) operators: a
    // transposed or bit-swapped reading would change every weight.
    std::mt19937_64 rng(20);
    const size_t n = 6;
    for (int round = 0; round < 3; ++round) {
        Pair s(n, random_state(rng, n));
        cvec u = to_list(random_unitary(rng, 4)), u2 = u;
        s.mps.apply_double_gate(1, 5, u, false); // qubit 5 now sits next to qubit 1
        s.cpu.apply_double_gate(1, 5, u2, false, GateType::ORACLE);
        for (const std::vector<size_t>& q :
             std::vector<std::vector<size_t>>{{0}, {5}, {3}, {0, 1}, {1, 0}, {2, 4}, {5, 0}, {1, 5}}) {
            const MPSMatrix M = random_matrix(rng, Eigen::Index(1) << q.size());
            cvec list = to_list(M), list2 = list;
            const double expected = s.cpu.get_expectation_value(q, list2);
            EXPECT_NEAR(s.mps.get_expectation_value(q, M), expected, 1e-9) << q.size() << " qubits";
            EXPECT_NEAR(s.mps.get_expectation_value(q, list), expected, 1e-9);
            // The entry for the matching qubit count is also called directly, so three routes to
            // the same weight are compared with the CPU value.
            const double direct =
                q.size() == 1 ? s.mps.single_expectation_value(q, M) : s.mps.double_expectation_value(q, M);
            EXPECT_NEAR(direct, expected, 1e-9);
        }
        EXPECT_LT(s.diff(), 1e-10); // the weights leave the state as it was
    }
    // One qubit in |0>: K = [[0, 1], [0, 0]] annihilates it; its transpose would not.
    QStateMPS one;
    one.init_state(1, {});
    MPSMatrix K = MPSMatrix::Zero(2, 2);
    K(0, 1) = 1.0;
    // Exact equality is fair here, since every product that enters has a zero factor.
    EXPECT_EQ(one.get_expectation_value({0}, K), 0.0);
    EXPECT_NEAR(one.get_expectation_value({0}, MPSMatrix(K.transpose())), 1.0, 1e-15);

    Pair s(3, random_state(rng, 3));
    const MPSMatrix m8 = MPSMatrix::Identity(8, 8), m4 = MPSMatrix::Identity(4, 4);
    // Identity matrices of valid size show that it is the qubit count, three or none, that is
    // refused.
    EXPECT_EQ(error_text([&] { s.mps.get_expectation_value({0, 1, 2}, m8); }), "expectation_value param error");
    EXPECT_EQ(error_text([&] { s.mps.get_expectation_value({}, m4); }), "expectation_value param error");
    EXPECT_EQ(error_text<std::invalid_argument>([&] { s.mps.get_expectation_value({2, 2}, m4); }), "insert error");
    EXPECT_EQ(error_text<std::invalid_argument>([&] { s.mps.double_expectation_value({1, 1}, m4); }), "insert error");
    // Here the count is allowed but the matrix is 2 x 2 where two qubits need 4 x 4; the next line
    // asks for qubit 3 of a three-qubit state.
    EXPECT_THROW(s.mps.get_expectation_value({0, 1}, MPSMatrix(MPSMatrix::Identity(2, 2))), std::invalid_argument);
    EXPECT_THROW(s.mps.single_expectation_value({3}, MPSMatrix(MPSMatrix::Identity(2, 2))), std::invalid_argument);
}
