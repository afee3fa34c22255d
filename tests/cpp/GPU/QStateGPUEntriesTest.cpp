// The GPU state's named per-gate entries over fake devices (one device, and
// states split over two and three devices whose chunks do not start on group
// boundaries) against the CPU state's entries on the same random state; the
// routes of controls and targets on basis states; the refusals; the Kraus
// branch weight and the restart of init_state().
#include <functional>
#include <random>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumStateImpl.h"
#include "GPU/QStateGPU.h"
#include "GPUTestSupport.h"

using gpu_testing::cvec;
using gpu_testing::FakeDevices;
using gpu_testing::max_diff;
using gpu_testing::random_state;
using test_support::error_text;
using namespace Vantrel3;

namespace {

// One row of the table below. The name goes to create_gate(), which builds the gate, targets sets
// how many qubits it takes, and params sets how many random angles are drawn for it. targets also
// picks the entry under test: 1 leads to the single-gate calls, any other value to the double-gate
// calls.
struct Kind {
    const char* name;
    size_t targets;
    size_t params;
};

// Every named one- and two-qubit kind the devices run.
const Kind kinds[] = {{"H", 1, 0},   {"T", 1, 0},    {"S", 1, 0},     {"X", 1, 0},    {"Y", 1, 0},    {"Z", 1, 0},
                      {"I", 1, 0},   {"X1", 1, 0},   {"Y1", 1, 0},    {"Z1", 1, 0},   {"P", 1, 1},    {"RX", 1, 1},
                      {"RY", 1, 1},  {"RZ", 1, 1},   {"U1", 1, 1},    {"U2", 1, 2},   {"RPHI", 1, 2}, {"U3", 1, 3},
                      {"U4", 1, 4},  {"CZ", 2, 0},   {"MS", 2, 0},    {"CNOT", 2, 0}, {"SWAP", 2, 0}, {"ISWAP", 2, 0},
                      {"SQISWAP", 2, 0}, {"CP", 2, 1}, {"CU", 2, 4},  {"RXX", 2, 1},  {"RYY", 2, 1},  {"RZZ", 2, 1},
                      {"RZX", 2, 1}};

// The parameter lists chunk sizes. A list with one entry means one device, and its number is not
// read; a longer list goes to install_chunks(), so the same test body also runs on a split state.
class GPUEntries : public FakeDevices, public ::testing::WithParamInterface<std::vector<size_t>> {
protected:
    // Six qubits give 64 amplitudes. The tests write their permutations out as 0 to 5 and one
    // refusal text names 6 qubits, so those must change together with this number.
    static constexpr size_t n = 6;
    void SetUp() override {
        FakeDevices::SetUp();
        // A skip in the base SetUp() returns only from that function, so without this check the
        // derived part would go on and install devices in a skipped test.
        if (IsSkipped()) return;
        const auto& chunks = GetParam();
        if (chunks.size() > 1) install_chunks(chunks);
        else install(1);
    }
};

// Bit q of the index is the value of qubit q, so basis(3, 0b101) is the state with qubits 0 and 2
// at 1. The index must be below 2^n, since it is not checked.
cvec basis(size_t n, size_t index) {
    cvec s(size_t(1) << n);
    s[index] = 1.0;
    return s;
}

} // namespace

// The CPU state is built anew for each variant while one GPU state serves all of them, so this
// also shows that init_state() leaves nothing behind from the gate before.
TEST_P(GPUEntries, EveryKindMatchesTheCPU) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    QStateGPU gpu;
    for (const Kind& k : kinds) {
        // Bit 0 of variant adds two controls and bit 1 asks for the dagger, so 0 is the plain
        // gate, 1 controlled, 2 dagger and 3 both.
        for (int variant = 0; variant < 4; ++variant) {
            // Targets in either order, with and without controls and dagger.
            std::vector<size_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            // Targets and controls come from neighbouring stretches of one permutation and so
            // cannot overlap. The largest case, two targets and two controls, uses four of the six
            // qubits.
            std::vector<size_t> targets(perm.begin(), perm.begin() + k.targets);
            std::vector<size_t> controls;
            if (variant & 1) controls.assign(perm.begin() + k.targets, perm.begin() + k.targets + 2);
            const bool dagger = variant & 2;
            std::vector<double> params;
            for (size_t i = 0; i < k.params; ++i) params.push_back(angle(rng));
            // The state entries take the matrix and the kind as separate arguments. Taking both
            // from one gate keeps them in agreement, whichever of the two an entry works from.
            const QGate gate = create_gate(k.name, targets, params);
            const cvec matrix = detail::gate_matrix_row_major(gate, k.targets);
            const GateType type = gate.gate_type();

            const cvec start = random_state(n, rng);
            QStateCPU<double> cpu;
            cpu.init_state(n, start);
            gpu.init_state(n, start);
            // Each side gets its own copy, so nothing done to one can reach the other, and m2 can
            // be compared with the untouched matrix at the end.
            cvec m1 = matrix, m2 = matrix;
            if (k.targets == 1) {
                if (controls.empty()) {
                    cpu.apply_single_gate(targets[0], m1, dagger, type);
                    gpu.apply_single_gate(targets[0], m2, dagger, type);
                } else {
                    cpu.apply_single_gate_with_control(targets[0], controls, m1, dagger, type);
                    gpu.apply_single_gate_with_control(targets[0], controls, m2, dagger, type);
                }
            } else {
                if (controls.empty()) {
                    cpu.apply_double_gate(targets[0], targets[1], m1, dagger, type);
                    gpu.apply_double_gate(targets[0], targets[1], m2, dagger, type);
                } else {
                    cpu.apply_double_gate_with_control(targets[0], targets[1], controls, m1, dagger, type);
                    gpu.apply_double_gate_with_control(targets[0], targets[1], controls, m2, dagger, type);
                }
            }
            EXPECT_LT(max_diff(gpu.get_state_vector(), cpu.current_state()), 1e-12) << k.name << " variant " << variant;
            EXPECT_EQ(m2, matrix) << "the caller's matrix is left as given";
        }
    }
}

// Covers each target count from 1 to 5, with and without one control. The targets stay in shuffled
// order, so an entry that sorted them without permuting the matrix to match would give a different
// state.
TEST_P(GPUEntries, MatrixGatesOnUnsortedTargetsMatchTheCPU) {
    std::mt19937_64 rng(11);
    QStateGPU gpu;
    for (size_t k = 1; k <= 5; ++k) {
        for (bool controlled : {false, true}) {
            std::vector<size_t> perm = {0, 1, 2, 3, 4, 5};
            std::shuffle(perm.begin(), perm.end(), rng);
            const std::vector<size_t> targets(perm.begin(), perm.begin() + k);
            std::vector<size_t> controls;
            // The control is the next qubit after the targets in the permutation. With five
            // targets this is perm[5], the last one, so that case uses the whole register.
            if (controlled) controls.push_back(perm[k]);
            // A random (not unitary: every entry matters) dense matrix.
            const size_t d = size_t(1) << k;
            // A state on 2k qubits has 2^(2k) amplitudes, exactly the entries of a d by d matrix:
            // for k = 3, 64 entries for 8 by 8.
            const cvec matrix = random_state(2 * k, rng);
            ASSERT_EQ(matrix.size(), d * d);
            for (bool dagger : {false, true}) {
                const cvec start = random_state(n, rng);
                QStateCPU<double> cpu;
                cpu.init_state(n, start);
                gpu.init_state(n, start);
                // The CPU entries work on copies, so the originals are the same for both dagger
                // passes and for both back ends.
                cvec m1 = matrix;
                std::vector<size_t> t1 = targets;
                if (controls.empty()) {
                    cpu.apply_gate(t1, m1, dagger);
                    gpu.apply_gate(targets, matrix, dagger);
                } else {
                    cpu.apply_control_gate(t1, controls, m1, dagger);
                    gpu.apply_control_gate(targets, controls, matrix, dagger);
                }
                EXPECT_LT(max_diff(gpu.get_state_vector(), cpu.current_state()), 1e-12)
                    << k << " targets, controlled " << controlled << ", dagger " << dagger;
            }
        }
    }
}

// Basis states in, basis states out: the gate acts only where every control
// is 1, and the targets keep the roles the caller gave them.
TEST_P(GPUEntries, ControlsAndTargetsKeepTheirRoles) {
    const cvec x = {0.0, 1.0, 1.0, 0.0};
    // Adds 1 (mod 8) to the three-bit number whose bit j is targets[j].
    cvec shift(64);
    // Row-major with the row as output: column t holds its single 1 in row t + 1, and column 7
    // wraps to row 0. The matrix is not symmetric, so its dagger subtracts 1 instead, and a mix-up
    // of rows and columns shows.
    for (size_t t = 0; t < 8; ++t) shift[((t + 1) % 8) * 8 + t] = 1.0;
    // The expected moves are worked out by hand, not taken from the CPU state, so a mistake shared
    // by both back ends would still be found.
    struct Case {
        const char* what;
        size_t qubits;
        std::function<void(QStateGPU&)> apply;
        // For the shift on {3, 1, 2}, input 0b1001 has qubit 3 at 1 and qubits 1 and 2 at 0, which
        // reads as the number 1. It becomes 2, whose set bit belongs to qubit 1, and with the
        // control still at 1 the result is 0b0011. Inputs with the control at 0 map to themselves.
        std::vector<std::pair<size_t, size_t>> moves; // basis index in -> out
    } cases[] = {
        {"X on 2 controlled by 0", 3,
         [&](QStateGPU& s) { s.apply_single_gate_with_control(2, {0}, x, false, GateType::X); },
         {{0b101, 0b001}, {0b001, 0b101}, {0b100, 0b100}, {0b000, 0b000}}},
        {"CNOT(3, 1) controlled by 0", 4,
         [&](QStateGPU& s) { s.apply_double_gate_with_control(3, 1, {0}, {}, false, GateType::CNOT); },
         {{0b1001, 0b1011}, {0b1011, 0b1001}, {0b1000, 0b1000}, {0b0011, 0b0011}}},
        {"CNOT(1, 3)", 4, [&](QStateGPU& s) { s.apply_double_gate(1, 3, {}, false, GateType::CNOT); },
         {{0b0010, 0b1010}, {0b1000, 0b1000}}},
        {"shift on {1, 2, 3} controlled by 0", 4,
         [&](QStateGPU& s) { s.apply_control_gate({1, 2, 3}, {0}, shift, false); },
         {{0b0111, 0b1001}, {0b1111, 0b0001}, {0b0110, 0b0110}}},
        {"shift on {3, 1, 2} controlled by 0", 4,
         [&](QStateGPU& s) { s.apply_control_gate({3, 1, 2}, {0}, shift, false); },
         {{0b1001, 0b0011}, {0b0011, 0b1011}, {0b1000, 0b1000}}},
        {"shift on {2, 0, 1}, no control", 3, [&](QStateGPU& s) { s.apply_gate({2, 0, 1}, shift, false); },
         {{0b100, 0b001}, {0b000, 0b100}}},
        {"shift dagger on {0, 1, 2}", 3, [&](QStateGPU& s) { s.apply_gate({0, 1, 2}, shift, true); },
         {{0b000, 0b111}, {0b001, 0b000}}},
    };
    QStateGPU gpu;
    for (const Case& c : cases)
        for (const auto& [in, out] : c.moves) {
            // Each move starts from a fresh basis state. The matrices hold only zeros and ones, so
            // amplitudes are moved and not mixed, which is why the tolerance can be far tighter
            // than in the random tests.
            gpu.init_state(c.qubits, basis(c.qubits, in));
            c.apply(gpu);
            EXPECT_LT(max_diff(gpu.get_state_vector(), basis(c.qubits, out)), 1e-15) << c.what << ": " << in;
        }
}

TEST_P(GPUEntries, KrausBranchWeightMatchesTheCPU) {
    std::mt19937_64 rng(19);
    QStateGPU gpu;
    for (int round = 0; round < 12; ++round) {
        const cvec start = random_state(n, rng);
        QStateCPU<double> cpu;
        cpu.init_state(n, start);
        gpu.init_state(n, start);
        std::vector<size_t> perm = {0, 1, 2, 3, 4, 5};
        std::shuffle(perm.begin(), perm.end(), rng);
        // Alternates between one and two qubits, six rounds each; the operator then has 4 or 16
        // entries.
        const size_t k = 1 + round % 2;
        std::vector<size_t> qubits(perm.begin(), perm.begin() + k);
        // A random operator: not unitary, so the weight is not 1.
        cvec m = random_state(2 * k, rng);
        for (auto& v : m) v *= 1.7;
        cvec m_cpu = m;
        const double want = cpu.get_expectation_value(qubits, m_cpu);
        EXPECT_NEAR(gpu.get_expectation_value(qubits, m), want, 1e-12) << round;
        // Exact equality, not a tolerance: computing the weight must not rewrite the amplitudes,
        // even with values that differ only by rounding.
        EXPECT_EQ(gpu.get_state_vector(), start) << "the state is left as it is";
    }
    // These requests run on the six-qubit state left by the last round. Four entries fit one
    // qubit, so this matrix is right for {6} and wrong for {0, 1}.
    const cvec one(4, 0.5);
    // 64 entries is the right size for three qubits, so the refusal is about the number of qubits
    // and not about the matrix.
    EXPECT_EQ(error_text([&] { gpu.get_expectation_value({0, 1, 2}, cvec(64)); }), "get_expectation_value error");
    EXPECT_EQ(error_text([&] { gpu.get_expectation_value({}, one); }), "get_expectation_value error");
    EXPECT_EQ(error_text([&] { gpu.get_expectation_value({1, 1}, cvec(16)); }), "Repeated qubit positions found.");
    EXPECT_EQ(error_text([&] { gpu.get_expectation_value({6}, one); }),
              "Error: qubit 6 is outside the GPU state of 6 qubits.");
    EXPECT_EQ(error_text([&] { gpu.get_expectation_value({0, 1}, one); }),
              "Error: a gate on 2 qubits needs a 16-entry matrix, not 4.");
}

// The test names come from the length of each list, and names within a suite must be unique, so
// two lists of equal length could not stand side by side here.
INSTANTIATE_TEST_SUITE_P(Devices, GPUEntries,
                         ::testing::Values(std::vector<size_t>{64}, std::vector<size_t>{27, 100},
                                           std::vector<size_t>{13, 21, 100}),
                         [](const auto& info) { return std::to_string(info.param.size()) + "Devices"; });

class GPUEntryRequests : public FakeDevices {};

// All cases share one GPU state, and after each refusal the amplitudes are compared exactly with
// the start. A call that changed something before it threw is therefore caught at its own case.
TEST_F(GPUEntryRequests, BadRequestsAreRefusedBeforeAnythingChanges) {
    QStateGPU gpu;
    const cvec h = {M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
    // This has to come before the first init_state(), as it checks the answer of a state that
    // holds nothing yet.
    EXPECT_EQ(error_text([&] { gpu.apply_single_gate(0, h, false, GateType::H); }),
              "Error: the GPU state has not been initialised.");
    std::mt19937_64 rng(3);
    // Seven qubits, so that the six-target request names only qubits that exist and is refused for
    // its count alone. Qubit 7 is then the first one outside.
    const cvec start = random_state(7, rng);
    gpu.init_state(7, start);
    const cvec x = {0, 1, 1, 0};
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"kind outside the devices' set", [&] { gpu.apply_single_gate(0, x, false, GateType::TOFFOLI); }, "gate type"},
        {"one-control kind", [&] { gpu.apply_single_gate(0, x, false, static_cast<GateType>(48)); }, "gate type"},
        {"measurement kind", [&] { gpu.apply_single_gate(0, x, false, GateType::Measure); }, "gate type"},
        {"echo", [&] { gpu.apply_single_gate(0, {}, false, GateType::ECHO); }, "gate type"},
        {"two-qubit kind on one target", [&] { gpu.apply_single_gate(0, {}, false, GateType::CNOT); }, "gate type"},
        {"one-qubit kind on two targets", [&] { gpu.apply_double_gate(0, 1, cvec(16), false, GateType::H); },
         "gate type"},
        {"six targets", [&] { gpu.apply_gate({0, 1, 2, 3, 4, 5}, cvec(4096), false); },
         "Error: the GPU back end applies gates on 1 to 5 target qubits, not 6."},
        {"no target", [&] { gpu.apply_control_gate({}, {1}, cvec(1), false); },
         "Error: the GPU back end applies gates on 1 to 5 target qubits, not 0."},
        {"wrong matrix size", [&] { gpu.apply_single_gate(0, cvec(16), false, GateType::RX); },
         "Error: a gate on 1 qubits needs a 4-entry matrix, not 16."},
        {"wrong matrix size, k qubits", [&] { gpu.apply_gate({0, 1, 2}, cvec(16), false); },
         "Error: a gate on 3 qubits needs a 64-entry matrix, not 16."},
        {"no matrix for a kind that reads one", [&] { gpu.apply_single_gate(0, {}, false, GateType::RX); },
         "the gate kind 16 needs a matrix"},
        {"qubit outside", [&] { gpu.apply_single_gate(7, x, false, GateType::X); },
         "Error: qubit 7 is outside the GPU state of 7 qubits."},
        {"control outside", [&] { gpu.apply_single_gate_with_control(0, {9}, x, false, GateType::X); },
         "Error: qubit 9 is outside the GPU state of 7 qubits."},
        {"control on the target", [&] { gpu.apply_single_gate_with_control(2, {2}, x, false, GateType::X); },
         "Repeated qubit positions found."},
        {"repeated control", [&] { gpu.apply_double_gate_with_control(0, 1, {3, 3}, {}, false, GateType::CZ); },
         "Repeated qubit positions found."},
        {"two targets alike", [&] { gpu.apply_double_gate(1, 1, {}, false, GateType::SWAP); },
         "Repeated qubit positions found."},
        {"control among the matrix targets", [&] { gpu.apply_control_gate({0, 1}, {1}, cvec(16), false); },
         "Repeated qubit positions found."},
        {"measure outside", [&] { gpu.apply_measure(7); }, "qubit measure error."},
        {"reset outside", [&] { gpu.apply_reset(7); }, "qubit measure error."},
        {"not a power of two", [&] { gpu.init_state(2, cvec(6, 0.5)); }, "Error: init_state size."},
        {"not normalised", [&] { gpu.init_state(2, cvec(4, 1.0)); }, "Error: init_state state."},
    };
    // The whole message is compared, not a part of it. The two init_state() cases also pass
    // through here, so a refused start must leave the old 128 amplitudes in place.
    for (const Case& c : cases) {
        EXPECT_EQ(error_text(c.call), c.text) << c.what;
        EXPECT_EQ(gpu.get_state_vector(), start) << c.what;
    }
}

TEST_F(GPUEntryRequests, InitStateRestoresTheLastStart) {
    // Four amplitudes do not fit a first chunk of two, so the restart is checked on a split state.
    install_chunks({2, 100});
    const cvec s = {0.5, std::complex<double>(0, 0.5), -0.5, 0.5};
    const cvec h = {M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
    QStateGPU gpu;
    gpu.init_state(2, s);
    EXPECT_EQ(gpu.get_qstate_size(), 4u);
    gpu.apply_single_gate(0, h, false, GateType::H);
    gpu.apply_double_gate(0, 1, {}, false, GateType::CNOT);
    // Makes sure the gates really moved the state, since otherwise the restart below would prove
    // nothing. The amplitude at index 1 goes from 0.5i to about -0.71, a change of about 0.87.
    ASSERT_GT(max_diff(gpu.get_state_vector(), s), 0.1);
    gpu.init_state();
    EXPECT_EQ(gpu.get_state_vector(), s);
    (void)gpu.get_state_vector();
    gpu.apply_single_gate(1, {}, false, GateType::X);
    // A second restart from the same start: the first one must not have used up or altered what
    // was kept.
    gpu.init_state();
    EXPECT_EQ(gpu.get_state_vector(), s) << "also after gates and state reads in between";

    // Empty amplitudes stand for the state with all qubits at 0. get_qstate_size() then gives 0,
    // although the state has four amplitudes: it follows the start that was passed in, which had
    // four entries above and has none here.
    gpu.init_state(2, {});
    EXPECT_EQ(gpu.get_qstate_size(), 0u);
    gpu.apply_single_gate(1, {}, false, GateType::X);
    gpu.init_state();
    // The empty start has replaced s as the one to return to, so the restart gives index 0 and not
    // the earlier amplitudes.
    EXPECT_EQ(gpu.get_state_vector(), basis(2, 0));
}
