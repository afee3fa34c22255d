import numpy as np
import pytest

from vantrel3 import core


def haar(dim, seed):
    rng = np.random.default_rng(seed)
    z = (rng.normal(size=(dim, dim)) + 1j * rng.normal(size=(dim, dim))) / np.sqrt(2)
    q, r = np.linalg.qr(z)
    return q * (np.diag(r) / np.abs(np.diag(r)))


def embedded(u, qubits, n):
    """u on the listed qubits of n (first listed qubit = low bit of u's index), as a 2^n matrix."""
    dim = 2**n
    full = np.zeros((dim, dim), dtype=complex)
    for col in range(dim):
        sub_col = sum(((col >> q) & 1) << j for j, q in enumerate(qubits))
        rest = col & ~sum(1 << q for q in qubits)
        for sub_row in range(2 ** len(qubits)):
            row = rest | sum(((sub_row >> j) & 1) << q for j, q in enumerate(qubits))
            full[row, col] += u[sub_row, sub_col]
    return full


@pytest.mark.parametrize("machine", [core.CPUQVM, core.MPSQVM])
@pytest.mark.parametrize("qubits", [[0, 1], [2, 0], [1, 3, 0], [3, 1, 2]])
def test_matrix_gate_gives_u_on_zero(machine, qubits):
    n = 4
    u = haar(2 ** len(qubits), seed=sum(qubits) + len(qubits))
    prog = core.QProg()
    prog << core.H(3) << core.QOracle(qubits, u)
    vm = machine()
    vm.run(prog, 1)
    start = np.zeros(2**n, dtype=complex)
    start[0] = 1
    hadamard3 = embedded(np.array([[1, 1], [1, -1]]) / np.sqrt(2), [3], n)
    expected = embedded(u, qubits, n) @ hadamard3 @ start
    np.testing.assert_allclose(vm.result_state(), expected, atol=1e-10)


def test_matrix_gate_in_circuits_transpile_and_drawing():
    u = haar(4, seed=7)
    gate = core.QOracle([1, 0], u)
    assert gate.gate_type() == core.GateType.ORACLE
    assert gate.target_qubits() == [1, 0]
    np.testing.assert_allclose(gate.matrix(), u, atol=1e-15)
    circ = core.QCircuit()
    circ << core.H(0) << gate << core.CNOT(0, 1)
    prog = core.QProg(circ)
    assert "ORACLE" in str(circ)
    reference = core.CPUQVM()
    reference.run(prog, 1)
    routed = core.transpile(prog, core.generate_topology(2, "linear"), {}, 2, ["U3", "CZ"])
    assert all(g.gate_type() != core.GateType.ORACLE for g in routed.gate_operations())
    vm = core.CPUQVM()
    vm.run(routed, 1)
    a, b = vm.result_state(), reference.result_state()
    # Equal up to the global phase the translation may leave.
    assert abs(abs(np.vdot(a, b)) - 1) < 1e-9


@pytest.mark.parametrize("qubits, matrix, error", [
    ([0, 1], np.ones((4, 4)), ValueError),                    # not unitary
    ([0, 1], np.eye(2), RuntimeError),                        # 2x2 on two qubits
    ([0], np.eye(4), RuntimeError),                           # 4x4 on one qubit
    ([0, 1], np.eye(4)[:, :3], RuntimeError),                 # not square
    ([0], np.array([[1, np.nan], [0, 1]]), ValueError),       # not finite
    ([0], np.eye(2).reshape(1, 2, 2), ValueError),            # three dimensions
])
def test_matrix_gate_refuses_bad_matrices(qubits, matrix, error):
    with pytest.raises(error):
        core.QOracle(qubits, matrix)


def test_matrix_gate_refuses_non_numeric_matrices():
    with pytest.raises(TypeError):
        core.QOracle([0], np.array([["a", "b"], ["c", "d"]]))


# Every kind of array the matrix constructor may meet: converted when numpy
# can make real numbers of it, refused with a Python error (never a crash)
# otherwise.
@pytest.mark.parametrize("make, ok", [
    (lambda: np.array([[1, 0], [0, -1]], dtype=object), True),
    (lambda: np.array([[1, "a"], [0, 1]], dtype=object), False),
    (lambda: np.array([[None, 1], [0, 1]], dtype=object), False),
    (lambda: np.array([["x", "0"], ["0", "1"]]), False),
    (lambda: np.array([[True, False], [False, True]]), True),
    (lambda: np.array([[1, 0], [0, -1]], dtype=np.int8), True),
    (lambda: np.array([[1, 0], [0, -1]], dtype=complex), True),
    (lambda: np.array([[1, 0], [0, 1j]]), False),
    (lambda: np.array([[1, 9, 0, 9], [9, 9, 9, 9]], dtype=float)[:, ::2].T.copy().T, True),
    (lambda: np.asfortranarray(np.array([[1.0, 0.0], [0.0, -1.0]])), True),
    (lambda: np.array(1.0), False),
    (lambda: np.zeros((2, 2, 2)), False),
])
def test_pauli_operator_from_every_array_kind(make, ok):
    a = make()
    if ok:
        op = core.PauliOperator(a)
        np.testing.assert_allclose(op.matrix(), np.asarray(a, dtype=complex), atol=1e-12)
    else:
        with pytest.raises((TypeError, ValueError, RuntimeError)):
            core.PauliOperator(a)


def test_pauli_operator_object_array_raises_type_error():
    with pytest.raises(TypeError, match="real numbers"):
        core.PauliOperator(np.array([[1, "a"], [0, 1]], dtype=object))
