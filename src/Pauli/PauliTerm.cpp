/*
 * Builds, multiplies and prints single Pauli terms. A term holds a complex coefficient, a sparse
 * map from qubit to letter, a packed key of the same letters and a largest qubit index.
 * Constructors, products and tensor forms feed letters through push_back, which merges each one
 * into the map, moves the phase into the coefficient and rewrites the key slot, so map and key
 * stay in step. Identities leave no map entry but still widen the index range, and the full-width
 * output fills them in as I. Equality goes through the key, while the text and tuple forms read
 * the map.
 */
#include "Pauli/PauliTerm.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace Vantrel3 {
namespace HamiltonianPauli {

const std::string BasePauli::name[4] = {"I", "X", "Y", "Z"};

// Both tables are indexed by 4 * left + right. Ignoring phase, the product's code is the XOR of
// the two codes: X (1) times Y (2) gives Z (3).
const int BasePauli::m_mul_type_result_table[16] = {
    0, 1, 2, 3,  //
    1, 0, 3, 2,  //
    2, 3, 0, 1,  //
    3, 2, 1, 0,
};

namespace {
constexpr std::complex<double> kOne{1.0, 0.0};
constexpr std::complex<double> kI{0.0, 1.0};
constexpr std::complex<double> kMinusI{0.0, -1.0};
} // namespace

// Row: left factor (the letter the product is called on); column: right factor.
const std::complex<double> BasePauli::m_mul_coef_result_table[16] = {
    kOne, kOne,    kOne,    kOne,     //
    kOne, kOne,    kI,      kMinusI,  //
    kOne, kMinusI, kOne,    kI,       //
    kOne, kI,      kMinusI, kOne,
};

// Accepts exactly one of the four upper-case letters; empty text, lower case or longer text
// throws.
BasePauli::BasePauli(std::string& text) {
    if (text == "I") m_type = I;
    else if (text == "X") m_type = X;
    else if (text == "Y") m_type = Y;
    else if (text == "Z") m_type = Z;
    else
        throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>BasePauli\n" +
                                 "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                                 "\t<Problem>Here,the char is " + text + "\n");
}

// The phase is multiplied into coef, not assigned, so a caller can accumulate it over many
// letters. X times Y reads index 4 * 1 + 2 = 6: letter Z and factor i. Y times X reads index 9: Z
// again, but with -i, so operand order matters.
BasePauli BasePauli::multiply(BasePauli const& other, std::complex<double>& coef) const {
    const int index = 4 * m_type + other.m_type;
    coef *= m_mul_coef_result_table[index];
    return BasePauli(m_mul_type_result_table[index]);
}

// In-place form with this letter as the left factor. The index is computed before m_type is
// overwritten, because both tables need the old letter.
BasePauli& BasePauli::update_by_multiply(BasePauli const& other, std::complex<double>& coef) {
    const int index = 4 * m_type + other.m_type;
    coef *= m_mul_coef_result_table[index];
    m_type = m_mul_type_result_table[index];
    return *this;
}

// The mask keeps the index within the four names.
std::string BasePauli::to_string() const { return name[m_type & 3]; }

char PauliWithQbit::pauli_char() const { return m_pauli.to_string()[0]; }

// ---------------------------------------------------------------- KeyType

void KeyType::insert(size_t pos, int value) {
    // The maximum only grows, even when an identity is inserted, so to_pauli_strs still reports
    // that qubit.
    if (pos > m_max_index) m_max_index = pos;
    // Each word packs 32 qubits at two bits apiece: position 35 lands in word 1 at shift 6.
    const size_t w = pos / 32;
    const unsigned shift = static_cast<unsigned>(2 * (pos % 32));
    // value must be a letter code 0 .. 3; a larger one would spill into the neighbouring qubits'
    // bits.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(value)) << shift;
    if (w < m_word_count) {
        // Clears the two-bit slot before setting it, so a new letter replaces the old one instead
        // of being OR-ed with it.
        m_words[w] = (m_words[w] & ~(uint64_t{3} << shift)) | bits;
    } else if (bits != 0) {
        // Storage grows just for a real letter. An identity past the end needs no word, because
        // missing words already read as identities.
        m_words.resize(w + 1, 0);
        m_words[w] |= bits;
    } else if (m_words.empty()) {
        // An identity inserted into an empty key: the key becomes one zero word.
        m_words.push_back(0);
    }
    // Canonical form: no trailing identity-only words beyond the first.
    while (m_words.size() > 1 && m_words.back() == 0) m_words.pop_back();
    // The cached count must match m_words after growing or trimming, since the next insert uses it
    // to decide whether a slot exists.
    m_word_count = m_words.size();
}

// The largest index is not compared, so X on qubit 0 has the same key whether the term spans one
// qubit or five.
bool KeyType::is_equal_with(KeyType const& other) const {
    // Equal letters are equal keys; trailing zero words carry no letter.
    const auto& a = m_words;
    const auto& b = other.m_words;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return false;
    for (size_t i = common; i < a.size(); ++i)
        if (a[i] != 0) return false;
    for (size_t i = common; i < b.size(); ++i)
        if (b[i] != 0) return false;
    return true;
}

std::vector<std::string> KeyType::to_pauli_strs() {
    // One code per qubit 0 .. max index; qubits beyond the stored words are identities.
    std::vector<std::string> out;
    // The results are digit codes, not letters: X on qubit 0 and Z on qubit 1 are stored as 1 + 3
    // * 4 = 13 and come out as "1", "3".
    out.reserve(m_max_index + 1);
    for (size_t q = 0; q <= m_max_index; ++q) {
        const size_t w = q / 32;
        const uint64_t word = w < m_words.size() ? m_words[w] : 0;
        out.push_back(std::to_string((word >> (2 * (q % 32))) & 3));
    }
    return out;
}

// ---------------------------------------------------------------- PauliTerm

PauliTerm::PauliTerm() { m_key.insert(0, 0); }

// Inserting an identity at qubit 0 gives even a bare coefficient a key with one zero word. The
// other value constructors delegate here or to the default one to start from that state.
PauliTerm::PauliTerm(std::complex<double> coef) : m_coef(coef) { m_key.insert(0, 0); }

PauliTerm::PauliTerm(BasePauli::Type type, size_t qbit, std::complex<double> coef) : PauliTerm(coef) {
    // The delegated constructor has already stored coef, so kOne is passed to avoid applying it
    // twice.
    push_back(qbit, BasePauli(type), kOne);
}

PauliTerm::PauliTerm(std::string const& letter) : PauliTerm() {
    const std::string request = "\t<Request>input must be \"X\" or \"Y\" or \"Z\" or \"I\"\n";
    if (letter.size() != 1)
        throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliTerm\n" + request +
                                 "\t<Problem>Here,the input contains more than a char\n");
    const char ch = letter[0];
    if (ch != 'I' && ch != 'X' && ch != 'Y' && ch != 'Z')
        throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>PauliOperator\n" + request +
                                 "\t<Problem>Here,the input contains the invalid char:" + std::string(1, ch) +
                                 "\n");
    push_back(ch, 0);
}

// Parses space-separated entries of a letter followed by a decimal qubit index, such as "X0 Z1". A
// repeated qubit multiplies from left to right, so "X0 Y0" becomes Z on qubit 0 with the
// coefficient times i. Empty text leaves an identity term.
PauliTerm::PauliTerm(std::string const& text, std::complex<double> coef) : PauliTerm(coef) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string letter(1, text[i]);
        size_t j = i + 1;
        size_t index = 0;
        for (; j < n && text[j] != ' '; ++j) {
            const char d = text[j];
            if (d < '0' || d > '9')
                throw std::runtime_error(
                    std::string("\nError:\n") + "\t<Code Pos>PauliOperator PauliTerm\n" +
                    "\t<Requstment>vantrel2 style construst function request that there must be integer chars as "
                    "pauli's qbit idx in input string.Like \"X0 Z1\" \n" +
                    "\t<Problem>Here,some pauli without their qbit idx.\n");
            const size_t digit = static_cast<size_t>(d - '0');
            // Tested before the multiplication: index <= (max - digit) / 10 guarantees that index
            // * 10 + digit does not wrap around.
            if (index > (std::numeric_limits<size_t>::max() - digit) / 10)
                throw std::runtime_error("PauliTerm: the qubit index in \"" + text + "\" is too large");
            index = index * 10 + digit;
        }
        BasePauli pauli(letter);
        push_back(index, pauli, kOne);
        i = j;
    }
}

namespace {
// Terms walk every qubit 0 .. max index in several places; an index past this
// bound would make those walks (and the key) unboundedly large.
void check_qubit_index(size_t q) {
    if (q > kMaxPauliQubitIndex)
        throw std::runtime_error("PauliTerm: qubit index " + std::to_string(q) + " is beyond the largest supported, " +
                                 std::to_string(kMaxPauliQubitIndex));
}
} // namespace

// Right-multiplies the term by one letter on one qubit, and by coef. The index check comes first,
// so a refused qubit leaves the term unchanged.
PauliTerm& PauliTerm::push_back(size_t qbit, BasePauli const& pauli, std::complex<double> coef) {
    check_qubit_index(qbit);
    // Raised even for an identity, and not lowered when letters cancel; this is how trailing
    // identities keep their place in the range.
    if (qbit > m_max_qbit_idx) m_max_qbit_idx = qbit;
    auto it = m_paulis.find(qbit);
    if (it == m_paulis.end()) {
        it = m_paulis.emplace(qbit, pauli).first;
    } else {
        // The letter already present is the left factor, and the phase of the product goes
        // straight into m_coef.
        it->second.update_by_multiply(pauli, m_coef);
    }
    m_coef *= coef;
    // The map must hold no identities, because qubits_XYZ and the sparse text forms treat each
    // entry as a real letter. X times X therefore erases the entry and zeroes its key slot.
    if (it->second.is_I()) {
        m_paulis.erase(it);
        m_key.insert(qbit, 0);
    } else {
        m_key.insert(qbit, it->second.type());
    }
    return *this;
}

PauliTerm& PauliTerm::push_back(char ch, size_t qbit) {
    switch (ch) {
    // Separators are skipped without touching the term, so they do not widen the range either.
    case ' ':
    case ',':
        return *this;
    case 'I': return push_back(qbit, BasePauli(BasePauli::I), kOne);
    case 'X': return push_back(qbit, BasePauli(BasePauli::X), kOne);
    case 'Y': return push_back(qbit, BasePauli(BasePauli::Y), kOne);
    case 'Z': return push_back(qbit, BasePauli(BasePauli::Z), kOne);
    default:
        throw std::runtime_error(
            std::string("\nError: ") + "\t<Code Pos> : PauliOperator PauliOperator\n" +
            "\t<Requirement>:Valid pauli char are 'X' 'Y' 'Z' 'I',and the char ' 'and ',' will ignore.\n" +
            "\t<Problem>:Here, exist invalid char:" + std::string(1, ch) + "\n");
    }
}

PauliTerm PauliTerm::operator*(PauliTerm const& other) const {
    PauliTerm out(*this);
    out.update_by_multiply(other);
    return out;
}

// The coefficients are multiplied once up front and the letters pushed with kOne, so the loop adds
// only the phases: 2 X0 times 3 Y0 gives 6, then 6i on Z0.
PauliTerm& PauliTerm::update_by_multiply(PauliTerm const& other) {
    m_coef *= other.m_coef;
    // Copy first: other may be this term.
    const std::map<size_t, BasePauli> letters = other.m_paulis;
    for (auto const& [q, p] : letters) push_back(q, p, kOne);
    return *this;
}

PauliTerm PauliTerm::operator*(std::complex<double> scalar) const {
    PauliTerm out(*this);
    out.m_coef *= scalar;
    return out;
}

PauliTerm& PauliTerm::update_by_multiply(std::complex<double> const& scalar) {
    m_coef *= scalar;
    return *this;
}

PauliTerm PauliTerm::operator^(size_t n) const {
    PauliTerm out(*this);
    out.update_by_tensor(n);
    return out;
}

// Tensors the term with itself n times, each round doubling what the previous one produced, so n
// rounds leave 2^n copies. A one-qubit term with coefficient 2 and n = 2 goes 2, 4, 16 and ends on
// four qubits; n = 0 changes nothing.
PauliTerm& PauliTerm::update_by_tensor(size_t n) {
    // Each repetition doubles the width: refuse a result past the largest
    // qubit index before doing any of the work.
    if (n > 0) {
        const size_t width = m_max_qbit_idx + 1;
        // Shifting the limit down avoids the overflow that width * 2^n could cause. The test on n
        // comes first so that the shift count stays below the word size.
        if (n >= 21 || width > ((kMaxPauliQubitIndex + 1) >> n))
            throw std::runtime_error("PauliTerm: " + std::to_string(n) + " tensor repetitions of a term over " +
                                     std::to_string(width) + " qubits go beyond the largest supported qubit index, " +
                                     std::to_string(kMaxPauliQubitIndex));
    }
    for (size_t rep = 0; rep < n; ++rep) {
        // Fixed for the round, because push_back raises m_max_qbit_idx while the copy is being
        // appended.
        const size_t m = m_max_qbit_idx;
        check_qubit_index(2 * m + 1);
        m_coef *= m_coef;
        for (size_t i = 0; i <= m; ++i) {
            auto it = m_paulis.find(i);
            const BasePauli p = it == m_paulis.end() ? BasePauli() : it->second;
            // Gaps are pushed as well, so the range reaches 2m + 1 even when the last letter is an
            // identity.
            push_back(m + 1 + i, p, kOne);
        }
    }
    return *this;
}

PauliTerm PauliTerm::operator^(PauliTerm const& other) const {
    PauliTerm out(*this);
    out.update_by_tensor(other);
    return out;
}

// Places the other term's qubit i at d + 1 + i, after this term's range. X0 with Z1 gives X0 Z2: d
// = 0, so qubit 1 moves to 2, and qubit 1 of the result is an identity.
PauliTerm& PauliTerm::update_by_tensor(PauliTerm const& other) {
    const PauliTerm o(other);  // other may be this term
    m_coef *= o.m_coef;
    const size_t d = m_max_qbit_idx;
    const size_t m = o.m_max_qbit_idx;
    check_qubit_index(d + m + 1);
    for (size_t i = 0; i <= m; ++i) {
        auto it = o.m_paulis.find(i);
        const BasePauli p = it == o.m_paulis.end() ? BasePauli() : it->second;
        push_back(d + 1 + i, p, kOne);
    }
    return *this;
}

// The real and imaginary parts must each differ by less than an absolute 1e-4, so 1.0 matches
// 1.00005 but not 1.0002. A NaN part makes the terms unequal. This tolerance is not transitive, so
// it cannot serve as an ordering or a hash equality.
bool PauliTerm::is_equal_with(PauliTerm const& other) const {
    const double dr = m_coef.real() - other.m_coef.real();
    const double di = m_coef.imag() - other.m_coef.imag();
    return dr < 1e-4 && dr > -1e-4 && di < 1e-4 && di > -1e-4 && m_key.is_equal_with(other.m_key);
}

// Widening adds trailing identities, so neither map nor key needs a change. An equal value is
// accepted; a smaller one throws because it could cut off letters.
void PauliTerm::set_max_qbit_idx(size_t n) {
    if (n < m_max_qbit_idx)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                                 "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                                 "\t<Problem> Here new max_qbit_idx small than old.\n");
    check_qubit_index(n);
    m_max_qbit_idx = n;
}

std::vector<size_t> PauliTerm::qubits_XYZ() const {
    std::vector<size_t> out;
    out.reserve(m_paulis.size());
    for (auto const& kv : m_paulis) out.push_back(kv.first);
    return out;
}

// Lists the gaps in 0 .. max index: X0 Z2 with a largest index of 3 gives 1 and 3, the complement
// of qubits_XYZ.
std::vector<size_t> PauliTerm::qubits_I() const {
    std::vector<size_t> out;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q)
        if (m_paulis.find(q) == m_paulis.end()) out.push_back(q);
    return out;
}

std::pair<std::vector<size_t>, std::vector<size_t>> PauliTerm::qubits() const { return {qubits_I(), qubits_XYZ()}; }

std::vector<PauliWithQbit> PauliTerm::paulis() const {
    std::vector<PauliWithQbit> out;
    out.reserve(m_paulis.size());
    for (auto const& [q, p] : m_paulis) out.emplace_back(p, q);
    return out;
}

// ---------------------------------------------------------------- text forms

std::string format_general(double value) {
    char buf[64];
    // %g keeps six significant digits, so 0.12345678 prints as 0.123457; the text is for reading,
    // not for restoring the exact value.
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

std::string PauliTerm::coef_str(std::string const& prefix) const {
    std::string s = prefix + format_general(m_coef.real());
    // A non-negative imaginary part gives "0.5 + 2j", while a negative one relies on its own sign
    // and gives "0.5 -2j".
    if (m_coef.imag() >= 0.0) s += " +";
    s += " ";
    s += format_general(m_coef.imag());
    s += "j";
    return s;
}

// For X0 Z2 the full form is "XIZ", or "ZIX" reversed. The sparse form is "X0 Z2 " with a trailing
// space, and reversing it swaps the entries but keeps their indices.
std::string PauliTerm::paulis_str(std::string const& prefix, bool with_I, bool reverse) const {
    std::string s = prefix;
    auto entry = [&](size_t q) {
        auto it = m_paulis.find(q);
        if (with_I) {
            s += it == m_paulis.end() ? std::string("I") : it->second.to_string();
        } else if (it != m_paulis.end()) {
            s += it->second.to_string();
            s += std::to_string(q);
            s += " ";
        }
    };
    if (with_I) {
        if (reverse)
            for (size_t q = m_max_qbit_idx + 1; q-- > 0;) entry(q);
        else
            for (size_t q = 0; q <= m_max_qbit_idx; ++q) entry(q);
    } else {
        // Only lettered qubits write anything: walk the letters, not the range.
        if (reverse)
            for (auto it = m_paulis.rbegin(); it != m_paulis.rend(); ++it) entry(it->first);
        else
            for (auto const& kv : m_paulis) entry(kv.first);
    }
    return s;
}

std::string PauliTerm::to_string_with_I(bool reverse) const {
    return coef_str("coef = ") + ", " + "order = " + (reverse ? "AB_is_A1_B0" : "AB_is_A0_B1") + ", " +
           paulis_str(" paulis = ", true, reverse) + "\n";
}

std::string PauliTerm::to_string_without_I(bool reverse) const {
    return coef_str("coef = ") + ", " + paulis_str(" paulis = ", false, reverse) + "\n";
}

namespace {
// Spaces go between entries only, unlike in paulis_str. The text constructor can read the result
// back; an identity term gives an empty string.
std::string indexed_letters(std::map<size_t, BasePauli> const& letters) {
    std::string s;
    for (auto const& [q, p] : letters) {
        if (!s.empty()) s += " ";
        s += p.to_string();
        s += std::to_string(q);
    }
    return s;
}

// The letters and qubit numbers are parallel: X0 Z2 becomes "XZ" with {0, 2}.
std::pair<std::string, std::vector<size_t>> plain_letters(std::map<size_t, BasePauli> const& letters) {
    std::pair<std::string, std::vector<size_t>> out;
    for (auto const& [q, p] : letters) {
        out.first += p.to_string();
        out.second.push_back(q);
    }
    return out;
}
} // namespace

std::pair<std::string, std::complex<double>> PauliTerm::data_2tuple_complex_coeff() const {
    return {indexed_letters(m_paulis), m_coef};
}

std::pair<std::string, double> PauliTerm::data_2tuple_float_coeff() const {
    // The imaginary part is discarded without a check, so this form suits terms with real
    // coefficients.
    return {indexed_letters(m_paulis), m_coef.real()};
}

std::tuple<std::string, std::vector<size_t>, std::complex<double>> PauliTerm::data_3tuple_complex_coeff() const {
    auto [text, qubits] = plain_letters(m_paulis);
    return {text, qubits, m_coef};
}

std::tuple<std::string, std::vector<size_t>, double> PauliTerm::data_3tuple_float_coeff() const {
    auto [text, qubits] = plain_letters(m_paulis);
    return {text, qubits, m_coef.real()};
}

} // namespace HamiltonianPauli
} // namespace Vantrel3
