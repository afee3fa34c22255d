// The decomposition entry points and the driver's basis step.
#include <gtest/gtest.h>

#include <Eigen/QR>

#include "TestSupport.h"
#include "TranslationTestUtil.h"
#include "TranspileReference.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/Decompose.h"
#include "Transpiler/Transpiler.h"

using namespace Vantrel3;
using namespace translation_test;
using K = GateType;
using Names = std::vector<std::string>;

namespace {

// Takes the unitary Q factor of a QR decomposition of a random matrix, so the result is unitary
// for whatever matrix was drawn.
Eigen::MatrixXcd random_unitary(int dim, unsigned seed) {
    // Eigen's Random draws from std::rand, so this seed fixes the matrix; without it the result
    // would depend on what ran earlier in the process.
    std::srand(seed);
    Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(dim, dim);
    Eigen::HouseholderQR<Eigen::MatrixXcd> qr(a);
    return qr.householderQ();
}

// Takes the ops that hold a QGate directly, in program order, and skips the rest, such as a
// QMeasure, so that the result can go to unitary_of.
std::vector<QGate> gates_in(const QProg& p) {
    std::vector<QGate> out;
    for (const auto& op : p.ops)
        if (const QGate* g = std::get_if<QGate>(&op)) out.push_back(*g);
    return out;
}

// An empty list passes, so a call is paired with a check of the unitary, which would catch lost
// gates.
bool kinds_within(const std::vector<QGate>& gates, std::vector<GateType> allowed) {
    for (const auto& g : gates)
        if (std::find(allowed.begin(), allowed.end(), g.gate_type()) == allowed.end()) return false;
    return true;
}

// The embedding of a matrix over `qubits` (bit k = k-th listed) into n qubits.
Eigen::MatrixXcd embedded(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits, size_t n) {
    // Wraps the matrix in one oracle and lets unitary_of widen it. With qubits {2, 5} and n = 6 a
    // 4 by 4 matrix becomes a 64 by 64 one.
    return unitary_of({QOracle(qubits, u)}, n);
}

} // namespace

TEST(TranslationDecomposeTest, MatrixForm) {
    const Eigen::MatrixXcd u4 = random_unitary(4, 3);
    // With no qubits given, the matrix lands on qubits 0 and 1, which is why two qubits are enough
    // for the comparison below.
    const QCircuit c = decompose(u4, {}, {"CZ", "U3"});
    auto gates = c.gate_operations(false);
    EXPECT_TRUE(kinds_within(gates, {K::CZ, K::U3}));
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 2), u4, 1e-7));
    // Qubits {5, 2} are sorted: bit 0 of the matrix is qubit 2.
    const QCircuit d = decompose(u4, {5, 2}, {"CNOT", "RZ", "RX"});
    gates = d.gate_operations(false);
    EXPECT_TRUE(kinds_within(gates, {K::CNOT, K::RZ, K::RX}));
    // Six qubits are needed because the highest index is 5. The reference lists {2, 5} in
    // ascending order although the call passed {5, 2}.
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 6), embedded(u4, {2, 5}, 6), 1e-7));
    const Eigen::MatrixXcd u8 = random_unitary(8, 5);
    gates = decompose(u8, {}, {"RPhi", "RZ", "CZ"}).gate_operations(false);
    EXPECT_TRUE(kinds_within(gates, {K::RPHI, K::RZ, K::CZ}));
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 3), u8, 1e-7));
    // An empty basis leaves the synthesis untranslated.
    gates = decompose(u4, {}, {}).gate_operations(false);
    // The comparison is exact here, so the global phase counts too; the translated results above
    // are compared only up to a phase.
    EXPECT_TRUE(equal_exactly(unitary_of(gates, 2), u4, 1e-7));
    // One failing call with the full message it must produce.
    struct Bad {
        Eigen::MatrixXcd m;
        std::vector<size_t> qubits;
        Names basis;
        std::string text;
    };
    // The order of the checks shows in the messages: the 4 by 2 matrix stops at the square check,
    // while the 3 by 3 and the 0 by 0 ones are square and fail at the power of 2. The 8 by 8
    // matrix needs three qubits but gets two.
    const std::vector<Bad> bad{
        {u4, {}, {"CZ", "Foo"}, "Foo not supported by the basic_gates"},
        {Eigen::MatrixXcd::Identity(4, 2), {}, {"CZ"}, "decompose: The matrix must be a square matrix."},
        {Eigen::MatrixXcd::Identity(3, 3), {}, {"CZ"}, "decompose: Matrix dimension must be a positive power of 2."},
        {Eigen::MatrixXcd(0, 0), {}, {"CZ"}, "decompose: Matrix dimension must be a positive power of 2."},
        {u8, {0, 1}, {"CZ"}, "decompose: The number of qubits: 2,but the number corresponding to the matrix is 3"},
        {u4, {3, 3}, {"CZ", "U3"}, "decompose: qubit 3 is given more than once"},
    };
    for (const auto& b : bad) EXPECT_EQ(error_text([&] { decompose(b.m, b.qubits, b.basis); }), b.text);
}

TEST(TranslationDecomposeTest, ProgramAndCircuitForms) {
    QProg p;
    // Mixes a three-qubit gate, a rotation with two controls and a final measurement, so the
    // program needs unrolling as well as translation.
    p << H(0) << implement(K::TOFFOLI, {0, 1, 2}, {}, {}) << RY(2, 0.4).control({0, 1}) << SWAP(1, 3)
      << QMeasure(2, 1);
    const QProg d = decompose(p, Names{"CZ", "U3"});
    const auto gates = gates_in(d);
    EXPECT_TRUE(kinds_within(gates, {K::CZ, K::U3}));
    // Repeats the gates of p without its measurement, as the reference unitary is built from gates
    // alone.
    const std::vector<QGate> ref{H(0), implement(K::TOFFOLI, {0, 1, 2}, {}, {}), RY(2, 0.4).control({0, 1}), SWAP(1, 3)};
    EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 4), unitary_of(ref, 4)));
    // Stops the test if the last op is not the measurement, because the std::get on the next line
    // would throw.
    ASSERT_TRUE(std::holds_alternative<QMeasure>(d.ops.back()));
    EXPECT_EQ(std::get<QMeasure>(d.ops.back()).get_cbit().index, 1u);
    EXPECT_EQ(error_text([&] { decompose(p, Names{"Bar"}); }), "Bar not supported by the basic_gates");

    QCircuit c;
    // The circuit starts with the same gates as the program, then adds a CNOT and a U3.
    for (const auto& g : ref) c << g;
    c << CNOT(3, 0) << U3(1, 0.3, 0.2, 0.1);
    const QCircuit dc = decompose(c, Names{"CNOT", "RZ", "X1"});
    const auto cg = dc.gate_operations(false);
    EXPECT_TRUE(kinds_within(cg, {K::CNOT, K::RZ, K::X1}));
    EXPECT_TRUE(equal_up_to_phase(unitary_of(cg, 4), unitary_of(c.gate_operations(false), 4), 1e-7));
    // Without a basis: unrolled and optimised, not translated.
    const auto plain = decompose(c, Names{}).gate_operations(false);
    // The Toffoli and the doubly controlled RY act on three qubits, so this fails if unrolling is
    // skipped when the basis is empty.
    for (const auto& g : plain) EXPECT_LE(g.qubits_num(), 2u);
    EXPECT_TRUE(equal_up_to_phase(unitary_of(plain, 4), unitary_of(c.gate_operations(false), 4), 1e-7));
}

TEST(TranslationDecomposeTest, DriverTranslatesAtEveryLevel) {
    QProg p;
    p << H(0) << implement(K::TOFFOLI, {0, 1, 2}, {}, {}) << RX(3, 0.7).control({0, 2}) << CNOT(2, 3) << T(1)
      << implement(K::ISWAP, {3, 0}, {}, {}) << U3(2, 0.1, 0.2, 0.3) << X(1).control({3}) << QMeasure(0, 0);
    // The reference unitary leaves the measurement out. It is the last op of p, so the gates
    // before it give the whole unitary.
    std::vector<QGate> ref;
    for (const auto& op : p.ops)
        if (const QGate* g = std::get_if<QGate>(&op)) ref.push_back(*g);
    const Eigen::MatrixXcd want = unitary_of(ref, 4);
    Transpiler t;
    // The unitary and the allowed kinds must hold at each level; optimisation may change the
    // number of gates but not these.
    for (int level : {0, 1, 2}) {
        for (const Names& basis : {Names{"CZ", "U3"}, Names{"CNOT", "RX", "RZ"}}) {
            const QProg out = t.transpile(p, {}, {}, level, basis);
            const auto gates = gates_in(out);
            std::vector<GateType> allowed;
            // The lookup with at throws for a name missing from the map, so a misspelt basis fails
            // here and not as a wrong gate kind.
            for (const auto& n : basis) allowed.push_back(gate_name_type_map.at(n));
            EXPECT_TRUE(kinds_within(gates, allowed)) << level;
            EXPECT_TRUE(equal_up_to_phase(unitary_of(gates, 4), want, 1e-7)) << level << " " << basis[0];
            // Runs still open on other qubits may follow the measurement.
            EXPECT_EQ(std::count_if(out.ops.begin(), out.ops.end(),
                                    [](const auto& op) { return std::holds_alternative<QMeasure>(op); }),
                      1);
        }
        // The chip entry with RPhi and CZ: chip gates, equal up to one Z
        // rotation per qubit at the end.
        ChipBackend chip;
        chip.basic_gates = {"RPhi", "CZ"};
        const QProg out = t.transpile(p, chip, {}, level);
        const auto gates = gates_in(out);
        EXPECT_TRUE(kinds_within(gates, {K::RPHI, K::CZ})) << level;
        // If the input equals the chip gates followed by a diagonal D, then U_in = D * U_out, and
        // U_out * U_in^-1 = D^-1 is diagonal too.
        Eigen::MatrixXcd r = unitary_of(gates, 4) * want.adjoint();
        // With the diagonal cleared, the norm measures just the off-diagonal entries, which must
        // vanish.
        r.diagonal().setZero();
        EXPECT_LT(r.norm(), 1e-7) << level;
    }
}

TEST(TranslationDecomposeTest, RoutedProgramsSimulateTheSameInABasis) {
    // The driver's core on a heavy-hex chip, then its basis step, at every
    // level: outcomes and states (mid-circuit measurements included) match
    // the program as written, read through the final layout.
    namespace tr = transpile_reference;
    Transpiler t;
    const auto hex = tr::heavy_hex(2, 5);
    const BasicTranslationPass pass("default", 1);
    for (int level : {0, 1, 2}) {
        for (const std::vector<GateType>& basis : {std::vector<GateType>{K::CZ, K::U3}, {K::CNOT, K::RX, K::RZ}}) {
            // The third argument depends on the level alone, so both bases of one level start from
            // the same program.
            const QProg p = tr::random_program(5, 30, 200 + unsigned(level), 2);
            DAGQCircuit d;
            d.from_qprog(p);
            // Rewrites d in place and leaves in d.m_mapping the layout that the final comparison
            // needs.
            t.transpile(d, hex, "default", "default", level == 2 ? "decay" : "default", "default", "default",
                        "default", level, basis);
            std::vector<QGate> gates = d.gate_list();
            std::unordered_set<GateType> used;
            size_t heavy = 0, max_qubit = 0;
            for (auto& g : gates) {
                // Must come before the counting, since folding can change the kind: X(1) with
                // control 0 turns into a CNOT. Counted earlier, used and heavy would describe
                // gates that the pass never sees.
                pass.handle_control(g);
                used.insert(g.gate_type());
                heavy += static_cast<int>(g.gate_type()) > 27;
                // Routing places gates on chip qubits, so the highest index has to be read from
                // the gates and not from the program's five qubits.
                for (size_t q : g.qubits()) max_qubit = std::max(max_qubit, q);
            }
            QProg out;
            pass.merage_and_translation(gates, out, used, max_qubit, heavy, level, basis);
            auto allowed = basis;
            allowed.push_back(K::Measure);
            EXPECT_TRUE(kinds_within(gates_in(out), allowed)) << level;
            tr::expect_equivalent(p, 5, out, 12, d.m_mapping, "level " + std::to_string(level));
        }
    }
}
