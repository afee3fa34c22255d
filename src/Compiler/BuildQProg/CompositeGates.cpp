// The composite gate entries, written as data.
//
// An entry is  names | reads | steps.  Reads (q<i>, p<i>) are range-checked
// element reads made before the first step, in the order written. A step is
//   ENTRY [all] (given)     the given qubit and parameter lists as they are
//   ENTRY [1, 0] ()         a new qubit list of the given elements 1 and 0,
//                           and an empty parameter list
//   ENTRY [2] (pi/4, p1-pi/2)  new parameters from the given ones (p<i>),
//                           pi (the double nearest to it) and numbers
// Angles are evaluated in double precision in the order written: (-p0)*0.5
// is a change of sign, then a multiplication by 0.5; 0-p1 subtracts from +0.0.
#include "Compiler/BuildQProg/CompositeGates.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace VantrelCompiler::composite {

namespace {

// One table row before parsing: three string literals that read_entry turns into an Entry. The
// literals last as long as the program, so plain pointers are enough.
struct Text {
    // Separated by white space; the first name also labels the entry in error messages.
    const char* names;
    // May be empty, and then no element is checked before the first step.
    const char* reads;
    // Separated by ';', with at least one step required. A ';' after the last step is accepted,
    // which lets the C3SQRTX macro end each of its pieces with "; ".
    const char* steps;
};

// B(c, a) of C3SQRTX: "H [3] (); CP [c, 3] (a); H [3] ()".
#define VANTREL3_C3SQRTX_B(c, a) "H [3] (); CP [" #c ", 3] (" a "); H [3] (); "

// A step may name another composite entry, as C4X does with C3X, because names are resolved by the
// callback given to run() and not here. "(given)" hands the caller's parameters even to steps
// whose gate takes none, while "()" hands over an empty list. As a worked row, CU3 with p0=1,
// p1=2, p2=4 yields P(3) on qubit 0, P(1) on qubit 1, then U3(-0.5, 0, -3) and U3(0.5, 2, 0) on
// qubit 1, each U3 after a CNOT.
const Text kEntries[] = {
    // One-qubit sequences and a fixed phase: every step passes the given qubit list on.
    {"SX sx", "", "SDG [all] (given); H [all] (given); SDG [all] (given)"},
    {"SXDG SXdg sxdg", "", "S [all] (given); H [all] (given); S [all] (given)"},
    {"V v", "", "SDG [all] (given); H [all] (given)"},
    {"W w", "", "H [all] (given); S [all] (given)"},
    {"TDG", "", "P [all] (-pi/4)"},
    // Two qubits.
    {"DCX dcx", "q0 q1", "CNOT [0, 1] (given); CNOT [1, 0] (given)"},
    {"CY", "q0 q1", "SDG [1] (given); CNOT [0, 1] (given); S [1] (given)"},
    {"CSX csx", "q0 q1", "H [1] (given); CP [0, 1] (pi/2); H [1] (given)"},
    {"CS cs", "q1", "H [1] (given); CP [all] (pi/2); H [1] (given)"},
    {"CSDG csdg CSdg", "q1", "H [1] (given); CP [all] (-pi/2); H [1] (given)"},
    // ECR reads q0 in its second step, after the first.
    {"ECR ecr", "", "RZX [all] (pi/4); X [0] (given); RZX [all] (-pi/4)"},
    {"CH ch", "q0 q1",
     "H [1] (given); SDG [1] (given); CNOT [0, 1] (given); H [1] (given); T [1] (given); CNOT [0, 1] (given); "
     "T [1] (given); H [1] (given); S [1] (given); X [1] (given); S [0] (given)"},
    // Three qubits.
    {"CCZ ccz", "q2", "H [2] (given); TOFFOLI [all] (given); H [2] (given)"},
    {"CSWAP cswap", "q0 q1 q2", "CNOT [2, 1] (given); TOFFOLI [0, 1, 2] (given); CNOT [2, 1] (given)"},
    {"RCCX", "q0 q1 q2",
     "U2 [2] (0, pi); P [2] (pi/4); CNOT [1, 2] (); P [2] (-pi/4); CNOT [0, 2] (); P [2] (pi/4); "
     "CNOT [1, 2] (); P [2] (-pi/4); U2 [2] (0, pi)"},
    // Four and five qubits.
    {"C3X", "q0 q1 q2 q3",
     "H [3] (); P [0] (pi/8); P [1] (pi/8); P [2] (pi/8); P [3] (pi/8); "
     "CNOT [0, 1] (); P [1] (-pi/8); CNOT [0, 1] (); "
     "CNOT [1, 2] (); P [2] (-pi/8); CNOT [0, 2] (); P [2] (pi/8); CNOT [1, 2] (); P [2] (-pi/8); CNOT [0, 2] (); "
     "CNOT [2, 3] (); P [3] (-pi/8); CNOT [1, 3] (); P [3] (pi/8); CNOT [2, 3] (); P [3] (-pi/8); "
     "CNOT [0, 3] (); P [3] (pi/8); CNOT [2, 3] (); P [3] (-pi/8); CNOT [1, 3] (); P [3] (pi/8); "
     "CNOT [2, 3] (); P [3] (-pi/8); CNOT [0, 3] (); "
     "H [3] ()"},
    {"C3SQRTX", "q0 q1 q2 q3",
     VANTREL3_C3SQRTX_B(0, "pi/8") "CNOT [0, 1] (); " VANTREL3_C3SQRTX_B(1, "-pi/8") "CNOT [0, 1] (); "
     VANTREL3_C3SQRTX_B(1, "pi/8") "CNOT [1, 2] (); " VANTREL3_C3SQRTX_B(2, "-pi/8") "CNOT [0, 2] (); "
     VANTREL3_C3SQRTX_B(2, "pi/8") "CNOT [1, 2] (); " VANTREL3_C3SQRTX_B(2, "-pi/8") "CNOT [0, 2] (); "
     VANTREL3_C3SQRTX_B(2, "pi/8")},
    {"RC3X", "q0 q1 q2 q3",
     "U2 [3] (0, pi); P [3] (pi/4); CNOT [2, 3] (); P [3] (-pi/4); "
     "U2 [3] (0, pi); "
     "CNOT [0, 3] (); P [3] (pi/4); CNOT [1, 3] (); P [3] (-pi/4); CNOT [0, 3] (); P [3] (pi/4); "
     "CNOT [1, 3] (); P [3] (-pi/4); "
     "U2 [3] (0, pi); "
     "P [3] (pi/4); CNOT [2, 3] (); P [3] (-pi/4); "
     "U2 [3] (0, pi)"},
    {"C4X", "q0 q1 q2 q3 q4",
     "H [4] (); CP [3, 4] (pi/2); H [4] (); C3X [0, 1, 2, 3] (); "
     "H [4] (); CP [3, 4] (-pi/2); H [4] (); C3X [0, 1, 2, 3] (); "
     "C3SQRTX [0, 1, 2, 4] ()"},
    // Angle parameters: R and CU3 take theta = p0, phi = p1, lambda = p2; XX+YY and XX-YY theta = p0, beta = p1.
    {"R r", "p0 p1", "U3 [all] (p0, p1-pi/2, pi/2-p1)"},
    {"CU3", "q0 q1 p0 p1 p2",
     "P [0] ((p2+p1)*0.5); P [1] ((p2-p1)*0.5); CNOT [0, 1] (); U3 [1] ((-p0)*0.5, 0, (-(p1+p2))*0.5); "
     "CNOT [0, 1] (); U3 [1] (p0*0.5, p1, 0)"},
    {"XXPlusYY xx_plus_yy", "p0 p1 q0 q1",
     "RZ [1] (p1); RZ [0] (-pi/2); SX [0] (); RZ [0] (pi/2); S [1] (); CNOT [0, 1] (); RY [0] (p0*0.5); "
     "RY [1] (p0*0.5); CNOT [0, 1] (); SDG [1] (); RZ [0] (-pi/2); SXDG [0] (); RZ [0] (pi/2); RZ [1] (0-p1)"},
    {"XXMinusYY xx_minus_yy", "p0 p1 q0 q1",
     "RZ [1] (0-p1); RZ [0] (-pi/2); SX [0] (); RZ [0] (pi/2); S [1] (); CNOT [0, 1] (); RY [0] (p0*0.5); "
     "RY [1] ((-p0)*0.5); CNOT [0, 1] (); SDG [1] (); RZ [0] (-pi/2); SXDG [0] (); RZ [0] (pi/2); RZ [1] (p1)"},
};

#undef VANTREL3_C3SQRTX_B

constexpr double kPi = 3.141592653589793;

// A reader over one entry's text; a mistake in the data is a logic error.
class Reader {
public:
    // Both strings are copied, so the position stays valid whatever the caller does with its own
    // text.
    Reader(const std::string& text, const std::string& where) : s_(text), where_(where) {}

    // The cast matters: std::isspace is undefined for negative char values.
    void skip_space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    // Trailing blanks count as the end, so padding in an entry's text is harmless.
    bool at_end() {
        skip_space();
        return pos_ >= s_.size();
    }
    // Returns '\0' at the end of the text, which matches none of the characters the grammar asks
    // for, so accept() needs no end check of its own.
    char peek() {
        skip_space();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    // Consumes the character only on a match; otherwise just blanks are skipped, so callers can
    // try alternatives one after another.
    bool accept(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    void expect(char c) {
        if (!accept(c)) fail(std::string("'") + c + "' expected");
    }
    // Matches whole words only: "pi" is accepted in "pi/4", since '/' cannot continue a name, but
    // not in "pix". On failure the position has moved past blanks at most.
    bool accept_word(const char* w) {
        skip_space();
        const std::string word(w);
        if (s_.compare(pos_, word.size(), word) != 0) return false;
        const size_t end = pos_ + word.size();
        if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
        pos_ = end;
        return true;
    }
    std::string word() {
        skip_space();
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        if (start == pos_) fail("a name expected");
        return s_.substr(start, pos_ - start);
    }
    // Requires a first digit, so a missing index is an error rather than 0. "12" is built as
    // 0*10+1 = 1, then 1*10+2 = 12.
    size_t index() {
        skip_space();
        if (pos_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_]))) fail("an index expected");
        size_t v = 0;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) v = v * 10 + (s_[pos_++] - '0');
        return v;
    }
    double number() {
        skip_space();
        // strtod needs the terminating zero that c_str() provides. It stops at the first character
        // that cannot belong to the number: at "0.5)" it consumes three characters and leaves the
        // ')' for the caller.
        const char* begin = s_.c_str() + pos_;
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end == begin) fail("a number expected");
        pos_ += static_cast<size_t>(end - begin);
        return v;
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::logic_error("composite gate entry " + where_ + ": " + what + " at " + std::to_string(pos_) +
                               " in \"" + s_ + "\"");
    }

private:
    std::string s_;
    std::string where_;
    size_t pos_ = 0;
};

// expr := term (('+' | '-') term)* ; term := unary (('*' | '/') unary)* ;
// unary := '-' unary | '(' expr ')' | 'pi' | 'p' index | number
class AngleParser {
public:
    // Holds references only, so the reader and the node list must outlive the parser. The node
    // list is shared by all steps of one entry.
    AngleParser(Reader& r, std::vector<AngleNode>& nodes) : r_(r), nodes_(nodes) {}

    // Returns the index of the root node. The loop makes + and - group to the left, and term()
    // takes its * and / first: in "p1-pi/2" the division becomes the right child of the
    // subtraction.
    int expr() {
        int lhs = term();
        for (;;) {
            // A braced list is evaluated from left to right, so the old lhs is stored before
            // term() parses the right side, and only then is lhs replaced by the new node.
            if (r_.accept('+')) lhs = add({AngleNode::Add, 0.0, 0, lhs, term()});
            else if (r_.accept('-')) lhs = add({AngleNode::Sub, 0.0, 0, lhs, term()});
            else return lhs;
        }
    }

private:
    int term() {
        int lhs = unary();
        for (;;) {
            if (r_.accept('*')) lhs = add({AngleNode::Mul, 0.0, 0, lhs, unary()});
            else if (r_.accept('/')) lhs = add({AngleNode::Div, 0.0, 0, lhs, unary()});
            else return lhs;
        }
    }
    // The minus binds tighter than * and /, so "-pi/4" is (-pi)/4, with the sign change done
    // before the division.
    int unary() {
        if (r_.accept('-')) return add({AngleNode::Neg, 0.0, 0, unary(), -1});
        if (r_.accept('(')) {
            const int inner = expr();
            r_.expect(')');
            return inner;
        }
        // Must come before the test for 'p': otherwise "pi" would be taken for a parameter and
        // fail at the 'i', where an index is expected.
        if (r_.accept_word("pi")) return add({AngleNode::Const, kPi, 0, -1, -1});
        if (r_.peek() == 'p') {
            r_.expect('p');
            return add({AngleNode::Param, 0.0, r_.index(), -1, -1});
        }
        return add({AngleNode::Const, r_.number(), 0, -1, -1});
    }
    // Children are added before their parent, so a child's index is smaller than its parent's. For
    // a first angle "pi/4", node 0 is pi, node 1 is 4 and node 2 divides them; 2 is returned.
    // Indices are used rather than pointers because push_back may move the nodes.
    int add(const AngleNode& n) {
        nodes_.push_back(n);
        return static_cast<int>(nodes_.size() - 1);
    }

    Reader& r_;
    std::vector<AngleNode>& nodes_;
};

// Parses names, then reads, then steps, each with its own reader; the first malformed piece throws
// std::logic_error through fail().
Entry read_entry(const Text& text) {
    Entry e;
    {
        // No first name is known yet, so the whole names text serves as the label in errors.
        Reader r(text.names, text.names);
        while (!r.at_end()) e.names.push_back(r.word());
        if (e.names.empty()) r.fail("no name");
    }
    const std::string& where = e.names.front();
    {
        Reader r(text.reads, where);
        while (!r.at_end()) {
            Read read;
            if (r.accept('q')) read.qubit = true;
            else if (r.accept('p')) read.qubit = false;
            else r.fail("q<i> or p<i> expected");
            read.index = r.index();
            e.reads.push_back(read);
        }
    }
    Reader r(text.steps, where);
    // After a ';' the loop goes on only if more text follows, so both "A; B" and "A; B; " give two
    // steps. Text left over without a ';' is caught by the check after the loop.
    do {
        Step step;
        step.entry = r.word();
        r.expect('[');
        if (r.accept_word("all")) {
            step.all_qubits = true;
        } else {
            do step.qubits.push_back(r.index());
            while (r.accept(','));
        }
        r.expect(']');
        r.expect('(');
        if (r.accept_word("given")) {
            step.given_params = true;
        } else if (r.peek() != ')') {
            AngleParser angles(r, e.nodes);
            do step.angles.push_back(angles.expr());
            while (r.accept(','));
        }
        r.expect(')');
        e.steps.push_back(std::move(step));
    } while (r.accept(';') && !r.at_end());
    if (!r.at_end()) r.fail("';' expected");
    return e;
}

// Walks the tree from node i. The recursion ends because children have smaller indices than their
// parent. A parameter index beyond the given list throws std::out_of_range, even if the entry has
// no matching read.
double evaluate(const std::vector<AngleNode>& nodes, int i, const std::vector<double>& params) {
    const AngleNode& n = nodes[static_cast<size_t>(i)];
    switch (n.kind) {
    case AngleNode::Const: return n.value;
    case AngleNode::Param: return params.at(n.index);
    case AngleNode::Neg: return -evaluate(nodes, n.lhs, params);
    case AngleNode::Add: return evaluate(nodes, n.lhs, params) + evaluate(nodes, n.rhs, params);
    case AngleNode::Sub: return evaluate(nodes, n.lhs, params) - evaluate(nodes, n.rhs, params);
    case AngleNode::Mul: return evaluate(nodes, n.lhs, params) * evaluate(nodes, n.rhs, params);
    case AngleNode::Div: return evaluate(nodes, n.lhs, params) / evaluate(nodes, n.rhs, params);
    }
    // Reached only for a kind outside the enumerators.
    return 0.0;
}

} // namespace

// Parsed on the first call and kept until the program ends, so references into the result stay
// valid. If an entry is malformed, the exception leaves the static uninitialised and the next call
// parses again.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = [] {
        std::vector<Entry> v;
        for (const Text& t : kEntries) v.push_back(read_entry(t));
        return v;
    }();
    return all;
}

// Because the reads come first, a list too short for them throws std::out_of_range before the
// callback has run at all. Entries without reads rely on the element access inside their steps or
// on the callback's own checks.
void run(const Entry& entry, const std::vector<size_t>& qubits, const std::vector<double>& params,
         const CallEntry& call) {
    for (const Read& read : entry.reads) {
        if (read.qubit) (void)qubits.at(read.index);
        else (void)params.at(read.index);
    }
    for (const Step& step : entry.steps) {
        std::vector<size_t> q;
        if (!step.all_qubits) {
            q.reserve(step.qubits.size());
            for (size_t i : step.qubits) q.push_back(qubits.at(i));
        }
        std::vector<double> p;
        // All angles of a step are computed before its call, so a missing parameter stops the step
        // as a whole.
        if (!step.given_params) {
            p.reserve(step.angles.size());
            for (int root : step.angles) p.push_back(evaluate(entry.nodes, root, params));
        }
        // With [all] or (given) the callback gets the caller's own list without a copy; otherwise
        // it gets q or p, which live only until this iteration ends, so the callback must not keep
        // references to them.
        call(step.entry, step.all_qubits ? qubits : q, step.given_params ? params : p);
    }
}

} // namespace VantrelCompiler::composite
