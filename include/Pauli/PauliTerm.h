#pragma once
// Pauli letters, the packed key of a Pauli string, and Pauli terms (a string
// of letters on qubits with a complex coefficient).
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Vantrel3 {

class QGate;
class QCircuit;

namespace HamiltonianPauli {

// One Pauli letter. Products go through two fixed tables: the product letter
// (left XOR right) and its phase factor.
class BasePauli {
public:
    enum Type : int { I = 0, X = 1, Y = 2, Z = 3 };

    BasePauli() = default;
    explicit BasePauli(int code) : m_type(code) {}
    explicit BasePauli(std::string& text);

    bool is_I() const { return m_type == I; }
    bool is_X() const { return m_type == X; }
    bool is_Y() const { return m_type == Y; }
    bool is_Z() const { return m_type == Z; }
    int type() const { return m_type; }

    // Product this * other; coef is multiplied by the phase of the product.
    BasePauli multiply(BasePauli const& other, std::complex<double>& coef) const;
    BasePauli& update_by_multiply(BasePauli const& other, std::complex<double>& coef);

    std::string to_string() const;

    static const std::string name[4];
    static const int m_mul_type_result_table[16];
    static const std::complex<double> m_mul_coef_result_table[16];

private:
    int m_type = I;
};

// A letter placed on a qubit.
class PauliWithQbit {
public:
    PauliWithQbit() = default;
    PauliWithQbit(BasePauli const& pauli, size_t qbit) : m_pauli(pauli), m_qbit(qbit) {}

    size_t qbit() const { return m_qbit; }
    BasePauli const& pauli() const { return m_pauli; }
    bool is_I() const { return m_pauli.is_I(); }
    bool is_X() const { return m_pauli.is_X(); }
    bool is_Y() const { return m_pauli.is_Y(); }
    bool is_Z() const { return m_pauli.is_Z(); }

    char pauli_char() const;
    QGate to_qgate() const;

private:
    BasePauli m_pauli;
    size_t m_qbit = 0;
};

// Key of a Pauli string: 2 bits per qubit (the letter code), 32 qubits per
// 64-bit word. Keys are kept canonical: trailing words that hold only
// identities are dropped (one word stays once anything was inserted), so the
// same letters always give the same words whatever the qubit range was.
class KeyType {
public:
    void insert(size_t pos, int value);
    bool is_equal_with(KeyType const& other) const;
    std::vector<std::string> to_pauli_strs();

    std::vector<uint64_t> const& words() const { return m_words; }
    size_t word_count() const { return m_word_count; }
    size_t max_index() const { return m_max_index; }

private:
    std::vector<uint64_t> m_words;
    size_t m_word_count = 0;
    size_t m_max_index = 0;
};

// A Pauli string with a complex coefficient. Holds only X, Y and Z letters;
// the term acts on qubits 0 .. max qubit index.
class PauliTerm {
public:
    PauliTerm();
    explicit PauliTerm(std::complex<double> coef);
    PauliTerm(BasePauli::Type type, size_t qbit, std::complex<double> coef);
    explicit PauliTerm(std::string const& letter);
    PauliTerm(std::string const& text, std::complex<double> coef);
    PauliTerm(PauliTerm const&) = default;
    PauliTerm(PauliTerm&&) = default;
    PauliTerm& operator=(PauliTerm const&) = default;
    PauliTerm& operator=(PauliTerm&&) = default;

    PauliTerm& push_back(size_t qbit, BasePauli const& pauli, std::complex<double> coef);
    PauliTerm& push_back(char ch, size_t qbit);

    PauliTerm operator*(PauliTerm const& other) const;
    PauliTerm& update_by_multiply(PauliTerm const& other);
    PauliTerm operator*(std::complex<double> scalar) const;
    PauliTerm& update_by_multiply(std::complex<double> const& scalar);

    PauliTerm operator^(size_t n) const;
    PauliTerm& update_by_tensor(size_t n);
    PauliTerm operator^(PauliTerm const& other) const;
    PauliTerm& update_by_tensor(PauliTerm const& other);

    bool is_equal_with(PauliTerm const& other) const;

    std::complex<double> coef() const { return m_coef; }
    void set_coef(std::complex<double> c) { m_coef = c; }
    size_t get_max_qbit_idx() const { return m_max_qbit_idx; }
    void set_max_qbit_idx(size_t n);
    KeyType const& key() const { return m_key; }
    std::map<size_t, BasePauli> const& pauli_map() const { return m_paulis; }

    std::vector<size_t> qubits_XYZ() const;
    std::vector<size_t> qubits_I() const;
    std::pair<std::vector<size_t>, std::vector<size_t>> qubits() const;
    std::vector<PauliWithQbit> paulis() const;

    // Text forms.
    std::string coef_str(std::string const& prefix) const;
    std::string paulis_str(std::string const& prefix, bool with_I, bool reverse) const;
    std::string to_string_with_I(bool reverse) const;
    std::string to_string_without_I(bool reverse) const;
    std::pair<std::string, std::complex<double>> data_2tuple_complex_coeff() const;
    std::pair<std::string, double> data_2tuple_float_coeff() const;
    std::tuple<std::string, std::vector<size_t>, std::complex<double>> data_3tuple_complex_coeff() const;
    std::tuple<std::string, std::vector<size_t>, double> data_3tuple_float_coeff() const;

    // Circuit forms: one gate per qubit 0 .. max qubit index (I where no letter).
    QCircuit to_qcircuit() const;
    std::pair<QCircuit, std::complex<double>> to_qcircuit_with_coef() const;

private:
    std::map<size_t, BasePauli> m_paulis;
    KeyType m_key;
    std::complex<double> m_coef{1.0, 0.0};
    size_t m_max_qbit_idx = 0;
};

// Largest qubit index a term may name (about a million qubits).
inline constexpr size_t kMaxPauliQubitIndex = (size_t{1} << 20) - 1;

// The general six-digit number format ("%g") used by every Pauli text.
std::string format_general(double value);

} // namespace HamiltonianPauli
} // namespace Vantrel3
