/*
 * Builds noise channels on qubits, held as Pauli strings with probabilities, as Karus matrices, or
 * as both. The factory functions check their arguments and then build a channel, whose methods
 * combine it with another one or turn it into program operations. Matrix results that are complete
 * by construction pass the Trusted tag, which skips the completeness check. error_circuit turns
 * the Pauli strings into weights, draws one string through draw_discrete and emits its gates,
 * while error_karus hands over the matrices without drawing.
 */
#include "Core/Noise/QuantumError.h"

#include "Core/Utilities/ForkSafety.h"
#include "Core/Utilities/Tools.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace Vantrel3 {

using NoiseUtils::KarusList;
using NoiseUtils::PauliMap;

QuantumError::QuantumError(const PauliMap& paulis) {
    if (paulis.empty()) throw std::runtime_error("quantum error ops is empty.");
    const size_t n = paulis.begin()->first.size();
    for (const auto& [key, p] : paulis)
        for (char c : key)
            if (c != 'X' && c != 'Y' && c != 'Z' && c != 'I') VANTREL3_THROW_IN("QuantumError", "quantum error ops in [X, Y, Z, I]");
    m_qubit_num = n;
    m_paulis = paulis;
    m_error_type = PAULI_STRINGS;
}

// Delegates to the Trusted constructor to fill the fields, then checks completeness; if the check
// throws, no object comes into being.
QuantumError::QuantumError(const KarusList& karus) : QuantumError(karus, Trusted{}) {
    NoiseUtils::check_karus_completeness(karus, "QuantumError");
}

QuantumError::QuantumError(const KarusList& karus, Trusted) {
    m_qubit_num = NoiseUtils::get_karus_error_qubit_num(karus);
    m_karus_matrices = karus;
    m_error_type = KARUS_MATRICES;
}

// Replaces the matrices only. The error type and qubit count stay as they were, so a Pauli channel
// given matrices here still counts as PAULI_STRINGS in tensor.
void QuantumError::set_karus_matrices(const KarusList& karus) { m_karus_matrices = karus; }

QuantumError::KarusList QuantumError::two_qubit_karus_matrices() const {
    return NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices);
}

QuantumError QuantumError::tensor(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("tensor qubit num error");
    if (m_error_type != other.m_error_type) throw std::runtime_error("tensor error_type error");
    if (m_error_type == PAULI_STRINGS) return QuantumError(NoiseUtils::tensor_map(m_paulis, other.m_paulis));
    // The first listed qubit is the low bit of a two-qubit matrix index, and
    // the Kronecker product puts its left factor on the high bit.
    if (m_error_type == KARUS_MATRICES)
        return QuantumError(NoiseUtils::get_tensor_matrices(other.m_karus_matrices, m_karus_matrices), Trusted{});
    VANTREL3_THROW_IN("tensor", "NoiseOpType error.");
}

// Both factors are the same channel, so the operand swap that tensor needs for matrices makes no
// difference here.
void QuantumError::tensor_inplace() {
    if (m_error_type == PAULI_STRINGS) {
        *this = QuantumError(NoiseUtils::tensor_map(m_paulis, m_paulis));
    } else if (m_error_type == KARUS_MATRICES) {
        *this = QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices), Trusted{});
    } else {
        VANTREL3_THROW_IN("tensor_inplace", "NoiseOpType error.");
    }
}

// Works on the matrices alone, whatever the error type. The result is of type KARUS_MATRICES and
// carries no Pauli strings, even when both operands had them.
QuantumError QuantumError::compose(const QuantumError& other) const {
    if (m_qubit_num != other.m_qubit_num) throw std::runtime_error("compose qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, other.m_karus_matrices), Trusted{});
}

// Same product as compose with the two operands swapped, and limited to one-qubit channels.
QuantumError QuantumError::expand(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("expand qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(other.m_karus_matrices, m_karus_matrices), Trusted{});
}

void QuantumError::expand_inplace() {
    *this = QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, m_karus_matrices), Trusted{});
}

void QuantumError::compose_inplace() {
    *this = QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, m_karus_matrices), Trusted{});
}

namespace {

std::mutex& pauli_engine_mutex() { return detail::random_engine_mutex(RandomEngine::PauliError); }

// Returns the engine without locking; the caller must hold pauli_engine_mutex while using it.
std::mt19937_64& pauli_engine_unlocked() { return detail::random_engine_unlocked(RandomEngine::PauliError); }

void check_probability(double p, const char* function, const char* name) {
    // The negated test also catches NaN, for which both comparisons are false.
    if (!(p >= 0.0 && p <= 1.0))
        VANTREL3_THROW_IN(function, function << " arg error: " << name << " = " << p << " is outside [0, 1].");
}

// The matrices are listed row by row, as the signs in pauli_y show: -i is at row 0, column 1.
const NoiseUtils::Matrix pauli_i = {1.0, 0.0, 0.0, 1.0};
const NoiseUtils::Matrix pauli_x = {0.0, 1.0, 1.0, 0.0};
const NoiseUtils::Matrix pauli_y = {0.0, {0.0, -1.0}, {0.0, 1.0}, 0.0};
const NoiseUtils::Matrix pauli_z = {1.0, 0.0, 0.0, -1.0};

NoiseUtils::Matrix scaled(const NoiseUtils::Matrix& m, double s) {
    NoiseUtils::Matrix out = m;
    for (auto& v : out) v *= s;
    return out;
}

// Gives the channel both forms. A matrix acts on both sides of the state, so it carries the square
// root of its probability: p = 0.25 gives the letter weight 0.25 and its matrix the factor 0.5.
// The type stays PAULI_STRINGS.
QuantumError pauli_channel(char letter, const NoiseUtils::Matrix& matrix, double p) {
    QuantumError e(PauliMap{{std::string(1, letter), p}, {"I", 1.0 - p}});
    e.set_karus_matrices({scaled(pauli_i, std::sqrt(1.0 - p)), scaled(matrix, std::sqrt(p))});
    return e;
}

} // namespace

namespace detail {

void seed_pauli_error_engine(uint64_t seed) {
    std::lock_guard<std::mutex> lock(pauli_engine_mutex());
    pauli_engine_unlocked().seed(seed);
}

namespace {
// Shared by both overloads of draw_discrete, so the two engine kinds follow the same rule. With
// fewer than two weights it returns 0 without checking them or advancing the engine.
template <class Engine> size_t draw_discrete_from(const std::vector<double>& weights, Engine& engine) {
    if (weights.size() < 2) return 0;
    double sum = 0.0;
    for (double w : weights) {
        if (!(w >= 0.0) || !std::isfinite(w))
            throw std::runtime_error("probabilities must be finite and non-negative.");
        sum += w;
    }
    if (!(sum > 0.0)) throw std::runtime_error("probabilities must not all be zero.");
    const double u = unit_interval(engine());
    double cumulative = 0.0;
    for (size_t i = 0; i + 1 < weights.size(); ++i) {
        // Dividing by the sum lets the weights have any positive total. For {1, 3} the first bound
        // is 0.25, so u = 0.2 picks index 0 and u = 0.5 picks index 1.
        cumulative += weights[i] / sum;
        if (cumulative >= u) return i;
    }
    // The last index takes whatever remains, so rounding in the running sum cannot leave a draw
    // without a result.
    return weights.size() - 1;
}
} // namespace

size_t draw_discrete(const std::vector<double>& weights, std::mt19937_64& engine) {
    return draw_discrete_from(weights, engine);
}

size_t draw_discrete(const std::vector<double>& weights, SampleStream& stream) {
    return draw_discrete_from(weights, stream);
}

} // namespace detail

QuantumError pauli_x_error(double p) {
    check_probability(p, "pauli_x_error", "p");
    return pauli_channel('X', pauli_x, p);
}

QuantumError pauli_y_error(double p) {
    check_probability(p, "pauli_y_error", "p");
    return pauli_channel('Y', pauli_y, p);
}

QuantumError pauli_z_error(double p) {
    check_probability(p, "pauli_z_error", "p");
    return pauli_channel('Z', pauli_z, p);
}

QuantumError depolarizing_error(double p) {
    check_probability(p, "depolarizing_error", "p");
    const double q = 0.25 * p;
    QuantumError e(PauliMap{{"X", q}, {"Y", q}, {"Z", q}, {"I", 1.0 - 3.0 * q}});
    const double s = std::sqrt(q);
    e.set_karus_matrices({scaled(pauli_i, std::sqrt(1.0 - 3.0 * q)), scaled(pauli_x, s), scaled(pauli_y, s), scaled(pauli_z, s)});
    return e;
}

QuantumError phase_damping_error(double lambda) {
    check_probability(lambda, "phase_damping_error", "lambda");
    // Expressed as a Z channel that shrinks the off-diagonal terms by the same factor, 1 - 2p =
    // sqrt(1 - lambda). For lambda = 0.36 the root is 0.8 and p is 0.1.
    return pauli_z_error((1.0 - std::sqrt(1.0 - lambda)) / 2.0);
}

QuantumError amplitude_damping_error(double gamma) {
    check_probability(gamma, "amplitude_damping_error", "gamma");
    // The squares in the second column add up to (1 - gamma) + gamma = 1, so completeness holds
    // without a check. No Pauli strings are set, so error_circuit on one qubit refuses this
    // channel.
    return QuantumError(KarusList{{1.0, 0.0, 0.0, std::sqrt(1.0 - gamma)}, {0.0, std::sqrt(gamma), 0.0, 0.0}},
                        QuantumError::Trusted{});
}

QuantumError decoherence_error(double t1, double t2, double gate_time) {
    const bool finite = std::isfinite(t1) && std::isfinite(t2) && std::isfinite(gate_time);
    if (!finite || !(t1 > 0.0) || !(t2 > 0.0) || !(gate_time >= 0.0))
        VANTREL3_THROW_IN("decoherence_error",
                          "decoherence_error arg error: t1 and t2 must be positive and gate_time non-negative.");
    const double gamma = 1.0 - std::exp(-gate_time / t1);
    // Relaxation alone already damps coherence by exp(-gate_time / (2 * t1)), so only the
    // remainder up to t2 becomes Z errors. With t1, t2 and gate_time all 50, gamma is about 0.632
    // and p about 0.197.
    const double p = (1.0 - std::exp(-(gate_time / t2 - gate_time / (2.0 * t1)))) / 2.0;
    // A dephasing rate below what relaxation alone gives (t2 > 2 * t1) has no channel.
    if (!(p >= 0.0) || !(gamma >= 0.0 && gamma <= 1.0))
        VANTREL3_THROW_IN("decoherence_error", "decoherence_error arg error: t2 must not exceed 2 * t1.");
    using NoiseUtils::operator*;
    const NoiseUtils::Matrix a0 = {1.0, 0.0, 0.0, std::sqrt(1.0 - gamma)};
    const NoiseUtils::Matrix a1 = {0.0, std::sqrt(gamma), 0.0, 0.0};
    const NoiseUtils::Matrix p0 = scaled(pauli_i, std::sqrt(1.0 - p));
    const NoiseUtils::Matrix p1 = scaled(pauli_z, std::sqrt(p));
    // Every relaxation matrix is paired with every dephasing matrix. Both pairs are complete, so
    // their products are too.
    return QuantumError(KarusList{a0 * p0, a0 * p1, a1 * p0, a1 * p1}, QuantumError::Trusted{});
}

} // namespace Vantrel3

// ---- program operations made from channels

#include "Core/QuantumCircuit/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"

namespace Vantrel3 {

Karus QuantumError::error_karus(const std::vector<size_t>& qubits) const { return Karus(qubits, m_karus_matrices); }

// Seeds a stream for this single call, then shares the sampling code with the overload below.
QCircuit QuantumError::error_circuit(const std::vector<size_t>& qubits) const {
    SampleStream once(draw_stream_seed(RandomEngine::PauliError));
    return error_circuit(qubits, once);
}

QCircuit QuantumError::error_circuit(const std::vector<size_t>& qubits, SampleStream& stream) const {
    PauliMap chosen;
    if (qubits.size() == 1) {
        if (m_qubit_num != 1) VANTREL3_THROW("single gate quantum error qubits != 1.");
        chosen = m_paulis;
    } else if (qubits.size() == 2) {
        // A one-qubit channel on two qubits acts on each of them independently, so its strings are
        // paired up first.
        if (m_qubit_num == 1) chosen = NoiseUtils::tensor_map(m_paulis, m_paulis);
        else if (m_qubit_num == 2) chosen = m_paulis;
        else VANTREL3_THROW("single gate quantum error qubits != 1.");
    } else {
        VANTREL3_THROW("error_circuit takes one or two qubits, not " << qubits.size() << ".");
    }
    if (chosen.empty()) VANTREL3_THROW("error_circuit: the channel has no Pauli strings.");

    // Points at the keys inside chosen, which must stay unchanged until the drawn string has been
    // read. Both vectors are filled in the same pass, so a drawn index fits either.
    std::vector<const std::string*> strings;
    std::vector<double> weights;
    for (const auto& [s, p] : chosen) {
        strings.push_back(&s);
        weights.push_back(p);
    }
    const size_t index = detail::draw_discrete(weights, stream);
    const std::string& drawn = *strings[index];
    if (drawn.size() != qubits.size()) VANTREL3_THROW("error_ops and qubits error.");

    QCircuit circuit;
    for (size_t j = 0; j < drawn.size(); ++j) {
        switch (drawn[j]) {
        case 'X': circuit << implement(GateType::X, {qubits[j]}, {}, {}); break;
        case 'Y': circuit << implement(GateType::Y, {qubits[j]}, {}, {}); break;
        case 'Z': circuit << implement(GateType::Z, {qubits[j]}, {}, {}); break;
        default: break;
        }
    }
    return circuit;
}

} // namespace Vantrel3
