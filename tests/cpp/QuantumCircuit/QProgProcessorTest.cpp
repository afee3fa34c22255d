/*
 * Runs QProgProcessor's walks over small hand-built programs and checks which gates, measurements
 * and bit reads come out, and in what order. Recorder turns each gate, Karus or measurement into a
 * short string and answers condition reads from a queue, so branches and loops can be steered
 * without simulating qubits. The circuit, branch and loop tests compare those strings and the read
 * count. The pre-scan tests look at traversal state instead, which has to be reset before the scan
 * starts.
 */
#include <gtest/gtest.h>
#include "Core/QuantumCircuit/QProgProcessor.h"
#include "QuantumMachine/TestPrograms.h"

#include <deque>
#include <functional>

using namespace Vantrel3;
using namespace testing_programs;

namespace {

// Records what reaches each hook; classical bits read from a script.
struct Recorder : QProgProcessor {
    std::vector<std::string> seen;
    std::deque<bool> script;  // answers of successive condition reads (all bits alike)
    size_t reads = 0;

    // Fixed text order: name, "+" for a dagger, controls, then targets. CNOT on 0 and 1 with an
    // added control 3 gives "CNOTc3@0@1", so both of CNOT's own qubits count as targets.
    void process_gate(const QGate& g) override {
        std::string s = g.name();
        if (g.is_dagger()) s += "+";
        for (size_t c : g.control_qubits()) s += "c" + std::to_string(c);
        for (size_t t : g.target_qubits()) s += "@" + std::to_string(t);
        seen.push_back(s);
    }
    void process_karus(const Karus& k) override { seen.push_back("K@" + std::to_string(k.qubits().at(0))); }
    void process_measure(const QMeasure& m) override { seen.push_back("M" + std::to_string(m.get_qubit())); }
    std::vector<bool> get_cbit_vals(std::vector<size_t>& cbits) override {
        ++reads;
        // An exhausted script answers false. A recorder without a script therefore fails
        // conditions on listed bits, and a loop ends once its scripted answers run out.
        bool v = false;
        if (!script.empty()) {
            v = script.front();
            script.pop_front();
        }
        // The result has one entry per requested bit, so an empty request gives an empty vector
        // whatever the script held.
        return std::vector<bool>(cbits.size(), v);
    }
};

QProg body_of(std::initializer_list<QGate> gates) {
    QProg p;
    for (const auto& g : gates) p << g;
    return p;
}

} // namespace

TEST(QProgProcessor, BaseHooksMustBeOverridden) {
    QProgProcessor base;
    std::vector<size_t> bits = {0};
    EXPECT_EQ(error_text<std::exception>([&] { base.process_gate(H(0)); }), "must be implemented by subclass.");
    EXPECT_EQ(error_text<std::exception>([&] { base.process_measure(QMeasure(0, 0)); }),
              "must be implemented by subclass.");
    EXPECT_EQ(error_text<std::exception>([&] { base.process_karus(Karus({0}, {{1, 0, 0, 1}})); }),
              "must be implemented by subclass.");
    EXPECT_EQ(error_text<std::exception>([&] { base.get_cbit_vals(bits); }), "must be implemented by subclass.");
}

TEST(QProgProcessor, DaggeredCircuitsArriveInActingOrder) {
    // (H T)^dagger acts as T^dagger then H^dagger; S appended afterwards is not daggered.
    QCircuit c;
    c << H(0) << T(0);
    c.dagger_in_place();
    c << S(0);
    Recorder r;
    r.process_circuit(c);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"T+@0", "H+@0", "S@0"}));

    // A daggered circuit inside a daggered circuit: the flags cancel.
    QCircuit inner;
    inner << X(1) << Y(1);
    inner.dagger_in_place();
    QCircuit outer;
    outer << inner << Z(2);
    // The outer dagger reverses the order to Z then inner. Z gains a dagger, while X and Y are
    // daggered twice and return to their original order and form.
    outer.dagger_in_place();
    Recorder r2;
    r2.process_circuit(outer);
    EXPECT_EQ(r2.seen, (std::vector<std::string>{"Z+@2", "X@1", "Y@1"}));
    // Flags gathered while walking nested circuits must be undone on the way out, or they would
    // leak into whatever is processed next.
    EXPECT_FALSE(r2.traversal().dagger);
}

TEST(QProgProcessor, CircuitControlsReachTheirGates) {
    QCircuit c;
    c << X(0) << CNOT(0, 1);
    c.control_in_place({3});
    Recorder r;
    r.process_circuit(c);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"Xc3@0", "CNOTc3@0@1"}));
    EXPECT_TRUE(r.traversal().controls.empty());
    Recorder empty;
    empty.process_circuit(QCircuit());
    EXPECT_TRUE(empty.seen.empty());
}

TEST(QProgProcessor, QifTakesTheFirstBranchThatHolds) {
    // The default-constructed condition marks the unconditional branch. Reaching it costs no read,
    // which is why both cases expect one.
    QProg qif = make_qif({{CBitConditionExpression({0, 1}), body_of({X(0)})}, {CBitConditionExpression(), body_of({Y(0)})}});
    struct Case {
        std::deque<bool> script;
        std::vector<std::string> want;
        size_t reads;
    };
    const Case cases[] = {{{true}, {"X@0"}, 1}, {{false}, {"Y@0"}, 1}};
    for (const auto& c : cases) {
        Recorder r;
        r.script = c.script;
        r.process_program(qif);
        EXPECT_EQ(r.seen, c.want);
        EXPECT_EQ(r.reads, c.reads);
    }
    // Without an unconditional branch nothing runs; an empty bit list holds.
    QProg no_else = make_qif({{CBitConditionExpression({0}), body_of({X(0)})}, {CBitConditionExpression({1}), body_of({Y(0)})}});
    Recorder r;
    r.process_program(no_else);
    EXPECT_TRUE(r.seen.empty());
    // One read for each of the two failed conditions.
    EXPECT_EQ(r.reads, 2u);
    // The explicit vector type gives a condition with an empty bit list, as distinct from the
    // default-constructed one used for the unconditional branch above.
    QProg empty_bits = make_qif({{CBitConditionExpression(std::vector<size_t>{}), body_of({Z(0)})}});
    Recorder r2;
    r2.process_program(empty_bits);
    EXPECT_EQ(r2.seen, (std::vector<std::string>{"Z@0"}));

    QProg not_branch;
    // Only the kind is set, so there is no branch list to walk.
    not_branch.kind = QIF;
    Recorder r3;
    EXPECT_EQ(error_text<std::exception>([&] { r3.process_program(not_branch); }),
              "The prog is not branch qprog. Shouldn't use branch_exps()");
}

TEST(QProgProcessor, QwhileLoopLimit) {
    QProg loop = make_qwhile({0}, body_of({X(0)}));
    {
        Recorder r;  // false on entry
        r.process_program(loop);
        EXPECT_TRUE(r.seen.empty());
    }
    {
        Recorder r;  // true on entry and after runs 1..9998, false after run 9999
        r.script.assign(9999, true);
        r.script.push_back(false);
        r.process_program(loop);
        EXPECT_EQ(r.seen.size(), 9999u);
    }
    {
        Recorder r;  // never false: fails right after run 10000 without reading again
        // The script is longer than the limit, so the limit stops the loop and not a false answer
        // from an empty queue. The 10000 reads are one on entry and one after each of runs 1 to
        // 9999.
        r.script.assign(20000, true);
        EXPECT_EQ(error_text<std::exception>([&] { r.process_program(loop); }),
                  "Warrning: The loop body of qwhile node has been processed max_loop_times(10000).");
        EXPECT_EQ(r.seen.size(), 10000u);
        EXPECT_EQ(r.reads, 10000u);
    }
    // With no body there is nothing to repeat, so the condition is not even read.
    QProg empty;
    empty.kind = QWHILE;
    empty.loop_condition = CBitConditionExpression({0});
    Recorder r;
    r.process_program(empty);
    EXPECT_EQ(r.reads, 0u);
}

TEST(QProgProcessor, PreScanDecidesDeferral) {
    auto scan = [](const QProg& p) {
        Recorder r;
        r.reset_traversal();
        r.pre_process_program(p);
        return r;
    };
    QProg keeps;
    // H acts on qubit 1 while the measured qubit is 0, so the measurement can still be deferred.
    keeps << QMeasure(0, 0) << H(1);
    EXPECT_TRUE(scan(keeps).is_optimize_measure());

    // Three ways of touching measured qubit 0 again: as a gate's target, as CNOT's own first
    // qubit, and as a control inherited from the enclosing circuit. Each one rules out deferral.
    QProg target, control, scoped;
    target << QMeasure(0, 0) << H(0);
    control << QMeasure(0, 0) << CNOT(0, 1).control({2}) ;
    QCircuit c;
    c << X(1);
    c.control_in_place({0});
    scoped << QMeasure(0, 0) << c;
    for (const QProg* p : {&target, &control, &scoped}) EXPECT_FALSE(scan(*p).is_optimize_measure());
    QGate controlled_by_0 = X(1);
    controlled_by_0.m_control_qubits = {0};
    QProg ctl;
    ctl << QMeasure(0, 0) << controlled_by_0;
    EXPECT_FALSE(scan(ctl).is_optimize_measure());

    QProg same_bit;
    // Both measurements write bit 2. The later one replaces the earlier, leaving qubit 1 paired
    // with bit 2.
    same_bit << QMeasure(0, 2) << QMeasure(1, 2);
    auto r = scan(same_bit);
    EXPECT_EQ(r.traversal().measured_qubits, (std::vector<size_t>{1}));
    EXPECT_EQ(r.traversal().measured_cbits, (std::vector<size_t>{2}));

    QProg with_karus;
    with_karus << H(0) << Karus({0}, {{1, 0, 0, 1}});
    EXPECT_EQ(error_text<std::exception>([&] { scan(with_karus); }), "invalid node.");
    QProg karus_after;
    // H on the measured qubit settles the answer first, so the Karus node behind it raises no
    // error here.
    karus_after << QMeasure(0, 0) << H(0) << Karus({0}, {{1, 0, 0, 1}});
    EXPECT_FALSE(scan(karus_after).is_optimize_measure());

    QProg qif = make_qif({{CBitConditionExpression({0}), body_of({X(0)})}});
    Recorder q;
    q.reset_traversal();
    q.pre_process_program(qif);
    EXPECT_TRUE(q.is_optimize_measure());
    EXPECT_TRUE(q.traversal().measured_qubits.empty());
}

TEST(QProgProcessor, ControlFlowAndWrittenBits) {
    QProg plain;
    plain << H(0) << QMeasure(0, 3);
    EXPECT_FALSE(has_control_flow(plain));
    QProg loop_body;
    loop_body << QMeasure(1, 7);
    QProg holder;
    holder << QMeasure(0, 3) << make_qwhile({3}, loop_body);
    // Clearing the mark forces has_control_flow to find the nested loop from the operations
    // themselves.
    holder.control_flow = false;  // as a program whose mark was never set
    EXPECT_TRUE(has_control_flow(holder));
    // Bit 7 is written only inside the loop body, so the collection must descend into it.
    EXPECT_EQ(written_cbits(holder), (std::vector<size_t>{3, 7}));
}
