import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core


@pytest.fixture
def rx_ansatz():
    """<Z> after RX(theta) on one qubit: cos(theta), gradient -sin(theta)."""
    a = az.Ansatzer()
    a.set_Param([1])
    a << core.RX(0, a.Param([0]))
    return a


@pytest.fixture
def ry_grid():
    """RY(Param([i, j])) on qubit j, two layers over three qubits (6 parameters)."""
    a = az.Ansatzer()
    a.set_Param([2, 3])
    for i in range(2):
        for j in range(3):
            a << core.RY(j, a.Param([i, j]))
    return a


@pytest.fixture
def z0():
    return core.Hamiltonian({"Z0": 1.0})


def dense_expectation(circuit, observable):
    """<psi|H|psi> of the circuit's state from the dense matrices."""
    prog = core.QProg(circuit)
    vm = core.CPUQVM()
    vm.run(prog, 1)
    state = vm.result_state()
    h = observable.matrix()
    n = int(np.log2(len(state)))
    m = int(np.log2(h.shape[0]))
    if m < n:
        h = np.kron(np.eye(2 ** (n - m)), h)
    elif m > n:
        state = np.kron(np.eye(2 ** (m - n))[:, 0], state)
    return float(np.real(np.vdot(state, h @ state)))
