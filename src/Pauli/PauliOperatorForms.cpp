// Text, dictionary and tuple forms of Pauli operators, the dictionary reader,
// and the grouping of terms into commuting sets.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Pauli/PauliOperator.h"

namespace Vantrel3 {

using HamiltonianPauli::PauliTerm;

namespace {
// Signed zeros compare equal to 0.0, so -0.0 counts as zero here, while a NaN part makes the
// coefficient count as nonzero.
bool is_nonzero(std::complex<double> const& c) { return !(c.real() == 0.0 && c.imag() == 0.0); }

std::string fixed18(double v) {
    // The longest finite double needs a sign, 309 digits, the point and 18 decimals, 329
    // characters in all, so 512 bytes hold it without truncation.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.18f", v);
    return buf;
}
} // namespace

std::string PauliOperator::to_string_with_I(bool reverse) const {
    std::string s = "{ qbit_totql = " + std::to_string(m_max_qbit_idx + 1) + ", paulis = [ ";
    for (auto const& kv : m_terms)
        if (is_nonzero(kv.second.coef())) {
            s += "'";
            s += kv.second.paulis_str("", true, reverse);
            s += "', ";
        }
    // The second pass walks the same container with the same nonzero test, so the k-th coefficient
    // belongs to the k-th Pauli string. Changing the filter in one loop alone would break that
    // pairing.
    s += "], coefs = [ ";
    for (auto const& kv : m_terms)
        if (is_nonzero(kv.second.coef())) s += kv.second.coef_str("") + ", ";
    s += "] }";
    return s;
}

std::string PauliOperator::to_string_without_I(bool reverse) const {
    std::string s = "{ qbit_total = " + std::to_string(m_max_qbit_idx + 1) + ", pauli_with_coef_s = { ";
    // Terms with a zero coefficient are dropped from this text, whereas data_dict_str and the
    // tuple lists keep them.
    for (auto const& kv : m_terms)
        if (is_nonzero(kv.second.coef())) {
            s += "'";
            s += kv.second.paulis_str("", false, reverse);
            s += "':";
            s += kv.second.coef_str("");
            s += ", ";
        }
    s += "} }";
    return s;
}

// Writes entries without surrounding braces, in the form DictReader accepts, e.g. "X0
// Z1":0.500000000000000000+0.000000000000000000j. With complex_coef false the imaginary part is
// lost.
std::string PauliOperator::data_dict_str(bool complex_coef, bool double_quote) const {
    const char quote = double_quote ? '"' : '\'';
    std::string s;
    size_t n = 0;
    for (auto const& kv : m_terms) {
        // Counts entries so that the comma is written between them and not after the last.
        ++n;
        auto const [text, coef] = kv.second.data_2tuple_complex_coeff();
        s += quote;
        s += text;
        s += quote;
        s += ":";
        s += fixed18(coef.real());
        if (complex_coef) {
            // A negative imaginary part brings its own minus sign. Negative zero passes this test
            // and still prints a minus, giving "+-0.000...j", which is why the reader accepts
            // "+-".
            if (coef.imag() >= 0.0) s += "+";
            s += fixed18(coef.imag());
            s += "j";
        }
        if (n != m_terms.size()) s += ",";
    }
    return s;
}

std::unordered_map<std::string, std::complex<double>> PauliOperator::data_dict_complex_coeff() const {
    std::unordered_map<std::string, std::complex<double>> out;
    for (auto const& kv : m_terms) {
        auto const [text, coef] = kv.second.data_2tuple_complex_coeff();
        out[text] = coef;
    }
    return out;
}

std::unordered_map<std::string, double> PauliOperator::data_dict_float_coeff() const {
    std::unordered_map<std::string, double> out;
    for (auto const& kv : m_terms) {
        auto const [text, coef] = kv.second.data_2tuple_float_coeff();
        out[text] = coef;
    }
    return out;
}

std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>>
PauliOperator::data_3tuple_list_complex_coeff() const {
    std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>> out;
    for (auto const& kv : m_terms) out.push_back(kv.second.data_3tuple_complex_coeff());
    return out;
}

std::vector<std::tuple<std::string, std::vector<size_t>, double>> PauliOperator::data_3tuple_list_float_coeff() const {
    std::vector<std::tuple<std::string, std::vector<size_t>, double>> out;
    for (auto const& kv : m_terms) out.push_back(kv.second.data_3tuple_float_coeff());
    return out;
}

// Expands each term to a full letter map over the operator's range, not the term's own, so the
// maps all have the same keys 0 .. m_max_qbit_idx.
std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> PauliOperator::vantrel2_QHamiltonian() const {
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> out;
    out.reserve(m_terms.size());
    for (auto const& kv : m_terms) {
        std::map<size_t, char> letters;
        auto const& present = kv.second.pauli_map();
        for (size_t q = 0; q <= m_max_qbit_idx; ++q) {
            auto it = present.find(q);
            // Keys arrive in ascending order, so the end hint makes each insertion constant time.
            // Qubits missing from the sparse map are written as 'I'.
            letters.emplace_hint(letters.end(), q, it == present.end() ? 'I' : it->second.to_string()[0]);
        }
        out.emplace_back(std::move(letters), kv.second.coef());
    }
    return out;
}

// ---------------------------------------------------------------- dictionary reader

namespace {

// Single forward pass over the text. m_pos is the next unread character, and each reading helper
// leaves it just past what it consumed. An entry is a quoted key, ':', and a number; entries are
// separated by commas, and an enclosing brace is rejected because an entry has to start with a
// quote.
class DictReader {
public:
    explicit DictReader(std::string const& text) : m_text(text) {}

    PauliOperator read() {
        PauliOperator op;
        skip_space();
        // Empty or all-blank text gives an operator with no terms pushed, not an error.
        if (at_end()) return op;
        for (;;) {
            const char quote = m_text[m_pos];
            if (quote != '\'' && quote != '"') fail("expected a quoted key");
            // The key runs to the next quote of the same kind; there are no escape sequences.
            const size_t close = m_text.find(quote, m_pos + 1);
            if (close == std::string::npos) fail("the key has no closing quote");
            const std::string key = m_text.substr(m_pos + 1, close - m_pos - 1);
            m_pos = close + 1;
            skip_space();
            if (at_end() || m_text[m_pos] != ':') fail("expected ':' after the key");
            ++m_pos;
            skip_space();
            if (at_end()) fail("the value is missing");
            const std::complex<double> coef = read_value();
            // The key is parsed by the PauliTerm text constructor, so a bad letter or index throws
            // that class's message without a position. An empty key gives an identity term
            // carrying the coefficient.
            op.push_back(PauliTerm(key, coef));
            skip_space();
            if (at_end()) return op;
            if (m_text[m_pos] != ',') fail("expected ',' between entries");
            ++m_pos;
            skip_space();
            if (at_end()) return op;  // a trailing comma
        }
    }

private:
    bool at_end() const { return m_pos >= m_text.size(); }

    void skip_space() {
        while (!at_end() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }

    [[noreturn]] void fail(std::string const& what) const {
        throw std::runtime_error("PauliOperator::from_dict_str: malformed dictionary text at position " +
                                 std::to_string(m_pos) + ": " + what);
    }

    // An embedded NUL ends the number because strtod stops there as well. read() then rejects the
    // text, since NUL is neither blank nor a comma.
    bool is_value_end() const {
        return at_end() || m_text[m_pos] == ',' || m_text[m_pos] == '\0' ||
               std::isspace(static_cast<unsigned char>(m_text[m_pos]));
    }

    // One number as strtod reads it (the text holds no NUL before its end).
    double read_number() {
        const char* begin = m_text.c_str() + m_pos;
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE
        // would otherwise be taken for this call's result.
        errno = 0;
        const double v = std::strtod(begin, &end);
        if (end == begin) fail("the value is not a number");
        // Underflow can also report ERANGE, but its result is finite and is kept; overflow to
        // infinity is refused.
        if (errno == ERANGE && std::isinf(v)) fail("the value is out of the range of double");
        m_pos += static_cast<size_t>(end - begin);
        return v;
    }

    // "re", "re+imj", "re-imj", "re+-imj" (as written) or "imj".
    std::complex<double> read_value() {
        // The first number's role is known only after looking at what follows it. For "0.5-2j"
        // strtod stops at '-', the second call reads -2, and the result is {0.5, -2}; for "2j" the
        // first number itself becomes the imaginary part.
        const double first = read_number();
        if (is_value_end()) return {first, 0.0};
        if (m_text[m_pos] == 'j') {
            ++m_pos;
            if (!is_value_end()) fail("unexpected character after the imaginary part");
            return {0.0, first};
        }
        // One '+' is skipped here and strtod takes any further sign, so "1+-2j" reads as {1, -2}.
        // A '-' is left in place for strtod to consume.
        if (m_text[m_pos] == '+') ++m_pos;
        if (at_end()) fail("the imaginary part is missing");
        const double second = read_number();
        if (at_end() || m_text[m_pos] != 'j') fail("expected 'j' after the imaginary part");
        ++m_pos;
        if (!is_value_end()) fail("unexpected character after the value");
        return {first, second};
    }

    // Held by reference, so the text must outlive the reader; from_dict_str uses the reader within
    // a single expression.
    std::string const& m_text;
    size_t m_pos = 0;
};

} // namespace

PauliOperator PauliOperator::from_dict_str(std::string const& text) { return DictReader(text).read(); }

// ---------------------------------------------------------------- grouping

std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& strings, bool qubit_wise) {
    // Builds one edge (i, j) with i < j for each pair that may not share a group. Position k must
    // mean the same qubit in all strings, because letters are compared by position.
    std::vector<std::pair<int, int>> edges;
    const size_t count = strings.size();
    if (count == 0) return edges;
    // The first string fixes the compared length: a shorter string throws, and letters past n in a
    // longer one are ignored.
    const size_t n = strings[0].size();
    // Rounds up to whole words, so 64 letters take one word and 65 take two.
    const size_t words = (n + 63) / 64;
    // Per string: the X part and the Z part of every letter, packed 64 per word.
    std::vector<uint64_t> xs(count * words, 0), zs(count * words, 0);
    for (size_t s = 0; s < count; ++s) {
        if (strings[s].size() < n)
            throw std::runtime_error("noncommutation_graph: string " + std::to_string(s) + " has " +
                                     std::to_string(strings[s].size()) + " letters, fewer than the first string's " +
                                     std::to_string(n));
        for (size_t k = 0; k < n; ++k) {
            const char c = strings[s][k];
            const uint64_t bit = uint64_t{1} << (k % 64);
            // X sets the x bit, Z the z bit, and Y both. Other characters set neither and so act
            // as identities.
            if (c == 'X' || c == 'Y') xs[s * words + k / 64] |= bit;
            if (c == 'Z' || c == 'Y') zs[s * words + k / 64] |= bit;
        }
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            bool any = false;
            unsigned parity = 0;
            for (size_t w = 0; w < words; ++w) {
                // Two letters anticommute exactly when their symplectic product is 1.
                const uint64_t anti = (xs[i * words + w] & zs[j * words + w]) ^ (zs[i * words + w] & xs[j * words + w]);
                any = any || anti != 0;
                parity ^= static_cast<unsigned>(std::popcount(anti)) & 1u;
            }
            // Qubit-wise commutation fails at a single anticommuting position; full commutation
            // fails when their number is odd. "XX" and "ZZ" anticommute at two positions, so they
            // get an edge in qubit-wise mode and none otherwise.
            if (qubit_wise ? any : parity != 0) edges.emplace_back(static_cast<int>(i), static_cast<int>(j));
        }
    }
    return edges;
}

std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& nodes) {
    const size_t n = nodes.size();
    // Vertices index the adjacency vector directly, so each must lie in 0 .. n-1 before it is
    // used.
    auto check = [n](int v, char const* where) {
        if (v < 0 || static_cast<size_t>(v) >= n)
            throw std::runtime_error(std::string("graph_greedy_color: vertex ") + std::to_string(v) + " in the " +
                                     where + " is not below the node count " + std::to_string(n));
    };
    for (int v : nodes) check(v, "node list");
    std::vector<std::vector<int>> adjacency(n);
    for (auto const& [u, v] : edges) {
        check(u, "edge list");
        check(v, "edge list");
        adjacency[u].push_back(v);
        adjacency[v].push_back(u);
    }
    std::vector<int> order(nodes);
    // Vertices with more edges are coloured first, a common greedy heuristic for fewer colours.
    // The tie-break on the number makes the result deterministic.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (adjacency[a].size() != adjacency[b].size()) return adjacency[a].size() > adjacency[b].size();
        return a < b;
    });
    std::map<int, int> colours;
    std::vector<char> taken;
    for (int v : order) {
        // With d neighbours at most d colours are blocked, so d + 1 slots contain a free one and
        // the search below ends inside the vector. Neighbour colours beyond the slots cannot
        // affect the choice and are skipped.
        taken.assign(adjacency[v].size() + 1, 0);
        for (int u : adjacency[v]) {
            auto it = colours.find(u);
            if (it != colours.end() && static_cast<size_t>(it->second) < taken.size()) taken[it->second] = 1;
        }
        int c = 0;
        while (taken[c]) ++c;
        colours[v] = c;
    }
    return colours;
}

// Splits the terms into operators whose members commute pairwise: noncommuting terms are joined by
// an edge, and joined vertices get different colours. For XX, ZZ, ZI without qubit_wise the one
// edge is (0, 2), giving {XX, ZZ} and {ZI}; with qubit_wise the edges are (0, 1) and (0, 2),
// giving {XX} and {ZZ, ZI}.
std::vector<PauliOperator> PauliOperator::group_commuting(bool qubit_wise) const {
    std::vector<PauliOperator> out;
    if (m_terms.empty()) return out;
    std::vector<std::string> strings;
    std::vector<std::complex<double>> coefs;
    for (auto const& kv : m_terms) {
        // Identities are written out so that positions line up between strings. Each length comes
        // from the term's own max index, so the terms need equal max indices for the comparison to
        // hold.
        strings.push_back(kv.second.paulis_str("", true, true));
        coefs.push_back(kv.second.coef());
    }
    auto edges = noncommutation_graph(strings, qubit_wise);
    std::vector<int> nodes(strings.size());
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i] = static_cast<int>(i);
    const auto colours = graph_greedy_color(edges, nodes);
    // Groups in ascending colour order, members in ascending term order.
    std::map<int, std::vector<int>> groups;
    for (auto const& [vertex, colour] : colours) groups[colour].push_back(vertex);
    out.reserve(groups.size());
    for (auto const& [colour, members] : groups) {
        std::vector<std::string> s;
        std::vector<std::complex<double>> c;
        for (int m : members) {
            s.push_back(strings[m]);
            c.push_back(coefs[m]);
        }
        out.emplace_back(s, c, true);
    }
    return out;
}

} // namespace Vantrel3
