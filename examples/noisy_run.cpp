// A Bell pair under noise: depolarizing errors on H, amplitude damping on
// CNOT and imperfect read-out, run for 1000 shots on the CPU machine.
#include <Vantrel3.h>

#include <iostream>
#include <map>

int main() {
    using namespace Vantrel3;

    QProg prog;
    prog << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);

    NoiseModel noise;
    noise.add_all_qubit_quantum_error(depolarizing_error(0.05), GateType::H);
    noise.add_all_qubit_quantum_error(amplitude_damping_error(0.1), GateType::CNOT);
    noise.add_all_qubit_read_out_error({{0.97, 0.03}, {0.05, 0.95}});

    CPUQVM<double> machine;
    machine.run(prog, 1000, noise);

    // Keys hold the highest classical bit first.
    std::map<std::string, size_t> counts(machine.result().counts.begin(), machine.result().counts.end());
    for (const auto& [key, n] : counts) std::cout << key << ": " << n << "\n";
    return 0;
}
