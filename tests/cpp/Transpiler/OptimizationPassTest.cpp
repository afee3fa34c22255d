// Optimisation levels, pair cancellation, one-qubit merging, two-qubit block
// synthesis and commutation cancellation.
#include <gtest/gtest.h>

#include <Eigen/LU>

#include "TestSupport.h"
#include "TranspileReference.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/UnitaryConversions.h"

using namespace Vantrel3;
namespace tr = transpile_reference;

namespace {

DAGQCircuit graph_of(const std::vector<QGate>& gates, bool link = true) {
    DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    if (link) dag.build();
    return dag;
}

std::vector<GateType> kinds(const DAGQCircuit& d) {
    std::vector<GateType> out;
    for (const auto& g : d.gate_list()) out.push_back(g.gate_type());
    return out;
}

QProg prog_of(const DAGQCircuit& d) { return d.to_qprog(); }
QProg prog_of(const std::vector<QGate>& gates) { return graph_of(gates, false).to_qprog(); }

TranspilationParameter level(int l) { return TranspilationParameter({}, "", "", "", "", "", "", l, {}); }

const OptimizationPass pre("pre", 1);
const OptimizationPass post("post", 1);

} // namespace

TEST(OptimizationPass, LevelsAndFixedErrors) {
    auto d = graph_of({H(0), H(0), CNOT(0, 1), CNOT(0, 1)});
    pre.operate(d, level(0));
    EXPECT_EQ(d.get_num_gates(), 4u);
    for (int bad : {3, -1})
        EXPECT_EQ(error_text([&] { pre.operate(d, level(bad)); }), "optimization_level only supports 0,1,2");
    EXPECT_EQ(error_text([&] { pre.operate(QCircuit(), level(1)); }),
              "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an "
              "unimplemented function");
    EXPECT_TRUE(pre.m_is_pre);
    EXPECT_FALSE(post.m_is_pre);
    // Level 1: the CNOT pair and the H pair (identity run) both disappear,
    // even on a graph handed over without edges.
    auto unlinked = graph_of({H(0), H(0), CNOT(0, 1), CNOT(0, 1), X(1)}, false);
    pre.operate(unlinked, level(1));
    EXPECT_EQ(kinds(unlinked), (std::vector<GateType>{GateType::U4}));
}

TEST(OptimizationPass, PairCancellationAndAngleMerging) {
    auto three = graph_of({CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)});
    pre.remove_cx(three);
    EXPECT_EQ(three.nodes(), (std::vector<int>{0}));
    auto reversed = graph_of({CNOT(0, 1), CNOT(1, 0)});
    pre.remove_cx(reversed);
    EXPECT_EQ(reversed.get_num_gates(), 2u);
    auto four = graph_of({H(0), H(0), H(0), H(0)});
    pre.remove_h(four);
    EXPECT_EQ(four.get_num_gates(), 0u);
    auto rx = graph_of({RX(0, 0.3), RX(0, 0.5), RX(0, -0.8)});
    pre.merge_rx(rx);
    ASSERT_EQ(rx.get_num_gates(), 1u);
    EXPECT_NEAR(rx.gate_list()[0].parameters()[0], 0.0, 1e-15);
}

TEST(OptimizationPass, OneQubitMerge) {
    struct Case {
        std::vector<QGate> gates;
        std::vector<GateType> expected;
    };
    const QGate meas(GateType::Measure, {0}, {0.0});
    const std::vector<Case> cases = {
        {{H(0), H(0), CNOT(0, 1)}, {GateType::CNOT}},
        {{S(0).dagger(), S(0)}, {}},
        {{S(0).dagger()}, {GateType::U4}},
        {{Z(0), Z(0)}, {}},
        {{RZ(0, 2 * M_PI)}, {}},
        {{X(0), meas, X(0)}, {GateType::U4, GateType::Measure, GateType::U4}},
        {{X(0), QGate(GateType::ECHO, {0}, {}), X(0)}, {GateType::U4, GateType::ECHO, GateType::U4}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto d = graph_of(cases[i].gates);
        pre.merge_q1_gate(d);
        EXPECT_EQ(kinds(d), cases[i].expected) << i;
        EXPECT_EQ(d.nodes().size(), d.m_next_index) << i;
    }
    // The surviving U4 carries the matrix of S dagger; runs ending the
    // circuit come in ascending qubit order.
    auto sd = graph_of({S(0).dagger()});
    pre.merge_q1_gate(sd);
    EXPECT_TRUE(sd.gate_list()[0].matrix(true).isApprox(S(0).dagger().matrix(true), 1e-12));
    auto ends = graph_of({H(2), H(0)});
    pre.merge_q1_gate(ends);
    EXPECT_EQ(ends.gate_list()[0].target_qubits(), (std::vector<size_t>{0}));
    // The list form keeps identity runs.
    std::vector<QGate> hh{H(0), H(0)};
    auto merged = pre.merge_q1_gate(hh, 0);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(merged[0].matrix(true).isApprox(Eigen::MatrixXcd::Identity(2, 2), 1e-12));
}

TEST(OptimizationPass, TensorProducts) {
    Eigen::Matrix2cd x, h;
    x << 0, 1, 1, 0;
    h << 1, 1, 1, -1;
    h /= std::sqrt(2.0);
    EXPECT_TRUE(is_tensor_product(Eigen::Matrix4cd::Identity()));
    const Eigen::Matrix4cd xh = Utils::tensor_product(x, h);
    EXPECT_TRUE(is_tensor_product(xh));
    EXPECT_FALSE(is_tensor_product(Eigen::Matrix4cd(SWAP(0, 1).matrix(true))));
    Eigen::Matrix2cd a, b;
    decomposeTensorProduct(xh, a, b);
    EXPECT_TRUE(Utils::tensor_product(a, b).isApprox(xh, 1e-12));
    EXPECT_NEAR(std::abs(b.determinant() - 1.0), 0.0, 1e-12);
    // X (x) I flips the more significant bit.
    const Eigen::Matrix4cd xi = Utils::tensor_product(x, Eigen::Matrix2cd::Identity());
    EXPECT_EQ(xi(2, 0), std::complex<double>(1.0));
}

TEST(OptimizationPass, BlockSynthesis) {
    // Identity block: its nodes go without replacement.
    auto id = graph_of({CNOT(0, 1), CNOT(0, 1)});
    EXPECT_TRUE(pre.unitary_synthesis(id));
    EXPECT_EQ(id.get_num_gates(), 0u);
    // CZ, Z(1), CZ is Z on qubit 1 alone.
    auto z = graph_of({CZ(0, 1), Z(1), CZ(0, 1)});
    EXPECT_TRUE(pre.unitary_synthesis(z));
    ASSERT_EQ(z.get_num_gates(), 1u);
    EXPECT_EQ(z.gate_list()[0].target_qubits(), (std::vector<size_t>{1}));
    // Not a product: one ORACLE on the ascending pair, where the block's last
    // two-qubit gate stood.
    auto o = graph_of({CNOT(5, 3), CNOT(3, 5), H(7)});
    EXPECT_TRUE(pre.unitary_synthesis(o));
    ASSERT_EQ(kinds(o), (std::vector<GateType>{GateType::ORACLE, GateType::H}));
    EXPECT_EQ(o.gate_list()[0].target_qubits(), (std::vector<size_t>{3, 5}));
    EXPECT_EQ(o.nodes(), (std::vector<int>{0, 1}));
    // Nothing qualifies: false, graph untouched (numbers included).
    auto one = graph_of({H(0), CNOT(0, 1), T(1)});
    EXPECT_FALSE(pre.unitary_synthesis(one));
    EXPECT_EQ(one.nodes(), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(pre.unitary_synthesis(o));
    // The pre pass at level 2 does not link the graph: nothing changes.
    auto unlinked = graph_of({CNOT(0, 1), CNOT(0, 1)}, false);
    pre.operate(unlinked, level(2));
    EXPECT_EQ(unlinked.get_num_gates(), 2u);
    // The post pass skips a graph marked mapped with an empty mapping.
    unlinked.m_is_mapped = true;
    post.operate(unlinked, level(2));
    EXPECT_EQ(unlinked.get_num_gates(), 2u);
    unlinked.m_is_mapped = false;
    post.operate(unlinked, level(2));
    EXPECT_EQ(unlinked.get_num_gates(), 0u);
}

TEST(OptimizationPass, BlockSynthesisKeepsStatesExactly) {
    // Level 2 on seeded random programs: the same state, global phase
    // included (the CPU machine's state is compared entry by entry).
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const QProg p = tr::random_program(4, 60, seed);
        DAGQCircuit d;
        d.from_qprog(p);
        post.operate(d, level(2));
        const auto a = tr::simulate(p, 4).at("").state;
        const auto b = tr::simulate(d.to_qprog(), 4).at("").state;
        double diff = 0;
        for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::abs(a[i] - b[i]));
        EXPECT_LT(diff, 1e-10) << seed;
        for (const auto& blk : (d.build(), d.collect_2q_blocks())) {
            int two = 0;
            for (size_t n : blk.nodes) two += d.m_node_table[n]->gate.qubits_num() == 2;
            EXPECT_LE(two, 1) << seed;
        }
    }
}

TEST(OptimizationPass, NearProductBlocksKeepTheirUnitary) {
    // Blocks a hair away from a product of one-qubit gates: is_tensor_product
    // accepts them, and the two factors must still multiply back to the block
    // (the state may move by about the angle that made it entangling, not by
    // a factor flipped to its negative). Larger angles are not products and
    // leave an ORACLE gate carrying the exact block.
    const double thetas[] = {1e-9, 1e-7, 1e-6, 1e-5, 1e-3};
    struct Shape {
        const char* name;
        std::vector<QGate> (*gates)(double);
    };
    const Shape shapes[] = {
        // exp(-i theta/2 Z(x)Z): the lower-right block differs from the
        // upper-left one by about theta.
        {"cx rz cx", [](double t) { return std::vector<QGate>{CNOT(0, 1), RZ(1, t), CNOT(0, 1)}; }},
        // exp(-i theta/2 X(x)X) and then a factor whose (0,0) entry is small
        // but not negligible: B taken from that block would carry the
        // deviation magnified some ten-thousand-fold.
        {"cx cx rxx ry", [](double t) {
             return std::vector<QGate>{CNOT(0, 1), CNOT(0, 1), QGate(GateType::RXX, {0, 1}, {t}),
                                       RY(1, M_PI - 6e-5)};
         }},
    };
    for (const auto& shape : shapes)
        for (double t : thetas) {
            std::vector<QGate> gates;
            // A spread-out state; the CNOTs to qubit 2 keep the preparation
            // out of the block on (0, 1).
            for (size_t q = 0; q < 3; ++q) gates.push_back(RY(q, 0.4 + 0.7 * q));
            gates.push_back(CNOT(0, 2));
            gates.push_back(CNOT(1, 2));
            for (const auto& g : shape.gates(t)) gates.push_back(g);
            gates.push_back(CNOT(1, 2));
            const QProg original = prog_of(gates);
            auto d = graph_of(gates);
            EXPECT_TRUE(pre.unitary_synthesis(d)) << shape.name << " " << t;
            const auto a = tr::simulate(original, 3).at("").state;
            const auto b = tr::simulate(prog_of(d), 3).at("").state;
            double diff = 0;
            for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::abs(a[i] - b[i]));
            EXPECT_LT(diff, t + 1e-10) << shape.name << " " << t;
        }
    // The factors themselves, for the first shape's unitary at the largest
    // accepted angle: A (x) B within the accepted distance, det(B) = 1.
    const double t = 1e-6;
    Eigen::Matrix4cd zz = Eigen::Matrix4cd::Zero();
    for (int k = 0; k < 4; ++k) zz(k, k) = std::polar(1.0, (k == 0 || k == 3) ? -t / 2 : t / 2);
    ASSERT_TRUE(is_tensor_product(zz));
    Eigen::Matrix2cd fa, fb;
    decomposeTensorProduct(zz, fa, fb);
    EXPECT_LT((Utils::tensor_product(fa, fb) - zz).norm(), 2 * t);
    EXPECT_NEAR(std::abs(fb.determinant() - 1.0), 0.0, 1e-12);
}

TEST(OptimizationPass, ManyBlocksOnWorkersGiveTheSerialResult) {
    // 1003 qualifying blocks on disjoint pairs: the four-worker split.
    std::vector<QGate> gates;
    for (size_t i = 0; i < 1003; ++i) {
        gates.push_back(CNOT(2 * i, 2 * i + 1));
        gates.push_back(CNOT(2 * i + 1, 2 * i));
    }
    auto d = graph_of(gates);
    EXPECT_TRUE(pre.unitary_synthesis(d));
    ASSERT_EQ(d.get_num_gates(), 1003u);
    const auto out = d.gate_list();
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].gate_type(), GateType::ORACLE);
        EXPECT_EQ(out[i].target_qubits(), (std::vector<size_t>{2 * i, 2 * i + 1}));
    }
}

TEST(OptimizationPass, CommutationCancellation) {
    struct Case {
        std::vector<QGate> gates;
        size_t removed;
    };
    const QGate meas(GateType::Measure, {0}, {0.0});
    const std::vector<Case> cases = {
        {{H(0), H(0)}, 2},
        {{H(0), H(0), H(0)}, 2},
        {{Z(0), S(0), Z(0)}, 2},
        {{H(0), Z(0), H(0)}, 0},
        {{X(0), Z(0), X(0)}, 2},
        {{X(0), meas, X(0)}, 0},
        {{meas, H(0), H(0)}, 2},
        {{CNOT(0, 1), CNOT(0, 1)}, 2},
        {{CNOT(0, 1), CNOT(1, 2)}, 0},
        {{RZ(0, 0.3), RZ(0, 0.3)}, 0},
        // Only pairs whose product is the identity: T, T stays; T and its inverse go.
        {{T(0), T(0)}, 0},
        {{T(0), T(0).dagger()}, 2},
        {{QGate(GateType::P, {0}, {0.4}), QGate(GateType::P, {0}, {0.4})}, 0},
        // X on the control does not commute with the CNOTs: a test against
        // the last block member alone would pair them across it.
        {{CNOT(0, 1), Z(0), X(0), Z(0), CNOT(0, 1)}, 0},
        {{}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto d = graph_of(cases[i].gates);
        const bool changed = pre.commutation_cancel(d);
        EXPECT_EQ(changed, cases[i].removed > 0) << i;
        EXPECT_EQ(cases[i].gates.size() - d.get_num_gates(), cases[i].removed) << i;
        // Whatever goes, the circuit computes the same up to a global phase.
        if (!cases[i].gates.empty()) {
            const auto a = tr::simulate(prog_of(cases[i].gates), 3);
            const auto b = tr::simulate(prog_of(d), 3);
            ASSERT_EQ(a.size(), b.size()) << i;
            for (const auto& [k, br] : a) {
                ASSERT_TRUE(b.count(k)) << i << " " << k;
                EXPECT_GE(tr::fidelity(br.state, 3, b.at(k).state, tr::identity_layout(3)), 1 - 1e-12) << i;
            }
        }
    }
    EXPECT_EQ(block_index_map_key("CNOT", 12, 3), "CNOT12qubit_wire3");
    QGate c = CNOT(0, 1);
    EXPECT_EQ(cancellation_map_key(c, 4, 2, 5), "CNOTq0q1,2,5");
}

TEST(OptimizationPass, OracleGatesBecomeBasisGates) {
    // Level 2 leaves ORACLE gates; the decomposer turns them into U4 and at
    // most three CZ per gate, the state unchanged (phase included).
    for (unsigned seed = 20; seed < 23; ++seed) {
        const QProg p = tr::random_program(4, 50, seed);
        DAGQCircuit d;
        d.from_qprog(p);
        post.operate(d, level(2));
        pre.decompose_oracle(d);
        for (const auto& g : d.gate_list()) EXPECT_NE(g.gate_type(), GateType::ORACLE);
        const auto a = tr::simulate(p, 4).at("").state;
        const auto b = tr::simulate(d.to_qprog(), 4).at("").state;
        double diff = 0;
        for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::abs(a[i] - b[i]));
        EXPECT_LT(diff, 1e-9) << seed;
    }
    auto bad = graph_of({QOracle({0, 1, 2}, Eigen::MatrixXcd::Identity(8, 8))});
    EXPECT_THROW(pre.decompose_oracle(bad), std::invalid_argument);
    EXPECT_EQ(bad.get_num_gates(), 1u);
}

TEST(OptimizationPass, WorkerErrorsReachTheCallerWithTheGraphUnchanged) {
    // A gate whose matrix cannot be built inside one of 1200 blocks: the worker that
    // meets it fails, the call throws on this thread, the graph stays.
    std::vector<QGate> gates;
    for (size_t i = 0; i < 1200; ++i) {
        gates.push_back(CNOT(2 * i, 2 * i + 1));
        if (i == 1100) gates.push_back(QGate(GateType::P, {2 * i}, std::vector<double>{})); // no angle
        gates.push_back(CNOT(2 * i, 2 * i + 1));
    }
    auto d = graph_of(gates);
    const auto nodes = d.nodes();
    const auto edges = d.edges();
    EXPECT_THROW(pre.unitary_synthesis(d), std::runtime_error);
    EXPECT_EQ(d.nodes(), nodes);
    EXPECT_EQ(d.edges(), edges);
}
