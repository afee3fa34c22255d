/*
 * Checks gates whose angles may be expressions, and the templates that collect them into circuits.
 * A factory call stores expressions; to_qgate evaluates them against the bound Parameter and
 * yields a plain QGate, and a template does the same for its whole gate list when it fills a
 * QCircuit. All expressions in a gate, and all mutable gates in a template, must share one
 * Parameter. A template locks once it has that Parameter, and reset releases it. Binding therefore
 * precedes conversion, while printing shows the expressions without evaluating them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/AnsatzerTemplate.h"
#include "Variational/VariationalQuantumGate.h"

using namespace Vantrel3;
using VQCParamSystem::ParamExpression;
using VQCParamSystem::ParamPlaceholder;

namespace {
// Turns a thrown std::runtime_error into its message so that exact texts can be compared.
// Exceptions of other types are not caught here, and the closing marker stands for a call that did
// not throw.
template <class F> std::string runtime_error_text(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no runtime_error>";
}

// Compared in full, including the leading space and the newline at the end.
const char* kDifferent = " VariationalQuantumGate: the mutalbe params has different parameter.\n";

// Binds three values and offers e for position 0 (0.25) and f for position 2 (-1.5). Position 1
// holds 0.5 and belongs to neither, so a wrong position shows up as a wrong number. The values are
// a member because the Parameter refers to them through a pointer.
struct Params : ::testing::Test {
    void SetUp() override {
        p = std::make_shared<Parameter>();
        p->set_dims_info({3});
        e = ParamExpression(ParamPlaceholder(p, 0));
        f = ParamExpression(ParamPlaceholder(p, 2));
        values = {0.25, 0.5, -1.5};
        p->bind_data(values.data());
    }
    std::shared_ptr<Parameter> p;
    ParamExpression e, f;
    std::vector<double> values;
};
} // namespace

TEST(VariationalGate, FixedGateTexts) {
    VariationalQuantumGate empty;
    // A default gate still prints and converts: it has the undefined type and becomes a default
    // QGate.
    EXPECT_EQ(empty.to_string(8), "unknown \n");
    EXPECT_EQ(empty.gate_type(), GateType::GATE_UNDEFINED);
    EXPECT_EQ(empty.to_qgate(), QGate());

    QGate rz = RZ(3, 0.25);
    rz.add_control_in_place(1);
    rz.add_control_in_place(2);
    rz.dagger_in_place();
    VariationalQuantumGate g(rz);
    // The argument sets the decimals for fixed angles, so 0.25 prints as 0.250. The control block
    // encloses the dagger block, whatever order the calls came in.
    EXPECT_EQ(g.to_string(3), "CONTROL q[1],q[2]\nDAGGER\nRZ q[3],(0.250)\nENDDAGGER\nENDCONTROL\n");
    EXPECT_FALSE(g.has_mutable_param());
    std::vector<double> ps;
    g.get_params(ps);
    EXPECT_EQ(ps, (std::vector<double>{0.25}));
    EXPECT_EQ(g.to_qgate(), rz);
    EXPECT_EQ(VariationalQuantumGate(H(0)).to_string(8), "H q[0]\n");
    EXPECT_EQ(VariationalQuantumGate(RX(0, 1.0)).to_string(0), "RX q[0],(1)\n");

    // Two daggers cancel, so the text must match the earlier one exactly.
    g.dagger_in_place();
    g.dagger_in_place();
    EXPECT_EQ(g.to_string(3), "CONTROL q[1],q[2]\nDAGGER\nRZ q[3],(0.250)\nENDDAGGER\nENDCONTROL\n");
}

TEST_F(Params, FactoriesBuildTheirKinds) {
    // tag is the type the variational gate reports, kind the type of the QGate made from it. They
    // differ for CRX, CRY and CRZ, whose concrete form is the plain rotation with a control qubit.
    // CR shares the CP type, and qubits keep argument order, as {2, 1} shows.
    const struct {
        VariationalQuantumGate gate;
        GateType tag;
        GateType kind;
        std::vector<size_t> qubits;
        size_t n_params;
    } cases[] = {
        {P(0, e), GateType::P, GateType::P, {0}, 1},
        {IDLE(1, e), GateType::IDLE, GateType::IDLE, {1}, 1},
        {RX(0, e), GateType::RX, GateType::RX, {0}, 1},
        {RY(1, e), GateType::RY, GateType::RY, {1}, 1},
        {RZ(2, e), GateType::RZ, GateType::RZ, {2}, 1},
        {U1(0, e), GateType::U1, GateType::U1, {0}, 1},
        {U2(0, e, 0.5), GateType::U2, GateType::U2, {0}, 2},
        {RPHI(0, 0.5, e), GateType::RPHI, GateType::RPHI, {0}, 2},
        {U3(0, 0.1, e, 0.2), GateType::U3, GateType::U3, {0}, 3},
        {U4(0, 0.1, 0.2, 0.3, e), GateType::U4, GateType::U4, {0}, 4},
        {CU(0, 1, 0.1, 0.2, 0.3, e), GateType::CU, GateType::CU, {0, 1}, 4},
        {CP(0, 1, e), GateType::CP, GateType::CP, {0, 1}, 1},
        {CR(0, 1, e), GateType::CP, GateType::CP, {0, 1}, 1},
        {RXX(0, 1, e), GateType::RXX, GateType::RXX, {0, 1}, 1},
        {RYY(0, 1, e), GateType::RYY, GateType::RYY, {0, 1}, 1},
        {RZZ(0, 1, e), GateType::RZZ, GateType::RZZ, {0, 1}, 1},
        {RZX(0, 1, e), GateType::RZX, GateType::RZX, {0, 1}, 1},
        {CRX(0, 1, e), GateType::CRX, GateType::RX, {0, 1}, 1},
        {CRY(2, 1, e), GateType::CRY, GateType::RY, {2, 1}, 1},
        {CRZ(0, 2, e), GateType::CRZ, GateType::RZ, {0, 2}, 1},
    };
    for (auto c : cases) {
        // Adds the gate's text to failure messages, since all rows share the same assertions.
        SCOPED_TRACE(c.gate.to_string(8));
        EXPECT_EQ(c.gate.gate_type(), c.tag);
        EXPECT_TRUE(c.gate.has_mutable_param());
        EXPECT_EQ(c.gate.parameter(), p);
        EXPECT_EQ(c.gate.qubits(), c.qubits);
        QGate q = c.gate.to_qgate();
        EXPECT_EQ(q.gate_type(), c.kind);
        EXPECT_EQ(q.parameters().size(), c.n_params);
        // Fixed angles next to e add no position, so each row reports position 0 alone.
        EXPECT_EQ(c.gate.variables(), (std::set<size_t>{0}));
    }
    QGate crx = CRX(0, 1, e).to_qgate();
    EXPECT_EQ(crx.control_qubits(), (std::vector<size_t>{0}));
    EXPECT_EQ(crx.target_qubits(), (std::vector<size_t>{1}));
    EXPECT_EQ(crx.parameters(), (std::vector<double>{0.25}));
    // Evaluated and fixed angles keep their argument order; e fills the middle slot with 0.25.
    EXPECT_EQ(U3(0, 0.1, e, 0.2).to_qgate().parameters(), (std::vector<double>{0.1, 0.25, 0.2}));
    EXPECT_EQ(U3(0, e, f, 0.2).to_qgate().parameters(), (std::vector<double>{0.25, -1.5, 0.2}));
}

TEST_F(Params, FactoryTextsAndSameQubits) {
    // The text keeps the name CR even though the gate type is CP.
    EXPECT_EQ(CR(0, 1, e).to_string(8), "CR q[0],q[1],(Param([0]))\n");
    EXPECT_EQ(RPHI(0, e, 0.5).to_string(3), "RPhi q[0],(Param([0]),0.500)\n");
    EXPECT_EQ(CRX(0, 1, e * 2.0).to_string(8), "CONTROL q[0]\nRX q[1],(2*Param([0]))\nENDCONTROL\n");
    // With no decimals the fixed 0.5 prints as 0, while the expressions are unaffected by the
    // precision.
    EXPECT_EQ(U3(2, 0.5, e, f).to_string(0), "U3 q[2],(0,Param([0]),Param([2]))\n");

    // The qubit number is appended to this text. RZZ and CU refuse equal qubits with the same
    // wording as the controlled rotations.
    const std::string same = "You have set same control and target qubit ";
    EXPECT_EQ(runtime_error_text([&] { CRX(1, 1, e); }), same + "1");
    EXPECT_EQ(runtime_error_text([&] { CRY(2, 2, e); }), same + "2");
    EXPECT_EQ(runtime_error_text([&] { CRZ(0, 0, e); }), same + "0");
    EXPECT_EQ(runtime_error_text([&] { CP(3, 3, e); }), same + "3");
    EXPECT_EQ(runtime_error_text([&] { RZZ(4, 4, e); }), same + "4");
    EXPECT_EQ(runtime_error_text([&] { CU(5, 5, 0.1, 0.2, 0.3, e); }), same + "5");
}

TEST_F(Params, ParameterListRules) {
    auto other = std::make_shared<Parameter>();
    other->set_dims_info({1});
    ParamExpression g(ParamPlaceholder(other, 0));
    EXPECT_EQ(runtime_error_text([&] { U3(0, e, g, 0.0); }), kDifferent);
    // A constant expression has no Parameter, so it is refused after e. In front of e it is
    // accepted, because e then supplies the Parameter.
    EXPECT_EQ(runtime_error_text([&] { U3(0, e, ParamExpression(1.0), 0.0); }), kDifferent);
    VariationalQuantumGate later = U3(0, ParamExpression(1.0), e, 0.0);  // the later expression sets the Parameter
    EXPECT_EQ(later.parameter(), p);
    // With constants alone there is no Parameter, yet conversion still works because nothing has
    // to be read from a bound array.
    EXPECT_EQ(RX(0, ParamExpression(0.7)).parameter(), nullptr);
    EXPECT_EQ(RX(0, ParamExpression(0.7)).to_qgate().parameters(), (std::vector<double>{0.7}));

    // A list of plain doubles counts as mutable but has no Parameter. get_params empties the
    // caller's vector, dropping the 9.0, while to_qgate passes on all three doubles in place of
    // the original angle.
    VariationalQuantumGate doubles(RX(0, 0.0), {0.1, 0.2, 0.3}, GateType::RX);
    EXPECT_TRUE(doubles.has_mutable_param());
    EXPECT_EQ(doubles.parameter(), nullptr);
    std::vector<double> ps{9.0};
    doubles.get_params(ps);
    EXPECT_TRUE(ps.empty());
    EXPECT_EQ(doubles.to_qgate().parameters(), (std::vector<double>{0.1, 0.2, 0.3}));

    // With an empty list the given type is ignored and the gate keeps its own.
    VariationalQuantumGate empty_list(H(0), {}, GateType::RX);
    EXPECT_EQ(empty_list.gate_type(), GateType::H);

    VariationalQuantumGate d = RY(0, e);
    d.dagger_in_place();
    EXPECT_TRUE(d.to_qgate().is_dagger());
    EXPECT_EQ(d.to_string(8), "DAGGER\nRY q[0],(Param([0]))\nENDDAGGER\n");

    // Assigning a fixed gate must replace the expressions, the type and the Parameter, leaving
    // nothing from RY.
    d = X(1);
    EXPECT_FALSE(d.has_mutable_param());
    EXPECT_EQ(d.gate_type(), GateType::X);
    EXPECT_EQ(d.parameter(), nullptr);
}

TEST_F(Params, AnotherObjectMovesPositions) {
    auto q = std::make_shared<Parameter>();
    q->set_dims_info({5});
    std::vector<double> qv{0, 0, 0, 0, 3.0};
    q->bind_data(qv.data());
    // Position 0 becomes position 4 of q, which holds 3.0; the fixed angles stay as they are.
    VariationalQuantumGate moved = U3(0, 0.1, e, 0.2).another_object(q, {{0, 4}});
    EXPECT_EQ(moved.parameter(), q);
    EXPECT_EQ(moved.variables(), (std::set<size_t>{4}));
    EXPECT_EQ(moved.to_qgate().parameters(), (std::vector<double>{0.1, 3.0, 0.2}));
    // f uses position 2, which has no entry in the map.
    EXPECT_THROW(RX(0, e + f).another_object(q, {{0, 4}}), std::out_of_range);
    // The tag must survive the move, since the underlying concrete gate is only RX.
    EXPECT_EQ(CRX(0, 1, e).another_object(q, {{0, 4}}).gate_type(), GateType::CRX);
}

TEST_F(Params, TemplateBuildingAndEvaluation) {
    AnsatzerTemplate t;
    // A fixed gate brings no Parameter; the RY appended next supplies p and locks the template.
    t.append(H(3));
    t.append(RY(0, e));
    t.append(CRZ(3, 1, f * e));
    EXPECT_EQ(t.parameter(), p);
    EXPECT_TRUE(t.locked());
    EXPECT_TRUE(t.has_mutable_param());
    // Qubits come back sorted and without repeats, not in the order the gates were appended.
    EXPECT_EQ(t.qubits(), (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(t.variables(), (std::set<size_t>{0, 2}));
    EXPECT_EQ(t.parameter_count(), 3u);
    EXPECT_EQ(t.to_string(), "H q[3]\nRY q[0],(Param([0]))\nCONTROL q[3]\nRZ q[1],(Param([2])*Param([0]))\nENDCONTROL\n");
    // Once locked, even setting the same Parameter again is refused.
    EXPECT_EQ(runtime_error_text([&] { t.set_parameter(p); }),
              "AnsatzerTemplate : set_parameter , locked , please use reset() to unlock for reset parameter");

    QCircuit c;
    c << X(0);
    // Appending keeps the X already in c, which makes four gates. The last angle is f * e = -1.5 *
    // 0.25 = -0.375.
    t.to_qcircuit_by_append(c, false);
    auto gates = c.gate_operations(false);
    ASSERT_EQ(gates.size(), 4u);
    EXPECT_EQ(gates[0].gate_type(), GateType::X);
    EXPECT_EQ(gates[2].parameters(), (std::vector<double>{0.25}));
    EXPECT_DOUBLE_EQ(gates[3].parameters()[0], -0.375);

    // Reset drops the earlier contents of c, and the dagger flag reverses the order and daggers
    // each gate, so the controlled RZ comes first and H last.
    t.to_qcircuit_by_reset(c, true);
    gates = c.gate_operations(false);
    ASSERT_EQ(gates.size(), 3u);
    EXPECT_EQ(gates[0].gate_type(), GateType::RZ);
    EXPECT_TRUE(gates[0].is_dagger());
    EXPECT_EQ(gates[2].gate_type(), GateType::H);
    EXPECT_TRUE(gates[2].is_dagger());

    QCircuit forward;
    t.to_qcircuit_by_reset(forward, false);
    t.dagger_in_place();
    QCircuit twice;
    // The template was daggered in place, so asking for the dagger again must give back the
    // forward circuit.
    t.to_qcircuit_by_reset(twice, true);
    EXPECT_EQ(twice.gate_operations(false), forward.gate_operations(false));

    auto other = std::make_shared<Parameter>();
    other->set_dims_info({3});
    EXPECT_EQ(runtime_error_text([&] { t.append(RX(0, ParamExpression(ParamPlaceholder(other, 0)))); }),
              "AnsatzerTemplate::append : parameters should be same. ");
    // A mutable gate built from a constant has no Parameter and is refused like one with a foreign
    // Parameter. The refused gates must not be stored, so the size stays 3.
    EXPECT_EQ(runtime_error_text([&] { t.append(RX(0, ParamExpression(1.0))); }),
              "AnsatzerTemplate::append : parameters should be same. ");
    EXPECT_EQ(t.size(), 3u);

    t.reset();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.parameter(), nullptr);
    EXPECT_EQ(t.parameter_count(), 0u);
    // reset clears gates and Parameter but keeps the collected qubits. Setting a Parameter is
    // possible again and locks the template once more.
    EXPECT_EQ(t.qubits(), (std::vector<size_t>{0, 1, 3}));
    t.set_parameter(p);
    EXPECT_TRUE(t.locked());
}

TEST_F(Params, TemplateFixedGatesSelfAppendAndCopies) {
    AnsatzerTemplate fixed;
    QCircuit c;
    c << H(0) << CNOT(0, 2);
    fixed.append(c);
    fixed.append(X(5));
    EXPECT_EQ(fixed.parameter(), nullptr);
    EXPECT_FALSE(fixed.has_mutable_param());
    EXPECT_EQ(fixed.parameter_count(), 0u);
    EXPECT_EQ(fixed.qubits(), (std::vector<size_t>{0, 2, 5}));
    // Without a Parameter of its own the template does not take on the one offered.
    EXPECT_EQ(fixed.another_object(p, {}).parameter(), nullptr);
    AnsatzerTemplate none;
    QCircuit out;
    out << X(0);
    // Even a template without gates clears the target circuit when it resets it.
    none.to_qcircuit_by_reset(out, false);
    EXPECT_TRUE(out.gate_operations(false).empty());
    EXPECT_EQ(none.to_string(), "");

    AnsatzerTemplate t;
    t.append(RX(0, e));
    t.append(H(1));
    t.append(t);  // the gates present at the call, once
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t.to_string(), "RX q[0],(Param([0]))\nH q[1]\nRX q[0],(Param([0]))\nH q[1]\n");

    AnsatzerTemplate moved(std::move(t));
    EXPECT_EQ(moved.size(), 4u);
    // A moved-from template is required to be empty, with no gates, qubits or Parameter, so it
    // does not keep the shared array alive.
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.qubits().empty());
    EXPECT_EQ(t.parameter(), nullptr);
    // Source and target may be the same Parameter; here only the position changes, from 0 to 1.
    AnsatzerTemplate retargeted = moved.another_object(p, {{0, 1}});
    EXPECT_EQ(retargeted.variables(), (std::set<size_t>{1}));
    EXPECT_TRUE(retargeted.locked());
}
