#pragma once
// Templates over operation lists (circuit lists: QGate, QCircuit; program
// lists: QGate, QCircuit, Karus, QMeasure, QProg): expansion under an options
// map, layering into operations that share no qubit, and remapping of
// qubits. They are instantiated for those two lists in one source file.
//
// Options: "all" with a non-zero value flattens every circuit and plain
// program into gates. Any other key names one circuit or program: 0 keeps it
// whole, 1 flattens it into its gates, any other value replaces it by its own
// operations expanded one level by the same rules. A name that is not a key
// stays whole.
#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"

namespace Vantrel3 {

namespace OperationHandler {

// Expanded list. QIF programs are written out between marker programs
// (QIF, QELSEIF, QELSE, QENDIF) that report the QIF program's qubits; QWHILE
// programs and Kraus nodes are left out.
template <class... Ts>
std::vector<QProgOperation> expand_circuit(const std::vector<std::variant<Ts...>>& operations,
                                           std::map<std::string, int>& options);

// Layers of the expanded list: an operation lands in 1 + the highest layer of
// the earlier operations sharing a qubit with it; operations without qubits
// land nowhere.
template <class... Ts>
std::vector<std::vector<QProgOperation>> layers_of_operation(const std::vector<std::variant<Ts...>>& operations,
                                                             std::map<std::string, int> options);

// Every target and control qubit that is a key moves to its value, in nested
// circuits (and their control scopes) at any depth. The second map is not read.
template <class... Ts>
void remap(std::vector<std::variant<Ts...>>& operations, const std::map<size_t, size_t>& qubit_map,
           const std::map<size_t, size_t>& unused);

// Every target and control qubit x becomes table[x] (std::out_of_range for an
// x beyond the table), in nested circuits (and their control scopes) at any
// depth. The second table is not read.
template <class... Ts>
void remap(std::vector<std::variant<Ts...>>& operations, const std::vector<int>& table,
           const std::vector<int>& unused);

#define VANTREL3_OPERATION_HANDLER_EXTERN(...)                                                            \
    extern template std::vector<QProgOperation> expand_circuit<__VA_ARGS__>(                              \
        const std::vector<std::variant<__VA_ARGS__>>&, std::map<std::string, int>&);                      \
    extern template std::vector<std::vector<QProgOperation>> layers_of_operation<__VA_ARGS__>(            \
        const std::vector<std::variant<__VA_ARGS__>>&, std::map<std::string, int>);                       \
    extern template void remap<__VA_ARGS__>(std::vector<std::variant<__VA_ARGS__>>&,                      \
                                            const std::map<size_t, size_t>&, const std::map<size_t, size_t>&); \
    extern template void remap<__VA_ARGS__>(std::vector<std::variant<__VA_ARGS__>>&, const std::vector<int>&, \
                                            const std::vector<int>&);
VANTREL3_OPERATION_HANDLER_EXTERN(QGate, QCircuit)
VANTREL3_OPERATION_HANDLER_EXTERN(QGate, QCircuit, Karus, QMeasure, QProg)
#undef VANTREL3_OPERATION_HANDLER_EXTERN

} // namespace OperationHandler

// Visitor base over program operations: handle_work routes a node kind to its
// handler (measurements, gates, circuits, programs; Kraus nodes are ignored).
template <class T>
class AbstractHandleNodes {
public:
    virtual void handle_measure_node(T op) = 0;
    virtual void handle_gate_node(T op) = 0;
    virtual void handle_circuit_node(T op) = 0;
    virtual void handle_prog_node(T op) = 0;
    virtual void handle_work(QProgNodeType type, T op) {
        switch (type) {
        case MEASURE_NODE: handle_measure_node(op); break;
        case GATE_NODE: handle_gate_node(op); break;
        case CIRCUIT_NODE: handle_circuit_node(op); break;
        case PROG_NODE: handle_prog_node(op); break;
        default: break;
        }
    }

protected:
    // Not virtual: visitors are used by value or by reference, never deleted
    // through the base.
    ~AbstractHandleNodes() = default;
};

} // namespace Vantrel3
