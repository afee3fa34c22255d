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


def test_vqc_result_programs_and_indices(rx_ansatz):
    res = rx_ansatz(np.array([[0.1], [0.2]]))
    p1, p2 = res.qprog_at([1]), res.qprog_at([1])
    assert isinstance(p1, core.QProg) and p1.name != p2.name
    assert "RX q[0],(0.20000000)" in p1.tarvikir()
    assert res.qcircuit_at([0]).tarvikir() == res.at([0]).tarvikir()
    with pytest.raises(IndexError, match=r"VQCResult.at : the multi-index \[3\] is past the 2 circuits of the result"):
        res.at([3])
    with pytest.raises(ValueError, match="no expectation values yet"):
        res.expval_at([0])  # nothing stored yet


def test_vqc_result_indices_must_match_the_dimensions(rx_ansatz):
    # Two sets by three: a short or long index list names no circuit, and is
    # never read as the start of the array (once a silent first value).
    res = rx_ansatz(np.arange(6, dtype=float).reshape(2, 3, 1))
    res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}))
    for method in ("at", "qcircuit_at", "qprog_at", "expval_at"):
        for idxs, text in (([], "0 indices given; the result has 2 dimensions"),
                           ([1], "1 indices given; the result has 2 dimensions"),
                           ([1, 2, 0], "3 indices given; the result has 2 dimensions"),
                           ([1, 3], r"the multi-index \[1, 3\] is past the 6 circuits of the result"),
                           ([2, 0], r"the multi-index \[2, 0\] is past the 6 circuits of the result")):
            with pytest.raises(IndexError, match=f"VQCResult.{method} : {text}"):
                getattr(res, method)(idxs)
    assert res.expval_at([1, 2]) == pytest.approx(np.cos(5.0))
    with pytest.raises(IndexError, match="1 indices given"):
        res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}), [1])


def test_vqc_result_entries_place_by_the_strides(rx_ansatz):
    # An entry may pass its own dimension while the running position stays
    # inside the batch: on dims {2, 3}, [0, 5] is position 5, the set [1, 2].
    res = rx_ansatz(np.arange(6, dtype=float).reshape(2, 3, 1))
    res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}))
    for alias, same in (([0, 5], [1, 2]), ([0, 3], [1, 0])):
        assert res.at(alias).tarvikir() == res.at(same).tarvikir()
        assert res.qprog_at(alias).tarvikir() == res.qprog_at(same).tarvikir()
        assert res.expval_at(alias) == res.expval_at(same)
        assert res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}), alias) == pytest.approx(res.expval_at(same))
    assert res.expval_at([0, 5]) == pytest.approx(np.cos(5.0))
    with pytest.raises(IndexError, match="past the 6 circuits"):
        res.expval_hamiltonian(core.Hamiltonian({"Z0": 1.0}), [1, 3])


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
    for f in (lambda: res.at([]), lambda: res.qprog_at([]), lambda: res.expval_at([])):
        with pytest.raises((RuntimeError, IndexError, ValueError)):
            f()
