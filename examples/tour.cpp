// A tour of what the toolkit can do so far: builds a GHZ program and a
// program that branches on a measured bit, prints them as TarvikIR and as
// text pictures, and lists
// a GHZ program in a chip's native gates as chip-instruction JSON.
#include <Vantrel3.h>

#include <iostream>

int main() {
    using namespace Vantrel3;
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
