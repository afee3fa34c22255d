import numpy as np
import pytest

from sampling_bounds import counts_misfit, seed_for_test
from vantrel3 import ansatzer as az
from vantrel3 import core

X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1.0, -1.0]).astype(complex)
I2 = np.eye(2)


def test_fixed_gates():
    g = core.RX(2, 0.5)
    assert (g.name(), g.gate_type(), g.qubits(), g.parameters(), g.is_dagger()) == ("RX", core.GateType.RX, [2], [0.5],
                                                                                     False)
    assert core.GateType.H == 11 and core.H(0).gate_type() == 11
    assert str(core.U3(0, 1, 2, 3)) == "U3 q[0],(1.00000000,2.00000000,3.00000000)"
    crx = core.create_gate("CRX", [0, 1], [0.5])
    assert crx.control_qubits() == [0] and crx.target_qubits() == [1]
    assert core.QGate(core.GateType.RY, [1], [0], [0.25]).qubits() == [0, 1]
    assert core.H(0).dagger().is_dagger()
    np.testing.assert_allclose(core.X(0).matrix(), X)
    assert core.CNOT(0, 1) == core.CNOT(0, 1) and not core.CNOT(0, 1) == core.CNOT(1, 0)
    with pytest.raises(RuntimeError, match="You have set same control and target qubit 1"):
        core.QGate(core.GateType.X, [1], [1])
    with pytest.raises(RuntimeError, match="Unknown gate name: NOPE"):
        core.create_gate("NOPE", [0])


def test_circuit_and_program_building_and_texts():
    c = core.QCircuit()
    assert (c << core.H(0) << core.CNOT(0, 1)) is c
    assert c.tarvikir() == "QINIT 2\nCREG 1\nH q[0]\nCNOT q[0],q[1]\n"
    picture = str(c)
    assert "┤H├" in picture and "CNOT" in picture and "q_1:" in picture
    p = core.QProg()
    assert (p << c << core.measure(0, 0) << core.measure(1, 1)) is p
    text = p.tarvikir()
    assert text.endswith("MEASURE q[0],c[0]\nMEASURE q[1],c[1]\n")
    assert core.QProg.from_tarvikir(text).tarvikir() == text
    assert core.QProg(text, False).tarvikir() == text
    copy = core.QCircuit(c)
    copy << core.X(1)
    assert len(c) == 2 and len(copy) == 3
    c << c  # appending a circuit to itself appends its gates once
    assert len(c.gate_operations()) == 4
    assert c.qubits() == [0, 1] and c.depth() >= 2
    np.testing.assert_allclose((core.QCircuit() << core.X(0) << core.Y(0)).matrix(), Y @ X, atol=1e-12)


def test_cpu_machine_end_to_end():
    p = core.QProg()
    p << core.H(0) << core.CNOT(0, 1) << core.measure(0, 0) << core.measure(1, 1)
    vm = core.CPUQVM()
    core._seed_random_engines(seed_for_test(11))
    vm.run(p, 400)
    assert counts_misfit(vm.result_counts(), {"00": 0.5, "11": 0.5}, 400) == ""
    vm.run(core.QCircuit() << core.H(0), 1)
    np.testing.assert_allclose(vm.result_state(), [2 ** -0.5, 2 ** -0.5])
    assert vm.result_prob_dict() == pytest.approx({"0": 0.5, "1": 0.5})


def test_noise_models():
    prog = core.QProg()
    prog << core.X(0) << core.measure(0, 0)
    vm = core.CPUQVM()
    flip = core.NoiseModel()
    assert not flip.is_enabled()
    flip.add_quantum_error(core.pauli_x_error(1.0), core.GateType.X)
    assert flip.is_enabled()
    vm.run(prog, 50, flip)
    assert vm.result_counts() == {"0": 50}
    readout = core.NoiseModel()
    readout.add_all_qubit_read_out_error([[0.0, 1.0], [1.0, 0.0]])
    vm.run(prog, 50, readout)
    assert vm.result_counts() == {"0": 50}
    damp = core.NoiseModel()
    damp.add_all_qubit_quantum_error(core.amplitude_damping_error(1.0), [core.GateType.X, core.GateType.H])
    vm.run(prog, 20, damp)
    assert vm.result_counts() == {"0": 20}
    for channel in (core.depolarizing_error(0.1), core.phase_damping_error(0.2), core.decoherence_error(5, 3, 1),
                    core.pauli_y_error(0.1), core.pauli_z_error(0.1), core.QuantumError({"X": 0.1, "I": 0.9})):
        core.NoiseModel().add_quantum_error(channel, core.GateType.H, [0])
    with pytest.raises(RuntimeError):
        core.NoiseModel().add_read_out_error([[0.5, 0.5]], 0)


def test_pauli_operators_from_every_form():
    zz_x = np.kron(Z, Z) + 0.5 * np.kron(I2, X)  # qubit 0 is the low bit: X0 is I (x) X
    forms = [
        core.Hamiltonian({"Z0 Z1": 1.0, "X0": 0.5}),
        core.Hamiltonian("'Z0 Z1': 1, 'X0': 0.5"),
        core.Hamiltonian("{'Z0 Z1': 1, 'X0': 0.5}"),
        core.Hamiltonian([("ZZ", [0, 1], 1.0), ("X", [0], 0.5)]),
        core.Hamiltonian(["ZZ", "XI"], [1.0, 0.5], False),
        core.Hamiltonian(["Z0 Z1", "X0"], [1.0, 0.5]),
        core.Hamiltonian("Z0 Z1") + core.Hamiltonian("X0") * 0.5,
        core.Hamiltonian(core.PauliOperator({"Z0 Z1": 1.0, "X0": 0.5})),
    ]
    for h in forms:
        np.testing.assert_allclose(h.matrix(), zz_x, atol=1e-12)
        assert h == forms[0]
    np.testing.assert_allclose(core.PauliOperator("Y0").matrix(), Y)
    op = core.PauliOperator({"X0": 1.0}) * core.PauliOperator({"Y0": 1.0})
    assert op.to_dict() == {"Z0": 1j}
    assert (core.PauliOperator("X0") - core.PauliOperator("X0")).to_dict() in ({}, {"X0": 0j})
    assert len(forms[0]) == 2
    assert "Z0 Z1" in str(forms[0])
    assert core.PauliOperator([("XZ", [0, 3], 0.5)]).to_dict() == {"X0 Z3": 0.5}


def test_expectation_over_programs():
    prog = core.QProg(core.QCircuit() << core.RX(0, 0.3) << core.H(1))
    assert core.expval_hamiltonian(prog, core.Hamiltonian("Z0")) == pytest.approx(np.cos(0.3))
    assert core.expval_pauli_operator(prog, core.PauliOperator({"X1": 2.0})) == pytest.approx(2.0)
    # A circuit serves as a program, an operator as an observable.
    assert core.expval_hamiltonian(core.QCircuit() << core.X(0), core.PauliOperator("Z0")) == pytest.approx(-1.0)


def test_variational_factories():
    a = az.Ansatzer()
    a.set_Param([2])
    e = a.Param([0])
    g = core.RX(0, e)
    assert isinstance(g, core.VariationalQuantumGate) and g.has_mutable_param()
    assert str(g) == "RX q[0],(Param([0]))\n"
    assert str(core.U3(0, 0.1, e, 0.2)) == "U3 q[0],(0.10000000,Param([0]),0.20000000)\n"
    assert isinstance(core.U3(0, 1, 2, 3), core.QGate)
    assert isinstance(core.CU(0, 1, e, 0.1, a.Param([1]), 0.3), core.VariationalQuantumGate)
    assert core.CRY(0, 1, e).qubits() == [0, 1]
    assert core.RZ(0, e).to_qgate().parameters() == [0.0]
    assert core.RX(0, e).dagger().gate().is_dagger()
    with pytest.raises(RuntimeError, match="You have set same control and target qubit 1"):
        core.CRX(1, 1, e)
    with pytest.raises(TypeError):
        core.RX(0, "x")


def test_types_cross_between_the_modules(rx_ansatz):
    res = rx_ansatz(np.array([[0.1], [0.2]]))
    circuits = res.circuits()
    assert all(type(c) is core.QCircuit for c in circuits)
    assert type(res.qprog_at([0])) is core.QProg
    # A circuit from ansatzer goes back into ansatzer and core alike.
    b = az.Ansatzer() << circuits[1]
    assert "RX q[0],(0.20000000)" in b.display_ansatz()
    vm = core.CPUQVM()
    vm.run(core.QProg(circuits[1]), 1)
    assert abs(vm.result_state()[0]) ** 2 == pytest.approx(np.cos(0.1) ** 2)


def _on_edges(prog, edges):
    """Every two-qubit gate of the program acts on an edge of the topology."""
    coupled = {tuple(e[:2]) for e in edges} | {(e[1], e[0]) for e in edges}
    return all(tuple(g.qubits()) in coupled for g in prog.gate_operations() if len(g.qubits()) == 2)


def test_transpile_routes_onto_the_topology():
    edges = core.generate_topology(4, "square")
    assert edges[:2] == [[0, 1], [0, 3]]
    prog = core.QProg()
    for a, b in [(0, 5), (1, 4), (2, 7), (0, 8), (3, 6), (5, 1)]:
        prog << core.CNOT(a, b) << core.H(a)
    prog << core.QMeasure(0, 0)
    for level in (0, 1, 2):
        out = core.transpile(prog, edges, {}, level, [])
        assert _on_edges(out, edges), out.tarvikir()
    line = core.generate_topology(9, "linear")
    out = core.transpile(prog, line, optimization_level=1)
    assert _on_edges(out, line)
    chip = core.ChipBackend()
    chip.chip_topology = line
    assert len(chip.chip_topology) == 8 and chip.basic_gates == []
    assert _on_edges(core.transpile(prog, chip, {}, 1), line)
    assert not _on_edges(prog, line)
    with pytest.raises(RuntimeError, match="Foo not supported by the basic_gates"):
        core.transpile(prog, edges, {}, 1, ["Foo"])
    with pytest.raises(RuntimeError, match="optimization_level only supports 0,1,2"):
        core.transpile(prog, edges, {}, 5, [])
