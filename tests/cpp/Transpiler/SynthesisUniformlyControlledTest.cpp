// Uniformly controlled rotations, diagonal gates and uniformly controlled
// one-qubit gates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "SynthesisSupport.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/UniformlyControlledGates.h"

using namespace Vantrel3;
using namespace synthesis_test;

namespace {

constexpr double PI = 3.141592653589793;
const cd I1(0.0, 1.0);

// Draws n angles uniformly from [-pi, pi). The generator is taken by reference and advances with
// each draw, so adding or reordering calls in a test changes all the values drawn after that
// point. With n = 0 the result is empty.
std::vector<double> random_angles(size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-PI, PI);
    std::vector<double> a(n);
    for (auto& x : a) x = u(rng);
    return a;
}

// Appends the target after the controls, which is the qubit order the matrix comparisons below
// rely on. Position b in the list is bit b of the basis index, so the controls fill the low bits
// and the target is the highest bit. The list is taken by value, so the caller's controls stay
// unchanged.
std::vector<size_t> with_target(std::vector<size_t> controls, size_t target) {
    controls.push_back(target);
    return controls;
}

// Control lists used throughout: order matters, and qubits need not be 0..k-1.
const std::vector<std::vector<size_t>>& control_lists() {
    // Built once on first use and kept for the rest of the run, so callers may hold references
    // into it while looping. The callers use 5 and 6 as targets, so a new list must not contain
    // those qubits.
    static const std::vector<std::vector<size_t>> lists = {{}, {0}, {3, 1}, {2, 0, 4}};
    return lists;
}

// Returns the first listed qubit, which is the target only for a one-qubit gate. For a CNOT the
// list holds the control first, so this would return the control.
std::vector<size_t> target_of(const QGate& g) {
    return {g.target_qubits()[0]};
}

} // namespace

// ---------------------------------------------------------------- rotations

TEST(SynthesisUniformlyControlledRotations, LaddersEqualTheMultiplexerExactly) {
    std::mt19937_64 rng(60);
    for (bool y : {true, false}) {
        for (const auto& controls : control_lists()) {
            SCOPED_TRACE(std::string(y ? "RY" : "RZ") + " with " + std::to_string(controls.size()) + " controls");
            const size_t target = 5;
            // One angle per control pattern: 2^k for k controls, and so a single angle when there
            // are no controls.
            const auto angles = random_angles(size_t{1} << controls.size(), rng);
            const QCircuit c = y ? ucry_decomposition(controls, target, angles)
                                 : ucrz_decomposition(controls, target, angles);
            std::vector<MatrixXcd> blocks;
            for (double a : angles) blocks.push_back(y ? GateUnitaryMatrix::RY(a) : GateUnitaryMatrix::RZ(a));
            // Plain distance, not distance up to phase: the ladder has to reproduce the
            // multiplexer including its global phase.
            EXPECT_LE(distance(circuit_unitary(c, with_target(controls, target)), multiplexer_matrix(blocks)), 1e-12);
            // With controls the ladder closes with a CNOT, giving 2^k of them. Without controls
            // there is nothing to undo, so the count is 0 and not 2^0 = 1.
            EXPECT_EQ(count_kind(c, GateType::CNOT), controls.empty() ? 0 : 1 << controls.size());
            // Holds because random angles practically never give a theta small enough to be
            // skipped. Special angles, such as equal ones, would give fewer rotations.
            EXPECT_EQ(count_kind(c, y ? GateType::RY : GateType::RZ), 1 << controls.size());
        }
    }
}

TEST(SynthesisUniformlyControlledRotations, LadderShapes) {
    // One control: theta = ((a0 + a1)/2, (a0 - a1)/2), R, CNOT, R, CNOT.
    auto gates = ucry_decomposition({4}, 1, {0.3, 0.1}).gate_operations();
    ASSERT_EQ(gates.size(), 4u);
    EXPECT_EQ(gates[0].gate_type(), GateType::RY);
    EXPECT_NEAR(gates[0].parameters()[0], 0.2, 1e-15);
    EXPECT_EQ(gates[1].gate_type(), GateType::CNOT);
    EXPECT_EQ(gates[1].target_qubits(), (std::vector<size_t>{4, 1}));
    EXPECT_NEAR(gates[2].parameters()[0], 0.1, 1e-15);
    // Two controls, equal angles: one rotation, then CNOTs from c0, c1, c0, c1.
    gates = ucrz_decomposition({2, 7}, 0, {0.5, 0.5, 0.5, 0.5}).gate_operations();
    // Equal angles transform to theta = (0.5, 0, 0, 0). The three zero rotations are dropped but
    // their CNOTs are not, leaving 1 + 4 gates.
    ASSERT_EQ(gates.size(), 5u);
    EXPECT_EQ(gates[0].gate_type(), GateType::RZ);
    const size_t expected_controls[] = {2, 7, 2, 7};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(gates[i + 1].target_qubits()[0], expected_controls[i]);
    // Three controls: 0, 1, 0, 2, 0, 1, 0, 2.
    gates = ucry_decomposition({0, 1, 2}, 3, std::vector<double>(8, 0.0)).gate_operations();
    // All angles are zero, so only the CNOTs remain and the gate index is the ladder position. The
    // control at each step is the bit in which neighbouring Gray codes differ, and the last step
    // returns from code 4 to code 0 by flipping bit 2.
    const size_t three[] = {0, 1, 0, 2, 0, 1, 0, 2};
    ASSERT_EQ(gates.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(gates[i].target_qubits()[0], three[i]);
    // The angle threshold is strict.
    EXPECT_TRUE(ucry_decomposition({}, 0, {1e-10}).gate_operations().empty());
    // The negative value shows that the magnitude is compared: -1.5e-10 is below the threshold as
    // a signed number, yet its rotation is kept.
    EXPECT_EQ(ucrz_decomposition({}, 0, {-1.5e-10}).gate_operations().size(), 1u);
}

TEST(SynthesisUniformlyControlledRotations, GrayCodeAndTransform) {
    EXPECT_EQ(_gray_code(3), (std::vector<int>{0, 1, 3, 2, 6, 7, 5, 4}));
    EXPECT_EQ(_gray_code(0), (std::vector<int>{0}));
    EXPECT_EQ(_matrix_M_entry(1, 1), -1);
    // Agrees with a sign given by the parity of x & gray(i). Here gray(2) = 3 and 3 & 3 has two
    // bits set, so the sign is +1. Using the plain index 2 would leave one bit and give -1, so
    // this case tells the two apart.
    EXPECT_EQ(_matrix_M_entry(3, 2), 1);
    EXPECT_TRUE(_compute_theta({}).empty());
    // theta is the inverse transform: sum_i M(x, i) theta_i = alpha_x.
    std::mt19937_64 rng(61);
    const auto alpha = random_angles(16, rng);
    const auto theta = _compute_theta(alpha);
    for (int x = 0; x < 16; ++x) {
        double s = 0;
        // Applies row x of the sign matrix to theta. There is no 1/16 factor here because
        // _compute_theta already carries the normalisation, as in (a0 + a1)/2 for one control.
        for (int i = 0; i < 16; ++i) s += _matrix_M_entry(x, i) * theta[static_cast<size_t>(i)];
        EXPECT_NEAR(s, alpha[static_cast<size_t>(x)], 1e-13);
    }
    // Large enough for the parallel path (more than 512 items).
    const auto big = random_angles(1024, rng);
    const auto tb = _compute_theta(big);
    double s = 0;
    // Checks a single row, since building all 1024 would take about a million entry evaluations.
    // Row 77 has several bits set, so the sum mixes both signs.
    for (int i = 0; i < 1024; ++i) s += _matrix_M_entry(77, i) * tb[static_cast<size_t>(i)];
    EXPECT_NEAR(s, big[77], 1e-12);
    // The last code has only the top bit set: 1023 ^ 511 = 512.
    EXPECT_EQ(_gray_code(10)[1023], 512);
}

TEST(SynthesisUniformlyControlledRotations, RefusesArgumentsOutsideTheContract) {
    const std::vector<double> four(4, 0.1);
    // Each text is the part of the message after the function name, so one row serves all three
    // builders. The 31-control row also repeats qubit 0 and passes no angles, yet expects the
    // limit message: the limit has to be checked before the angle count and the repeats.
    const struct {
        const char* name;
        std::vector<size_t> controls;
        size_t target;
        std::vector<double> angles;
        std::string text;
    } cases[] = {
        {"too few angles", {0, 1}, 2, {0.1, 0.2, 0.3}, ": 2 control qubits need 4 angles, got 3"},
        {"too many angles", {0}, 2, four, ": 1 control qubits need 2 angles, got 4"},
        {"no angle", {}, 2, {}, ": 0 control qubits need 1 angles, got 0"},
        {"repeated control", {1, 1}, 2, four, ": control qubit 1 is repeated"},
        {"target among controls", {0, 2}, 2, four, ": the target qubit 2 is also a control"},
        {"31 controls", std::vector<size_t>(31, 0), 40, {}, ": at most 30 control qubits, got 31"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(exact_error_text([&] { ucry_decomposition(t.controls, t.target, t.angles); }),
                  "ucry_decomposition" + t.text);
        EXPECT_EQ(exact_error_text([&] { ucrz_decomposition(t.controls, t.target, t.angles); }),
                  "ucrz_decomposition" + t.text);
        EXPECT_EQ(exact_error_text([&] { ucry_circuit(t.controls, t.target, t.angles); }), "ucry_circuit" + t.text);
    }
    EXPECT_EQ(exact_error_text([] { _gray_code(31); }), "_gray_code: k must lie in [0, 31), got 31");
    EXPECT_EQ(exact_error_text([] { _compute_theta({1, 2, 3}); }),
              "_compute_theta: the number of angles must be 2^k with k < 31, got 3");
}

TEST(SynthesisUniformlyControlledRotations, DirectCircuitUsesAscendingControls) {
    std::mt19937_64 rng(62);
    const auto angles = random_angles(4, rng);
    // The controls are passed in descending order on purpose, so a builder that kept the caller's
    // order would swap patterns 1 and 2 and fail the matrix check.
    const QCircuit c = ucry_circuit({3, 1}, 0, angles);
    // Pattern bit b belongs to the b-th smallest control: list [1, 3, target].
    std::vector<MatrixXcd> blocks;
    for (double a : angles) blocks.push_back(GateUnitaryMatrix::RY(a));
    EXPECT_LE(distance(circuit_unitary(c, {1, 3, 0}), multiplexer_matrix(blocks)), 1e-12);
    // X layers: X(3) for pattern 1, X(1) for pattern 2.
    ASSERT_EQ(c.operations.size(), 12u);
    // An X layer flips the controls whose pattern bit is 0. Pattern 1 has bit 0 set (qubit 1) and
    // bit 1 clear (qubit 3), so only qubit 3 gets an X. The layer is a nested circuit, and
    // std::get throws if the operation at this index is of another kind.
    const auto& layer1 = std::get<QCircuit>(c.operations[3]).gate_operations();
    ASSERT_EQ(layer1.size(), 1u);
    EXPECT_EQ(target_of(layer1[0]), std::vector<size_t>{3});
    const auto& layer2 = std::get<QCircuit>(c.operations[6]).gate_operations();
    ASSERT_EQ(layer2.size(), 1u);
    EXPECT_EQ(target_of(layer2[0]), std::vector<size_t>{1});
    // No controls: empty layer, RY, empty layer.
    const QCircuit bare = ucry_circuit({}, 2, {0.4});
    // operations counts the two empty layers as entries, while gate_operations flattens them away
    // and leaves only the RY.
    EXPECT_EQ(bare.operations.size(), 3u);
    EXPECT_EQ(bare.gate_operations().size(), 1u);
}

// ---------------------------------------------------------------- diagonal gates

TEST(SynthesisDiagonal, RandomDiagonalsUpToTheirMeanPhase) {
    std::mt19937_64 rng(70);
    const std::vector<std::vector<size_t>> lists = {{3}, {1, 0}, {2, 0, 1}, {4, 1, 3, 0}};
    for (const auto& qubits : lists) {
        const size_t n = size_t{1} << qubits.size();
        std::vector<cd> diag;
        // The mean is taken over the raw angles. This works because they lie in [-pi, pi), the
        // range in which std::arg recovers them. An angle shifted by 2 pi would give the same
        // entry but move this mean by 2 pi / n, for example pi/2 for n = 4.
        double mean = 0;
        for (double p : random_angles(n, rng)) {
            diag.push_back(std::exp(I1 * p));
            mean += p / static_cast<double>(n);
        }
        const QCircuit c = diagonal_decomposition(qubits, diag);
        MatrixXcd expected = MatrixXcd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        for (size_t x = 0; x < n; ++x) expected(static_cast<Eigen::Index>(x), static_cast<Eigen::Index>(x)) = diag[x];
        // Exactly the diagonal times e^{-i mean}.
        EXPECT_LE(distance(circuit_unitary(c, qubits), std::exp(-I1 * mean) * expected), 1e-12);
        // Each stage with j >= 1 controls costs 2^j CNOTs, and 2 + 4 + ... + n/2 = n - 2. One
        // qubit gives 0 and four qubits give 14.
        EXPECT_EQ(count_kind(c, GateType::CNOT), static_cast<int>(n) - 2);
    }
    // CZ on [0, 1]: the dropped phase is pi/4.
    const QCircuit cz = diagonal_decomposition({0, 1}, {1.0, 1.0, 1.0, -1.0});
    EXPECT_LE(distance(circuit_unitary(cz, {0, 1}), std::exp(-I1 * (PI / 4)) * MatrixXcd(GateUnitaryMatrix::CZ())),
              1e-14);
    // Equal phases: no RZ, but the CNOTs of the controlled stages remain.
    const QCircuit flat = diagonal_decomposition({0, 1, 2}, std::vector<cd>(8, std::exp(0.3 * I1)));
    EXPECT_EQ(count_kind(flat, GateType::RZ), 0);
    EXPECT_EQ(count_kind(flat, GateType::CNOT), 6);
    // One entry, or none: nothing to do. Extra qubits are not used.
    EXPECT_TRUE(diagonal_decomposition({}, {I1}).gate_operations().empty());
    EXPECT_TRUE(diagonal_decomposition({}, {}).gate_operations().empty());
    // The number of stages follows from the two entries, not from the three qubits, so a single RZ
    // is enough.
    EXPECT_EQ(diagonal_decomposition({0, 1, 2}, {1.0, -1.0}).gate_operations().size(), 1u);
}

TEST(SynthesisDiagonal, RefusesBadSizesEntriesAndQubits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<size_t> qubits;
        std::vector<cd> diag;
        std::string text;
        // True for the entry errors, which also write a line to stderr. The other refusals must
        // leave stderr empty.
        bool error_line;
    } cases[] = {
        {"three entries", {0, 1}, {1.0, 1.0, 1.0}, "diag size must be 2^k", false},
        {"modulus off by 2e-10", {0}, {1.0, 1.0 + 2e-10}, "val error", true},
        {"NaN entry", {0}, {1.0, cd(nan, 0.0)}, "val error", true},
        {"too few qubits", {0}, {1.0, 1.0, 1.0, 1.0}, "diagonal_decomposition: 4 diagonal entries need 2 qubits, got 1",
         false},
        {"repeated qubit", {1, 1}, {1.0, 1.0, 1.0, 1.0}, "diagonal_decomposition: qubit 1 is repeated", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const auto [text, err] = error_and_stderr([&] { diagonal_decomposition(t.qubits, t.diag); });
        EXPECT_EQ(text, t.text);
        if (t.error_line) {
            // rfind with position 0 can match only at the start, so this is a prefix test. What
            // stands between this prefix and the message below is not pinned.
            EXPECT_EQ(err.rfind("UniformlyControlledGates.cpp ", 0), 0u) << err;
            EXPECT_NE(err.find(" diagonal_decomposition val error\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    // Together with the 2e-10 row this brackets the modulus tolerance: a deviation of 5e-11 passes
    // and 2e-10 does not.
    EXPECT_NO_THROW(diagonal_decomposition({0}, {1.0, 1.0 + 5e-11}));
}

// ---------------------------------------------------------------- multiplexed one-qubit gates

TEST(SynthesisUniformlyControlledGates, RandomBlocksUpToPhase) {
    std::mt19937_64 rng(80);
    for (const auto& controls : control_lists()) {
        SCOPED_TRACE(std::to_string(controls.size()) + " controls");
        const size_t target = 6;
        std::vector<MatrixXcd> blocks;
        for (size_t i = 0; i < (size_t{1} << controls.size()); ++i) blocks.push_back(haar_unitary(2, rng));
        const QCircuit c = uc_decomposition(controls, target, blocks, false);
        const auto list = with_target(controls, target);
        EXPECT_LE(distance_up_to_phase(circuit_unitary(c, list), multiplexer_matrix(blocks)), 1e-10);
        // One U4 per block, whatever the block's value.
        EXPECT_EQ(count_kind(c, GateType::U4), static_cast<int>(blocks.size()));

        // Without the diagonal: the diagonal of _dec_uc_sqg (bit 0 on the
        // target) applied after the circuit gives the multiplexer back.
        if (controls.empty()) continue;
        const QCircuit bare = uc_decomposition(controls, target, blocks, true);
        // n one-qubit gates with n - 1 CNOTs between them. Unlike the rotation ladder there is no
        // closing CNOT, as its effect is left to the omitted diagonal.
        EXPECT_EQ(bare.gate_operations().size(), 2 * blocks.size() - 1);
        std::vector<MatrixXcd> gates;
        Eigen::VectorXcd diag;
        // Runs the decomposition again on the same blocks to obtain the diagonal that the bare
        // circuit leaves out.
        _dec_uc_sqg(blocks, gates, diag);
        // all_qubits = [target, controls...]; reorder to [controls..., target].
        const size_t k = controls.size();
        Eigen::VectorXcd delta(diag.size());
        for (Eigen::Index x = 0; x < diag.size(); ++x) {
            // x has the target as its top bit, while diag has it as bit 0. For k = 2 and x = 5
            // (binary 101), t = 1 and ctrl = 1, so the entry comes from index (1 << 1) | 1 = 3.
            const size_t t = static_cast<size_t>(x) >> k, ctrl = static_cast<size_t>(x) & ((size_t{1} << k) - 1);
            delta(x) = diag(static_cast<Eigen::Index>((ctrl << 1) | t));
        }
        // The diagonal stands on the left because it acts after the circuit. On the right it would
        // act first and, in general, give another matrix.
        EXPECT_LE(distance_up_to_phase(delta.asDiagonal() * circuit_unitary(bare, list), multiplexer_matrix(blocks)),
                  1e-10);
    }
}

TEST(SynthesisUniformlyControlledGates, SmallCases) {
    // No controls: one U4 with the block's parameters and nothing else.
    const QCircuit h = uc_decomposition({}, 2, {GateUnitaryMatrix::H()}, false);
    const auto gates = h.gate_operations();
    ASSERT_EQ(gates.size(), 1u);
    const auto p = gates[0].parameters();
    // The four values fit H = e^{i p0} RZ(p1) RY(p2) RZ(p3): RY(pi/2) RZ(pi) equals -i H, and the
    // phase e^{i pi/2} = i cancels the factor.
    EXPECT_NEAR(p[0], PI / 2, 1e-15);
    EXPECT_NEAR(p[1], 0.0, 1e-15);
    EXPECT_NEAR(p[2], PI / 2, 1e-15);
    EXPECT_NEAR(p[3], PI, 1e-15);
    // Blocks (I, X) under one control: CNOT up to phase.
    const QCircuit cx = uc_decomposition({1}, 0, {MatrixXcd::Identity(2, 2), GateUnitaryMatrix::X()}, false);
    EXPECT_LE(distance_up_to_phase(circuit_unitary(cx, {0, 1}), MatrixXcd(GateUnitaryMatrix::CNOT())), 1e-12);
    // Two controls: CNOTs from c0, c1, c0.
    std::mt19937_64 rng(81);
    std::vector<MatrixXcd> four;
    for (int i = 0; i < 4; ++i) four.push_back(haar_unitary(2, rng));
    std::vector<size_t> from;
    for (const auto& g : uc_decomposition({4, 2}, 0, four, true).gate_operations())
        if (g.gate_type() == GateType::CNOT) from.push_back(g.target_qubits()[0]);
    EXPECT_EQ(from, (std::vector<size_t>{4, 2, 4}));
    // One block: gates is the block, the diagonal (1, 1).
    std::vector<MatrixXcd> out;
    // Starts with the wrong size on purpose: the call has to resize its output to 2 entries.
    Eigen::VectorXcd diag(5);
    _dec_uc_sqg({four[0]}, out, diag);
    ASSERT_EQ(out.size(), 1u);
    // Exact equality, with no tolerance: a single block must be passed through without any
    // arithmetic.
    EXPECT_EQ(out[0], four[0]);
    EXPECT_EQ(diag, Eigen::Vector2cd(1.0, 1.0));
}

TEST(SynthesisUniformlyControlledGates, RefusesBadBlockListsAndQubits) {
    const MatrixXcd id = MatrixXcd::Identity(2, 2);
    MatrixXcd off = id;
    // The deviation in U^dagger U is about 2e-5 here and about 2e-7 for the block named fine, so
    // the two bracket the unitarity tolerance.
    off(1, 1) = 1.00001;
    MatrixXcd fine = id;
    fine(1, 1) = 1.0000001;
    MatrixXcd nan = id;
    nan(0, 1) = std::numeric_limits<double>::quiet_NaN();
    const std::string invalid = "uc_circuit not valid matrix!";
    // Three blocks under one control break both size rules, and the power-of-2 message must win.
    // An empty list is reported as a mismatch with the controls instead, so zero blocks must get
    // past the power-of-2 check.
    const struct {
        const char* name;
        std::vector<size_t> controls;
        std::vector<MatrixXcd> blocks;
        std::string text;
    } cases[] = {
        {"no controls, two blocks", {}, {id, id}, "not correspond  ctrl qubits size"},
        {"three blocks", {0}, {id, id, id}, "need power of 2"},
        {"no blocks", {}, {}, "not correspond  ctrl qubits size"},
        {"no blocks with controls", {0, 1}, {}, "not correspond  ctrl qubits size"},
        {"not unitary", {0}, {id, off}, invalid},
        {"NaN", {0}, {id, nan}, invalid},
        {"3x3 block", {0}, {id, MatrixXcd::Identity(3, 3)}, invalid},
        {"target among controls", {2}, {id, id}, "uc_decomposition: the target qubit 2 is also a control"},
        {"repeated control", {0, 0}, {id, id, id, id}, "uc_decomposition: control qubit 0 is repeated"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // The target is fixed at 2 for all rows, which is why the row with control 2 is the
        // overlapping one.
        const auto [text, err] = error_and_stderr([&] { uc_decomposition(t.controls, 2, t.blocks, false); });
        EXPECT_EQ(text, t.text);
        if (t.text == invalid) {
            EXPECT_EQ(err.rfind("UniformlyControlledGates.cpp ", 0), 0u) << err;
            EXPECT_NE(err.find(" uc_decomposition uc_circuit not valid matrix!\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_NO_THROW(uc_decomposition({0}, 2, {id, fine}, false));
}
