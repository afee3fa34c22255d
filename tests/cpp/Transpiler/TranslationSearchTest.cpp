// The rule search and the virtual-Z step.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TranslationTestUtil.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranslationRules.h"
#include "Transpiler/VirtualZ.h"

using namespace Vantrel3;
using namespace translation_test;
using K = GateType;
using Set = std::unordered_set<GateType>;

namespace {

std::vector<QGate> to_y(const QGate& g) { return {Y(g.m_target_qubits[0])}; }
std::vector<QGate> to_z(const QGate& g) { return {Z(g.m_target_qubits[0])}; }
std::vector<QGate> to_x(const QGate& g) { return {X(g.m_target_qubits[0])}; }
std::vector<QGate> to_h(const QGate& g) { return {H(g.m_target_qubits[0])}; }

std::vector<QGate> apply_chain(const RuleChainMap& m, const QGate& g) {
    std::vector<QGate> list{g};
    for (const auto& f : m.at(g.gate_type())) list = f(list);
    return list;
}

} // namespace

TEST(TranslationSearchTest, ScoresAndChains) {
    const EquivalenceLibrary lib = EquivalenceLibrary::get_std_library();
    const Set basis{K::CNOT, K::U3};
    const auto ranking = calculate_score(lib.equivalence_map.at({K::CZ}), basis);
    std::vector<unsigned> scores;
    std::vector<Set> targets;
    for (const auto& [s, r] : ranking) {
        scores.push_back(s);
        targets.push_back(r.first);
    }
    EXPECT_EQ(scores, (std::vector<unsigned>{100, 1, 0}));
    EXPECT_EQ(targets[0], (Set{K::CNOT, K::H}));
    EXPECT_TRUE(lib.basic_search({}, {K::CNOT}).empty());
    // A kind in the basis gets no entry; others reach the basis.
    const auto chains = lib.basic_search({K::CZ, K::CNOT, K::H, K::SWAP}, {K::CNOT, K::U3});
    EXPECT_FALSE(chains.count(K::CNOT));
    for (K k : {K::CZ, K::H, K::SWAP}) {
        const QGate g = k == K::H ? H(1) : implement(k, {1, 0}, {}, {});
        const auto out = apply_chain(chains, g);
        for (const auto& o : out) EXPECT_TRUE(o.gate_type() == K::CNOT || o.gate_type() == K::U3) << translation_kind_name(k);
        EXPECT_TRUE(equal_up_to_phase(unitary_of(out, 2), unitary_of({g}, 2)));
    }
    // A chain applied to a list without its kind copies the list.
    const auto& f = chains.at(K::H).front();
    EXPECT_EQ(f({CNOT(0, 1)}), std::vector<QGate>{CNOT(0, 1)});
}

TEST(TranslationSearchTest, RepeatedStepsKeepTheirLastOccurrence) {
    // X -> Y (a), Y -> Z (b), Z -> {Y, H}?  Build the path (X,a) (Y,b) (Z,c) (Y,b):
    // rule c turns Z into Y and H, and Y must then be translated again.
    EquivalenceLibrary lib;
    lib.add_equivalence(K::X, {K::Y}, to_y);
    lib.add_equivalence(K::Y, {K::Z}, to_z);
    lib.add_equivalence(K::Z, {K::Y, K::H}, [](const QGate& g) {
        return std::vector<QGate>{to_y(g)[0], to_h(g)[0]};
    });
    lib.add_equivalence(K::Y, {K::H}, to_h);
    // From X: Y (Y->Z is on the path? no) ... the search must end in {H}.
    const auto chains = lib.basic_search({K::X}, {K::H});
    const auto out = apply_chain(chains, X(0));
    for (const auto& o : out) EXPECT_EQ(o.gate_type(), K::H);
    EXPECT_FALSE(out.empty());
}

TEST(TranslationSearchTest, FailuresNameTheKind) {
    const EquivalenceLibrary lib = EquivalenceLibrary::get_std_library();
    EXPECT_EQ(error_text([&] { lib.basic_search({K::TOFFOLI}, {K::CNOT}); }),
              "gate typeTOFFOLI cannot convert to the current basic gates");
    // One-control codes are named, not a bare map::at.
    EquivalenceLibrary empty;
    EXPECT_EQ(error_text([&] { empty.basic_search({K::CRX}, {K::CNOT}); }),
              "gate typeCRX cannot convert to the current basic gates");
    EXPECT_EQ(error_text([&] { empty.basic_search({static_cast<K>(47)}, {K::CNOT}); }),
              "gate typeC14 cannot convert to the current basic gates");
    // Rules that lead only back onto the path fail the kind.
    EquivalenceLibrary loop;
    loop.add_equivalence(K::X, {K::Y}, to_y);
    loop.add_equivalence(K::Y, {K::X}, to_x);
    EXPECT_EQ(error_text([&] { loop.basic_search({K::X}, {K::H}); }), "Cannot convert to the current basic gates");
    // An empty rule is reported with its kind when a gate meets it.
    EquivalenceLibrary holes;
    holes.add_equivalence(K::X, {K::H}, TranslationRule());
    const auto chains = holes.basic_search({K::X}, {K::H});
    EXPECT_EQ(error_text([&] { apply_chain(chains, X(0)); }),
              "the translation rule registered for gate type X is empty");
}

TEST(TranslationSearchTest, VirtualZStep) {
    const CompensationMap comp{{{1, 3}, {0.1, 0.2}}};
    std::vector<double> phases(4, 0.0);
    const QGate placeholder = decompose_to_RPhi(RZ(2, 0.3), phases, comp, false);
    EXPECT_EQ(placeholder, I(0));
    const QGate r = decompose_to_RPhi(X1(2), phases, comp, false);
    EXPECT_EQ(r, RPhi(2, 1.5707963267948966, -0.3));
    decompose_to_RPhi(RZ(0, 0.5), phases, comp, false);
    decompose_to_RPhi(RZ(0, 0.25), phases, comp, false);
    EXPECT_EQ(decompose_to_RPhi(RX(0, 0.7), phases, comp, false), RPhi(0, 0.7, -0.75));
    EXPECT_EQ(decompose_to_RPhi(X(1), phases, comp, false), RPhi(1, 3.141592653589793, 0));
    const QGate cz = CZ(3, 1);
    EXPECT_EQ(decompose_to_RPhi(cz, phases, comp, true), cz);
    EXPECT_DOUBLE_EQ(phases[1], -0.1);
    EXPECT_DOUBLE_EQ(phases[3], -0.2);
    EXPECT_EQ(decompose_to_RPhi(cz, phases, {}, false), cz);
    const auto before = phases;
    EXPECT_EQ(error_text([&] { decompose_to_RPhi(CZ(3, 1), phases, {}, true); }), "invaild compensate qubit pair 3, 1");
    EXPECT_EQ(error_text([&] { decompose_to_RPhi(H(0), phases, comp, true); }), "decompose_to_RPhi: Not case H");
    EXPECT_EQ(error_text([&] { decompose_to_RPhi(recoded(RX(0, 1), 1, K::CRX), phases, comp, true); }),
              "decompose_to_RPhi: Not case CRX");
    EXPECT_EQ(phases, before);
    // The scheme's invariant: RPHI gates and a final RZ(-phase) equal the input.
    std::vector<double> table(1, 0.0);
    const std::vector<QGate> input{RZ(0, 0.4), X1(0), RZ(0, -1.1), RX(0, 0.6), RZ(0, 2.0)};
    std::vector<QGate> chip;
    for (const auto& g : input) {
        QGate x = decompose_to_RPhi(g, table, {}, false);
        if (g.gate_type() != K::RZ) chip.push_back(x);
    }
    chip.push_back(RZ(0, -table[0]));
    EXPECT_TRUE(equal_up_to_phase(unitary_of(chip, 1), unitary_of(input, 1)));
}
