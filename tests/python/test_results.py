import numpy as np
import pytest

from vantrel3 import ansatzer as az
from vantrel3 import core


def range_text(n, size):
    return f"vector::_M_range_check: __n (which is {n}) >= this->size() (which is {size})"


@pytest.fixture
def grid_result(ry_grid):
    h = core.Hamiltonian({"Z0 Z1": 1.0, "X2": 0.5})
    p = np.arange(6.0) / 7
    return ry_grid.get_gradients(p, h, az.ADJOINT_DIFF), ry_grid.get_gradients_and_expectation(p, h, az.ADJOINT_DIFF)


def test_gradient_record_texts(rx_ansatz, z0):
    r = rx_ansatz.get_gradients(np.array([0.5]), z0, az.ADJOINT_DIFF)
    assert str(r) == "{gradient(double):{Parameter.at([0]):-0.479426}}"
    b = rx_ansatz.get_gradients_and_expectation(np.array([0.5]), z0, az.ADJOINT_DIFF)
    assert str(b) == '(gradient and expectation){"expectation":0.877583,"gradients":{Parameter.at([0]):-0.479426}}'
    n = rx_ansatz.get_gradients(np.array([0.5, 0.0]), z0, 2, az.ADJOINT_DIFF)
    assert str(n) == "(gradient(double)):[{Parameter.at([0]):-0.479426},{Parameter.at([0]):0}]"
    nb = rx_ansatz.get_gradients_and_expectation(np.array([0.5, 0.0]), z0, 2, az.ADJOINT_DIFF)
    assert str(nb) == ('((gradient and expectation)):[{"expectation":0.877583,"gradients":{Parameter.at([0]):-0.479426}},'
                       '{"expectation":1,"gradients":{Parameter.at([0]):0}}]')


def test_records_carry_the_shape_of_the_parameter_array(grid_result):
    r, b = grid_result
    assert str(r).startswith("{gradient(double):{Parameter.at([0,0]):")
    assert "Parameter.at([1,2]):" in str(r)
    for rec in (r, b):
        g = rec.gradients()
        assert rec.at([1, 2]) == g[5] and rec.at(5) == g[5] and rec.at([1]) == g[3]
        assert rec.at([]) == g[0]
    assert len(r) == 6
    with pytest.raises(TypeError):
        len(b)
    assert b.data() == (b.expectation_val(), b.gradients())


@pytest.mark.parametrize("idx, error, text", [
    (6, IndexError, range_text(6, 6)),
    ([0, 0, 0], IndexError, range_text(2, 2)),
    ([2, 0], IndexError, range_text(6, 6)),  # position equal to the total: decided by the value read
    ([1, 3], IndexError, range_text(6, 6)),
    ([3, 0], RuntimeError, "std::exception"),  # running position past the total
    ([3, 0, 0], RuntimeError, "std::exception"),  # found before the surplus entry
    ([2 ** 63, 2], RuntimeError, "std::exception"),  # would wrap around
])
def test_gradient_record_index_errors(grid_result, idx, error, text):
    for rec in grid_result:
        with pytest.raises(error) as err:
            rec.at(idx)
        assert str(err.value) == text


def test_gradient_record_refuses_negative_indices(grid_result):
    for rec in grid_result:
        with pytest.raises(TypeError):
            rec.at(-1)


def test_list_records(rx_ansatz, z0):
    n = rx_ansatz.get_gradients(np.array([0.5, 0.0, 1.0]), z0, 3, az.ADJOINT_DIFF)
    nb = rx_ansatz.get_gradients_and_expectation(np.array([0.5, 0.0, 1.0]), z0, 3, az.ADJOINT_DIFF)
    assert len(n) == len(nb) == 3
    assert isinstance(n.at(2), az.ResGradients) and isinstance(nb.at(2), az.ResGradientsAndExpectation)
    assert n.data()[2] == pytest.approx([-np.sin(1.0)])
    assert nb.data()[2][0] == pytest.approx(np.cos(1.0))
    with pytest.raises(RuntimeError) as err:
        n.at(3)
    assert str(err.value) == "ResN<ResGradients>::at : idx out of range\n"
    with pytest.raises(RuntimeError) as err:
        nb.at(3)
    assert str(err.value) == "ResN<ResGradientsAndExpectation>::at : idx out of range\n"


def test_returned_values_do_not_alias_the_record(rx_ansatz, z0):
    r = rx_ansatz.get_gradients(np.array([0.5]), z0, az.ADJOINT_DIFF)
    r.gradients().append(1.0)
    assert len(r.gradients()) == 1
    n = rx_ansatz.get_gradients(np.array([0.5]), z0, 1, az.ADJOINT_DIFF)
    n.data()[0][0] = 99.0
    assert n.data()[0][0] != 99.0
    res = rx_ansatz(np.array([[0.1], [0.2]]))
    res.at([0]) << core.X(0)
    assert len(res.at([0]).gate_operations()) == 1


@pytest.mark.parametrize("cls", [az.ResGradients, az.ResNGradients, az.ResGradientsAndExpectation,
                                 az.ResNResGradientsAndExpectation, az.Parameter])
def test_result_classes_have_no_constructor(cls):
    with pytest.raises(TypeError) as err:
        cls()
    assert str(err.value) == f"vantrel3.ansatzer.{cls.__name__}: No constructor defined!"


def test_vqc_result_expectations(rx_ansatz):
    z = core.Hamiltonian({"Z0": 1.0})
    res = rx_ansatz(np.array([[0.1], [0.2], [0.3]]))
    assert len(res.circuits()) == 3
    expected = np.cos([0.1, 0.2, 0.3])
    assert res.expval_hamiltonian(z) == pytest.approx(expected)
    assert res.expval_hamiltonian(z, 8) == pytest.approx(expected)
    assert res.expval_hamiltonian(z, 100, core.NoiseModel()) == pytest.approx(expected)
    assert res.expval_hamiltonian(z, backend="CPU") == pytest.approx(expected)
    assert res.expval_hamiltonian(z, [1]) == pytest.approx(np.cos(0.2))
    assert res.expval_at([2]) == pytest.approx(np.cos(0.3))
    # A later list form replaces the stored values.
    assert res.expval_pauli_operator(core.PauliOperator({"Z0": 2.0})) == pytest.approx(2 * expected)
    assert res.expval_at([2]) == pytest.approx(2 * np.cos(0.3))
    assert res.expval_pauli_operator(core.PauliOperator({"Z0": 1.0}), [0], 1, core.NoiseModel()) == pytest.approx(
        np.cos(0.1))
    with pytest.raises(TypeError):
        res.expval_hamiltonian(z, shots=10)
    with pytest.raises(RuntimeError):
        res.expval_hamiltonian(z, backend="TPU")


def test_vqc_result_programs(rx_ansatz):
    res = rx_ansatz(np.array([[0.1], [0.2]]))
    p1, p2 = res.qprog_at([1]), res.qprog_at([1])
    assert isinstance(p1, core.QProg) and p1.name != p2.name
    assert "RX q[0],(0.20000000)" in p1.tarvikir()
    assert res.qcircuit_at([0]).tarvikir() == res.at([0]).tarvikir()


def _angle(k):
    return 0.1 + 0.25 * k


@pytest.fixture
def batch_2x3(rx_ansatz):
    """Six circuits over the batch dims [2, 3]: circuit k is RX(_angle(k)), <Z0> = cos(_angle(k))."""
    res = rx_ansatz(np.array([_angle(k) for k in range(6)]).reshape(2, 3, 1))
    res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}))  # stores what expval_at reads
    return res


def _first_angle(circuit_or_prog):
    return circuit_or_prog.gate_operations()[0].parameters()[0]


_Z0 = core.Hamiltonian({"Z0": 1.0})
_PZ0 = core.PauliOperator({"Z0": 1.0})

# Every VQCResult method that takes a multi-index: how to call it, and what
# it reads at position k.
VQC_INDEX_ACCESSORS = {
    "at": (lambda r, i: _first_angle(r.at(i)), _angle),
    "qcircuit_at": (lambda r, i: _first_angle(r.qcircuit_at(i)), _angle),
    "qprog_at": (lambda r, i: _first_angle(r.qprog_at(i)), _angle),
    "expval_at": (lambda r, i: r.expval_at(i), lambda k: np.cos(_angle(k))),
    "expval_hamiltonian": (lambda r, i: r.expval_hamiltonian(_Z0, i), lambda k: np.cos(_angle(k))),
    "expval_hamiltonian long": (lambda r, i: r.expval_hamiltonian(_Z0, i, 1, core.NoiseModel(), 2, "CPU"),
                                lambda k: np.cos(_angle(k))),
    "expval_pauli_operator": (lambda r, i: r.expval_pauli_operator(_PZ0, i), lambda k: np.cos(_angle(k))),
    "expval_pauli_operator long": (lambda r, i: r.expval_pauli_operator(_PZ0, i, 1, core.NoiseModel()),
                                   lambda k: np.cos(_angle(k))),
}


@pytest.mark.parametrize("accessor", VQC_INDEX_ACCESSORS)
@pytest.mark.parametrize("idxs, position, error, text", [
    ([1, 2], 5, None, None),  # full index
    ([1], 3, None, None),  # fewer entries: the missing one counts as 0
    ([], 0, None, None),  # empty index: position 0
    ([0, 5], 5, None, None),  # an entry past its own dimension, the position still inside
    ([1, 3], None, IndexError, range_text(6, 6)),  # ... and one whose position equals the total
    ([2, 0], None, IndexError, range_text(6, 6)),
    ([2, 1], None, RuntimeError, "std::exception"),  # running position past the total
    ([3], None, RuntimeError, "std::exception"),
    ([1, 2, 0], None, IndexError, range_text(2, 2)),  # more entries than dimensions
    ([3, 0, 0], None, RuntimeError, "std::exception"),  # found before the surplus entry
])
def test_vqc_result_multi_indices(batch_2x3, accessor, idxs, position, error, text):
    # The result places the index itself; Python sees its answer or its error.
    read, expected = VQC_INDEX_ACCESSORS[accessor]
    stored = [batch_2x3.expval_at([k // 3, k % 3]) for k in range(6)]
    if error is None:
        assert read(batch_2x3, idxs) == pytest.approx(expected(position), abs=1e-12)
    else:
        with pytest.raises(error) as err:
            read(batch_2x3, idxs)
        assert str(err.value) == text
    assert [batch_2x3.expval_at([k // 3, k % 3]) for k in range(6)] == stored  # the indexed forms store nothing


def test_expval_at_before_any_stored_value(rx_ansatz):
    res = rx_ansatz(np.array([[0.1], [0.2]]))
    with pytest.raises(IndexError) as err:
        res.expval_at([1])
    assert str(err.value) == range_text(1, 0)
    res.expval_pauli_operator(core.PauliOperator({"Z0": 1.0}))
    assert res.expval_at([1]) == pytest.approx(np.cos(0.2))


def test_calling_with_none_names_the_problem(rx_ansatz):
    for bad in (None, 0.5):
        with pytest.raises(TypeError, match="params must be an array of parameter values"):
            rx_ansatz(bad)
    with pytest.raises(TypeError, match="params must be an array of parameter values"):
        az.Ansatzer()(None)


def test_empty_vqc_result():
    res = az.VQCResult()
    assert res.circuits() == []
    z = core.Hamiltonian({"Z0": 1.0})
    assert res.expval_hamiltonian(z) == [] and res.expval_pauli_operator(core.PauliOperator({"Z0": 1.0})) == []
    # No strides and no circuits: the empty index finds no circuit, an entry no stride.
    for name, (read, _) in VQC_INDEX_ACCESSORS.items():
        for idxs in ([], [0]):
            with pytest.raises(IndexError) as err:
                read(res, idxs)
            assert str(err.value) == range_text(0, 0), name
