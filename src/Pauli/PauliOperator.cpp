/*
 * Keeps a sum of Pauli terms in which each string appears once and no coefficient is exactly zero.
 * m_terms maps a slot number to its term, m_index maps a term's key to that slot, and m_free_slots
 * lists slots to reuse; push_back and remove_slot keep the three in step. Constructors that take
 * terms, and the sums and products, feed push_back, which merges equal strings and brings terms to
 * a common qubit range. The value-returning operators work on a copy or a fresh operator.
 */
#include "Pauli/PauliOperator.h"

#include <stdexcept>

namespace Vantrel3 {

using HamiltonianPauli::BasePauli;
using HamiltonianPauli::PauliTerm;

namespace {
// Exact comparison with no tolerance: 0.1 + 0.2 - 0.3 leaves about 5.6e-17, so such a term stays.
bool is_zero(std::complex<double> const& c) { return c.real() == 0.0 && c.imag() == 0.0; }

void check_lengths(size_t strings, size_t coefs) {
    if (strings != coefs)
        throw std::runtime_error("PauliOperator: " + std::to_string(strings) + " Pauli strings were given with " +
                                 std::to_string(coefs) + " coefficients; the counts must be equal");
}
} // namespace

PauliOperator::PauliOperator() = default;

PauliOperator::PauliOperator(std::string const& letter) { push_back(PauliTerm(letter)); }

// The map's iteration order is unspecified, so slot numbers, and with them the order of terms(),
// are not fixed by the input.
PauliOperator::PauliOperator(std::unordered_map<std::string, std::complex<double>> const& terms) {
    for (auto const& [text, coef] : terms) push_back(PauliTerm(text, coef));
}

PauliOperator::PauliOperator(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs) {
    check_lengths(strings.size(), coefs.size());
    for (size_t i = 0; i < strings.size(); ++i) push_back(PauliTerm(strings[i], coefs[i]));
}

PauliOperator::PauliOperator(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs,
                             bool reverse) {
    check_lengths(strings.size(), coefs.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        PauliTerm term(coefs[i]);
        std::string s = strings[i];
        // Character p of s becomes the letter on qubit p, so reverse puts the last character on
        // qubit 0: "XYZ" gives X, Y, Z on qubits 0, 1, 2, and with reverse Z, Y, X.
        if (reverse) s.assign(s.rbegin(), s.rend());
        for (size_t p = 0; p < s.size(); ++p) term.push_back(s[p], p);
        push_back(term);
    }
}

// Each tuple names its qubits: {"XZ", {3, 0}, 2.0} puts X on qubit 3 and Z on qubit 0. A length
// mismatch throws std::out_of_range, where the other checks here throw std::runtime_error.
PauliOperator::PauliOperator(std::vector<PositionalTuple> const& tuples) {
    for (auto const& [letters, qubits, coef] : tuples) {
        if (letters.size() != qubits.size())
            throw std::out_of_range("PauliOperator: the term \"" + letters + "\" has " + std::to_string(letters.size()) +
                                     " letters but " + std::to_string(qubits.size()) +
                                     " qubits; each letter needs one qubit");
        PauliTerm term(coef);
        for (size_t n = 0; n < letters.size(); ++n) term.push_back(letters[n], qubits.at(n));
        push_back(term);
    }
}

PauliOperator::PauliOperator(PauliTerm const& term) { push_back(term); }

// The range may shrink only while no terms are stored, since a term may hold a letter up to the
// old index. Both tests come before any change.
void PauliOperator::set_max_qbit_idx(size_t n) {
    if (!m_terms.empty() && n < m_max_qbit_idx)
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> PauliOperator PauliTerm::set_max_qbit_idx\n" +
                                 "\t<Requestment>new max_qbit_idx must larger than old.\n" +
                                 "\t<Problem> Here new max_qbit_idx small than old.\n");
    if (n > HamiltonianPauli::kMaxPauliQubitIndex)
        throw std::runtime_error("PauliOperator: qubit index " + std::to_string(n) +
                                 " is beyond the largest supported, " +
                                 std::to_string(HamiltonianPauli::kMaxPauliQubitIndex));
    m_max_qbit_idx = n;
    for (auto& kv : m_terms) kv.second.set_max_qbit_idx(n);
}

// The key and the slot number live in the map node, so both are used before erase destroys it. The
// iterator is invalid afterwards, and m_max_qbit_idx stays as it was even if this was the widest
// term.
void PauliOperator::remove_slot(std::map<size_t, PauliTerm>::iterator it) {
    m_index.delete_hash_key_without_free_node(it->second.key());
    m_free_slots.push_back(it->first);
    m_terms.erase(it);
}

void PauliOperator::push_back(PauliTerm const& term) {
    if (is_zero(term.coef())) return;
    // On a hit get_result gives the stored slot. On a miss the key is now in the index without a
    // slot, and set_data below must supply it before the index is used for another key.
    if (m_index.find_or_insert_hash_key_without_val(term.key())) {
        auto it = m_terms.find(m_index.get_result());
        PauliTerm& stored = it->second;
        const std::complex<double> sum(stored.coef().real() + term.coef().real(),
                                       stored.coef().imag() + term.coef().imag());
        if (is_zero(sum)) {
            remove_slot(it);
        } else {
            stored.set_coef(sum);
            // The same string may come with a wider qubit range; keep the wider one.
            if (term.get_max_qbit_idx() > m_max_qbit_idx) set_max_qbit_idx(term.get_max_qbit_idx());
        }
        return;
    }
    size_t slot;
    if (m_free_slots.empty()) {
        slot = ++m_slot_counter;
    } else {
        // Freed slots are reused last in, first out, so slot order is not insertion order: once
        // slot 2 of 1, 2, 3 is freed, the next new string sits between the other two.
        slot = m_free_slots.back();
        m_free_slots.pop_back();
    }
    // A wider term first widens the operator and its stored terms; a narrower one is widened after
    // it is stored. The index entry was made from the key before that, so the key must not depend
    // on the range.
    const size_t d = term.get_max_qbit_idx();
    if (d > m_max_qbit_idx) set_max_qbit_idx(d);
    auto [it, inserted] = m_terms.emplace(slot, term);
    m_index.set_data(slot);
    if (d < m_max_qbit_idx) it->second.set_max_qbit_idx(m_max_qbit_idx);
}

std::vector<PauliTerm> PauliOperator::terms() const {
    std::vector<PauliTerm> out;
    out.reserve(m_terms.size());
    for (auto const& kv : m_terms) out.push_back(kv.second);
    return out;
}

// The first list holds the qubits without a letter and the second those with one, both ascending.
// Z on 0 and X on 2 in a range up to 3 give {1, 3} and {0, 2}.
std::pair<std::vector<size_t>, std::vector<size_t>> PauliOperator::qubits() const {
    std::vector<char> used(m_max_qbit_idx + 1, 0);
    for (auto const& kv : m_terms)
        for (auto const& letter : kv.second.pauli_map())
            if (letter.first <= m_max_qbit_idx) used[letter.first] = 1;
    std::pair<std::vector<size_t>, std::vector<size_t>> out;
    for (size_t q = 0; q <= m_max_qbit_idx; ++q) (used[q] ? out.second : out.first).push_back(q);
    return out;
}

// Strings are unique within an operator, so equal sizes and a match for each of the other's terms
// prove the sets equal. Slots may differ, but the qubit ranges must agree.
bool PauliOperator::is_equal_with(PauliOperator const& other) const {
    if (m_max_qbit_idx != other.m_max_qbit_idx || m_terms.size() != other.m_terms.size()) return false;
    for (auto const& kv : other.m_terms) {
        auto const& words = kv.second.key().words();
        size_t slot = 0;
        if (!m_index.find_const(std::vector<size_t>(words.begin(), words.end()), &slot)) return false;
        auto it = m_terms.find(slot);
        if (it == m_terms.end() || !it->second.is_equal_with(kv.second)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- algebra

PauliOperator& PauliOperator::update_by_add(PauliTerm const& term) {
    push_back(term);
    return *this;
}

PauliOperator& PauliOperator::update_by_sub(PauliTerm const& term) {
    push_back(term * std::complex<double>(-1.0, 0.0));
    return *this;
}

PauliOperator& PauliOperator::update_by_add(PauliOperator const& other) {
    // push_back edits m_terms, which must not be the map being walked. The copy has another
    // address, so the second call goes straight to the loop.
    if (&other == this) {
        const PauliOperator copy(other);
        return update_by_add(copy);
    }
    for (auto const& kv : other.m_terms) push_back(kv.second);
    return *this;
}

// Negating a copy leaves other unchanged and lets an operator be subtracted from itself: each sum
// is then zero and every slot is freed.
PauliOperator& PauliOperator::update_by_sub(PauliOperator const& other) {
    PauliOperator negated(other);
    negated.update_by_multiply(std::complex<double>(-1.0, 0.0));
    return update_by_add(negated);
}

PauliOperator& PauliOperator::update_by_multiply(std::complex<double> const& c) {
    const std::complex<double> scalar = c;  // c may live in one of our terms
    for (auto& kv : m_terms) kv.second.update_by_multiply(scalar);
    // Terms reach zero when c is zero or a product underflows. next is taken before the removal,
    // which invalidates it.
    for (auto it = m_terms.begin(); it != m_terms.end();) {
        auto next = std::next(it);
        if (is_zero(it->second.coef())) remove_slot(it);
        it = next;
    }
    return *this;
}

PauliOperator& PauliOperator::update_by_divide(std::complex<double> const& c) {
    if (is_zero(c))
        throw std::runtime_error(std::string("\nError: ") + "\t<Code Pos> : PauliOperator::update_by_divide\n" +
                                 "\t<Requirement>: Can't divide 0. The scalar must be no zero.\n" +
                                 "\t<Problem>:Here, The scalar equals 0.\n");
    return update_by_multiply(std::complex<double>(1.0, 0.0) / c);
}

PauliOperator& PauliOperator::operator+=(std::complex<double> c) {
    // The identity on qubit 0 with coefficient c (nothing when c is zero).
    return update_by_add(PauliTerm(c));
}

PauliOperator& PauliOperator::operator-=(std::complex<double> c) { return *this += std::complex<double>(-c.real(), -c.imag()); }

// This and the two forms below build the full result before the assignment, so other may be *this.
PauliOperator& PauliOperator::operator*=(PauliOperator const& other) { return *this = *this * other; }
PauliOperator& PauliOperator::operator^=(PauliOperator const& other) { return *this = *this ^ other; }
PauliOperator& PauliOperator::operator^=(size_t n) { return *this = *this ^ n; }

PauliOperator PauliOperator::operator+(PauliTerm const& term) const {
    PauliOperator out(*this);
    out.update_by_add(term);
    return out;
}

PauliOperator PauliOperator::operator+(PauliOperator const& other) const {
    PauliOperator out(*this);
    out.update_by_add(other);
    return out;
}

PauliOperator PauliOperator::operator+(std::complex<double> c) const {
    PauliOperator out(*this);
    out += c;
    return out;
}

PauliOperator PauliOperator::operator-(PauliTerm const& term) const {
    PauliOperator out(*this);
    out.update_by_sub(term);
    return out;
}

PauliOperator PauliOperator::operator-(PauliOperator const& other) const {
    PauliOperator out(*this);
    out.update_by_sub(other);
    return out;
}

PauliOperator PauliOperator::operator-(std::complex<double> c) const {
    PauliOperator out(*this);
    out -= c;
    return out;
}

PauliOperator PauliOperator::operator-() const {
    PauliOperator out(*this);
    out.update_by_multiply(std::complex<double>(-1.0, 0.0));
    return out;
}

PauliOperator PauliOperator::operator*(std::complex<double> const& c) const {
    PauliOperator out(*this);
    out.update_by_multiply(c);
    return out;
}

PauliOperator PauliOperator::operator/(std::complex<double> const& c) const {
    PauliOperator out(*this);
    out.update_by_divide(c);
    return out;
}

PauliOperator operator*(std::complex<double> const& c, PauliOperator const& op) { return op * c; }

PauliOperator PauliOperator::operator*(PauliOperator const& other) const {
    PauliOperator out;
    if (m_terms.empty() || other.m_terms.empty()) return out;
    // The left factor must stay on the left, as XZ = -iY but ZX = iY. In (X + Z) * (X + Z) these
    // two cancel in push_back, and the two squares merge to 2I.
    for (auto const& a : m_terms)
        for (auto const& b : other.m_terms) out.push_back(a.second * b.second);
    return out;
}

PauliOperator PauliOperator::operator^(PauliOperator const& other) const {
    PauliOperator out;
    if (m_terms.empty() || other.m_terms.empty()) return out;
    for (auto const& a : m_terms) {
        PauliTerm t(a.second);
        // The right factor's qubits come after the left term's range, so each left term must span
        // the whole operator: with a left operator of two qubits, Z on qubit 0 of the right one
        // lands on qubit 2.
        t.set_max_qbit_idx(m_max_qbit_idx);
        for (auto const& b : other.m_terms) out.push_back(t ^ b.second);
    }
    out.set_max_qbit_idx(out.m_max_qbit_idx);
    return out;
}

// A power of 0 or 1 returns a copy of the operator.
PauliOperator PauliOperator::operator^(size_t n) const {
    // The power spans n times the operator's width: refuse a result past the
    // largest qubit index before working (a huge n would never finish).
    if (m_terms.empty()) return n > 1 ? PauliOperator() : PauliOperator(*this);
    const size_t width = m_max_qbit_idx + 1;
    // Equivalent to n * width > kMaxPauliQubitIndex + 1, written as a division so that a huge n
    // cannot overflow the product.
    if (n > 1 && n > (HamiltonianPauli::kMaxPauliQubitIndex + 1) / width)
        throw std::runtime_error("PauliOperator: the power " + std::to_string(n) + " of an operator over " +
                                 std::to_string(width) + " qubits goes beyond the largest supported qubit index, " +
                                 std::to_string(HamiltonianPauli::kMaxPauliQubitIndex));
    // Tensor factors act on disjoint qubits, so the power holds exactly
    // (number of terms)^n terms.
    constexpr size_t kMaxPowerTerms = size_t{1} << 24;
    size_t terms = 1;
    // Stops once the limit is passed, before the product can grow further. Two terms to the power
    // 24 give exactly 2^24 and pass; the power 25 is refused.
    for (size_t i = 0; i < n && terms <= kMaxPowerTerms; ++i) terms *= m_terms.size();
    if (terms > kMaxPowerTerms)
        throw std::runtime_error("PauliOperator: the power " + std::to_string(n) + " of an operator of " +
                                 std::to_string(m_terms.size()) + " terms would hold more than " +
                                 std::to_string(kMaxPowerTerms) + " terms");
    PauliOperator out(*this);
    for (size_t i = 1; i < n; ++i) out = out ^ *this;
    return out;
}

} // namespace Vantrel3
