// Simulation form of the unitary of a circuit: one noise-free run per
// computational basis state, the final states being the columns. It runs the
// CPU machine, so it is compiled with the machines although the unitary type
// it fills belongs to the quantum-information types.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProgram.h"
#include "Core/QuantumInformation/Unitary.h"
#include "Core/QuantumMachine/CPUQVM.h"
#include "Core/Utilities/BoundedTasks.h"
#include "Core/Utilities/Stop.h"
#include "Core/Utilities/Tools.h"

namespace Vantrel3 {
namespace QuantumInformation {

namespace {
// 2^n columns of 2^n amplitudes each are held at once.
constexpr size_t kMaxSimulatedQubits = 14;
} // namespace

void Unitary::evolve_cols(QProg& prog, const std::vector<std::complex<double>>& column,
                          std::vector<std::complex<double>>& out) {
    CPUQVM<double> machine;
    machine.init_state(column);
    machine.run(prog, 1, NoiseModel());
    const auto& state = machine.result().state;
    if (state.size() < out.size())
        throw std::out_of_range("the run returned " + std::to_string(state.size()) + " amplitudes, " +
                                std::to_string(out.size()) + " expected");
    std::copy(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
}

Unitary::Unitary(const QCircuit& circuit, SystemType) {
    set_kind(2);
    const std::vector<size_t> qubits = circuit.qubits();
    const size_t n = qubits.empty() ? 0 : 1 + *std::max_element(qubits.begin(), qubits.end());
    if (n > kMaxSimulatedQubits)
        VANTREL3_THROW_IN("Unitary", "the unitary of a circuit on " << n << " qubits is too large to simulate (at most "
                                                                   << kMaxSimulatedQubits << ")");
    const size_t dim = size_t{1} << n;

    // One program, drawn (with its unique name) before any worker starts.
    QProg prog(circuit);
    std::vector<std::vector<std::complex<double>>> results(dim, std::vector<std::complex<double>>(dim, 0.0));
    // A bounded pool of workers takes the columns in ascending order. Once a
    // column has failed, columns above it are skipped: the lowest failing
    // column's exception is the one raised, and every lower column still runs.
    std::atomic<size_t> lowest_failure{std::numeric_limits<size_t>::max()};
    const detail::StopCall stop_call;
    const StopPoint caller = current_stop_point();  // every column stops with the call
    Vantrel3::detail::run_bounded_tasks(dim, [&](size_t w) {
        if (w > lowest_failure.load()) return;
        const StopPointScope answer_to_caller(caller);
        try {
            check_stop();
            QProg copy = prog;
            std::vector<std::complex<double>> column(dim, 0.0);
            column[w] = 1.0;
            evolve_cols(copy, column, results[w]);
        } catch (...) {
            size_t seen = lowest_failure.load();
            while (w < seen && !lowest_failure.compare_exchange_weak(seen, w)) {
            }
            throw;
        }
    });

    set_rows(dim);
    set_cols(dim);
    for (size_t s = 0; s < dim; ++s)
        for (size_t w = 0; w < dim; ++w) set(s, w, results[w][s]);
}

} // namespace QuantumInformation

Eigen::MatrixXcd QCircuit::matrix() const {
    return QuantumInformation::Unitary(*this, QuantumInformation::State::QUBIT_SYSTEM).to_eigen();
}

} // namespace Vantrel3
