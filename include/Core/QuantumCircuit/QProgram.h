#pragma once
// Programs: ordered gates, circuits, Kraus nodes, measurements and nested
// programs, with cached qubit and classical-bit lists; QIF programs (one body
// per branch condition) and QWHILE programs (loop condition and body); the
// parsed node types through which the IR builder hands statements over.
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/CBitCondition.h"
#include "Core/QuantumCircuit/ChipBackend.h"
#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Vantrel3 {

// The kind of a program operation: the index of its alternative in
// QProgOperation.
enum QProgNodeType : int {
    GATE_NODE = 0,
    CIRCUIT_NODE = 1,
    KARUS_NODE = 2,
    MEASURE_NODE = 3,
    PROG_NODE = 4,
};

// The kind of a program. 2 is not used. QELSE, QELSEIF and QENDIF (and a QIF
// marker) are gate-less programs that mark branch boundaries in expanded
// lists for layering and drawing.
enum QProgKind : int {
    QIF = 0,
    QWHILE = 1,
    PLAIN = 3,
    QELSE = 4,
    QELSEIF = 5,
    QENDIF = 6,
};

// The parsed QIF and QWHILE statements, as the IR reader and builder hand
// them over, are defined with the compiler (Compiler/QProgNodes.h); the
// program model only names them for from_qprog_nodes.
struct QIFNode;
struct QWhileNode;

// One parsed program node. The order differs from QProgOperation.
using QProgNodeVariant =
    std::variant<QGate, QMeasure, QCircuit, std::shared_ptr<QIFNode>, std::shared_ptr<QWhileNode>>;

// The branch list of a QIF program: condition i guards operation i. While
// branches are added it also holds the conditions' hashes; finishing the
// list releases them (they are rebuilt from the conditions when needed).
struct QProgBranches {
    std::vector<CBitConditionExpression> conditions;
    std::optional<std::unordered_set<size_t>> hashes;
};

class QProg {
public:
    // Qubit cache: the declared qubits, then every further qubit in use.
    mutable QuantumRegister qubit_register;
    // Classical bits of all measurements, in order of first appearance.
    mutable std::vector<size_t> cbits_cache;
    std::vector<size_t> cbit_register;
    bool cbit_register_valid = true;
    mutable bool cbits_cache_valid = false;
    std::vector<QProgOperation> ops;
    std::string name;
    // Total time of the last chip-instruction listing.
    size_t total_time = 0;
    int kind = PLAIN;
    // Present on QIF programs only.
    std::optional<QProgBranches> branches;
    // Present on QWHILE programs only.
    std::optional<CBitConditionExpression> loop_condition;
    // Set on programs that are, belong to or contain classical control flow.
    bool control_flow = false;

    QProg();
    // Register of n qubits (0 .. n-1).
    explicit QProg(size_t n);
    // The circuit as the only operation.
    QProg(const QCircuit& circuit);
    // Reads TarvikIR: the text itself, or the file it names when is_file is set.
    QProg(std::string text, bool is_file);
    QProg(const QProg&);
    QProg(QProg&&) noexcept;
    QProg& operator=(const QProg&);
    QProg& operator=(QProg&&) noexcept;
    ~QProg();

    // Appends a copy of a gate, circuit, Kraus node, measurement or program.
    // Appending a program with control flow sets this program's flag.
    template <class Op>
        requires(std::is_same_v<std::decay_t<Op>, QGate> || std::is_same_v<std::decay_t<Op>, QCircuit> ||
                 std::is_same_v<std::decay_t<Op>, Karus> || std::is_same_v<std::decay_t<Op>, QMeasure> ||
                 std::is_same_v<std::decay_t<Op>, QProg>)
    QProg& operator<<(Op&& op) {
        if constexpr (std::is_same_v<std::decay_t<Op>, QProg>) {
            if (op.control_flow) control_flow = true;
        }
        ops.emplace_back(std::in_place_type<std::decay_t<Op>>, std::forward<Op>(op));
        mark_caches_stale();
        return *this;
    }
    // Appends a copy of any operation.
    QProg& append(const QProgOperation& op);
    QProg& operator<<(const QProgOperation& op) { return append(op); }

    // ---- caches and queries
    std::vector<size_t> qubits() const;
    size_t qubits_num() const;
    std::vector<size_t> cbits() const;
    size_t cbits_num() const;
    void update_cbits_cache() const;
    // Of the program's own measurements only, ascending without repeats.
    std::vector<size_t> measure_qubits() const;
    std::vector<size_t> measure_cbits() const;
    std::vector<QProgOperation> get_measure_nodes() const;
    // Circuits expanded into gates and plain sub-programs inlined; QIF and
    // QWHILE programs stay whole. Other kinds: a copy of the list.
    std::vector<QProgOperation> operations() const;
    // As operations(), but QIF and QWHILE programs are flattened too.
    std::vector<QProgOperation> flatten_operations() const;
    QProg flatten() const;
    std::vector<QGate> gate_operations(bool two_qubit_only = false) const;

    // ---- QIF and QWHILE
    // Appends one branch to a QIF program. A program without a branch list
    // throws "The prog is not branch qprog, shouldn't add_condition_branch";
    // a repeated condition "Shouldn't use same CBitConditionExpression".
    void add_condition_branch(CBitConditionExpression condition, const QProg& body);
    // Releases the set of condition hashes of a QIF program.
    void finished_branch();
    // The branch conditions of a QIF program.
    std::vector<CBitConditionExpression> branch_exps() const;
    void from_qprog_nodes(std::vector<QProgNodeVariant>& nodes);
    static QProg from_qprog_qifnode(std::shared_ptr<QIFNode> node);
    static QProg from_qprog_qwhilenode(std::shared_ptr<QWhileNode> node);

    // ---- measures and remapping
    size_t depth(bool two_qubit_only = false) const;
    std::unordered_map<std::string, int> count_ops(bool two_qubit_only = false) const;
    std::vector<std::vector<QProgOperation>> layers_of_operation(std::map<std::string, int> options) const;
    // The k-th smallest used qubit (classical bit) becomes entry k of the list.
    QProg& remap(const std::vector<int>& qubits, const std::vector<int>& cbits);
    QProg& remap(std::initializer_list<int> qubits, std::initializer_list<int> cbits);
    // Keys move to their values. Two keys with one value, or a value that
    // lands on a qubit or bit staying in use, are refused with
    // std::invalid_argument before anything changes.
    QProg& remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map);

    // ---- writers
    std::string ir_str(size_t& max_qubit, size_t& max_cbit, unsigned int precision) const;
    // "QINIT <n>", "CREG <m>", then the statements.
    std::string tarvikir(unsigned int precision = 8) const;
    // Chip-instruction JSON of a program translated to RPHI, CZ, MS, ECHO,
    // IDLE and BARRIER gates and measurements; stores the total time.
    std::string to_instruction(const ChipBackend& backend, int qubit_offset, bool grouped);

    // ---- defined with the gate matrices
    QCircuit to_circuit() const;
    QProg collect_nq_blocks(int n) const;
    void fusion();

    // Clears both cache-valid flags; the qubit cache rescans from the first
    // operation when `rescan` is set, else from where it stopped.
    void mark_caches_stale(bool rescan = false);
};

} // namespace Vantrel3
