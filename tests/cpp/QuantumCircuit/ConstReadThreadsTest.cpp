// Const queries of one program or circuit from several threads at once: the
// lazily filled caches must not be corrupted (the sanitizer build shows it).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Visualization/DrawQProg.h"

using namespace Vantrel3;

namespace {

// Eight threads with t % 4 selecting the query give each selected query two threads, so two of
// them can ask for the same uncached answer at once.
constexpr int kThreads = 8;

// Nests circuits in a circuit and a program in a program, so a query has to walk below the top
// level. Two calls build equal programs that can be compared.
QProg make_program() {
    QCircuit inner;
    inner << H(3) << CNOT(3, 4);
    QCircuit outer;
    outer << H(0) << inner << CNOT(0, 2);
    QProg sub;
    sub << X(5) << QMeasure(5, 2);
    QProg prog;
    prog << outer << sub << RY(1, 0.4) << QMeasure(0, 0) << QMeasure(1, 1);
    // Many operations and bits, so filling the caches takes long enough to overlap.
    for (size_t c = 3; c < 150; ++c) prog << CNOT(c % 6, (c + 1) % 6) << QMeasure(c % 6, c);
    return prog;
}

template <class Body> void on_threads(Body body) {
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop goes on changing it. Capturing body by
    // reference works because the joins below finish before it goes out of scope.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { body(t); });
    for (auto& th : threads) th.join();
}

} // namespace

TEST(ConstReadThreads, ProgramQueriesCopiesDrawingAndRuns) {
    // Reference answers from a program of its own.
    const QProg reference = make_program();
    const auto qubits = reference.qubits();
    const auto cbits = reference.cbits();
    const size_t qubits_num = reference.qubits_num();
    std::ostringstream drawn;
    drawn << reference;

    for (int round = 0; round < 4; ++round) {
        // A new program each round is what keeps the test meaningful: after the first queries the
        // caches are filled and later calls would merely read them.
        const QProg prog = make_program();  // caches still empty
        // Each thread appends to its own string, so no lock is needed, and the expectations run on
        // the main thread after the join.
        std::vector<std::string> failures(kThreads);
        on_threads([&](int t) {
            std::string& f = failures[t];
            if (t % 4 == 0 && prog.qubits() != qubits) f += "qubits ";
            if (t % 4 == 1 && prog.cbits() != cbits) f += "cbits ";
            if (t % 4 == 2 && prog.qubits_num() != qubits_num) f += "qubits_num ";
            // Copies the program while other threads may still be filling its caches.
            const QProg copy(prog);
            if (copy.qubits() != qubits) f += "copy ";
            std::ostringstream out;
            out << prog;
            if (out.str() != drawn.str()) f += "drawing ";
            if (t == 0) {
                CPUQVM<double> machine;
                machine.run(prog, 4, NoiseModel());
                if (machine.result().counts.empty()) f += "run ";
            }
        });
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    }
}

TEST(ConstReadThreads, CircuitQueriesAndCopies) {
    QCircuit inner;
    inner << H(3) << CNOT(3, 4);
    for (int round = 0; round < 8; ++round) {
        QCircuit c;
        c << H(0) << inner << CNOT(0, 2);
        for (size_t q = 5; q < 300; ++q) c << CZ(q - 3, q);
        const QCircuit& circuit = c;
        std::vector<std::vector<size_t>> seen(kThreads);
        on_threads([&](int t) {
            const QCircuit copy = circuit;
            // Odd threads query their own copy and even threads the shared circuit, so copying
            // overlaps with first-time queries.
            seen[t] = (t % 2 ? copy : circuit).qubits();
            circuit.target_qubits();
        });
        // Qubits are expected in order of first use: 0 from H, then 3 and 4 from the nested
        // circuit, then 2 from CNOT. Each CZ(q - 3, q) adds just q, since q - 3 is already listed:
        // 2 for q = 5, 3 for q = 6.
        std::vector<size_t> expected{0, 3, 4, 2};
        for (size_t q = 5; q < 300; ++q) expected.push_back(q);
        for (const auto& s : seen) EXPECT_EQ(s, expected);
    }
}
