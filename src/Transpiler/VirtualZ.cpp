// One step of the virtual-Z scheme.
#include "Transpiler/VirtualZ.h"

#include <algorithm>
#include <fmt/format.h>

#include "Transpiler/EquivalenceLibrary.h"

namespace Vantrel3 {

namespace {
constexpr double PI = 3.141592653589793;
constexpr double PI_2 = 1.5707963267948966;

size_t checked_qubit(size_t q, const std::vector<double>& phases) {
    if (q >= phases.size())
        VANTREL3_THROW("decompose_to_RPhi: qubit " << q << " is outside the phase table of " << phases.size()
                                                   << " qubits");
    return q;
}
} // namespace

// Rewrites one gate against a running phase per qubit: X, X1 and RX become RPhi rotations at the
// current phase, while RZ just shifts that phase. Gates must come in circuit order with the same
// table, since a call reads what earlier ones left there.
QGate decompose_to_RPhi(const QGate& gate, std::vector<double>& phases, const CompensationMap& compensation,
                        const bool& compensate) {
    const auto qubits = gate.qubits();
    switch (gate.gate_type()) {
    case GateType::X: {
        const size_t q = checked_qubit(qubits.at(0), phases);
        return RPhi(q, PI, phases[q]);
    }
    case GateType::X1: {
        const size_t q = checked_qubit(qubits.at(0), phases);
        return RPhi(q, PI_2, phases[q]);
    }
    case GateType::RX: {
        const size_t q = checked_qubit(qubits.at(0), phases);
        return RPhi(q, gate.m_parameters.at(0), phases[q]);
    }
    case GateType::RZ: {
        const size_t q = checked_qubit(qubits.at(0), phases);
        // Starting from phase 0, RZ(pi/2) leaves -pi/2, and a following X becomes RPhi(q, pi,
        // -pi/2).
        phases[q] -= gate.m_parameters.at(0);
        // The placeholder result of a Z rotation: I on qubit 0, never emitted.
        return implement(GateType::I, {0}, {}, {});
    }
    case GateType::CZ: {
        // Without compensation the CZ passes through before the pair table or the phases are
        // touched.
        if (!compensate) return gate;
        const size_t a = qubits.at(0), b = qubits.at(1);
        // The lookup uses the ordered pair, so CZ(3, 1) and CZ(1, 3) both find {1, 3}; the entry's
        // first value goes to the lower qubit.
        const size_t lo = std::min(a, b), hi = std::max(a, b);
        auto it = compensation.find({lo, hi});
        if (it == compensation.end()) VANTREL3_THROW(fmt::format("invaild compensate qubit pair {}, {}", a, b));
        // Checking the larger index covers both qubits, and doing it before the two updates leaves
        // the phases unchanged when it throws.
        checked_qubit(hi, phases);
        phases[lo] -= it->second.first;
        phases[hi] -= it->second.second;
        return gate;
    }
    default:
        break;
    }
    // The one-control codes have no entry in the name table; name them anyway.
    VANTREL3_THROW(fmt::format("decompose_to_RPhi: Not case {}", translation_kind_name(gate.gate_type())));
}

} // namespace Vantrel3
