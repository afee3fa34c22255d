// The standard rules against their source gates, the library's content and
// the rule search.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "TestSupport.h"
#include "TranslationTestUtil.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/TranslationRules.h"

using namespace Vantrel3;
using namespace translation_test;

namespace {

constexpr double PI = 3.141592653589793;

// A gate of `kind` on qubits (2, 0) (control above target, to catch
// rules that assume ascending qubits) and its reference gate, whose matrix
// the rule must reproduce.
struct Sample {
    // The gate handed to the rule.
    QGate gate;
    // Differs from gate for the one-control kinds, where it is the base gate with a separate
    // control; for the others both are the same gate.
    QGate reference;
};

Sample sample_of(GateType kind) {
    const size_t a = 2, b = 0;
    // Four different angles away from the special values, so that a rule that swaps or drops a
    // parameter gives a wrong matrix.
    const double t = 0.7, f = -1.3, l = 2.1, d = 0.4;
    auto one = [&](GateType k, std::vector<double> ps) { return implement(k, {a}, {}, ps); };
    // Builds a one-control kind from its base gate. For CRX the rule receives RX(0.7) recoded with
    // control 2, while the reference is the same RX with an ordinary control on qubit 2.
    auto code = [&](GateType base, std::vector<double> ps, GateType c) {
        QGate g = implement(base, {b}, {}, ps);
        QGate ref = g;
        ref.control_in_place({a});
        return Sample{recoded(g, a, c), ref};
    };
    // The one-control kinds return from here; the remaining kinds are built below by their number
    // of qubits and parameters.
    switch (kind) {
    case GateType::CY: return code(GateType::Y, {}, kind);
    case GateType::CX1: return code(GateType::X1, {}, kind);
    case GateType::CY1: return code(GateType::Y1, {}, kind);
    case GateType::CZ1: return code(GateType::Z1, {}, kind);
    case GateType::CH: return code(GateType::H, {}, kind);
    case GateType::CT: return code(GateType::T, {}, kind);
    case GateType::CS: return code(GateType::S, {}, kind);
    case GateType::CRX: return code(GateType::RX, {t}, kind);
    case GateType::CRY: return code(GateType::RY, {t}, kind);
    case GateType::CRZ: return code(GateType::RZ, {t}, kind);
    case GateType::CRPHI: return code(GateType::RPHI, {t, f}, kind);
    case GateType::CU1: return code(GateType::U1, {t}, kind);
    case GateType::CU2: return code(GateType::U2, {f, l}, kind);
    case GateType::CU3: return code(GateType::U3, {t, f, l}, kind);
    default: break;
    }
    QGate g;
    if (kind == GateType::RPHI || kind == GateType::U2)
        g = one(kind, {t, f});
    else if (kind == GateType::U3)
        g = one(kind, {t, f, l});
    else if (kind == GateType::U4)
        g = one(kind, {d, t, f, l});
    else if (kind == GateType::CU)
        g = implement(kind, {a, b}, {}, {d, t, f, l});
    else if (kind == GateType::CP || (kind >= GateType::RYY && kind <= GateType::RZX))
        g = implement(kind, {a, b}, {}, {t});
    else if (kind >= GateType::CNOT && kind <= GateType::SWAP)
        g = implement(kind, {a, b}, {}, {});
    else if (kind == GateType::P || kind == GateType::RX || kind == GateType::RY || kind == GateType::RZ ||
             kind == GateType::U1)
        g = one(kind, {t});
    else if (kind == GateType::ORACLE) {
        // A non-trivial two-qubit unitary: CU with a phase, as an oracle.
        QGate cu = implement(GateType::CU, {a, b}, {}, {d, t, f, l});
        // The oracle is its own reference, so the rule is measured against whatever unitary the
        // oracle holds.
        g = QOracle({b, a}, cu.matrix(true));
    } else
        g = one(kind, {});
    return Sample{g, g};
}

// Rules that must reproduce their source exactly, not only up to a phase:
// every rule of a one-control code (a controlled copy of the source), and
// the controlled and two-qubit rotations.
bool exact_rule(GateType k) {
    // The range is tested on the numeric code, so renumbering the enum would silently change which
    // rules are held to exact equality.
    const int v = static_cast<int>(k);
    return (v >= 40 && v <= 54) || k == GateType::CP || k == GateType::CU || k == GateType::SWAP ||
           k == GateType::RZZ || k == GateType::RXX || k == GateType::RYY || k == GateType::RZX;
}

} // namespace

TEST(TranslationRulesTest, EveryStandardRuleReproducesItsSourceGate) {
    const EquivalenceLibrary lib = EquivalenceLibrary::get_std_library();
    size_t rules = 0;
    for (const auto& [node, entries] : lib.equivalence_map) {
        // A key must hold one source kind, since the next line reads just the first element of the
        // set.
        ASSERT_EQ(node.size(), 1u);
        const GateType kind = *node.begin();
        const Sample s = sample_of(kind);
        // The samples sit on qubits 2 and 0, so the third qubit is idle and a rule that touches it
        // by mistake is caught.
        const Eigen::MatrixXcd want = unitary_of({s.reference}, 3);
        for (const auto& [targets, rule] : entries) {
            ++rules;
            // A daggered input gives the same list: rules never read the flag.
            const auto out = rule(s.gate);
            // Taking the inverse is left to the caller, which has to reverse the list and toggle
            // the flags.
            EXPECT_EQ(kinds_of(out), kinds_of(rule(s.gate.dagger())));
            for (const auto& g : out) {
                // A rule may emit fewer kinds than it declares but no others; choosing rules by
                // their declared set would otherwise let foreign gates into the output.
                EXPECT_TRUE(targets.count(g.gate_type()))
                    << translation_kind_name(kind) << " emits " << translation_kind_name(g.gate_type());
                // Rules give plain gates without separate controls or flags, so the caller can
                // apply its own dagger on top.
                EXPECT_TRUE(g.control_qubits().empty());
                EXPECT_FALSE(g.is_dagger());
            }
            const Eigen::MatrixXcd got = unitary_of(out, 3);
            EXPECT_TRUE(equal_up_to_phase(got, want)) << translation_kind_name(kind) << ": " << kinds_of(out);
            if (exact_rule(kind)) EXPECT_TRUE(equal_exactly(got, want)) << translation_kind_name(kind);
        }
    }
    // Guards against rules being skipped by the loop; adding a rule means raising this number here
    // and in the next test.
    EXPECT_EQ(rules, 64u);
}

TEST(TranslationRulesTest, LibraryContentAndOrder) {
    const EquivalenceLibrary lib = EquivalenceLibrary::get_std_library();
    // Throws for a kind without rules, and the reference points into lib.
    auto rules_of = [&](GateType k) -> const std::vector<LibraryRule>& { return lib.equivalence_map.at({k}); };
    size_t total = 0;
    for (const auto& [node, entries] : lib.equivalence_map) total += entries.size();
    EXPECT_EQ(total, 64u);
    // These nine kinds account for 24 of the 64 rules.
    const std::map<GateType, size_t> counts{{GateType::U3, 4}, {GateType::H, 3},  {GateType::X, 3},
                                            {GateType::Y, 3},  {GateType::CZ, 3}, {GateType::S, 2},
                                            {GateType::T, 2},  {GateType::CNOT, 2}, {GateType::RX, 2}};
    for (const auto& [k, n] : counts) EXPECT_EQ(rules_of(k).size(), n) << translation_kind_name(k);
    using Set = std::unordered_set<GateType>;
    const auto& u3 = rules_of(GateType::U3);
    // The position in the list is pinned as well as the set, so reordering the U3 rules fails
    // here.
    EXPECT_EQ(u3[0].first, (Set{GateType::RZ, GateType::RX}));
    EXPECT_EQ(u3[1].first, (Set{GateType::RZ, GateType::X1}));
    EXPECT_EQ(u3[2].first, (Set{GateType::U4}));
    EXPECT_EQ(u3[3].first, (Set{GateType::RPHI, GateType::RZ}));
    // These kinds have no entry. That is why the translation pass rejects a Toffoli and it must be
    // unrolled beforehand.
    for (GateType k : {GateType::TOFFOLI, GateType::BARRIER, GateType::Measure, GateType::ECHO, GateType::IDLE,
                       GateType::P0, GateType::P1, static_cast<GateType>(47)})
        EXPECT_FALSE(lib.equivalence_map.count({k})) << translation_kind_name(k);
    // Two calls give independent libraries.
    EquivalenceLibrary other = EquivalenceLibrary::get_std_library();
    // Emptying one copy would empty later ones too if they shared storage.
    other.equivalence_map.clear();
    EXPECT_EQ(EquivalenceLibrary::get_std_library().equivalence_map.size(), lib.equivalence_map.size());
}

TEST(TranslationRulesTest, TablesAtTheirSpecialAngles) {
    struct Case {
        QGate gate;
        std::string kinds;
    };
    // An angle of pi/2 + 5e-7 still counts as pi/2 and gives one X1, while pi/2 + 2e-6 takes the
    // general five gates. Tiny negative angles are not treated as zero and take the general form
    // too. Whole turns leave an empty list, as RX(2 pi) is the identity up to its sign.
    const std::vector<Case> cases{
        {RX(0, 0), ""},
        {RX(0, 2 * PI), ""},
        {RX(0, 4 * PI), ""},
        {RY(0, 0), ""},
        {RX(0, -1e-7), "RZ X1 RZ X1 RZ "},
        {RX(0, -1e-17), "RZ X1 RZ X1 RZ "},
        {RX(0, PI / 2 + 5e-7), "X1 "},
        {RX(0, PI / 2 + 2e-6), "RZ X1 RZ X1 RZ "},
        {RX(0, PI), "X1 X1 "},
        {RX(0, 3 * PI / 2), "RZ X1 RZ "},
        {RY(0, PI), "RZ X1 X1 "},
    };
    for (const auto& c : cases) {
        const auto out = c.gate.gate_type() == GateType::RX ? translate_rx_to_rz_x1(c.gate) : translate_ry_to_rz_x1(c.gate);
        EXPECT_EQ(kinds_of(out), c.kinds) << c.gate.m_parameters[0];
        EXPECT_TRUE(equal_up_to_phase(unitary_of(out, 1), unitary_of({c.gate}, 1))) << c.gate.m_parameters[0];
    }
    // Table A: theta 0 gives one RZ of the summed angles; the half and whole
    // turns give X1 gates in the library form and RX gates in the chip form.
    const auto zero = translate_u3_to_x1_rz(U3(0, 0, 0.5, 0.25));
    ASSERT_EQ(zero.size(), 1u);
    // The list is one RZ whose angle is 0.5 + 0.25.
    EXPECT_DOUBLE_EQ(zero[0].m_parameters[0], 0.75);
    EXPECT_EQ(kinds_of(translate_u3_to_rphi_rz(U3(0, 0, 0.5, 0.25))), "RZ ");
    // Three special angles and two general ones, one of them negative, must all agree with the U3
    // up to a phase.
    for (double theta : {PI / 2, PI, 3 * PI / 2, 1.0, -2.0}) {
        const QGate u = U3(0, theta, 0.3, -0.8);
        const auto lib_form = translate_u3_to_x1_rz(u);
        const auto chip_form = detail::translate_u3_to_x1_rz_chip(u);
        const auto rphi_form = translate_u3_to_rphi_rz(u);
        for (const auto* out : {&lib_form, &chip_form, &rphi_form})
            EXPECT_TRUE(equal_up_to_phase(unitary_of(*out, 1), unitary_of({u}, 1))) << theta << ": " << kinds_of(*out);
        // The library form must avoid RX, since its declared targets are RZ and X1; the chip form
        // may use RX, as the case theta = pi below shows.
        for (const auto& g : lib_form) EXPECT_NE(g.gate_type(), GateType::RX) << theta;
    }
    EXPECT_EQ(kinds_of(detail::translate_u3_to_x1_rz_chip(U3(0, PI, 0.3, 0.2))), "RZ RX RZ ");
    EXPECT_EQ(kinds_of(translate_u3_to_x1_rz(U3(0, PI, 0.3, 0.2))), "RZ X1 X1 RZ ");
    // A gate of another kind gives an empty list and no exception, so the caller must pass a U3.
    EXPECT_TRUE(translate_u3_to_x1_rz(RX(0, 1)).empty());
    // U4 pieces drop the global phase only.
    const QGate u4 = U4(1, 0.3, 0.2, 1.1, -0.4);
    EXPECT_TRUE(equal_up_to_phase(unitary_of(translate_u4_to_x1_rz(u4), 2), unitary_of({u4}, 2)));
    // Unregistered rules.
    EXPECT_TRUE(equal_up_to_phase(unitary_of(translate_cx_to_cz_h(CNOT(1, 0)), 2), unitary_of({CNOT(1, 0)}, 2)));
    EXPECT_TRUE(equal_up_to_phase(unitary_of(translate_x1_to_rphi(X1(0)), 1), unitary_of({X1(0)}, 1)));
    // The matrix formula on RPHI(theta, phi) with 0 < theta < pi.
    const auto u3 = translate_rphi_to_u3(RPhi(0, 1.0, 0.4))[0];
    EXPECT_NEAR(u3.m_parameters[0], 1.0, 1e-12);
    // Both sides are normalised because the rule may return an angle a full turn away: 0.4 - pi/2
    // is about -1.171, the same as 5.112.
    EXPECT_NEAR(normalize_angle(u3.m_parameters[1]), normalize_angle(0.4 - PI / 2), 1e-12);
    EXPECT_NEAR(normalize_angle(u3.m_parameters[2]), normalize_angle(PI / 2 - 0.4), 1e-12);
}

TEST(TranslationRulesTest, SharedRulesAndNormalizer) {
    // CU2 is CU3 at theta = pi/2; CT and CS take their fixed angles.
    const QGate cu2 = recoded(implement(GateType::U2, {0}, {}, {0.3, 0.9}), 1, GateType::CU2);
    const QGate cu3 = recoded(U3(0, PI / 2, 0.3, 0.9), 1, GateType::CU3);
    // Whole gate lists are compared, so the CU2 rule must match CU3 in its angles and qubits, not
    // just in its unitary.
    EXPECT_EQ(translate_cu2_to_cx_u1_u3(cu2), translate_cu3_to_cx_u1_u3(cu3));
    const auto cu = translate_cu4_to_cx_p_u3(implement(GateType::CU, {0, 1}, {}, {0.5, 0.2, 0.3, 0.4}));
    // The first two gates sit on the same qubit, and their angles add up to the phase parameter
    // 0.5.
    EXPECT_NEAR(cu[0].m_parameters[0] + cu[1].m_parameters[0], 0.5, 1e-15);
    EXPECT_EQ(cu[0].m_target_qubits, cu[1].m_target_qubits);
    // Adds a full turn to a negative angle: -pi/2 becomes 3 pi/2.
    EXPECT_DOUBLE_EQ(normalize_angle(-PI / 2), 4.71238898038469);
    EXPECT_EQ(normalize_angle(4 * PI), 0.0);
    EXPECT_TRUE(std::signbit(normalize_angle(-0.0)));
    // The sum 2 pi - 1e-17 rounds to 2 pi, so the result can be 2 pi itself and callers cannot
    // rely on a value strictly below it.
    EXPECT_EQ(normalize_angle(-1e-17), 2 * PI);
    // NaN passes through and is not turned into a number.
    EXPECT_TRUE(std::isnan(normalize_angle(NAN)));
    // Three qubits are one too many for this rule, so it throws before giving any gates.
    EXPECT_EQ(error_text([] { translate_oracle_to_cz_u4(QOracle({0, 1, 2}, Eigen::MatrixXcd::Identity(8, 8))); }),
              "translate_oracle_to_cx_u4 only support two qubits oracle");
}
