// Coupling graph, standard topologies, transpilation parameters and the
// one-qubit unitary conversions.
#include <gtest/gtest.h>

#include <Eigen/QR>

#include <climits>
#include <cmath>
#include <complex>
#include <random>

#include "TestSupport.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/UnitaryConversions.h"

using namespace Vantrel3;

namespace {
using Edges = std::vector<std::vector<int>>;

// Runs the table builders by hand, because the tests read m_dist_mat, m_adj_mat and
// m_largest_component directly.
DAG built(const Edges& e) {
    DAG d(e);
    d.dijkstra();
    d.generate_adj_mat();
    d.largest_connected_component();
    return d;
}

Eigen::Matrix2cd random_unitary(std::mt19937& rng) {
    std::normal_distribution<double> n;
    Eigen::Matrix2cd a;
    for (int i = 0; i < 4; ++i) a(i / 2, i % 2) = {n(rng), n(rng)};
    Eigen::HouseholderQR<Eigen::Matrix2cd> qr(a);
    // householderQ gives a lazy expression tied to qr. The declared return type turns it into a
    // plain matrix before qr is destroyed; returning auto here would leave it dangling.
    return qr.householderQ();
}
} // namespace

TEST(CouplingGraph, TablesOfSmallGraphs) {
    auto line = built({{0, 1}, {1, 2}});
    EXPECT_EQ(line.m_adj_mat, (Edges{{1}, {0, 2}, {1}}));
    EXPECT_EQ(line.m_dist_mat, (Edges{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}}));
    EXPECT_EQ(line.m_largest_component, (std::vector<size_t>{0, 1, 2}));

    // Node ids index the tables directly, so a single edge 2-3 still yields rows for 0 and 1, with
    // empty neighbour lists.
    auto gap = built({{2, 3}});
    EXPECT_EQ(gap.m_adj_mat, (Edges{{}, {}, {3}, {2}}));
    EXPECT_EQ(gap.m_dist_mat[0][0], 0);
    // INT_MAX marks a pair without a path. Code that adds to a distance must test for it first, or
    // the sum overflows.
    EXPECT_EQ(gap.m_dist_mat[0][1], INT_MAX);
    EXPECT_EQ(gap.m_largest_component, (std::vector<size_t>{2, 3}));

    // Two components of equal size: the one holding node 0 is kept.
    EXPECT_EQ(built({{0, 1}, {2, 3}}).m_largest_component, (std::vector<size_t>{0, 1}));
    // Neighbours keep the order of the edge list, so node 0 has {2, 1}, unsorted. The component is
    // listed depth first: 0, 2, 3, then back to 1. A breadth-first walk would give 0, 2, 1, 3.
    auto pre = built({{0, 2}, {0, 1}, {2, 3}});
    EXPECT_EQ(pre.m_adj_mat[0], (std::vector<int>{2, 1}));
    EXPECT_EQ(pre.m_largest_component, (std::vector<size_t>{0, 2, 3, 1}));
}

TEST(CouplingGraph, EmbeddingSearch) {
    // The search's wall-clock limit is lifted for every test program: a slow
    // or busy machine must not turn these exact answers into "no embedding".
    using Pattern = std::vector<std::set<int>>;
    auto pair = built({{0, 1}});
    // Entry i of a pattern is the set of neighbours of pattern node i, and the result maps pattern
    // nodes to graph nodes. Swapping 0 and 1 would be an equally good embedding, so the expected
    // map also pins the search order.
    auto found = pair.vf2_subgraph_isomorphism(Pattern{{1}, {0}});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::unordered_map<int, int>{{0, 0}, {1, 1}}));
    auto line = built({{0, 1}, {1, 2}});
    EXPECT_FALSE(line.vf2_subgraph_isomorphism(Pattern{{1, 2}, {0, 2}, {0, 1}}));
    auto tri = built({{0, 1}, {1, 2}, {0, 2}});
    // A path of three nodes fits into the triangle although the graph has the extra edge 0-2:
    // graph edges that the pattern lacks do not rule out a match.
    found = tri.vf2_subgraph_isomorphism(Pattern{{1}, {0, 2}, {1}});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::unordered_map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
    // Pattern node 2 has no neighbours, and the answer is no embedding, even though the triangle
    // has a node left over.
    EXPECT_FALSE(tri.vf2_subgraph_isomorphism(Pattern{{1}, {0}, {}}));
    // An empty pattern succeeds with an empty map, which callers must tell apart from no result.
    found = tri.vf2_subgraph_isomorphism(Pattern{});
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    // Node ids far beyond 2048 take part like any other.
    auto big = built({{3000, 3001}});
    found = big.vf2_subgraph_isomorphism(Pattern{{1}, {0}});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::unordered_map<int, int>{{0, 3000}, {1, 3001}}));
}

TEST(CouplingGraph, StandardTopologies) {
    // The size is not the exact node count here: 4 gives a 3 by 3 grid, nodes 0 to 8 numbered row
    // by row. Each node is joined to its right neighbour (+1) and the one below (+3), 12 edges in
    // all.
    EXPECT_EQ(generate_topology(4, "square"), (Edges{{0, 1}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 6}, {4, 5},
                                                     {4, 7}, {5, 8}, {6, 7}, {7, 8}}));
    EXPECT_EQ(generate_topology(3, "linear"), (Edges{{0, 1}, {1, 2}}));
    EXPECT_TRUE(generate_topology(1, "linear").empty());
    EXPECT_EQ(generate_topology(3, "all-to-all"), (Edges{{0, 1}, {0, 2}, {1, 2}}));
    // Capturing has to start before the call. An unknown name throws nothing: it gives an empty
    // list, just as the one-node line does, and only the message on stderr tells them apart.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(generate_topology(5, "ring").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown topology type: ring\n");
}

TEST(TranspilationParameter, BuildsTablesOnlyForATopology) {
    // Six different letters, so options stored in the wrong order would show up in option3. The
    // level 7 is expected back unchanged.
    TranspilationParameter empty({}, "a", "b", "c", "d", "e", "f", 7, {GateType::CZ});
    EXPECT_TRUE(empty.coupling_graph.m_nodes.empty());
    EXPECT_TRUE(empty.coupling_graph.m_dist_mat.empty());
    EXPECT_EQ(empty.optimization_level, 7);
    EXPECT_EQ(empty.option3, "c");
    TranspilationParameter line({{0, 1}, {1, 2}}, "", "", "", "", "", "", 1, {});
    EXPECT_EQ(line.coupling_graph.m_adj_mat, (Edges{{1}, {0, 2}, {1}}));
    EXPECT_EQ(line.coupling_graph.m_dist_mat[0][2], 2);
}

TEST(TranspilationParameter, MalformedEdgesAreRefused) {
    // The first list opens with a sound edge, so the check has to go beyond the first entry. The
    // others cover an edge without ends and a negative id in either position.
    for (const Edges& bad : {Edges{{0, 1}, {2}}, Edges{{}}, Edges{{0, -1}}, Edges{{-3, 2}}}) {
        const std::string text = error_text([&] { TranspilationParameter({bad}, "", "", "", "", "", "", 1, {}); });
        EXPECT_NE(text.find("chip topology: edge"), std::string::npos) << text;
    }
}

TEST(UnitaryConversions, GatesReproduceTheirMatrix) {
    std::mt19937 rng(7);
    for (int k = 0; k < 20; ++k) {
        Eigen::Matrix2cd u = random_unitary(rng);
        // The special matrices replace the random one after it is drawn, so the random sequence
        // for later rounds stays the same. Both contain zeros, whose phase is undefined, so the
        // angles must come from the remaining entries.
        if (k == 1) u << 0, 1, 1, 0;                                // antidiagonal
        if (k == 2) u << std::polar(1.0, 0.3), 0, 0, std::polar(1.0, -1.1); // diagonal
        QGate u4 = unitary_to_u4(3, u);
        EXPECT_EQ(u4.gate_type(), GateType::U4);
        EXPECT_EQ(u4.target_qubits(), (std::vector<size_t>{3}));
        EXPECT_TRUE(u4.matrix(true).isApprox(Eigen::MatrixXcd(u), 1e-12)) << k; // phase included
        QGate u3 = unitary_to_u3(0, u);
        // U3 has no parameter for the global phase, so it is compared through a distance that
        // ignores it; isApprox would reject a correct result.
        EXPECT_LT(Utils::matrix_distance_squared(u3.matrix(true), u), 1e-12) << k;
    }
    auto id = unitary_to_u4(0, Eigen::Matrix2cd::Identity()).parameters();
    EXPECT_EQ(id, (std::vector<double>{0, 0, 0, 0}));
    Eigen::Matrix2cd x;
    x << 0, 1, 1, 0;
    // Together with the identity above this pins both ends of parameter 2: 0 for a diagonal
    // matrix, pi for an antidiagonal one.
    EXPECT_DOUBLE_EQ(unitary_to_u4(0, x).parameters()[2], M_PI);
}

TEST(UnitaryConversions, DistanceIgnoresGlobalPhaseOnly) {
    Eigen::MatrixXcd z(2, 2);
    z << 1, 0, 0, -1;
    Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(2, 2);
    // The -1 sits on one entry only, so it is a relative phase and counts. Below, the factor of
    // 0.7 radians multiplies the whole matrix and must vanish up to rounding.
    EXPECT_DOUBLE_EQ(Utils::matrix_distance_squared(z, id), 1.0);
    EXPECT_NEAR(Utils::matrix_distance_squared(id * std::polar(1.0, 0.7), id), 0.0, 1e-15);
    EXPECT_EQ(error_text<std::invalid_argument>(
                  [&] { Utils::matrix_distance_squared(id, Eigen::MatrixXcd::Identity(3, 3)); }),
              "Matrices A and B must have the same dimensions.");
}
