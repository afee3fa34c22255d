// What the transpiler's, the translation's and the unrolling's entries
// refuse before building anything: gates the machines would refuse
// (non-finite parameters, repeated qubits, wrong target counts), gates whose
// replacement would be too large to build, and topologies whose tables
// would be too large to hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <random>
#include <unordered_set>

#include <Eigen/QR>

#include "TestSupport.h"
#include "TranspileReference.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/Transpiler.h"
#include "Transpiler/UnrollSynthesis.h"

using namespace Vantrel3;
using Edges = std::vector<std::vector<int>>;
using Gates = std::vector<QGate>;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

QProg program_of(const Gates& gates) {
    QProg p;
    for (const auto& g : gates) p << g;
    return p;
}

QCircuit circuit_of(const Gates& gates) {
    QCircuit c;
    for (const auto& g : gates) c << g;
    return c;
}

DAGQCircuit graph_of(const Gates& gates) {
    DAGQCircuit d;
    d.from_circuit(circuit_of(gates), false);
    return d;
}

const BasicTranslationPass& pass() {
    static const BasicTranslationPass p("default", 1);
    return p;
}

// The last step of the driver (merging and translation), as the driver calls it.
std::string to_json(Gates gates) {
    std::unordered_set<GateType> used;
    size_t max_q = 0;
    for (auto& g : gates) {
        used.insert(g.gate_type());
        for (size_t q : g.qubits()) max_q = std::max(max_q, q);
    }
    QProg out, chip;
    return pass().merage_and_translation_to_json(gates, out, chip, used, max_q, 0, 1, {GateType::CZ, GateType::U3}, {},
                                                 false, 30, 60, 10, 0, {}, "superconducting");
}

QProg merged(Gates gates, int level) {
    std::unordered_set<GateType> used;
    size_t max_q = 0;
    for (auto& g : gates) {
        used.insert(g.gate_type());
        for (size_t q : g.qubits()) max_q = std::max(max_q, q);
    }
    QProg out;
    pass().merage_and_translation(gates, out, used, max_q, 0, level, {GateType::CZ, GateType::U3});
    return out;
}

struct Entry {
    const char* name;
    std::function<void(const Gates&)> call;
};

// Every entry that takes gates from a caller.
std::vector<Entry> entries() {
    const std::vector<std::string> basis{"U3", "CZ"};
    std::vector<Entry> list;
    for (int level : {0, 1, 2})
        list.push_back({"transpile", [level, basis](const Gates& g) {
                            Transpiler().transpile(program_of(g), {}, {}, level, basis);
                        }});
    list.push_back({"transpile on a chip topology", [](const Gates& g) {
                        Transpiler().transpile(program_of(g), generate_topology(4, "linear"), {}, 1, {});
                    }});
    list.push_back({"chip entry", [](const Gates& g) {
                        ChipBackend chip;
                        chip.basic_gates = {"RPhi", "CZ"};
                        Transpiler().transpile(program_of(g), chip, {}, 2);
                    }});
    list.push_back({"decompose program", [basis](const Gates& g) { decompose(program_of(g), basis); }});
    list.push_back({"decompose circuit", [basis](const Gates& g) { decompose(circuit_of(g), basis); }});
    list.push_back({"unroll circuit", [](const Gates& g) { unroll_quantum_circuit(circuit_of(g)); }});
    list.push_back({"unroll graph", [](const Gates& g) {
                        DAGQCircuit d = graph_of(g);
                        unroll_quantum_circuit(d);
                    }});
    list.push_back({"translation pass", [](const Gates& g) {
                        DAGQCircuit d = graph_of(g);
                        pass().operate(d, TranspilationParameter({}, "", "", "", "", "", "", 1, {GateType::CZ, GateType::U3}));
                    }});
    list.push_back({"fixed-basis translation", [](const Gates& g) {
                        DAGQCircuit d = graph_of(g);
                        pre_handle(d);
                    }});
    list.push_back({"merging", [](const Gates& g) { merged(g, 1); }});
    list.push_back({"chip JSON", [](const Gates& g) { to_json(g); }});
    return list;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(TranspilerEntryChecks, NonFiniteParametersAreRefusedEverywhere) {
    // Before, levels 1 and 2 merged these into valid-looking gates (U3, CZ, U3)
    // or into nothing at all, and the chip JSON simply lacked the gate.
    Eigen::MatrixXcd bad_oracle = Eigen::MatrixXcd::Identity(4, 4);
    bad_oracle(1, 2) = NaN;
    const std::vector<std::pair<Gates, std::string>> cases{
        {{RX(0, NaN), CNOT(0, 1)}, "gate RX has a parameter that is not a finite number (nan)."},
        {{H(0), RZ(0, Inf), H(0)}, "gate RZ has a parameter that is not a finite number (inf)."},
        {{CNOT(0, 1), U3(1, 0.1, -Inf, 0.2)}, "gate U3 has a parameter that is not a finite number (-inf)."},
        {{H(0), QGate(bad_oracle, {0, 1})}, "gate ORACLE has a matrix entry that is not a finite number."},
    };
    for (const auto& entry : entries())
        for (const auto& [gates, text] : cases)
            EXPECT_PRED2(contains, error_text([&] { entry.call(gates); }), text) << entry.name;
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(4, 4);
    m(3, 3) = Inf;
    EXPECT_EQ(error_text([&] { decompose(m, {0, 1}, {"U3", "CZ"}); }),
              "decompose: the matrix has an entry that is not a finite number.");
    // The linear-depth synthesis read the angle only through matrix roots: NaN roots, no error.
    EXPECT_EQ(error_text([] { LinearDepthDecomposition().decompose(RX(0, NaN).control({1, 2})); }),
              "LinearDepthDecomposition::decompose: gate RX has a parameter that is not a finite number (nan).");
}

TEST(TranspilerEntryChecks, MalformedGatesAreRefusedWithTheMachinesTexts) {
    // Before, TOFFOLI(0, 0, 1) came out as an ORACLE on q[0], q[1], a one-target
    // CNOT passed unchanged, and the graph form unrolled X on 3 controlled by
    // {3, 3, 3}.
    const std::string repeated = "Repeated qubit positions found.";
    const std::string kind = "Error: gate type: ";
    const std::vector<std::pair<Gates, std::string>> cases{
        {{create_gate("TOFFOLI", {0, 0, 1}, {})}, repeated},
        {{QGate(GateType::X, {3}, {3, 3, 3}, {})}, repeated},
        {{H(0), QGate(GateType::CZ, {2, 2}, {})}, repeated},
        {{QGate(GateType::CNOT, {0}, {})},
         kind + std::to_string(static_cast<int>(GateType::CNOT)) + " (gate CNOT has 1 target qubit(s), its kind takes 2)"},
        {{QGate(GateType::RX, {0, 1}, {0.3})},
         kind + std::to_string(static_cast<int>(GateType::RX)) + " (gate RX has 2 target qubit(s), its kind takes 1)"},
    };
    for (const auto& entry : entries())
        for (const auto& [gates, text] : cases) EXPECT_EQ(error_text([&] { entry.call(gates); }), text) << entry.name;
    EXPECT_EQ(error_text([] { unroll_gate(QGate(GateType::X, {3}, {3, 3, 3}, {})); }), repeated);
}

TEST(TranspilerEntryChecks, WellFormedGatesPassEveryEntry) {
    // Controlled gates, barriers and directives are what the checks must let through.
    const Gates fine{H(0),         CNOT(0, 1), RY(2, 0.4).control(1), U3(1, 0.1, 0.2, 0.3),
                     BARRIER({0, 1, 2}), CZ(1, 2), X(2).control({0, 1}), RZ(0, -1e300)};
    for (const auto& entry : entries()) {
        const bool wide_ok = std::string(entry.name).find("translation") == std::string::npos &&
                             std::string(entry.name) != "merging" && std::string(entry.name) != "chip JSON";
        // The translation steps take gates of at most two qubits (the unrolling runs first).
        Gates gates = fine;
        if (!wide_ok) gates.erase(gates.begin() + 6);
        EXPECT_EQ(error_text([&] { entry.call(gates); }), test_support::no_exception_text) << entry.name;
    }
}

// ---------------------------------------------------------------- replacement sizes

namespace {

std::vector<size_t> controls(size_t k) {
    std::vector<size_t> c(k);
    for (size_t i = 0; i < k; ++i) c[i] = i + 2;
    return c;
}

Eigen::MatrixXcd haar(size_t dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n;
    Eigen::MatrixXcd z(dim, dim);
    for (Eigen::Index i = 0; i < z.size(); ++i) z.data()[i] = {n(rng), n(rng)};
    return Eigen::HouseholderQR<Eigen::MatrixXcd>(z).householderQ();
}

} // namespace

TEST(UnrolledSize, CountMatchesTheBuiltReplacement) {
    // One gate kind per construction, each with 1 to 5 controls; targets are
    // qubits 0 and 1. Exact counts must equal the built count, bounds hold it.
    const std::vector<std::pair<const char*, std::function<QGate(size_t)>>> kinds{
        {"X", [](size_t k) { return X(0).control(controls(k)); }},
        {"P", [](size_t k) { return P(0, 0.7).control(controls(k)); }},
        {"RX", [](size_t k) { return RX(0, 0.7).control(controls(k)); }},
        {"RZ", [](size_t k) { return RZ(0, 0.7).control(controls(k)); }},
        {"H", [](size_t k) { return H(0).control(controls(k)); }},
        {"U3", [](size_t k) { return U3(0, 0.1, 0.2, 0.3).control(controls(k)); }},
        {"CNOT", [](size_t k) { return CNOT(0, 1).control(controls(k)); }},
        {"CZ", [](size_t k) { return CZ(0, 1).control(controls(k)); }},
        {"CP", [](size_t k) { return QGate(GateType::CP, {0, 1}, {0.4}).control(controls(k)); }},
        {"CU", [](size_t k) { return QGate(GateType::CU, {0, 1}, {0.1, 0.2, 0.3, 0.4}).control(controls(k)); }},
        {"SWAP", [](size_t k) { return SWAP(0, 1).control(controls(k)); }},
        {"ISWAP", [](size_t k) { return QGate(GateType::ISWAP, {0, 1}, {}).control(controls(k)); }},
        {"RZZ", [](size_t k) { return QGate(GateType::RZZ, {0, 1}, {0.4}).control(controls(k)); }},
        {"RXX", [](size_t k) { return QGate(GateType::RXX, {0, 1}, {0.4}).control(controls(k)); }},
        {"RYY", [](size_t k) { return QGate(GateType::RYY, {0, 1}, {0.4}).control(controls(k)); }},
        {"TOFFOLI", [](size_t k) { return QGate(GateType::TOFFOLI, {0, 1, 12}, {}).control(controls(k - 1)); }},
        {"ORACLE", [](size_t k) { return QGate(haar(4, unsigned(k)), {0, 1}).control(controls(k - 1)); }},
    };
    for (const auto& [name, make] : kinds)
        for (size_t k = 1; k <= 5; ++k) {
            const QGate g = make(k);
            const std::string at = std::string(name) + " with " + std::to_string(g.m_control_qubits.size()) + " controls";
            const detail::UnrolledSize graph = detail::unrolled_size_graph(g);
            const double built_graph = static_cast<double>(unroll_gate(g).size());
            if (graph.exact) EXPECT_EQ(graph.gates, built_graph) << at << " (graph)";
            else EXPECT_LE(built_graph, graph.gates) << at << " (graph)";
            if (g.qubits_num() > 6) continue; // the circuit form's QSD roads grow as 4^n
            const detail::UnrolledSize circ = detail::unrolled_size_circuit(g);
            const double built_circuit = static_cast<double>(unroll_quantum_circuit(circuit_of({g})).gate_operations(false).size());
            if (circ.exact) EXPECT_EQ(circ.gates, built_circuit) << at << " (circuit)";
            else EXPECT_LE(built_circuit, circ.gates) << at << " (circuit)";
        }
    // A one-qubit gate with k controls in the circuit form: 2 * 3^(k - 1) - 1.
    EXPECT_EQ(detail::unrolled_size_circuit(RX(0, 1).control(controls(10))).gates, 39365);
    for (size_t n : {3, 4})
        EXPECT_LE(static_cast<double>(detail::shannon_gates(haar(size_t{1} << n, 3), controls(n)).size()),
                  detail::shannon_size(n));
}

TEST(UnrolledSize, OversizedReplacementsAreRefusedBeforeBuilding) {
    // Before, these ran for minutes or exhausted memory.
    EXPECT_EQ(error_text([] { unroll_quantum_circuit(circuit_of({RX(0, 0.5).control(controls(25))})); }),
              "unroll: gate RX with 25 control qubit(s) would unroll into 564859072961 gates, more than the 10000000 "
              "one gate may unroll into");
    const std::string p20 = error_text([] { unroll_quantum_circuit(circuit_of({P(0, 0.5).control(controls(20))})); });
    EXPECT_EQ(p20.rfind("unroll: gate P with 20 control qubit(s) would unroll into up to ", 0), 0u) << p20;
    // The graph form: the Shannon road of a controlled TOFFOLI, and the
    // quadratic networks of a very wide X.
    const QGate toffoli = QGate(GateType::TOFFOLI, {0, 1, 40}, {}).control(controls(20));
    const std::string t20 = error_text([&] { unroll_gate(toffoli); });
    EXPECT_EQ(t20.rfind("unroll: gate TOFFOLI with 20 control qubit(s) would unroll into up to ", 0), 0u) << t20;
    const std::string x1000 = error_text([] { unroll_gate(X(0).control(controls(1000))); });
    EXPECT_EQ(x1000.rfind("unroll: gate X with 1000 control qubit(s) would unroll into ", 0), 0u) << x1000;
    EXPECT_EQ(x1000.find("up to"), std::string::npos) << x1000;
    // The transpiler reaches the same refusal through its first pass.
    EXPECT_EQ(error_text([&] { Transpiler().transpile(program_of({toffoli}), {}, {}, 1, {"U3", "CZ"}); }), t20);
    // Just within the bound: built.
    EXPECT_LE(detail::unrolled_size_circuit(RX(0, 0.5).control(controls(14))).gates, detail::max_unrolled_gates);
}

namespace {

// A 2^n x 2^n unitary that takes no factorisation to build (a Householder QR
// of 4096 x 4096 runs for minutes in the test build): the basis states
// permuted, each with a phase.
Eigen::MatrixXcd phased_permutation(size_t n, unsigned seed) {
    const Eigen::Index dim = Eigen::Index{1} << n;
    std::mt19937 rng(seed);
    std::vector<Eigen::Index> to(static_cast<size_t>(dim));
    for (Eigen::Index i = 0; i < dim; ++i) to[static_cast<size_t>(i)] = i;
    std::shuffle(to.begin(), to.end(), rng);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Zero(dim, dim);
    for (Eigen::Index i = 0; i < dim; ++i) u(to[static_cast<size_t>(i)], i) = std::polar(1.0, angle(rng));
    return u;
}

QProg qif_of(const QProg& body) {
    QProg qif;
    qif.branches = QProgBranches{{}, std::unordered_set<size_t>{}};
    qif.kind = QIF;
    qif.control_flow = true;
    qif.add_condition_branch(CBitConditionExpression({0}), body);
    qif.finished_branch();
    return qif;
}

} // namespace

TEST(UnrolledSize, RefusedBeforeAnyGateIsSynthesized) {
    // A three-qubit matrix gate that is not unitary passes the entry checks
    // but fails in its synthesis. Put ahead of a gate too large to unroll, it
    // shows where the refusal comes: any other text means its synthesis ran
    // first, as that of any valid gate there would have.
    const QGate unsynthesizable(Eigen::MatrixXcd::Identity(8, 8) * 2.0, {0, 1, 2});
    EXPECT_EQ(error_text([&] { Transpiler().transpile(program_of({unsynthesizable}), {}, {}, 2, {"U3", "CZ"}); }),
              "is not a unitary matrix");

    // The 12-qubit oracle: the gate QOracle makes of the matrix. QOracle
    // itself is not called: its unitarity test, a dense 4096 x 4096 product,
    // would be most of this test's time in the unoptimised sanitizer build.
    std::vector<size_t> twelve(12);
    for (size_t i = 0; i < twelve.size(); ++i) twelve[i] = i;
    const QGate oracle(phased_permutation(12, 5), twelve);
    const std::string oracle_refusal = "unroll: gate ORACLE with 0 control qubit(s) would unroll into up to 24104960 "
                                       "gates, more than the 10000000 one gate may unroll into";
    const Karus kraus({0}, {{1.0, 0.0, 0.0, 1.0}});
    QProg plain, split;
    plain << unsynthesizable << oracle;
    split << unsynthesizable << kraus << oracle;
    EXPECT_EQ(error_text([&] { Transpiler().transpile(plain, {}, {}, 2, {"U3", "CZ"}); }), oracle_refusal);
    // A program with Kraus or QIF nodes is transpiled segment by segment;
    // before, every segment ahead of the refused one was transpiled first.
    EXPECT_EQ(error_text([&] { Transpiler().transpile(split, {}, {}, 2, {"U3", "CZ"}); }), oracle_refusal);

    const QGate wide_x = X(0).control(controls(1000));
    const std::string x_refusal = "unroll: gate X with 1000 control qubit(s) would unroll into 19975726 gates, more "
                                  "than the 10000000 one gate may unroll into";
    QProg body_ahead, wide_in_body, outer_body, nested;
    body_ahead << QMeasure(0, 0) << qif_of(program_of({unsynthesizable})) << wide_x;
    wide_in_body << unsynthesizable << kraus << qif_of(program_of({H(0), wide_x}));
    outer_body << X(1) << qif_of(program_of({wide_x}));
    nested << QMeasure(0, 0) << qif_of(program_of({unsynthesizable})) << H(1) << kraus << qif_of(outer_body);
    const std::vector<std::pair<const char*, QProg>> programs{
        {"a QIF body ahead", body_ahead},
        {"in a QIF body", wide_in_body},
        {"in a nested QIF body", nested},
    };
    for (const auto& [name, p] : programs)
        EXPECT_EQ(error_text([&] { Transpiler().transpile(p, {}, {}, 2, {"U3", "CZ"}); }), x_refusal) << name;
    // Malformed gates are still refused first where the segments meet them first.
    QProg malformed_later;
    malformed_later << H(0) << kraus << wide_x << kraus << QGate(GateType::CZ, {2, 2}, {});
    EXPECT_EQ(error_text([&] { Transpiler().transpile(malformed_later, {}, {}, 1, {}); }), x_refusal);
    QProg malformed_first;
    malformed_first << QGate(GateType::CZ, {2, 2}, {}) << kraus << wide_x;
    EXPECT_EQ(error_text([&] { Transpiler().transpile(malformed_first, {}, {}, 1, {}); }),
              "Repeated qubit positions found.");
}

// ---------------------------------------------------------------- topology size

TEST(TopologyLimit, IndicesAboveTheLimitAreRefusedWithoutBuildingTables) {
    // Before, one stray index made every table as long as the index (a bare
    // std::bad_alloc for 100000).
    QProg p;
    p << CNOT(0, 1) << CNOT(1, 2);
    const Edges stray{{0, 1}, {1, 2}, {2, 100000}};
    const std::string text = "chip topology: edge 2 (2, 100000) names qubit 100000; indices above 4095 are not supported";
    EXPECT_EQ(error_text([&] { Transpiler().transpile(p, stray, {}, 1, {}); }), text);
    ChipBackend chip;
    chip.chip_topology = stray;
    chip.basic_gates = {"RPhi", "CZ"};
    EXPECT_EQ(error_text([&] { Transpiler().transpile(p, chip, {}, 1); }), text);
    DAG direct(Edges{{0, 5000}});
    EXPECT_EQ(error_text([&] { direct.dijkstra(); }),
              "chip topology: edge 0 (0, 5000) names qubit 5000; indices above 4095 are not supported");
    EXPECT_TRUE(direct.m_dist_mat.empty());

    EXPECT_EQ(error_text([] { generate_topology(100000, "linear"); }),
              "generate_topology: 100000 qubits of type \"linear\" would name qubit indices up to 99999; indices above "
              "4095 are not supported");
    // A square of n qubits spans (floor(sqrt(n)) + 1)^2 nodes.
    EXPECT_NE(error_text([] { generate_topology(4096, "square"); }), test_support::no_exception_text);
    EXPECT_EQ(generate_topology(4095, "square").back(), (std::vector<int>{4094, 4095}));
    EXPECT_EQ(generate_topology(4096, "linear").size(), 4095u);
}

TEST(TopologyLimit, TheLargestIndexIsUsable) {
    QProg p;
    p << CNOT(0, 1) << H(1);
    const Edges sparse{{0, 1}, {1, max_topology_qubit}};
    const QProg out = Transpiler().transpile(p, sparse, {}, 1, {});
    EXPECT_TRUE(transpile_reference::all_two_qubit_gates_on_edges(out, sparse));
}
