#pragma once
// The composite entries of the gate-constructor table as data: each entry is
// a list of element reads and a list of steps, every step a call of another
// entry of the table by name. The decompositions are written in the text
// form of CompositeGates.cpp and read once.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace VantrelCompiler::composite {

// One angle of a step: a small expression over the given parameters, kept as
// a tree and evaluated in double precision in the order written.
struct AngleNode {
    enum Kind { Const, Param, Neg, Add, Sub, Mul, Div } kind;
    double value = 0.0; // Const
    size_t index = 0;   // Param
    int lhs = -1, rhs = -1;
};

struct Step {
    std::string entry;
    bool all_qubits = false;        // [all]: the given qubit list as it is
    std::vector<size_t> qubits;     // [i, j, ...]: the given list's elements i, j, ...
    bool given_params = false;      // (given): the given parameter list as it is
    std::vector<int> angles;        // (a, b, ...): roots into `nodes`
};

struct Read {
    bool qubit = true; // q<i> or p<i>
    size_t index = 0;
};

struct Entry {
    std::vector<std::string> names;
    std::vector<Read> reads;
    std::vector<Step> steps;
    std::vector<AngleNode> nodes;
};

// Every composite entry but "SDG", which builds its gate itself.
const std::vector<Entry>& entries();

using CallEntry =
    std::function<void(const std::string&, const std::vector<size_t>&, const std::vector<double>&)>;

// Runs an entry: the reads, each range-checked, then the steps in order.
void run(const Entry& entry, const std::vector<size_t>& qubits, const std::vector<double>& params,
         const CallEntry& call);

} // namespace VantrelCompiler::composite
