/*
 * Holds its terms in a map keyed by slot number, beside an index, slot bookkeeping and a highest
 * qubit index that must stay in step with that map. Constructors bring in strings, dictionaries,
 * tuples, a single term or a real matrix, and the export methods lead back out to text and
 * containers. Several compound operators are thin wrappers over the update_by_ methods, which work
 * in place. The free functions at the end chain: the pairs from noncommutation_graph are the edges
 * graph_greedy_color takes.
 */
#pragma once
// A Pauli operator: a sum of Pauli terms that keeps every distinct Pauli
// string once, with its algebra, text forms and grouping into commuting sets.
#include <complex>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Pauli/PauliTerm.h"
#include "Pauli/SequenceTree.h"

// Eigen's dense real matrix, declared here so this header stays light.
namespace Eigen {
// The parameters must match Eigen's own template, and the defaults are left out because Eigen's
// header supplies them and C++ forbids giving them twice. The alias below therefore spells out all
// six arguments: -1 is a dynamic size, 0 column-major storage.
template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
class Matrix;
} // namespace Eigen

namespace Vantrel3 {

using PauliRealMatrix = Eigen::Matrix<double, -1, -1, 0, -1, -1>;  // Eigen::MatrixXd

class PauliOperator {
public:
    using PauliTerm = HamiltonianPauli::PauliTerm;
    using PositionalTuple = std::tuple<std::string, std::vector<size_t>, std::complex<double>>;

    PauliOperator();
    explicit PauliOperator(std::string const& letter);
    explicit PauliOperator(std::unordered_map<std::string, std::complex<double>> const& terms);
    PauliOperator(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs);
    PauliOperator(std::vector<std::string> const& strings, std::vector<std::complex<double>> const& coefs,
                  bool reverse);
    explicit PauliOperator(std::vector<PositionalTuple> const& tuples);
    explicit PauliOperator(PauliTerm const& term);
    explicit PauliOperator(PauliRealMatrix const& matrix);
    PauliOperator(PauliOperator const&) = default;
    PauliOperator(PauliOperator&&) = default;
    PauliOperator& operator=(PauliOperator const&) = default;
    PauliOperator& operator=(PauliOperator&&) = default;

    // An index, not a count: an operator over qubits 0 .. 2 reports 2 and has an 8 x 8 matrix. The
    // field starts at 0, so 0 alone does not tell an operator without terms from one on qubit 0.
    size_t max_qbit_idx() const { return m_max_qbit_idx; }
    void set_max_qbit_idx(size_t n);
    void push_back(PauliTerm const& term);
    std::vector<PauliTerm> terms() const;
    // Terms in slot order, without copying.
    std::map<size_t, PauliTerm> const& slot_terms() const { return m_terms; }
    std::pair<std::vector<size_t>, std::vector<size_t>> qubits() const;

    bool is_equal_with(PauliOperator const& other) const;
    bool operator==(PauliOperator const& other) const { return is_equal_with(other); }

    std::vector<std::pair<QCircuit, std::complex<double>>> to_qcircuits() const;

    // Algebra.
    PauliOperator& update_by_add(PauliTerm const& term);
    PauliOperator& update_by_sub(PauliTerm const& term);
    PauliOperator& update_by_add(PauliOperator const& other);
    // `other` may be this very object, as in op -= op, so the terms being read can be the ones
    // being changed.
    PauliOperator& update_by_sub(PauliOperator const& other);
    PauliOperator& update_by_multiply(std::complex<double> const& c);
    PauliOperator& update_by_divide(std::complex<double> const& c);

    PauliOperator& operator+=(PauliOperator const& other) { return update_by_add(other); }
    PauliOperator& operator-=(PauliOperator const& other) { return update_by_sub(other); }
    // Takes c by value, so the factor stays fixed while coefficients change, even if the caller
    // passed one of this operator's own.
    PauliOperator& operator*=(std::complex<double> c) { return update_by_multiply(c); }
    PauliOperator& operator+=(std::complex<double> c);
    PauliOperator& operator-=(std::complex<double> c);
    // Multiplies out every pair of terms, and equal strings then merge: (X0 + Z0) * (X0 + Z0)
    // gives I - iY0 + iY0 + I, which is 2 I.
    PauliOperator& operator*=(PauliOperator const& other);
    PauliOperator& operator^=(PauliOperator const& other);
    PauliOperator& operator^=(size_t n);

    // Needed because the constructor from a PauliTerm is explicit, so a term does not turn into an
    // operator by itself. In place, use update_by_add(term), as += has no such overload.
    PauliOperator operator+(PauliTerm const& term) const;
    PauliOperator operator+(PauliOperator const& other) const;
    PauliOperator operator+(std::complex<double> c) const;
    PauliOperator operator-(PauliTerm const& term) const;
    PauliOperator operator-(PauliOperator const& other) const;
    PauliOperator operator-(std::complex<double> c) const;
    PauliOperator operator-() const;
    PauliOperator operator*(std::complex<double> const& c) const;
    PauliOperator operator/(std::complex<double> const& c) const;
    PauliOperator operator*(PauliOperator const& other) const;
    PauliOperator operator^(PauliOperator const& other) const;
    PauliOperator operator^(size_t n) const;

    // Text, dictionary and tuple forms.
    std::string to_string_with_I(bool reverse) const;
    std::string to_string_without_I(bool reverse) const;
    std::string data_dict_str(bool complex_coef, bool double_quote) const;
    std::unordered_map<std::string, std::complex<double>> data_dict_complex_coeff() const;
    // A double has no room for an imaginary part; products can create one (X0 * Y0 is i Z0), and
    // the complex form keeps it.
    std::unordered_map<std::string, double> data_dict_float_coeff() const;
    std::vector<std::tuple<std::string, std::vector<size_t>, std::complex<double>>> data_3tuple_list_complex_coeff()
        const;
    std::vector<std::tuple<std::string, std::vector<size_t>, double>> data_3tuple_list_float_coeff() const;
    std::vector<std::pair<std::map<size_t, char>, std::complex<double>>> vantrel2_QHamiltonian() const;
    static PauliOperator from_dict_str(std::string const& text);

    // Qubit-wise is the stricter test: XX and YY commute as operators, since the signs from their
    // two differing positions cancel, but not qubit-wise, where the letters on each qubit must
    // match or be the identity. Passing false can therefore allow larger groups.
    std::vector<PauliOperator> group_commuting(bool qubit_wise) const;

private:
    // Erasing from a std::map invalidates the iterator to the erased term alone, so a loop over
    // m_terms must fetch the next iterator before calling this.
    void remove_slot(std::map<size_t, PauliTerm>::iterator it);

    HamiltonianPauli::SequenceTree m_index;
    size_t m_max_qbit_idx = 0;
    size_t m_slot_counter = 0;
    std::deque<size_t> m_free_slots;
    std::map<size_t, PauliTerm> m_terms;
};

PauliOperator operator*(std::complex<double> const& c, PauliOperator const& op);

// Pairs (i, j), i < j, of letter strings that do not commute (qubit-wise, or
// as Pauli operators). Letters other than X, Y, Z count as the identity.
std::vector<std::pair<int, int>> noncommutation_graph(std::vector<std::string>& strings, bool qubit_wise);

// Greedy colouring, largest degree first (ties: lower vertex first).
std::map<int, int> graph_greedy_color(std::vector<std::pair<int, int>>& edges, std::vector<int>& nodes);

} // namespace Vantrel3
