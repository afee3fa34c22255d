/*
 * Checks gradients that a parametrised circuit computes with ADJOINT_DIFF against closed forms,
 * central differences, the shift rule and single-threaded runs. A test gives the circuit a
 * parameter array, appends gates whose angles are expressions over that array, then passes a raw
 * pointer to the values with each request. The reference values take another road: the helpers
 * turn the template into a plain circuit and evaluate the observable on it, so an error in the
 * sweep cannot hide in both. Further tests cover what surrounds the gradients: binding of the
 * values, batch shapes, labels, appended circuits, segment splitting and the text of error
 * messages.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Variational/VariationalQuantumCircuit.h"
#include "TestSupport.h"
#include "Core/Utilities/ParallelFor.h"

using namespace Vantrel3;
using VQCParamSystem::ParamExpression;
using cd = std::complex<double>;
using Map = std::unordered_map<size_t, size_t>;

namespace {
PauliOperator op(std::vector<std::string> terms, std::vector<cd> coefs) { return PauliOperator(terms, coefs); }
PauliOperator z(size_t q) { return op({"Z" + std::to_string(q)}, {1.0}); }

// Expectation value through the generated circuit and the Pauli layer's own
// evaluation: independent of the adjoint sweep.
double expectation(VariationalQuantumCircuit& vqc, const std::vector<double>& values, const PauliOperator& h) {
    // Passing the parameter array's own dimensions means one set of values, hence one circuit and
    // a single expectation to take at index 0.
    AnsatzerResultOld r = vqc.apply_params(values.data(), vqc.get_Param_dims());
    return r.expval_pauli_operator(h, 1, NoiseModel(), 1, "CPU").at(0);
}

// Moves one value at a time by the step to either side and divides the difference by twice the
// step. The circuit is evaluated twice per parameter, and `values` is a copy, so the caller's
// numbers stay as they were.
std::vector<double> finite_differences(VariationalQuantumCircuit& vqc, std::vector<double> values,
                                       const PauliOperator& h) {
    // The central difference is off by about the step squared, 1e-10, and rounding adds roughly
    // 1e-16 / 1e-5 = 1e-11. Both lie far below the 1e-6 the tests allow, while a much smaller step
    // would let rounding grow.
    const double step = 1e-5;
    std::vector<double> grad(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        values[i] = v + step;
        const double up = expectation(vqc, values, h);
        values[i] = v - step;
        const double down = expectation(vqc, values, h);
        // Putting the value back before the next turn keeps each quotient a derivative in one
        // parameter only.
        values[i] = v;
        grad[i] = (up - down) / (2 * step);
    }
    return grad;
}
} // namespace

// Small circuits whose expectation can be written down by hand, so the tolerance can be 1e-12
// instead of that of a numerical derivative. RX by theta on a fresh qubit gives Z the expectation
// cos(theta), hence the gradient -sin(theta).
TEST(AdjointGradient, AnalyticCases) {
    for (double theta : {-2.0, 0.0, 0.3, 1.7}) {
        VariationalQuantumCircuit vqc;
        vqc.set_Param({1});
        vqc << RX(0, vqc.Param({0}));
        auto r = vqc.get_gradients_and_expectation(&theta, z(0), ADJOINT_DIFF);
        EXPECT_NEAR(r.expectation_val(), std::cos(theta), 1e-12);
        EXPECT_NEAR(r.gradients().at(0), -std::sin(theta), 1e-12);
        EXPECT_NEAR(vqc.get_gradients(&theta, z(0), ADJOINT_DIFF).at(0), -std::sin(theta), 1e-12);
    }

    // Two rotations about the same axis add up: 0.4 + 0.9 = 1.3, so the expectation is cos(1.3)
    // and both parameters have the same derivative. Each gate must still credit its own parameter.
    const std::vector<double> p{0.4, 0.9};
    VariationalQuantumCircuit sum;
    sum.set_Param({2});
    sum << RX(0, sum.Param({0})) << RX(0, sum.Param({1}));
    auto g = sum.get_gradients(p.data(), z(0), ADJOINT_DIFF);
    EXPECT_NEAR(g.at(0), -std::sin(1.3), 1e-12);
    EXPECT_NEAR(g.at(1), -std::sin(1.3), 1e-12);

    // The angle is a product, so the chain rule brings in the other factor: the derivative of
    // cos(p0 * p1) by p0 is -p1 * sin(p0 * p1). The second round uses 1.4 and -0.1, which would
    // expose values kept from the first.
    VariationalQuantumCircuit prod;
    prod.set_Param({2});
    prod << RY(0, prod.Param({0}) * prod.Param({1}));
    for (int round = 0; round < 2; ++round) {  // current values on the first request as on later ones
        const std::vector<double> q{0.4 + round, 0.9 - round};
        auto pg = prod.get_gradients(q.data(), z(0), ADJOINT_DIFF);
        EXPECT_NEAR(pg.at(0), -q[1] * std::sin(q[0] * q[1]), 1e-12);
        EXPECT_NEAR(pg.at(1), -q[0] * std::sin(q[0] * q[1]), 1e-12);
    }

    // H leaves the control at one with probability a half, so Z on the target has the expectation
    // (1 + cos(t)) / 2. Its derivative is half that of a plain rotation, which is the factor a
    // controlled rule has to get right.
    VariationalQuantumCircuit ctrl;
    ctrl.set_Param({1});
    ctrl << H(0) << CRY(0, 1, ctrl.Param({0}));
    const double t = 0.8;
    EXPECT_NEAR(ctrl.get_gradients(&t, z(1), ADJOINT_DIFF).at(0), -0.5 * std::sin(t), 1e-12);

    // No gate reads the parameter, yet the result still holds one entry for it, exactly zero. H
    // turns the fresh qubit into the +1 eigenstate of X, hence the expectation of one.
    VariationalQuantumCircuit fixed;
    fixed.set_Param({1});
    fixed << H(0);
    auto fr = fixed.get_gradients_and_expectation(&t, op({"X0"}, {1.0}), ADJOINT_DIFF);
    EXPECT_EQ(fr.gradients(), (std::vector<double>{0.0}));
    EXPECT_NEAR(fr.expectation_val(), 1.0, 1e-12);
}

// Runs each rotation kind, plain and daggered, through a random circuit of four layers. The
// factories share one signature so that a single loop serves them all; the single-qubit kinds
// ignore the second qubit.
TEST(AdjointGradient, EveryRuleMatchesFiniteDifferencesOnRandomCircuits) {
    using Factory = std::function<VariationalQuantumGate(size_t, size_t, ParamExpression)>;
    const struct {
        const char* name;
        Factory make;
    } kinds[] = {
        {"RX", [](size_t q, size_t, ParamExpression e) { return RX(q, e); }},
        {"RY", [](size_t q, size_t, ParamExpression e) { return RY(q, e); }},
        {"RZ", [](size_t q, size_t, ParamExpression e) { return RZ(q, e); }},
        {"CRX", [](size_t c, size_t t, ParamExpression e) { return CRX(c, t, e); }},
        {"CRY", [](size_t c, size_t t, ParamExpression e) { return CRY(c, t, e); }},
        {"CRZ", [](size_t c, size_t t, ParamExpression e) { return CRZ(c, t, e); }},
    };
    const size_t n = 4;
    const PauliOperator h = op({"Z0 Z1", "X2", "Y3 X0", "Z2 Z3", ""}, {0.7, -0.4, 0.3, 1.1, 0.2});
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    for (const auto& kind : kinds) {
        for (bool dagger : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (dagger ? " daggered" : ""));
            VariationalQuantumCircuit vqc;
            vqc.set_Param({2, 2});
            for (size_t q = 0; q < n; ++q) vqc << H(q) << RY(q, angle(rng));
            for (int layer = 0; layer < 4; ++layer) {
                const size_t a = qubit(rng);
                size_t b = qubit(rng);
                // A controlled gate needs two different qubits. On a clash the next one is taken,
                // wrapping round: with a = 3 and n = 4, b becomes 0.
                if (b == a) b = (a + 1) % n;
                // Sums, products and constants over the parameters.
                ParamExpression e = vqc.Param({size_t(layer % 2), size_t(layer / 2)});
                // The four layers start from positions {0,0}, {1,0}, {0,1} and {1,1} in turn.
                // Layer 1 reads {0,0} again and layer 2 reads {1,1} ahead of layer 3, so these two
                // parameters collect contributions from two gates each, and a sweep that overwrote
                // instead of adding would fail.
                if (layer == 1) e = e * vqc.Param({0, 0}) + 0.3;
                if (layer == 2) e = (e + vqc.Param({1, 1})) * 1.5;
                VariationalQuantumGate g = kind.make(a, b, e);
                // The dagger reverses the rotation, so the derivative by the angle changes sign.
                // It is applied after the expression is attached, which leaves the expression to
                // be read together with a daggered gate.
                if (dagger) g.dagger_in_place();
                vqc << g << CNOT(a, b) << RZ(b, angle(rng));
            }
            std::vector<double> values{angle(rng), angle(rng), angle(rng), angle(rng)};
            const auto expected = finite_differences(vqc, values, h);
            auto r = vqc.get_gradients_and_expectation(values.data(), h, ADJOINT_DIFF);
            EXPECT_NEAR(r.expectation_val(), expectation(vqc, values, h), 1e-10);
            for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(r.gradients()[i], expected[i], 1e-6) << i;
        }
    }
}

TEST(AdjointGradient, DaggeredTemplateMatchesFiniteDifferences) {
    // Daggered gates also arise from a daggered fixed circuit around the rotations.
    VariationalQuantumCircuit vqc;
    vqc.set_Param({3});
    QCircuit c;
    c << H(0) << CNOT(0, 1) << RX(1, 0.3);
    vqc << c.dagger() << RY(1, vqc.Param({0})) << CRX(1, 0, vqc.Param({1}) + vqc.Param({2}));
    // Both factors are the same parameter, so the chain rule has to yield 2 * p2, which is 1.4 for
    // the value 0.7. The same parameter also enters the sum in CRX above, and the two
    // contributions must add up.
    VariationalQuantumGate back = RZ(0, vqc.Param({2}) * vqc.Param({2}));
    back.dagger_in_place();
    vqc << back << c;
    const PauliOperator h = op({"X0 X1", "Z1"}, {0.5, -1.0});
    const std::vector<double> values{0.3, -1.1, 0.7};
    const auto expected = finite_differences(vqc, values, h);
    auto g = vqc.get_gradients(values.data(), h, ADJOINT_DIFF);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(g.gradients()[i], expected[i], 1e-6) << i;
}

// A parametrised gate without a gradient rule stops the request with an error naming its type,
// even though the RX before it could be differentiated.
TEST(AdjointGradient, UnsupportedGateIsRefused) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    vqc << RX(0, vqc.Param({0})) << U1(0, vqc.Param({1}));
    const std::vector<double> values{0.1, 0.2};
    EXPECT_EQ(error_text([&] { vqc.get_gradients(values.data(), z(0), ADJOINT_DIFF); }),
              "Cannot implement gradient for GateType:U1");
    // Leaving through an exception must release the caller's buffer just as a normal return does.
    EXPECT_FALSE(vqc.parameter()->is_bound());
}

TEST(AdjointGradient, BatchesHamiltoniansAndRecords) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 2});
    vqc << H(0) << RY(1, vqc.Param({0, 0})) << CNOT(0, 1) << RX(0, vqc.Param({0, 1})) << RZ(1, vqc.Param({1, 0}))
        << CRY(1, 0, vqc.Param({1, 1}));
    const Hamiltonian h(op({"Z0 Z1", "X0"}, {1.0, 0.5}));
    // Three sets of four values, one after the other; set s begins at element 4 * s.
    std::vector<double> sets(12);
    for (size_t i = 0; i < sets.size(); ++i) sets[i] = 0.3 * i - 1.0;

    auto batch = vqc.get_gradients_and_expectation(sets.data(), h, 3, ADJOINT_DIFF);
    // The number 7 cast to the method type is expected to give the same gradients as ADJOINT_DIFF,
    // which the loop compares set by set.
    auto plain = vqc.get_gradients(sets.data(), h, 3, static_cast<DiffMethod>(7));
    ASSERT_EQ(batch.size(), 3u);
    ASSERT_EQ(plain.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        // The comparison is exact, not within a tolerance: a set in a batch must go through the
        // same arithmetic as the same set on its own.
        auto single = vqc.get_gradients_and_expectation(sets.data() + 4 * s, h.paulis(), ADJOINT_DIFF);
        EXPECT_EQ(batch.at(s).gradients(), single.gradients());
        EXPECT_EQ(batch.at(s).expectation_val(), single.expectation_val());
        EXPECT_EQ(plain.at(s).gradients(), single.gradients());
    }
    EXPECT_EQ(vqc.get_gradients(sets.data(), h, 0, ADJOINT_DIFF).size(), 0u);

    // Records carry the shape of the parameter array.
    auto r = plain.at(2);
    EXPECT_EQ(r.shape().dims(), (std::vector<size_t>{2, 2}));
    // Positions count row by row: {1, 0} in a 2 by 2 array is element 1 * 2 + 0 = 2.
    EXPECT_EQ(r.at(std::vector<size_t>{1, 0}), r.gradients()[2]);
    EXPECT_EQ(r.to_string(false).substr(0, 16), "{Parameter.at([0");
    EXPECT_NE(r.to_string(false).find("Parameter.at([1,1]):"), std::string::npos);
}

// The circuit borrows the caller's values only for the length of a request. Each way of using them
// must end with the parameter unbound, since the vector may be destroyed right after.
TEST(VariationalCircuit, BindingNeverOutlivesTheCall) {
    VariationalQuantumCircuit vqc;
    // The shape is examined before the pointer: without dimensions the message speaks of them,
    // although the data is null as well. Once set_Param has run, the same call complains about the
    // data.
    EXPECT_EQ(error_text([&] { vqc.get_gradients(nullptr, z(0), ADJOINT_DIFF); }),
              "NdArray: Before bind data,should set dims first");
    vqc.set_Param({2});
    ParamExpression x = vqc.Param({0});
    vqc << RX(0, x) << RY(1, vqc.Param({1}));
    EXPECT_EQ(error_text([&] { vqc.get_gradients(nullptr, z(0), ADJOINT_DIFF); }), "NdArray: No data to bind");
    {
        // The vector lives only inside this block, so the checks after it run when its memory has
        // been freed.
        std::vector<double> values{0.5, 0.25};
        auto r = vqc.get_gradients_and_expectation(values.data(), z(0), ADJOINT_DIFF);
        EXPECT_NEAR(r.gradients()[0], -std::sin(0.5), 1e-12);
    }
    EXPECT_FALSE(vqc.parameter()->is_bound());
    EXPECT_EQ(x.calculate_expression_val(), 0.0);          // the buffer is gone: nothing reads it
    EXPECT_NEAR(vqc.parameter()->gradient_at(0), -std::sin(0.5), 1e-12);  // results stay

    std::vector<double> values{0.5, 0.25};
    std::vector<QCircuit> out;
    vqc.generate_qcircuit(values.data(), {2}, out);
    EXPECT_FALSE(vqc.parameter()->is_bound());
}

// A template stores positions, not values, so shrinking the array later can leave a gate pointing
// past its end. The single, batch and circuit-generating calls must each notice this and throw,
// and none may leave the buffer bound.
TEST(VariationalCircuit, TemplatePositionsAreCheckedAgainstTheArray) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({4});
    vqc << RX(0, vqc.Param({3}));
    vqc.set_Param({2});  // the array shrank below a position the template reads
    std::vector<double> values{0.1, 0.2};
    EXPECT_THROW(vqc.get_gradients(values.data(), z(0), ADJOINT_DIFF), std::runtime_error);
    EXPECT_THROW(vqc.get_gradients(values.data(), z(0), 1, ADJOINT_DIFF), std::runtime_error);
    std::vector<QCircuit> out;
    EXPECT_THROW(vqc.generate_qcircuit(values.data(), {2}, out), std::runtime_error);
    EXPECT_FALSE(vqc.parameter()->is_bound());
}

TEST(VariationalCircuit, GeneratedCircuitsAndShapes) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 3});
    EXPECT_EQ(vqc.mutable_parameter_total(), 6u);
    vqc << RX(0, vqc.Param({0, 0})) << RY(1, vqc.Param({1, 2}));
    std::vector<double> values(24);
    for (size_t i = 0; i < values.size(); ++i) values[i] = double(i);

    // The output starts with seven entries, so a final size of one shows that the call resizes the
    // vector and does not append to it.
    std::vector<QCircuit> out(7);
    // The trailing dimensions must be those of the parameter array, and the return value counts
    // the ones in front. So {2, 3} gives 0, {4, 2, 3} gives 1 and {5, 0, 2, 3} gives 2.
    EXPECT_EQ(vqc.generate_qcircuit(values.data(), {2, 3}, out), 0u);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(vqc.generate_qcircuit(values.data(), {4, 2, 3}, out), 1u);
    ASSERT_EQ(out.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        auto gates = out[i].gate_operations(false);
        // Set i starts at element 6 * i, and the two gates read positions 0 and 1 * 3 + 2 = 5 of
        // it. For the last set, i = 3, the angles are 18 and 23.
        EXPECT_EQ(gates[0].parameters()[0], 6.0 * i);
        EXPECT_EQ(gates[1].parameters()[0], 6.0 * i + 5);
    }
    // A zero among the leading dimensions makes 5 * 0 = 0 sets: a valid request that empties the
    // output.
    EXPECT_EQ(vqc.generate_qcircuit(values.data(), {5, 0, 2, 3}, out), 2u);
    EXPECT_TRUE(out.empty());
    out.resize(3);
    // Six elements would fill the array, but the shape is compared, not the element count. The
    // refusal comes before the output is touched, so its three entries survive.
    EXPECT_THROW(vqc.generate_qcircuit(values.data(), {6}, out), std::out_of_range);
    EXPECT_THROW(vqc.generate_qcircuit(values.data(), {}, out), std::out_of_range);
    EXPECT_EQ(out.size(), 3u);

    // Without leading dimensions the result still holds one circuit and reports the shape {1}, not
    // an empty shape.
    EXPECT_EQ(vqc.apply_params(values.data(), {2, 3}).shape().dims(), (std::vector<size_t>{1}));
    EXPECT_EQ(vqc.apply_params(values.data(), {5, 0, 2, 3}).shape().dims(), (std::vector<size_t>{5, 0}));
    AnsatzerResultOld r = vqc(values.data(), {2, 2, 2, 3});
    EXPECT_EQ(r.shape().dims(), (std::vector<size_t>{2, 2}));
    // Entry {1, 1} is number 1 * 2 + 1 = 3, whose first angle is 6 * 3 = 18. With one index the
    // left-out one counts as zero: {1} is entry 2, with the angle 12.
    EXPECT_EQ(r.at({1, 1}).gate_operations(false)[0].parameters()[0], 18.0);
    EXPECT_EQ(r.at({1}).gate_operations(false)[0].parameters()[0], 12.0);
    // An entry may pass its own dimension while the position stays inside.
    EXPECT_EQ(r.at({0, 3}).gate_operations(false)[0].parameters()[0], 18.0);
    // Here the flat positions are 2 * 2 + 1 = 5 and 2 * 2 + 0 = 4, both past the four entries.
    EXPECT_THROW(r.at({2, 1}), IndexOutOfBoundsException);
    EXPECT_THROW(r.at({2, 0}), std::out_of_range);
    EXPECT_THROW(r.at({0, 0, 0}), std::out_of_range);
    // Expectations can be looked up only after an evaluation has stored them; until then the
    // lookup throws.
    EXPECT_THROW(r.expval_at({0}), std::out_of_range);

    auto& list = r.expval_pauli_operator(z(0), 1, NoiseModel(), 1, "CPU");
    ASSERT_EQ(list.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(list[i], std::cos(6.0 * i), 1e-12);
    EXPECT_NEAR(r.expval_at({1, 0}), std::cos(12.0), 1e-12);
    // Entry {0, 1} is set 1, where the rotation on qubit 1 has the angle 6 + 5 = 11.
    EXPECT_NEAR(r.expval_pauli_operator(z(1), {0, 1}, 1, NoiseModel(), 1, "CPU"), std::cos(11.0), 1e-12);
    EXPECT_NEAR(r.expval_at({0, 1}), std::cos(6.0), 1e-12);  // the indexed form stores nothing
    Hamiltonian hz(z(1));
    // Evaluating another observable over the whole list replaces the stored expectations: {0, 1}
    // read cos(6) before this call and reads cos(11) after it.
    r.expval_hamiltonian(hz, 1, NoiseModel(), 1, "CPU");
    EXPECT_NEAR(r.expval_at({0, 1}), std::cos(11.0), 1e-12);

    // A default-constructed result holds no circuits: evaluating it gives an empty list, and even
    // an empty index finds no entry.
    AnsatzerResultOld empty;
    EXPECT_TRUE(empty.expval_pauli_operator(z(0), 1, NoiseModel(), 1, "CPU").empty());
    EXPECT_THROW(empty.at({}), std::out_of_range);
}

TEST(VariationalCircuit, ParamLookups) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2, 3}, {"row", "col"});
    EXPECT_EQ(vqc.get_Param_dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(vqc.Param({1, 2}).placeholder_idx(), 5u);
    // A label given with a position stays attached to it and replaces the position in the printed
    // form. The lookup by "w" below then finds element 0 * 3 + 1 = 1.
    EXPECT_EQ(vqc.Param({0, 1}, "w").to_string(), "w");
    EXPECT_EQ(vqc.Param("w").placeholder_idx(), 1u);
    EXPECT_EQ(error_text([&] { vqc.Param({2, 0}); }), "Ansatzer Param: index out of bounds");
    EXPECT_EQ(error_text([&] { vqc.Param({9, 9}, "far"); }), "Ansatzer Param: index out of bounds");
    EXPECT_THROW(vqc.Param({0, 0, 0}), std::out_of_range);
    EXPECT_EQ(error_text([&] { vqc.Param("nope"); }), "Parameter: Error, pos_at, no element with label(nope)");
    // The label is already taken, and giving it once more is refused even though the position is
    // the same as before.
    EXPECT_EQ(error_text([&] { vqc.Param({0, 1}, "w"); }),
              "Can't set same label to different data element of the parameter");
}

TEST(VariationalCircuit, AppendSubCircuits) {
    VariationalQuantumCircuit sub;
    sub.set_Param({2});
    sub << RX(0, sub.Param({0})) << RY(1, sub.Param({1}) * 2.0);

    VariationalQuantumCircuit main;
    main.set_Param({1});
    const std::string bad_dict = "Ansatzer.append : the dict for mapping placeholders of self and subvqc are invalid.";
    // The sub circuit has two placeholders, so a dict with a single entry cannot give both a
    // partner, and either dict is refused.
    EXPECT_EQ(error_text([&] { main.append(sub, Map{{0, 1}}); }), bad_dict);
    EXPECT_EQ(error_text([&] { main.append(sub, Map{{2, 0}}); }), bad_dict);

    using Pair = VariationalQuantumCircuit::PlaceholderPair;
    const std::string one = "Ansatzer.append : the placeholders' map of self and subvqc are invalid. Here, each "
                            "ParamExpression object should just have only one placeholder ";
    const std::string sides = "Ansatzer.append : the placeholders' map of self and subvqc are invalid.parameters of "
                              "self and subvqc are error. ParamExpression object with one subvqc's placeholder should "
                              "be at left, and ParamExpression object with one self's placeholder should be at right";
    const std::string all = "Ansatzer.append : the placeholders' map of self and subvqc are invalid. Should set all "
                            "placeholders of subvqc";
    // A pair must consist of bare placeholders: adding a constant to one is already too much.
    EXPECT_EQ(error_text([&] { main.append(sub, std::vector<Pair>{{sub.Param({0}) + 1.0, main.Param({0})}}); }), one);
    EXPECT_EQ(error_text([&] { main.append(sub, std::vector<Pair>{{main.Param({0}), sub.Param({0})}}); }), sides);
    // Two pairs are given, but both name placeholder 0 of the sub circuit, so placeholder 1 stays
    // without a partner. Counting pairs would not reveal this.
    EXPECT_EQ(error_text([&] {
                  main.append(sub, std::vector<Pair>{{sub.Param({0}), main.Param({0})}, {sub.Param({0}), main.Param({0})}});
              }),
              all);
    // Refused calls must leave the template as it was, without a partly appended circuit.
    EXPECT_EQ(main.ansatz_template()->size(), 0u);

    // Both sub parameters follow the one own parameter.
    main.append(sub, std::vector<Pair>{{sub.Param({0}), main.Param({0})}, {sub.Param({1}), main.Param({0})}});
    // Only the placeholder is exchanged; the arithmetic around it stays, so the factor 2 of the
    // second gate now applies to the own parameter.
    EXPECT_EQ(main.display_ansatz(), "RX q[0],(Param([0]))\nRY q[1],(2*Param([0]))\n");
    const double t = 0.4;
    const PauliOperator h = op({"Z0", "Z1"}, {1.0, 1.0});
    // The expectation is cos(t) + cos(2t), and its derivative sums the contributions of both gates
    // to the one shared parameter.
    EXPECT_NEAR(main.get_gradients(&t, h, ADJOINT_DIFF).at(0), -std::sin(t) - 2 * std::sin(2 * t), 1e-12);
    EXPECT_EQ(sub.ansatz_template()->size(), 2u);

    // Appending a circuit to itself, or to a copy sharing its template, adds
    // the gates present at the call once.
    VariationalQuantumCircuit copy = main;
    main.append(copy, Map{{0, 0}});
    // The two appended gates are visible through both objects, since the copy holds the same
    // template and not a duplicate of it.
    EXPECT_EQ(main.ansatz_template()->size(), 4u);
    EXPECT_EQ(copy.ansatz_template()->size(), 4u);
    main.append(main, Map{{0, 0}});
    EXPECT_EQ(main.ansatz_template()->size(), 8u);
    EXPECT_EQ(main.qubits(), (std::vector<size_t>{0, 1}));
}

// The rules lie in three nested levels. Adding a rule to an empty generator creates the outer
// levels it needs, while the two other calls open a level with no rule in it yet. A rule goes into
// the entry opened last, here number 1.
TEST(ParamGenerator, RuleTable) {
    ParamGenerator g;
    g.add_ParamGenerateRule([](double x) { return 2 * x; });
    ASSERT_EQ(g.rules().size(), 1u);
    ASSERT_EQ(g.rules()[0].size(), 1u);
    EXPECT_EQ(g.rules()[0][0][0](3.0), 6.0);
    ParamGenerator h;
    h.add_LayerCircuitParamGenerator();
    EXPECT_EQ(h.rules().size(), 1u);
    EXPECT_TRUE(h.rules()[0][0].empty());
    h.add_CircuitParamGenerator();
    h.add_ParamGenerateRule([](double x) { return x; });
    EXPECT_EQ(h.rules()[1][0].size(), 1u);
}

TEST(AdjointGradient, SparseQubitsAndObservableEdges) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({1});
    vqc << RY(2, vqc.Param({0}));
    const double t = 0.6;
    auto r = vqc.get_gradients_and_expectation(&t, z(2), ADJOINT_DIFF);
    EXPECT_NEAR(r.expectation_val(), std::cos(t), 1e-12);
    EXPECT_NEAR(r.gradients()[0], -std::sin(t), 1e-12);
    // An observable without terms is valid and gives exact zeros, while the result keeps its one
    // gradient entry.
    auto zero = vqc.get_gradients_and_expectation(&t, PauliOperator(), ADJOINT_DIFF);
    EXPECT_EQ(zero.gradients()[0], 0.0);
    EXPECT_EQ(zero.expectation_val(), 0.0);
    // An observable on a qubit the circuit never touches is refused, not read out of bounds.
    EXPECT_THROW(vqc.get_gradients(&t, z(7), ADJOINT_DIFF), std::runtime_error);
    EXPECT_FALSE(vqc.parameter()->is_bound());
}

TEST(AdjointGradient, ProgramsOverTenQubitsMatchFiniteDifferences) {
    // Past 10 qubits the machine fuses the forward program into block gates.
    const size_t n = 11;
    VariationalQuantumCircuit vqc;
    vqc.set_Param({3});
    for (size_t q = 0; q < n; ++q) vqc << H(q);
    // Parameter 0 drives RY directly and CRX through a product, so its gradient is the sum of two
    // parts, the second weighted by parameter 1.
    vqc << RY(3, vqc.Param({0})) << CNOT(3, 10) << CRX(10, 0, vqc.Param({1}) * vqc.Param({0}));
    for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1);
    vqc << RZ(7, vqc.Param({2})) << H(7);
    const PauliOperator h = op({"Z0 Z10", "X7", "Y3"}, {0.9, -0.6, 0.4});
    const std::vector<double> values{0.7, -0.4, 1.2};
    const auto expected = finite_differences(vqc, values, h);
    auto g = vqc.get_gradients(values.data(), h, ADJOINT_DIFF);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(g.gradients()[i], expected[i], 1e-6) << i;
}

TEST(EstimatorGradientResult, DumpAndParts) {
    EstimatorGradientResult r;
    r.m_gradients = {{cd(1, 2), cd(3, 4)}};
    EXPECT_EQ(r.real_gradients(), (std::vector<std::vector<double>>{{1, 3}}));
    EXPECT_EQ(r.imag_gradients(), (std::vector<std::vector<double>>{{2, 4}}));
    const std::string head = "Showing gradients in EstimatorGradientResult\nm_gradients.size():1\n[\n";
    // The kind is matched with its case: lower-case "real" selects neither part and prints the
    // complex numbers whole. A comma follows each element, the last one included.
    const struct {
        const char* kind;
        const char* row;
    } cases[] = {{"REAL", "[1,3,]\n"}, {"IMAG", "[2,4,]\n"}, {"real", "[(1,2),(3,4),]\n"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        r.show_data(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), head + c.row + "]\n") << c.kind;
    }
}

// Each parametrised gate closes a segment, with the fixed gates before it in front. Fixed gates
// after the last such gate open no segment of their own but join the last one, as H and X do here.
TEST(ReverseEstimatorGradient, SegmentsEndAtParametrisedGates) {
    VariationalQuantumCircuit vqc;
    vqc.set_Param({2});
    vqc << H(0) << RX(0, vqc.Param({0})) << CNOT(0, 1) << H(1) << RY(1, vqc.Param({1})) << H(0) << X(1);
    ReverseEstimatorGradient est(vqc.ansatz_template(), vqc.parameter());
    est.split();
    ASSERT_EQ(est.segments().size(), 2u);
    EXPECT_EQ(est.segments()[0].m_gates.to_string(), "H q[0]\nRX q[0],(Param([0]))\n");
    EXPECT_EQ(est.segments()[1].m_gates.to_string(), "CNOT q[0],q[1]\nH q[1]\nRY q[1],(Param([1]))\nH q[0]\nX q[1]\n");
    EXPECT_EQ(est.segments()[1].m_expression.to_string(), "Param([1])");

    {
        // From the state with both qubits zero, 2 * X0 puts 2 at index 1, qubit 0 being the lowest
        // bit, and Z1 leaves 1 at index 0. The result is the plain weighted sum and is not
        // normalised.
        std::vector<std::complex<double>> state{1.0, 0.0, 0.0, 0.0}, out;
        est.evolve_by_operator(op({"X0", "Z1"}, {2.0, 1.0}), state, out);
        EXPECT_EQ(out, (std::vector<std::complex<double>>{1.0, 2.0, 0.0, 0.0}));
    }
}

TEST(AdjointGradient, SlicedSweepAgreesWithOneThread) {
    // With several threads the sweep runs in slices from saved states; the
    // gradients must be those of the single-threaded sweep, for every kind of
    // rule, shared elements and fixed gates after the last rotation.
    const size_t n = 6;
    VariationalQuantumCircuit vqc;
    vqc.set_Param({5, n});
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    for (size_t l = 0; l < 5; ++l) {
        for (size_t q = 0; q < n; ++q) {
            const ParamExpression e = vqc.Param({l, q});
            // Position {0, 0} is read by the first RX and by the ten CRY gates, spread over all
            // five layers. Slices therefore contribute to the same element, and their parts must
            // be added together.
            if (q % 3 == 0) vqc << RX(q, e);
            else if (q % 3 == 1) vqc << CRY((q + 1) % n, q, e * vqc.Param({0, 0}));
            else vqc << RZ(q, e);
        }
        for (size_t q = 0; q + 1 < n; ++q) vqc << CNOT(q, q + 1) << U3(q, 0.3, angle(rng), 0.1);
    }
    vqc << H(2) << CZ(1, 4);
    const PauliOperator h = op({"Z0 Z1", "X2 Y3", "Z5", "X4"}, {0.7, -0.4, 0.3, 1.1});
    std::vector<double> values(vqc.mutable_parameter_total());
    for (auto& v : values) v = angle(rng);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    auto one = vqc.get_gradients_and_expectation(values.data(), h, ADJOINT_DIFF);
    omp_set_num_threads(4);
    // Whatever a busy machine has taught the parallel-for: slices on the team.
    parallel::detail::always_team().store(true);
    auto four = vqc.get_gradients_and_expectation(values.data(), h, ADJOINT_DIFF);
    // The switch and the thread count are global to the process. They are restored before the
    // checks because a failing ASSERT_EQ leaves the test at once and would pass the settings on to
    // later tests.
    parallel::detail::always_team().store(false);
    omp_set_num_threads(saved);
    EXPECT_NEAR(one.expectation_val(), four.expectation_val(), 1e-12);
    ASSERT_EQ(one.gradients().size(), four.gradients().size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(one.gradients()[i], four.gradients()[i], 1e-12) << i;
    const auto expected = finite_differences(vqc, values, h);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(four.gradients()[i], expected[i], 1e-6) << i;
}

// One-parameter rotations (daggered or not) between fixed gates of every
// shape: the shift rule (E(p + pi/2) - E(p - pi/2)) / 2 is exact for them, so
// the adjoint road must agree to rounding, on one block and on several.
TEST(AdjointGradient, RotationsMatchTheShiftRuleToRounding) {
    for (size_t n : {3, 11}) {
        SCOPED_TRACE("qubits " + std::to_string(n));
        std::mt19937 rng(static_cast<unsigned>(40 + n));
        std::uniform_real_distribution<double> angle(-3.0, 3.0);
        std::uniform_int_distribution<size_t> qubit(0, n - 1);
        // Numbers 6 to 8 fall to the default case, so in some places rotations follow each other
        // with no fixed gate between them.
        std::uniform_int_distribution<int> pick(0, 8);
        const size_t params = 24;
        VariationalQuantumCircuit vqc;
        vqc.set_Param({params});
        for (size_t q = 0; q < n; ++q) vqc << H(q);
        for (size_t p = 0; p < params; ++p) {
            size_t a = qubit(rng), b = qubit(rng), c = qubit(rng);
            if (b == a) b = (a + 1) % n;
            // This can still collide: with n = 3, a = 0 and b = 2 it gives 3 % 3 = 0, which is a
            // again. The Toffoli case therefore checks once more and adds nothing on a clash.
            if (c == a || c == b) c = (std::max(a, b) + 1) % n;
            const auto e = vqc.Param({p});
            VariationalQuantumGate g = p % 3 == 0 ? RX(a, e) : p % 3 == 1 ? RY(a, e) : RZ(a, e);
            // Since 3 and 4 share no factor, the daggered gates run through the kinds: p = 3 is an
            // RX, 7 an RY and 11 an RZ.
            if (p % 4 == 3) g.dagger_in_place();
            vqc << g;
            switch (pick(rng)) {
            case 0: vqc << CNOT(a, b); break;
            case 1: vqc << CZ(b, a); break;
            case 2: vqc << U3(b, angle(rng), angle(rng), angle(rng)); break;
            case 3: vqc << SWAP(a, b); break;
            case 4:
                if (c != a && c != b) vqc << implement(GateType::TOFFOLI, {a, b, c}, {}, {});
                break;
            case 5: vqc << S(a) << H(b); break;
            default: break;
            }
        }
        const PauliOperator h = op({"Z0 X1", "Y2", "Z1 Z2", "X0 Y1 Z2", ""}, {0.8, -0.5, 0.3, 1.2, 0.4});
        std::vector<double> values(params);
        for (auto& v : values) v = angle(rng);
        const auto r = vqc.get_gradients_and_expectation(values.data(), h, ADJOINT_DIFF);
        EXPECT_NEAR(r.expectation_val(), expectation(vqc, values, h), 1e-12);
        for (size_t i = 0; i < params; ++i) {
            std::vector<double> up = values, down = values;
            // Each parameter is the bare angle of exactly one gate, which the rule requires. For
            // cos(p) the two values are -sin(p) and sin(p), and half their difference is -sin(p).
            // No step size enters, so 1e-12 can be asked for.
            up[i] += M_PI / 2;
            down[i] -= M_PI / 2;
            const double shift = (expectation(vqc, up, h) - expectation(vqc, down, h)) / 2;
            EXPECT_NEAR(r.gradients()[i], shift, 1e-12) << "parameter " << i;
        }
    }
}
