// A tour of what the toolkit can do: builds a GHZ program and a program that
// branches on a measured bit, prints them as TarvikIR and as text pictures,
// runs them on the CPU machine with and without noise, reads a TarvikIR file,
// measures a Hamiltonian, and lists a GHZ program in a chip's native gates as
// chip-instruction JSON.
// Usage: tour [examples folder]
#include <Vantrel3.h>

#include <iostream>
#include <map>

namespace {
void print_counts(const char* title, const Vantrel3::QResult& result) {
    // Keys hold the highest classical bit first.
    std::map<std::string, size_t> counts(result.counts.begin(), result.counts.end());
    std::cout << title;
    for (const auto& [key, n] : counts) std::cout << "  " << key << ": " << n;
    std::cout << "\n";
}
} // namespace

int main(int argc, char** argv) {
    using namespace Vantrel3;
    const std::string examples = argc > 1 ? argv[1] : "examples";
    const double pi = 3.141592653589793;

    // GHZ state on three qubits, measured into three classical bits.
    QCircuit ghz;
    ghz << H(0) << CNOT(0, 1) << CNOT(1, 2);
    QProg ghz_prog;
    ghz_prog << ghz << QMeasure(0, 0) << QMeasure(1, 1) << QMeasure(2, 2);
    std::cout << "GHZ program, " << ghz_prog.qubits_num() << " qubits, depth " << ghz_prog.depth() << ":\n"
              << ghz_prog.tarvikir(8) << "\n";
    // Printing a circuit or a program draws it as a text picture.
    std::cout << "GHZ program as a picture:" << ghz_prog;

    // Measure qubit 0; flip qubit 1 when it read 1, else put qubit 1 into superposition.
    auto node = std::make_shared<QIFNode>();
    node->kind = 1; // QIF on classical bit 0
    node->cbits = {0};
    node->body = {X(1)};
    QIFNode otherwise;
    otherwise.kind = 2; // QELSE
    otherwise.body = {H(1)};
    node->else_branches = {otherwise};
    const QProg branch = QProg::from_qprog_qifnode(node);
    QProg qif_prog;
    qif_prog << H(0) << QMeasure(0, 0) << branch << QMeasure(1, 1);
    std::cout << "QIF program:\n" << qif_prog.tarvikir(8) << "\n";
    std::cout << "QIF program as a picture:" << qif_prog;

    // Run both for 1000 shots: GHZ gives only 000 and 111; the QIF program
    // gives 11 when qubit 0 read 1, and 00 or 10 evenly otherwise.
    CPUQVM<double> machine;
    machine.run(ghz_prog, 1000, NoiseModel());
    print_counts("GHZ counts (1000 shots):", machine.result());
    machine.run(qif_prog, 1000, NoiseModel());
    print_counts("QIF counts (1000 shots):", machine.result());

    // The same GHZ program under noise: depolarizing errors on every CNOT
    // and imperfect read-out spread the counts over all eight keys.
    NoiseModel noise;
    noise.add_all_qubit_quantum_error(depolarizing_error(0.05), GateType::CNOT);
    noise.add_all_qubit_read_out_error({{0.97, 0.03}, {0.05, 0.95}});
    machine.run(ghz_prog, 1000, noise);
    print_counts("Noisy GHZ counts (1000 shots):", machine.result());

    // Expectation values of a Hamiltonian on the GHZ state: <Z0 Z1> = <Z1 Z2> = 1, <X0 X1 X2> = 1.
    Hamiltonian h({"Z0 Z1", "Z1 Z2", "X0 X1 X2"}, {1.0, 1.0, 0.5});
    QProg ghz_state;
    ghz_state << ghz;
    std::cout << "<Z0 Z1 + Z1 Z2 + 0.5 X0 X1 X2> on GHZ = " << expval_hamiltonian(ghz_state, h, 1, NoiseModel(), 4, "CPU")
              << " (exact 2.5)\n\n";

    // A program read from a TarvikIR file, drawn and run.
    const std::string path = examples + "/bell_correction.ir";
    QProg from_file(path, true);
    std::cout << path << " read back as TarvikIR:\n" << from_file.tarvikir(8) << "\nand as a picture:" << from_file;
    machine.run(from_file, 1000, NoiseModel());
    print_counts("its counts (1000 shots):", machine.result());
    std::cout << "\n";

    // The same GHZ state in native gates: RY rotations are RPhi with phase
    // pi/2, and CNOT(c, t) = RY(pi/2) on t, after CZ(c, t), after RY(-pi/2) on t.
    QProg native;
    native << RPhi(0, pi / 2, pi / 2);
    for (size_t t = 1; t < 3; ++t) native << RPhi(t, -pi / 2, pi / 2) << CZ(t - 1, t) << RPhi(t, pi / 2, pi / 2);
    native << QMeasure(0, 0) << QMeasure(1, 1) << QMeasure(2, 2);
    ChipBackend chip;
    chip.single_gate_time = 30;
    chip.double_gate_time = 40;
    chip.echo_time = 20;
    std::cout << "GHZ in native gates as chip instructions:\n" << native.to_instruction(chip, 0, false) << "\n"
              << "total time: " << native.total_time << "\n";
    return 0;
}
