#pragma once
// Quantum error channels on one or two qubits, as Kraus matrices or as a
// probability map over Pauli strings, with the factories of the named channels.
#include "Core/Noise/NoiseUtils.h"
#include "Core/Utilities/Tools.h"

#include <complex>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vantrel3 {

class QCircuit;
class Karus;

enum NoiseOpType : int32_t {
    KARUS_MATRICES = 1,
    PAULI_STRINGS = 2,
};

enum NOISE_MODEL : int32_t {
    BITFLIP_KRAUS_OPERATOR = 0,
    BIT_PHASE_FLIP_OPRATOR = 1,
    DAMPING_KRAUS_OPERATOR = 2,
    DECOHERENCE_KRAUS_OPERATOR = 3,
    DEPHASING_KRAUS_OPERATOR = 4,
    DEPOLARIZING_KRAUS_OPERATOR = 5,
    PHASE_DAMPING_OPRATOR = 6,
};

// Each unit that includes this header keeps its own copy of the name table.
static const std::map<NOISE_MODEL, std::string> noise_model_name_map = {
    {BITFLIP_KRAUS_OPERATOR, "BITFLIP_KRAUS_OPERATOR"},
    {BIT_PHASE_FLIP_OPRATOR, "BIT_PHASE_FLIP_OPRATOR"},
    {DAMPING_KRAUS_OPERATOR, "DAMPING_KRAUS_OPERATOR"},
    {DECOHERENCE_KRAUS_OPERATOR, "DECOHERENCE_KRAUS_OPERATOR"},
    {DEPHASING_KRAUS_OPERATOR, "DEPHASING_KRAUS_OPERATOR"},
    {DEPOLARIZING_KRAUS_OPERATOR, "DEPOLARIZING_KRAUS_OPERATOR"},
    {PHASE_DAMPING_OPRATOR, "PHASE_DAMPING_OPRATOR"},
};

class QuantumError {
public:
    using KarusList = NoiseUtils::KarusList;
    using PauliMap = NoiseUtils::PauliMap;

    // A Pauli channel: Pauli string (letters I, X, Y, Z; letter j acts on the
    // j-th qubit of the list the channel is applied to) to its probability.
    explicit QuantumError(const PauliMap& paulis);
    // A Kraus channel: row-major 2x2 (one qubit) or 4x4 (two qubits) matrices,
    // all of one size, with finite entries and sum of K^dagger K equal to the
    // identity within 1e-6 (a channel that loses or adds weight is refused).
    explicit QuantumError(const KarusList& karus);

    void set_karus_matrices(const KarusList& karus);
    KarusList karus_matrices() const { return m_karus_matrices; }
    KarusList one_qubit_karus_matrices() const { return m_karus_matrices; }
    // The channel acting independently on each of two qubits.
    KarusList two_qubit_karus_matrices() const;

    size_t qubit_num() const { return m_qubit_num; }
    NoiseOpType error_type() const { return m_error_type; }
    const PauliMap& paulis() const { return m_paulis; }

    // Two-qubit channel: this on the first qubit of the list, other on the second.
    QuantumError tensor(const QuantumError& other) const;
    void tensor_inplace();
    // Kraus channel: other acts first, then this.
    QuantumError compose(const QuantumError& other) const;
    // Kraus channel: this acts first, then other.
    QuantumError expand(const QuantumError& other) const;
    void expand_inplace();
    void compose_inplace();

    // A Kraus node on the qubits carrying this channel's matrices.
    Karus error_karus(const std::vector<size_t>& qubits) const;
    // One Pauli string drawn from the map with `stream`, as X, Y and Z gates
    // on the qubits.
    QCircuit error_circuit(const std::vector<size_t>& qubits, SampleStream& stream) const;
    // The same outside a run: the draw comes from a stream of its own, seeded
    // from the Pauli-error engine for this call.
    QCircuit error_circuit(const std::vector<size_t>& qubits) const;

    size_t m_qubit_num = 1;
    NoiseOpType m_error_type = KARUS_MATRICES;
    KarusList m_karus_matrices;
    PauliMap m_paulis;

private:
    // The library's own channels (combinations of channels, the factories,
    // which accept any argument values) skip the completeness check.
    struct Trusted {};
    QuantumError(const KarusList& karus, Trusted);
    friend QuantumError amplitude_damping_error(double gamma);
    friend QuantumError decoherence_error(double t1, double t2, double gate_time);
};

QuantumError pauli_x_error(double p);
QuantumError pauli_y_error(double p);
QuantumError pauli_z_error(double p);
QuantumError depolarizing_error(double p);
QuantumError phase_damping_error(double lambda);
QuantumError amplitude_damping_error(double gamma);
QuantumError decoherence_error(double t1, double t2, double gate_time);

namespace detail {
// Test hook: re-seeds the engine that samples Pauli errors alone
// (detail::seed_random_generator19937 seeds it with the others).
void seed_pauli_error_engine(uint64_t seed);
// Index drawn from non-negative weights with the semantics of the standard
// discrete distribution (first index whose normalised running sum reaches a
// uniform draw in [0, 1)); fewer than two weights give 0 without a draw.
size_t draw_discrete(const std::vector<double>& weights, std::mt19937_64& engine);
size_t draw_discrete(const std::vector<double>& weights, SampleStream& stream);
} // namespace detail

} // namespace Vantrel3
