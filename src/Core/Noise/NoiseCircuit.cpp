/*
 * Rewrites a quantum program so that it carries the noise of a model. generate resets the
 * traversal state and walks the operations, copying gates to m_target followed by the errors the
 * model gives for them, and measurements with their readout table. QIF and QWHILE programs are
 * rebuilt body by body, with m_target pointing at the body being filled. Outside loops a Pauli
 * error is drawn during the rewrite, so one generated program holds one sample of it. The result
 * is stored in the object and replaced by the next generate.
 */
#include "Core/Noise/NoiseCircuit.h"

#include "Core/Utilities/Tools.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace Vantrel3 {

namespace {
// The matrices are static, so the returned reference stays valid. Letters other than X, Y and Z
// give the identity.
const NoiseUtils::Matrix& pauli_matrix(char letter) {
    static const NoiseUtils::Matrix i = {1.0, 0.0, 0.0, 1.0};
    static const NoiseUtils::Matrix x = {0.0, 1.0, 1.0, 0.0};
    static const NoiseUtils::Matrix y = {0.0, {0.0, -1.0}, {0.0, 1.0}, 0.0};
    static const NoiseUtils::Matrix z = {1.0, 0.0, 0.0, -1.0};
    switch (letter) {
    case 'X': return x;
    case 'Y': return y;
    case 'Z': return z;
    default: return i;
    }
}
} // namespace

// Each string becomes its Pauli matrix times sqrt(p / total). Dividing by the total makes the sum
// of K^dagger K the identity even when the probabilities do not add up to 1: weights 3 and 1 give
// factors of about 0.866 and 0.5.
NoiseUtils::KarusList pauli_channel_karus(const NoiseUtils::PauliMap& paulis, size_t qubits) {
    double total = 0.0;
    for (const auto& [s, p] : paulis) {
        if (s.size() != qubits) throw std::runtime_error("error_ops and qubits error.");
        // The negated comparison also refuses NaN, for which every ordered comparison is false.
        if (!(p >= 0.0) || !std::isfinite(p)) throw std::runtime_error("probabilities must be finite and non-negative.");
        total += p;
    }
    // An empty map ends here too. Without this test the scale below would divide by zero.
    if (!(total > 0.0)) throw std::runtime_error("probabilities must not all be zero.");
    NoiseUtils::KarusList out;
    for (const auto& [s, p] : paulis) {
        if (p == 0.0) continue;
        // Starts as the 1x1 identity and doubles its side with each letter. Later letters go on
        // the left of the product, so "XZ" ends as Z tensor X.
        NoiseUtils::Matrix m = {1.0};
        // The first letter acts on the first qubit, the low bit of the index.
        for (char letter : s) m = NoiseUtils::tensor(pauli_matrix(letter), m);
        const double scale = std::sqrt(p / total);
        for (auto& v : m) v *= scale;
        out.push_back(std::move(m));
    }
    return out;
}

// One instance per thread, so the stored program and the traversal state are not shared between
// threads.
NoiseCircuit& NoiseCircuit::get_instance() {
    thread_local NoiseCircuit instance;
    return instance;
}

// The stream seeded here lasts for this one call; the returned reference is to the stored program
// and does not depend on it.
QProg& NoiseCircuit::generate(const QProg& program, const NoiseModel& model) {
    SampleStream once(draw_stream_seed(RandomEngine::PauliError));
    return generate(program, model, once);
}

QProg& NoiseCircuit::generate(const QProg& program, const NoiseModel& model, SampleStream& pauli_errors) {
    // A caller may pass this object's own model, which then needs no copy.
    if (&model != &m_noise_model) m_noise_model = model;
    m_prog = QProg();
    m_target = &m_prog;
    m_loop_depth = 0;
    reset_traversal();
    // The stream is the caller's: no pointer to it outlives this call.
    struct Using {
        SampleStream*& slot;
        // The destructor also runs when the walk throws, which would otherwise leave a pointer to
        // the caller's stream behind.
        ~Using() { slot = nullptr; }
    } using_stream{m_pauli_stream = &pauli_errors};
    // Walking the operations of a QIF or QWHILE directly would put its bodies in line and lose the
    // condition.
    if (program.kind == QIF || program.kind == QWHILE) m_prog << rewrite_control_flow(program);
    else walk(program.operations());
    return m_prog;
}

void NoiseCircuit::walk(const std::vector<QProgOperation>& ops) {
    for (const auto& op : ops) {
        std::visit(
            [this](const auto& node) {
                using T = std::decay_t<decltype(node)>;
                // Nested programs without control flow are walked in place, so their operations
                // land directly in the current target and the nesting disappears.
                if constexpr (std::is_same_v<T, QGate>) process_gate(node);
                else if constexpr (std::is_same_v<T, QCircuit>) process_circuit(node);
                else if constexpr (std::is_same_v<T, Karus>) process_karus(node);
                else if constexpr (std::is_same_v<T, QMeasure>) process_measure(node);
                else if (node.kind == QIF || node.kind == QWHILE) *m_target << rewrite_control_flow(node);
                else walk(node.operations());
            },
            op);
    }
}

// A copy of the QIF or QWHILE program (kind, conditions, marks) whose bodies
// are rewritten one by one.
QProg NoiseCircuit::rewrite_control_flow(const QProg& prog) {
    QProg out = prog;
    out.ops.clear();
    const bool loop = prog.kind == QWHILE;
    // A counter and not a flag, because after an inner loop ends the rest of the outer body is
    // still inside a loop.
    if (loop) ++m_loop_depth;
    try {
        for (const auto& op : prog.ops) out.ops.emplace_back(std::in_place_type<QProg>, rewrite_body(std::get<QProg>(op)));
    } catch (...) {
        if (loop) --m_loop_depth;
        throw;
    }
    if (loop) --m_loop_depth;
    // The copy started from the old bodies, so anything it cached about them no longer fits.
    out.mark_caches_stale(true);
    return out;
}

QProg NoiseCircuit::rewrite_body(const QProg& body) {
    if (body.kind == QIF || body.kind == QWHILE) return rewrite_control_flow(body);
    QProg out;
    out.kind = body.kind;
    out.control_flow = body.control_flow;
    QProg* outer = m_target;
    // The walk writes to a local program. The old target must come back on both the normal and the
    // throwing path, or m_target would point to a destroyed object.
    m_target = &out;
    try {
        walk(body.operations());
    } catch (...) {
        m_target = outer;
        throw;
    }
    m_target = outer;
    return out;
}

void NoiseCircuit::process_gate(const QGate& gate) {
    // Directive gates stop here: they get no noise and are not copied to the output.
    if (is_directive_gate(gate.gate_type())) return;
    std::vector<size_t> controls = gate.control_qubits();
    controls.insert(controls.end(), m_traversal.controls.begin(), m_traversal.controls.end());
    // Sorting brings equal qubits together for unique. Controls {3} on the gate and {1, 3} from
    // the traversal give {1, 3}.
    std::sort(controls.begin(), controls.end());
    controls.erase(std::unique(controls.begin(), controls.end()), controls.end());
    QGate copy = m_traversal.dagger ? gate.dagger() : gate;
    copy.m_control_qubits = controls;
    *m_target << copy;

    // Noise is looked up by the original gate's type and qubits, so controls added by the
    // traversal do not affect the choice.
    const std::vector<size_t> noise_qubits = gate.qubits();
    // This test has to come first, since get_quantum_error throws when it finds no entry.
    if (!m_noise_model.check(gate.gate_type(), noise_qubits)) return;
    for (const auto& error : m_noise_model.get_quantum_error(gate.gate_type(), noise_qubits))
        append_error(error, noise_qubits);
}

void NoiseCircuit::append_error(const QuantumError& error, const std::vector<size_t>& qubits) {
    if (error.error_type() == PAULI_STRINGS) {
        // A loop body runs many times per shot: a Pauli string drawn now would
        // repeat in every round, so there the channel goes in as a Kraus node
        // and is drawn anew each time it runs.
        if (m_loop_depth > 0) {
            append_karus(pauli_channel_karus(error.paulis(), error.qubit_num()), error.qubit_num(), qubits);
            return;
        }
        // A hook called outside generate has no stream: each draw seeds its own.
        auto drawn = [&](const std::vector<size_t>& on) {
            return m_pauli_stream ? error.error_circuit(on, *m_pauli_stream) : error.error_circuit(on);
        };
        // A one-qubit error on two qubits is handed over as one call with both. On three qubits
        // the branch below makes three separate draws, one per qubit.
        if (error.qubit_num() == qubits.size() || (error.qubit_num() == 1 && qubits.size() == 2)) {
            *m_target << drawn(qubits);
        } else if (error.qubit_num() == 1) {
            for (size_t q : qubits) *m_target << drawn({q});
        } else {
            throw std::runtime_error("a " + std::to_string(error.qubit_num()) + "-qubit error cannot act on " +
                                     std::to_string(qubits.size()) + " qubits.");
        }
        return;
    }
    append_karus(error.karus_matrices(), error.qubit_num(), qubits);
}

// Places a channel of `channel_qubits` qubits on the gate's qubits. A one-qubit
// channel on a gate with more qubits acts independently on each of them, as a
// one-qubit Pauli channel does on two.
void NoiseCircuit::append_karus(const NoiseUtils::KarusList& karus, size_t channel_qubits, const std::vector<size_t>& qubits) {
    // On two qubits the channel is tensored with itself: 4 Kraus matrices give 16 products before
    // equal ones are merged. Both factors are the same list, so the qubit order makes no
    // difference.
    if (channel_qubits == qubits.size()) {
        *m_target << Karus(qubits, karus);
    } else if (channel_qubits == 1 && qubits.size() == 2) {
        *m_target << Karus(qubits, NoiseUtils::get_tensor_matrices(karus, karus));
    } else if (channel_qubits == 1) {
        for (size_t q : qubits) *m_target << Karus({q}, karus);
    } else {
        throw std::runtime_error("a " + std::to_string(channel_qubits) + "-qubit error cannot act on " +
                                 std::to_string(qubits.size()) + " qubits.");
    }
}

void NoiseCircuit::process_measure(const QMeasure& measure) {
    QMeasure copy = measure;
    const auto& tables = m_noise_model.read_out_errors();
    // A table for this qubit wins over the all-qubit table stored under -1. With neither, the
    // measurement is copied unchanged.
    auto it = tables.find(static_cast<int>(measure.get_qubit()));
    if (it == tables.end()) it = tables.find(-1);
    if (it != tables.end()) copy.set_read_out_error(it->second);
    *m_target << copy;
}

} // namespace Vantrel3
