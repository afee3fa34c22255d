// The three decomposition entry points.
#include "Transpiler/Decompose.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumCircuit/QuantumGate/GateTable.h"
#include "Core/Utilities/Stop.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/Decomposition/Decomposition.h"
#include "Transpiler/GateChecks.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/Transpiler.h"

namespace Vantrel3 {

namespace {

// Turns a unitary matrix, a program or a circuit into gates translated against a caller-given
// basis. Each overload resolves the gate names into a basis, packs it with a level into one
// parameter object, and passes a DAG through the passes in sequence. The matrix overload first
// synthesizes a circuit by Shannon decomposition; the other two check their graph and run the init
// pass before anything else. Only the circuit overload optimizes before translating, and it drives
// the translation gate by gate.
TranspilationParameter decompose_parameter(int level, const std::vector<GateType>& basis) {
    return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level, basis);
}

} // namespace

QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates) {
    detail::StopCall stop_call;
    const std::vector<GateType> basis = basis_gate_types(basic_gates);
    if (matrix.rows() != matrix.cols()) throw std::runtime_error("decompose: The matrix must be a square matrix.");
    detail::check_finite_matrix(matrix, "decompose");
    const auto dim = static_cast<uint64_t>(matrix.rows());
    // Zero needs its own test because 0 & (0 - 1) is also 0. For 8, 8 & 7 is 0 and passes; for 6,
    // 6 & 5 is 4 and throws.
    if (dim == 0 || (dim & (dim - 1)) != 0)
        throw std::runtime_error("decompose: Matrix dimension must be a positive power of 2.");
    // Ends as the exact log2 of dim: 8 gives 3, and a 1x1 matrix gives 0, which admits only an
    // empty qubit list.
    int n = 0;
    while ((uint64_t{1} << n) < dim) ++n;
    if (!qubits.empty()) {
        if (qubits.size() != static_cast<size_t>(n))
            throw std::runtime_error(fmt::format(
                "decompose: The number of qubits: {},but the number corresponding to the matrix is {}", qubits.size(), n));
        // The caller's order is dropped: the smallest qubit becomes the lowest row bit. For an 8x8
        // matrix, {7, 2, 5} becomes {2, 5, 7}, and qubit 7 selects the upper or lower half.
        // Sorting also puts repeats side by side for the loop below.
        std::sort(qubits.begin(), qubits.end());
        // A repeated qubit would put two matrix bits on one wire (CZ(3, 3)).
        for (size_t i = 1; i < qubits.size(); ++i)
            if (qubits[i] == qubits[i - 1])
                throw std::runtime_error(fmt::format("decompose: qubit {} is given more than once", qubits[i]));
    } else {
        for (int i = 0; i < n; ++i) qubits.push_back(static_cast<size_t>(i));
    }
    const TranspilationParameter param = decompose_parameter(1, basis);
    QSDecomposition qsd;
    // Unitarity is tested in here, with a throw beyond a 1e-6 tolerance. The final true keeps the
    // ascending order instead of reversing it.
    const QCircuit synthesized = qsd.synthesize_qcircuit(matrix, qubits, QSD, true);
    check_stop();
    const BasicTranslationPass translation("default", 1);
    DAGQCircuit dag;
    dag.from_circuit(synthesized, false);
    translation.operate(dag, param);
    return dag.circuit();
}

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
    detail::StopCall stop_call;
    const std::vector<GateType> basis = basis_gate_types(basic_gates);
    const TranspilationParameter param = decompose_parameter(1, basis);
    const InitPass init("default", 1);
    const BasicTranslationPass translation("default", 1);
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    detail::check_graph_for_transpile(dag, "decompose");
    init.operate(dag, param);
    check_stop();
    translation.operate(dag, param);
    return dag.to_qprog();
}

QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates) {
    detail::StopCall stop_call;
    const std::vector<GateType> basis = basis_gate_types(basic_gates);
    const TranspilationParameter param = decompose_parameter(2, basis);
    const InitPass init("default", 1);
    const BasicTranslationPass translation("default", 1);
    const OptimizationPass optimization("pre", 2);
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    detail::check_graph_for_transpile(dag, "decompose");
    init.operate(dag, param);
    check_stop();
    optimization.operate(dag, param);
    check_stop();
    QProg out;
    std::vector<QGate> gates = dag.gate_list();
    std::unordered_set<GateType> used;
    size_t heavy = 0, max_qubit = 0;
    for (auto& g : gates) {
        // Runs before the tallies, since it receives the gate by reference and they must describe
        // the gate that is passed on.
        translation.handle_control(g);
        used.insert(g.gate_type());
        if (is_heavy_gate(g.gate_type())) ++heavy;
        for (size_t q : g.qubits()) max_qubit = std::max(max_qubit, q);
    }
    translation.merage_and_translation(gates, out, used, max_qubit, heavy, 2, basis);
    return out.to_circuit();
}

} // namespace Vantrel3
