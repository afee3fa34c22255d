import math

import pytest

from vantrel3 import core


def test_gates_and_circuits():
    g = core.RX(1, 0.5)
    assert g.name() == "RX" and g.gate_type() == core.GateType.RX
    assert g.target_qubits() == [1] and g.parameters() == [0.5]
    assert core.RX(0, 1).parameters() == [1.0]  # an int angle is a number, not an expression
    assert core.CNOT(0, 1).qubits() == [0, 1]
    assert core.H(0).dagger().is_dagger()
    c = core.QCircuit()
    c << core.H(0) << core.CNOT(0, 1) << core.RZ(1, 0.25)
    assert len(c) == 3
    assert "RZ q[1],(0.25000000)" in c.tarvikir()
    assert c.picture() == str(c) and c.picture().count("\n") >= 2
    p = core.QProg(c)
    p << core.X(1)
    assert len(p.gate_operations()) == 4
    with pytest.raises(RuntimeError):
        core.create_gate("NOPE", [0], [])


def test_pauli_operators_and_expectations():
    h = core.Hamiltonian({"Z0 Z1": 1.0, "X0": 0.5})
    same = core.Hamiltonian(["Z0 Z1", "X0"], [1.0, 0.5])
    assert h.paulis() == same.paulis()
    op = core.PauliOperator({"Z0": 2.0})
    assert core.PauliOperator.from_dict_str(op.data_dict_str()) == op
    assert (op + op) == core.PauliOperator({"Z0": 4.0})
    bell = core.QProg()
    bell << core.H(0) << core.CNOT(0, 1)
    assert core.expval_hamiltonian(bell, h) == pytest.approx(1.0)
    flip = core.QProg()
    flip << core.RY(0, math.pi / 3)
    assert core.expval_pauli_operator(flip, core.PauliOperator({"Z0": 1.0})) == pytest.approx(0.5)


def test_noise_models():
    model = core.NoiseModel()
    assert not model.is_enabled()
    model.add_all_qubit_quantum_error(core.pauli_x_error(1.0), core.GateType.X)
    assert model.is_enabled()
    p = core.QProg()
    p << core.X(0)
    # A certain bit flip after X undoes it.
    assert core.expval_pauli_operator(p, core.PauliOperator({"Z0": 1.0}), 200, model) == pytest.approx(1.0)
    other = core.NoiseModel()
    other.add_quantum_error(core.depolarizing_error(0.1), core.GateType.H, [0])
    assert other.is_enabled()


def test_variational_gates():
    from vantrel3.ansatzer import Ansatzer

    a = Ansatzer()
    a.set_Param([2])
    g = core.CRX(0, 1, a.Param([0]) * 2.0)
    assert isinstance(g, core.VariationalQuantumGate)
    assert g.gate_type() == 48 and g.qubits() == [0, 1] and g.has_mutable_param()
    assert str(g) == "CONTROL q[0]\nRX q[1],(2*Param([0]))\nENDCONTROL\n"
    assert str(core.U3(0, 0.1, a.Param([1]), 0.2)) == "U3 q[0],(0.10000000,Param([1]),0.20000000)\n"
    assert str(core.RY(0, a.Param([1])).dagger()) == "DAGGER\nRY q[0],(Param([1]))\nENDDAGGER\n"
    assert not core.VariationalQuantumGate(core.H(0)).has_mutable_param()
