/*
 * Records which errors act on which gates and qubits, and answers lookups about them. Adding an
 * error registers the qubits per gate type, then passes it through the set functions to
 * update_error_tuple, which files it under a qubit or a pair, with -1 standing for every qubit. A
 * lookup calls check first and get_quantum_error second, and the latter prefers the tuple of the
 * particular qubits to the -1 tuple. The registered lists and the tuples must change together,
 * because check reads both. Readout tables are kept separately, by qubit.
 */
#include "Core/Noise/NoiseModel.h"

#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace Vantrel3 {

namespace {

// A gate error of a one-qubit kind must be something the rewriter can place
// on one qubit: 2x2 Kraus matrices, or single-letter Pauli strings.
void check_one_qubit_channel(const QuantumError& error) {
    bool ok = error.qubit_num() == 1;
    if (ok && error.error_type() == PAULI_STRINGS) {
        // The loop would accept an empty map, so emptiness is tested first; the Kraus branch does
        // the same.
        ok = !error.paulis().empty();
        for (const auto& [key, p] : error.paulis()) ok = ok && key.size() == 1;
    } else if (ok) {
        ok = !error.m_karus_matrices.empty();
        for (const auto& m : error.m_karus_matrices) ok = ok && m.size() == 4;
    }
    if (!ok) throw std::runtime_error("single gate error needs a one-qubit channel.");
}

bool contains(const std::vector<size_t>& list, size_t q) { return std::find(list.begin(), list.end(), q) != list.end(); }

} // namespace

void NoiseModel::add_quantum_error(const QuantumError& error, GateType type, std::vector<size_t> qubits) {
    // Work on a copy so that a failure anywhere leaves this model untouched.
    NoiseModel next = *this;
    next.add_quantum_error_unchecked(error, type, std::move(qubits));
    *this = std::move(next);
}

void NoiseModel::add_quantum_error(const QuantumError& error, const std::vector<GateType>& types,
                                   const std::vector<size_t>& qubits) {
    // All types go into one copy: if the third type is refused, the first two are not kept either.
    NoiseModel next = *this;
    for (GateType type : types) next.add_quantum_error_unchecked(error, type, qubits);
    *this = std::move(next);
}

// An empty qubit list is how the functions below recognise an error for every qubit.
void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, GateType type) {
    add_quantum_error(error, type, {});
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, const std::vector<GateType>& types) {
    add_quantum_error(error, types, {});
}

// Changes this object step by step and can throw halfway, so the public functions call it on a
// copy.
void NoiseModel::add_quantum_error_unchecked(const QuantumError& error, GateType type, std::vector<size_t> qubits) {
    if (is_single_gate(type)) {
        check_one_qubit_channel(error);
        // The subscript creates an empty list on first use. That entry counts even if it stays
        // empty, because check answers false for a type without one.
        std::vector<size_t>& registered = m_single_gate_qubits[type];
        if (qubits.empty()) {
            // Every qubit: the registration of particular qubits stays as it is.
            set_single_gate_error(type, error, {});
            return;
        }
        // The error is set for the merged list: with qubit 0 registered, a call for qubit 2 gives
        // {0, 2} and both tuples receive it.
        qubits.insert(qubits.end(), registered.begin(), registered.end());
        NoiseUtils::unique_vector(qubits);
        registered = qubits;
        set_single_gate_error(type, error, qubits);
    } else if (is_double_gate(type)) {
        // Duplicates are removed before counting, so {3, 3} is one qubit and is refused, while an
        // empty list passes as every qubit.
        std::vector<size_t> given = qubits;
        NoiseUtils::unique_vector(given);
        if (given.size() == 1) throw std::runtime_error("double gate error at least 2 qubits.");
        std::vector<size_t>& registered = m_double_gate_qubits[type];
        if (qubits.empty()) {
            // Unlike the one-qubit case, the particular qubits are forgotten here, so a later call
            // for particular qubits merges with nothing older. Their tuples remain and receive
            // this error as well.
            registered.clear();
            set_double_gate_error(type, error, {});
            return;
        }
        // Pairs are formed over the merged list: {0, 1} followed by {2, 3} covers all six pairs of
        // the four qubits, including mixed ones such as (1, 2).
        qubits.insert(qubits.end(), registered.begin(), registered.end());
        NoiseUtils::unique_vector(qubits);
        registered = qubits;
        set_double_gate_error(type, error, qubits);
    } else {
        VANTREL3_THROW_IN("add_quantum_error", "add_quantum_error gate type error.");
    }
}

void NoiseModel::set_single_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
    if (!is_single_gate(type)) throw std::runtime_error("set qubits error");
    check_one_qubit_channel(error);
    if (qubits.empty()) {
        update_error_tuple(type, -1, error);
        return;
    }
    for (size_t q : qubits) update_error_tuple(type, static_cast<int>(q), error);
}

// The error is tensored with itself once, and that product is stored for every pair, or under (-1,
// -1) when no qubits are given.
void NoiseModel::set_double_gate_error(GateType type, const QuantumError& error, const std::vector<size_t>& qubits) {
    if (is_single_gate(type)) throw std::runtime_error("set qubits error");
    const QuantumError tensored = error.tensor(error);
    if (error.error_type() == PAULI_STRINGS) check_one_qubit_channel(error);
    if (qubits.empty()) {
        update_error_tuple(type, -1, -1, tensored);
        return;
    }
    // Each pair is stored with the smaller qubit first, so {2, 0, 5} gives (0, 2), (0, 5) and (2,
    // 5). update_error_tuple compares in that order only, and a swapped pair would start a second
    // tuple.
    std::set<std::pair<int, int>> pairs;
    for (size_t i = 0; i < qubits.size(); ++i)
        for (size_t j = i + 1; j < qubits.size(); ++j) {
            const int a = static_cast<int>(qubits[i]), b = static_cast<int>(qubits[j]);
            if (a != b) pairs.emplace(std::min(a, b), std::max(a, b));
        }
    for (const auto& [a, b] : pairs) update_error_tuple(type, a, b, tensored);
}

// An error for every qubit goes to the all-qubit tuple and to every tuple of
// a particular qubit; a new tuple of a particular qubit starts with the
// all-qubit errors. So each tuple holds, in order of addition, every error
// that its gates get, and no all-qubit error is ever shadowed.
void NoiseModel::update_error_tuple(GateType type, int qubit, const QuantumError& error) {
    if (!is_single_gate(type)) throw std::runtime_error("update quantum error tuple error");
    // The loop does not stop at the -1 tuple, because the tuples of particular qubits need the
    // error too. If no -1 tuple was met, one is added after it.
    if (qubit == -1) {
        bool found = false;
        for (auto& [t, q, errors] : m_single_gate_errors) {
            if (t != type) continue;
            errors.push_back(error);
            found = found || q == -1;
        }
        if (!found) m_single_gate_errors.emplace_back(type, -1, std::vector<QuantumError>{error});
        return;
    }
    // If E1 was added for every qubit and E2 now comes for qubit 3, the new tuple holds {E1, E2}
    // while the -1 tuple keeps {E1}. Without the seed qubit 3 would lose E1, as a lookup returns a
    // single tuple.
    std::vector<QuantumError> seed;
    for (auto& [t, q, errors] : m_single_gate_errors) {
        if (t != type) continue;
        if (q == qubit) {
            errors.push_back(error);
            return;
        }
        if (q == -1 && seed.empty()) seed = errors;
    }
    seed.push_back(error);
    m_single_gate_errors.emplace_back(type, qubit, std::move(seed));
}

// The pair form of the function above, with (-1, -1) for every pair. Callers pass the smaller
// qubit first.
void NoiseModel::update_error_tuple(GateType type, int first, int second, const QuantumError& error) {
    if (is_single_gate(type)) throw std::runtime_error("update quantum error tuple error");
    if (first == -1 && second == -1) {
        bool found = false;
        for (auto& [t, a, b, errors] : m_double_gate_errors) {
            if (t != type) continue;
            errors.push_back(error);
            found = found || (a == -1 && b == -1);
        }
        if (!found) m_double_gate_errors.emplace_back(type, -1, -1, std::vector<QuantumError>{error});
        return;
    }
    std::vector<QuantumError> seed;
    bool seeded = false;
    for (auto& [t, a, b, errors] : m_double_gate_errors) {
        if (t != type) continue;
        if (a == first && b == second) {
            errors.push_back(error);
            return;
        }
        if (a == -1 && b == -1 && !seeded) {
            seed = errors;
            seeded = true;
        }
    }
    seed.push_back(error);
    m_double_gate_errors.emplace_back(type, first, second, std::move(seed));
}

// A type that was never registered gives false. Otherwise an all-qubit tuple decides at once,
// whatever particular qubits are listed. For one-qubit types only the first qubit is looked at.
bool NoiseModel::check(GateType type, std::vector<size_t> qubits) const {
    if (is_single_gate(type)) {
        auto it = m_single_gate_qubits.find(type);
        if (it == m_single_gate_qubits.end()) return false;
        for (const auto& [t, q, errors] : m_single_gate_errors)
            if (t == type && q == -1) return true;
        if (it->second.empty()) return true;
        return !qubits.empty() && contains(it->second, qubits[0]);
    }
    auto it = m_double_gate_qubits.find(type);
    if (it == m_double_gate_qubits.end()) return false;
    for (const auto& [t, a, b, errors] : m_double_gate_errors)
        if (t == type && a == -1 && b == -1) return true;
    if (it->second.empty()) return true;
    // Both qubits must be registered: with {0, 1, 4}, a gate on (0, 4) gets noise and one on (0,
    // 2) does not.
    return qubits.size() >= 2 && contains(it->second, qubits[0]) && contains(it->second, qubits[1]);
}

std::vector<QuantumError> NoiseModel::get_quantum_error(GateType type, const std::vector<size_t>& qubits) const {
    if (is_single_gate(type)) {
        // Remembers the all-qubit tuple as a fallback while the search goes on, since the tuple of
        // the particular qubit may come later. That tuple already contains the all-qubit errors,
        // so the two are not joined.
        const std::vector<QuantumError>* every = nullptr;
        for (const auto& [t, q, errors] : m_single_gate_errors) {
            if (t != type) continue;
            if (!qubits.empty() && q == static_cast<int>(qubits[0])) return errors;
            if (q == -1 && !every) every = &errors;
        }
        if (every) return *every;
        throw std::runtime_error("get_quantum_error");
    }
    const std::vector<QuantumError>* every = nullptr;
    for (const auto& [t, a, b, errors] : m_double_gate_errors) {
        if (t != type) continue;
        if (qubits.size() >= 2) {
            // A gate may name its qubits in either order while pairs are stored smaller first, so
            // both orders are compared.
            const int q0 = static_cast<int>(qubits[0]), q1 = static_cast<int>(qubits[1]);
            if ((a == q0 && b == q1) || (a == q1 && b == q0)) return errors;
        }
        if (a == -1 && b == -1 && !every) every = &errors;
    }
    if (every) return *every;
    throw std::runtime_error("get_quantum_error");
}

// A model with readout errors alone also counts as enabled.
bool NoiseModel::is_enabled() const {
    return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

// Takes a 2x2 table whose rows are probability distributions: {0.98, 0.02} passes, {0.98, 0.05}
// fails because it sums to 1.03. A second table for the same qubit replaces the first, whereas
// gate errors accumulate.
void NoiseModel::add_read_out_error(const std::vector<std::vector<double>>& table, int qubit) {
    if (table.size() != 2) VANTREL3_THROW_IN("add_read_out_error", "add_read_out_error arg error.");
    for (const auto& row : table) {
        // The size test comes first so that a short row is never indexed.
        bool ok = row.size() == 2 && std::isfinite(row[0]) && std::isfinite(row[1]) && row[0] >= 0.0 && row[1] >= 0.0 &&
                  std::abs(row[0] + row[1] - 1.0) < 1e-6;
        if (!ok) VANTREL3_THROW_IN("add_read_out_error", "single qubit read out arg error.");
    }
    m_read_out_errors[qubit] = table;
}

// Key -1 is the one process_measure falls back to when a qubit has no table of its own.
void NoiseModel::add_all_qubit_read_out_error(const std::vector<std::vector<double>>& table) {
    add_read_out_error(table, -1);
}

} // namespace Vantrel3
