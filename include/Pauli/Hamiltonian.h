/*
 * Leaves all term handling to the one PauliOperator it holds. The in-place calls change that
 * operator and return this object, so they chain. The binary operators leave both operands alone,
 * let PauliOperator compute a fresh result and wrap it in a new Hamiltonian. Rules on strings,
 * merging and coefficients therefore belong in PauliOperator.
 */
#pragma once
// The observable type the rest of the toolkit takes: one Pauli operator, with
// every operation forwarded to it.
#include "Pauli/PauliOperator.h"

namespace Vantrel3 {

class Hamiltonian {
public:
    Hamiltonian() = default;
    explicit Hamiltonian(std::string const& letter) : m_paulis(letter) {}
    explicit Hamiltonian(std::unordered_map<std::string, std::complex<double>> const& terms) : m_paulis(terms) {}
    Hamiltonian(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs)
        : m_paulis(strings, coefs) {}
    Hamiltonian(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs, bool reverse)
        : m_paulis(strings, coefs, reverse) {}
    explicit Hamiltonian(std::vector<PauliOperator::PositionalTuple> const& tuples) : m_paulis(tuples) {}
    explicit Hamiltonian(PauliRealMatrix const& matrix) : m_paulis(matrix) {}
    // Helps arguments and right operands only: in h + op, op is copied into a temporary
    // Hamiltonian, but a member operator never converts its left operand, so op + h does not reach
    // the operators below.
    Hamiltonian(PauliOperator const& op) : m_paulis(op) {}  // implicit: an operator serves as an observable
    Hamiltonian(Hamiltonian const&) = default;
    Hamiltonian(Hamiltonian&&) = default;
    Hamiltonian& operator=(Hamiltonian const&) = default;
    Hamiltonian& operator=(Hamiltonian&&) = default;

    // A reference into this object: it shows later in-place changes and dangles once the
    // Hamiltonian is gone, so copy it to keep a snapshot.
    PauliOperator const& paulis() const { return m_paulis; }

    std::string to_string_with_I(bool reverse) const { return m_paulis.to_string_with_I(reverse); }
    std::string to_string_without_I(bool reverse) const { return m_paulis.to_string_without_I(reverse); }
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> vantrel2_QHamiltonian() const {
        return m_paulis.vantrel2_QHamiltonian();
    }

    bool is_equal_with(Hamiltonian const& other) const { return m_paulis.is_equal_with(other.m_paulis); }
    bool operator==(Hamiltonian const& other) const { return is_equal_with(other); }

    Hamiltonian& update_by_add(Hamiltonian const& o) { m_paulis.update_by_add(o.m_paulis); return *this; }
    Hamiltonian& update_by_sub(Hamiltonian const& o) { m_paulis.update_by_sub(o.m_paulis); return *this; }
    Hamiltonian& update_by_multiply(std::complex<double> const& c) { m_paulis.update_by_multiply(c); return *this; }
    Hamiltonian& update_by_divide(std::complex<double> const& c) { m_paulis.update_by_divide(c); return *this; }

    Hamiltonian& operator+=(Hamiltonian const& o) { m_paulis += o.m_paulis; return *this; }
    Hamiltonian& operator-=(Hamiltonian const& o) { m_paulis -= o.m_paulis; return *this; }
    // Keeps the operand order, this object on the left, because Pauli letters need not commute: X0
    // * Y0 is i Z0, while Y0 * X0 is -i Z0.
    Hamiltonian& operator*=(Hamiltonian const& o) { m_paulis *= o.m_paulis; return *this; }
    Hamiltonian& operator^=(Hamiltonian const& o) { m_paulis ^= o.m_paulis; return *this; }
    Hamiltonian& operator*=(std::complex<double> c) { m_paulis *= c; return *this; }
    Hamiltonian& operator+=(std::complex<double> c) { m_paulis += c; return *this; }
    Hamiltonian& operator-=(std::complex<double> c) { m_paulis -= c; return *this; }
    Hamiltonian& operator^=(size_t n) { m_paulis ^= n; return *this; }

    // The fresh operator binds to the const-reference constructor and is copied into the result;
    // the in-place forms skip that copy.
    Hamiltonian operator+(std::complex<double> c) const { return Hamiltonian(m_paulis + c); }
    Hamiltonian operator-(std::complex<double> c) const { return Hamiltonian(m_paulis - c); }
    Hamiltonian operator+(Hamiltonian const& o) const { return Hamiltonian(m_paulis + o.m_paulis); }
    Hamiltonian operator-(Hamiltonian const& o) const { return Hamiltonian(m_paulis - o.m_paulis); }
    Hamiltonian operator*(Hamiltonian const& o) const { return Hamiltonian(m_paulis * o.m_paulis); }
    // In C++ ^ binds looser than +, * and ==, so a + b ^ n means (a + b) ^ n, and h ^ 2 == g means
    // h ^ (2 == g): bracket the ^ expression.
    Hamiltonian operator^(Hamiltonian const& o) const { return Hamiltonian(m_paulis ^ o.m_paulis); }
    Hamiltonian operator^(size_t n) const { return Hamiltonian(m_paulis ^ n); }
    Hamiltonian operator*(std::complex<double> const& c) const { return Hamiltonian(m_paulis * c); }
    Hamiltonian operator/(std::complex<double> const& c) const { return Hamiltonian(m_paulis / c); }
    Hamiltonian operator-() const { return Hamiltonian(-m_paulis); }

private:
    PauliOperator m_paulis;
};

// A member cannot take the scalar on the left. Scalars commute with Pauli strings, so swapping the
// operands keeps the value, and 2.0 * h runs as h * (2+0i).
inline Hamiltonian operator*(std::complex<double> const& c, Hamiltonian const& h) { return h * c; }

} // namespace Vantrel3
