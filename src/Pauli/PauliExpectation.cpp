/*
 * Sums the expectation values of an operator's terms after a program has run, each weighted by the
 * real part of its coefficient. Without noise the gates run once and the exact final amplitudes go
 * to detail::expval_on_state. With a noise model each lettered term gets its own run: basis
 * changes are put before the program's measurements, and the shot counts give the mean parity. The
 * back-end name is checked first, because the later choices treat whatever is not "GPU" as the
 * CPU.
 */
#include "Pauli/PauliExpectation.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/Utilities/Stop.h"
#include "PauliExpectationCore.h"
#ifdef VANTREL3_HAVE_GPU
#include "GPU/GPUQVM.h"
#endif

namespace Vantrel3 {

namespace {

void check_backend(std::string const& backend) {
    if (backend == "CPU") return;
#ifdef VANTREL3_HAVE_GPU
    if (backend == "GPU") return;
#else
    if (backend == "GPU")
        throw std::runtime_error(
            "expval_pauli_operator: the \"GPU\" back end is not available in this build; use \"CPU\"");
#endif
    throw std::runtime_error("expval_pauli_operator: unknown back-end name \"" + backend +
                             "\"; the names are \"CPU\" and \"GPU\"");
}

// The final amplitudes of the program's gates, over at least the program's qubits.
template <class Machine>
std::vector<std::complex<double>> final_state_on(QProg const& prog) {
    QProg gates(prog.to_circuit());
    // The gates alone may span fewer qubits than the program. If they reach only qubit 0 and a
    // measurement sits on qubit 2, n is 3 and an identity on qubit 2 brings the state to 8
    // amplitudes, so terms on that qubit still fit.
    const size_t n = prog.qubits_num();
    // Measurements and Kraus nodes are not run; their qubits still belong to the state.
    if (n > 0 && gates.qubits_num() < n) gates << I(n - 1);
    Machine vm;
    // One shot is enough because the amplitudes are read, not the counts.
    vm.run(gates, 1, NoiseModel());
    return std::move(vm.result().state);  // the machine ends here: no copy
}

std::vector<std::complex<double>> final_state(QProg const& prog, std::string const& backend) {
#ifdef VANTREL3_HAVE_GPU
    if (backend == "GPU") return final_state_on<GPUQVM>(prog);
#endif
    return final_state_on<CPUQVM<double>>(prog);
}

// One term sampled in its measurement basis: the parity of the classical bits
// that record the term's qubits, weighted by the shot counts.
template <class Machine>
double sampled_term(QCircuit const& circuit, std::vector<QMeasure> const& measures,
                    HamiltonianPauli::PauliTerm const& term, size_t shots, NoiseModel const& model) {
    QProg q;
    q << circuit;
    // Turns the basis of each letter onto Z, which is what a measurement reads: H does it for X,
    // and RX by pi/2 for Y. This must follow the circuit and precede the measurements.
    for (auto const& [qubit, letter] : term.pauli_map()) {
        if (letter.is_X()) q << H(qubit);
        else if (letter.is_Y()) q << RX(qubit, 1.5707963267948966);
    }
    std::map<size_t, size_t> recorder;  // qubit -> classical bit
    std::set<size_t> recorded;
    size_t next_cbit = 0;
    // A qubit measured twice keeps its last classical bit here. next_cbit stays above every bit in
    // use, so the measurements added below cannot overwrite a result of the program.
    for (auto const& m : measures) {
        q << m;
        recorder[m.get_qubit()] = m.get_cbit().index;
        recorded.insert(m.get_cbit().index);
        next_cbit = std::max(next_cbit, m.get_cbit().index + 1);
    }
    std::vector<size_t> term_cbits;
    for (auto const& [qubit, letter] : term.pauli_map()) {
        auto it = recorder.find(qubit);
        if (it == recorder.end()) {
            // The program does not measure this qubit: record it in a bit of its own.
            q << QMeasure(qubit, next_cbit);
            recorded.insert(next_cbit);
            it = recorder.emplace(qubit, next_cbit++).first;
        }
        term_cbits.push_back(it->second);
    }
    // A counts key writes the recorded bits highest first.
    const std::vector<size_t> order(recorded.begin(), recorded.end());
    std::vector<size_t> positions;
    // Turns bit numbers into ranks among the recorded bits, since a key skips the unused ones.
    // With bits 0 and 3 recorded, bit 3 has rank 1 and is read at key[2 - 1 - 1], the first
    // character.
    for (size_t c : term_cbits)
        positions.push_back(static_cast<size_t>(std::lower_bound(order.begin(), order.end(), c) - order.begin()));

    Machine vm;
    vm.run(q, shots, model);
    QResult const& r = vm.result();
    double t = 0.0;
    for (auto const& [key, count] : r.counts) {
        if (key.size() != order.size())
            throw std::runtime_error("expval_pauli_operator: a counts key of " + std::to_string(key.size()) +
                                     " bits where " + std::to_string(order.size()) + " were recorded");
        // An even number of ones counts as +1 and an odd number as -1. With 700 even and 300 odd
        // shots out of 1000 the result is 0.4.
        unsigned parity = 0;
        for (size_t p : positions) parity ^= key[key.size() - 1 - p] == '1' ? 1u : 0u;
        t += (parity ? -1.0 : 1.0) * static_cast<double>(count);
    }
    return t / static_cast<double>(r.shots);
}

} // namespace

double expval_pauli_operator(QProg const& prog, PauliOperator const& op, size_t shots, NoiseModel model,
                             size_t used_threads, std::string backend) {
    detail::StopCall stop_call;
    check_backend(backend);
    QProg P(prog);
    // The noiseless route does not use shots, so zero is accepted here and refused just below.
    if (!model.is_enabled()) return detail::expval_on_state(final_state(P, backend), op, used_threads);

    if (shots == 0) throw std::runtime_error("expval_pauli_operator: a noise model needs at least one shot");
    std::vector<QProgOperation> nodes = P.get_measure_nodes();
    if (nodes.empty()) {
        if (backend == "GPU")
            std::cerr << "Warning: There is no measure nodes for excuting expectation with noise model. Here, append "
                         "measure operations for all qubits\n";
        else
            std::cerr << "Warning: There is no measure nodes for excuting expectation with noise model. Here, append "
                         "all measure operations for all qubits\n";
        // Each qubit is recorded in the classical bit of the same number. The node list must then
        // be read again, as the earlier one was empty.
        for (size_t q : P.qubits()) P << QMeasure(q, q);
        nodes = P.get_measure_nodes();
    }
    std::vector<QMeasure> measures;
    for (auto const& n : nodes) measures.push_back(std::get<QMeasure>(n));
    const QCircuit circuit = P.to_circuit();
    const size_t qubits = P.qubits_num();
    double R = 0.0;
    for (auto const& [slot, term] : op.slot_terms()) {
        check_stop();
        // A term without letters has expectation 1, so its coefficient is added without a run.
        if (term.pauli_map().empty()) {
            R += term.coef().real();
            continue;
        }
        const size_t highest = term.pauli_map().rbegin()->first;
        if (highest >= qubits)
            throw std::runtime_error("expval_pauli_operator: the term " + term.paulis_str("", false, false) +
                                     "acts on a qubit beyond the program's " + std::to_string(qubits) + " qubits");
#ifdef VANTREL3_HAVE_GPU
        if (backend == "GPU") {
            R += sampled_term<GPUQVM>(circuit, measures, term, shots, model) * term.coef().real();
            continue;
        }
#endif
        R += sampled_term<CPUQVM<double>>(circuit, measures, term, shots, model) * term.coef().real();
    }
    return R;
}

// A Hamiltonian is evaluated through its Pauli form, so the rules for shots, noise and back-end
// names above hold for it too.
double expval_hamiltonian(QProg const& prog, Hamiltonian const& hamiltonian, size_t shots, NoiseModel model,
                          size_t used_threads, std::string backend) {
    return expval_pauli_operator(prog, hamiltonian.paulis(), shots, std::move(model), used_threads, std::move(backend));
}

} // namespace Vantrel3
