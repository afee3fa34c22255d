/*
 * Builds a program of 6 to 15 random nodes. build picks each node's kind and calls gate, circuit,
 * qif or qwhile; the last two fill their branches through body, which may call them again, and
 * depth arguments bound that recursion. Every choice draws from the one generator, so a seed
 * repeats its program, and adding or reordering a draw changes all that follows.
 */
#pragma once
// Random programs for round-trip tests: gates of every kind whose written name
// is a TarvikIR keyword (some daggered), nested daggered and controlled
// circuits, measurements, and QIF and QWHILE programs.
#include <algorithm>
#include <memory>
#include <random>

#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace compiler_test {

using namespace Vantrel3;


// Must agree with the qubit list written out in distinct; likewise kCbits with the bit list in
// qif.
constexpr size_t kQubits = 4;
constexpr size_t kCbits = 3;

struct GateKind {
    const char* name;
    size_t qubits;
    size_t params;
};

// Every gate whose written name is a TarvikIR keyword.
const GateKind kGateKinds[] = {
    {"H", 1, 0},     {"X", 1, 0},     {"Y", 1, 0},       {"Z", 1, 0},    {"X1", 1, 0},   {"Y1", 1, 0},
    {"Z1", 1, 0},    {"S", 1, 0},     {"T", 1, 0},       {"I", 1, 0},    {"ECHO", 1, 0}, {"P", 1, 1},
    {"RX", 1, 1},    {"RY", 1, 1},    {"RZ", 1, 1},      {"U1", 1, 1},   {"IDLE", 1, 1}, {"U2", 1, 2},
    {"RPHI", 1, 2},  {"U3", 1, 3},    {"U4", 1, 4},      {"CNOT", 2, 0}, {"CZ", 2, 0},   {"ISWAP", 2, 0},
    {"SQISWAP", 2, 0}, {"SWAP", 2, 0}, {"CP", 2, 1},     {"RXX", 2, 1},  {"RYY", 2, 1},  {"RZZ", 2, 1},
    {"RZX", 2, 1},   {"CU", 2, 4},    {"CRX", 2, 1},     {"CRY", 2, 1},  {"CRZ", 2, 1},  {"TOFFOLI", 3, 0},
};

class RandomProgram {
public:
    explicit RandomProgram(uint32_t seed) : rng_(seed) {}

    QProg build() {
        QProg prog;
        const size_t count = 6 + pick(10);
        for (size_t i = 0; i < count; ++i) {
            // Out of twenty: 11 gates, 3 circuits, 2 measurements, 2 QIF and 2 QWHILE nodes.
            const size_t what = pick(20);
            if (what < 11) prog << gate();
            else if (what < 14) prog << circuit(0);
            else if (what < 16) prog << QMeasure(pick(kQubits), pick(kCbits));
            else if (what < 18) prog << QProg::from_qprog_qifnode(std::make_shared<QIFNode>(qif(0)));
            else prog << QProg::from_qprog_qwhilenode(std::make_shared<QWhileNode>(qwhile(0)));
        }
        return prog;
    }

private:
    // n must be at least 1, since n - 1 would wrap around for 0.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    double angle() { return std::uniform_real_distribution<double>(-3.0, 3.0)(rng_); }

    // n may be at most 4: a larger resize would append zeros and so repeat qubit 0. The gate table
    // asks for 3 at most.
    std::vector<size_t> distinct(size_t n) {
        std::vector<size_t> all = {0, 1, 2, 3};
        std::shuffle(all.begin(), all.end(), rng_);
        all.resize(n);
        return all;
    }

    QGate gate() {
        const GateKind& kind = kGateKinds[pick(std::size(kGateKinds))];
        std::vector<double> params;
        for (size_t i = 0; i < kind.params; ++i) params.push_back(angle());
        QGate g = create_gate(kind.name, distinct(kind.qubits), params);
        if (pick(5) == 0) g.dagger_in_place();
        return g;
    }

    QCircuit circuit(int depth) {
        QCircuit c;
        const size_t count = 1 + pick(3);
        for (size_t i = 0; i < count; ++i) {
            // Starting from depth 0, circuits nest at most two levels below the outer one; body
            // starts at 1 and gets one level.
            if (depth < 2 && pick(4) == 0)
                c << circuit(depth + 1);
            else
                c << gate();
        }
        if (pick(2) == 0) c.dagger_in_place();
        // A control qubit must not also be used inside the circuit, so the first unused one is
        // taken. If the circuit touches all four, no control is added.
        if (pick(3) == 0) {
            const auto used = c.qubits();
            for (size_t q = 0; q < kQubits; ++q)
                if (std::find(used.begin(), used.end(), q) == used.end()) {
                    c.control_in_place({q});
                    break;
                }
        }
        return c;
    }

    // The result can be empty. At depth 1 the rolls 8 and 9 add nothing, which stops QIF and
    // QWHILE from nesting further.
    std::vector<QProgNodeVariant> body(int depth) {
        std::vector<QProgNodeVariant> nodes;
        const size_t count = pick(4);
        for (size_t i = 0; i < count; ++i) {
            const size_t what = pick(10);
            if (what < 6) nodes.emplace_back(gate());
            else if (what < 7) nodes.emplace_back(QMeasure(pick(kQubits), pick(kCbits)));
            else if (what < 8) nodes.emplace_back(circuit(1));
            else if (depth < 1 && what < 9) nodes.emplace_back(std::make_shared<QIFNode>(qif(depth + 1)));
            else if (depth < 1) nodes.emplace_back(std::make_shared<QWhileNode>(qwhile(depth + 1)));
        }
        return nodes;
    }

    QIFNode qif(int depth) {
        // Branch conditions must differ: one bit each, in a shuffled order.
        std::vector<size_t> bits = {0, 1, 2};
        std::shuffle(bits.begin(), bits.end(), rng_);
        QIFNode node;
        node.kind = 1;
        node.cbits = {bits[0]};
        node.body = body(depth);
        // At most two, so bits[1 + i] reaches index 2, the last of the three.
        const size_t elseifs = pick(3);
        for (size_t i = 0; i < elseifs; ++i) {
            QIFNode branch;
            branch.kind = 3;
            branch.cbits = {bits[1 + i]};
            branch.body = body(depth);
            node.else_branches.push_back(branch);
        }
        // The branch without a condition has no cbits and is added after the conditional ones.
        if (pick(2) == 0) {
            QIFNode otherwise;
            otherwise.kind = 2;
            otherwise.body = body(depth);
            node.else_branches.push_back(otherwise);
        }
        return node;
    }

    QWhileNode qwhile(int depth) {
        QWhileNode node;
        node.cbits = {pick(kCbits)};
        // The second bit may equal the first; unlike QIF branches, the bits of one condition may
        // repeat.
        if (pick(2) == 0) node.cbits.push_back(pick(kCbits));
        node.body = body(depth);
        return node;
    }

    std::mt19937 rng_;
};

} // namespace compiler_test
