#pragma once
// Quantum registers and circuits.
//
// A circuit is an ordered list of gates and nested circuits. Daggering or
// controlling a whole circuit never touches its gates: a dagger reverses the
// stored list at once and records a dagger segment, a control records a
// control scope. Consumers that need plain gates materialise both on copies
// (`materialized_operations`, `gate_operations`) and walk them in stored
// order, without reversing them again.
#include <Eigen/Core>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

class QCircuit;
class QProg;

// One operation of a program: the alternatives' order is a contract (see
// QProgNodeType in QProgram.h). The same type serves as the program's
// operation list element, the expanded lists and the visitor argument.
using QProgOperation = std::variant<QGate, QCircuit, Karus, QMeasure, QProg>;

// One operation of a circuit: a gate (0) or a nested circuit (1).
using QCircuitOperation = std::variant<QGate, QCircuit>;

// Deepest nesting of circuits and programs that appending accepts: every
// walk over a program (copying, writing, drawing, running) recurses once
// per level, so a bounded depth keeps them all off the end of the stack.
// The TarvikIR reader stops at 200 levels already.
inline constexpr size_t max_nesting_depth = 1000;

namespace detail {
// Levels of a circuit or program: 1 without nested circuits or programs.
// Walks with a list of its own, so any depth can be measured.
size_t nesting_depth(const QCircuit& circuit);
size_t nesting_depth(const QProg& prog);
// Throws "<where>: appending this <what> would nest circuits and programs
// deeper than 1000 levels" when `depth` levels would end up inside one more.
void check_nesting_for_append(size_t depth, const char* where, const char* what);
} // namespace detail

// Name, size and qubit cache, held by value in every circuit and program.
// The qubit list starts with the declared qubits and grows with every
// further qubit found in use; it is never shortened.
struct QuantumRegister {
    // Guards the lazily filled cache (and a program's classical-bit cache),
    // so const queries may run on several threads at once. Recursive: a
    // query may call another query of the same object. A copy or move gets a
    // fresh lock; copying takes the source's lock for the duration.
    struct CacheLock {
        CacheLock() = default;
        CacheLock(const CacheLock&) {}
        CacheLock& operator=(const CacheLock&) { return *this; }
        mutable std::recursive_mutex mutex;
    };

    std::string name;
    size_t size = 0;
    std::vector<size_t> qubits;
    bool cache_valid = false;
    size_t scanned_operations = 0;

    // An empty name becomes "QuantumRegister<n>" from a process-wide counter;
    // an empty qubit list becomes 0..size-1. A non-empty list whose length
    // differs from `size`, or a negative size, throws
    // "error number of qubits provided." after an error line.
    QuantumRegister(int size = 0, const std::string& name = "", const std::vector<size_t>& qubits = {});
    QuantumRegister(const QuantumRegister& other);
    QuantumRegister(QuantumRegister&&) noexcept = default;
    QuantumRegister& operator=(const QuantumRegister& other);
    QuantumRegister& operator=(QuantumRegister&&) noexcept = default;

    std::recursive_mutex& cache_mutex() const { return lock.mutex; }
    CacheLock lock;

    // Counter behind the names of unnamed registers (shared by all threads).
    static std::atomic<size_t> unnamed_counter;
};

// One layer of a circuit's flat gate list, split by width: positions of the
// one-qubit gates and of the others, ascending.
struct LayerOfGates {
    std::vector<size_t> single_gates;
    std::vector<size_t> double_gates;
};

class QCircuit {
public:
    // Runs over the operation list from its front: (length, daggered).
    std::vector<std::pair<size_t, bool>> dagger_segments;
    // Refreshed by the const queries.
    mutable QuantumRegister qubit_register;
    std::string name;
    // (bound, controls): operation i is controlled by the list of the first
    // scope whose bound exceeds i. The first scope holds every control given.
    std::vector<std::pair<size_t, std::vector<size_t>>> control_scopes;
    std::vector<QCircuitOperation> operations;
    // Operation count at the last dagger.
    size_t dagger_mark = 0;

    QCircuit();
    // A circuit whose register holds qubits 0 .. n-1.
    explicit QCircuit(size_t n);
    QCircuit(const QCircuit&);
    QCircuit(QCircuit&&) noexcept;
    QCircuit& operator=(const QCircuit&);
    QCircuit& operator=(QCircuit&&) noexcept;
    ~QCircuit();

    // Appends a copy of a gate or circuit; recorded daggers and controls do
    // not reach operations appended after them.
    template <class Op>
        requires(std::is_same_v<std::decay_t<Op>, QGate> || std::is_same_v<std::decay_t<Op>, QCircuit>)
    QCircuit& operator<<(Op&& op) {
        if constexpr (std::is_same_v<std::decay_t<Op>, QCircuit>)
            detail::check_nesting_for_append(detail::nesting_depth(op), "QCircuit", "circuit");
        operations.emplace_back(std::in_place_type<std::decay_t<Op>>, std::forward<Op>(op));
        qubit_register.cache_valid = false;
        return *this;
    }
    QCircuit& operator<<(const QCircuitOperation& op);

    // ---- dagger and control (recorded, applied when materialised)
    QCircuit& dagger_in_place();
    // Daggers whatever the flag: false daggers too.
    QCircuit& set_dagger(bool flag);
    QCircuit dagger() const;
    // Whether operation `index` is daggered by the recorded segments.
    bool is_dagger(const size_t& index) const;

    // A control qubit the circuit already uses throws
    // "You have set an illegal control qubit <q>."
    void control_in_place(const std::vector<size_t>& controls);
    QCircuit& add_control_in_place(const std::vector<size_t>& controls);
    QCircuit control(const std::vector<size_t>& controls) const;
    // The controls of the first scope: every control given to the circuit.
    std::vector<size_t> control_qubits() const;
    void clear_control();
    // Removes every operation, dagger segment and control scope; the qubit
    // cache keeps what it had listed.
    void clear();

    // ---- qubits
    void update_qubits_cache() const;
    // Scope controls, then the register's list (not merged).
    std::vector<size_t> qubits() const;
    // The register's list alone.
    std::vector<size_t> target_qubits() const;

    // ---- queries
    // Copies of the operations with the recorded controls and daggers applied
    // to each (controls first), in stored order.
    std::vector<QCircuitOperation> materialized_operations() const;
    // Every gate in execution order, nested circuits flattened.
    std::vector<QGate> gate_operations(bool two_qubit_only = false) const;
    std::vector<std::vector<size_t>> get_qubits_of_gates() const;
    std::vector<std::vector<size_t>> layers_of_gate() const;
    std::vector<LayerOfGates> layer_of_gate_with_single_double_gates_seperated() const;
    size_t depth(bool two_qubit_only = false) const;
    std::unordered_map<std::string, int> count_ops(bool two_qubit_only = false) const;
    int num_2q_gate() const;
    std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;

    // ---- remapping
    // The k-th smallest qubit of qubits() becomes new_qubits[k].
    QCircuit& remap(const std::vector<int>& new_qubits);
    QCircuit& remap(std::initializer_list<int> new_qubits);
    // Qubits that are keys move to their values; a value that lands on a
    // qubit staying in use, or two used keys with one value, are refused with
    // std::invalid_argument before anything changes.
    QCircuit& remap(const std::map<size_t, size_t>& qubit_map);

    // ---- TarvikIR
    // Statements of the circuit; raises `max_qubit` to the highest qubit
    // written. Reading the text back gives the same sequence of gates.
    std::string ir_str(size_t& max_qubit, unsigned int precision) const;
    // "QINIT <n>", "CREG 1", then the statements.
    std::string tarvikir(unsigned int precision = 8) const;

    // ---- defined with the gate matrices
    Eigen::MatrixXcd matrix() const;
    void fusion();
};

} // namespace Vantrel3

namespace Utils {
// Greedy layering of index lists: a list lands in 1 + the highest layer of
// the earlier lists sharing an index with it (layer 0 when none does); empty
// lists land nowhere. Returns per layer the positions of its lists.
template <class Index>
std::vector<std::vector<size_t>> seperate_into_different_layers(const std::vector<std::vector<Index>>& lists);

extern template std::vector<std::vector<size_t>> seperate_into_different_layers<size_t>(
    const std::vector<std::vector<size_t>>&);
} // namespace Utils
