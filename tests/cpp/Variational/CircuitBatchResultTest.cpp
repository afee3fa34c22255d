/*
 * Checks that four ways of reading one circuit of a batch by multi-index agree on the flat
 * position they reach and on the error they raise. A table of index cases is crossed with a table
 * of accessors, and each circuit has its own rotation angle, so a reading betrays its position.
 * One accessor reads stored expectation values, so a list-form call has to fill them first. The
 * last test covers results with no stored values or no circuits at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"
#include "Variational/AnsatzerResultOld.h"

using namespace Vantrel3;

namespace {

// Circuit k of the batch is RX(angle(k)) on qubit 0, so what an accessor
// gives back tells which position it read: the angle itself, or cos(angle)
// as <Z0>.
double angle(size_t k) { return 0.1 + 0.25 * double(k); }

// The last dimension runs fastest: index {1, 1} is position 1*3 + 1 = 4, with angle 1.1. The six
// angles run from 0.1 to 1.35, where the cosine strictly falls, so no two positions share a
// reading in either form.
AnsatzerResultOld batch_2x3() {
    std::vector<QCircuit> circuits(6);
    for (size_t k = 0; k < circuits.size(); ++k) circuits[k] << RX(0, angle(k));
    AnsatzerResultOld r;
    r.set_data(std::move(circuits), {2, 3});
    return r;
}

// Wording of the libstdc++ message from vector::at. Comparing it in full ties these tests to that
// library, but the two numbers show which lookup failed and with what index.
std::string range_text(size_t n, size_t size) {
    return "vector::_M_range_check: __n (which is " + std::to_string(n) + ") >= this->size() (which is " +
           std::to_string(size) + ")";
}

// The two failures differ by where the position stands against the total of 6. {1, 3} gives 3 + 3
// = 6, which passes placement and fails in the lookup with std::out_of_range; {2, 1} gives 7 and
// is refused with IndexOutOfBoundsException.
enum class Outcome { position, range_error, past_total };

struct IndexCase {
    const char* what;
    std::vector<size_t> idx;
    Outcome outcome;
    size_t position = 0;     // for Outcome::position
    std::string text = {};   // for Outcome::range_error
};

// Dims {2, 3}: strides {3, 1}, total 6, six circuits.
const std::vector<IndexCase> index_cases = {
    {"full index", {1, 2}, Outcome::position, 5},
    {"fewer entries: the missing one counts as 0", {1}, Outcome::position, 3},
    {"empty index: position 0", {}, Outcome::position, 0},
    {"an entry past its own dimension, the position still inside", {0, 5}, Outcome::position, 5},
    {"an entry past its own dimension, position equal to the total", {1, 3}, Outcome::range_error, 0,
     range_text(6, 6)},
    {"first entry out of range, position equal to the total", {2, 0}, Outcome::range_error, 0, range_text(6, 6)},
    {"first entry out of range, running position past the total", {2, 1}, Outcome::past_total},
    {"one entry, running position past the total", {3}, Outcome::past_total},
    {"more entries than dimensions", {1, 2, 0}, Outcome::range_error, 0, range_text(2, 2)},
    {"past the total before the surplus entry is looked up", {3, 0, 0}, Outcome::past_total},
};

using Accessor = std::function<double(AnsatzerResultOld&, const std::vector<size_t>&)>;
// Pairs a reader with the value it should give at a position, so accessors with different results
// can share one table of index cases.
struct NamedAccessor {
    const char* name;
    Accessor read;
    std::function<double(size_t)> expected;  // the reading at a position
};

PauliOperator z0() { return PauliOperator({"Z0"}, {1.0}); }

const std::vector<NamedAccessor>& accessors() {
    static const std::vector<NamedAccessor> all = {
        {"at", [](AnsatzerResultOld& r, const std::vector<size_t>& i) {
             // The circuit holds a single RX, so the first parameter of its first gate is the
             // angle itself.
             return r.at(i).gate_operations(false).at(0).parameters().at(0);
         }, angle},
        {"expval_at", [](AnsatzerResultOld& r, const std::vector<size_t>& i) { return r.expval_at(i); },
         [](size_t k) { return std::cos(angle(k)); }},
        {"indexed expval_hamiltonian", [](AnsatzerResultOld& r, const std::vector<size_t>& i) {
             return r.expval_hamiltonian(Hamiltonian(z0()), i, 1, NoiseModel(), 1, "CPU");
         }, [](size_t k) { return std::cos(angle(k)); }},
        {"indexed expval_pauli_operator", [](AnsatzerResultOld& r, const std::vector<size_t>& i) {
             return r.expval_pauli_operator(z0(), i, 1, NoiseModel(), 1, "CPU");
         }, [](size_t k) { return std::cos(angle(k)); }},
    };
    return all;
}

} // namespace

TEST(CircuitBatchResult, EveryMultiIndexAccessorPlacesAlike) {
    for (const NamedAccessor& a : accessors()) {
        AnsatzerResultOld r = batch_2x3();
        r.expval_pauli_operator(z0(), 1, NoiseModel(), 1, "CPU");  // fills what expval_at reads
        // A copy, not a reference, so the comparison at the end is against the values as they were
        // before the reads.
        const std::vector<double> stored = r.expectations();
        for (const IndexCase& c : index_cases) {
            SCOPED_TRACE(std::string(a.name) + ": " + c.what);
            switch (c.outcome) {
            case Outcome::position:
                EXPECT_NEAR(a.read(r, c.idx), a.expected(c.position), 1e-12);
                break;
            case Outcome::range_error:
                // The size in the text tells the lookups apart: 6 is the circuit or value list, 2
                // the strides. {1, 2, 0} fails on stride 2 of 2, while {3, 0, 0} has already
                // reached 9 after its first entry and so belongs to the other failure.
                EXPECT_EQ(exact_error_text<std::out_of_range>([&] { a.read(r, c.idx); }), c.text);
                break;
            case Outcome::past_total:
                EXPECT_THROW(a.read(r, c.idx), IndexOutOfBoundsException);
                break;
            }
        }
        EXPECT_EQ(r.expectations(), stored);  // no accessor, failing or not, touches the stored values
    }
}

TEST(CircuitBatchResult, NothingStoredOrNothingHeld) {
    // Before a list-form call expval_at finds no value at any position.
    AnsatzerResultOld r = batch_2x3();
    // Index {1} is placed at 3, inside the total of 6, so the error comes from the empty value
    // list: entry 3 of size 0.
    EXPECT_EQ(exact_error_text<std::out_of_range>([&] { r.expval_at({1}); }), range_text(3, 0));
    EXPECT_EQ(exact_error_text<std::out_of_range>([&] { r.expval_at({}); }), range_text(0, 0));

    // A default-constructed result has no strides and no circuits: the empty
    // index passes placement and finds no circuit, any entry finds no stride.
    AnsatzerResultOld empty;
    for (const NamedAccessor& a : accessors()) {
        SCOPED_TRACE(a.name);
        // Both calls give the same text, since the strides and the lists behind them are all of
        // size 0.
        EXPECT_EQ(exact_error_text<std::out_of_range>([&] { a.read(empty, {}); }), range_text(0, 0));
        EXPECT_EQ(exact_error_text<std::out_of_range>([&] { a.read(empty, {0}); }), range_text(0, 0));
    }
}
