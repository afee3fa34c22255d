#pragma once
// The unitary of a gate or a circuit as a sparse quantum-information matrix.
//
// Two forms exist side by side:
// - the simulation form runs the circuit once per computational basis state
//   and takes the final states as columns; bit q of an index is qubit q;
// - the product form places every gate's matrix among an ordered list of
//   qubits and multiplies them in circuit order; the first listed qubit is the
//   most significant bit of an index.
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "Core/QuantumInformation/MatrixInterface.h"

namespace Vantrel3 {

class QGate;
class QCircuit;
class QProg;

namespace QuantumInformation {

class State {
public:
    enum SystemType : int {
        UNDEFINED_SYSTEM = 0,
        QUBIT_SYSTEM = 1,
        QUDIT_SYSTEM = 2,
    };

    virtual void repair_dim() = 0;
    virtual Matrix<std::complex<double>> get_state_data() const = 0;
    virtual Matrix<std::complex<double>> get_density_matrix() const = 0;
    virtual int get_state_type() const = 0;

protected:
    State() = default;
    State(const State&) = default;
    State& operator=(const State&) = default;
    ~State() = default;

    std::vector<size_t> m_dims;
    int m_system = 0;
};

class Unitary : public State, public SquareMatrix<std::complex<double>> {
public:
    using QMatrix = Matrix<std::complex<double>>;

    // Simulation form: the circuit over qubits 0 .. n-1, n = 1 + its highest
    // qubit. Columns are computed by a bounded pool of worker threads; when
    // columns fail, the exception of the lowest failing column is raised.
    Unitary(const QCircuit& circuit, SystemType type);
    // Product form of one gate over the ordered qubit list.
    Unitary(std::vector<size_t> order, const QGate& gate, SystemType type);
    // Product form of a circuit over the ordered qubit list.
    Unitary(std::vector<size_t> order, const QCircuit& circuit, SystemType type);

    Unitary(const Unitary&) = default;
    Unitary& operator=(const Unitary&) = default;

    void repair_dim() override {}
    QMatrix get_state_data() const override;
    QMatrix get_density_matrix() const override { return QMatrix(); }
    int get_state_type() const override { return 2; }

    // Dense copy; absent entries are 0.
    Eigen::MatrixXcd to_eigen() const;

    // The gate's full matrix (controls expanded, dagger applied) over the
    // ordered list. The list must be a permutation of 0 .. n-1 holding every
    // qubit of the gate.
    static QMatrix from_gate(std::vector<size_t>& order, const QGate& gate, SystemType type);
    // The circuit's matrix over the ordered list: its gates with recorded
    // daggers and controls applied, the first gate acting first.
    static QMatrix from_circuit(std::vector<size_t>& order, const QCircuit& circuit, SystemType type);
    // The bare matrix of the gate's kind over its targets (natural bit order).
    static QMatrix matrix_from_gate(const QGate& gate);
    // 8x8: exchanges basis states 6 and 7.
    static QMatrix toffoli_matrix();
    // Highest control or target qubit of all gates, nested circuits included.
    static size_t get_circuit_max_qbit_idx(const QCircuit& circuit);
    // The final state reached by the program from one basis column.
    static void evolve_cols(QProg& prog, const std::vector<std::complex<double>>& column,
                            std::vector<std::complex<double>>& out);
};

} // namespace QuantumInformation
} // namespace Vantrel3
